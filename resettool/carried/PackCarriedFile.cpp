// Build tool: packs a text file into the form the program carries it in (TInEXE's: its length as
// 32-bit little endian, then a zlib stream of stored blocks) and writes that as a C++ byte array.
// Usage: PackCarriedFile INPUT OUTPUT.cpp SYMBOL. Line ends become CR LF, as on Windows.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "classlib/InExe.h"

namespace {

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string AsCpp(const std::vector<unsigned char>& blob, const std::string& symbol, const std::string& input) {
  std::ostringstream out;
  std::string name = input.substr(input.find_last_of('/') + 1);
  out << "// Generated at build time from " << name << "; do not edit.\n"
      << "#include <cstddef>\n\n"
      << "extern const unsigned char " << symbol << "[];\n"
      << "extern const size_t " << symbol << "Size;\n"
      << "const unsigned char " << symbol << "[] = {";
  for (size_t i = 0; i < blob.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << ' ' << unsigned(blob[i]) << ',';
  }
  out << "\n};\nconst size_t " << symbol << "Size = sizeof " << symbol << ";\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: PackCarriedFile INPUT OUTPUT.cpp SYMBOL\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "PackCarriedFile: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string packed = TInEXE::Pack(WithCrLf(text));
  std::vector<unsigned char> blob(packed.begin(), packed.end());
  std::string part = std::string(argv[2]) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << AsCpp(blob, argv[3], argv[1]);
    if (!out) {
      std::fprintf(stderr, "PackCarriedFile: cannot write %s\n", part.c_str());
      return 1;
    }
  }
  return std::rename(part.c_str(), argv[2]) == 0 ? 0 : 1;
}
