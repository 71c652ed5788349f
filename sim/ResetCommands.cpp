// The reset tool's vendor commands as the simulated controller answers them: RAM code loads, flash
// identification and initialisation, the flash and table commands of a run, and the restart.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

#include "common/ByteOrder.h"
#include "sim/Controller.h"
#include "sim/Firmware.h"
#include "sim/HostFiles.h"
#include "sim/Machine.h"
#include "sim/Profiles.h"

namespace sim {

namespace {

constexpr uint64_t RestartInPlaceMs = 1500;  // TEST UNIT READY fails this long after DD 05 in place
constexpr uint64_t ReEnumerateMs = 2000;     // away from USB this long after DD 05
constexpr uint32_t MaxTransfer = 65536;      // the largest data phase of a table command
constexpr uint32_t CommandBlockSize = 512;   // answers and parameter blocks
constexpr uint32_t FlashIdBytes = 24;


// The drive's part as the commands need it.
struct Part {
  const PartProfile* profile = nullptr;
  uint32_t channels = 0;
  uint32_t chipEnables = 0;    // per channel
  uint32_t recordSectors = 0;  // 512-byte sectors of a page record: the page, then 512 spare bytes
  uint32_t recordSize() const { return recordSectors * SectorSize; }
};

std::optional<Part> partOf(const Drive& drive) {
  Part p;
  p.profile = findProfile(drive.profile);
  if (!p.profile || !decodeCeMap(p.profile->ceMap, &p.channels, &p.chipEnables)) return std::nullopt;
  p.recordSectors = p.profile->pageSize / SectorSize + 1;
  return p;
}

CodeGeometry geometryOf(const Part& part) {
  const PartProfile& pp = *part.profile;
  return {uint16_t(pp.pagesPerBlock), uint16_t(pp.pageSize), uint16_t(pp.spareSize), uint8_t(part.channels),
          pp.option1, pp.option2};
}

// The transfer a command takes, and which CDB bytes from 3 on it uses; every other byte must be 0.
std::optional<Outcome> checkTransfer(CommandContext& ctx, Direction direction, uint32_t minLength, uint32_t maxLength,
                                     std::initializer_list<int> usedBytes = {}) {
  if (ctx.command.direction != direction || ctx.command.length < minLength || ctx.command.length > maxLength)
    return refuse(ctx, StatusBadTransfer);
  for (int i = 3; i < 16; ++i)
    if (ctx.cdb()[i] && std::find(usedBytes.begin(), usedBytes.end(), i) == usedBytes.end())
      return refuse(ctx, StatusBadField);
  return std::nullopt;
}

std::optional<Outcome> checkTransfer(CommandContext& ctx, Direction direction, uint32_t length,
                                     std::initializer_list<int> usedBytes = {}) {
  return checkTransfer(ctx, direction, length, length, usedBytes);
}

// Run commands work on the MP code, after DD 01 01.
std::optional<Outcome> needInitialisedFlash(CommandContext& ctx) {
  const ControllerState& c = ctx.drive.controller;
  if (c.code != LoadedCode::Mp) return refuse(ctx, StatusNeedMpCode);
  if (!c.flashInitialised) return refuse(ctx, StatusNotInitialised);
  return std::nullopt;
}

std::string folderOf(CommandContext& ctx) { return ctx.machine.driveFolder(ctx.drive.serial); }

bool keep(CommandContext& ctx, const std::string& blob, uint64_t offset, bool truncate) {
  return writeBlob(folderOf(ctx), blob, offset, ctx.command.data, ctx.command.length, truncate);
}

// The pattern pages are read back by every page scan command; one copy stays in memory, handed
// out shared so that a scan copies none of it. The pattern changes only by DD 02 01, whose state
// save gives the drive a new state version in every machine that sees it (at once in this process,
// through the change watch from another), so the copy is reread when the version moved on, and a
// stream of scan reads looks at no file.
class PatternCache {
 public:
  std::shared_ptr<const std::vector<uint8_t>> get(const std::string& folder, uint64_t stateVersion) {
    std::lock_guard lock(mutex_);
    if (!data_ || folder != folder_ || stateVersion != version_) {
      data_ = std::make_shared<const std::vector<uint8_t>>(readBlob(folder, PatternBlob));
      folder_ = folder;
      version_ = stateVersion;
    }
    return data_;
  }
  // This process has just written the pattern: the copy goes, whatever a failed save left behind.
  void forget() {
    std::lock_guard lock(mutex_);
    data_.reset();
  }

