// Process start-up of the Win32 subset: the machine is ready, or the user learns why not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Process.h"
#include "platform/Rig.h"
#include "platform/windows.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// Each case runs in a child process: start-up reads the environment and attaches for good.
TEST(ProcessStartDeathTest, AnUnreadableRigIsReportedInOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::AttachMachine(nullptr);
        setenv("LOCKWARDEN_RIG", "/nonexistent/lockwarden-rig", 1);
        std::string why = platform::StartProcess();
        std::fprintf(stderr, "WHY[%s]\n", why.c_str());
        std::exit(why.empty() || why.find('\n') != std::string::npos ? 1 : 0);
      },
      testing::ExitedWithCode(0), "WHY\\[The simulated rig cannot be used: .+\\]");
}

TEST(ProcessStartDeathTest, TheNamedRigIsTheMachineOfEveryLaterCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempRig rig;
  rig.plug("KT8G", "START1");
  std::string folder = rig.folder() + "/rig";
  EXPECT_EXIT(
      {
        platform::AttachMachine(nullptr);
        setenv("LOCKWARDEN_RIG", folder.c_str(), 1);
        bool started = platform::StartProcess().empty() && platform::StartProcess().empty();
        std::exit(started && (GetLogicalDrives() & (1u << ('D' - 'A'))) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
