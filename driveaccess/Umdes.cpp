// The flash-part lookup in HWConfig.INI: maker name, part lines and their checks.
#include "driveaccess/Umdes.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"
#include "driveaccess/Vendor_cmd.h"

namespace {

constexpr const char* PartTableName = "HWConfig.INI";

std::string PartTablePath() { return ExeDir + PartTableName; }

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The part table read with Windows profile semantics: names without regard to case, the first
// section and key of a name win, blanks around keys and values dropped, values cut at 2047
// characters; a missing file reads as empty.
class PartTable {
 public:
  explicit PartTable(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(path, &bytes)) text_.assign(bytes.begin(), bytes.end());
  }
  std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const {
    constexpr size_t MaxValue = 2047;
    bool inSection = false;
    size_t at = 0;
    while (at < text_.size()) {
      size_t end = text_.find('\n', at);
      if (end == std::string::npos) end = text_.size();
      std::string line = Trim(text_.substr(at, end - at));
      at = end + 1;
      if (!line.empty() && line.front() == '[') {
        size_t close = line.find(']');
        if (inSection) return fallback;
        inSection = close != std::string::npos && SameName(Trim(line.substr(1, close - 1)), section);
        continue;
      }
      size_t eq = line.find('=');
      if (!inSection || eq == std::string::npos || !SameName(Trim(line.substr(0, eq)), key)) continue;
      std::string value = Trim(line.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return value.substr(0, MaxValue);
    }
    return fallback;
  }

 private:
  std::string text_;
};

// Field numbers of a part line, counted from 0.
constexpr int FieldPartName = 0;
constexpr int FieldFirstIdByte = 1;
constexpr int IdBytesCompared = 6;
constexpr int FieldCePattern = 7;
constexpr int FieldBlocks = 8;

bool Contains(std::initializer_list<int32_t> values, int32_t v) {
  for (int32_t x : values)
    if (x == v) return true;
  return false;
}

// An empty folder name is allowed: the part's files then lie in Rams\ itself.
bool IsUsableFolderName(const std::string& name) { return name.empty() || IsPlainFileName(name); }

void CopyText(char out[128], const std::string& text) {
  std::memset(out, 0, 128);
  std::memcpy(out, text.data(), std::min<size_t>(text.size(), MaxTextLength));
}

}  // namespace

PartLineFields SplitPartLine(const std::string& value) {
  PartLineFields out;
  size_t at = 0;
  for (std::string& field : out.Fields) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) return out;
    field = value.substr(at, comma - at);
    at = comma + 1;
  }
  out.FolderName = value.substr(at);
  out.Complete = true;
  return out;
}

bool ConvertPartNumber(const std::string& text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int digit = std::isdigit(c) ? c - '0' : base == 16 && std::isxdigit(c) ? std::tolower(c) - 'a' + 10 : -1;
    if (digit < 0) return false;
    v = v * base + digit;
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *value = int32_t(v);
  return true;
}

bool IsSupportedGeometry(int32_t blocks, int32_t pagesPerBlock, int32_t pageSize, int32_t spareSize) {
  constexpr int32_t MaxBlocks = 0xFFFF;  // the parameter block and the read command carry 16 bits
  return blocks >= 1 && blocks <= MaxBlocks && Contains({64, 128, 192, 256}, pagesPerBlock) &&
         Contains({2048, 4096, 8192}, pageSize) && Contains({64, 128, 218, 376}, spareSize);
}

std::string GetFlashMaker(uint8_t makerByte) {
  char key[8];
  std::snprintf(key, sizeof key, "0x%02X", makerByte);
  return PartTable(PartTablePath()).ReadString("MID", key, "");
}

int FindFlashEntry(const uint8_t idBytes[24], const std::string& maker, char partText[128], char folderName[128],
                   FlashInfo& info) {
  partText[0] = 0;
  if (maker.empty()) return ERR_FLASH_UNKNOWN;
  PartTable table(PartTablePath());
  for (int i = 1; i <= MaxPartsPerMaker; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Flash%02d", i);
    std::string value = table.ReadString(maker, key, "");
    // The scan ends at the first missing line.
    if (value.empty()) break;
    PartLineFields line = SplitPartLine(value);
    int32_t n = 0;
    bool matches = true;
    for (int b = 0; b < IdBytesCompared && matches; ++b) {
      if (!ConvertPartNumber(line.Fields[FieldFirstIdByte + b], &n)) return ERR_PART_LINE_MALFORMED;
      matches = n == idBytes[b];
    }
    if (!matches) continue;
    if (!ConvertPartNumber(line.Fields[FieldCePattern], &n)) return ERR_PART_LINE_MALFORMED;
    if (n != (info.CeMap & 0x0F)) continue;
    int32_t geometry[6];
    for (int f = 0; f < 6; ++f)
      if (!ConvertPartNumber(line.Fields[FieldBlocks + f], &geometry[f])) return ERR_PART_LINE_MALFORMED;
    auto [blocks, pages, pageSize, spare, option1, option2] = geometry;
    if (!IsSupportedGeometry(blocks, pages, pageSize, spare)) return ERR_PART_UNSUPPORTED;
    std::string text = maker + " " + line.Fields[FieldPartName];
    if (text.size() > MaxTextLength || line.FolderName.size() > MaxTextLength || !IsUsableFolderName(line.FolderName))
      return ERR_PART_LINE_MALFORMED;
    info.Blocks = blocks;
    info.PagesPerBlock = pages;
    info.PageSize = pageSize;
    info.SpareSize = spare;
    info.PartOption1 = uint8_t(option1);
    info.PartOption2 = uint8_t(option2);
    CopyText(partText, text);
    CopyText(folderName, line.FolderName);
    return 0;
  }
  return ERR_FLASH_UNKNOWN;
}

int LookupFlashPart(const uint8_t idBytes[24], char partText[128], char folderName[128], FlashInfo& info) {
  return FindFlashEntry(idBytes, GetFlashMaker(idBytes[0]), partText, folderName, info);
}
