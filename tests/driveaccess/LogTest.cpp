// The line log: naming and creation rules, banner and header lines, time stamps, hex dump, file copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "driveaccess/Log.h"
#include "platform/Paths.h"
#include "sim/Machine.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

std::string readHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields an empty string, because the stream fails and the iterator
  // range is empty.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeHost(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string programFolderHost() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  // When readlink fails, n is -1. The NUL then goes at index 0, so the path is empty and so is its
  // parent.
  exe[n > 0 ? n : 0] = 0;
  return std::filesystem::path(exe).parent_path().string();
}

// The pattern requires a four-digit year, a month and day without leading zeros, AM or PM before
// the time, and an hour from 01 to 12.
const std::regex HeaderLine(R"(Log Time : \d{4}/\d{1,2}/\d{1,2},(AM|PM) (0[1-9]|1[0-2]):[0-5]\d:[0-5]\d)");

// The banner, header and empty line that a log starts with, then the logged lines.
void expectFreshLog(const std::string& content, const std::string& bannerName, const std::string& rest) {
  std::string banner = "#### ORVANE_LOG : " + bannerName + " ####\r\n";
  ASSERT_EQ(content.substr(0, banner.size()), banner) << content;
  size_t headerEnd = content.find("\r\n", banner.size());
  ASSERT_NE(headerEnd, std::string::npos) << content;
  EXPECT_TRUE(std::regex_match(content.substr(banner.size(), headerEnd - banner.size()), HeaderLine)) << content;
  // The two line ends are the end of the header line and then an empty line, and the logged text
  // follows them.
  EXPECT_EQ(content.substr(headerEnd), "\r\n\r\n" + rest);
}

class LogTest : public ::testing::Test {
 protected:
  TempRig rig;  // every Win32 call runs on a rig of its own
  TempFolder dir;
  std::string inDir(const std::string& name) const { return dir.path() + "/" + name; }
  // The folder path ends with a backslash, so a file name can be appended to it directly.
  std::string winDir() const { return platform::WindowsPathOfHost(dir.path()) + "\\"; }
};

struct NameCase {
  const char* label;
  const char* name;       // {dir} stands for the test's folder, {missing} for one that does not exist
  bool inProgramFolder;   // else in the test's folder
  const char* file;       // the file that the log writes
  const char* bannerName;
};

class LogNaming : public LogTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LogNaming, FileNameAndBanner) {
  std::string name = GetParam().name;
  for (auto [token, value] : {std::pair<std::string, std::string>{"{dir}", winDir()},
                              {"{missing}", winDir() + "no such folder\\"}})
    if (size_t at = name.find(token); at != std::string::npos) name.replace(at, token.size(), value);
  // The NoFolder, Empty and MissingFolder cases write into the program folder. NoFolder and Empty
  // give no folder of their own, and MissingFolder names a folder that does not exist.
  std::string hostFile = (GetParam().inProgramFolder ? programFolderHost() : dir.path()) + "/" + GetParam().file;
  // The file is removed before the log opens so that it starts fresh, and removed again afterwards
  // so that no file stays in the program folder.
  std::filesystem::remove(hostFile);
  {
    // The arguments follow the creation cases: force, then truncate, then screen echo, which only
    // the echo test turns on.
    TLog log(name, true, true, false);
    EXPECT_EQ(log.FileName, platform::WindowsPathOfHost(hostFile));
    log.Add("line", false);
  }
  expectFreshLog(readHost(hostFile), GetParam().bannerName, "line\r\n");
  std::filesystem::remove(hostFile);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LogNaming,
    ::testing::Values(NameCase{"NoFolder", "uEnum.log", true, "uEnum.LOG", "uEnum"},
                      NameCase{"Empty", "", true, ".LOG", ""},
                      NameCase{"MissingFolder", "{missing}Device0format.log", true, "Device0format.LOG", "Device0format"},
                      NameCase{"OtherExtension", "{dir}a.txt", false, "a.LOG", "a"},
                      NameCase{"NoExtension", "{dir}run", false, "run.LOG", "run"}),
    [](const auto& info) { return std::string(info.param.label); });

struct CreationCase {
  const char* label;
  bool force, truncate, existing;
  const char* expectedRest;  // after a fresh start; nullptr when the old content must stay first
  const char* expectedWhole;  // the whole file when it is not restarted; nullptr for "no file"
};