 private:
  std::mutex mutex_;
  std::string folder_;
  uint64_t version_ = 0;
  std::shared_ptr<const std::vector<uint8_t>> data_;
};

PatternCache& patternCache() {
  static PatternCache cache;
  return cache;
}

// ---- RAM code and identification ----

Outcome loadRamCode(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, RamCodeSize)) return *refused;
  auto part = partOf(ctx.drive);
  if (!part) return Outcome::illegalRequest();
  ControllerState& c = ctx.drive.controller;
  // Loading overwrites the RAM whatever it held, so a refused image leaves no code behind.
  c.endSession();
  ctx.stateChanged = true;
  RamCodeHeader header;
  switch (checkRamCode(ctx.command.data, &header)) {
    case ImageCheck::BadHeader: return refuse(ctx, StatusImageHeader);
    case ImageCheck::BadPayload: return refuse(ctx, StatusImageChecksum);
    case ImageCheck::Good: break;
  }
  if (header.kind == RamCodeKind::Mp && header.geometry != geometryOf(*part)) return refuse(ctx, StatusWrongPart);
  c.code = header.kind == RamCodeKind::Mp ? LoadedCode::Mp : LoadedCode::Identification;
  if (c.code == LoadedCode::Mp) c.mpCode = header;
  return Outcome::good();
}

Outcome preIdentify(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::In, 0)) return *refused;
  return Outcome::good();
}

Outcome readFlashId(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::In, CommandBlockSize)) return *refused;
  auto part = partOf(ctx.drive);
  if (!part) return Outcome::illegalRequest();
  if (ctx.drive.controller.code == LoadedCode::None) return refuse(ctx, StatusNoRamCode);
  uint8_t* answer = ctx.command.data;
  std::memset(answer, 0, CommandBlockSize);
  std::memcpy(answer, part->profile->flashId.data(), FlashIdBytes);
  answer[FlashIdBytes] = part->profile->ceMap;
  for (Fault& f : ctx.drive.faults) {
    if (f.kind != Fault::Kind::FlashId || !f.hits(ctx.cdb())) continue;
    std::memcpy(answer, f.bytes.data(), f.bytes.size());
    ctx.stateChanged = true;  // the fault's occurrence counter
  }
  return Outcome::good();
}

// Bytes 3 and 5 of the parameter block by spare size; byte 3 is 0x1F in the erase variant.
struct SpareCodes {
  uint32_t spare;
  uint8_t byte3, byte5;
};
constexpr SpareCodes SpareCodeTable[] = {{64, 0x1F, 0x22}, {128, 0x1F, 0x26}, {218, 0x2F, 0x2C}, {376, 0x4F, 0x36}};
constexpr uint8_t EraseVariantByte3 = 0x1F;

// Byte 3 carries the part's own code when a session initialises its flash. The erase variant's
// 0x1F re-initialises flash that is initialised already (after an erase or a table build); as the
// first initialisation it fits only the parts whose own code it is.
bool parametersDescribe(const Part& part, const uint8_t* block, bool reinitialising) {
  const PartProfile& pp = *part.profile;
  const SpareCodes* codes = nullptr;
  for (auto& row : SpareCodeTable)
    if (row.spare == pp.spareSize) codes = &row;
  if (!codes) return false;
  bool byte3Fits = block[3] == codes->byte3 || (reinitialising && block[3] == EraseVariantByte3);
  return block[0] == pp.ceMap && GetBe16(block + 1) == pp.blocks && byte3Fits && block[4] == 0xA0 &&
         block[5] == codes->byte5 && block[6] == pp.option1;
}

