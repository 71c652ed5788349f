// The unlock program's vendor commands: open and close a unit, password, lock, query, retry limit
// and table read, and how the drive's refusals read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/windows.h"
#include "unlock/uSCSI.h"

namespace Sentrel {

// Command bytes 14 and 15 of the F1 06 and F1 30 commands: the value the drive's firmware checks
// before it accepts them. A protocol constant, not a secret.
constexpr uint8_t CommandGuard[2] = {0x5A, 0xC3};

// Command byte 3 of the password, lock and query commands: the protected area.
constexpr uint8_t TargetAreaLun0 = 8;
constexpr uint8_t TargetAreaLun1 = 9;

constexpr size_t PasswordSize = 16;
constexpr uint32_t InitialTableSize = 2048;

// The 32 data bytes of S_SendPassword: bytes 0-15 the password (unlock) or the old password
// (change), bytes 16-31 zero (unlock) or the new password (change). A password is its ANSI bytes as
// typed, at most 16, the rest zero.
struct PasswordBlock {
  uint8_t Bytes[2 * PasswordSize] = {};
  // Wipes the block; the compiler may not drop it as a dead store.
  ~PasswordBlock();
  void Clear();
  void SetPassword(const char* text);     // bytes 0-15
  void SetNewPassword(const char* text);  // bytes 16-31
};

// How a command ended, with the drive's sense data when it refused.
struct CommandAnswer {
  ScsiLayer Layer = ScsiLayer::TransportFailed;
  uint8_t Sense[SenseAreaSize] = {};
};

// What a refused unlock or change means, read from the sense data the drive gave.
enum class PasswordRefusal {
  None,           // the command was accepted
  WrongPassword,  // a definite wrong password; Remaining says how many tries the drive still allows
  LockedOut,      // the drive refuses unlocks until it is plugged in again
  Other,          // refused for another reason (a wrong guard, a transport failure: see Layer)
};
struct PasswordVerdict {
  PasswordRefusal Refusal = PasswordRefusal::Other;
  int Remaining = -1;  // WrongPassword: tries left, as the drive reports them; -1 when not reported
};
PasswordVerdict ReadPasswordVerdict(const CommandAnswer& answer);

// "\\.\X:" opened for reading and writing; INVALID_HANDLE_VALUE on failure (nothing reported).
HANDLE OpenDrive(char letter);
void CloseDriveHandle(HANDLE handle);

// Each command: true when the drive accepted it; answer (may be null) tells how it ended.
// Unlock (change false: bytes 0-15 the password) or change (bytes 0-15 old, 16-31 new). The block
// is the command's data as it is (no copy of it is made) and is wiped when the function returns, in
// every case.
bool S_SendPassword(HANDLE handle, uint8_t targetArea, PasswordBlock& block, bool change,
                    CommandAnswer* answer = nullptr);
bool S_Lock(HANDLE handle, uint8_t targetArea, CommandAnswer* answer = nullptr);
// True: the drive has a password set for the area. False with answer->Layer DeviceRefused: it has
// none; with TransportFailed: the drive did not answer, which says nothing about a password.
bool S_CheckPassword(HANDLE handle, uint8_t targetArea, CommandAnswer* answer = nullptr);
bool S_SetRetryTimes(HANDLE handle, uint8_t passwordId, uint8_t retryCount, CommandAnswer* answer = nullptr);
// Reads the drive's 2048-byte initial table into table; on failure table is left as it was.
bool S_ReadInitialTable(HANDLE handle, uint8_t* table, CommandAnswer* answer = nullptr);

// The INQUIRY text of 36 bytes of standard data: bytes 8..35 (vendor, product, revision) in this
// order, keeping only the bytes from 0x20 to 0x7F.
std::string InquiryText(const uint8_t* data);
// True when text contains both match texts, case-sensitive, anywhere; an empty match text is found
// nowhere.
bool InquiryMatches(const std::string& text, const std::string& vender, const std::string& product);
// Opens the unit, sends INQUIRY (2 s) and closes it; false when the open or the call fails.
bool ReadInquiryText(char letter, std::string* text);
// The serial number of the USB device a unit belongs to, as the storage stack reports it; false
// when the unit cannot be opened or reports none.
bool ReadDeviceSerial(char letter, std::string* serial);
// The same for a unit already open: the device behind that handle, which a re-plug never changes
// (a handle of a drive that left answers nothing).
bool ReadHandleSerial(HANDLE handle, std::string* serial);

}  // namespace Sentrel
