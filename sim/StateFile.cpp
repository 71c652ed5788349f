// Parsing and atomic writing of the rig's text state files.
#include "sim/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/HostFiles.h"

namespace sim {

namespace {

// Strips spaces, tabs and carriage returns from both ends, and returns an empty string when
// nothing else is left.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A key or value is written as it is unless the reader would change it: then it goes in double
// quotes with backslash escapes. Plain text keeps its backslashes (registry paths are full of them).
bool needsQuotes(const std::string& s, bool isKey) {
  // An empty value can be written bare, but an empty key must be quoted: parse rejects a line that
  // starts with '='.
  if (s.empty()) return isKey;
  // Blanks at either end would be lost to trim when read back, and a leading quote would be taken
  // as the start of a quoted text.
  if (isBlank(s.front()) || isBlank(s.back()) || s.front() == '"') return true;
  // A key starting with '#' or ';' would read as a comment line, and one starting with '[' would
  // read as a section header.
  if (isKey && (s.front() == '#' || s.front() == ';' || s.front() == '[')) return true;
  // A control character such as a newline would break the line. An '=' in a key would end the key
  // early, since parse splits at the first '='; an '=' in a value is harmless.
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || (isKey && c == '=')) return true;
  return false;
}

// Example: the key " a\b" has a leading blank, so it is written as "\" a\\\\b\"", that is, quoted
// with the backslash doubled.
std::string encode(const std::string& s, bool isKey) {
  if (!needsQuotes(s, isKey)) return s;
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      // Any other control byte becomes four characters: 0x01 is written as \x01, which fits the
      // buffer with its terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at text[at] == '"'; *end is the index after the closing quote.
bool decodeQuoted(const std::string& text, size_t at, std::string* out, size_t* end) {
  out->clear();
  for (size_t i = at + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      *end = i + 1;
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    // A backslash that is the last character fails, so a broken escape is never read as a literal.
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '"':
      case '\\': *out += text[i]; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      // \x takes exactly two hex digits; fewer fails, and case does not matter.
      case 'x': {
        int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  // Reaching the end without a closing quote fails.
  return false;
}

}  // namespace

// Replaces an existing key in place, so its position is kept; a new key is appended. text() writes
// keys in this order.
void StateSection::set(const std::string& key, const std::string& value) {
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = value;
      return;
    }
  entries_.emplace_back(key, value);
}

void StateSection::setInt(const std::string& key, int64_t value) { set(key, std::to_string(value)); }

// Writes uppercase hex with a 0x prefix, which parseInteger reads back. Example: 255 gives "0xFF".
// The longest result, 18 characters, fits in 24 bytes.
void StateSection::setHex(const std::string& key, uint64_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(value));
  set(key, buf);
}

bool StateSection::has(const std::string& key) const { return get(key).has_value(); }

std::optional<std::string> StateSection::get(const std::string& key) const {
  for (auto& [k, v] : entries_)
    if (k == key) return v;
  return std::nullopt;
}

// Returns 0 for keys that came from set() rather than from a parsed line; StateReader::fail then
// leaves the line number out.
int StateSection::lineOf(const std::string& key) const {
  for (auto& [k, line] : lines_)
    if (k == key) return line;
  return 0;
}

void StateSection::noteLine(const std::string& key, int line) { lines_.emplace_back(key, line); }

// Stops at the first error and returns false; sections read before that point stay in sections_.
// Comments are recognised only as whole lines, after trimming.
bool StateFile::parse(const std::string& text, const std::string& fileName, std::string* error) {
  fileName_ = fileName;
  sections_.clear();
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  StateSection* current = nullptr;
  auto fail = [&](const std::string& what) {
    if (error) *error = fileName + ":" + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // The size check rejects "[]". A repeated header reopens the same section through section(),
      // so a key repeated under the second header still counts as a duplicate.
      if (line.back() != ']' || line.size() < 3) return fail("malformed section header '" + line + "'");
      current = &section(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    std::string key;
    size_t eq = 0;
    // For a quoted key, only blanks may separate the closing quote from the '='.
    if (line[0] == '"') {
      size_t end = 0;
      if (!decodeQuoted(line, 0, &key, &end)) return fail("malformed quoted key in '" + line + "'");
      while (end < line.size() && isBlank(line[end])) ++end;
      if (end >= line.size() || line[end] != '=') return fail("expected key=value, found '" + line + "'");
      eq = end;
    } else {
      eq = line.find('=');
      // eq == 0 means the key would be empty, which is why encode quotes empty keys.
      if (eq == std::string::npos || eq == 0) return fail("expected key=value, found '" + line + "'");
      key = trim(line.substr(0, eq));
    }
    // Malformed key lines are reported before keys that sit outside any section.
    if (!current) return fail("key outside of any section");
    if (current->has(key)) return fail("duplicate key '" + key + "'");
    std::string value = trim(line.substr(eq + 1));
    // A quoted value must end exactly at its closing quote, so trailing text is an error. Unquoted
    // values keep their inner quotes and backslashes as written.
    if (!value.empty() && value[0] == '"') {
      std::string decoded;
      size_t end = 0;
      if (!decodeQuoted(value, 0, &decoded, &end) || end != value.size())
        return fail("malformed quoted value of '" + key + "'");
      value = std::move(decoded);
    }
    current->set(key, value);
    current->noteLine(key, lineNo);
  }
  return true;
}

bool StateFile::load(const std::string& path, std::string* error) {
  // Binary mode keeps any carriage returns, and trim then removes them line by line.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  return parse(content.str(), path, error);
}

// Writes each section as a header, its entries, and a blank line. Keys and values are quoted only
// where parse would otherwise change them.
std::string StateFile::text() const {
  std::string out;
  for (auto& s : sections_) {
    out += "[" + s.name() + "]\n";
    for (auto& [k, v] : s.entries()) out += encode(k, true) + "=" + encode(v, false) + "\n";
    out += "\n";
  }
  return out;
}

bool StateFile::save(const std::string& path, std::string* error) const {
  // A temporary name of its own in the same folder: writers that save the same file at once each
  // rename a whole file of theirs, and the rename never crosses a file system.
  std::string tmp = path + ".XXXXXX";
  // mkostemp replaces the six X's with unique characters. O_CLOEXEC keeps the descriptor out of
  // child processes.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = path + ": cannot write (" + std::strerror(errno) + ")";
    return false;
  }
  std::string body = text();
  // mkostemp makes the file private; a state file is as readable as any other file of the rig.
  bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, body.data(), body.size());
  // errno is saved before close, which could overwrite it.
  int writeErrno = errno;
  // A close error is reported only if writing had succeeded, so the first failure's errno is the
  // one kept.
  if (::close(fd) != 0 && written) {
    written = false;
    writeErrno = errno;
  }
  if (!written) {
    ::unlink(tmp.c_str());
    if (error) *error = tmp + ": cannot write (" + std::strerror(writeErrno) + ")";
    return false;
  }
  // The rename replaces the file in one step, so readers see either the old file or the new one,
  // never a partial write.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int renameErrno = errno;
    ::unlink(tmp.c_str());
    if (error) *error = path + ": cannot replace (" + std::strerror(renameErrno) + ")";
    return false;
  }
  return true;
}

