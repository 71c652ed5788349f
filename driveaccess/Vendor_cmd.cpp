// The pass-through sender, the status read, the vendor commands, and the defect and pattern tables.

#include "driveaccess/Vendor_cmd.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Log.h"
#include "driveaccess/Scsi_cmd.h"
#include "driveaccess/Ucmdset.h"

namespace {

// The request is the platform's record followed by a zeroed tail; the whole block is both the input
// and the output buffer of the call. No sense data is asked for.
struct PassThroughRequest {
  SCSI_PASS_THROUGH_DIRECT record;
  uint8_t tail[36];
};

thread_local TLog* commandTrace = nullptr;

void TraceCommand(UCHAR direction, uint32_t length, const void* data, const VendorCdb& cdb, bool called,
                  const SCSI_PASS_THROUGH_DIRECT& record) {
  char text[160];
  int n = std::snprintf(text, sizeof text, "CMD");
  for (uint8_t b : cdb) n += std::snprintf(text + n, sizeof text - size_t(n), " %02X", b);
  n += std::snprintf(text + n, sizeof text - size_t(n), " %s %u: ", direction == SCSI_IOCTL_DATA_IN ? "in" : "out",
                     unsigned(length));
  if (!called) std::snprintf(text + n, sizeof text - size_t(n), "call failed (%lu)", (unsigned long)GetLastError());
  else if (cdb[0] == OpVendor && cdb[1] == 0x04 && data && length && record.ScsiStatus == ScsiStatusGood)
    std::snprintf(text + n, sizeof text - size_t(n), "SCSI %02X, status %02X", record.ScsiStatus,
                  *static_cast<const uint8_t*>(data));
  else std::snprintf(text + n, sizeof text - size_t(n), "SCSI %02X", record.ScsiStatus);
  commandTrace->Add(text, false);
}

[[gnu::hot]] bool SendPassThrough(UCHAR direction, uint32_t length, void* data, const VendorCdb& cdb, HANDLE device) {
  PassThroughRequest request;
  std::memset(&request, 0, sizeof request);
  request.record.Length = sizeof request.record;
  request.record.CdbLength = sizeof cdb;
  request.record.SenseInfoLength = 0;
  request.record.DataIn = direction;
  request.record.DataTransferLength = length;
  request.record.TimeOutValue = PassThroughTimeoutSeconds;
  request.record.DataBuffer = data;
  request.record.SenseInfoOffset = 0;
  std::memcpy(request.record.Cdb, cdb.data(), sizeof cdb);
  DWORD returned = 0;
  // Transport first, then the device's SCSI status: either failing fails the command.
  bool called = DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request,
                                sizeof request, &returned, nullptr);
  if (commandTrace && commandTrace->Enabled) TraceCommand(direction, length, data, cdb, called, request.record);
  return called && request.record.ScsiStatus == ScsiStatusGood;
}

// A command without data, sent data-out.
bool SendControl(HANDLE device, const VendorCdb& cdb) { return PassThroughOut(0, nullptr, cdb, device); }

int SendCoded(HANDLE device, const VendorCdb& cdb, int ownCode) {
  return CommandResult(device, SendControl(device, cdb), ownCode);
}

// The file's bytes from offset: size of them, or all the rest when size is empty; false when the
// file cannot be read or is too short. Only that part is read: the MP code file is read a part at
// a time, several times a run.
bool readFileBytes(const std::string& path, uint64_t offset, std::optional<uint32_t> size, std::vector<uint8_t>* out) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD length = GetFileSize(file, &high);
  bool ok = length != INVALID_FILE_SIZE && high == 0 && length >= offset && length - offset >= size.value_or(0);
  uint32_t count = ok ? size.value_or(uint32_t(length - offset)) : 0;
  std::vector<uint8_t> bytes(count);
  LONG offsetHigh = LONG(offset >> 32);
  DWORD read = 0;
  ok = ok && SetFilePointer(file, LONG(uint32_t(offset)), &offsetHigh, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
       (count == 0 || (ReadFile(file, bytes.data(), count, &read, nullptr) && read == count));
  CloseHandle(file);
  if (ok) *out = std::move(bytes);
  return ok;
}

bool ReadFilePart(const std::string& path, uint64_t offset, uint32_t size, std::vector<uint8_t>* part) {
  return readFileBytes(path, offset, size, part);
}

bool SendFlashParameters(HANDLE device, const FlashInfo& info, bool forErase) {
  uint8_t block[CommandBlockSize] = {};
  if (!BuildFlashParameterBlock(info, forErase, block)) return false;
  return PassThroughOut(sizeof block, block, MakeVendorCdb(OpVendor, 0x01, 0x01), device);
}

}  // namespace

TLog* SetCommandTrace(TLog* log) { return std::exchange(commandTrace, log); }

VendorCdb MakeVendorCdb(uint8_t opcode, uint8_t group, uint8_t sub) {
  VendorCdb cdb{};
  cdb[0] = opcode;
  cdb[1] = group;
  cdb[2] = sub;
  return cdb;
}