Outcome flashInitial(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, CommandBlockSize)) return *refused;
  auto part = partOf(ctx.drive);
  if (!part) return Outcome::illegalRequest();
  ControllerState& c = ctx.drive.controller;
  if (c.code != LoadedCode::Mp) return refuse(ctx, StatusNeedMpCode);
  if (!parametersDescribe(*part, ctx.command.data, c.flashInitialised)) return refuse(ctx, StatusBadParameters);
  c.flashInitialised = true;
  std::memcpy(c.flashParameters.data(), ctx.command.data, c.flashParameters.size());
  ctx.stateChanged = true;
  return Outcome::good();
}

// ---- Flash and defect tables ----

Outcome eraseAll(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, 0)) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  ctx.drive.controller.programmedPages = {};
  ctx.stateChanged = true;
  return Outcome::good();
}

Outcome writePattern(CommandContext& ctx) {
  auto part = partOf(ctx.drive);
  if (!part) return Outcome::illegalRequest();
  if (auto refused = checkTransfer(ctx, Direction::Out, part->recordSize(), {5, 7})) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  uint32_t sizeCode = ctx.cdb()[5], page = ctx.cdb()[7];
  if (sizeCode != part->recordSectors - 2 || page >= part->profile->pagesPerBlock) return refuse(ctx, StatusBadField);
  bool kept = keep(ctx, PatternBlob, uint64_t(page) * part->recordSize(), false);
  patternCache().forget();
  if (!kept) return refuse(ctx, StatusStorage);
  ctx.drive.controller.setPageProgrammed(page);
  ctx.stateChanged = true;
  return Outcome::good();
}

// Bytes [from, to) of a page record as the flash holds it: erased pages read as zeros, programmed
// ones as the pattern (sent spare first, read back page first; what the pattern lacks reads as
// zeros), and blocks past the part's end as 0xFF.
void fillRecord(const Part& part, const ControllerState& c, const std::vector<uint8_t>& pattern, uint64_t record,
                uint32_t from, uint32_t to, uint8_t* out) {
  const PartProfile& pp = *part.profile;
  uint64_t block = record / pp.pagesPerBlock;
  uint32_t page = uint32_t(record % pp.pagesPerBlock);
  if (block >= pp.blocks) {
    std::memset(out, 0xFF, to - from);
    return;
  }
  if (!c.pageProgrammed(page)) {
    std::memset(out, 0, to - from);
    return;
  }
  // Record bytes [lo, hi) come from the pattern from `source` on.
  auto copy = [&](uint32_t lo, uint32_t hi, uint64_t source) {
    uint32_t a = std::max(from, lo), b = std::min(to, hi);
    if (a >= b) return;
    uint64_t at = source + (a - lo);
    uint64_t have = at < pattern.size() ? std::min<uint64_t>(b - a, pattern.size() - at) : 0;
    if (have) std::memcpy(out + (a - from), pattern.data() + at, have);
    std::memset(out + (a - from) + have, 0, b - a - have);
  };
  uint64_t base = uint64_t(page) * part.recordSize();
  copy(0, pp.pageSize, base + SectorSize);
  copy(pp.pageSize, part.recordSize(), base);
}

// Bytes [from, to) of a record of one channel with the defects laid over them; `defects` holds the
// defects of the block last read on that channel, and is looked up again when the block changes.
void readRecord(CommandContext& ctx, const Part& part, const FlashGeometry& flash, const std::vector<uint8_t>& pattern,
                uint32_t channel, uint32_t ce, uint64_t record, uint32_t from, uint32_t to, uint8_t* out,
                BlockDefects& defects) {
  fillRecord(part, ctx.drive.controller, pattern, record, from, to, out);
  uint64_t block = record / flash.pagesPerBlock;
  if (defects.block != block) defects = blockDefects(ctx.drive.flash, channel, ce, block);
  applyBlockDefects(ctx.drive.flash, flash, defects, record, from, to, out);
}

