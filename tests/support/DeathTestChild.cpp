// Test support: the end of a death test's child, with its failures on stderr.
#include "tests/support/DeathTestChild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {

void LeaveChild() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  bool failed = false;
  if (test)
    for (int i = 0; i < test->result()->total_part_count(); ++i) {
      const testing::TestPartResult& part = test->result()->GetTestPartResult(i);
      if (!part.failed()) continue;
      failed = true;
      std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                   part.message());
    }
  std::fflush(stderr);
  std::_Exit(failed || testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace testing_support