[[gnu::hot]] bool PassThroughIn(uint32_t length, const VendorCdb& cdb, void* data, HANDLE device) {
  return SendPassThrough(SCSI_IOCTL_DATA_IN, length, data, cdb, device);
}

[[gnu::hot]] bool PassThroughOut(uint32_t length, const void* data, const VendorCdb& cdb, HANDLE device) {
  // The record's buffer pointer is not const; data-out leaves the buffer untouched.
  return SendPassThrough(SCSI_IOCTL_DATA_OUT, length, const_cast<void*>(data), cdb, device);
}

bool VendorCommand(HANDLE device, void* data, uint32_t length, const VendorCdb& cdb, bool write) {
  return write ? PassThroughOut(length, data, cdb, device) : PassThroughIn(length, cdb, data, device);
}

int ReadVendorStatus(HANDLE device, int defaultValue) {
  std::vector<uint8_t> answer(CommandBlockSize, 0);
  if (!PassThroughIn(CommandBlockSize, MakeVendorCdb(OpVendor, 0x04), answer.data(), device)) return defaultValue;
  return answer[0];
}

int CommandResult(HANDLE device, bool succeeded, int ownCode) {
  if (succeeded) return 0;
  int status = ReadVendorStatus(device, ERR_STATUS_UNREADABLE);
  return status != 0 ? status : ownCode;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  return readFileBytes(path, 0, std::nullopt, bytes);
}

bool DecodeCeMap(uint8_t ceMap, uint8_t* channels, int32_t* ceCount) {
  struct Row {
    uint8_t map, channels;
    int32_t ceCount;
  };
  static constexpr Row Rows[] = {{0x01, 1, 1}, {0x03, 1, 2}, {0x0F, 1, 4}, {0x11, 2, 1}, {0x33, 2, 2}, {0xFF, 2, 4}};
  for (const Row& r : Rows)
    if (r.map == ceMap) {
      *channels = r.channels;
      *ceCount = r.ceCount;
      return true;
    }
  return false;
}

bool BuildFlashParameterBlock(const FlashInfo& info, bool forErase, uint8_t block[CommandBlockSize]) {
  // Bytes 3 and 5 by spare size; byte 5 is a base of 2, 6, 12 or 22 with bit 0x20 set.
  struct SpareCodes {
    int32_t spare;
    uint8_t byte3, byte5;
  };
  static constexpr SpareCodes Codes[] = {{64, 0x1F, 0x22}, {128, 0x1F, 0x26}, {218, 0x2F, 0x2C}, {376, 0x4F, 0x36}};
  constexpr uint8_t EraseByte3 = 0x1F;
  const SpareCodes* codes = nullptr;
  for (const SpareCodes& row : Codes)
    if (row.spare == info.SpareSize) codes = &row;
  if (!codes) return false;
  std::memset(block, 0, CommandBlockSize);
  block[0] = info.CeMap;
  PutBe16(block + 1, uint16_t(info.Blocks));
  block[3] = forErase ? EraseByte3 : codes->byte3;
  block[4] = 0xA0;
  block[5] = codes->byte5;
  block[6] = info.PartOption1;
  return true;
}

bool LoadRamCode(HANDLE device, const std::string& path, int32_t offset) {
  std::vector<uint8_t> code;
  if (offset < 0 || !ReadFilePart(path, uint64_t(offset), RamCodeSize, &code)) return false;
  return PassThroughOut(RamCodeSize, code.data(), MakeVendorCdb(OpRamCode, 0xC0), device);
}

bool PreIdentify(HANDLE device) { return PassThroughIn(0, MakeVendorCdb(OpPreIdentify, 0xCC), nullptr, device); }

bool ReadFlashId(HANDLE device, FlashIdRecord& record) {
  std::memset(record.IdBytes, 0xFF, sizeof record.IdBytes);
  record.CeCount = 0;
  std::vector<uint8_t> answer(CommandBlockSize, 0);
  if (!PassThroughIn(CommandBlockSize, MakeVendorCdb(OpVendor, 0x01), answer.data(), device)) return false;
  constexpr size_t CeMapAt = sizeof record.IdBytes;
  std::memcpy(record.IdBytes, answer.data(), sizeof record.IdBytes);
  record.CeMap = answer[CeMapAt];
  DecodeCeMap(record.CeMap, &record.Channels, &record.CeCount);
  return true;
}

bool FlashInitial(HANDLE device, const FlashInfo& info) { return SendFlashParameters(device, info, false); }

bool FlashInitialForErase(HANDLE device, const FlashInfo& info) { return SendFlashParameters(device, info, true); }

bool EraseAll(HANDLE device) { return SendControl(device, MakeVendorCdb(OpVendor, 0x02)); }

int SearchSysBlockAndEraseAll(HANDLE device) {
  return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x00), ERR_SEARCH_SYS_BLOCK);
}

int ArrangeVU(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x01), ERR_ARRANGE_VU); }

