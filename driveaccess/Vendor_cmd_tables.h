// The defect and pattern tables of the reset tool: scanning the flash block by block or page by page
// against the bit-error limit, the DBT, DPT and pattern files in the part's DFT folder, and sending
// them to the controller.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows.h"

struct FlashInfo;

// A record is bad when bytes 0..7 differ at all, or when, counted in chunks of `chunk` bytes from
// byte 8 (the last one may be shorter), one chunk holds more than `limit` differing bits.
bool PageIsBad(const uint8_t* expected, const uint8_t* read, uint32_t length, uint32_t limit, uint32_t chunk);

// The ECC chunk of the comparisons (512 bytes, 1024 for 8192-byte pages), and the read length of the
// block scan's single-channel read (the page and 512 spare bytes, 1024 for 8192-byte pages); 0 for a
// page size the scans do not define.
uint32_t EccChunkOf(int32_t pageSize);
uint32_t SingleDbtReadLength(int32_t pageSize);

// The DFT folder's files: folder is the part's firmware folder (Windows path), letters the drive's
// DriveLetters, ce the chip-enable index. Empty when the letters are not drive letters.
std::string DbtFilePath(const std::string& folder, const std::string& letters, int ce);
std::string DptFilePath(const std::string& folder, const std::string& letters, int ce);
std::string PatternFilePath(const std::string& folder, const std::string& letters);

// All return 0 or a failure value: a failed command by the vendor commands' result convention (the
// controller's status byte, ERR_STATUS_UNREADABLE, or the operation's own code below); before any
// command, ERR_GEOMETRY_UNSUPPORTED for a part the table layouts cannot hold and, for the scans,
// ERR_ECC_LIMIT_UNSET when no bit-error limit is selected. A file that cannot be written or read
// gives the file's missing code: ERR_DBT_FILE_MISSING, ERR_DPT_FILE_MISSING, ERR_PATTERN_FILE_MISSING.
// A failed scan leaves the file of its chip enable as it was.

// Saves a new random pattern file, then programs it into every page index of a block (DD 02 01).
// Every page is sent; the first failure is returned (own code ERR_PATTERN).
int WritePattern(HANDLE device, const std::string& letters, const std::string& folder, const FlashInfo& info);
// Page 0 of every block read and rated against zeros; one bit per block, ceil(Blocks / 8) bytes
// (the blocks up to the next multiple of 8 are read and rated too). Own code ERR_BUILD_DBT.
int BuildSingleDbt(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info);
// Both channels at once: 4096 bytes, channel 0's bitmap in the first half, channel 1's from byte 2048,
// floor(Blocks / 8) bytes of each rated. At most 16384 blocks. Own code ERR_BUILD_DUAL_DBT.
int BuildDualDbt(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info);
// Every page read and rated against the pattern file; one bit per page. Own code ERR_BUILD_DPT.
int BuildDpt(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info);
// The DBT file derived from the DPT file: a block is good when all its pages are.
int BuildDbtFromDpt(const std::string& letters, const std::string& folder, int ce, const FlashInfo& info);
// DD 02 04 with the whole DBT file (own code ERR_WRITE_DBT), or its first 4096 bytes zero-padded for
// the dual table (ERR_WRITE_DUAL_DBT).
int WriteDbtFile(HANDLE device, const std::string& letters, const std::string& folder, int ce);
int WriteDualDbtFile(HANDLE device, const std::string& letters, const std::string& folder, int ce);
// DD 02 05 in chunks of up to 64 KiB at table-page offsets; every chunk is sent and the first failure
// returned (own code ERR_WRITE_DPT).
int WriteDptFile(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info);
