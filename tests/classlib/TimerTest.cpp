// TTimer: ticks, the class library's restart rules, and errors in its handler.
#include <gtest/gtest.h>

#include "classlib/ExtCtrls.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/EventLoop.h"

namespace {

using testing_support::RunEventsFor;
using testing_support::RunEventsUntil;

TEST(Timer, TicksWhileEnabled) {
  TTimer timer(nullptr);
  int ticks = 0;
  timer.Interval = 5;
  timer.OnTimer = [&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
  };
  EXPECT_TRUE(RunEventsUntil([&] { return ticks >= 3; }));
  timer.Enabled = false;
  int stopped = ticks;
  RunEventsFor(30);
  EXPECT_EQ(ticks, stopped);
  EXPECT_EQ(timer.RemainingTime(), -1);
}

// Turning the timer on or changing its interval starts a new countdown; assigning what it already
// has does not; Interval 0 stops it without turning Enabled off.
TEST(Timer, RestartsOnlyWhenEnabledOrIntervalChange) {
  TTimer timer(nullptr);
  timer.Enabled = false;
  timer.Interval = 4000;
  EXPECT_EQ(timer.RemainingTime(), -1);
  timer.Enabled = true;
  RunEventsFor(60);
  int afterWait = timer.RemainingTime();
  EXPECT_GT(afterWait, 0);
  EXPECT_LT(afterWait, 3960);

  timer.Enabled = true;  // already on
  EXPECT_LE(timer.RemainingTime(), afterWait);
  timer.Interval = 4000;  // the same interval
  EXPECT_LE(timer.RemainingTime(), afterWait);

  timer.Interval = 4001;
  EXPECT_GT(timer.RemainingTime(), 3990);

  timer.Interval = 0;
  EXPECT_EQ(timer.RemainingTime(), -1);
  EXPECT_TRUE(timer.Enabled);
  timer.Interval = 4000;
  EXPECT_GT(timer.RemainingTime(), 3990);
}

TEST(Timer, AnErrorInTheHandlerShowsTheErrorBoxAndTheTimerGoesOn) {
  testing_support::RecordedBoxes boxes;
  TTimer timer(nullptr);
  timer.Interval = 5;
  int ticks = 0;
  timer.OnTimer = [&](TObject*) {
    ++ticks;
    throw EConvertError("'' is not a valid integer value");
  };
  EXPECT_TRUE(RunEventsUntil([&] { return ticks >= 2; }));
  timer.Enabled = false;
  ASSERT_GE(boxes.calls.size(), 2u);
  EXPECT_EQ(boxes.calls[0].Text, "'' is not a valid integer value.");
  EXPECT_EQ(boxes.calls[0].Flags, MB_OK | MB_ICONSTOP);
}

TEST(Timer, MayBeFreedByItsOwnHandler) {
  auto* owner = new TComponent(nullptr);
  auto* timer = new TTimer(owner);
  timer->Interval = 1;
  bool fired = false;
  timer->OnTimer = [&](TObject*) {
    fired = true;
    delete owner;  // the timer goes with its owner, inside its own tick
  };
  EXPECT_TRUE(RunEventsUntil([&] { return fired; }));
  RunEventsFor(20);
}

}  // namespace
