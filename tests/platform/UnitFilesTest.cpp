// The file functions on a CD-ROM unit's letter: reads through the ISO 9660 view, every change refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"

using namespace testing_support;

namespace {

const std::string GuideText = "{\\rtf1 guide}";
const std::string SetupText = "[setup]\r\nVender=Nuvella\r\nProduct=USB\r\n";

// A drive with a CD-ROM unit D: holding a small ISO, and a removable unit E:.
class CdUnitFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    serial = rig.plug();
    SetUnits(rig.machine(), serial, CdAndDisk(2048, 4096));
    std::string iso = MakeIso(files.path(), {{"setup.ini", SetupText},
                                             {"Quick Guide.rtf", GuideText},
                                             {"Docs/Deep/readme.txt", "deep"}});
    ASSERT_FALSE(iso.empty());
    ASSERT_TRUE(WriteImage(rig.machine(), serial, 0, iso));
  }

  static std::string readWhole(const char* path, DWORD* error) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    *error = GetLastError();
    if (h == INVALID_HANDLE_VALUE) return "<no handle>";
    DWORD high = 1;
    DWORD size = GetFileSize(h, &high);
    std::string out(size, '\0');
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, out.data(), size + 10, &n, nullptr));  // asks for more than there is
    EXPECT_EQ(n, size);
    EXPECT_EQ(high, 0u);
    CloseHandle(h);
    return out;
  }

  TempRig rig;
  TempFolder files;
  std::string serial;
};

TEST_F(CdUnitFiles, FilesReadWithTheirBytesWhateverTheCase) {
  DWORD error = 0;
  EXPECT_EQ(readWhole("D:\\setup.ini", &error), SetupText);
  EXPECT_EQ(readWhole("d:\\QUICK GUIDE.RTF", &error), GuideText);
  EXPECT_EQ(readWhole("D:\\docs\\deep\\README.TXT", &error), "deep");
  EXPECT_EQ(readWhole("D:/Docs/./Deep/../Deep/readme.txt", &error), "deep");
}

TEST_F(CdUnitFiles, AttributesAndMissingNames) {
  struct Case {
    const char* path;
    DWORD attributes;
    DWORD error;
  } cases[] = {
      {"D:\\setup.ini", FILE_ATTRIBUTE_READONLY, 0},
      {"D:\\Docs", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 0},
      {"D:\\", FILE_ATTRIBUTE_DIRECTORY, 0},
      {"D:\\nothing.txt", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {"D:\\NoFolder\\setup.ini", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {"D:\\setup.ini\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},  // a file on the way
      {"G:\\setup.ini", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},     // no unit has G:
  };
  for (auto& c : cases) {
    SetLastError(12345);
    EXPECT_EQ(GetFileAttributesA(c.path), c.attributes) << c.path;
    if (c.attributes == INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  DWORD error = 0;
  readWhole("D:\\Docs", &error);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);  // a folder is no file
}

TEST_F(CdUnitFiles, EveryChangeIsWriteProtected) {
  struct Case {
    const char* what;
    BOOL ok;
  } cases[] = {
      {"delete", DeleteFileA("D:\\setup.ini")},
      {"mkdir", CreateDirectoryA("D:\\autorun.inf", nullptr)},
      {"rmdir", RemoveDirectoryA("D:\\Docs")},
      {"attributes", SetFileAttributesA("D:\\setup.ini", FILE_ATTRIBUTE_HIDDEN)},
  };
  for (auto& c : cases) EXPECT_FALSE(c.ok) << c.what;
  EXPECT_FALSE(DeleteFileA("D:\\setup.ini"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, CREATE_NEW}) {
    HANDLE h = CreateFileA("D:\\setup.ini", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT)) << disposition;
  }
  DWORD error = 0;
  EXPECT_EQ(readWhole("D:\\setup.ini", &error), SetupText);  // still there
}

TEST_F(CdUnitFiles, FindListsAFolderByPattern) {
  auto names = [](const char* pattern) {
    std::vector<std::string> out;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do out.push_back(d.cFileName + std::string(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? "/" : ""));
    while (FindNextFileA(h, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    FindClose(h);
    return out;
  };
  EXPECT_EQ(names("D:\\*.*"), (std::vector<std::string>{"Docs/", "Quick Guide.rtf", "setup.ini"}));
  EXPECT_EQ(names("D:\\*.INI"), (std::vector<std::string>{"setup.ini"}));
  EXPECT_EQ(names("D:\\Docs\\*"), (std::vector<std::string>{"./", "../", "Deep/"}));
  WIN32_FIND_DATAA d;
  EXPECT_EQ(FindFirstFileA("D:\\*.lnk", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("D:\\Missing\\*.*", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  ASSERT_NE(FindFirstFileA("D:\\setup.ini", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.nFileSizeLow, SetupText.size());
}

TEST_F(CdUnitFiles, AUnitWithoutAVolumeIsNotReady) {
  std::vector<uint8_t> zeros(2048 * 512);
  sim::Drive* d = rig.machine().drive(serial);
  ASSERT_TRUE(rig.machine().userArea(*d).write(0, 2048, zeros.data()));
  EXPECT_EQ(GetFileAttributesA("D:\\setup.ini"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
}

// An open file keeps the bytes it was opened with, as a file handle on Windows does.
TEST_F(CdUnitFiles, AHandleReadsFromItsPosition) {
  HANDLE h = CreateFileA("D:\\setup.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(h, 8, nullptr, FILE_BEGIN), 8u);
  char buf[6] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), SetupText.substr(8, 5));
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

}  // namespace

namespace {

std::string moduleName() {
  char buf[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  return std::string(buf, n);
}

// A program started from a unit's root answers X:\Name.exe as its module path.
TEST(ModulePath, FollowsTheUnitTheProgramRunsFrom) {
  TempRig rig;
  TempFolder files;
  std::string serial = rig.plug();
  SetUnits(rig.machine(), serial, CdAndDisk(2048, 4096));
  std::string host = moduleName();
  std::string name = host.substr(host.find_last_of('\\') + 1);
  std::string iso = MakeIso(files.path(), {{name, "program"}});
  ASSERT_TRUE(WriteImage(rig.machine(), serial, 0, iso));
  struct Case {
    const char* setting;  // null: not set
    std::string expected;
  } cases[] = {
      {nullptr, host},
      {"cd", "D:\\" + name},
      {"CD", "D:\\" + name},
      {"e", "E:\\" + name},
      {"nonsense", host},
  };
  for (auto& c : cases) {
    if (c.setting)
      ::setenv("LOCKWARDEN_MODULE_UNIT", c.setting, 1);
    else
      ::unsetenv("LOCKWARDEN_MODULE_UNIT");
    EXPECT_EQ(moduleName(), c.expected) << (c.setting ? c.setting : "unset");
  }
  // No CD-ROM unit holds the program: it runs from where it lies.
  std::vector<uint8_t> zeros(2048 * 512);
  ASSERT_TRUE(rig.machine().userArea(*rig.machine().drive(serial)).write(0, 2048, zeros.data()));
  ::setenv("LOCKWARDEN_MODULE_UNIT", "cd", 1);
  EXPECT_EQ(moduleName(), host);
  ::unsetenv("LOCKWARDEN_MODULE_UNIT");
}

}  // namespace
