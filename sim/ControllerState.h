// The flash controller's own state inside a simulated drive: what it has been sent and keeps.
#pragma once

#include <cstdint>

namespace sim {

class StateFile;
class StateReader;

// Status bytes the controller answers in DD 04 after refusing a command. One list, so that the
// rig and its tests agree on every cause.
enum ControllerStatus : uint8_t {
  StatusNone = 0x00,           // nothing failed since the last DD 04
};

struct ControllerState {
  uint8_t lastStatus = StatusNone;  // DD 04 answers it; a refusal sets it
};

// Saved to and loaded from the [controller] section of the drive's state file.
void saveController(const ControllerState& state, StateFile& file);
void loadController(ControllerState& state, const StateFile& file, StateReader& reader);

}  // namespace sim
