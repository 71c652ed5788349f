// The page scan of two-channel parts: the interleaved channels are separated and each rated on its
// own against the drive's true defect map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driveaccess/Vendor_cmd.h"
#include "sim/Flash.h"
#include "tests/driveaccess/DriveFixture.h"

using namespace testing_support;

namespace {

using sim::DefectKind;

class TwoChannelPageScan : public DriveTest {
 protected:
  Bytes HostFile(const std::string& name) { return ReadHostFile(files.path() + "/DFT/" + name); }
};

TEST_F(TwoChannelPageScan, EachChannelRatedOnItsOwn) {
  for (const char* profile : {"KT4GD", "OV3T"}) {
    SCOPED_TRACE(profile);
    Plug(profile);
    sim::Drive& d = Drive();
    sim::FlashGeometry geometry = *sim::flashGeometry(d);
    sim::seedDefects(d.flash, geometry, 99, {4, 6, 20, 3});
    // One page bad on channel 1 only, one weak page over the limit on channel 0 only, one at the limit.
    ASSERT_TRUE(sim::addDefect(d.flash, geometry, {DefectKind::BadPage, 1, 0, 3, 5}));
    ASSERT_TRUE(sim::addDefect(d.flash, geometry, {DefectKind::WeakPage, 0, 0, 4, 9, 1, 3}));
    ASSERT_TRUE(sim::addDefect(d.flash, geometry, {DefectKind::WeakPage, 1, 0, 5, 2, 0, 2}));
    ASSERT_TRUE(rig.machine().saveDrive(d));
    ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
    ASSERT_TRUE(FlashInitial(device, info));
    info.EccLimit = 2;
    info.Blocks = 9;  // a part of the flash is enough: groups of 128 records, the last one short
    std::filesystem::create_directories(files.path() + "/DFT");
    std::string folder = platform::WindowsPathOfHost(files.path());
    ASSERT_EQ(WritePattern(device, "D", folder, info), 0);
    ASSERT_EQ(BuildDpt(device, "D", folder, 0, info), 0);
    Bytes dpt = HostFile("DDPT0.bin");
    const uint32_t pages = uint32_t(info.Blocks) * uint32_t(info.PagesPerBlock);
    ASSERT_EQ(dpt.size(), pages / 8);
    uint32_t good = 0;
    const sim::FlashState flash = Drive().flash;  // the drive's record as the rig holds it now
    for (uint32_t n = 0; n < pages; ++n) {
      uint32_t b = n / uint32_t(info.PagesPerBlock), p = n % uint32_t(info.PagesPerBlock);
      bool bad = sim::pageReadsBad(flash, geometry, 0, 0, b, p, 2) || sim::pageReadsBad(flash, geometry, 1, 0, b, p, 2);
      bool rated = dpt[n / 8] & (0x80 >> (n % 8));
      EXPECT_EQ(rated, !bad) << "block " << b << " page " << p;
      good += rated;
    }
    EXPECT_GT(good, pages / 2) << "most pages of a seeded flash are good";
    CloseHandle(device);
    device = nullptr;
    std::string error;
    rig.machine().unplug(serial, &error);
  }
}

}  // namespace
