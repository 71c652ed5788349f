// The file functions on a CD-ROM unit's letter: reads through the ISO 9660 view, every change refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "sim/Machine.h"
#include "tests/support/FatImages.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"

using namespace testing_support;

namespace {

// The exact bytes placed on the CD image, which every read must give back.
const std::string GuideText = "{\\rtf1 guide}";
const std::string SetupText = "[setup]\r\nVender=Nuvella\r\nProduct=USB\r\n";

// The names a pattern finds, folders with a trailing '/'; *error is FindFirstFileA's last error.
std::vector<std::string> FoundNames(const char* pattern, DWORD* error) {
  // Folders carry a trailing '/', so tests can tell them from files in one list.
  std::vector<std::string> out;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern, &d);
  *error = GetLastError();
  if (h == INVALID_HANDLE_VALUE) return out;
  do out.push_back(d.cFileName + std::string(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? "/" : ""));
  while (FindNextFileA(h, &d));
  // The listing must end because no files are left, not because of some other error.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(h);
  return out;
}

// A drive with a CD-ROM unit D: holding a small ISO, and a removable unit E:.
class CdUnitFiles : public ::testing::Test {
 protected:
  // The plugged drive's layout is a CD unit first and a removable unit second. The ISO built from
  // three files is written at the start of the user area, where the CD unit lies.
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
    // *error holds the open's last error even when the open succeeds. Callers only check it after
    // failures.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    *error = GetLastError();
    if (h == INVALID_HANDLE_VALUE) return "<no handle>";
    // Starts at 1 so that the later check of 0 shows GetFileSize really wrote the high half.
    DWORD high = 1;
    DWORD size = GetFileSize(h, &high);
    std::string out(size, '\0');
    DWORD n = 0;
    // Asking for 10 bytes more than the size checks that the read stops at the end of the file and
    // reports only the file's own size.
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
  // Forward slashes, "." and ".." are resolved before the lookup, so this path reaches the same
  // file as the one above.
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
    // A stale error value is planted first, so a call that fails without setting its own error
    // cannot pass.
    SetLastError(12345);
    EXPECT_EQ(GetFileAttributesA(c.path), c.attributes) << c.path;
    if (c.attributes == INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  DWORD error = 0;
  // Opening a folder with CreateFileA gives ERROR_ACCESS_DENIED and no handle.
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
  // Deleting again gives a last error that belongs to this call alone.
  EXPECT_FALSE(DeleteFileA("D:\\setup.ini"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
  // Write access is refused for every disposition, including ones that would create or truncate.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, CREATE_NEW}) {
    HANDLE h = CreateFileA("D:\\setup.ini", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT)) << disposition;
  }
  DWORD error = 0;
  // After the refused calls, the file is read again to show it kept its original bytes.
  EXPECT_EQ(readWhole("D:\\setup.ini", &error), SetupText);  // still there
}

TEST_F(CdUnitFiles, FindListsAFolderByPattern) {
  auto names = [](const char* pattern) {
    DWORD error = 0;
    return FoundNames(pattern, &error);
  };
  // The root lists no "." or ".." entries, while a subfolder does, as the Docs listing below
  // shows.
  EXPECT_EQ(names("D:\\*.*"), (std::vector<std::string>{"Docs/", "Quick Guide.rtf", "setup.ini"}));
  // The pattern matches the lower-case name, so patterns are matched without regard to case.
  EXPECT_EQ(names("D:\\*.INI"), (std::vector<std::string>{"setup.ini"}));
  EXPECT_EQ(names("D:\\Docs\\*"), (std::vector<std::string>{"./", "../", "Deep/"}));
  WIN32_FIND_DATAA d;
  EXPECT_EQ(FindFirstFileA("D:\\*.lnk", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA("D:\\Missing\\*.*", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // The handle returned here is never passed to FindClose; the test only checks the size it
  // reports.
  ASSERT_NE(FindFirstFileA("D:\\setup.ini", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.nFileSizeLow, SetupText.size());
}

TEST_F(CdUnitFiles, AUnitWithoutAVolumeIsNotReady) {
  // Overwrites the start of the user area, where the ISO lies, with zeros. No volume is left
  // there, so file calls on D: report ERROR_NOT_READY.
  std::vector<uint8_t> zeros(2048 * 512);
  sim::Drive* d = rig.machine().drive(serial);
  ASSERT_TRUE(rig.machine().userArea(*d).write(0, 2048, zeros.data()));
  EXPECT_EQ(GetFileAttributesA("D:\\setup.ini"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
}

// ---- damaged CD images: xorriso's image with directory records patched ----

// Every directory record of name (both trees: the primary's "NAME;1" in upper case, Joliet's
// UCS-2) handed to patch; the number found.
int PatchIsoRecords(std::string& iso, const std::string& name, bool file,
                    const std::function<void(uint8_t* record, size_t nameLength)>& patch) {
  // The primary tree stores the name in upper case, with ";1" added for files. Joliet stores it as
  // big-endian UCS-2, a zero byte before each ASCII character.
  std::string primary, joliet;
  for (char c : name) {
    primary += char(std::toupper(uint8_t(c)));
    joliet += '\0';
    joliet += c;
  }
  if (file) primary += ";1";
  int found = 0;
  for (const std::string& n : {primary, joliet})
    for (size_t at = iso.find(n); at != std::string::npos; at = iso.find(n, at + 1)) {
      // A real directory record has its name at offset 33 and the name's length in the byte before
      // it. Matches inside file data or inside a longer name are skipped.
      if (at < 33 || uint8_t(iso[at - 1]) != n.size()) continue;
      patch(reinterpret_cast<uint8_t*>(&iso[at - 33]), n.size());
      ++found;
    }
  return found;
}

// The ISO 9660 data length is stored twice: little-endian at bytes 10–13, big-endian at 14–17.
// Both halves are set so either reading gives the same size.
void SetRecordSize(uint8_t* record, uint32_t size) {
  for (int i = 0; i < 4; ++i) {
    record[10 + i] = uint8_t(size >> (8 * i));   // little-endian half
    record[17 - i] = uint8_t(size >> (8 * i));   // big-endian half
  }
}

// The extent's first block, read from the little-endian half at bytes 2–5.
uint32_t RecordExtent(const uint8_t* record) {
  return record[2] | record[3] << 8 | record[4] << 16 | uint32_t(record[5]) << 24;
}

// The name's first character (in both trees) replaced by c.
void SetFirstNameCharacter(uint8_t* record, size_t nameLength, char c) {
  // A Joliet name has an even length and starts with a zero byte, so its first character is the
  // low byte at 34. A primary name starts at 33.
  bool joliet = nameLength % 2 == 0 && record[33] == 0;
  record[joliet ? 34 : 33] = uint8_t(c);
}


// One way to damage the image, with the root listing, the file opened afterwards and the error
// that open must give.
struct DamagedCdCase {
  const char* name;
  std::function<void(std::string& iso, uint32_t volumeBlocks)> damage;
  std::vector<std::string> root;    // D:\*.* afterwards
  const char* opened;               // a file opened afterwards
  DWORD openError;                  // its error, 0 when it opens
  // Lets gtest print a case by name instead of dumping the function object's bytes.
  friend void PrintTo(const DamagedCdCase& c, std::ostream* os) { *os << c.name; }
};

class DamagedCdImage : public ::testing::TestWithParam<DamagedCdCase> {};

// A record that claims more than the volume holds is refused with ERROR_FILE_CORRUPT before any
// memory is reserved for it; a record without a plain name is not listed.
TEST_P(DamagedCdImage, RefusesRecordsPastTheEndAndListsOnlyPlainNames) {
  const DamagedCdCase& c = GetParam();
  TempRig rig;
  TempFolder files;
  std::string serial = rig.plug();
  SetUnits(rig.machine(), serial, CdAndDisk(2048, 4096));
  std::string made = MakeIso(files.path(), {{"setup.ini", SetupText}, {"Quick Guide.rtf", GuideText},
                                            {"Docs/Deep/readme.txt", "deep"}});
  ASSERT_FALSE(made.empty());
  std::ifstream in(made, std::ios::binary);
  std::string iso((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The volume length is counted in 2048-byte blocks of the image itself.
  c.damage(iso, uint32_t(iso.size() / 2048));
  std::string damaged = files.path() + "/damaged.iso";
  std::ofstream(damaged, std::ios::binary) << iso;
  ASSERT_TRUE(WriteImage(rig.machine(), serial, 0, damaged));

  // Peak memory is taken before the unit is listed and opened, so any memory reserved for a
  // claimed size would show in the difference.
  long before = PeakResidentKiB();
  DWORD error = 0;
  EXPECT_EQ(FoundNames("D:\\*.*", &error), c.root);
  HANDLE h = CreateFileA(c.opened, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  error = GetLastError();
  if (c.openError) {
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, c.openError);
  } else {
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << error;
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // A record's claim reserved nothing: the peak grew by far less than any claimed size.
  EXPECT_LT(PeakResidentKiB() - before, 256L * 1024);
}

// The root as the undamaged image lists it.
const std::vector<std::string> WholeRoot = {"Docs/", "Quick Guide.rtf", "setup.ini"};

INSTANTIATE_TEST_SUITE_P(
    Records, DamagedCdImage,
    ::testing::Values(
        DamagedCdCase{"Intact", [](std::string&, uint32_t) {}, WholeRoot, "D:\\setup.ini", 0},
        DamagedCdCase{"FileClaimingFourGigabytes",
                      [](std::string& iso, uint32_t) {
                        // Both the primary and Joliet records of the file are found and patched.
                        ASSERT_EQ(PatchIsoRecords(iso, "setup.ini", true,
                                                  [](uint8_t* r, size_t) { SetRecordSize(r, 0xFFFFF000); }),
                                  2);
                      },
                      WholeRoot, "D:\\setup.ini", ERROR_FILE_CORRUPT},
        DamagedCdCase{"FileOneBytePastTheEnd",
                      [](std::string& iso, uint32_t blocks) {
                        PatchIsoRecords(iso, "setup.ini", true, [&](uint8_t* r, size_t) {
                          // For example, with 200 blocks and an extent starting at block 180, the
                          // size is 20·2048+1 = 40961 bytes, one byte past the volume. The next
                          // case is exactly 40960 bytes and must still open.
                          SetRecordSize(r, (blocks - RecordExtent(r)) * 2048 + 1);
                        });
                      },
                      WholeRoot, "D:\\setup.ini", ERROR_FILE_CORRUPT},
        DamagedCdCase{"FileEndingAtTheEnd",
                      [](std::string& iso, uint32_t blocks) {
                        PatchIsoRecords(iso, "setup.ini", true, [&](uint8_t* r, size_t) {
                          SetRecordSize(r, (blocks - RecordExtent(r)) * 2048);
                        });
                      },
                      WholeRoot, "D:\\setup.ini", 0},
        DamagedCdCase{"FolderClaimingFourGigabytes",
                      [](std::string& iso, uint32_t) {
                        // The folder still appears in the root, but reading its own records is
                        // refused, so the file inside it cannot be opened.
                        PatchIsoRecords(iso, "Docs", false, [](uint8_t* r, size_t) { SetRecordSize(r, 0xFFFFF000); });
                      },
                      WholeRoot, "D:\\Docs\\Deep\\readme.txt", ERROR_FILE_CORRUPT},
        DamagedCdCase{"EmptyName",
                      [](std::string& iso, uint32_t) {
                        // A name that starts with ';' has nothing before its version mark. The
                        // record is not listed, and the remaining names stay readable.
                        PatchIsoRecords(iso, "Quick Guide.rtf", true,
                                        [](uint8_t* r, size_t n) { SetFirstNameCharacter(r, n, ';'); });
                      },
                      {"Docs/", "setup.ini"}, "D:\\setup.ini", 0},
        DamagedCdCase{"NameWithASeparator",
                      [](std::string& iso, uint32_t) {
                        // A backslash in the folder's name keeps it out of the listing. A path
                        // through Docs then finds no folder and gives ERROR_PATH_NOT_FOUND.
                        PatchIsoRecords(iso, "Docs", false,
                                        [](uint8_t* r, size_t n) { SetFirstNameCharacter(r, n, '\\'); });
                      },
                      {"Quick Guide.rtf", "setup.ini"}, "D:\\Docs\\Deep\\readme.txt", ERROR_PATH_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

// A new CD image written over the unit (as a reset writes one) is what the next call sees: the
// old names are gone and a name both images hold reads the new bytes.
TEST_F(CdUnitFiles, ACallAfterTheUnitWasRewrittenSeesTheNewImage) {
  DWORD error = 0;
  ASSERT_EQ(FoundNames("D:\\*.*", &error), (std::vector<std::string>{"Docs/", "Quick Guide.rtf", "setup.ini"}));
  TempFolder other;
  // The second image keeps setup.ini with different bytes and replaces the rest. This tells the
  // new view apart from the old one.
  std::string iso = MakeIso(other.path(), {{"setup.ini", "[setup]\r\nVender=Other\r\n"}, {"New/one.txt", "1"}});
  ASSERT_TRUE(WriteImage(rig.machine(), serial, 0, iso));
  EXPECT_EQ(FoundNames("D:\\*.*", &error), (std::vector<std::string>{"New/", "setup.ini"}));
  EXPECT_EQ(readWhole("D:\\setup.ini", &error), "[setup]\r\nVender=Other\r\n");
  EXPECT_EQ(readWhole("D:\\New\\one.txt", &error), "1");
  // Docs existed only in the first image, so nothing remembered from the first view answers for
  // it.
  EXPECT_EQ(GetFileAttributesA("D:\\Docs"), INVALID_FILE_ATTRIBUTES);
}

// An open file keeps the bytes it was opened with, as a file handle on Windows does.
TEST_F(CdUnitFiles, AHandleReadsFromItsPosition) {
  HANDLE h = CreateFileA("D:\\setup.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // SetFilePointer returns the new position, here 8 bytes from the start.
  EXPECT_EQ(SetFilePointer(h, 8, nullptr, FILE_BEGIN), 8u);
  char buf[6] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), SetupText.substr(8, 5));
  // The handle was opened for reading only, so a write fails with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

}  // namespace

namespace {

// GetModuleFileNameA returns the number of characters copied, which bounds the string.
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
  // The host's own file name is placed at the ISO's root, so the CD unit holds a file of the same
  // name.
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
    // The setting picks D: for "cd" in any case and E: for "e". An unknown value leaves the host
    // path.
    if (c.setting)
      ::setenv("LOCKWARDEN_MODULE_UNIT", c.setting, 1);
    else
      ::unsetenv("LOCKWARDEN_MODULE_UNIT");
    EXPECT_EQ(moduleName(), c.expected) << (c.setting ? c.setting : "unset");
  }
  // No CD-ROM unit holds the program: it runs from where it lies.
  std::vector<uint8_t> zeros(2048 * 512);
  // With the ISO zeroed, D: holds no volume, so "cd" no longer moves the module path.
  ASSERT_TRUE(rig.machine().userArea(*rig.machine().drive(serial)).write(0, 2048, zeros.data()));
  ::setenv("LOCKWARDEN_MODULE_UNIT", "cd", 1);
  EXPECT_EQ(moduleName(), host);
  ::unsetenv("LOCKWARDEN_MODULE_UNIT");
}

}  // namespace

namespace {

// The drive's protected removable unit behind its letter: a FAT volume that the file calls reach
// while the area is open and that answers NOT READY while it is locked.
TEST(ProtectedUnitFiles, LockedAreaIsNotReadyOpenAreaIsFiles) {
  TempRig rig;
  TempFolder files;
  std::string serial = rig.plug();
  // This layout gives the removable unit room for the FAT16 image, which is written at 2048, where
  // the second unit begins.
  SetUnits(rig.machine(), serial, CdAndDisk(2048, 40960));
  std::string image = files.path() + "/disk.img";
  ASSERT_TRUE(MakeImage(image, 40960));
  ASSERT_TRUE(MakeFat(image, 0, "-F 16"));
  // Copying /dev/null makes an empty NOTE.TXT. Mtools gives it the archive attribute, which the
  // first check expects.
  ASSERT_EQ(Mtools("mcopy", image, 0, "/dev/null ::/NOTE.TXT"), 0);
  ASSERT_TRUE(WriteImage(rig.machine(), serial, 2048, image));

  // The lower-case name finds the upper-case short name that mtools wrote.
  EXPECT_EQ(GetFileAttributesA("E:\\note.txt"), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(CreateDirectoryA("E:\\autorun.inf", nullptr));
  ASSERT_TRUE(SetFileAttributesA("E:\\autorun.inf", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA("E:\\AUTORUN.INF"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  // A second CreateDirectoryA on the same name fails with ERROR_ALREADY_EXISTS, and '*' in a name
  // fails with ERROR_INVALID_NAME.
  EXPECT_FALSE(CreateDirectoryA("E:\\autorun.inf", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA("E:\\bad*name", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));

  // The lock is set on the drive's protection and saved to the rig, so the next file call sees it.
  auto setLocked = [&](bool locked) {
    sim::Drive* d = rig.machine().drive(serial);
    d->controller.protection.locked = locked;
    ASSERT_TRUE(rig.machine().saveDrive(*d));
  };
  setLocked(true);
  // While locked, both reads and changes get ERROR_NOT_READY.
  EXPECT_EQ(GetFileAttributesA("E:\\note.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
  EXPECT_FALSE(DeleteFileA("E:\\note.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));

  setLocked(false);
  ASSERT_TRUE(DeleteFileA("E:\\note.txt")) << GetLastError();
  // What the rig holds now passes the real tools.
  std::string exported = files.path() + "/exported.img", error, fsck;
  // Exports the unit after the changes made through the file calls. fsck and the mtools listing
  // then check that the FAT volume is consistent and holds only the hidden folder.
  ASSERT_TRUE(rig.machine().exportUnit('E', exported, &error)) << error;
  EXPECT_TRUE(FsckClean(exported, 0, &fsck)) << fsck;
  EXPECT_EQ(MtoolsTree(exported, 0), (std::vector<std::string>{"::/autorun.inf/"}));
}

}  // namespace

namespace {

// A way to make two links share one cluster chain in the image, with the file call that must
// refuse to free it.
struct SharedChainCase {
  const char* name;
  std::function<void(const std::string& image)> share;  // makes a chain another link reaches
  std::function<BOOL()> call;
  friend void PrintTo(const SharedChainCase& c, std::ostream* os) { *os << c.name; }
};

class SharedChainFiles : public ::testing::TestWithParam<SharedChainCase> {};

// The file calls free no chain that another link reaches, even when no program checked before:
// the call fails as for a damaged volume and the unit keeps every byte.
TEST_P(SharedChainFiles, AreNotFreed) {
  TempRig rig;
  TempFolder files;
  std::string serial = rig.plug();
  SetUnits(rig.machine(), serial, CdAndDisk(2048, 40960));
  std::string image = files.path() + "/disk.img";
  ASSERT_TRUE(MakeImage(image, 40960));
  ASSERT_TRUE(MakeFat(image, 0, "-F 16 -s 1"));
  // The byte content is not checked. Only the size matters, as it sets the cluster count.
  std::ofstream(files.path() + "/data", std::ios::binary) << std::string(3000, 'd');
  std::string data = ShellQuote(files.path() + "/data");
  ASSERT_EQ(Mtools("mcopy", image, 0, data + " ::/FILE.BIN"), 0);
  ASSERT_EQ(Mtools("mcopy", image, 0, data + " ::/DATA.BIN"), 0);
  ASSERT_EQ(Mtools("mmd", image, 0, "::/EMPTY"), 0);
  // The image is damaged before it is written to the unit, so the unit starts out already shared.
  GetParam().share(image);
  ASSERT_TRUE(WriteImage(rig.machine(), serial, 2048, image));

  // The call must fail with ERROR_FILE_CORRUPT rather than free the shared clusters.
  EXPECT_FALSE(GetParam().call());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_CORRUPT));
  std::string exported = files.path() + "/exported.img", error;
  ASSERT_TRUE(rig.machine().exportUnit('E', exported, &error)) << error;
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The exported unit must match the written image byte for byte, so nothing was freed or changed.
  EXPECT_TRUE(bytes(exported) == bytes(image)) << "the unit was written";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SharedChainFiles,
    ::testing::Values(
        SharedChainCase{"DeleteAFileAnotherEntryStartsInside",
                        [](const std::string& i) { ASSERT_TRUE(SetEntryCluster(i, "DATA    BIN", EntryCluster(i, "FILE    BIN") + 1)); },
                        [] { return DeleteFileA("E:\\FILE.BIN"); }},
        SharedChainCase{"RemoveAFolderAnotherChainRunsInto",
                        [](const std::string& i) {
                          // FILE.BIN's six clusters now run on into EMPTY's only one.
                          ASSERT_TRUE(SetFatEntry(i, EntryCluster(i, "FILE    BIN") + 5, EntryCluster(i, "EMPTY      ")));
                        },
                        [] { return RemoveDirectoryA("E:\\EMPTY"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
