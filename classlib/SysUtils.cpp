// Conversions, text helpers and file-name helpers of the class library.
#include "classlib/SysUtils.h"

#include <cstdio>
#include <limits>

#include "classlib/CodePage.h"
#include "platform/windows.h"

void Abort() { throw EAbort("Operation aborted"); }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the integer text rules of TryStrToInt for a field of `bits` bits.
bool ParseInteger(const AnsiString& text, int bits, int64_t& value) {
  // Only spaces and tabs may come before the sign. After the digits nothing may follow, not even a
  // space, because the digit loop refuses every other byte.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  // A sign or prefix with no digits after it, or an empty text, is not a number.
  if (i == text.size()) return false;
  const uint64_t hexLimit = bits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull;
  // A negative decimal may reach one further than a positive one: for 32 bits, 2147483647 or
  // -2147483648.
  const uint64_t decLimit = (uint64_t(1) << (bits - 1)) - (negative ? 0 : 1);
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return false;
    uint64_t base = hex ? 16 : 10;
    uint64_t limit = hex ? hexLimit : decLimit;
    // This is magnitude * base + d <= limit, worked out without overflowing. For 32-bit decimal,
    // magnitude 214748364 and d 8 give (2147483647 - 8) / 10 = 214748363, so "2147483648" fails.
    if (magnitude > (limit - uint64_t(d)) / base) return false;
    magnitude = magnitude * base + uint64_t(d);
  }
  if (hex) {
    // The digits are a bit pattern of the field's width.
    int64_t pattern = bits == 64 ? int64_t(magnitude) : int64_t(int32_t(uint32_t(magnitude)));
    value = negative ? int64_t(0 - uint64_t(pattern)) : pattern;
    // A negated pattern is wrapped back into 32 bits: "-$80000000" gives the pattern -2147483648,
    // its negation 2147483648, and here -2147483648 again.
    if (bits == 32) value = int32_t(uint32_t(uint64_t(value)));
  } else {
    value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  }
  return true;
}

[[noreturn]] void NotAnInteger(const AnsiString& text) {
  throw EConvertError("'" + text + "' is not a valid integer value");
}

// Position of the last byte of s that is one of delimiters and not the second byte of a double-byte
// character, or npos.
size_t LastDelimiter(const char* delimiters, const AnsiString& s) {
  // A last byte that is a lead byte with no second byte after it is checked as a plain byte.
  size_t found = AnsiString::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLeadByte(s[i]) && i + 1 < s.size()) {
      ++i;
      continue;
    }
    for (const char* d = delimiters; *d; ++d)
      if (s[i] == *d) found = i;
  }
  return found;
}

bool IsDelimiterAt(const char* delimiters, const AnsiString& s, size_t index) {
  // The walk steps over whole double-byte characters. An index on the second byte of such a
  // character is never met, and an index past the end is never met either, so both give false.
  for (size_t i = 0; i < s.size(); ++i) {
    bool lead = IsLeadByte(s[i]) && i + 1 < s.size();
    if (i == index) {
      if (lead) return false;
      for (const char* d = delimiters; *d; ++d)
        if (s[i] == *d) return true;
      return false;
    }
    if (lead) ++i;
  }
  return false;
}

template <class Map>
AnsiString MapAsciiLetters(const AnsiString& s, Map map) {
  AnsiString out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    // Second bytes of double-byte characters are left as they are, even when they fall in the
    // ASCII letter range.
    if (IsLeadByte(out[i]) && i + 1 < out.size()) {
      ++i;
      continue;
    }
    out[i] = map(out[i]);
  }
  return out;
}

}  // namespace

bool TryStrToInt(const AnsiString& text, int& value) {
  int64_t v;
  if (!ParseInteger(text, 32, v)) return false;
  // ParseInteger has already kept the value within 32 bits, so this conversion loses nothing.
  value = int(v);
  return true;
}

int StrToInt(const AnsiString& text) {
  int v;
  if (!TryStrToInt(text, v)) NotAnInteger(text);
  return v;
}

int StrToIntDef(const AnsiString& text, int fallback) {
  int v;
  return TryStrToInt(text, v) ? v : fallback;
}

bool TryStrToInt64(const AnsiString& text, int64_t& value) { return ParseInteger(text, 64, value); }

int64_t StrToInt64(const AnsiString& text) {
  int64_t v;
  if (!TryStrToInt64(text, v)) NotAnInteger(text);
  return v;
}

AnsiString IntToStr(int value) { return std::to_string(value); }
AnsiString IntToStr(int64_t value) { return std::to_string(value); }

// The int is widened without its sign, so -1 gives "FFFFFFFF", not sixteen F digits.
AnsiString IntToHex(int value, int digits) { return IntToHex(int64_t(uint32_t(value)), digits); }