Outcome readPages(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::In, 1, MaxTransfer, {3, 6, 7, 8, 9})) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  auto part = partOf(ctx.drive);
  if (!part) return Outcome::illegalRequest();
  uint32_t ce = ctx.cdb()[3], sector = ctx.cdb()[6], page = ctx.cdb()[7], block = GetBe16(ctx.cdb() + 8);
  if (ce >= part->chipEnables || sector >= part->recordSectors || page >= part->profile->pagesPerBlock)
    return refuse(ctx, StatusBadField);
  std::shared_ptr<const std::vector<uint8_t>> pattern = patternCache().get(folderOf(ctx), ctx.machine.stateVersion(ctx.drive));
  FlashGeometry flash = geometryOfProfile(*part->profile);
  const uint32_t R = part->recordSize(), length = ctx.command.length;
  uint8_t* out = ctx.command.data;
  // Where the answer starts in each channel's stream of page records; both channels hold the same pages.
  uint64_t channelStart = ((uint64_t(block) * part->profile->pagesPerBlock + page) * part->recordSectors + sector) *
                          SectorSize;
  BlockDefects defects[2];
  if (part->channels == 1) {
    for (uint32_t done = 0; done < length;) {
      uint64_t at = channelStart + done;
      uint32_t from = uint32_t(at % R), n = std::min(R - from, length - done);
      readRecord(ctx, *part, flash, *pattern, 0, ce, at / R, from, from + n, out + done, defects[0]);
      done += n;
    }
    return Outcome::good();
  }
  // With two channels their sectors alternate, sector k of channel 0, then sector k of channel 1:
  // each channel's record is read whole once and dealt out a sector at a time.
  std::vector<uint8_t> records[2] = {std::vector<uint8_t>(R), std::vector<uint8_t>(R)};
  uint64_t held[2] = {UINT64_MAX, UINT64_MAX};
  for (uint32_t offset = 0; offset < length; offset += SectorSize) {
    uint32_t channel = offset / SectorSize % 2;
    uint64_t at = channelStart + uint64_t(offset / SectorSize / 2) * SectorSize;
    uint64_t record = at / R;
    if (held[channel] != record) {
      readRecord(ctx, *part, flash, *pattern, channel, ce, record, 0, R, records[channel].data(), defects[channel]);
      held[channel] = record;
    }
    std::memcpy(out + offset, records[channel].data() + at % R, std::min(SectorSize, length - offset));
  }
  return Outcome::good();
}

Outcome writeDbt(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, 1, MaxTransfer, {3})) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  auto part = partOf(ctx.drive);
  if (!part) return Outcome::illegalRequest();
  uint32_t ce = ctx.cdb()[3];
  if (ce >= part->chipEnables) return refuse(ctx, StatusBadField);
  if (!keep(ctx, dbtBlob(int(ce)), 0, true)) return refuse(ctx, StatusStorage);
  ctx.drive.controller.dbtKept |= uint8_t(1u << ce);
  ctx.stateChanged = true;
  return Outcome::good();
}

Outcome writeDpt(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, 1, MaxTransfer, {3, 4})) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  auto part = partOf(ctx.drive);
  if (!part) return Outcome::illegalRequest();
  uint32_t ce = ctx.cdb()[3], pageOffset = ctx.cdb()[4];
  if (ce >= part->chipEnables) return refuse(ctx, StatusBadField);
  if (!keep(ctx, dptBlob(int(ce)), uint64_t(pageOffset) * part->profile->pageSize, pageOffset == 0))
    return refuse(ctx, StatusStorage);
  ctx.drive.controller.dptKept |= uint8_t(1u << ce);
  ctx.stateChanged = true;
  return Outcome::good();
}

// ---- Set-up of the drive ----

// A set-up step without data: checks the state and marks what it did.
Outcome setUpStep(CommandContext& ctx, bool ControllerState::*done, bool eraseFlash) {
  if (auto refused = checkTransfer(ctx, Direction::Out, 0)) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  ControllerState& c = ctx.drive.controller;
  if (done) c.*done = true;
  if (eraseFlash) c.programmedPages = {};
  ctx.stateChanged = true;
  return Outcome::good();
}

Outcome searchSysBlockAndEraseAll(CommandContext& ctx) { return setUpStep(ctx, nullptr, true); }
Outcome arrangeVu(CommandContext& ctx) { return setUpStep(ctx, &ControllerState::arrangedVu, false); }
Outcome assignSysAndVu(CommandContext& ctx) { return setUpStep(ctx, &ControllerState::systemAssigned, false); }
Outcome writeZoneTable(CommandContext& ctx) { return setUpStep(ctx, &ControllerState::zoneTableWritten, false); }

