// The rig's clock: real wall-clock time by default, or simulated time that a wait advances at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

class Clock {
 public:
  enum class Mode { Real, Instant };

  // Instant when the environment says LOCKWARDEN_CLOCK=instant, else Real.
  static Mode modeFromEnvironment();

  explicit Clock(Mode mode = modeFromEnvironment());

  Mode mode() const { return mode_; }
  // Milliseconds since the Unix epoch (Real) or since the simulated start (Instant); stored
  // absolute times of the rig use this scale.
  uint64_t nowMs() const;
  // Real: sleeps. Instant: advances the simulated time by ms and returns at once.
  void sleepMs(uint64_t ms);

 private:
  Mode mode_;
  std::atomic<uint64_t> simulatedMs_;
};

}  // namespace sim