int GetFlashSize(HANDLE device, uint32_t& sizeMb) {
  std::vector<uint8_t> answer(CommandBlockSize, 0);
  bool ok = PassThroughIn(CommandBlockSize, MakeVendorCdb(OpVendor, 0x03, 0x02), answer.data(), device);
  int result = CommandResult(device, ok, ERR_FLASH_SIZE);
  // A failed command leaves the cleared answer, so the size reads 0.
  sizeMb = ok ? uint32_t(answer[0]) << 8 | answer[1] : 0;
  return result;
}

int SetCardSize(HANDLE device, uint32_t sectors) {
  constexpr int SectorsPerMbShift = 11;
  uint8_t block[CommandBlockSize] = {};
  PutBe16(block, uint16_t(sectors >> SectorsPerMbShift));
  bool ok = PassThroughOut(sizeof block, block, MakeVendorCdb(OpVendor, 0x03, 0x03), device);
  return CommandResult(device, ok, ERR_CARD_SIZE);
}

int AssignSysAndVU(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x04), ERR_ASSIGN_SYS_VU); }

int WriteZoneTable(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x05), ERR_ZONE_TABLE); }

int WriteInitialTable(HANDLE device, const uint8_t table[InitialTableSize]) {
  bool ok = PassThroughOut(InitialTableSize, table, MakeVendorCdb(OpVendor, 0x03, 0x06), device);
  return CommandResult(device, ok, ERR_INITIAL_TABLE);
}

int WriteSyndrome(HANDLE device, const std::string& mpCodePath) {
  std::vector<uint8_t> syndrome;
  if (!ReadFilePart(mpCodePath, SyndromeOffset, SyndromeSize, &syndrome)) return ERR_MP_CODE_MISSING;
  bool ok = PassThroughOut(SyndromeSize, syndrome.data(), MakeVendorCdb(OpVendor, 0x03, 0x07), device);
  return CommandResult(device, ok, ERR_SYNDROME);
}

int WriteBankCode(HANDLE device, const std::string& mpCodePath) {
  std::vector<uint8_t> banks;
  if (!ReadFilePart(mpCodePath, BankOffset, BankCount * BankSize, &banks)) return ERR_MP_CODE_MISSING;
  int firstFailure = 0;
  for (int bank = 1; bank <= BankCount; ++bank) {
    VendorCdb cdb = MakeVendorCdb(OpVendor, 0x03, 0x08);
    cdb[3] = uint8_t(bank);
    bool ok = PassThroughOut(BankSize, banks.data() + (bank - 1) * BankSize, cdb, device);
    int result = CommandResult(device, ok, ERR_BANK_CODE);
    if (firstFailure == 0) firstFailure = result;
  }
  return firstFailure;
}

int JumpBankCode(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x05), ERR_JUMP_BANK_CODE); }

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t MarkerBytes = 8;          // bytes 0..7 of a record must match exactly
constexpr uint32_t SpareImage = SectorSize;  // the spare area travels as one 512-byte sector
constexpr uint32_t PageScanRead = 65536;     // one read of the page scan
constexpr uint32_t MatchGroup = 8;            // sound records the page scan compares at once
constexpr uint32_t RecordsPerGroup = PageScanRead / SectorSize;  // 128: a group is S reads of 64 KiB
constexpr uint32_t DualDbtSize = 4096;
constexpr uint32_t DualDbtChannelBytes = DualDbtSize / 2;
constexpr int32_t MaxDualDbtBlocks = DualDbtChannelBytes * 8;  // 16384 per channel
constexpr int32_t MaxBlocks = 65536;                           // a 16-bit block address
constexpr uint32_t MaxDptChunk = 65536;
constexpr uint32_t MaxDptPageOffset = 255;  // CDB byte 4

constexpr uint8_t GroupTables = 0x02;
constexpr uint8_t SubPattern = 0x01, SubReadPages = 0x02, SubKeepDbt = 0x04, SubKeepDpt = 0x05;

// ---- Bitmaps: entry n is bit 7 - n % 8 of byte n / 8; 1 good, 0 bad ----

void setEntry(Bytes& bitmap, uint64_t n, bool good) {
  uint8_t mask = uint8_t(0x80 >> (n % 8));
  if (good) bitmap[n / 8] |= mask;
  else bitmap[n / 8] &= uint8_t(~mask);
}

// ---- Files (Windows paths, through the platform) ----

