// The flash-part lookup in HWConfig.INI: maker name, part lines and their checks.
#include "driveaccess/Umdes.h"

#include <cstdio>
#include <cstring>

#include "classlib/IniFiles.h"
#include "classlib/SysUtils.h"
#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"

namespace {

constexpr const char* PartTableName = "HWConfig.INI";

// The path is built at each call, so every lookup reads HWConfig.INI from the program folder as it
// is now.
std::string PartTablePath() { return ExeDir + PartTableName; }

// Field numbers of a part line, counted from 0.
constexpr int FieldPartName = 0;
// A part line's 14 fields: name at 0, the six ID bytes at 1 to 6, the chip-enable pattern at 7,
// then blocks, pages per block, page size, spare size and two options at 8 to 13.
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

// Zero-fills all 128 bytes and copies at most 127, so byte 127 stays the terminator even for a
// longer text.
void CopyText(char out[128], const std::string& text) {
  std::memset(out, 0, 128);
  std::memcpy(out, text.data(), std::min<size_t>(text.size(), MaxTextLength));
}

}  // namespace

// Each field takes the text up to the next comma; for "A,1,2", field 0 is "A", field 1 is "1", no
// comma follows "2", so the split stops there with Complete false and "2" is dropped.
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

// *value is written only on success, so a failed conversion leaves it as it was.
bool ConvertPartNumber(const std::string& text, int32_t* value) {
  int converted = 0;
  if (!TryStrToInt(text, converted)) return false;
  *value = converted;
  return true;
}

bool IsSupportedGeometry(int32_t blocks, int32_t pagesPerBlock, int32_t pageSize, int32_t spareSize) {
  constexpr int32_t MaxBlocks = 0xFFFF;  // the parameter block and the read command carry 16 bits
  return blocks >= 1 && blocks <= MaxBlocks && Contains({64, 128, 192, 256}, pagesPerBlock) &&
         Contains({2048, 4096, 8192}, pageSize) && Contains({64, 128, 218, 376}, spareSize);
}

std::string GetFlashMaker(uint8_t makerByte) {
  char key[8];
  // One upper-case hex byte, zero-padded: byte 10 gives key "0x0A".
  std::snprintf(key, sizeof key, "0x%02X", makerByte);
  return TIniFile(PartTablePath()).ReadString("MID", key, "");
}

int FindFlashEntry(const uint8_t idBytes[24], const std::string& maker, char partText[128], char folderName[128],
                   FlashInfo& info) {
  partText[0] = 0;
  if (maker.empty()) return ERR_FLASH_UNKNOWN;
  TMemIniFile table(PartTablePath());
  for (int i = 1; i <= MaxPartsPerMaker; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Flash%02d", i);
    std::string value = table.ReadString(maker, key, "");
    // The scan ends at the first missing line.
    if (value.empty()) break;
    PartLineFields line = SplitPartLine(value);
    int32_t n = 0;
    bool matches = true;
    // Bytes are compared in order and the loop stops at the first mismatch, so later fields of a
    // non-matching line are never converted; a missing field is empty and fails conversion.
    for (int b = 0; b < IdBytesCompared && matches; ++b) {
      if (!ConvertPartNumber(line.Fields[FieldFirstIdByte + b], &n)) return ERR_PART_LINE_MALFORMED;
      matches = n == idBytes[b];
    }
    if (!matches) continue;
    if (!ConvertPartNumber(line.Fields[FieldCePattern], &n)) return ERR_PART_LINE_MALFORMED;
    // Only the low nibble of CeMap counts: 0x33 compares as 3.
    if (n != (info.CeMap & 0x0F)) continue;
    int32_t geometry[6];
    for (int f = 0; f < 6; ++f)
      if (!ConvertPartNumber(line.Fields[FieldBlocks + f], &geometry[f])) return ERR_PART_LINE_MALFORMED;
    auto [blocks, pages, pageSize, spare, option1, option2] = geometry;
    // The first line matching on ID and pattern decides; later lines are not tried.
    if (!IsSupportedGeometry(blocks, pages, pageSize, spare)) return ERR_PART_UNSUPPORTED;
    std::string text = maker + " " + line.Fields[FieldPartName];
    // All checks come before any output is written, so a refusal leaves info, partText and
    // folderName unchanged.
    if (text.size() > MaxTextLength || line.FolderName.size() > MaxTextLength || !IsUsableFolderName(line.FolderName))
      return ERR_PART_LINE_MALFORMED;
    info.Blocks = blocks;
    info.PagesPerBlock = pages;
    info.PageSize = pageSize;
    info.SpareSize = spare;
    // Only the low 8 bits are kept: 300 becomes 44.
    info.PartOption1 = uint8_t(option1);
    info.PartOption2 = uint8_t(option2);
    CopyText(partText, text);
    CopyText(folderName, line.FolderName);
    return 0;
  }
  return ERR_FLASH_UNKNOWN;
}

bool LookupFlashPart(const uint8_t idBytes[24], char partText[128], char folderName[128], FlashInfo& info,
                     int* refusal) {
  // ID byte 0 is the maker byte looked up in section MID.
  int code = FindFlashEntry(idBytes, GetFlashMaker(idBytes[0]), partText, folderName, info);
  if (refusal) *refusal = code;
  return code == 0;
}