Outcome getFlashSize(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::In, CommandBlockSize)) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  constexpr uint32_t SectorsPerMb = 2048;
  uint32_t mb = std::min<uint32_t>(ctx.drive.userSectors / SectorsPerMb, 0xFFFF);
  std::memset(ctx.command.data, 0, CommandBlockSize);
  ctx.command.data[0] = uint8_t(mb >> 8);
  ctx.command.data[1] = uint8_t(mb);
  return Outcome::good();
}

Outcome setCardSize(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, CommandBlockSize)) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  ctx.drive.controller.cardSizeMb = GetBe16(ctx.command.data);
  ctx.stateChanged = true;
  return Outcome::good();
}

// Where the initial table keeps the unit count (units - 1), and the most units a drive shows.
constexpr size_t UnitCountAt = 1176;
constexpr uint32_t MaxUnits = 4;

Outcome writeInitialTable(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, InitialTableSize)) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  // A count the drive cannot show is refused here, not turned into units at the restart.
  if (ctx.command.data[UnitCountAt] + 1u > MaxUnits) return refuse(ctx, StatusBadUnitCount);
  if (!keep(ctx, InitialTableBlob, 0, true)) return refuse(ctx, StatusStorage);
  ctx.drive.controller.initialTableKept = true;
  ctx.stateChanged = true;
  return Outcome::good();
}

Outcome writeSyndrome(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, SyndromeSize)) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  ControllerState& c = ctx.drive.controller;
  c.syndromeKept = false;
  ctx.stateChanged = true;
  if (codeChecksum(ctx.command.data, SyndromeSize) != c.mpCode.syndromeChecksum)
    return refuse(ctx, StatusSyndromeMismatch);
  if (!keep(ctx, SyndromeBlob, 0, true)) return refuse(ctx, StatusStorage);
  c.syndromeKept = true;
  return Outcome::good();
}

Outcome writeBank(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, BankSize, {3})) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  int bank = ctx.cdb()[3];
  if (bank < 1 || bank > BankCount) return refuse(ctx, StatusBadField);
  ControllerState& c = ctx.drive.controller;
  c.banksKept &= uint16_t(~(1u << bank));
  ctx.stateChanged = true;
  if (codeChecksum(ctx.command.data, BankSize) != c.mpCode.bankChecksums[bank - 1])
    return refuse(ctx, StatusBankMismatch);
  if (!keep(ctx, BanksBlob, uint64_t(bank - 1) * BankSize, false)) return refuse(ctx, StatusStorage);
  c.banksKept |= uint16_t(1u << bank);
  return Outcome::good();
}

// ---- Restart ----

// A string descriptor's text: length byte, type 3, then UTF-16LE code units narrowed to bytes.
std::string descriptorText(const uint8_t* d, size_t maxChars) {
  if (d[0] < 2 || d[1] != 3) return {};
  size_t chars = std::min<size_t>((d[0] - 2) / 2, maxChars);
  std::string out;
  for (size_t i = 0; i < chars; ++i) out += char(d[2 + 2 * i]);
  return out;
}

