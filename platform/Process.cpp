// Process start-up of the Win32 subset: the machine behind every call is ready before the first one.
#include "platform/Process.h"

#include "platform/Rig.h"

namespace platform {

std::string StartProcess() {
  std::string error;
  if (ConnectRig(&error)) return {};
  return "The simulated rig cannot be used: " + error;
}

}  // namespace platform
