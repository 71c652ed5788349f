// The unlock program's vendor commands, its INQUIRY and the device serial query.
#include "unlock/Ucmd.h"

#include <cstring>

#include "unlock/Uissuescsi.h"

namespace Sentrel {

namespace {

// The drive's answer to a refused unlock or change: DATA PROTECT, LOGICAL UNIT ACCESS NOT
// AUTHORIZED, with the tries it still allows in the information field (0: locked out until it is
// plugged in again).
constexpr uint8_t SenseKeyDataProtect = 0x07;
constexpr uint8_t AscAccessNotAuthorized = 0x74;
constexpr uint8_t AscqAccessNotAuthorized = 0x71;
constexpr uint8_t SenseInformationValid = 0x80;

// Writes through a volatile pointer so the compiler cannot drop the zeroing as dead stores, even
// when the block is about to be destroyed.
void volatileZero(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

// Copies at most PasswordSize bytes and no terminator, so a longer text is cut off and a shorter
// one leaves the rest of the field holding what it held before; for "abc" only 3 bytes change.
void copyPassword(uint8_t* to, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  std::memcpy(to, text, n < PasswordSize ? n : PasswordSize);
}

// A vendor command's block (zeroed by the caller): opcode, group, sub-command and the guard.
void startCdb(uint8_t* cdb, uint8_t group, uint8_t sub, bool guarded) {
  cdb[0] = 0xF1;
  cdb[1] = group;
  cdb[2] = sub;
  // Only guarded commands carry the two guard bytes, in the block's last two positions; unguarded
  // ones keep the caller's zeros there.
  if (guarded) {
    cdb[14] = CommandGuard[0];
    cdb[15] = CommandGuard[1];
  }
}

// Starts a vendor command: the record zeroed, its block started.
void startCommand(ScsiCommandRecord& r, HANDLE handle, uint8_t group, uint8_t sub, bool guarded) {
  r.Device = handle;
  startCdb(r.Cdb, group, sub, guarded);
}

// Picks the caller's answer, or the local one when none was given, and resets it in either case so
// no sense from an earlier command survives.
CommandAnswer& answerOf(CommandAnswer* answer, CommandAnswer& local) {
  CommandAnswer& a = answer ? *answer : local;
  a = CommandAnswer{};
  return a;
}

bool issue(ScsiCommandRecord& r, int direction, CommandAnswer* answer) {
  // A null answer still needs somewhere for the sense to land; the local one is thrown away when
  // issue returns.
  CommandAnswer local;
  CommandAnswer& a = answerOf(answer, local);
  return IssueScsi(r, direction, a.Sense, &a.Layer);
}

}  // namespace

PasswordBlock::~PasswordBlock() { Clear(); }
void PasswordBlock::Clear() { volatileZero(Bytes, sizeof Bytes); }
void PasswordBlock::SetPassword(const char* text) { copyPassword(Bytes, text); }
void PasswordBlock::SetNewPassword(const char* text) { copyPassword(Bytes + PasswordSize, text); }

PasswordVerdict ReadPasswordVerdict(const CommandAnswer& answer) {
  PasswordVerdict v;
  // Any other failure that is not the access-not-authorized sense below returns v with its default
  // fields.
  if (answer.Layer == ScsiLayer::Good) {
    v.Refusal = PasswordRefusal::None;
    return v;
  }
  const uint8_t* s = answer.Sense;
  // Checks fixed-format sense: response code 0x70 with the valid bit masked off, the sense key in
  // the low nibble of byte 2, and ASC and ASCQ in bytes 12 and 13.
  bool notAuthorized = answer.Layer == ScsiLayer::DeviceRefused && (s[0] & 0x7F) == 0x70 &&
                       (s[2] & 0x0F) == SenseKeyDataProtect && s[12] == AscAccessNotAuthorized &&
                       s[13] == AscqAccessNotAuthorized;
  if (!notAuthorized) return v;
  // Without the valid bit the information field means nothing, so the refusal counts as a wrong
  // password and Remaining keeps its default.
  if (!(s[0] & SenseInformationValid)) {
    v.Refusal = PasswordRefusal::WrongPassword;
    return v;
  }
  // Bytes 3 to 6 are the information field, big-endian: 00 00 00 03 gives 3 tries left, 0 gives
  // LockedOut, and anything above 255 is clamped to 255.
  uint32_t remaining = uint32_t(s[3]) << 24 | uint32_t(s[4]) << 16 | uint32_t(s[5]) << 8 | s[6];
  v.Refusal = remaining == 0 ? PasswordRefusal::LockedOut : PasswordRefusal::WrongPassword;
  v.Remaining = remaining > 255 ? 255 : int(remaining);
  return v;
}

HANDLE OpenDrive(char letter) {
  char path[] = "\\\\.\\C:";
  // Index 4 is the letter in the volume path, so 'E' opens \\.\E:.
  path[4] = letter;
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

void CloseDriveHandle(HANDLE handle) {
  // Lets callers close unconditionally after OpenDrive, even when it failed.
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// The drive takes the passwords from the caller's block itself, so that no copy of them is made,
// and the block is wiped before the function returns, whatever the drive answered.
bool S_SendPassword(HANDLE handle, uint8_t targetArea, PasswordBlock& block, bool change, CommandAnswer* answer) {
  uint8_t cdb[16] = {};
  startCdb(cdb, 0x06, 0x00, true);
  cdb[3] = targetArea;
  // The same group and sub-command either unlocks (0x03) or changes the password (0x04), which
  // takes the new password from the block's second half.
  cdb[4] = change ? 0x04 : 0x03;
  CommandAnswer local;
  CommandAnswer& a = answerOf(answer, local);
  bool ok = ScsiPassThroughCall(handle, cdb, nullptr, 0, block.Bytes, sizeof block.Bytes, a.Sense, &a.Layer);
  // Cleared even when the call failed, so a refused or broken attempt leaves no password behind.
  block.Clear();
  return ok;
}

bool S_Lock(HANDLE handle, uint8_t targetArea, CommandAnswer* answer) {
  ScsiCommandRecord r;
  startCommand(r, handle, 0x06, 0x01, true);
  r.Cdb[3] = targetArea;
  r.Cdb[4] = 0x03;
  return issue(r, ScsiNoData, answer);
}

bool S_CheckPassword(HANDLE handle, uint8_t targetArea, CommandAnswer* answer) {
  ScsiCommandRecord r;
  // Differs from S_Lock only in its sub-command; neither moves any data.
  startCommand(r, handle, 0x06, 0x02, true);
  r.Cdb[3] = targetArea;
  r.Cdb[4] = 0x03;
  return issue(r, ScsiNoData, answer);
}

bool S_SetRetryTimes(HANDLE handle, uint8_t passwordId, uint8_t retryCount, CommandAnswer* answer) {
  ScsiCommandRecord r;
  startCommand(r, handle, 0x30, 0x02, true);
  r.Cdb[3] = passwordId;
  r.Cdb[4] = retryCount;
  return issue(r, ScsiNoData, answer);
}

bool S_ReadInitialTable(HANDLE handle, uint8_t* table, CommandAnswer* answer) {
  ScsiCommandRecord r;
  startCommand(r, handle, 0x07, 0x00, false);
  r.DataLength = InitialTableSize;
  if (!issue(r, ScsiDataIn, answer)) return false;
  // The table is written only when the command succeeded; on failure it keeps its old contents.
  std::memcpy(table, r.Data, InitialTableSize);
  return true;
}

std::string InquiryText(const uint8_t* data) {
  std::string text;
  // Bytes 8 to 35 of standard INQUIRY data hold vendor, product and revision; non-printable bytes
  // are skipped, so the fields run together into one string for InquiryMatches to search.
  for (int i = 8; i < 36; ++i)
    if (data[i] >= 0x20 && data[i] <= 0x7F) text += char(data[i]);
  return text;
}

bool InquiryMatches(const std::string& text, const std::string& vender, const std::string& product) {
  // An empty name would be found in any text, so it never counts as a match.
  if (vender.empty() || product.empty()) return false;
  return text.find(vender) != std::string::npos && text.find(product) != std::string::npos;
}

bool ReadInquiryText(char letter, std::string* text) {
  HANDLE h = OpenDrive(letter);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Through the shared sender: only a call that succeeded with GOOD carries INQUIRY data.
  const uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
  uint8_t data[36] = {};
  bool ok = ScsiPassThroughBlock(h, cdb, sizeof cdb, InquiryTimeoutSeconds, data, sizeof data, nullptr, 0, nullptr);
  CloseDriveHandle(h);
  if (!ok) return false;
  *text = InquiryText(data);
  return true;
}

bool ReadDeviceSerial(char letter, std::string* serial) {
  HANDLE h = OpenDrive(letter);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = ReadHandleSerial(h, serial);
  CloseDriveHandle(h);
  return ok;
}

bool ReadHandleSerial(HANDLE handle, std::string* serial) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  uint8_t out[512] = {};
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out, sizeof out, &returned,
                            nullptr);
  // Output shorter than the descriptor cannot hold a serial offset.
  if (!ok || returned < sizeof(STORAGE_DEVICE_DESCRIPTOR)) return false;
  STORAGE_DEVICE_DESCRIPTOR d;
  std::memcpy(&d, out, sizeof d);
  // Offset 0 means the device reports no serial; an offset at or past returned points outside the
  // filled output.
  if (d.SerialNumberOffset == 0 || d.SerialNumberOffset >= returned) return false;
  const char* s = reinterpret_cast<const char*>(out + d.SerialNumberOffset);
  size_t n = strnlen(s, returned - d.SerialNumberOffset);
  // The serial needs a terminator inside the returned bytes; an empty or unterminated string is
  // refused.
  if (n == 0 || n == returned - d.SerialNumberOffset) return false;
  serial->assign(s, n);
  return true;
}

}  // namespace Sentrel
