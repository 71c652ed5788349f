// Saving and loading the flash controller's state.
#include "sim/ControllerState.h"

#include "sim/StateFile.h"

namespace sim {

void saveController(const ControllerState& state, StateFile& file) {
  auto& s = file.section("controller");
  s.setHex("last_status", state.lastStatus);
}

void loadController(ControllerState& state, const StateFile& file, StateReader& reader) {
  (void)file;
  state.lastStatus = static_cast<uint8_t>(reader.integer("last_status", 0, 255, 0));
}

}  // namespace sim
