// Attaching the Win32 stand-in to a simulated machine: explicitly, by LOCKWARDEN_RIG, or the default rig.
#include "platform/Rig.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "sim/Machine.h"

namespace platform {

namespace {
std::mutex attachMutex;
std::shared_ptr<sim::Machine> attached;
// The attached machine for the calls' fast path: every Win32 call asks for it, and a load costs
// them no lock. It changes only together with attached, under the lock.
std::atomic<sim::Machine*> current{nullptr};

// The machine let go is destroyed only after the fast path names the new one.
void attach(std::shared_ptr<sim::Machine> machine) {
  std::shared_ptr<sim::Machine> previous = std::exchange(attached, std::move(machine));
  current.store(attached.get(), std::memory_order_release);
}
}  // namespace

void AttachMachine(std::shared_ptr<sim::Machine> machine) {
  std::lock_guard lock(attachMutex);
  attach(std::move(machine));
}

bool ConnectRig(std::string* error) {
  std::lock_guard lock(attachMutex);
  if (attached) return true;
  const char* named = std::getenv("LOCKWARDEN_RIG");
  std::unique_ptr<sim::Machine> m =
      named && *named ? sim::Machine::open(named, error) : sim::Machine::openDefault(error);
  if (!m) return false;
  attach(std::move(m));
  return true;
}

[[gnu::hot]] sim::Machine& CurrentMachine() {
  if (sim::Machine* m = current.load(std::memory_order_acquire)) return *m;
  std::string error;
  if (!ConnectRig(&error)) {
    std::fprintf(stderr, "cannot start on the simulated rig: %s\n", error.c_str());
    std::exit(2);
  }
  std::lock_guard lock(attachMutex);
  return *attached;
}

}  // namespace platform
