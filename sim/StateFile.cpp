// Parsing and atomic writing of the rig's text state files.
#include "sim/StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

void StateSection::set(const std::string& key, const std::string& value) {
  for (auto& [k, v] : entries_)
    if (k == key) {
      v = value;
      return;
    }
  entries_.emplace_back(key, value);
}

void StateSection::setInt(const std::string& key, int64_t value) { set(key, std::to_string(value)); }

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

int StateSection::lineOf(const std::string& key) const {
  for (auto& [k, line] : lines_)
    if (k == key) return line;
  return 0;
}

void StateSection::noteLine(const std::string& key, int line) { lines_.emplace_back(key, line); }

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
      if (line.back() != ']' || line.size() < 3) return fail("malformed section header '" + line + "'");
      current = &section(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected key=value, found '" + line + "'");
    if (!current) return fail("key outside of any section");
    std::string key = trim(line.substr(0, eq));
    if (current->has(key)) return fail("duplicate key '" + key + "'");
    current->set(key, trim(line.substr(eq + 1)));
    current->noteLine(key, lineNo);
  }
  return true;
}

bool StateFile::load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  return parse(content.str(), path, error);
}

std::string StateFile::text() const {
  std::string out;
  for (auto& s : sections_) {
    out += "[" + s.name() + "]\n";
    for (auto& [k, v] : s.entries()) out += k + "=" + v + "\n";
    out += "\n";
  }
  return out;
}

bool StateFile::save(const std::string& path, std::string* error) const {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text();
    out.flush();
    if (!out) {
      if (error) *error = tmp + ": cannot write (" + std::strerror(errno) + ")";
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = path + ": cannot replace (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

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

std::vector<const StateSection*> StateFile::sectionsWithPrefix(const std::string& prefix) const {
  std::vector<const StateSection*> out;
  for (auto& s : sections_)
    if (s.name().compare(0, prefix.size(), prefix) == 0) out.push_back(&s);
  return out;
}

StateReader::StateReader(const StateFile& file, const StateSection* section)
    : file_(file), section_(section) {}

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

std::string hexBytes(const uint8_t* data, size_t count) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", data[i]);
    out += buf;
  }
  return out;
}

bool parseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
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
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  if (!*s) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s, &end, base);
  if (*end || errno == ERANGE || v > static_cast<unsigned long long>(INT64_MAX)) return false;
  *value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace sim