bool plainLetters(const std::string& letters) {
  return !letters.empty() && letters.size() <= 26 &&
         std::all_of(letters.begin(), letters.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string tablePath(const std::string& folder, const std::string& letters, const std::string& name) {
  if (!plainLetters(letters)) return {};
  std::string base = folder;
  while (!base.empty() && base.back() == '\\') base.pop_back();
  return base + "\\DFT\\" + letters + name;
}

// Replaces the file with the bytes; false when it cannot be created or written.
bool writeWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  if (path.empty()) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = size == 0 || (WriteFile(file, data, DWORD(size), &written, nullptr) && written == size);
  return CloseHandle(file) && ok;
}

bool readFile(const std::string& path, Bytes* bytes) { return !path.empty() && ReadWholeFile(path, bytes); }

// ---- Geometry the table layouts hold ----

struct Scan {
  uint32_t pageSize, spareSize, blocks, pagesPerBlock, chunk;
  uint32_t recordSize() const { return pageSize + SpareImage; }
  uint32_t compared() const { return pageSize + spareSize; }
  uint64_t pages() const { return uint64_t(blocks) * pagesPerBlock; }
  uint32_t sectorsPerRecord() const { return recordSize() / SectorSize; }
};

// 0 with the scan's geometry, or ERR_GEOMETRY_UNSUPPORTED.
int scanOf(const FlashInfo& info, int ce, Scan* scan) {
  uint32_t chunk = EccChunkOf(info.PageSize);
  bool ok = chunk && info.SpareSize >= 0 && uint32_t(info.SpareSize) <= SpareImage && info.Blocks > 0 &&
            info.Blocks <= MaxBlocks && info.PagesPerBlock > 0 && info.PagesPerBlock <= 256 &&
            info.PagesPerBlock % 8 == 0 && ce >= 0 && ce <= 255;
  if (!ok) return ERR_GEOMETRY_UNSUPPORTED;
  *scan = {uint32_t(info.PageSize), uint32_t(info.SpareSize), uint32_t(info.Blocks), uint32_t(info.PagesPerBlock), chunk};
  return 0;
}

int scanWithLimit(const FlashInfo& info, int ce, Scan* scan) {
  if (int code = scanOf(info, ce, scan)) return code;
  // No limit selected would let every page pass on bytes 0..7 alone.
  return info.EccLimit < 0 ? ERR_ECC_LIMIT_UNSET : 0;
}

VendorCdb readCdb(int ce, uint32_t sector, uint32_t page, uint32_t block) {
  VendorCdb cdb = MakeVendorCdb(OpVendor, GroupTables, SubReadPages);
  cdb[3] = uint8_t(ce);
  cdb[6] = uint8_t(sector);
  cdb[7] = uint8_t(page);
  PutBe16(&cdb[8], uint16_t(block));
  return cdb;
}

// One read of the record stream; 0 or the failure value.
int readRecords(HANDLE device, int ce, uint32_t sector, uint32_t page, uint32_t block, uint8_t* out, uint32_t length,
                int ownCode) {
  return CommandResult(device, VendorCommand(device, out, length, readCdb(ce, sector, page, block), false), ownCode);
}

// The DPT file's size and how it goes out: chunks of 128 sectors, the last one shorter.
uint32_t dptBytes(const Scan& s) { return uint32_t(s.pages() / 8); }

}  // namespace

uint32_t EccChunkOf(int32_t pageSize) {
  switch (pageSize) {
    case 2048:
    case 4096: return 512;
    case 8192: return 1024;
    default: return 0;
  }
}

uint32_t SingleDbtReadLength(int32_t pageSize) {
  uint32_t chunk = EccChunkOf(pageSize);
  return chunk ? uint32_t(pageSize) + (pageSize == 8192 ? 1024 : SpareImage) : 0;
}