class LogCreation : public LogTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(LogCreation, FollowsForceTruncateAndPresence) {
  const CreationCase& c = GetParam();
  std::string host = inDir("dev.LOG");
  if (c.existing) writeHost(host, "old\r\n");
  writeHost(inDir("src.ini"), "[s]\r\n");
  uint8_t bytes[2] = {0xAB, 0x01};
  {
    TLog log(winDir() + "dev.log", c.force, c.truncate, false);
    log.Add("one", false);
    log.HexDump("t", bytes, sizeof bytes, false);
    log.AppendFile(winDir() + "src.ini");
  }
  // The hex dump frames its title with 15 '=' on each side. Each data line starts with an 8-digit
  // hex offset followed by "h:". AppendFile copies the source and then adds one more "\r\n".
  std::string logged = "one\r\n===============t===============\r\n00000000h: AB 01\r\n[s]\r\n\r\n";
  // A non-null expectedRest means the file was started again with a banner and header. A non-null
  // expectedWhole means the old content stays first, and both null means no file may exist.
  if (c.expectedRest) {
    expectFreshLog(readHost(host), "dev", logged);
  } else if (c.expectedWhole) {
    EXPECT_EQ(readHost(host), std::string(c.expectedWhole) + logged);
  } else {
    EXPECT_FALSE(std::filesystem::exists(host));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LogCreation,
    ::testing::Values(CreationCase{"NotForcedMissingStaysOff", false, true, false, nullptr, nullptr},
                      CreationCase{"NotForcedPresentTruncated", false, true, true, "", nullptr},
                      CreationCase{"NotForcedPresentAppends", false, false, true, nullptr, "old\r\n"},
                      CreationCase{"ForcedPresentAppends", true, false, true, nullptr, "old\r\n"},
                      CreationCase{"ForcedMissingStarts", true, false, false, "", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

struct StampCase {
  WORD year, month, day, hour, minute, second;
  const char* expected;
};

class LogStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(LogStamp, TwelveHourClockWithoutLeadingZerosInTheDate) {
  const StampCase& c = GetParam();
  SYSTEMTIME t{c.year, c.month, 0, c.day, c.hour, c.minute, c.second, 0};
  // Hour 0 prints as AM 12, hour 12 as PM 12, and hour 14 as PM 02.
  EXPECT_EQ(LogTimeStamp(t), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Times, LogStamp,
                         ::testing::Values(StampCase{2010, 6, 17, 14, 5, 9, "Log Time : 2010/6/17,PM 02:05:09"},
                                           StampCase{2010, 6, 17, 0, 0, 3, "Log Time : 2010/6/17,AM 12:00:03"},
                                           StampCase{2011, 12, 1, 12, 30, 0, "Log Time : 2011/12/1,PM 12:30:00"},
                                           StampCase{2009, 1, 31, 23, 59, 59, "Log Time : 2009/1/31,PM 11:59:59"},
                                           StampCase{2009, 1, 31, 11, 0, 0, "Log Time : 2009/1/31,AM 11:00:00"}));

TEST_F(LogTest, StampedLineHasTabAndArrowBeforeTheText) {
  TLog log(winDir() + "s.log", true, true, false);
  log.Add("text", true);
  std::string content = readHost(inDir("s.LOG"));
  // The search starts at size - 3, which skips the final "\r\n" and finds the one before it. The
  // line is the text between those two line ends.
  size_t last = content.rfind("\r\n", content.size() - 3);
  std::string line = content.substr(last + 2, content.size() - last - 4);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((.*)\t-->text)"))) << line;
  EXPECT_TRUE(std::regex_match(m[1].str(), HeaderLine)) << line;
}

TEST_F(LogTest, HexDumpSplitsIntoLinesOfSixteen) {
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = uint8_t(0xF0 + i);
  TLog log(winDir() + "h.log", true, false, false);
  // The size after the constructor marks where the banner and header end, so only the dumps are
  // compared.
  size_t start = readHost(inDir("h.LOG")).size();
  log.HexDump("retValue", data, 20, false);
  // A zero-length dump still writes its title line.
  log.HexDump("none", data, 0, false);
  EXPECT_EQ(readHost(inDir("h.LOG")).substr(start),
            "===============retValue===============\r\n"
            "00000000h: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF\r\n"
            "00000010h: 00 01 02 03\r\n"
            "===============none===============\r\n");
}

TEST_F(LogTest, AppendFileCopiesReadOnlyAndEmptySourcesAndSkipsUnreadableOnes) {
  TLog log(winDir() + "a.log", true, false, false);
  size_t start = readHost(inDir("a.LOG")).size();
  writeHost(inDir("empty.ini"), "");
  log.AppendFile(winDir() + "empty.ini");
  // An empty source still adds the trailing "\r\n".
  EXPECT_EQ(readHost(inDir("a.LOG")).substr(start), "\r\n");

  // A read-only source is copied: it is only read.
  std::string big(70000, 'x');
  writeHost(inDir("ro.ini"), big + "\r\n");
  ASSERT_TRUE(SetFileAttributesA((winDir() + "ro.ini").c_str(), FILE_ATTRIBUTE_READONLY));
  start = readHost(inDir("a.LOG")).size();
  log.AppendFile(winDir() + "ro.ini");
  EXPECT_EQ(readHost(inDir("a.LOG")).substr(start), big + "\r\n\r\n");

  // A source that another handle holds without sharing writes nothing and raises nothing.
  writeHost(inDir("locked.ini"), "secret");
  HANDLE lock = CreateFileA((winDir() + "locked.ini").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  start = readHost(inDir("a.LOG")).size();
  log.AppendFile(winDir() + "locked.ini");
  log.AppendFile(winDir() + "missing.ini");
  // Neither the locked source nor the missing one adds any bytes to the log.
  EXPECT_EQ(readHost(inDir("a.LOG")).size(), start);
  CloseHandle(lock);
}

TEST_F(LogTest, UnwritableLogSkipsTheLineAndRecovers) {
  TLog log(winDir() + "w.log", true, true, false);
  HANDLE lock = CreateFileA((winDir() + "w.LOG").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  size_t before = readHost(inDir("w.LOG")).size();
  // While another handle holds the file without sharing, Add returns false and writes nothing.
  EXPECT_FALSE(log.Add("lost", false));
  EXPECT_TRUE(log.WriteFailed);
  EXPECT_EQ(readHost(inDir("w.LOG")).size(), before);
  CloseHandle(lock);
  EXPECT_TRUE(log.Add("kept", false));
  EXPECT_TRUE(log.WriteFailed) << "a failure once seen stays seen";
  std::string content = readHost(inDir("w.LOG"));
  EXPECT_EQ(content.substr(before), "kept\r\n");

  // Deleted while the log lives: the next line starts the file again with its banner.
  std::filesystem::remove(inDir("w.LOG"));
  log.Add("again", false);
  // A file restarted after deletion gets only the banner line, without the time header that
  // construction writes.
  EXPECT_EQ(readHost(inDir("w.LOG")), "#### ORVANE_LOG : w ####\r\nagain\r\n");
}

// The host's disk full past a number of bytes in the log's folder: each kind of write reports it,
// and a log that is switched off reports nothing.
struct FullCase {
  const char* label;
  // The limit counts the 200-byte source that shares the folder. For example, room 3 leaves
  // exactly enough for "x\r\n", and room 202 for the 200 copied bytes plus "\r\n".
  int64_t room;  // bytes the folder may take once the log has started; -1: none even for its start
  std::function<bool(TLog&, const std::string&)> write;  // the write after the constructor; its result
  bool writeFits;
};

class LogOnAFullDisk : public LogTest, public ::testing::WithParamInterface<FullCase> {};

TEST_P(LogOnAFullDisk, ReportsTheWriteThatDidNotFit) {
  const FullCase& c = GetParam();
  const std::string source(200, 'x');
  writeHost(inDir("source.ini"), source);
  // A negative room caps the folder at the source alone, so even the constructor's banner cannot
  // be written.
  if (c.room < 0) rig.machine().setHostDiskFull(dir.path(), source.size());
  TLog log(winDir() + "f.log", true, true, false);
  EXPECT_EQ(log.WriteFailed, c.room < 0);
  if (c.room >= 0) {
    uint64_t started = readHost(inDir("f.LOG")).size();
    // Otherwise the cap is the source, plus what the log has already written, plus room.
    rig.machine().setHostDiskFull(dir.path(), source.size() + started + uint64_t(c.room));
  }
  EXPECT_EQ(c.write(log, winDir()), c.writeFits);
  // WriteFailed must be set after a failed start or a write that did not fit, and stay clear
  // otherwise.
  EXPECT_EQ(log.WriteFailed, c.room < 0 || !c.writeFits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogOnAFullDisk,
    ::testing::Values(
        FullCase{"NoRoomForTheBanner", -1, [](TLog& l, const std::string&) { return l.Add("x", false); }, false},
        FullCase{"RoomForTheLineExactly", 3, [](TLog& l, const std::string&) { return l.Add("x", false); }, true},
        FullCase{"OneByteShortOfTheLine", 2, [](TLog& l, const std::string&) { return l.Add("x", false); }, false},
        FullCase{"StampedLine", 10, [](TLog& l, const std::string&) { return l.Add("x", true); }, false},
        FullCase{"FileCopy", 100, [](TLog& l, const std::string& d) { return l.AppendFile(d + "source.ini"); }, false},
        FullCase{"FileCopyExactly", 202,
                 [](TLog& l, const std::string& d) { return l.AppendFile(d + "source.ini"); }, true},
        FullCase{"MissingSourceIsNoFailure", 0,
                 [](TLog& l, const std::string& d) { return l.AppendFile(d + "missing.ini"); }, true},
        FullCase{"HexDump", 40,
                 [](TLog& l, const std::string&) {
                   const uint8_t bytes[32] = {};
                   return l.HexDump("t", bytes, sizeof bytes, false);
                 },
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LogTest, ASwitchedOffLogReportsNoFailure) {
  rig.machine().setHostDiskFull(dir.path(), 0);
  TLog log(winDir() + "off.log", false, true, false);
  ASSERT_FALSE(log.Enabled);
  // A log switched off at construction returns true from its writes and leaves WriteFailed clear,
  // even on a full disk.
  EXPECT_TRUE(log.Add("x", false));
  EXPECT_TRUE(log.AppendFile(winDir() + "off.log"));
  EXPECT_FALSE(log.WriteFailed);
}

TEST_F(LogTest, LogOffAtConstructionStaysOffWhenItsFileAppearsLater) {
  TLog log(winDir() + "late.log", false, true, false);
  EXPECT_FALSE(log.Enabled);
  writeHost(inDir("late.LOG"), "");
  // Whether the log is enabled is decided at construction, so a file that appears later is left
  // untouched.
  log.Add("x", false);
  EXPECT_EQ(readHost(inDir("late.LOG")), "");
}

TEST_F(LogTest, TruncateClearsAReadOnlyMark) {
  writeHost(inDir("ro.LOG"), "old\r\n");
  ASSERT_TRUE(SetFileAttributesA((winDir() + "ro.LOG").c_str(), FILE_ATTRIBUTE_READONLY));
  // Without force, truncating an existing read-only file still restarts it with a fresh banner and
  // header.
  TLog log(winDir() + "ro.log", false, true, false);
  log.Add("new", false);
  expectFreshLog(readHost(inDir("ro.LOG")), "ro", "new\r\n");
}

TEST_F(LogTest, ScreenEchoWrapsColumnsAndReturnsToTheLeft) {
  TLog log(winDir() + "e.log", false, false, true);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 27; ++i) log.Add("echo", false);  // 27 * 24 passes 640 once
  EXPECT_EQ(log.ScreenY, 0);
  // After passing 640, the echo has returned to y 0 and moved to a new column at x 300.
  EXPECT_EQ(log.ScreenX, 300);
  for (int i = 0; i < 2 * 27; ++i) log.Add(std::string(200, 'e'), false);  // a fourth column passes 800
  std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.ScreenX, 0);
  // Long lines are echoed cut to 127 characters and a newline, and no run of 128 'e' appears.
  EXPECT_NE(echoed.find(std::string(127, 'e') + "\n"), std::string::npos);
  EXPECT_EQ(echoed.find(std::string(128, 'e')), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(inDir("e.LOG")));  // echoed even while the file log is off
}

}  // namespace
