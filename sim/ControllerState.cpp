// Saving and loading the flash controller's state, and the blob files it keeps beside it.
#include "sim/ControllerState.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "sim/HostFiles.h"
#include "sim/StateFile.h"

namespace sim {

namespace {

// Each LoadedCode value is written as the word loadController expects; any value besides
// Identification and Mp is saved as "none".
const char* codeName(LoadedCode c) {
  switch (c) {
    case LoadedCode::Identification: return "identification";
    case LoadedCode::Mp: return "mp";
    default: return "none";
  }
}

// The syndrome checksum comes first, then every bank checksum, each as eight upper-case hex digits
// with one blank before it. The 12-byte buffer holds a blank, eight digits and the terminator. For
// example, 0x1A2B is written as "00001A2B".
std::string checksumText(const RamCodeHeader& h) {
  std::string out;
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", h.syndromeChecksum);
  out += buf;
  for (uint32_t c : h.bankChecksums) {
    std::snprintf(buf, sizeof buf, " %08X", c);
    out += buf;
  }
  return out;
}

// This reads back exactly what checksumText writes, 1 + BankCount values. It fails if fewer values
// are found or if any text follows the last one.
bool parseChecksums(const std::string& text, RamCodeHeader* h) {
  uint32_t v[1 + BankCount];
  int used = 0;
  const char* s = text.c_str();
  for (auto& x : v) {
    int n = 0;
    // %8X stops after eight digits, so a nine-digit run is read as two values. %n counts the
    // characters consumed, so s moves past this value and any blanks before it.
    if (std::sscanf(s, " %8X%n", &x, &n) != 1) return false;
    s += n;
    ++used;
  }
  // checksumText never ends with a blank, so leftover text means the field holds more than the
  // expected values.
  if (*s) return false;
  h->syndromeChecksum = v[0];
  for (int b = 0; b < BankCount; ++b) h->bankChecksums[b] = v[1 + b];
  return used == 1 + BankCount;
}

}  // namespace

// Any nonzero byte counts as a password; only all zeros means there is none.
bool PasswordState::hasPassword() const {
  for (uint8_t b : password)
    if (b) return true;
  return false;
}

// Clearing wrongCount brings triesLeft back to retryLimit. An area without a password is left
// open.
void PasswordState::powerOn() {
  locked = hasPassword();
  wrongCount = 0;
}

// Only the RAM code and the session flags are cleared. lastStatus and the fields the flash keeps
// (initial table, programmed pages, DBT/DPT bits, restarts, protection) survive the restart.
void ControllerState::endSession() {
  code = LoadedCode::None;
  mpCode = {};
  flashInitialised = false;
  flashParameters = {};
  systemAssigned = zoneTableWritten = arrangedVu = false;
  cardSizeMb = 0;
  syndromeKept = false;
  banksKept = 0;
}

// The grade, geometry and checksum keys are written only when MP code is loaded, which matches
// when loadController reads them. The geometry order must match the sscanf order in
// loadController.
void saveController(const ControllerState& state, StateFile& file) {
  auto& s = file.section("controller");
  s.setHex("last_status", state.lastStatus);
  s.set("code", codeName(state.code));
  if (state.code == LoadedCode::Mp) {
    s.set("code_grade", std::string(1, char(state.mpCode.grade)));
    s.set("code_geometry", std::to_string(state.mpCode.geometry.pagesPerBlock) + " " +
                               std::to_string(state.mpCode.geometry.pageSize) + " " +
                               std::to_string(state.mpCode.geometry.spareSize) + " " +
                               std::to_string(state.mpCode.geometry.channels) + " " +
                               std::to_string(state.mpCode.geometry.option1) + " " +
                               std::to_string(state.mpCode.geometry.option2));
    s.set("code_checksums", checksumText(state.mpCode));
  }
  // Flags are stored as 0 or 1, the only range the loader accepts.
  s.setInt("flash_initialised", state.flashInitialised);
  s.set("flash_parameters", hexBytes(state.flashParameters.data(), state.flashParameters.size()));
  s.setInt("system_assigned", state.systemAssigned);
  s.setInt("zone_table_written", state.zoneTableWritten);
  s.setInt("arranged_vu", state.arrangedVu);
  s.setInt("card_size_mb", state.cardSizeMb);
  s.setInt("syndrome_kept", state.syndromeKept);
  // banks_kept is stored in hex because it is a bit set (bits 1..11, at most 0x0FFE).
  s.setHex("banks_kept", state.banksKept);
  s.setInt("initial_table_kept", state.initialTableKept);
  s.set("programmed_pages", hexBytes(state.programmedPages.data(), state.programmedPages.size()));
  s.setHex("dbt_kept", state.dbtKept);
  s.setHex("dpt_kept", state.dptKept);
  s.setInt("restarts", state.restarts);
  const PasswordState& p = state.protection;
  s.set("password", hexBytes(p.password.data(), p.password.size()));
  s.setInt("area_locked", p.locked);
  s.setInt("retry_limit", p.retryLimit);
  s.setInt("wrong_passwords", p.wrongCount);
  s.setInt("protected_unit", p.protectedUnit);
}

// Every field is read into a fresh ControllerState, and the whole copy then replaces state. state
// is replaced even after the reader recorded a failure, so callers decide by reader.ok().
void loadController(ControllerState& state, const StateFile& file, StateReader& reader) {
  (void)file;
  ControllerState c;
  c.lastStatus = static_cast<uint8_t>(reader.integer("last_status", 0, 255, 0));
  std::string code = reader.text("code", "none");
  if (code == "identification") c.code = LoadedCode::Identification;
  else if (code == "mp") c.code = LoadedCode::Mp;
  else if (code != "none") reader.fail("code", "'" + code + "' is not none, identification or mp");
  if (c.code == LoadedCode::Mp) {
    c.mpCode.kind = RamCodeKind::Mp;
    std::string grade = reader.text("code_grade", "B");
    if (grade != "B" && grade != "P") reader.fail("code_grade", "'" + grade + "' is not B or P");
    // Only "P" gives Grade::Down. Any other text, including a rejected one, is stored as Normal.
    c.mpCode.grade = grade == "P" ? Grade::Down : Grade::Normal;
    unsigned g[6] = {};
    std::string geometry = reader.text("code_geometry");
    if (std::sscanf(geometry.c_str(), "%u %u %u %u %u %u", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5]) != 6)
      reader.fail("code_geometry", "'" + geometry + "' is not six numbers");
    // The casts narrow without checking. For example, 70000 pages per block becomes 70000 − 65536
    // = 4464 in the uint16_t.
    c.mpCode.geometry = {uint16_t(g[0]), uint16_t(g[1]), uint16_t(g[2]), uint8_t(g[3]), uint8_t(g[4]), uint8_t(g[5])};
    if (!parseChecksums(reader.text("code_checksums"), &c.mpCode))
      reader.fail("code_checksums", "expected twelve hex checksums");
  }
  c.flashInitialised = reader.integer("flash_initialised", 0, 1, 0) == 1;
  // Positions of the fixed array that the returned bytes do not cover keep their zero.
  std::vector<uint8_t> params = reader.bytes("flash_parameters", c.flashParameters.size(), false);
  std::copy(params.begin(), params.end(), c.flashParameters.begin());
  c.systemAssigned = reader.integer("system_assigned", 0, 1, 0) == 1;
  c.zoneTableWritten = reader.integer("zone_table_written", 0, 1, 0) == 1;
  c.arrangedVu = reader.integer("arranged_vu", 0, 1, 0) == 1;
  c.cardSizeMb = static_cast<uint32_t>(reader.integer("card_size_mb", 0, 0xFFFF, 0));
  c.syndromeKept = reader.integer("syndrome_kept", 0, 1, 0) == 1;
  c.banksKept = static_cast<uint16_t>(reader.integer("banks_kept", 0, 0x0FFE, 0));
  c.initialTableKept = reader.integer("initial_table_kept", 0, 1, 0) == 1;
  std::vector<uint8_t> pages = reader.bytes("programmed_pages", c.programmedPages.size(), false);
  std::copy(pages.begin(), pages.end(), c.programmedPages.begin());
  c.dbtKept = static_cast<uint8_t>(reader.integer("dbt_kept", 0, 0x0F, 0));
  c.dptKept = static_cast<uint8_t>(reader.integer("dpt_kept", 0, 0x0F, 0));
  c.restarts = static_cast<uint32_t>(reader.integer("restarts", 0, UINT32_MAX, 0));
  PasswordState& p = c.protection;
  std::vector<uint8_t> password = reader.bytes("password", p.password.size(), false);
  std::copy(password.begin(), password.end(), p.password.begin());
  p.locked = reader.integer("area_locked", 0, 1, 0) == 1;
  // The range starts at 1 because a limit of 0 would make lockedOut true from power-on.
  p.retryLimit = static_cast<uint8_t>(reader.integer("retry_limit", 1, 255, DefaultRetryLimit));
  p.wrongCount = static_cast<uint8_t>(reader.integer("wrong_passwords", 0, 255, 0));
  // -1 keeps the default meaning; protectedUnit in Drive.cpp resolves it to the last removable
  // unit.
  p.protectedUnit = static_cast<int>(reader.integer("protected_unit", -1, 255, -1));
  state = c;
}

// There is one blob per chip enable; for example, dbtBlob(2) is "dbt2.bin".
std::string dbtBlob(int ce) { return "dbt" + std::to_string(ce) + ".bin"; }
std::string dptBlob(int ce) { return "dpt" + std::to_string(ce) + ".bin"; }

bool writeBlob(const std::string& driveFolder, const std::string& name, uint64_t offset, const uint8_t* data,
               size_t size, bool truncate) {
  // Without truncate, bytes of the blob beyond the written range are kept.
  int fd = ::open((driveFolder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, data, size, int64_t(offset));
  // close is checked as well, so a failing close reports false even when every write succeeded.
  return ::close(fd) == 0 && ok;
}

// The blob is read in 64 KiB chunks until readAll returns zero or less. On a read error, the bytes
// gathered so far are returned.
std::vector<uint8_t> readBlob(const std::string& driveFolder, const std::string& name) {
  std::vector<uint8_t> out;
  int fd = ::open((driveFolder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t buf[65536];
  int64_t n;
  while ((n = readAll(fd, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

}  // namespace sim
