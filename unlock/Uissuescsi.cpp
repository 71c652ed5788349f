// IssueScsi: one command record sent in one direction through the pass-through.
#include "unlock/Uissuescsi.h"

#include <cstring>

namespace Sentrel {

// Fills the caller's layer (when given) with TransportFailed first, so each early false return
// says that no command reached the drive.
bool IssueScsi(ScsiCommandRecord& record, int direction, uint8_t* sense, ScsiLayer* layer) {
  if (layer) *layer = ScsiLayer::TransportFailed;
  bool lengthFits = record.DataLength >= 0 && record.DataLength <= ScsiDataSize;
  // A length outside 0..ScsiDataSize becomes 0 here. Data-in and data-out return before using it,
  // and no-data sends no buffer at all.
  uint32_t length = lengthFits ? uint32_t(record.DataLength) : 0;
  switch (direction) {
    case ScsiDataOut:
      if (!lengthFits) return false;
      return ScsiPassThroughCall(record.Device, record.Cdb, nullptr, 0, record.Data, length, sense, layer);
    case ScsiDataIn:
      if (!lengthFits) return false;
      // Clears the whole buffer and not only DataLength bytes, so any byte the drive leaves
      // unfilled reads as zero.
      std::memset(record.Data, 0, sizeof record.Data);
      return ScsiPassThroughCall(record.Device, record.Cdb, record.Data, length, nullptr, 0, sense, layer);
    case ScsiNoData:
      return ScsiPassThroughCall(record.Device, record.Cdb, nullptr, 0, nullptr, 0, sense, layer);
    default: return false;
  }
}

}  // namespace Sentrel
