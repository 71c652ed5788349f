// The owner record beside a stored defect table: the flash ID and USB serial of the drive it was made from.
#pragma once

#include <cstdint>
#include <string>

struct TableOwner {
  uint8_t FlashId[24] = {};
  std::string UsbSerial;
};

// The record of a table file (a Windows path): the same path with ".own" appended, so that the
// table keeps its own name and format.
std::string OwnerRecordPath(const std::string& tablePath);
// Writes the record beside the table; false when it cannot be written.
bool SaveTableOwner(const std::string& tablePath, const TableOwner& owner);
// 0 when the record beside the table names this owner; ERR_DEFECT_TABLE_FOREIGN when it names
// another drive, or is missing or unreadable (a table of unknown origin is never sent).
int CheckTableOwner(const std::string& tablePath, const TableOwner& owner);
