// The drive's flash controller: faults first, then the block commands and the vendor command table.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/Drive.h"
#include "sim/Scsi.h"

namespace sim {

class Machine;

struct CommandContext {
  Machine& machine;
  Drive& drive;
  size_t unit;  // the unit whose handle sent the command
  Command& command;
  bool stateChanged = false;  // a handler that changes the drive's saved state sets it

  const uint8_t* cdb() const { return command.cdb; }
  bool isIn() const { return command.direction == Direction::In; }
};

using CommandHandler = Outcome (*)(CommandContext&);

// Vendor commands are found by CDB bytes 0, 1 and 2 (opcode, group, sub-command).
class CommandTable {
 public:
  void add(uint8_t opcode, uint8_t group, uint8_t sub, CommandHandler handler);
  CommandHandler find(const uint8_t* cdb) const;

 private:
  struct Entry {
    uint32_t key;
    CommandHandler handler;
  };
  Entry entries_[64] = {};
  size_t count_ = 0;
};

// The controller refuses the command: the transport fails and DD 04 will answer status.
Outcome refuse(CommandContext& ctx, uint8_t status);
// CHECK CONDITION, ILLEGAL REQUEST, INVALID FIELD IN CDB.
Outcome invalidField();

// Each command family registers its handlers here.
void addBlockCommands(CommandTable& table);
void addResetToolCommands(CommandTable& table);
void addUnlockCommands(CommandTable& table);

// Runs one command: injected faults first, then the handler; a block nobody handles answers
// CHECK CONDITION, ILLEGAL REQUEST.
Outcome runCommand(CommandContext& ctx);

// Tests watch the conversation with an observer that sees every command and its outcome after the
// drive handled it (data then holds what was sent or answered). Set it only while no command runs;
// an empty function removes it.
using CommandObserver = std::function<void(const Drive& drive, const Command& command, const Outcome& outcome)>;
void setCommandObserver(CommandObserver observer);

}  // namespace sim
