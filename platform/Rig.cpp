// Attaching the Win32 stand-in to a simulated machine: explicitly, by LOCKWARDEN_RIG, or the default rig.
#include "platform/Rig.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim/Machine.h"

namespace platform {

namespace {
std::mutex attachMutex;
std::shared_ptr<sim::Machine> attached;
}  // namespace

void AttachMachine(std::shared_ptr<sim::Machine> machine) {
  std::lock_guard lock(attachMutex);
  attached = std::move(machine);
}

bool ConnectRig(std::string* error) {
  std::lock_guard lock(attachMutex);
  if (attached) return true;
  const char* named = std::getenv("LOCKWARDEN_RIG");
  std::unique_ptr<sim::Machine> m =
      named && *named ? sim::Machine::open(named, error) : sim::Machine::openDefault(error);
  if (!m) return false;
  attached = std::move(m);
  return true;
}

sim::Machine& CurrentMachine() {
  {
    std::lock_guard lock(attachMutex);
    if (attached) return *attached;
  }
  std::string error;
  if (!ConnectRig(&error)) {
    std::fprintf(stderr, "cannot start on the simulated rig: %s\n", error.c_str());
    std::exit(2);
  }
  std::lock_guard lock(attachMutex);
  return *attached;
}

}  // namespace platform
