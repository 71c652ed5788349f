// Test support: message boxes answered and recorded in place of being shown.
#pragma once

#include <vector>

#include "classlib/Dialogs.h"

namespace testing_support {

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

}  // namespace testing_support
