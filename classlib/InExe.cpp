// The carried-file component: its packed form through zlib, written through the Win32 file functions.
#include "classlib/InExe.h"

#include <zlib.h>

#include <cstdio>
#include <random>

#include "platform/windows.h"

namespace {

// Far above any file a program carries; a damaged length must not make a huge buffer.
constexpr uint32_t MaxCarriedSize = 64u << 20;

// Every check on the carried form ends here, so all of them raise the same EInEXEError.
[[noreturn]] void Damaged() { throw EInEXEError("The carried file is damaged"); }

}  // namespace

void TInEXE::SetPackedData(const uint8_t* data, size_t size) { packed_.assign(reinterpret_cast<const char*>(data), size); }

std::string TInEXE::Contents() const {
  if (packed_.size() < 4) Damaged();
  auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(packed_[i])); };
  // The length is little-endian: the bytes 10 27 00 00 give 0x2710, that is 10000 bytes.
  uint32_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  // This check comes before the buffer of that length is allocated on the next line.
  if (length > MaxCarriedSize) Damaged();
  std::string out(length, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) Damaged();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed_.data() + 4));
  z.avail_in = uInt(packed_.size() - 4);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  // One call with Z_FINISH into a buffer of exactly the stated length; Z_STREAM_END comes only
  // when the whole stream fits in it.
  int result = inflate(&z, Z_FINISH);
  size_t produced = out.size() - z.avail_out;
  // Freeing zlib's state before the checks means no path after a successful inflateInit leaks it.
  inflateEnd(&z);
  // A stream that ends early produces fewer bytes than stated; a longer one fills the buffer
  // without reaching its end. Either case is refused.
  if (result != Z_STREAM_END || produced != length) Damaged();
  return out;
}

void TInEXE::SaveToFile(const AnsiString& path) const {
  std::string contents = Contents();
  // The bytes are unpacked before the file is opened, so a damaged form throws before anything is
  // written.
  TFileStream file(path, fmCreate);
  file.WriteBuffer(contents.data(), int(contents.size()));
}

AnsiString TInEXE::Extract() {
  std::string contents = Contents();
  char folder[MAX_PATH];
  // A result of 0, or one as large as the buffer, means no usable folder path fits in MAX_PATH.
  DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder) throw EFCreateError("Cannot create file in the temporary folder");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[16];
    // Eight hex digits after "IE" take 10 characters plus the terminator, which fits in 16.
    std::snprintf(name, sizeof name, "IE%08X", unsigned(random()));
    AnsiString path = AnsiString(folder, n) + name + fileExt_;
    // A new name only: an existing file (or a planted link) is never written through.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      // A name that is already taken is retried with a fresh random name, up to 100 times in all.
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      throw EFCreateError("Cannot create file " + path);
    }
    DWORD written = 0;
    // A short write counts as a failure just like a failed call.
    bool ok = WriteFile(h, contents.data(), DWORD(contents.size()), &written, nullptr) && written == contents.size();
    CloseHandle(h);
    if (!ok) {
      // The partly written file is removed before the exception is raised.
      DeleteFileA(path.c_str());
      throw EFCreateError("Cannot create file " + path);
    }
    // A later Extract replaces this path, so GetFileName reports only the latest file.
    extracted_ = path;
    return path;
  }
  throw EFCreateError("Cannot create file in the temporary folder");
}

AnsiString TInEXE::GetFileName() const {
  if (extracted_.empty()) return {};
  DWORD a = GetFileAttributesA(extracted_.c_str());
  // A file that has been deleted, or replaced by a folder, reads as empty.
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) ? extracted_ : AnsiString();
}

std::string TInEXE::Pack(const std::string& contents) {
  // compressBound gives the worst-case size, and compress2 then sets size to the bytes it actually
  // wrote.
  uLongf size = compressBound(uLong(contents.size()));
  std::string out(4 + size, '\0');
  auto length = uint32_t(contents.size());
  for (int i = 0; i < 4; ++i) out[size_t(i)] = char((length >> (8 * i)) & 0xFF);
  // Level 0 stores the bytes uncompressed in stored blocks.
  compress2(reinterpret_cast<Bytef*>(out.data() + 4), &size, reinterpret_cast<const Bytef*>(contents.data()),
            uLong(contents.size()), 0);
  // The result is cut down to the 4-byte header plus the stream.
  out.resize(4 + size);
  return out;
}
