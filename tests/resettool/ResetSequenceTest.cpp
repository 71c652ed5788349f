// The reset sequence on rig drives: the RESET pair end to end, the units the drive comes back with,
// checked with isoinfo, fsck.fat and mtools, and the wait for the restarted drive.
#include <gtest/gtest.h>

#include "driveaccess/ErrorCodes.h"
#include "tests/resettool/RunFixture.h"

namespace resettool_test {
namespace {

constexpr ResetMode NgType2{ResetGrade::Normal, ResetTypeScanThenMp};
constexpr ResetMode NgType0{ResetGrade::Normal, ResetTypeNewFlash};

class ResetSequence : public RunFixture {};

TEST_F(ResetSequence, ResetPairOnAFreshDrive) {
  std::string serial = PlugAndOpen("KT2G");
  EXPECT_EQ(Run(NgType2), "PASS");
  EXPECT_EQ(Fabreset::fmMain->SecondPhase, 1);
  Identify(serial);
  EXPECT_EQ(Run(NgType0), "PASS") << Status();
}

}  // namespace
}  // namespace resettool_test
