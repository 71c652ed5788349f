// The unlock program's command record and IssueScsi, which sends one record in one direction.
#pragma once

#include <cstdint>

#include "platform/windows.h"
#include "unlock/uSCSI.h"

namespace Sentrel {

constexpr int32_t ScsiDataSize = 65540;

// One vendor command with its data. Command functions build it as a zeroed local and set only what
// they need, so every command byte they do not name is 0.
struct ScsiCommandRecord {
  HANDLE Device = INVALID_HANDLE_VALUE;  // the opened volume of the unit
  uint8_t Cdb[16] = {};                  // opcode, group, sub-command, parameters from byte 3
  uint8_t Data[ScsiDataSize] = {};       // the data phase, in either direction
  int32_t DataLength = 0;                // bytes moved in the data phase
};

enum ScsiDirection { ScsiDataOut = 0, ScsiDataIn = 1, ScsiNoData = 2 };

// Sends record in direction: data-out sends Data[0..DataLength); data-in clears Data, then the drive
// fills DataLength bytes of it; no-data sends no buffer. False without sending for an unknown
// direction or a DataLength outside 0..ScsiDataSize (0 for ScsiNoData is not checked). sense (32
// bytes, may be null) and layer (may be null) as ScsiPassThrough gives them.
bool IssueScsi(ScsiCommandRecord& record, int direction, uint8_t* sense = nullptr, ScsiLayer* layer = nullptr);

}  // namespace Sentrel