// The identity and units a drive comes back with, from the initial table it received: parameter
// area and unit sizes (big-endian sectors at 520..539), unit count (byte 1176 + 1), one INQUIRY
// record of 36 bytes per unit from 1177, USB IDs at 1028 and 1030 (little-endian), and the
// manufacturer, product and serial string descriptors at 1032, 1080 and 1128.
void applyInitialTable(Drive& drive, const uint8_t* table) {
  constexpr size_t ParamSectorsAt = 520, UnitSizesAt = 524, InquiryAt = 1177, InquirySize = 36;
  constexpr size_t VendorIdAt = 1028, ProductIdAt = 1030, ManufacturerAt = 1032, ProductAt = 1080, SerialAt = 1128;
  constexpr uint8_t CdRomDeviceType = 0x05;
  uint32_t count = std::min<uint32_t>(table[UnitCountAt] + 1u, MaxUnits);
  uint64_t next = std::min<uint64_t>(GetBe32(table + ParamSectorsAt), drive.userSectors);
  std::vector<Unit> units;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* inquiry = table + InquiryAt + InquirySize * i;
    Unit u;
    u.type = (inquiry[0] & 0x1F) == CdRomDeviceType ? UnitType::CdRom : UnitType::Removable;
    u.vendor.assign(reinterpret_cast<const char*>(inquiry + 8), 8);
    u.product.assign(reinterpret_cast<const char*>(inquiry + 16), 16);
    u.revision.assign(reinterpret_cast<const char*>(inquiry + 32), 4);
    u.firstSector = uint32_t(next);
    u.sectorCount = uint32_t(std::min<uint64_t>(GetBe32(table + UnitSizesAt + 4 * i), drive.userSectors - next));
    next += u.sectorCount;
    units.push_back(u);
  }
  drive.units = units;
  drive.usb.vendorId = GetLe16(table + VendorIdAt);
  drive.usb.productId = GetLe16(table + ProductIdAt);
  drive.usb.manufacturer = descriptorText(table + ManufacturerAt, 20);
  drive.usb.product = descriptorText(table + ProductAt, 20);
  std::string serial = descriptorText(table + SerialAt, 23);
  if (!serial.empty()) drive.usb.serialNumber = serial;
}

Outcome jumpBankCode(CommandContext& ctx) {
  if (auto refused = checkTransfer(ctx, Direction::Out, 0)) return *refused;
  if (auto refused = needInitialisedFlash(ctx)) return *refused;
  ControllerState& c = ctx.drive.controller;
  if (!c.syndromeKept || !c.allBanksKept()) return refuse(ctx, StatusBanksMissing);
  bool inPlace = c.arrangedVu;
  if (!inPlace) {
    std::vector<uint8_t> table = c.initialTableKept ? readBlob(folderOf(ctx), InitialTableBlob) : std::vector<uint8_t>{};
    if (table.size() != InitialTableSize) return refuse(ctx, StatusNoInitialTable);
    applyInitialTable(ctx.drive, table.data());
    for (const Fault& f : ctx.drive.faults)
      if (f.kind == Fault::Kind::Stranger) ctx.drive.usb.serialNumber = "STRANGER" + ctx.drive.usb.serialNumber;
  }
  c.endSession();
  ++c.restarts;
  ctx.stateChanged = true;
  if (inPlace) ctx.machine.restartInPlace(ctx.drive, RestartInPlaceMs);
  else ctx.machine.leaveAndReturn(ctx.drive, ReEnumerateMs);
  return Outcome::good();
}

}  // namespace

void addResetToolCommands(CommandTable& table) {
  table.add(0xCC, 0xC0, 0x00, loadRamCode);
  table.add(0xF1, 0xCC, 0x00, preIdentify);
  table.add(0xDD, 0x01, 0x00, readFlashId);
  table.add(0xDD, 0x01, 0x01, flashInitial);
  table.add(0xDD, 0x02, 0x00, eraseAll);
  table.add(0xDD, 0x02, 0x01, writePattern);
  table.add(0xDD, 0x02, 0x02, readPages);
  table.add(0xDD, 0x02, 0x04, writeDbt);
  table.add(0xDD, 0x02, 0x05, writeDpt);
  table.add(0xDD, 0x03, 0x00, searchSysBlockAndEraseAll);
  table.add(0xDD, 0x03, 0x01, arrangeVu);
  table.add(0xDD, 0x03, 0x02, getFlashSize);
  table.add(0xDD, 0x03, 0x03, setCardSize);
  table.add(0xDD, 0x03, 0x04, assignSysAndVu);
  table.add(0xDD, 0x03, 0x05, writeZoneTable);
  table.add(0xDD, 0x03, 0x06, writeInitialTable);
  table.add(0xDD, 0x03, 0x07, writeSyndrome);
  table.add(0xDD, 0x03, 0x08, writeBank);
  table.add(0xDD, 0x05, 0x00, jumpBankCode);
}

}  // namespace sim
