// The controller conversation: pass-through sender, status read, vendor commands, and the defect and pattern tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "platform/windows.h"

struct FlashInfo;

// The 16-byte vendor command block: byte 0 opcode, 1 group, 2 sub-command, parameters from byte 3;
// every byte a command does not set is 0.
using VendorCdb = std::array<uint8_t, 16>;
VendorCdb MakeVendorCdb(uint8_t opcode, uint8_t group, uint8_t sub = 0);

constexpr uint8_t OpVendor = 0xDD;
constexpr uint8_t OpRamCode = 0xCC;
constexpr uint8_t OpPreIdentify = 0xF1;

// Sizes of the data phases and of the code file parts the commands send.
constexpr uint32_t CommandBlockSize = 512;     // answers, parameter and card size blocks
constexpr uint32_t RamCodeSize = 8192;         // CC C0
constexpr uint32_t IdentificationCodeOffset = 0xC000;  // in WRITER0.BIN
constexpr uint32_t SyndromeOffset = 0x4000;    // in the MP code file
constexpr uint32_t SyndromeSize = 1024;
constexpr uint32_t BankOffset = 0x6000;        // bank b at BankOffset + (b - 1) * BankSize
constexpr uint32_t BankSize = 8192;
constexpr int BankCount = 11;
constexpr uint32_t InitialTableSize = 2048;
constexpr uint32_t PassThroughTimeoutSeconds = 2000;

// Sends a command block with data through IOCTL_SCSI_PASS_THROUGH_DIRECT on the volume handle; data
// is the caller's buffer of at least length bytes (filled for In, read for Out; may be null when
// length is 0). True only when the call succeeded and the drive answered SCSI status GOOD: a
// CHECK CONDITION is a failed command too.
bool PassThroughIn(uint32_t length, const VendorCdb& cdb, void* data, HANDLE device);
bool PassThroughOut(uint32_t length, const void* data, const VendorCdb& cdb, HANDLE device);
// The calling thread's command trace: while a log is set, every pass-through command of this
// thread writes one line to it (block, direction, length, result, SCSI status; for DD 04 the status
// byte read). Returns the log set before. The caller owns the log and clears it before deleting it.
class TLog;
TLog* SetCommandTrace(TLog* log);

// PassThroughOut when write is set, else PassThroughIn; the result unchanged.
bool VendorCommand(HANDLE device, void* data, uint32_t length, const VendorCdb& cdb, bool write);

// The controller's status byte of its last failed command (DD 04), or defaultValue when DD 04
// itself fails. Callers pass ERR_STATUS_UNREADABLE.
int ReadVendorStatus(HANDLE device, int defaultValue);
// The result convention of the coded commands: 0 when the command succeeded, else the controller's
// status byte when it names one, ERR_STATUS_UNREADABLE when even that cannot be read, or ownCode.
int CommandResult(HANDLE device, bool succeeded, int ownCode);

// Reads a whole file (a Windows path) into bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

// Flash ID answer of DD 01. The caller clears the record; ReadFlashId sets IdBytes to 0xFF and
// CeCount to 0 first.
struct FlashIdRecord {
  uint8_t IdBytes[24];
  uint8_t CeMap;
  uint8_t Channels;  // 1 or 2; left as it was for an unknown map
  int32_t CeCount;   // chip enables per channel (1, 2, 4); 0 for an unknown map
};

// Channels and chip enables per channel of a chip-enable map; false (nothing set) for a map the
// controller family does not have.
bool DecodeCeMap(uint8_t ceMap, uint8_t* channels, int32_t* ceCount);

// The 512-byte flash parameter block of DD 01 01 from FlashInfo; false (block untouched) for a
// spare size the controller has no codes for. forErase fixes byte 3 at 0x1F.
bool BuildFlashParameterBlock(const FlashInfo& info, bool forErase, uint8_t block[CommandBlockSize]);

// Identification and start of a run (true when the command succeeded).
// LoadRamCode sends the 8192 bytes of the file from offset (CC C0); a file that is missing or
// does not hold all 8192 bytes there is refused without sending anything.
bool LoadRamCode(HANDLE device, const std::string& path, int32_t offset);
bool PreIdentify(HANDLE device);                       // F1 CC
bool ReadFlashId(HANDLE device, FlashIdRecord& record);  // DD 01
bool FlashInitial(HANDLE device, const FlashInfo& info);          // DD 01 01
bool FlashInitialForErase(HANDLE device, const FlashInfo& info);  // DD 01 01, byte 3 = 0x1F
bool EraseAll(HANDLE device);                                     // DD 02

// Set-up commands of a run: 0 or the failure value of the result convention.
int SearchSysBlockAndEraseAll(HANDLE device);  // DD 03 00, own code ERR_SEARCH_SYS_BLOCK
int ArrangeVU(HANDLE device);                  // DD 03 01, ERR_ARRANGE_VU
int GetFlashSize(HANDLE device, uint32_t& sizeMb);  // DD 03 02, ERR_FLASH_SIZE; sizeMb set in every case (0 on failure)
int SetCardSize(HANDLE device, uint32_t sectors);   // DD 03 03, ERR_CARD_SIZE; sends sectors >> 11 as MB
int AssignSysAndVU(HANDLE device);             // DD 03 04, ERR_ASSIGN_SYS_VU
int WriteZoneTable(HANDLE device);             // DD 03 05, ERR_ZONE_TABLE
int WriteInitialTable(HANDLE device, const uint8_t table[InitialTableSize]);  // DD 03 06, ERR_INITIAL_TABLE
// From the MP code file (a Windows path): a file that is missing or too short for the part sent
// gives ERR_MP_CODE_MISSING before anything is sent.
int WriteSyndrome(HANDLE device, const std::string& mpCodePath);  // DD 03 07, ERR_SYNDROME
// Sends all eleven banks whatever happens to one of them, and returns the first failure.
int WriteBankCode(HANDLE device, const std::string& mpCodePath);  // DD 03 08 b, ERR_BANK_CODE
int JumpBankCode(HANDLE device);               // DD 05, ERR_JUMP_BANK_CODE

// ==== Defect and pattern tables: scanning the flash block by block or page by page against the
// bit-error limit, the DBT, DPT and pattern files in the part's DFT folder, and sending them ====

struct FlashInfo;

// A record is bad when bytes 0..7 differ at all, or when, counted in chunks of `chunk` bytes from
// byte 8 (the last one may be shorter), one chunk holds more than `limit` differing bits.
bool PageIsBad(const uint8_t* expected, const uint8_t* read, uint32_t length, uint32_t limit, uint32_t chunk);
// PageIsBad against the blank pattern: zeros holds length zero bytes (read only for a record that
// is not all zero).
bool BlankPageIsBad(const uint8_t* zeros, const uint8_t* read, uint32_t length, uint32_t limit, uint32_t chunk);

// Whether `count` records, `stride` bytes apart from `first`, all match `expected` exactly over
// `length` bytes. The page scan settles its sound records with this a group at a time.
bool RecordsMatchPattern(const uint8_t* expected, const uint8_t* first, size_t stride, uint32_t count, uint32_t length);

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
// every block of each rated (the bits past the part stay 0). At most 16384 blocks. Own code
// ERR_BUILD_DUAL_DBT.
int BuildDualDbt(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info);
// Every page read and rated against the pattern file; one bit per page. With two channels the
// stream is separated and each channel rated on its own: a page is good when it is good on both.
// Own code ERR_BUILD_DPT.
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