namespace {

// Whether one chunk of length bytes from `from` (chunks of `chunk` bytes, the last one perhaps
// shorter) holds more than limit differing bits. Each chunk's bits are summed a 64-bit word at a
// time and tested once: a loop the compiler keeps tight, built with the popcount instruction where
// the machine has it.
[[gnu::always_inline]] inline uint64_t word(const uint8_t* p, size_t at) {
  uint64_t v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

[[gnu::always_inline]] inline bool chunkOverLimitLoop(const uint8_t* a, const uint8_t* b, size_t from, size_t length,
                                                      size_t chunk, uint32_t limit) {
  for (size_t at = from; at < length; at += chunk) {
    size_t end = std::min(at + chunk, length);
    uint64_t bits = 0;
    size_t i = at;
    // Four words a step: a short loop whose end the branch predictor learns.
    auto wordBits = [&](size_t at) { return uint64_t(std::popcount(word(a, at) ^ word(b, at))); };
    for (; i + 32 <= end; i += 32) bits += wordBits(i) + wordBits(i + 8) + wordBits(i + 16) + wordBits(i + 24);
    for (; i + 8 <= end; i += 8) bits += wordBits(i);
    for (; i < end; ++i) bits += uint64_t(std::popcount(unsigned(a[i] ^ b[i])));
    if (bits > limit) return true;
  }
  return false;
}

bool chunkOverLimitPortable(const uint8_t* a, const uint8_t* b, size_t from, size_t length, size_t chunk,
                            uint32_t limit) {
  return chunkOverLimitLoop(a, b, from, length, chunk, limit);
}

#if defined(__x86_64__) || defined(__i386__)
// What the CPU offers, read once for the routines picked below.
struct CpuFeatures {
  bool popcnt = false;
  bool avx512bw = false;
};
CpuFeatures readCpuFeatures() {
  __builtin_cpu_init();  // this runs as a static initialiser, perhaps before the library's own
  return {__builtin_cpu_supports("popcnt") != 0, __builtin_cpu_supports("avx512bw") != 0};
}
const CpuFeatures cpu = readCpuFeatures();
#endif

// Whether n bytes at a and b are the same. A sound record matches its pattern exactly, so this
// settles nearly every record of a scan; where the CPU has 64-byte vector compares, they halve
// the cost of glibc's 32-byte memcmp (and no ordering is needed, only equality).
bool sameBytesPortable(const uint8_t* a, const uint8_t* b, size_t n) { return std::memcmp(a, b, n) == 0; }

#if defined(__x86_64__)
constexpr int OrOfXor = 0xF6;  // ternary logic: acc | (x ^ y)

[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __m512i orDifference(__m512i acc, const uint8_t* a,
                                                                                    const uint8_t* b) {
  return _mm512_ternarylogic_epi64(acc, _mm512_loadu_si512(a), _mm512_loadu_si512(b), OrOfXor);
}

[[gnu::target("avx512f,avx512bw")]] bool sameBytesAvx512(const uint8_t* a, const uint8_t* b, size_t n) {
  constexpr size_t V = 64;
  __m512i acc = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 4 * V <= n; i += 4 * V) {
    acc = orDifference(orDifference(acc, a + i, b + i), a + i + V, b + i + V);
    acc = orDifference(orDifference(acc, a + i + 2 * V, b + i + 2 * V), a + i + 3 * V, b + i + 3 * V);
    if (_mm512_test_epi64_mask(acc, acc)) return false;  // a worn record ends early
  }
  for (; i + V <= n; i += V) acc = orDifference(acc, a + i, b + i);
  if (i < n) {
    __mmask64 tail = _cvtu64_mask64(~uint64_t(0) >> (V - (n - i)));
    acc = _mm512_ternarylogic_epi64(acc, _mm512_maskz_loadu_epi8(tail, a + i), _mm512_maskz_loadu_epi8(tail, b + i),
                                    OrOfXor);
  }
  return _mm512_test_epi64_mask(acc, acc) == 0;
}

using SameBytes = bool (*)(const uint8_t*, const uint8_t*, size_t);
const SameBytes sameBytes = cpu.avx512bw ? sameBytesAvx512 : sameBytesPortable;
#else
constexpr auto sameBytes = sameBytesPortable;
#endif

bool recordsMatchPortable(const uint8_t* expected, const uint8_t* first, size_t stride, uint32_t count, size_t n) {
  for (uint32_t r = 0; r < count; ++r)
    if (!sameBytes(expected, first + r * stride, n)) return false;
  return true;
}

#if defined(__x86_64__)
// K records against the pattern at once: each 64 bytes of the pattern are loaded once for all of
// them, so rating sound flash costs little more than one load per 64 bytes rated.
template <int K>
[[gnu::target("avx512f,avx512bw")]] bool recordsMatchAvx512(const uint8_t* expected, const uint8_t* first,
                                                            size_t stride, size_t n) {
  constexpr size_t V = 64;
  __m512i acc[K];
  for (int j = 0; j < K; ++j) acc[j] = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + V <= n; i += V) {
    __m512i x = _mm512_loadu_si512(expected + i);
    for (int j = 0; j < K; ++j)
      acc[j] = _mm512_ternarylogic_epi64(acc[j], x, _mm512_loadu_si512(first + j * stride + i), OrOfXor);
    if (i % 512 == 512 - V) {  // a worn record ends the group early
      __m512i any = acc[0];
      for (int j = 1; j < K; ++j) any = _mm512_or_si512(any, acc[j]);
      if (_mm512_test_epi64_mask(any, any)) return false;
    }
  }
  if (i < n) {
    __mmask64 tail = _cvtu64_mask64(~uint64_t(0) >> (V - (n - i)));
    __m512i x = _mm512_maskz_loadu_epi8(tail, expected + i);
    for (int j = 0; j < K; ++j)
      acc[j] = _mm512_ternarylogic_epi64(acc[j], x, _mm512_maskz_loadu_epi8(tail, first + j * stride + i), OrOfXor);
  }
  __m512i any = acc[0];
  for (int j = 1; j < K; ++j) any = _mm512_or_si512(any, acc[j]);
  return _mm512_test_epi64_mask(any, any) == 0;
}

[[gnu::target("avx512f,avx512bw")]] bool recordsMatchAvx512(const uint8_t* expected, const uint8_t* first,
                                                            size_t stride, uint32_t count, size_t n) {
  for (; count >= 8; count -= 8, first += 8 * stride)
    if (!recordsMatchAvx512<8>(expected, first, stride, n)) return false;
  if (count >= 4) {
    if (!recordsMatchAvx512<4>(expected, first, stride, n)) return false;
    count -= 4, first += 4 * stride;
  }
  for (; count; --count, first += stride)
    if (!sameBytesAvx512(expected, first, n)) return false;
  return true;
}

using RecordsMatch = bool (*)(const uint8_t*, const uint8_t*, size_t, uint32_t, size_t);
const RecordsMatch recordsMatch = cpu.avx512bw ? RecordsMatch(recordsMatchAvx512) : recordsMatchPortable;
#else
constexpr auto recordsMatch = recordsMatchPortable;
#endif

// Whether n bytes at p are all zero: what settles a blank record in one pass over its bytes alone,
// instead of a comparison that also reads a buffer of zeros.
bool allZeroPortable(const uint8_t* p, size_t n) {
  uint64_t acc = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) acc |= word(p, i);
  for (; i < n; ++i) acc |= p[i];
  return acc == 0;
}

