// The rig's text state files: sections of key=value lines, parsed with file-and-line errors and
// written whole through a temporary file. A key or value that the plain form cannot carry (blanks
// at its ends, line breaks, control characters, '=' in a key, a leading quote) is written in double
// quotes with backslash escapes (\" \\ \n \r \t \xHH), so every text reads back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class StateSection {
 public:
  explicit StateSection(std::string name = {}) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  void set(const std::string& key, const std::string& value);
  void setInt(const std::string& key, int64_t value);
  void setHex(const std::string& key, uint64_t value);
  bool has(const std::string& key) const;
  // The line number the key came from (0 when it was set in memory); for error texts.
  int lineOf(const std::string& key) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  std::optional<std::string> get(const std::string& key) const;

  void noteLine(const std::string& key, int line);

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> entries_;
  std::vector<std::pair<std::string, int>> lines_;
};

class StateFile {
 public:
  // Parses text; on a malformed line returns false with "FILE:LINE: what" in error.
  bool parse(const std::string& text, const std::string& fileName, std::string* error);
  // Reads and parses a file; a missing or unreadable file is an error too.
  bool load(const std::string& path, std::string* error);
  // Writes the whole file under a temporary name of its own beside PATH, then renames it over PATH,
  // so readers never see half a file and writers saving at once never mix theirs; the temporary file
  // is removed again when anything fails.
  bool save(const std::string& path, std::string* error) const;
  std::string text() const;

  StateSection& section(const std::string& name);  // created when missing
  const StateSection* find(const std::string& name) const;
  std::vector<const StateSection*> sectionsWithPrefix(const std::string& prefix) const;
  const std::string& fileName() const { return fileName_; }

 private:
  std::string fileName_;
  std::vector<StateSection> sections_;
};

// Typed reads of one section; each failure names the file, the line and the key, and the first
// failure is kept so that a loader can read every field and check once.
class StateReader {
 public:
  StateReader(const StateFile& file, const StateSection* section);
  std::string text(const std::string& key, const std::string& fallback = {});
  int64_t integer(const std::string& key, int64_t min, int64_t max, std::optional<int64_t> fallback = {});
  // Hex byte string such as "98 DE 94 93"; exactly count bytes unless count is 0 (any length).
  std::vector<uint8_t> bytes(const std::string& key, size_t count, bool required = true);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(const std::string& key, const std::string& what);

 private:
  const StateFile& file_;
  const StateSection* section_;
  std::string error_;
};

std::string hexBytes(const uint8_t* data, size_t count);
bool parseHexBytes(const std::string& text, std::vector<uint8_t>* out);
// Decimal, or hexadecimal with 0x.
bool parseInteger(const std::string& text, int64_t* value);

}  // namespace sim
