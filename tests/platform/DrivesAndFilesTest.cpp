// Drive letters, system calls and file functions of the Win32 stand-in over a rig.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/Paths.h"
#include "platform/Rig.h"
#include "platform/windows.h"
#include "sim/Machine.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// simctl runs as another process against the same rig folder, so each check after a simctl command
// shows that this process's Win32 calls see a drive that the other process plugged or unplugged.
TEST(Drives, PlugAndUnplugBySecondProcessAreSeen) {
  TempRig rig;
  DWORD before = GetLogicalDrives();
  // Before any plug, only C: and Z: exist. Those are bits 2 and 25, so the mask is 0x02000004.
  EXPECT_EQ(before, (1u << ('C' - 'A')) | (1u << ('Z' - 'A')));
  std::string out;
  ASSERT_EQ(RunCommand(std::string(SIMCTL_PATH) + " plug " + ShellQuote(rig.folder() + "/rig") + " KT8G --serial S1", &out), 0)
      << out;
  // The drive plugged by simctl takes D:, so bit 3 is now set alongside the other two.
  EXPECT_TRUE(GetLogicalDrives() & (1u << ('D' - 'A')));
  EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  // A letter with no drive behind it answers DRIVE_NO_ROOT_DIR, not an error.
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_NO_ROOT_DIR);
  ASSERT_EQ(RunCommand(std::string(SIMCTL_PATH) + " unplug " + ShellQuote(rig.folder() + "/rig") + " S1", &out), 0) << out;
  // Unplugging frees D: again, so the mask returns to exactly the C: and Z: bits.
  EXPECT_EQ(GetLogicalDrives(), before);
}

TEST(Drives, LettersSkipThoseInUse) {
  TempRig rig;
  rig.plug("KT8G", "A1");
  rig.plug("KT8G", "A2");
  // The first two drives take D: and E:. Once A1 is unplugged, A3 gets the freed D: rather than
  // F:. The list then holds A2 first and A3 second, so list order is not letter order.
  auto drives = rig.machine().list();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letters, "D");
  EXPECT_EQ(drives[1].letters, "E");
  std::string error;
  rig.machine().unplug("A1", &error);
  rig.plug("KT8G", "A3");
  EXPECT_EQ(rig.machine().list()[1].letters, "D");  // A3 takes the letter A1 freed
}

// These are the GetVersionExA fields expected for each simulated Windows. platformId 1 is
// VER_PLATFORM_WIN32_WINDOWS (Win98) and 2 is VER_PLATFORM_WIN32_NT.
struct VersionCase {
  sim::WindowsVersion version;
  DWORD major, minor, platformId;
};

class Version : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Version, GetVersionExAReportsTheRigsWindows) {
  // The rig is made with the case's Windows version, and every version call in the test answers
  // from it.
  TempRig rig(GetParam().version);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, GetParam().major);
  EXPECT_EQ(info.dwMinorVersion, GetParam().minor);
  EXPECT_EQ(info.dwPlatformId, GetParam().platformId);
  // A dwOSVersionInfoSize other than the structure's own size makes the call fail, so callers must
  // set it first.
  info.dwOSVersionInfoSize = 44;
  EXPECT_FALSE(GetVersionExA(&info));
}

INSTANTIATE_TEST_SUITE_P(All, Version,
                         ::testing::Values(VersionCase{sim::WindowsVersion::Win98, 4, 10, 1},
                                           VersionCase{sim::WindowsVersion::Win2000, 5, 0, 2},
                                           VersionCase{sim::WindowsVersion::XP, 5, 1, 2},
                                           VersionCase{sim::WindowsVersion::Vista, 6, 0, 2},
                                           VersionCase{sim::WindowsVersion::Win7, 6, 1, 2}));

TEST(Clock, SleepAdvancesTheRigsTicksAtOnceInTests) {
  TempRig rig;
  DWORD before = GetTickCount();
  // Sleep does not block. It moves the rig's tick count forward, so a one-minute sleep returns at
  // once; the check only demands that at least 60000 ms passed.
  Sleep(60000);
  EXPECT_GE(GetTickCount() - before, 60000u);
}

