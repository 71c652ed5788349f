// The components of a Windows path, split at '\' and '/', the same in every layer.
#pragma once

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
