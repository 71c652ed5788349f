// Shared helpers of the class-library tests: recorded message boxes, event-loop waits, host files.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classlib/Dialogs.h"
#include "tests/support/TempRig.h"

namespace classlib_test {

// Answers every message box with `answer` and records it, while it lives.
class RecordedBoxes {
 public:
  explicit RecordedBoxes(int answer = IDOK);
  ~RecordedBoxes();
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;

  std::vector<TMessageBoxCall> calls;
  int answer;
  bool allOnGuiThread = true;
};

// Runs the GUI event loop until done() holds or timeoutMs passed; returns done().
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the GUI event loop for a while.
void RunEventsFor(int ms);

// A temporary rig and a folder in it, with Windows paths for the files there.
class RigFolder {
 public:
  RigFolder();
  // The Windows path (Z:\...) of a name in the folder.
  std::string win(const std::string& name) const;
  std::string host(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  testing_support::TempRig rig;

 private:
  std::string folder_;
};

}  // namespace classlib_test
