// What a command sent to a simulated drive carries, and the outcome the drive gives back.
#pragma once

#include <cstdint>

namespace sim {

enum class Direction { In, Out };

// SCSI sense keys and codes the rig answers with.
// Status bytes of a command (SAM).
constexpr uint8_t StatusGood = 0x00;
constexpr uint8_t StatusCheckCondition = 0x02;

constexpr uint8_t SenseNotReady = 0x02;
constexpr uint8_t SenseMediumError = 0x03;
constexpr uint8_t SenseIllegalRequest = 0x05;
constexpr uint8_t SenseUnitAttention = 0x06;
constexpr uint8_t SenseDataProtect = 0x07;
constexpr uint8_t AscInvalidOpcode = 0x20;
constexpr uint8_t AscLbaOutOfRange = 0x21;
constexpr uint8_t AscInvalidFieldInCdb = 0x24;
constexpr uint8_t AscMediumNotPresent = 0x3A;
constexpr uint8_t AscNotReady = 0x04;
constexpr uint8_t AscWriteProtected = 0x27;
// The unlock commands' refusals. A refused unlock or change: DATA PROTECT, LOGICAL UNIT ACCESS NOT
// AUTHORIZED (74/71), the tries still allowed in the information field, 0 once the drive refuses
// every unlock until it is plugged in again. A query of an area without password: ILLEGAL REQUEST,
// SECURITY ERROR (74/00). A locked protected unit: NOT READY, MEDIUM NOT PRESENT.
constexpr uint8_t AscSecurity = 0x74;
constexpr uint8_t AscqAccessNotAuthorized = 0x71;
constexpr uint8_t AscqSecurityError = 0x00;

// Windows error the transport reports when the controller refuses a command outright.
constexpr uint32_t RefusedLastError = 1117;     // ERROR_IO_DEVICE
constexpr uint32_t GoneLastError = 1167;        // ERROR_DEVICE_NOT_CONNECTED
constexpr uint32_t TimeoutLastError = 121;       // ERROR_SEM_TIMEOUT: the caller's time-out passed

struct Outcome {
  // NoByteCount: the call succeeds and reports GOOD but leaves the caller's returned-byte count as
  // it was (a transport that answers without saying how much it moved); the drive saw nothing.
  enum class Kind { Good, CheckCondition, TransportFailed, NoByteCount };
  Kind kind = Kind::Good;
  uint8_t senseKey = 0, asc = 0, ascq = 0;  // CheckCondition
  uint32_t lastError = 0;                   // TransportFailed
  bool informationValid = false;            // CheckCondition: the sense data's information field
  uint32_t information = 0;

  static Outcome good() { return {}; }
  static Outcome check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    return {Kind::CheckCondition, key, asc, ascq, 0};
  }
  static Outcome transportFailed(uint32_t lastError) { return {Kind::TransportFailed, 0, 0, 0, lastError}; }
  static Outcome noByteCount() { return {Kind::NoByteCount}; }
  static Outcome illegalRequest() { return check(SenseIllegalRequest, AscInvalidOpcode); }
  bool isGood() const { return kind == Kind::Good; }
};

// One command as the drive sees it. data holds length bytes: filled by the drive for In, read for
// Out. timeoutMs is how long the caller waits on the rig's clock (0: without limit): a command
// whose modelled delay would outlast it waits until then, is not carried out, and fails with
// TimeoutLastError.
struct Command {
  const uint8_t* cdb;  // 16 bytes
  Direction direction;
  uint8_t* data;
  uint32_t length;
  uint64_t timeoutMs = 0;
};

}  // namespace sim