AnsiString IntToHex(int64_t value, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
  AnsiString s = buf;
  if (digits > 16) digits = 16;
  // Zeros pad the text on the left up to digits, so IntToHex(255, 4) gives "00FF". Asking for more
  // than 16 digits gives 16, and a longer result is never cut short.
  if (int(s.size()) < digits) s.insert(0, size_t(digits) - s.size(), '0');
  return s;
}

AnsiString TrimLeft(const AnsiString& s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return s.substr(i);
}

AnsiString TrimRight(const AnsiString& s) {
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return s.substr(0, n);
}

AnsiString Trim(const AnsiString& s) { return TrimLeft(TrimRight(s)); }

AnsiString UpperCase(const AnsiString& s) {
  return MapAsciiLetters(s, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
}

AnsiString LowerCase(const AnsiString& s) {
  return MapAsciiLetters(s, [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
}

// Comparing the sizes first is only a shortcut, since upper-casing keeps every length.
bool SameText(const AnsiString& a, const AnsiString& b) { return a.size() == b.size() && UpperCase(a) == UpperCase(b); }

AnsiString ExtractFilePath(const AnsiString& name) {
  size_t i = LastDelimiter("\\:", name);
  // The last separator stays in the result: "C:\dir\a.txt" gives "C:\dir\".
  return i == AnsiString::npos ? AnsiString() : name.substr(0, i + 1);
}

AnsiString ExtractFileDir(const AnsiString& name) {
  size_t i = LastDelimiter("\\:", name);
  if (i == AnsiString::npos) return {};
  size_t length = i + 1;
  // A backslash right after a separator stays, so a root keeps its form: "C:\a" gives "C:\", while
  // "C:\dir\a" gives "C:\dir".
  if (i > 0 && name[i] == '\\' && !IsDelimiterAt("\\:", name, i - 1)) length = i;
  return name.substr(0, length);
}

AnsiString ExtractFileName(const AnsiString& name) {
  size_t i = LastDelimiter("\\:", name);
  return i == AnsiString::npos ? name : name.substr(i + 1);
}

AnsiString ExtractFileExt(const AnsiString& name) {
  // The dot counts only when no backslash or colon follows it, so "a.b\c" has no extension.
  size_t i = LastDelimiter(".\\:", name);
  return i != AnsiString::npos && name[i] == '.' ? name.substr(i) : AnsiString();
}

AnsiString ChangeFileExt(const AnsiString& name, const AnsiString& ext) {
  size_t i = LastDelimiter(".\\:", name);
  if (i == AnsiString::npos || name[i] != '.') return name + ext;
  return name.substr(0, i) + ext;
}

AnsiString IncludeTrailingBackslash(const AnsiString& path) {
  // A backslash that is the second byte of a double-byte character does not count as trailing, so
  // another one is added. An empty path gives "\".
  if (!path.empty() && IsDelimiterAt("\\", path, path.size() - 1)) return path;
  return path + "\\";
}

AnsiString ExcludeTrailingBackslash(const AnsiString& path) {
  if (!path.empty() && IsDelimiterAt("\\", path, path.size() - 1)) return path.substr(0, path.size() - 1);
  return path;
}

bool FileExists(const AnsiString& name) {
  DWORD a = GetFileAttributesA(name.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const AnsiString& name) {
  DWORD a = GetFileAttributesA(name.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateDir(const AnsiString& dir) { return CreateDirectoryA(dir.c_str(), nullptr) != FALSE; }

bool ForceDirectories(const AnsiString& dir) {
  AnsiString d = ExcludeTrailingBackslash(dir);
  if (d.empty()) return false;
  if (DirectoryExists(d)) return true;
  // For "C:" the parent is "C:" itself, and that ends the recursion.
  AnsiString parent = ExtractFileDir(d);
  // A drive root ("C:") or a name without folder part has no parent to make.
  if (!parent.empty() && parent != d && !ForceDirectories(parent)) return false;
  // If creating fails but the folder is there anyway, the call still succeeds.
  return CreateDir(d) || DirectoryExists(d);
}

bool DeleteFile(const AnsiString& name) { return DeleteFileA(name.c_str()) != FALSE; }

// Flags of 0 make the move fail when the target already exists.
bool RenameFile(const AnsiString& from, const AnsiString& to) { return MoveFileExA(from.c_str(), to.c_str(), 0) != FALSE; }

// ---- Secrets -------------------------------------------------------------------------------------

void SecureZero(void* data, size_t size) {
  // The writes go through a volatile pointer, so the compiler cannot drop them as dead stores.
  auto* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

void WipeText(AnsiString& text) {
  // Growing to the capacity does not reallocate, so the same buffer is zeroed. clear() then keeps
  // that buffer in place.
  text.resize(text.capacity());  // what an earlier, longer text left in the buffer too
  SecureZero(text.data(), text.size());
  text.clear();
}