#if defined(__x86_64__)
[[gnu::target("avx512f,avx512bw")]] bool allZeroAvx512(const uint8_t* p, size_t n) {
  constexpr size_t V = 64;
  __m512i acc = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 4 * V <= n; i += 4 * V) {
    acc = _mm512_or_si512(acc, _mm512_or_si512(_mm512_loadu_si512(p + i), _mm512_loadu_si512(p + i + V)));
    acc = _mm512_or_si512(acc, _mm512_or_si512(_mm512_loadu_si512(p + i + 2 * V), _mm512_loadu_si512(p + i + 3 * V)));
    if (_mm512_test_epi64_mask(acc, acc)) return false;  // a worn record ends early
  }
  for (; i + V <= n; i += V) acc = _mm512_or_si512(acc, _mm512_loadu_si512(p + i));
  if (i < n) acc = _mm512_or_si512(acc, _mm512_maskz_loadu_epi8(_cvtu64_mask64(~uint64_t(0) >> (V - (n - i))), p + i));
  return _mm512_test_epi64_mask(acc, acc) == 0;
}

using AllZero = bool (*)(const uint8_t*, size_t);
const AllZero allZero = cpu.avx512bw ? allZeroAvx512 : allZeroPortable;
#else
constexpr auto allZero = allZeroPortable;
#endif

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]] bool chunkOverLimitPopcnt(const uint8_t* a, const uint8_t* b, size_t from, size_t length,
                                                      size_t chunk, uint32_t limit) {
  return chunkOverLimitLoop(a, b, from, length, chunk, limit);
}

using ChunkOverLimit = bool (*)(const uint8_t*, const uint8_t*, size_t, size_t, size_t, uint32_t);
const ChunkOverLimit chunkOverLimit = cpu.popcnt ? chunkOverLimitPopcnt : chunkOverLimitPortable;
#else
constexpr auto chunkOverLimit = chunkOverLimitPortable;
#endif

}  // namespace

bool RecordsMatchPattern(const uint8_t* expected, const uint8_t* first, size_t stride, uint32_t count, uint32_t length) {
  return recordsMatch(expected, first, stride, count, length);
}

bool PageIsBad(const uint8_t* expected, const uint8_t* read, uint32_t length, uint32_t limit, uint32_t chunk) {
  uint32_t marker = std::min(length, MarkerBytes);
  if (std::memcmp(expected, read, marker) != 0) return true;
  // Most records of a sound flash match exactly; one comparison settles them.
  if (sameBytes(expected + marker, read + marker, length - marker)) return false;
  if (chunk == 0) chunk = length;
  return chunkOverLimit(expected, read, MarkerBytes, length, chunk, limit);
}

bool BlankPageIsBad(const uint8_t* zeros, const uint8_t* read, uint32_t length, uint32_t limit, uint32_t chunk) {
  return !allZero(read, length) && PageIsBad(zeros, read, length, limit, chunk);
}

std::string DbtFilePath(const std::string& folder, const std::string& letters, int ce) {
  return tablePath(folder, letters, "DBT" + std::to_string(ce) + ".bin");
}

std::string DptFilePath(const std::string& folder, const std::string& letters, int ce) {
  return tablePath(folder, letters, "DPT" + std::to_string(ce) + ".bin");
}

std::string PatternFilePath(const std::string& folder, const std::string& letters) {
  return tablePath(folder, letters, "Patton.bin");
}

int WritePattern(HANDLE device, const std::string& letters, const std::string& folder, const FlashInfo& info) {
  Scan s;
  if (int code = scanOf(info, 0, &s)) return code;
  Bytes pattern(s.recordSize());
  std::mt19937 random{std::random_device{}()};
  for (uint8_t& b : pattern) b = uint8_t(random());
  if (!writeWholeFile(PatternFilePath(folder, letters), pattern.data(), pattern.size())) return ERR_PATTERN_FILE_MISSING;
  // The command carries the spare image first, then the page data.
  Bytes data(pattern.end() - SpareImage, pattern.end());
  data.insert(data.end(), pattern.begin(), pattern.end() - SpareImage);
  VendorCdb cdb = MakeVendorCdb(OpVendor, GroupTables, SubPattern);
  cdb[5] = uint8_t(s.pageSize / SectorSize - 1);
  int first = 0;
  for (uint32_t p = 0; p < s.pagesPerBlock; ++p) {
    cdb[7] = uint8_t(p);
    int result = CommandResult(device, VendorCommand(device, data.data(), uint32_t(data.size()), cdb, true), ERR_PATTERN);
    if (!first) first = result;
  }
  return first;
}

