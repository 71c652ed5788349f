// Fault injection and command dispatch of the simulated flash controller.
#include "sim/Controller.h"

#include <cstring>

#include "sim/Machine.h"

namespace sim {

namespace {

CommandObserver& observer() {
  static CommandObserver o;
  return o;
}

uint32_t keyOf(uint8_t op, uint8_t group, uint8_t sub) { return uint32_t(op) << 16 | uint32_t(group) << 8 | sub; }

[[gnu::hot]] const CommandTable& commandTable() {
  static const CommandTable table = [] {
    CommandTable t;
    addBlockCommands(t);
    addResetToolCommands(t);
    addUnlockCommands(t);
    return t;
  }();
  return table;
}

// The block commands have a single opcode byte; their other bytes are parameters.
bool isBlockCommand(uint8_t opcode) { return opcode == 0x00 || opcode == 0x12 || opcode == 0x25 || opcode == 0x28 || opcode == 0x2A; }

// Applies the faults that hit this command. Returns true with the outcome when a fault decides it.
[[gnu::hot]] bool applyFaults(CommandContext& ctx, Outcome* outcome) {
  bool decided = false;
  bool hit = false;
  bool timedOut = false;
  uint64_t waited = 0;  // the command's modelled delay so far, on the rig's clock
  for (Fault& f : ctx.drive.faults) {
    if (f.kind == Fault::Kind::NoComeback || f.kind == Fault::Kind::Late || f.kind == Fault::Kind::FlashId ||
        f.kind == Fault::Kind::Stranger)
      continue;
    if (!f.hits(ctx.cdb())) continue;
    hit = true;
    // A slow command is still answered: by another fault that hits it, or as usual; unless the
    // caller's time-out comes first, when it waits only until then and is abandoned.
    if (f.kind == Fault::Kind::Slow) {
      if (timedOut) continue;
      uint64_t limit = ctx.command.timeoutMs;
      if (limit && waited + f.value > limit) {
        ctx.machine.clock().sleepMs(limit - waited);
        timedOut = true;
        continue;
      }
      ctx.machine.clock().sleepMs(f.value);
      waited += f.value;
      continue;
    }
    if (decided || timedOut) continue;
    decided = true;
    switch (f.kind) {
      case Fault::Kind::Fail: *outcome = Outcome::transportFailed(f.value); break;
      case Fault::Kind::Check:
        *outcome = Outcome::check(uint8_t(f.value >> 16), uint8_t(f.value >> 8), uint8_t(f.value));
        break;
      case Fault::Kind::Status: *outcome = refuse(ctx, uint8_t(f.value)); break;
      case Fault::Kind::Unplug:
        ctx.machine.leaveAndReturn(ctx.drive, NeverReturns);
        *outcome = Outcome::transportFailed(GoneLastError);
        break;
      case Fault::Kind::NoLength: *outcome = Outcome::noByteCount(); break;
      default: break;
    }
  }
  // The occurrence counters are part of the drive's state.
  if (hit) ctx.stateChanged = true;
  if (timedOut) *outcome = Outcome::transportFailed(TimeoutLastError);
  return decided || timedOut;
}

Outcome readVendorStatus(CommandContext& ctx) {
  if (!ctx.isIn() || ctx.command.length < 1) return invalidField();
  std::memset(ctx.command.data, 0, ctx.command.length);
  ctx.command.data[0] = ctx.drive.controller.lastStatus;
  if (ctx.drive.controller.lastStatus != StatusNone) {
    ctx.drive.controller.lastStatus = StatusNone;
    ctx.stateChanged = true;
  }
  return Outcome::good();
}

}  // namespace

void CommandTable::add(uint8_t opcode, uint8_t group, uint8_t sub, CommandHandler handler) {
  uint32_t key = keyOf(opcode, group, sub);
  for (size_t i = 0; i < count_; ++i)
    if (entries_[i].key == key) {
      entries_[i].handler = handler;
      return;
    }
  if (count_ < std::size(entries_)) entries_[count_++] = {key, handler};
}

[[gnu::hot]] CommandHandler CommandTable::find(const uint8_t* cdb) const {
  uint32_t key = isBlockCommand(cdb[0]) ? keyOf(cdb[0], 0, 0) : keyOf(cdb[0], cdb[1], cdb[2]);
  for (size_t i = 0; i < count_; ++i)
    if (entries_[i].key == key) return entries_[i].handler;
  return nullptr;
}

Outcome refuse(CommandContext& ctx, uint8_t status) {
  ctx.drive.controller.lastStatus = status;
  ctx.stateChanged = true;
  return Outcome::transportFailed(RefusedLastError);
}

Outcome invalidField() { return Outcome::check(SenseIllegalRequest, AscInvalidFieldInCdb); }

[[gnu::hot]] static Outcome dispatch(CommandContext& ctx) {
  Outcome outcome;
  if (applyFaults(ctx, &outcome)) return outcome;
  // DD 04 belongs to every controller state, so it is answered here rather than by a family.
  if (ctx.cdb()[0] == 0xDD && ctx.cdb()[1] == 0x04) return readVendorStatus(ctx);
  CommandHandler handler = commandTable().find(ctx.cdb());
  if (!handler) return Outcome::illegalRequest();
  return handler(ctx);
}

// DD 04 answers for the command before it: every other command starts with a clean status, so
// that a refusal nobody read does not stand for a later failure of another kind.
[[gnu::hot]] void startCommand(CommandContext& ctx) {
  ctx.drive.commandCount = nextCount(ctx.drive.commandCount);
  bool readsStatus = ctx.cdb()[0] == 0xDD && ctx.cdb()[1] == 0x04;
  if (!readsStatus && ctx.drive.controller.lastStatus != StatusNone) {
    ctx.drive.controller.lastStatus = StatusNone;
    ctx.stateChanged = true;
  }
}

[[gnu::hot]] Outcome runCommand(CommandContext& ctx) {
  startCommand(ctx);
  Outcome outcome = dispatch(ctx);
  if (observer()) observer()(ctx.drive, ctx.command, outcome);
  return outcome;
}

void setCommandObserver(CommandObserver o) { observer() = std::move(o); }

}  // namespace sim
