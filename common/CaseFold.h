// Case folding of ASCII letters in 8-bit texts (names, paths, keys), the same in every layer.
#pragma once

#include <string>

inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline std::string UpperAscii(std::string s) {
  for (char& c : s) c = UpperAscii(c);
  return s;
}
inline std::string LowerAscii(std::string s) {
  for (char& c : s) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  return s;
}
inline bool SameAsciiText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}
