// The rig folder: state files, bad input in them, faults as text, and rereading another process's changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/Faults.h"
#include "sim/Machine.h"
#include "sim/StateFile.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct BrokenCase {
  const char* name;
  const char* rigIni;
  const char* expected;  // part of the message, after the file name
};

class BrokenRig : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenRig, OpenNamesFileAndLine) {
  TempFolder folder;
  writeFile(folder.path() + "/rig.ini", GetParam().rigIni);
  std::string error;
  EXPECT_EQ(sim::Machine::open(folder.path(), &error), nullptr);
  EXPECT_NE(error.find(folder.path() + "/rig.ini:"), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRig,
    ::testing::Values(BrokenCase{"NoEquals", "[rig]\nwindows xp\n", ":2: expected key=value"},
                      BrokenCase{"OpenSection", "[rig\nwindows=xp\n", ":1: malformed section"},
                      BrokenCase{"KeyOutsideSection", "windows=xp\n", ":1: key outside"},
                      BrokenCase{"UnknownWindows", "[rig]\n\nwindows=3.11\n", ":3: [rig] windows"},
                      BrokenCase{"ControllersNotANumber", "[rig]\ncontrollers=two\n", ":2: [rig] controllers"},
                      BrokenCase{"DuplicateKey", "[rig]\nwindows=xp\nwindows=7\n", ":3: duplicate key"},
                      BrokenCase{"BadSerial", "[rig]\n[drives]\n../x=plugged\n", "not a drive serial"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RigFiles, DamagedDriveStateNamesItsFileAndLine) {
  TempRig rig;
  std::string serial = rig.plug();
  std::string state = rig.machine().driveFolder(serial) + "/state.ini";
  std::ifstream in(state);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t at = text.find("sectors=");
  text.replace(at, text.find('\n', at) - at, "sectors=lots");
  writeFile(state, text);
  std::string error;
  EXPECT_EQ(sim::Machine::open(rig.folder() + "/rig", &error), nullptr);
  EXPECT_NE(error.find(state + ":"), std::string::npos) << error;
  EXPECT_NE(error.find("'lots' is not a number"), std::string::npos) << error;

  // A machine that is already running keeps its last good state and reports the problem.
  EXPECT_NE(rig.machine().unitByLetter('D'), std::nullopt);
  EXPECT_NE(rig.machine().lastError().find(state), std::string::npos);
}

TEST(RigFiles, DriveStateRoundTripsThroughItsFile) {
  TempRig rig;
  std::string serial = rig.plug("KT8G", "RT1");
  sim::Drive* d = rig.machine().drive(serial);
  d->units.push_back(sim::Unit{sim::UnitType::CdRom, 100, 200, "Vend    ", "Product text    ", "2.00", 0});
  std::string error;
  ASSERT_TRUE(rig.machine().addFault(serial, "status=0x37@DD0308#3", &error)) << error;
  sim::Drive loaded;
  ASSERT_TRUE(sim::loadDrive(rig.machine().driveFolder(serial) + "/state.ini", &loaded, &error)) << error;
  EXPECT_EQ(sim::driveStateText(loaded), sim::driveStateText(*rig.machine().drive(serial)));
  ASSERT_EQ(loaded.units.size(), 2u);
  EXPECT_EQ(loaded.units[1].vendor, "Vend    ");  // trailing blanks survive
  ASSERT_EQ(loaded.faults.size(), 1u);
  EXPECT_EQ(sim::faultToText(loaded.faults[0]), "status=55@DD0308#3");
}

TEST(RigFiles, ChangesOfAnotherProcessAreReread) {
  TempRig rig;
  auto other = sim::Machine::open(rig.folder() + "/rig", nullptr);
  ASSERT_NE(other, nullptr);
  std::string serial = rig.plug();
  EXPECT_NE(other->unitByLetter('D'), std::nullopt);
  std::string error;
  ASSERT_TRUE(other->addFault(serial, "fail@28", &error));
  EXPECT_EQ(rig.machine().drive(serial)->faults.size(), 1u);
  ASSERT_TRUE(rig.machine().unplug(serial, &error));
  EXPECT_EQ(other->unitByLetter('D'), std::nullopt);
}

struct FaultSpecCase {
  const char* spec;
  bool valid;
  const char* canonical;
};

class FaultSpec : public ::testing::TestWithParam<FaultSpecCase> {};

TEST_P(FaultSpec, ParsesOrExplains) {
  sim::Fault f;
  std::string error;
  bool ok = sim::parseFault(GetParam().spec, &f, &error);
  EXPECT_EQ(ok, GetParam().valid) << error;
  if (ok) {
    EXPECT_EQ(sim::faultToText(f), GetParam().canonical);
  } else {
    EXPECT_NE(error.find(GetParam().spec), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Specs, FaultSpec,
    ::testing::Values(FaultSpecCase{"fail", true, "fail=1117"}, FaultSpecCase{"fail=31@28", true, "fail=31@28"},
                      FaultSpecCase{"check@dd0305", true, "check=030000@DD0305"},
                      FaultSpecCase{"check=052400", true, "check=052400"},
                      FaultSpecCase{"status=0x37@DD0308#3", true, "status=55@DD0308#3"},
                      FaultSpecCase{"unplug@DD05", true, "unplug@DD05"}, FaultSpecCase{"nocomeback", true, "nocomeback"},
                      FaultSpecCase{"late", true, "late=10000"},
                      FaultSpecCase{"flashid=9BD35195", true, "flashid=9BD35195"},
                      FaultSpecCase{"status", false, ""}, FaultSpecCase{"status=300", false, ""},
                      FaultSpecCase{"explode", false, ""}, FaultSpecCase{"fail@D", false, ""},
                      FaultSpecCase{"fail#0", false, ""}, FaultSpecCase{"flashid=", false, ""}));

TEST(RigFiles, RestartThatLeavesUsbComesBackOnTheRigsClock) {
  TempRig rig;
  std::string serial = rig.plug();
  sim::Drive* d = rig.machine().drive(serial);
  auto before = rig.machine().unitByLetter('D');
  rig.machine().leaveAndReturn(*d, 3000);
  EXPECT_EQ(rig.machine().unitByLetter('D'), std::nullopt);
  rig.machine().clock().sleepMs(2999);
  EXPECT_EQ(rig.machine().unitByLetter('D'), std::nullopt);
  rig.machine().clock().sleepMs(1);
  auto after = rig.machine().unitByLetter('D');
  ASSERT_NE(after, std::nullopt);
  EXPECT_NE(after->generation, before->generation);
  EXPECT_FALSE(rig.machine().isConnected(*before));

  std::string error;
  ASSERT_TRUE(rig.machine().addFault(serial, "nocomeback", &error));
  rig.machine().leaveAndReturn(*rig.machine().drive(serial), 10);
  rig.machine().clock().sleepMs(1'000'000);
  EXPECT_EQ(rig.machine().unitByLetter('D'), std::nullopt);
}

}  // namespace
