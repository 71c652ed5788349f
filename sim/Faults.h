// Fault injection: what a drive does wrong, for which commands, and how faults are written as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// A fault as text: KIND[=VALUE][@CDB][#N]
//   KIND   fail       the pass-through call fails (VALUE: the last error, default 1117)
//          check      the call succeeds with CHECK CONDITION (VALUE: key/asc/ascq as KKAAQQ hex,
//                     default 030000 medium error)
//          status     the controller refuses the command and DD 04 then answers VALUE (a byte)
//          unplug     the drive leaves USB during the command; the call fails
//          nocomeback after a restart that leaves USB, the drive never returns
//          late       after a restart that leaves USB, the drive returns VALUE ms later (default 10000)
//          flashid    DD 01 answers these ID bytes (VALUE: up to 25 hex bytes, no spaces: ID then CE map)
//          stranger   after a restart that leaves USB, the drive comes back as another device (another
//                     USB serial than its initial table names)
//          nolength   the call succeeds with GOOD status but leaves the returned byte count as the
//                     caller set it; the drive does not see the command
//          slow       the command takes VALUE ms of the rig's clock longer (default 1000), then is
//                     answered as without the fault; a command that would outlast the caller's
//                     time-out waits only until then and fails with ERROR_SEM_TIMEOUT unrun
//   @CDB   the fault hits commands whose block starts with these hex bytes (default: every command)
//   #N     only the Nth such command (default: every one)
struct Fault {
  enum class Kind { Fail, Check, Status, Unplug, NoComeback, Late, FlashId, Stranger, NoLength, Slow };
  Kind kind = Kind::Fail;
  uint32_t value = 0;
  std::vector<uint8_t> bytes;  // flashid
  std::vector<uint8_t> match;  // CDB prefix; empty matches every command
  uint32_t occurrence = 0;     // 0 = every matching command
  uint32_t seen = 0;           // matching commands seen so far (kept with the drive)

  // Counts a command against the fault; true when the fault hits it.
  bool hits(const uint8_t* cdb);
  bool matches(const uint8_t* cdb) const;
};

// false with a one-line message for a malformed spec.
bool parseFault(const std::string& spec, Fault* fault, std::string* error);
std::string faultToText(const Fault& fault);
// The help text of `simctl fault --help`.
const char* faultHelp();

}  // namespace sim
