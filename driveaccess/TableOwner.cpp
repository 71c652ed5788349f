// Owner records of the stored defect tables, as two text lines: "FlashId=<48 hex digits>" and "UsbSerial=<text>".
#include "driveaccess/TableOwner.h"

#include <cstdio>
#include <vector>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Vendor_cmd.h"
#include "platform/windows.h"

namespace {

// Builds the exact record text: the 24 FlashId bytes as 48 upper-case hex digits (byte 0x2C gives
// "2C"), then the USB serial, each line ending in CR LF.
std::string RecordText(const TableOwner& owner) {
  std::string text = "FlashId=";
  char hex[3];
  for (uint8_t b : owner.FlashId) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    text += hex;
  }
  return text + "\r\nUsbSerial=" + owner.UsbSerial + "\r\n";
}

}  // namespace

// An empty table path gives an empty record path, which both callers treat as failure.
std::string OwnerRecordPath(const std::string& tablePath) { return tablePath.empty() ? tablePath : tablePath + ".own"; }

bool SaveTableOwner(const std::string& tablePath, const TableOwner& owner) {
  std::string path = OwnerRecordPath(tablePath);
  if (path.empty()) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text = RecordText(owner);
  DWORD written = 0;
  // A short write counts as failure even when WriteFile itself succeeds.
  bool ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
  // CloseHandle comes first so the handle is closed whether or not the write succeeded.
  return CloseHandle(file) && ok;
}

int CheckTableOwner(const std::string& tablePath, const TableOwner& owner) {
  std::vector<uint8_t> bytes;
  std::string path = OwnerRecordPath(tablePath);
  if (path.empty() || !ReadWholeFile(path, &bytes)) return ERR_DEFECT_TABLE_FOREIGN;
  // The whole file must equal the record byte for byte, so lower-case hex or a missing final CR LF
  // makes the table foreign.
  return std::string(bytes.begin(), bytes.end()) == RecordText(owner) ? 0 : ERR_DEFECT_TABLE_FOREIGN;
}
