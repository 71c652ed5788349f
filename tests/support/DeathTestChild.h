// Test support: how a death test's child ends, so that the parent can show why it failed.
#pragma once

namespace testing_support {

// Ends a death test's child at once (no exit handlers, so no leak check counts the fixture's live
// objects): exit code 0 when no assertion of the test failed, else 1 with every failure written to
// stderr, which the parent shows as the child's message (the child's stdout is lost).
[[noreturn]] void LeaveChild();

}  // namespace testing_support
