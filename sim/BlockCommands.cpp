// The standard block commands a unit answers: TEST UNIT READY, INQUIRY, READ CAPACITY(10), READ(10), WRITE(10).
#include <cstring>

#include "common/ByteOrder.h"
#include "sim/Controller.h"
#include "sim/Machine.h"

namespace sim {

namespace {

// The sectors a handle reaches: the first unit's handle the whole user area, any other its unit.
struct Extent {
  // The extent's first sector within the user area.
  uint64_t first;
  uint64_t count;
};
// Unit 0's handle reaches the whole user area from sector 0; any other unit reaches only its own
// firstSector and sectorCount.
Extent extentOf(const CommandContext& ctx) {
  if (ctx.unit == 0) return {0, ctx.drive.userSectors};
  const Unit& u = ctx.drive.units[ctx.unit];
  return {u.firstSector, u.sectorCount};
}

// A locked protected unit shows no medium, like a card reader without a card.
bool lockedAway(const CommandContext& ctx) { return unitLocked(ctx.drive, ctx.unit); }
// An ejected unit has no medium until the drive arrives again.
bool ejected(const CommandContext& ctx) { return ctx.drive.units[ctx.unit].ejected; }
Outcome noMedium() { return Outcome::check(SenseNotReady, AscMediumNotPresent); }

// A locked or ejected unit reports no medium; until the machine clock reaches notReadyUntilMs the
// unit is not ready, with qualifier 0x01.
[[gnu::hot]] Outcome testUnitReady(CommandContext& ctx) {
  if (lockedAway(ctx) || ejected(ctx)) return noMedium();
  if (ctx.machine.clock().nowMs() < ctx.drive.notReadyUntilMs) return Outcome::check(SenseNotReady, AscNotReady, 0x01);
  return Outcome::good();
}

// Builds a 36-byte answer in which byte 0 is 0x05 for a CD-ROM unit and 0x00 otherwise, and byte 4
// holds the remaining length, 31.
Outcome inquiry(CommandContext& ctx) {
  if (!ctx.isIn()) return invalidField();
  const Unit& u = ctx.drive.units[ctx.unit];
  uint8_t answer[36] = {};
  answer[0] = u.type == UnitType::CdRom ? 0x05 : 0x00;
  answer[1] = 0x80;  // removable medium
  answer[2] = 0x02;
  answer[3] = 0x02;
  answer[4] = sizeof answer - 5;
  // Fills width bytes at offset at from text, cutting longer text and padding shorter text with
  // spaces.
  auto put = [&](size_t at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) answer[at + i] = i < text.size() ? uint8_t(text[i]) : ' ';
  };
  put(8, u.vendor, 8);
  put(16, u.product, 16);
  put(32, u.revision, 4);
  // A short buffer gets only the first bytes: a length of 8 copies 8 of the 36.
  uint32_t n = std::min<uint32_t>(ctx.command.length, sizeof answer);
  std::memcpy(ctx.command.data, answer, n);
  return Outcome::good();
}

Outcome readCapacity(CommandContext& ctx) {
  if (!ctx.isIn() || ctx.command.length < 8) return invalidField();
  if (lockedAway(ctx)) return noMedium();
  uint32_t sectors = ctx.drive.units[ctx.unit].sectorCount;
  if (sectors == 0 || ejected(ctx)) return noMedium();
  // Returns the last sector's address, not the count: 1000 sectors give 999.
  PutBe32(ctx.command.data, sectors - 1);
  PutBe32(ctx.command.data + 4, SectorSize);
  return Outcome::good();
}

// The same handler serves both opcodes; 0x2A selects a write, and the transfer direction must
// match it.
[[gnu::hot]] Outcome readWrite(CommandContext& ctx) {
  bool write = ctx.cdb()[0] == 0x2A;
  if (write == ctx.isIn()) return invalidField();
  if (ejected(ctx)) return noMedium();
  uint64_t lba = GetBe32(ctx.cdb() + 2);
  uint32_t count = GetBe16(ctx.cdb() + 7);
  // The product is taken in 64 bits so that it cannot wrap.
  if (uint64_t(count) * SectorSize > ctx.command.length) return invalidField();
  if (lockedAway(ctx)) return noMedium();
  Extent extent = extentOf(ctx);
  // With an extent of 100 sectors, lba 98 with count 2 passes, but count 3 is refused.
  if (lba + count > extent.count) return Outcome::check(SenseIllegalRequest, AscLbaOutOfRange);
  const Unit& u = ctx.drive.units[ctx.unit];
  // A CD-ROM unit rejects writes through its own handle; unit 0's handle can still write its
  // sectors.
  if (write && u.type == UnitType::CdRom && ctx.unit != 0) return Outcome::check(SenseDataProtect, AscWriteProtected);
  UserArea& area = ctx.machine.userArea(ctx.drive);
  bool ok = write ? area.write(extent.first + lba, count, ctx.command.data)
                  : area.read(extent.first + lba, count, ctx.command.data);
  if (!ok) return Outcome::check(SenseMediumError, write ? 0x0C : 0x11);
  return Outcome::good();
}

}  // namespace

// Both READ(10) and WRITE(10) are routed to readWrite.
void addBlockCommands(CommandTable& table) {
  table.add(0x00, 0, 0, testUnitReady);
  table.add(0x12, 0, 0, inquiry);
  table.add(0x25, 0, 0, readCapacity);
  table.add(0x28, 0, 0, readWrite);
  table.add(0x2A, 0, 0, readWrite);
}

}  // namespace sim
