// Disk, parameter-area and unit sizes: the chain as a table, every error code, values at and beyond
// 32 bits and negative settings.
#include <gtest/gtest.h>

#include "driveaccess/ErrorCodes.h"
#include "resettool/uThread.h"

namespace {

// One row of the chain: the inputs, the expected code, and the sector counts that are checked only
// when the code is 0.
struct SizeCase {
  const char* name;
  // The flash size in 512-byte sectors; a megabyte is 2048 of them and a kilobyte 2.
  uint64_t capacity;
  int fixMb, paramKb, diskNumber;
  std::array<int, 4> lunMb;
  // Either 0 or one of the ERR_ codes DoSetDiskSize returns.
  int code;
  uint32_t disk, param;
  std::array<uint32_t, 4> luns;
};

class DiskSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(DiskSizes, Chain) {
  const SizeCase& c = GetParam();
  // The table is reset before and after, so no case leaves a capacity behind for the next test.
  InitDeviceTable();
  Devices[0].Capacity = c.capacity;
  // The worker is used directly, and its sizes are only read after DoSetDiskSize.
  ThFormat worker(true);
  worker.DeviceIndex = 0;
  worker.Settings.FixSizeMb = c.fixMb;
  worker.Settings.ParamSizeKb = c.paramKb;
  worker.Settings.DiskNumber = c.diskNumber;
  for (int n = 0; n < 4; ++n) worker.Settings.Units[n].SizeMb = c.lunMb[n];
  EXPECT_EQ(worker.DoSetDiskSize(), c.code);
  // On failure the sector counts are not defined by the table and are not compared.
  if (c.code == 0) {
    EXPECT_EQ(worker.DiskSectors, c.disk);
    EXPECT_EQ(worker.ParamSectors, c.param);
    for (int n = 0; n < 4; ++n) EXPECT_EQ(worker.LunSectors[n], c.luns[n]) << "unit " << n + 1;
  }
  InitDeviceTable();
}

// 2000000 sectors, a little below 977 MB.
constexpr uint64_t Cap = 2000000;

// Worked rows: a 1024 KB parameter area is 2048 sectors, leaving 1997952 for one unit; 100 and 50
// MB fixed units take 204800 and 102400, so the rest unit gets 2000000 - 309248 = 1690752; a
// 1000000 KB area equals the disk and leaves unit 1 nothing, while 1000001 KB exceeds it; 2097152
// MB is 2^32 sectors, beyond 32 bits; with no unit count selected, only unit 1 gets 10 MB.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskSizes,
    testing::Values(
        SizeCase{"AutoOneUnit", Cap, 0, 1024, 0, {0, 0, 0, 0}, 0, 2000000, 2048, {1997952, 0, 0, 0}},
        SizeCase{"FixedDisk", Cap, 900, 0, 0, {0, 0, 0, 0}, 0, 1843200, 0, {1843200, 0, 0, 0}},
        SizeCase{"FixedDiskEqualToFlash", 2048000, 1000, 0, 0, {0, 0, 0, 0}, 0, 2048000, 0, {2048000, 0, 0, 0}},
        SizeCase{"FixedDiskAboveFlash", Cap, 1000, 0, 0, {0, 0, 0, 0}, ERR_NO_CAPACITY, 0, 0, {}},
        SizeCase{"NoCapacity", 0, 0, 0, 0, {0, 0, 0, 0}, ERR_NO_CAPACITY, 0, 0, {}},
        SizeCase{"CapacityBeyond32Bits", 0x100000000ull, 0, 0, 0, {0, 0, 0, 0}, ERR_NO_CAPACITY, 0, 0, {}},
        SizeCase{"CapacityAt32Bits", 0xFFFFFFFFull, 0, 0, 0, {0, 0, 0, 0}, 0, 0xFFFFFFFF, 0, {0xFFFFFFFF, 0, 0, 0}},
        SizeCase{"NegativeFixedDisk", Cap, -1, 0, 0, {0, 0, 0, 0}, ERR_NO_CAPACITY, 0, 0, {}},
        SizeCase{"ParamEqualsDisk", Cap, 0, 1000000, 0, {0, 0, 0, 0}, ERR_LUN1_SIZE, 0, 0, {}},
        SizeCase{"ParamAboveDisk", Cap, 0, 1000001, 0, {0, 0, 0, 0}, ERR_PARAM_AREA_TOO_BIG, 0, 0, {}},
        SizeCase{"NegativeParam", Cap, 0, -2, 0, {0, 0, 0, 0}, ERR_PARAM_AREA_TOO_BIG, 0, 0, {}},
        SizeCase{"SecondFixedFirstRest", Cap, 0, 0, 1, {0, 100, 0, 0}, 0, 2000000, 0, {1795200, 204800, 0, 0}},
        SizeCase{"BothZero", Cap, 0, 0, 1, {0, 0, 0, 0}, ERR_LUN2_SIZE, 0, 0, {}},
        SizeCase{"MiddleRest", Cap, 0, 1024, 2, {100, 0, 50, 0}, 0, 2000000, 2048, {204800, 1690752, 102400, 0}},
        SizeCase{"FourFixed", Cap, 0, 0, 3, {100, 100, 100, 100}, 0, 2000000, 0, {204800, 204800, 204800, 204800}},
        SizeCase{"SumAboveDisk", Cap, 0, 0, 1, {900, 100, 0, 0}, ERR_LUN2_SIZE, 0, 0, {}},
        SizeCase{"RestBelowZero", Cap, 0, 0, 1, {0, 1000, 0, 0}, ERR_LUN1_SIZE, 0, 0, {}},
        SizeCase{"FixedAboveDiskAlone", Cap, 0, 0, 0, {1000, 0, 0, 0}, ERR_LUN1_SIZE, 0, 0, {}},
        SizeCase{"NegativeUnit", Cap, 0, 0, 1, {-5, 100, 0, 0}, ERR_LUN1_SIZE, 0, 0, {}},
        SizeCase{"HugeUnitBeyond32Bits", 0xFFFFFFFFull, 0, 0, 0, {2097152, 0, 0, 0}, ERR_LUN1_SIZE, 0, 0, {}},
        SizeCase{"FourthUnitRest", Cap, 0, 0, 3, {100, 100, 100, 0}, 0, 2000000, 0, {204800, 204800, 204800, 1385600}},
        SizeCase{"FourthUnitNothingLeft", 2048000, 0, 0, 3, {300, 300, 400, 0}, ERR_LUN4_SIZE, 0, 0, {}},
        SizeCase{"NoUnitSelectedNeedsFixedSize", Cap, 0, 0, -1, {0, 0, 0, 0}, ERR_LUN1_SIZE, 0, 0, {}},
        SizeCase{"NoUnitSelectedFixed", Cap, 0, 0, -1, {10, 10, 0, 0}, 0, 2000000, 0, {20480, 0, 0, 0}}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
