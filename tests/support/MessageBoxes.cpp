// Test support: message boxes answered and recorded in place of being shown.
#include "tests/support/MessageBoxes.h"

#include "classlib/Classes.h"

namespace testing_support {

RecordedBoxes::RecordedBoxes(int answer) : answer(answer) {
  SetMessageBoxHook([this](const TMessageBoxCall& call) {
    calls.push_back(call);
    allOnGuiThread = allOnGuiThread && InGuiThread();
    return this->answer;
  });
}

RecordedBoxes::~RecordedBoxes() { SetMessageBoxHook(nullptr); }

}  // namespace testing_support
