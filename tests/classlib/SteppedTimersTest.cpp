// Timers stepped on the rig's clock: tick order and times, restarts inside a tick, and the hand-back
// to the event loop's clock.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "classlib/ExtCtrls.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TempRig.h"

namespace {

struct Tick {
  char timer;
  DWORD at;  // rig ms since the stepping began
  // The defaulted == lets whole vectors of ticks be compared, and operator<< prints them as
  // timer@ms when a check fails.
  bool operator==(const Tick&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tick& t) { return os << t.timer << "@" << t.at; }

class SteppedTimers : public testing::Test {
 protected:
  testing_support::TempRig rig;
  std::vector<Tick> ticks;
  DWORD start = 0;

  void Record(TTimer& timer, char name) {
    // The handler records the time since start, so each tick's time is in rig ms from when the
    // stepping began.
    timer.OnTimer = [this, name](TObject*) { ticks.push_back({name, GetTickCount() - start}); };
  }
};

TEST_F(SteppedTimers, TicksRunInDeadlineOrderAtTheirTimesOnTheRigsClock) {
  TTimer a(nullptr), b(nullptr), off(nullptr);
  a.Interval = 300;
  b.Interval = 500;
  off.Enabled = false;
  Record(a, 'a');
  Record(b, 'b');
  Record(off, 'x');
  TSteppedTimers stepped;
  // start is taken once the stepper exists and the countdowns have begun.
  start = GetTickCount();
  EXPECT_EQ(a.RemainingTime(), 300);
  // A disabled timer reports -1.
  EXPECT_EQ(off.RemainingTime(), -1);
  stepped.Advance(1000);
  // a ticks at 300, 600 and 900, b at 500 and 1000, sorted by deadline. x, being disabled, never
  // ticks.
  EXPECT_EQ(ticks, (std::vector<Tick>{{'a', 300}, {'b', 500}, {'a', 600}, {'a', 900}, {'b', 1000}}));
  EXPECT_EQ(GetTickCount() - start, 1000u);
  // a last ticked at 900 and is next due at 1200, so 200 ms remain at 1000.
  EXPECT_EQ(a.RemainingTime(), 200);
}

// A handler that changes the interval starts the next countdown from its own tick; turning a
// timer on starts one from then.
TEST_F(SteppedTimers, ChangesInsideATickCountFromThatTick) {
  TTimer blink(nullptr), late(nullptr);
  blink.Interval = 700;
  late.Enabled = false;
  late.Interval = 100;
  int blinks = 0;
  blink.OnTimer = [&](TObject*) {
    ticks.push_back({'k', GetTickCount() - start});
    blink.Interval = blink.Interval == 800 ? 400 : 800;
    if (++blinks == 3) blink.Enabled = false;
  };
  Record(late, 'l');
  TSteppedTimers stepped;
  start = GetTickCount();
  stepped.Advance(250);
  late.Enabled = true;
  stepped.Advance(5000);
  std::vector<Tick> blinkTicks, lates;
  for (const Tick& t : ticks) (t.timer == 'k' ? blinkTicks : lates).push_back(t);
  // The first blink comes at 700. Its handler sets 800, so the next is at 1500, then 400 gives
  // 1900, where the third blink disables the timer.
  EXPECT_EQ(blinkTicks, (std::vector<Tick>{{'k', 700}, {'k', 1500}, {'k', 1900}}));
  // late is turned on at 250 and ticks every 100 ms from 350 through 5250, the end of both
  // advances: 50 ticks.
  ASSERT_EQ(lates.size(), 50u);  // 350, 450, .. 5250
  EXPECT_EQ(lates.front(), (Tick{'l', 350}));
  EXPECT_EQ(lates.back(), (Tick{'l', 5250}));
  EXPECT_EQ(blink.RemainingTime(), -1);
}

TEST_F(SteppedTimers, RunNextTickStopsAtTheLimitAndTheTimersGoBackToTheEventLoop) {
  TTimer a(nullptr);
  a.Interval = 5;
  Record(a, 'a');
  {
    TSteppedTimers stepped;
    start = GetTickCount();
    // a is due in 5 ms, so a limit of 4 runs nothing, and the clock does not move.
    EXPECT_FALSE(stepped.RunNextTick(4));
    EXPECT_EQ(GetTickCount(), start);
    EXPECT_TRUE(stepped.RunNextTick(5));
    EXPECT_EQ(ticks, (std::vector<Tick>{{'a', 5}}));
    // A second stepper cannot be made while one exists.
    EXPECT_THROW(TSteppedTimers(), EInvalidOperation);
  }
  ticks.clear();
  // Once the stepper is gone, the timer ticks again on the real event loop.
  EXPECT_TRUE(testing_support::RunEventsUntil([&] { return ticks.size() >= 2; }));
}

}  // namespace
