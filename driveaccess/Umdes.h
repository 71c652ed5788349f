// The flash-part table HWConfig.INI in the program folder: makers by ID byte, one part line per
// part, and the lookup that identification uses.
#pragma once

#include <cstdint>
#include <string>

struct FlashInfo;

constexpr int PartLineFieldCount = 14;  // comma-ended fields before the firmware folder name
constexpr int MaxPartsPerMaker = 100;   // keys Flash01 .. Flash100
constexpr int MaxTextLength = 127;      // PartName and RamName, without the terminator

// A part line split at its commas: the 14 fields, then the firmware folder name, which runs to the
// end of the value and may contain commas. A field whose comma is missing is empty, as are all
// fields after it, and the line has no folder name (Complete false).
struct PartLineFields {
  std::string Fields[PartLineFieldCount];
  std::string FolderName;
  bool Complete = false;
};
PartLineFields SplitPartLine(const std::string& value);

// A number of a part line, by the class library's integer conversion: decimal, or hexadecimal after
// "0x" or "$"; blanks before it, none after.
bool ConvertPartNumber(const std::string& text, int32_t* value);

// True for the geometries the controller family has parameter codes and firmware for.
bool IsSupportedGeometry(int32_t blocks, int32_t pagesPerBlock, int32_t pageSize, int32_t spareSize);

// The maker name of an ID byte from section MID (key "0x" + two upper-case hex digits); empty
// when the file or the entry is missing.
std::string GetFlashMaker(uint8_t makerByte);

// Scans the maker's part lines Flash01, Flash02, ... up to the first missing one for the first line
// whose ID bytes 0..5 and chip-enable pattern (CeMap AND 0x0F) match the drive. Fields are
// converted in line order, so a line is judged only as far as it matches. On a match fills
// partText (maker, blank, part name), folderName and the geometry and option fields of info, and
// returns 0. Otherwise leaves all three as they were (partText empty) and returns
// ERR_FLASH_UNKNOWN when no line matched, ERR_PART_LINE_MALFORMED when the scan met a field that
// does not convert or a matching line whose texts do not fit or whose folder is not one plain
// name, or ERR_PART_UNSUPPORTED when the matching line's geometry is none the controller has.
int FindFlashEntry(const uint8_t idBytes[24], const std::string& maker, char partText[128], char folderName[128],
                   FlashInfo& info);

// GetFlashMaker, then FindFlashEntry: true when a part line matched (the part text is not empty).
// *refusal, when given, gets 0 or FindFlashEntry's refusal code.
bool LookupFlashPart(const uint8_t idBytes[24], char partText[128], char folderName[128], FlashInfo& info,
                     int* refusal = nullptr);
