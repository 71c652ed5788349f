// The flash controller's own state inside a simulated drive: what it has been sent and keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Firmware.h"

namespace sim {

class StateFile;
class StateReader;

// Status bytes the controller answers in DD 04 after refusing a command. One list, so that the
// rig and its tests agree on every cause. They lie apart from the reset tool's own command codes.
enum ControllerStatus : uint8_t {
  StatusNone = 0x00,              // the last command did not fail with a status of its own
  StatusBadTransfer = 0x60,       // the direction or length is not the one the command takes
  StatusBadField = 0x61,          // a parameter is out of range, or a byte the command has no use for is not 0
  StatusImageHeader = 0x62,       // CC C0: not a RAM code image, or its header is damaged
  StatusImageChecksum = 0x63,     // CC C0: the code does not match its checksum (truncated or damaged image)
  StatusWrongPart = 0x64,         // CC C0: MP code built for another flash geometry
  StatusNoRamCode = 0x65,         // DD 01 before any RAM code was loaded
  StatusNeedMpCode = 0x66,        // DD 01 01 or a run command without MP code loaded
  StatusNotInitialised = 0x67,    // a flash command before DD 01 01
  StatusBadParameters = 0x68,     // DD 01 01: the parameter block does not describe this part
  StatusSyndromeMismatch = 0x69,  // DD 03 07: not the syndrome table of the loaded MP code
  StatusBankMismatch = 0x6A,      // DD 03 08: not the bank of the loaded MP code
  StatusBanksMissing = 0x6B,      // DD 05 before the syndrome table and all eleven banks arrived intact
  StatusNoInitialTable = 0x6C,    // DD 05 of a session that re-enumerates, without an initial table
  StatusStorage = 0x6D,           // the drive could not keep what it was sent (a rig file failed)
  StatusBadUnitCount = 0x6E,      // DD 03 06: the table's unit count is more than the four units a drive can show
};

enum class LoadedCode : uint8_t { None, Identification, Mp };

constexpr size_t PasswordSize = 16;
constexpr uint8_t DefaultRetryLimit = 2;  // wrong passwords before the drive refuses every unlock

// The password-protected area that the unlock program's commands serve. Password, retry limit and
// the protected unit live on the flash (kept across restarts of any program); the area's open state
// and the wrong-password count belong to the drive's power: plugging it in again locks an area that
// has a password and clears the count.
struct PasswordState {
  std::array<uint8_t, PasswordSize> password{};  // all zeros: no password
  bool locked = false;                           // the protected unit answers NOT READY
  uint8_t retryLimit = DefaultRetryLimit;
  uint8_t wrongCount = 0;  // wrong passwords since the drive was plugged in
  int protectedUnit = -1;  // index of the protected unit; -1: the drive's last removable unit

  bool hasPassword() const;
  bool lockedOut() const { return wrongCount >= retryLimit; }
  uint8_t triesLeft() const { return lockedOut() ? 0 : uint8_t(retryLimit - wrongCount); }
  // What plugging the drive in does.
  void powerOn();
};

constexpr uint32_t InitialTableSize = 2048;
constexpr int MaxChipEnables = 4;  // per channel

struct ControllerState {
  uint8_t lastStatus = StatusNone;  // DD 04 answers it; a refusal sets it

  // RAM code (CC C0): lost again at the restart.
  LoadedCode code = LoadedCode::None;
  RamCodeHeader mpCode;  // header of the loaded MP code: grade and the checksums the tables must meet

  // The session on the MP code, from DD 01 01 to DD 05.
  bool flashInitialised = false;
  std::array<uint8_t, 7> flashParameters{};  // bytes 0..6 of the accepted parameter block
  bool systemAssigned = false;               // DD 03 04
  bool zoneTableWritten = false;             // DD 03 05
  bool arrangedVu = false;                   // DD 03 01: the session restarts in place
  uint32_t cardSizeMb = 0;                   // DD 03 03; 0 while none was set
  bool syndromeKept = false;                 // DD 03 07 matched the MP code's table
  uint16_t banksKept = 0;                    // bit b: bank b (1..11) arrived intact

  // Kept across sessions (the flash holds them).
  bool initialTableKept = false;                 // blob InitialTableBlob
  std::array<uint8_t, 32> programmedPages{};     // bit p: page p of every good block holds the pattern
  uint8_t dbtKept = 0, dptKept = 0;              // bit ce: a DBT or DPT was sent for chip enable ce
  uint32_t restarts = 0;                         // DD 05 accepted
  PasswordState protection;                      // the unlock program's area

  bool allBanksKept() const { return banksKept == 0x0FFE; }
  bool pageProgrammed(uint32_t page) const { return page < 256 && (programmedPages[page / 8] >> (page % 8) & 1); }
  void setPageProgrammed(uint32_t page) { programmedPages[page / 8] |= uint8_t(1u << (page % 8)); }
  // The restart ends the session and clears the RAM.
  void endSession();
};

// Saved to and loaded from the [controller] section of the drive's state file.
void saveController(const ControllerState& state, StateFile& file);
void loadController(ControllerState& state, const StateFile& file, StateReader& reader);

// Large tables the controller keeps live as small binary files in the drive's folder.
inline const char* const InitialTableBlob = "initial_table.bin";
inline const char* const SyndromeBlob = "syndrome.bin";
inline const char* const BanksBlob = "banks.bin";      // bank b at (b - 1) * BankSize
inline const char* const PatternBlob = "pattern.bin";  // page p's data as sent, at p * (page size + 512)
std::string dbtBlob(int ce);
std::string dptBlob(int ce);

// Writes data at offset into the blob, creating it; truncate first replaces the whole blob.
bool writeBlob(const std::string& driveFolder, const std::string& name, uint64_t offset, const uint8_t* data,
               size_t size, bool truncate);
// The whole blob; empty when it does not exist.
std::vector<uint8_t> readBlob(const std::string& driveFolder, const std::string& name);

}  // namespace sim