// Returns the section with that name, creating an empty one at the end if there is none.
StateSection& StateFile::section(const std::string& name) {
  for (auto& s : sections_)
    if (s.name() == name) return s;
  sections_.emplace_back(name);
  return sections_.back();
}

const StateSection* StateFile::find(const std::string& name) const {
  for (auto& s : sections_)
    if (s.name() == name) return &s;
  return nullptr;
}

// An empty prefix matches every section. Names shorter than the prefix never match.
std::vector<const StateSection*> StateFile::sectionsWithPrefix(const std::string& prefix) const {
  std::vector<const StateSection*> out;
  for (auto& s : sections_)
    if (s.name().compare(0, prefix.size(), prefix) == 0) out.push_back(&s);
  return out;
}

// section may be null; every read then gives its fallback, and missing keys fail as usual.
StateReader::StateReader(const StateFile& file, const StateSection* section)
    : file_(file), section_(section) {}

// Only the first error is kept. Example message: "rig.state:12: [drive] size: missing".
void StateReader::fail(const std::string& key, const std::string& what) {
  if (!error_.empty()) return;
  int line = section_ ? section_->lineOf(key) : 0;
  std::string where = file_.fileName();
  if (line > 0) where += ":" + std::to_string(line);
  std::string sectionName = section_ ? section_->name() : std::string("?");
  error_ = where + ": [" + sectionName + "] " + key + ": " + what;
}

std::string StateReader::text(const std::string& key, const std::string& fallback) {
  if (!section_) return fallback;
  auto v = section_->get(key);
  return v ? *v : fallback;
}

// Without a fallback the key is required. A bad or out-of-range value records an error even when a
// fallback exists. Example: "300" with range 0..255 and fallback 7 records an error and returns 7;
// with no fallback it returns min.
int64_t StateReader::integer(const std::string& key, int64_t min, int64_t max, std::optional<int64_t> fallback) {
  auto v = section_ ? section_->get(key) : std::nullopt;
  if (!v) {
    if (!fallback) fail(key, "missing");
    return fallback.value_or(min);
  }
  int64_t value = 0;
  if (!parseInteger(*v, &value)) {
    fail(key, "'" + *v + "' is not a number");
    return fallback.value_or(min);
  }
  if (value < min || value > max) {
    fail(key, std::to_string(value) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    return fallback.value_or(min);
  }
  return value;
}

// count 0 accepts any length. Any error returns an empty vector.
std::vector<uint8_t> StateReader::bytes(const std::string& key, size_t count, bool required) {
  auto v = section_ ? section_->get(key) : std::nullopt;
  std::vector<uint8_t> out;
  if (!v) {
    if (required) fail(key, "missing");
    return out;
  }
  if (!parseHexBytes(*v, &out)) {
    fail(key, "'" + *v + "' is not a list of hex bytes");
    out.clear();
  } else if (count && out.size() != count) {
    fail(key, "expected " + std::to_string(count) + " bytes, found " + std::to_string(out.size()));
    out.clear();
  }
  return out;
}

// Example: {0x0A, 0xFF} gives "0A FF", the form parseHexBytes reads back.
std::string hexBytes(const uint8_t* data, size_t count) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    out += buf;
  }
  return out;
}

// Blank or empty text succeeds with no bytes; bytes() then rejects that when count is nonzero.
bool parseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    // Each word must be exactly two characters, so "A" and "0A0B" both fail.
    if (word.size() != 2) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(word.c_str(), &end, 16);
    if (*end) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool parseInteger(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  int base = 10;
  bool negative = false;
  if (*s == '-') {
    negative = true;
    ++s;
  }
  // Reading s[1] stays in bounds because the string ends in a terminator. Example: "-0x10" gives
  // -16.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // Rejects "-", "0x" and "-0x", which have no digits.
  if (!*s) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, base);
  // Capping at INT64_MAX keeps the negation from overflowing, so INT64_MIN itself cannot be
  // written.
  if (*end || errno == ERANGE || v > static_cast<unsigned long long>(INT64_MAX)) return false;
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace sim