int BuildSingleDbt(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info) {
  Scan s;
  if (int code = scanWithLimit(info, ce, &s)) return code;
  uint32_t bytes = (s.blocks + 7) / 8;
  uint32_t length = SingleDbtReadLength(info.PageSize);
  Bytes read(length), zeros(length, 0), bitmap(bytes, 0);
  for (uint32_t b = 0; b < bytes * 8; ++b) {
    if (int code = readRecords(device, ce, 0, 0, b, read.data(), length, ERR_BUILD_DBT)) return code;
    setEntry(bitmap, b, !BlankPageIsBad(zeros.data(), read.data(), s.compared(), uint32_t(info.EccLimit), s.chunk));
  }
  return writeWholeFile(DbtFilePath(folder, letters, ce), bitmap.data(), bitmap.size()) ? 0 : ERR_DBT_FILE_MISSING;
}

int BuildDualDbt(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info) {
  Scan s;
  if (int code = scanWithLimit(info, ce, &s)) return code;
  if (int32_t(s.blocks) > MaxDualDbtBlocks) return ERR_GEOMETRY_UNSUPPORTED;
  const uint32_t record = s.recordSize(), length = 2 * record;
  Bytes read(length), channel[2] = {Bytes(record), Bytes(record)}, zeros(record, 0), bitmap(DualDbtSize, 0);
  for (uint32_t b = 0; b < s.blocks; ++b) {
    if (int code = readRecords(device, ce, 0, 0, b, read.data(), length, ERR_BUILD_DUAL_DBT)) return code;
    // The answer's sectors alternate: sector k of channel 0, then sector k of channel 1.
    for (uint32_t k = 0; k < s.sectorsPerRecord(); ++k)
      for (int ch = 0; ch < 2; ++ch)
        std::memcpy(channel[ch].data() + k * SectorSize, read.data() + (2 * k + ch) * SectorSize, SectorSize);
    for (int ch = 0; ch < 2; ++ch)
      setEntry(bitmap, ch * DualDbtChannelBytes * 8 + b,
               !BlankPageIsBad(zeros.data(), channel[ch].data(), s.compared(), uint32_t(info.EccLimit), s.chunk));
  }
  return writeWholeFile(DbtFilePath(folder, letters, ce), bitmap.data(), bitmap.size()) ? 0 : ERR_DBT_FILE_MISSING;
}

int BuildDpt(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info) {
  Scan s;
  if (int code = scanWithLimit(info, ce, &s)) return code;
  Bytes expected;
  if (!readFile(PatternFilePath(folder, letters), &expected) || expected.size() < s.recordSize())
    return ERR_PATTERN_FILE_MISSING;
  const uint32_t S = s.sectorsPerRecord(), record = s.recordSize();
  // With two channels the stream interleaves their 512-byte sectors (sector k of channel 0, then
  // sector k of channel 1), as in the dual block scan; each channel's records are rated on their
  // own, and a page is good when it is good on both.
  const uint32_t channels = info.Channels == 2 ? 2 : 1;
  const uint64_t pages = s.pages();
  Bytes stream(uint64_t(S) * PageScanRead * channels), channelRecord(record), bitmap(dptBytes(s), 0);
  // One record rated on its own, on each channel.
  auto rate = [&](uint64_t first, uint32_t r) {
    bool good = true;
    for (uint32_t ch = 0; ch < channels && good; ++ch) {
      const uint8_t* at = stream.data() + uint64_t(r) * record * channels;
      if (channels > 1) {
        for (uint32_t k = 0; k < S; ++k)
          std::memcpy(channelRecord.data() + k * SectorSize, at + (k * channels + ch) * SectorSize, SectorSize);
        at = channelRecord.data();
      }
      good = !PageIsBad(expected.data(), at, s.compared(), uint32_t(info.EccLimit), s.chunk);
    }
    setEntry(bitmap, first + r, good);
  };
  // A group is 128 records of each channel, read in reads of 64 KiB; the last group may hold fewer.
  for (uint64_t first = 0; first < pages; first += RecordsPerGroup) {
    uint32_t records = uint32_t(std::min<uint64_t>(RecordsPerGroup, pages - first)), rated = 0;
    uint64_t streamBytes = uint64_t(records) * record * channels;
    for (uint64_t done = 0; done < streamBytes;) {
      uint64_t g = first * S + done / SectorSize / channels;  // the channel sector the read starts at
      uint32_t length = uint32_t(std::min<uint64_t>(PageScanRead, streamBytes - done));
      uint64_t index = g / S;
      if (int code = readRecords(device, ce, uint32_t(g % S), uint32_t(index % s.pagesPerBlock),
                                 uint32_t(index / s.pagesPerBlock), stream.data() + done, length, ERR_BUILD_DPT))
        return code;
      done += length;
      // The records completed so far, while their bytes are still in the cache. Sound records go
      // eight at a time (a group holds a multiple of eight, as a block holds); a run that differs
      // anywhere is rated record by record.
      uint32_t complete = uint32_t(done / (uint64_t(record) * channels));
      for (; complete - rated >= MatchGroup; rated += MatchGroup) {
        const uint8_t* at = stream.data() + uint64_t(rated) * record;
        if (channels == 1 && RecordsMatchPattern(expected.data(), at, record, MatchGroup, s.compared()))
          for (uint32_t k = 0; k < MatchGroup; ++k) setEntry(bitmap, first + rated + k, true);
        else
          for (uint32_t k = 0; k < MatchGroup; ++k) rate(first, rated + k);
      }
    }
  }
  return writeWholeFile(DptFilePath(folder, letters, ce), bitmap.data(), bitmap.size()) ? 0 : ERR_DPT_FILE_MISSING;
}

