// The unlock program's vendor commands as the simulated controller answers them: unlock, change,
// lock and query of the protected area (F1 06), the retry limit (F1 30) and the table read (F1 07).
#include <algorithm>
#include <cstring>

#include "sim/Controller.h"
#include "sim/Machine.h"

namespace sim {

namespace {

// Bytes 14 and 15 of the F1 06 and F1 30 commands: the firmware accepts them only with this value.
constexpr uint8_t Guard[2] = {0x5A, 0xC3};
constexpr uint8_t AreaLun0 = 8, AreaLun1 = 9;  // byte 3: the protected area, by either name
constexpr uint32_t PasswordBlockSize = 2 * PasswordSize;

bool zeroFrom(const uint8_t* cdb, int from, int to) {
  for (int i = from; i < to; ++i)
    if (cdb[i]) return false;
  return true;
}

bool isZero(const uint8_t* p, size_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

// A guarded command: the guard in bytes 14-15, nothing in bytes 5-13, the data phase it takes.
bool guardedBlockFits(const CommandContext& ctx, Direction direction, uint32_t length) {
  const uint8_t* cdb = ctx.cdb();
  bool transferFits = length == 0 ? ctx.command.length == 0 : ctx.command.direction == direction && ctx.command.length == length;
  return transferFits && cdb[14] == Guard[0] && cdb[15] == Guard[1] && zeroFrom(cdb, 5, 14);
}

// F1 06: byte 3 names the area, byte 4 the form (3, or 4 for a change); the drive must have one.
bool areaBlockFits(const CommandContext& ctx, bool changeAllowed) {
  const uint8_t* cdb = ctx.cdb();
  bool form = cdb[4] == 3 || (changeAllowed && cdb[4] == 4);
  return (cdb[3] == AreaLun0 || cdb[3] == AreaLun1) && form && protectedUnit(ctx.drive) >= 0;
}

Outcome notAuthorized(const PasswordState& p) {
  Outcome o = Outcome::check(SenseDataProtect, AscSecurity, AscqAccessNotAuthorized);
  o.informationValid = true;
  o.information = p.triesLeft();
  return o;
}

// A wrong password counts towards the retry limit; the drive keeps the count.
Outcome wrongPassword(CommandContext& ctx) {
  PasswordState& p = ctx.drive.controller.protection;
  if (p.wrongCount < 255) ++p.wrongCount;
  ctx.stateChanged = true;
  return notAuthorized(p);
}

Outcome unlock(CommandContext& ctx, const uint8_t* block) {
  PasswordState& p = ctx.drive.controller.protection;
  if (!p.locked) return Outcome::good();
  if (p.lockedOut()) return notAuthorized(p);
  if (std::memcmp(block, p.password.data(), PasswordSize) == 0) {
    p.locked = false;
    p.wrongCount = 0;
    ctx.stateChanged = true;
    return Outcome::good();
  }
  // The program's start probe: answered, never counted.
  if (isZero(block, PasswordSize)) return notAuthorized(p);
  return wrongPassword(ctx);
}

Outcome change(CommandContext& ctx, const uint8_t* block) {
  PasswordState& p = ctx.drive.controller.protection;
  if (p.lockedOut()) return notAuthorized(p);
  if (std::memcmp(block, p.password.data(), PasswordSize) != 0) return wrongPassword(ctx);
  std::memcpy(p.password.data(), block + PasswordSize, PasswordSize);
  p.wrongCount = 0;
  ctx.stateChanged = true;
  return Outcome::good();
}

Outcome passwordCommand(CommandContext& ctx) {
  if (!guardedBlockFits(ctx, Direction::Out, PasswordBlockSize) || !areaBlockFits(ctx, true)) return invalidField();
  return ctx.cdb()[4] == 4 ? change(ctx, ctx.command.data) : unlock(ctx, ctx.command.data);
}

Outcome lockArea(CommandContext& ctx) {
  if (!guardedBlockFits(ctx, Direction::In, 0) || !areaBlockFits(ctx, false)) return invalidField();
  PasswordState& p = ctx.drive.controller.protection;
  if (!p.locked) {
    p.locked = true;
    ctx.stateChanged = true;
  }
  return Outcome::good();
}

Outcome queryPassword(CommandContext& ctx) {
  if (!guardedBlockFits(ctx, Direction::In, 0) || !areaBlockFits(ctx, false)) return invalidField();
  if (ctx.drive.controller.protection.hasPassword()) return Outcome::good();
  return Outcome::check(SenseIllegalRequest, AscSecurity, AscqSecurityError);
}

Outcome setRetryLimit(CommandContext& ctx) {
  if (!guardedBlockFits(ctx, Direction::In, 0) || ctx.cdb()[4] == 0) return invalidField();
  PasswordState& p = ctx.drive.controller.protection;
  p.retryLimit = ctx.cdb()[4];
  ctx.stateChanged = true;
  return Outcome::good();
}

Outcome readInitialTable(CommandContext& ctx) {
  if (!ctx.isIn() || ctx.command.length != InitialTableSize || !zeroFrom(ctx.cdb(), 3, 16)) return invalidField();
  std::vector<uint8_t> table;
  if (ctx.drive.controller.initialTableKept)
    table = readBlob(ctx.machine.driveFolder(ctx.drive.serial), InitialTableBlob);
  if (table.size() != InitialTableSize) return invalidField();
  std::memcpy(ctx.command.data, table.data(), InitialTableSize);
  return Outcome::good();
}

}  // namespace

void addUnlockCommands(CommandTable& table) {
  table.add(0xF1, 0x06, 0x00, passwordCommand);
  table.add(0xF1, 0x06, 0x01, lockArea);
  table.add(0xF1, 0x06, 0x02, queryPassword);
  table.add(0xF1, 0x30, 0x02, setRetryLimit);
  table.add(0xF1, 0x07, 0x00, readInitialTable);
}

}  // namespace sim
