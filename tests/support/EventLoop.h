// Test support: running the GUI event loop for a while or until a condition holds.
#pragma once

#include <functional>

namespace testing_support {

// Runs the GUI event loop until done() holds or timeoutMs passed; returns done(). done() is looked
// at after every event and at least every lookMs.
bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000, int lookMs = 1);
// Runs the GUI event loop for a while.
void RunEventsFor(int ms);

}  // namespace testing_support
