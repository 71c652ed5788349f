// TThread (life, Synchronize with its order, waiting and exceptions) and TCriticalSection.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <mutex>

#include "classlib/Classes.h"
#include "classlib/SyncObjs.h"
#include "tests/support/EventLoop.h"

namespace {

using testing_support::RunEventsUntil;

// A thread whose Execute runs a given function.
class Worker : public TThread {
 public:
  // Worker passes true to TThread, so it starts suspended. destroyed lets a test see the
  // destructor run when the thread frees itself, and the using line lets the body lambdas call
  // Synchronize through self.
  explicit Worker(std::function<void(Worker&)> body, std::atomic<bool>* destroyed = nullptr)
      : TThread(true), body_(std::move(body)), destroyed_(destroyed) {}
  ~Worker() override {
    if (destroyed_) *destroyed_ = true;
  }
  using TThread::Synchronize;

 protected:
  // Runs on the worker thread once it has been resumed.
  void Execute() override { body_(*this); }

 private:
  std::function<void(Worker&)> body_;
  std::atomic<bool>* destroyed_;
};

TEST(Thread, RunsExecuteAfterResumeAndReportsItsResult) {
  std::atomic<bool> ran{false};
  Worker w([&](Worker& self) {
    ran = true;
    self.ReturnValue = 7;
  });
  EXPECT_TRUE(w.Suspended);
  // The 20 ms pause shows that a suspended thread runs no Execute before Resume; WaitFor then
  // returns the ReturnValue 7 set by the body.
  QThread::msleep(20);
  EXPECT_FALSE(ran);
  w.Resume();
  EXPECT_EQ(w.WaitFor(), 7);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(w.Finished);
}

TEST(Thread, MustBeCreatedSuspended) {
  struct Eager : TThread {
    Eager() : TThread(false) {}
    void Execute() override {}
  };
  // Passing false to TThread raises EThread; WaitFor on a thread that was never resumed also
  // raises rather than blocking.
  EXPECT_THROW(Eager(), EThread);
  Worker never([](Worker&) {});
  EXPECT_THROW(never.WaitFor(), EThread);  // waiting for a thread that never starts would hang
}

TEST(Thread, FreesItselfWhenAskedTo) {
  std::atomic<bool> destroyed{false};
  // The test never deletes w; the flag set by the destructor is the only proof that the thread
  // freed itself, and the event loop runs until it is set or the wait times out.
  auto* w = new Worker([](Worker&) {}, &destroyed);
  w->FreeOnTerminate = true;
  w->Resume();
  EXPECT_TRUE(RunEventsUntil([&] { return destroyed.load(); }));
}

TEST(Thread, TerminateSetsTheFlagThatExecuteWatches) {
  std::atomic<int> rounds{0};
  Worker w([&](Worker& self) {
    while (!self.Terminated) {
      ++rounds;
      QThread::msleep(1);
    }
  });
  w.Resume();
  // Waiting for a few rounds makes sure Terminate arrives while Execute is looping; Terminate only
  // sets the flag, and the loop ends at its next check.
  EXPECT_TRUE(RunEventsUntil([&] { return rounds > 2; }));
  w.Terminate();
  w.WaitFor();
  EXPECT_TRUE(w.Terminated);
}

// The requests run on the GUI thread, one after another in the worker's order, each while the worker
// waits for it; WaitFor on the GUI thread carries them out meanwhile.
TEST(Thread, SynchronizeRunsOnTheGuiThreadInOrderWhileTheWorkerWaits) {
  // order and allOnGui are plain variables because only the methods, run on the GUI thread, write
  // them, and the test reads them after WaitFor. seen equal to i after each call shows the worker
  // went on only after its method had run.
  std::vector<int> order;
  bool allOnGui = true;
  std::atomic<bool> workerSawEach{true};
  Worker w([&](Worker& self) {
    for (int i = 0; i < 50; ++i) {
      int seen = -1;
      self.Synchronize([&] {
        allOnGui = allOnGui && InGuiThread();
        order.push_back(i);
        seen = i;
      });
      if (seen != i) workerSawEach = false;
    }
  });
  w.Resume();
  w.WaitFor();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
  EXPECT_TRUE(allOnGui);
  EXPECT_TRUE(workerSawEach);
}

// Without WaitFor the event loop carries the requests out.
TEST(Thread, SynchronizeIsServedByTheEventLoop) {
  // The two workers' calls may interleave in any way, but next[id] checks that each worker's steps
  // arrive as 0, 1, 2 … in its own order.
  std::vector<std::pair<int, int>> calls;  // (worker, step)
  auto body = [&](int id) {
    return [&, id](Worker& self) {
      for (int step = 0; step < 20; ++step) self.Synchronize([&] { calls.emplace_back(id, step); });
    };
  };
  Worker a(body(0)), b(body(1));
  a.Resume();
  b.Resume();
  EXPECT_TRUE(RunEventsUntil([&] { return a.Finished && b.Finished; }));
  EXPECT_EQ(calls.size(), 40u);
  int next[2] = {0, 0};
  for (auto [id, step] : calls) EXPECT_EQ(step, next[id]++);
  // Both workers have finished; WaitFor joins them before a and b are destroyed.
  a.WaitFor();
  b.WaitFor();
}

TEST(Thread, AnExceptionOfTheMethodReachesTheWorker) {
  std::string caught;
  Worker w([&](Worker& self) {
    try {
      // The method throws on the GUI thread, and Synchronize rethrows in the worker with the same
      // type and message.
      self.Synchronize([] { throw EConvertError("'x' is not a valid integer value"); });
    } catch (const EConvertError& e) {
      caught = e.Message;
    }
  });
  w.Resume();
  w.WaitFor();
  EXPECT_EQ(caught, "'x' is not a valid integer value");
}

TEST(Thread, CalledOnTheGuiThreadTheMethodRunsAtOnce) {
  bool ran = false;
  // With a null thread, called from the GUI thread, the method runs before Synchronize returns.
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

// A request whose method runs a nested loop (a modal box) keeps the others out until it is done.
TEST(Thread, ANestedLoopInARequestDoesNotLetTheNextOneIn) {
  std::vector<std::string> events;
  std::atomic<bool> firstRunning{false};
  Worker first([&](Worker& self) {
    self.Synchronize([&] {
      events.push_back("first begins");
      firstRunning = true;
      testing_support::RunEventsFor(100);
      events.push_back("first ends");
    });
  });
  Worker second([&](Worker& self) {
    while (!firstRunning) QThread::msleep(1);
    self.Synchronize([&] { events.push_back("second"); });
  });
  first.Resume();
  second.Resume();
  EXPECT_TRUE(RunEventsUntil([&] { return first.Finished && second.Finished; }));
  EXPECT_EQ(events, (std::vector<std::string>{"first begins", "first ends", "second"}));
  first.WaitFor();
  second.WaitFor();
}

TEST(Thread, KeepsAnExceptionThatLeavesExecuteAndRunsOnTerminateOnTheGuiThread) {
  bool terminatedOnGui = false;
  Worker w([](Worker&) { throw Exception("worker failed"); });
  w.OnTerminate = [&](TObject*) { terminatedOnGui = InGuiThread(); };
  w.Resume();
  // An exception leaving Execute is kept in FatalException instead of being thrown by WaitFor, and
  // OnTerminate has already run on the GUI thread by the time WaitFor returns.
  w.WaitFor();
  EXPECT_TRUE(terminatedOnGui);
  ASSERT_TRUE(w.FatalException.get());
  try {
    std::rethrow_exception(w.FatalException.get());
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "worker failed");
  }
}

TEST(CriticalSection, IsReEntrantAndExcludesOtherThreads) {
  TCriticalSection lock;
  // Enter and Acquire take the lock twice on one thread; another thread's TryEnter fails while
  // either hold remains and succeeds only after Leave and Release. The last thread leaves again so
  // the lock is not held when destroyed.
  lock.Enter();
  lock.Acquire();  // the same thread again
  std::atomic<int> otherGot{-1};
  std::thread other([&] { otherGot = lock.TryEnter() ? 1 : 0; });
  other.join();
  EXPECT_EQ(otherGot, 0);
  lock.Leave();
  std::thread stillHeld([&] { otherGot = lock.TryEnter() ? 1 : 0; });
  stillHeld.join();
  EXPECT_EQ(otherGot, 0);
  lock.Release();
  std::thread free([&] {
    otherGot = lock.TryEnter() ? 1 : 0;
    if (otherGot) lock.Leave();
  });
  free.join();
  EXPECT_EQ(otherGot, 1);
}

}  // namespace
