// The controller's flash commands: erase all, pattern pages, page-record reads and the defect tables it keeps.
#include <cstring>

#include "sim/Controller.h"
#include "sim/Flash.h"

namespace sim {

namespace {

constexpr uint32_t MaxDbtBytes = 65536 / 8;  // one bit per block of a 16-bit block address
constexpr uint32_t MaxDptChunk = 65536;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The flash geometry, or a refusal for a drive whose part has none.
bool geometryOf(CommandContext& ctx, FlashGeometry* g, Outcome* refusal) {
  auto found = flashGeometry(ctx.drive);
  if (!found) {
    *refusal = refuse(ctx, StatusFlashNoGeometry);
    return false;
  }
  *g = *found;
  return true;
}

// DD 02: every page reads as zeros again.
Outcome eraseAll(CommandContext& ctx) {
  if (ctx.isIn() || ctx.command.length != 0) return refuse(ctx, StatusFlashBadLength);
  eraseFlash(ctx.drive.flash);
  ctx.stateChanged = true;
  return Outcome::good();
}

// DD 02 01 00 00 s 00 p: the pattern into page p of every block; s = page size / 512 - 1.
Outcome writePattern(CommandContext& ctx) {
  FlashGeometry g;
  Outcome refusal;
  if (!geometryOf(ctx, &g, &refusal)) return refusal;
  const uint8_t* cdb = ctx.cdb();
  if (ctx.isIn() || ctx.command.length != g.recordSize()) return refuse(ctx, StatusFlashBadLength);
  if (cdb[5] != g.pageSize / FlashSectorSize - 1 || cdb[7] >= g.pagesPerBlock) return refuse(ctx, StatusFlashBadAddress);
  programPattern(ctx.drive.flash, g, cdb[7], ctx.command.data);
  ctx.stateChanged = true;
  return Outcome::good();
}

// DD 02 02 ce 00 00 sc pg bh bl: the record stream from that sector on.
Outcome readPages(CommandContext& ctx) {
  FlashGeometry g;
  Outcome refusal;
  if (!geometryOf(ctx, &g, &refusal)) return refusal;
  const uint8_t* cdb = ctx.cdb();
  uint32_t ce = cdb[3], sector = cdb[6], page = cdb[7], block = be16(cdb + 8);
  // Two channels answer in pairs of sectors.
  uint32_t unit = FlashSectorSize * g.channels;
  if (!ctx.isIn() || ctx.command.length == 0 || ctx.command.length % unit) return refuse(ctx, StatusFlashBadLength);
  if (ce >= g.chipEnables || sector >= g.sectorsPerRecord() || page >= g.pagesPerBlock)
    return refuse(ctx, StatusFlashBadAddress);
  readRecords(ctx.drive.flash, g, ce, block, page, sector, ctx.command.data, ctx.command.length);
  return Outcome::good();
}

// DD 02 04 ce: keeps the block table of ce as sent.
Outcome keepDbt(CommandContext& ctx) {
  FlashGeometry g;
  Outcome refusal;
  if (!geometryOf(ctx, &g, &refusal)) return refusal;
  uint32_t ce = ctx.cdb()[3];
  if (ctx.isIn() || ctx.command.length == 0 || ctx.command.length > MaxDbtBytes) return refuse(ctx, StatusFlashBadLength);
  if (ce >= g.chipEnables) return refuse(ctx, StatusFlashBadAddress);
  ctx.drive.flash.dbt[uint8_t(ce)].assign(ctx.command.data, ctx.command.data + ctx.command.length);
  ctx.stateChanged = true;
  return Outcome::good();
}

// DD 02 05 ce k: keeps a chunk of the page table of ce at k pages of table storage.
Outcome keepDptChunk(CommandContext& ctx) {
  FlashGeometry g;
  Outcome refusal;
  if (!geometryOf(ctx, &g, &refusal)) return refusal;
  uint32_t ce = ctx.cdb()[3], k = ctx.cdb()[4];
  uint32_t length = ctx.command.length;
  if (ctx.isIn() || length == 0 || length > MaxDptChunk || length % FlashSectorSize)
    return refuse(ctx, StatusFlashBadLength);
  // The table is one bit per page, sent in whole sectors.
  uint64_t tableBytes = (g.pagesPerChip() / 8 + FlashSectorSize - 1) / FlashSectorSize * FlashSectorSize;
  uint64_t offset = uint64_t(k) * g.pageSize;
  if (ce >= g.chipEnables || offset + length > tableBytes) return refuse(ctx, StatusFlashBadAddress);
  std::vector<uint8_t>& table = ctx.drive.flash.dpt[uint8_t(ce)];
  table.resize(tableBytes, 0);
  std::memcpy(table.data() + offset, ctx.command.data, length);
  ctx.stateChanged = true;
  return Outcome::good();
}

}  // namespace

void addFlashCommands(CommandTable& table) {
  table.add(0xDD, 0x02, 0x00, eraseAll);
  table.add(0xDD, 0x02, 0x01, writePattern);
  table.add(0xDD, 0x02, 0x02, readPages);
  table.add(0xDD, 0x02, 0x04, keepDbt);
  table.add(0xDD, 0x02, 0x05, keepDptChunk);
}

}  // namespace sim
