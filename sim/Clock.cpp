// The rig's clock: real or simulated milliseconds.
#include "sim/Clock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sim {

namespace {
// Simulated time starts well past zero so that stored deadlines and tick differences behave as
// they do on a machine that has been running a while.
constexpr uint64_t SimulatedEpochMs = 1'000'000;
}  // namespace

Clock::Mode Clock::modeFromEnvironment() {
  const char* value = std::getenv("LOCKWARDEN_CLOCK");
  return value && std::strcmp(value, "instant") == 0 ? Mode::Instant : Mode::Real;
}

Clock::Clock(Mode mode) : mode_(mode), simulatedMs_(SimulatedEpochMs) {}

[[gnu::hot]] uint64_t Clock::nowMs() const {
  if (mode_ == Mode::Instant) return simulatedMs_.load();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::sleepMs(uint64_t ms) {
  if (mode_ == Mode::Instant) {
    simulatedMs_ += ms;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace sim