int BuildDbtFromDpt(const std::string& letters, const std::string& folder, int ce, const FlashInfo& info) {
  Scan s;
  if (int code = scanOf(info, ce, &s)) return code;
  Bytes dpt;
  if (!readFile(DptFilePath(folder, letters, ce), &dpt) || dpt.size() < dptBytes(s)) return ERR_DPT_FILE_MISSING;
  const uint32_t bytesPerBlock = s.pagesPerBlock / 8;
  const uint32_t blocks = s.blocks / 8 * 8;
  Bytes bitmap(blocks / 8, 0);
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* at = dpt.data() + uint64_t(b) * bytesPerBlock;
    setEntry(bitmap, b, std::all_of(at, at + bytesPerBlock, [](uint8_t v) { return v == 0xFF; }));
  }
  return writeWholeFile(DbtFilePath(folder, letters, ce), bitmap.data(), bitmap.size()) ? 0 : ERR_DBT_FILE_MISSING;
}

int WriteDbtFile(HANDLE device, const std::string& letters, const std::string& folder, int ce) {
  Bytes dbt;
  if (ce < 0 || ce > 255 || !readFile(DbtFilePath(folder, letters, ce), &dbt)) return ERR_DBT_FILE_MISSING;
  VendorCdb cdb = MakeVendorCdb(OpVendor, GroupTables, SubKeepDbt);
  cdb[3] = uint8_t(ce);
  return CommandResult(device, VendorCommand(device, dbt.data(), uint32_t(dbt.size()), cdb, true), ERR_WRITE_DBT);
}

int WriteDualDbtFile(HANDLE device, const std::string& letters, const std::string& folder, int ce) {
  Bytes dbt;
  if (ce < 0 || ce > 255 || !readFile(DbtFilePath(folder, letters, ce), &dbt)) return ERR_DBT_FILE_MISSING;
  dbt.resize(DualDbtSize, 0);  // a longer file sends its first 4096 bytes
  VendorCdb cdb = MakeVendorCdb(OpVendor, GroupTables, SubKeepDbt);
  cdb[3] = uint8_t(ce);
  return CommandResult(device, VendorCommand(device, dbt.data(), DualDbtSize, cdb, true), ERR_WRITE_DUAL_DBT);
}

int WriteDptFile(HANDLE device, const std::string& letters, const std::string& folder, int ce, const FlashInfo& info) {
  Scan s;
  if (int code = scanOf(info, ce, &s)) return code;
  const uint32_t size = dptBytes(s);
  const uint32_t units = (size + SectorSize - 1) / SectorSize;
  // The chunk offsets count pages of table storage; the last one must fit CDB byte 4.
  if ((uint64_t(units) * SectorSize - 1) / MaxDptChunk * (MaxDptChunk / s.pageSize) > MaxDptPageOffset)
    return ERR_GEOMETRY_UNSUPPORTED;
  Bytes file;
  if (!readFile(DptFilePath(folder, letters, ce), &file)) return ERR_DPT_FILE_MISSING;
  VendorCdb cdb = MakeVendorCdb(OpVendor, GroupTables, SubKeepDpt);
  cdb[3] = uint8_t(ce);
  int first = 0;
  uint32_t k = 0;
  uint64_t offset = 0;
  for (uint32_t left = units; left > 0;) {
    uint32_t chunk = std::min(left * SectorSize, MaxDptChunk);
    left -= chunk / SectorSize;
    Bytes data(chunk, 0);  // bytes past the file's end stay 0
    if (offset < file.size())
      std::memcpy(data.data(), file.data() + offset, std::min<uint64_t>(chunk, file.size() - offset));
    cdb[4] = uint8_t(k);
    int result = CommandResult(device, VendorCommand(device, data.data(), chunk, cdb, true), ERR_WRITE_DPT);
    if (!first) first = result;
    offset += chunk;
    k += chunk / s.pageSize;
  }
  return first;
}