TEST(Files, PathsMapWithCaseInsensitiveFallback) {
  TempRig rig;
  std::filesystem::create_directories(rig.folder() + "/Prog/Rams");
  std::ofstream(rig.folder() + "/Prog/Rams/WRITER0.BIN") << "abc";
  // The host holds Prog/Rams/WRITER0.BIN, while this Windows path names every part in another case
  // and must still reach it. The three bytes read back prove it.
  std::string path = platform::WindowsPathOfHost(rig.folder()) + "\\prog\\RAMS\\writer0.bin";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  CloseHandle(h);

  // C: is the rig's system drive.
  ASSERT_TRUE(CreateDirectoryA("C:\\Temp", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(rig.machine().systemDriveFolder() + "/Temp"));
  // A second CreateDirectoryA on the same path fails with ERROR_ALREADY_EXISTS, as on Windows.
  EXPECT_FALSE(CreateDirectoryA("C:\\Temp", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

// Each path reaches the host entry it names with the case it is given where that exists, else the
// entry that matches it ignoring case: for a file opened and for one about to be made.
struct PathCaseCase {
  const char* name;
  const char* path;       // under the rig folder, Windows separators
  DWORD disposition;      // OPEN_EXISTING reads the file; CREATE_NEW makes it and writes "made"
  const char* reached;    // the host file, under the rig folder
};

class PathCase : public ::testing::TestWithParam<PathCaseCase> {};

// Reads a host file whole, in binary, to compare with what the test read or wrote through the
// Win32 calls; a missing file gives an empty string.
std::string HostFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_P(PathCase, ReachesTheEntryItNames) {
  const PathCaseCase& c = GetParam();
  TempRig rig;
  std::filesystem::create_directories(rig.folder() + "/Prog/Rams");
  std::ofstream(rig.folder() + "/Prog/Rams/WRITER0.BIN") << "abc";
  // Data.txt and data.txt differ only in case, so the host file system keeps them apart. The two
  // ExactName cases prove that an exact match wins over a case-insensitive one.
  std::ofstream(rig.folder() + "/Prog/Data.txt") << "upper";
  std::ofstream(rig.folder() + "/Prog/data.txt") << "lower";
  std::string path = platform::WindowsPathOfHost(rig.folder()) + "\\" + c.path;
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  std::string seen;
  // With CREATE_NEW the file did not exist before, so the host text checked below must be the four
  // bytes written here. With OPEN_EXISTING it must be what was read.
  if (c.disposition == CREATE_NEW) {
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "made", 4, &written, nullptr));
    seen = "made";
  } else {
    char buf[16] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    seen.assign(buf, n);
  }
  CloseHandle(h);
  EXPECT_EQ(HostFileText(rig.folder() + "/" + c.reached), seen);
  // Making new.txt under PROG\\RAMS must reuse the existing Prog/Rams folders, not create a PROG
  // folder beside them.
  EXPECT_EQ(std::filesystem::exists(rig.folder() + "/PROG"), false) << "no folder made in another case";
}

// In DotsResolvedFirst, the . and .. parts are resolved before case matching. So
// prog\\..\\Prog\\Rams\\..\\rams\\.\\writer0.bin becomes Prog\\rams\\writer0.bin, which then
// matches Prog/Rams/WRITER0.BIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathCase,
    ::testing::Values(PathCaseCase{"ExactCase", "Prog\\Rams\\WRITER0.BIN", OPEN_EXISTING, "Prog/Rams/WRITER0.BIN"},
                      PathCaseCase{"EveryPartInAnotherCase", "prog\\RAMS\\writer0.bin", OPEN_EXISTING,
                                   "Prog/Rams/WRITER0.BIN"},
                      PathCaseCase{"OnlyTheFileInAnotherCase", "Prog\\Rams\\writer0.bin", OPEN_EXISTING,
                                   "Prog/Rams/WRITER0.BIN"},
                      PathCaseCase{"OnlyAFolderInAnotherCase", "Prog\\rams\\WRITER0.BIN", OPEN_EXISTING,
                                   "Prog/Rams/WRITER0.BIN"},
                      PathCaseCase{"ExactNameBeforeItsOtherCase", "Prog\\data.txt", OPEN_EXISTING, "Prog/data.txt"},
                      PathCaseCase{"OtherExactNameBeforeItsOtherCase", "Prog\\Data.txt", OPEN_EXISTING,
                                   "Prog/Data.txt"},
                      PathCaseCase{"DotsResolvedFirst", "prog\\..\\Prog\\Rams\\..\\rams\\.\\writer0.bin",
                                   OPEN_EXISTING, "Prog/Rams/WRITER0.BIN"},
                      PathCaseCase{"NewFileInTheExactFolder", "Prog\\Rams\\new.txt", CREATE_NEW, "Prog/Rams/new.txt"},
                      PathCaseCase{"NewFileInAFolderOfAnotherCase", "PROG\\RAMS\\new.txt", CREATE_NEW,
                                   "Prog/Rams/new.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens that reach no file: a folder is refused, a missing file or folder named.
struct NoFileCase {
  const char* name;
  const char* path;  // under the rig folder, which holds the folder Prog
  DWORD access, disposition, error;
};

class NoFile : public ::testing::TestWithParam<NoFileCase> {};

// Opening a folder fails with ERROR_ACCESS_DENIED whatever the access, even access 0 or
// OPEN_ALWAYS.
TEST_P(NoFile, OpensNothing) {
  const NoFileCase& c = GetParam();
  TempRig rig;
  std::filesystem::create_directories(rig.folder() + "/Prog");
  std::string path = platform::WindowsPathOfHost(rig.folder()) + "\\" + c.path;
  EXPECT_EQ(CreateFileA(path.c_str(), c.access, FILE_SHARE_READ, nullptr, c.disposition, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), c.error);
  // Prog must still be a folder afterwards, so OPEN_ALWAYS did not replace it with a file.
  EXPECT_TRUE(std::filesystem::is_directory(rig.folder() + "/Prog"));
}

// A missing last part gives ERROR_FILE_NOT_FOUND, and a missing folder on the way gives
// ERROR_PATH_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoFile,
    ::testing::Values(NoFileCase{"FolderRead", "Prog", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
                      NoFileCase{"FolderOfAnotherCaseRead", "prog", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
                      NoFileCase{"FolderQueried", "Prog", 0, OPEN_EXISTING, ERROR_ACCESS_DENIED},
                      NoFileCase{"FolderWritten", "Prog", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
                      NoFileCase{"FolderOpenedAlways", "Prog", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                                 ERROR_ACCESS_DENIED},
                      NoFileCase{"MissingFileRead", "Prog\\none.bin", GENERIC_READ, OPEN_EXISTING,
                                 ERROR_FILE_NOT_FOUND},
                      NoFileCase{"MissingFolderRead", "None\\none.bin", GENERIC_READ, OPEN_EXISTING,
                                 ERROR_PATH_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Files, ShareModesAndReadOnlyFollowWindows) {
  TempRig rig;
  std::string path = platform::WindowsPathOfHost(rig.folder()) + "\\log.txt";
  // Share mode 0 makes this handle exclusive. While it is open, any other open fails with
  // ERROR_SHARING_VIOLATION, even one that shares both read and write.
  HANDLE exclusive = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  // The one byte written here is what the size check after the close depends on.
  WriteFile(exclusive, "x", 1, nullptr, nullptr);
  HANDLE second = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // A refused truncating open leaves the content alone.
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  CloseHandle(exclusive);
  // The refused CREATE_ALWAYS did not truncate the file, so it still holds its single byte.
  EXPECT_EQ(std::filesystem::file_size(rig.folder() + "/log.txt"), 1u);

  // While FILE_ATTRIBUTE_READONLY is set, a write open fails with ERROR_ACCESS_DENIED and
  // DeleteFileA fails too. Resetting to FILE_ATTRIBUTE_NORMAL lets the delete succeed.
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  // Once the file is deleted, the attribute query answers INVALID_FILE_ATTRIBUTES and sets
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, FindFirstFileMatchesWildcardsIgnoringCase) {
  TempRig rig;
  // a.ini and B.INI both match *.ini despite their case, and c.txt must not match. Names come back
  // in the case they were created with.
  for (const char* name : {"a.ini", "B.INI", "c.txt"}) std::ofstream(rig.folder() + "/" + name) << "1";
  WIN32_FIND_DATAA d;
  std::string pattern = platform::WindowsPathOfHost(rig.folder()) + "\\*.ini";
  HANDLE f = FindFirstFileA(pattern.c_str(), &d);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  std::set<std::string> names{d.cFileName};
  while (FindNextFileA(f, &d)) names.insert(d.cFileName);
  // The enumeration must end with FindNextFileA failing with ERROR_NO_MORE_FILES, not with some
  // other error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(f);
  EXPECT_EQ(names, (std::set<std::string>{"a.ini", "B.INI"}));
}

TEST(System, ModuleNameIsAWindowsPathEndingInExe) {
  TempRig rig;
  char name[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
  ASSERT_GT(n, 0u);
  std::string s(name, n);
  // The module name is a Windows path on Z:, the only letter besides C: that an empty rig has.
  EXPECT_EQ(s.substr(0, 3), "Z:\\");
  EXPECT_EQ(s.substr(s.size() - 4), ".exe");
  char small[4];
  // With a four-byte buffer the call truncates, returns the buffer size 4 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(System, EnvironmentHasTheWindowsVariables) {
  TempRig rig;
  char buf[64];
  ASSERT_GT(GetEnvironmentVariableA("SystemDrive", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "C:");
  // An unknown variable returns 0 and sets ERROR_ENVVAR_NOT_FOUND.
  EXPECT_EQ(GetEnvironmentVariableA("LOCKWARDEN_NO_SUCH_VARIABLE", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  char tiny[2];
  // When the buffer is too small, the call returns the size needed including the terminating null.
  // Here that is the path's 27 characters plus one, so 28.
  EXPECT_EQ(GetEnvironmentVariableA("COMSPEC", tiny, sizeof tiny), std::string("C:\\WINDOWS\\system32\\cmd.exe").size() + 1);
}

}  // namespace

namespace {

TEST(DefaultRig, IsCreatedOnFirstUseWithOneFactoryDrive) {
  TempFolder data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  ::unsetenv("LOCKWARDEN_RIG");
  // AttachMachine(nullptr) drops any machine already attached, which makes ConnectRig look for a
  // rig afresh.
  platform::AttachMachine(nullptr);
  std::string error;
  ASSERT_TRUE(platform::ConnectRig(&error)) << error;
  // The default rig is placed under lockwarden/rig in the data folder. It starts with one drive,
  // which takes D:.
  EXPECT_EQ(platform::CurrentMachine().folder(), data.path() + "/lockwarden/rig");
  EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_REMOVABLE);
  auto drives = platform::CurrentMachine().list();
  ASSERT_EQ(drives.size(), 1u);
  // A second start finds the same rig rather than making another drive.
  platform::AttachMachine(nullptr);
  ASSERT_TRUE(platform::ConnectRig(&error)) << error;
  EXPECT_EQ(platform::CurrentMachine().list().size(), 1u);
  // Detaching before the end keeps later tests from finding this rig attached.
  platform::AttachMachine(nullptr);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(DefaultRig, NamedRigThatCannotBeReadIsReported) {
  TempFolder data;
  ::setenv("LOCKWARDEN_RIG", (data.path() + "/missing").c_str(), 1);
  platform::AttachMachine(nullptr);
  std::string error;
  EXPECT_FALSE(platform::ConnectRig(&error));
  EXPECT_NE(error.find("missing/rig.ini"), std::string::npos) << error;
  ::unsetenv("LOCKWARDEN_RIG");
}

}  // namespace
