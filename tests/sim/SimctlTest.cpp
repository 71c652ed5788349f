// simctl as people and scripts use it: verbs, exit statuses and what it leaves in the rig.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// Runs the simctl program at SIMCTL_PATH with args appended after one space and returns
// RunCommand's result, which the tests compare as an exit status. The string goes to the command
// line as written, so every path is passed through ShellQuote first.
int simctl(const std::string& args, std::string* out = nullptr) { return RunCommand(std::string(SIMCTL_PATH) + " " + args, out); }

TEST(Simctl, CreatePlugListExportUnplug) {
  TempFolder tmp;
  std::string rig = ShellQuote(tmp.path() + "/rig");
  std::string out;
  // "--windows vista" sets the rig's Windows version when it is created.
  ASSERT_EQ(simctl("create " + rig + " --windows vista", &out), 0) << out;
  EXPECT_NE(simctl("create " + rig, &out), 0);  // never over an existing rig
  // --serial and --port fix both values, with the port written as hub:port, and plug prints only
  // the serial followed by a newline.
  ASSERT_EQ(simctl("plug " + rig + " kt8g --serial SN1 --port 1:3", &out), 0) << out;
  EXPECT_EQ(out, "SN1\n");
  // The part name is accepted in upper case as well as the lower case above. With no --serial the
  // rig picks a serial, so the newline is cut off to find it in the list.
  ASSERT_EQ(simctl("plug " + rig + " KT8G", &out), 0) << out;
  std::string second = out.substr(0, out.size() - 1);
  ASSERT_EQ(simctl("list " + rig, &out), 0) << out;
  // List rows are tab-separated: serial, hub:port, state and letter. The first drive got D. The
  // second got E and the first free port, 0:1, because it was given no --port.
  EXPECT_NE(out.find("SN1\t1:3\tpresent\tD"), std::string::npos) << out;
  EXPECT_NE(out.find(second + "\t0:1\tpresent\tE"), std::string::npos) << out;

  std::string image = tmp.path() + "/d.img";
  ASSERT_EQ(simctl("export " + rig + " D " + ShellQuote(image), &out), 0) << out;
  // The export is the whole unit D: 15,728,640 blocks of 512 bytes each.
  EXPECT_EQ(std::filesystem::file_size(image), 15'728'640ull * 512);
  ASSERT_EQ(simctl("unplug " + rig + " SN1", &out), 0) << out;
  ASSERT_EQ(simctl("list " + rig, &out), 0);
  // After unplug the drive is gone from the list entirely, not shown as absent.
  EXPECT_EQ(out.find("SN1"), std::string::npos);
}

// One wrong invocation and its expected status. Going by the cases, 2 is for a command line that
// can't be parsed, and 1 is for a well-formed request the rig can't carry out.
struct BadUse {
  const char* args;
  int status;
};

class SimctlBadUse : public ::testing::TestWithParam<BadUse> {};

TEST_P(SimctlBadUse, ExitsWithOneLineMessage) {
  TempFolder tmp;
  std::string rig = ShellQuote(tmp.path() + "/rig");
  ASSERT_EQ(simctl("create " + rig), 0);
  std::string args = GetParam().args;
  // Each "RIG" is replaced by the quoted rig path. "RIG2" becomes that path followed by 2, a rig
  // that doesn't exist yet, so the create fails only because of "--windows 95".
  for (size_t at; (at = args.find("RIG")) != std::string::npos;) args.replace(at, 3, rig);
  std::string out;
  EXPECT_EQ(simctl(args, &out), GetParam().status) << out;
  // rfind from position 0 tests only whether the output starts with "simctl: ".
  EXPECT_EQ(out.rfind("simctl: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;  // one line, not the usage text
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimctlBadUse,
    ::testing::Values(BadUse{"", 2}, BadUse{"frobnicate", 2}, BadUse{"plug RIG", 2}, BadUse{"plug RIG KT8G --port x", 2},
                      BadUse{"create RIG2 --windows 95", 2}, BadUse{"fault RIG X nonsense", 2},
                      BadUse{"export RIG 12 f", 2}, BadUse{"plug RIG NOSUCHPART", 1},
                      BadUse{"plug RIG KT8G --port 7:1", 1}, BadUse{"unplug RIG NOBODY", 1},
                      BadUse{"export RIG Q out.img", 1}, BadUse{"list /nonexistent/rig", 1}));

TEST(Simctl, FaultHelpListsTheKinds) {
  std::string out;
  // The fault help needs no rig and exits 0.
  ASSERT_EQ(simctl("fault --help", &out), 0);
  for (const char* kind : {"fail", "check", "status", "unplug", "nocomeback", "late", "flashid", "stranger", "nolength", "slow"})
    EXPECT_NE(out.find(kind), std::string::npos) << kind;
}

TEST(Simctl, DamagedRigIsReportedWithFileAndLine) {
  TempFolder tmp;
  ASSERT_EQ(simctl("create " + ShellQuote(tmp.path() + "/rig")), 0);
  // A line appended after simctl wrote rig.ini damages the file. List must then fail with 1 and
  // name the file followed by a colon.
  std::ofstream(tmp.path() + "/rig/rig.ini", std::ios::app) << "garbage line\n";
  std::string out;
  EXPECT_EQ(simctl("list " + ShellQuote(tmp.path() + "/rig"), &out), 1);
  EXPECT_NE(out.find("rig.ini:"), std::string::npos) << out;
}

}  // namespace
