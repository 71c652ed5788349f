// The seam between the Win32 stand-in and the simulated rig it runs on.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sim {
class Machine;
}

namespace platform {

// Makes every later Win32 call run on this machine (tests, or a program that chose its rig).
void AttachMachine(std::shared_ptr<sim::Machine> machine);
// Connects to the rig named by LOCKWARDEN_RIG, or to the default rig; false with a message when
// the rig cannot be read. Does nothing when a machine is attached already.
bool ConnectRig(std::string* error);
// The attached machine; connects on first use and, when even that fails, prints why and ends the
// process, since no Win32 call can work without a machine.
sim::Machine& CurrentMachine();

// What programs asked the shell to open, one line each ("Open explorer E:\"), oldest first.
std::vector<std::string> ShellRequests();
void ClearShellRequests();

}  // namespace platform
