// The components of a Windows path, split at '\' and '/', and the test for one plain component,
// the same in every layer.
#pragma once

#include <cstring>
#include <string>
#include <vector>

// The non-empty components in order: separators in a row, and at either end, give none.
inline std::vector<std::string> SplitPathComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// True for a name that can stand as one component of a path: not empty, no separator, no drive
// letter, not "." or "..", no wildcard or control character. Names read from a drive's volumes
// and from files pass this before they are joined to a path.
inline bool IsPlainPathComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
  return true;
}
