// Test support: running the GUI event loop for a while or until a condition holds.
#include "tests/support/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace testing_support {

namespace {

// Runs the event loop until stop() holds. The thread sleeps between events instead of spinning, so
// that a worker on the other core keeps it: an event posted to it (a worker's hand-over) wakes it at
// once, and a timer of lookMs looks at stop() for what posts nothing (a worker that ended).
template <class Stop>
void RunEventsWhile(Stop stop, int lookMs = 1) {
  QTimer wake;
  wake.start(lookMs);
  while (!stop()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs, int lookMs) {
  QElapsedTimer clock;
  clock.start();
  bool met = false;
  RunEventsWhile([&] { return (met = done()) || clock.elapsed() > timeoutMs; }, lookMs);
  return met;
}

void RunEventsFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  RunEventsWhile([&] { return clock.elapsed() >= ms; });
}

}  // namespace testing_support
