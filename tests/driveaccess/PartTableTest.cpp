// The flash-part table: splitting and converting part lines, the lookup with its malformed lines,
// and the installed HWConfig.INI against the rig's part profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"
#include "driveaccess/Umdes.h"
#include "sim/Firmware.h"
#include "sim/Profiles.h"
#include "tests/driveaccess/DriveFixture.h"

using namespace testing_support;

namespace {

// SplitPartLine takes a field only when a comma ends it, so fourteen commas yield fields 0 to 13
// and everything after the fourteenth comma becomes the folder name, commas included. Complete
// reports whether that fourteenth comma was there.
TEST(PartLine, SplitsFourteenFieldsAndKeepsTheRestAsFolder) {
  PartLineFields f = SplitPartLine("A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,Folder,with,commas");
  EXPECT_TRUE(f.Complete);
  EXPECT_EQ(f.Fields[0], "A1");
  EXPECT_EQ(f.Fields[1], "0xEC");
  EXPECT_EQ(f.Fields[13], "0");
  EXPECT_EQ(f.FolderName, "Folder,with,commas");

  // A trailing comma with nothing after it still completes the line; the folder name is then
  // empty.
  PartLineFields noFolder = SplitPartLine("A1,1,2,3,4,5,6,1,4096,64,2048,64,0,0,");
  EXPECT_TRUE(noFolder.Complete);
  EXPECT_EQ(noFolder.FolderName, "");

  // Without the final comma the last "0" has no comma after it, so it is not stored: field 12 is
  // still "0", but field 13 stays empty and Complete is false.
  PartLineFields cut = SplitPartLine("A1,1,2,3,4,5,6,1,4096,64,2048,64,0,0");
  EXPECT_FALSE(cut.Complete);
  EXPECT_EQ(cut.Fields[12], "0");
  EXPECT_EQ(cut.Fields[13], "") << "the field whose comma is missing is empty";
}

// One conversion case: the input text, whether ConvertPartNumber should accept it, and the value
// it should yield when it does.
struct NumberCase {
  const char* text;
  bool ok;
  int32_t value;
};

class PartNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PartNumber, ConvertsLikeTheClassLibrary) {
  // v starts at a sentinel. It is checked only on success, so the test does not fix what a refused
  // conversion leaves in v.
  int32_t v = -12345;
  EXPECT_EQ(ConvertPartNumber(GetParam().text, &v), GetParam().ok) << GetParam().text;
  if (GetParam().ok) {
    EXPECT_EQ(v, GetParam().value) << GetParam().text;
  }
}

// Accepted forms are decimal, a 0x or 0X prefix with hex digits in any case, a $ prefix, leading
// spaces and a minus sign. A trailing space, an empty text and a bare prefix are refused, and so
// is "1e", which has no prefix and is not decimal. 0x1EC stays 492 and is not cut to a byte.
// 2147483647 is accepted, but 2147483648, one past the int32_t maximum, is refused.
INSTANTIATE_TEST_SUITE_P(Cases, PartNumber,
                         ::testing::Values(NumberCase{"236", true, 236}, NumberCase{"0xEC", true, 236},
                                           NumberCase{"0XeC", true, 236}, NumberCase{"$EC", true, 236},
                                           NumberCase{"  12", true, 12}, NumberCase{"-5", true, -5},
                                           NumberCase{"0x1EC", true, 0x1EC}, NumberCase{"12 ", false, 0},
                                           NumberCase{"", false, 0}, NumberCase{"0x", false, 0},
                                           NumberCase{"1e", false, 0}, NumberCase{"2147483648", false, 0},
                                           NumberCase{"2147483647", true, 2147483647}));

// Spaces, commas and inner dots are allowed in one name. Empty names, "." and "..", both kinds of
// slash, a drive colon, wildcards, pipes, angle brackets, quotes and a tab are all refused.
TEST(PlainFileName, RefusesAnythingThatIsNotOneComponent) {
  for (const char* good : {"KT8G", "Part A", "a,b", "x.y"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "..\\x", "a\\b", "a/b", "C:x", "a*", "a?b", "a|b", "<a>", "\"a\"", "a\tb"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

// ---- Lookup against a crafted table ----

struct LookupCase {
  // Used by the instantiation's name generator as the test name, so it must be a valid identifier.
  const char* name;
  // The text may hold several part lines, separated by CRLF, since SetUp appends it directly after
  // the [Alpha] header.
  const char* lines;  // the section of maker Alpha (0xEC)
  // Written into info.CeMap before the lookup. In these cases 0x01 and 0x11 match Good's
  // chip-enable field, and 0x03 does not.
  uint8_t ceMap;
  // 0 for a found part; otherwise the refusal code LookupFlashPart must report.
  int expected;
  // On success the part name is the maker name from [MID], a space, and the line's first field,
  // e.g. "Alpha A1".
  const char* partName;
  // The folder name expected from the text after the line's fourteenth comma.
  const char* ramName;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {
 protected:
  void SetUp() override {
    // ExeDir is where the lookup finds HWConfig.INI, so pointing it at a fresh temp folder makes
    // each case read only the table written below. It is in Windows form with a trailing
    // backslash.
    ExeDir = platform::WindowsPathOfHost(folder.path()) + "\\";
    // [MID] maps maker byte 0xEC to section Alpha and 0x98 to Beta. The case's lines follow
    // directly, so they form Alpha's section.
    std::string ini = "[Vendor List]\r\nVendor1=Alpha\r\n[MID]\r\n0xEC=Alpha\r\n0x98=Beta\r\n[Alpha]\r\n";
    ini += GetParam().lines;
    // The Beta line has the very ID the test drive reports. The cases where Alpha has no match
    // still expect ERR_FLASH_UNKNOWN, which shows the lookup searches only the section the maker
    // byte names.
    ini += "\r\n[Beta]\r\nFlash01=B1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FB\r\n";
    std::string text(ini);
    // Written as raw bytes, so the CRLF line ends reach the file unchanged.
    WriteHostFile(folder.path() + "/HWConfig.INI", Bytes(text.begin(), text.end()));
  }
  // ExeDir is global state. Clearing it stops later tests from reading a folder that TempFolder
  // deletes.
  void TearDown() override { ExeDir.clear(); }
  TempFolder folder;
};

TEST_P(Lookup, FindsTheFirstMatchingLineOrRefusesWithItsCode) {
  const LookupCase& c = GetParam();
  // Only the first seven bytes are set; the rest of the 24-byte buffer is zero.
  const uint8_t id[24] = {0xEC, 0xD3, 0x51, 0x95, 0x00, 0x00, 0x77};
  FlashInfo info;
  // The zeroed info gives unset fields a known value. CeMap is the lookup's input, and Blocks =
  // 777 is a sentinel that must survive a refusal.
  std::memset(&info, 0, sizeof info);
  info.CeMap = c.ceMap;
  info.Blocks = 777;
  char part[128], folderName[128];
  // Filling part with 'x' means neither outcome can pass by leaving old bytes behind. On refusal
  // the lookup must still write an empty, terminated string. folderName, by contrast, must be left
  // exactly as it was.
  std::memset(part, 'x', sizeof part);
  std::strcpy(folderName, "untouched");
  // A starting value of -1 shows that success really writes 0 rather than leaving the variable
  // alone.
  int refusal = -1;
  // The bool result is true exactly when the refusal code is 0.
  EXPECT_EQ(LookupFlashPart(id, part, folderName, info, &refusal), c.expected == 0);
  EXPECT_EQ(refusal, c.expected);
  if (c.expected == 0) {
    EXPECT_STREQ(part, c.partName);
    EXPECT_STREQ(folderName, c.ramName);
    // These four values come from fields 8 to 11 of the matched line: 4096 blocks, 64 pages,
    // 2048-byte pages and 64 spare bytes.
    EXPECT_EQ(info.Blocks, 4096);
    EXPECT_EQ(info.PagesPerBlock, 64);
    EXPECT_EQ(info.PageSize, 2048);
    EXPECT_EQ(info.SpareSize, 64);
  } else {
    EXPECT_STREQ(part, "");
    EXPECT_STREQ(folderName, "untouched");
    EXPECT_EQ(info.Blocks, 777) << "a refused lookup changes no field";
  }
}

// Maker 0xEC, ID bytes D3 51 95 00 00, chip-enable field 1, then the 4096/64/2048/64 geometry, two
// zero option fields, and folder FA.
constexpr const char* Good = "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA";

// FirstMatchWins works because the second line has 8192 blocks: the 4096 check proves the first
// line was used. GapEndsTheScan has no Flash03, so Flash04 is never read. In
// MalformedNumberOfAnotherPartIsNotReached, maker byte 0x11 already differs, so "zz" is never
// converted. DecimalEqualsHex works because 236, 211, 81 and 149 are EC, D3, 51 and 95. A
// malformed matching line is refused rather than skipped. Geometry outside the family gives
// ERR_PART_UNSUPPORTED: 32 pages, 512-byte pages, 224 spare bytes, 65536 blocks or 0 blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(
        LookupCase{"OneChannel", Good, 0x01, 0, "Alpha A1", "FA"},
        LookupCase{"TwoChannelsSamePattern", Good, 0x11, 0, "Alpha A1", "FA"},
        LookupCase{"OtherChipEnablePattern", Good, 0x03, ERR_FLASH_UNKNOWN, "", ""},
        // Each of the six ID bytes counts; the seventh (0x77 on the drive) does not.
        LookupCase{"IdByte0Differs", "Flash01=A1,0xED,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA", 0x01, ERR_FLASH_UNKNOWN, "",
                   ""},
        LookupCase{"IdByte1Differs", "Flash01=A1,0xEC,0xD2,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA", 0x01, ERR_FLASH_UNKNOWN, "",
                   ""},
        LookupCase{"IdByte2Differs", "Flash01=A1,0xEC,0xD3,0x50,0x95,0,0,1,4096,64,2048,64,0,0,FA", 0x01, ERR_FLASH_UNKNOWN, "",
                   ""},
        LookupCase{"IdByte3Differs", "Flash01=A1,0xEC,0xD3,0x51,0x94,0,0,1,4096,64,2048,64,0,0,FA", 0x01, ERR_FLASH_UNKNOWN, "",
                   ""},
        LookupCase{"IdByte4Differs", "Flash01=A1,0xEC,0xD3,0x51,0x95,1,0,1,4096,64,2048,64,0,0,FA", 0x01, ERR_FLASH_UNKNOWN, "",
                   ""},
        LookupCase{"IdByte5Differs", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0x80,1,4096,64,2048,64,0,0,FA", 0x01, ERR_FLASH_UNKNOWN, "",
                   ""},
        LookupCase{"DecimalEqualsHex", "Flash01=A1,236,211,81,149,0,0,1,4096,64,2048,64,0,0,FA", 0x01, 0, "Alpha A1",
                   "FA"},
        LookupCase{"WholeNumberCompared", "Flash01=A1,0x1EC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA", 0x01,
                   ERR_FLASH_UNKNOWN, "", ""},
        LookupCase{"FirstMatchWins",
                   "Flash01=A0,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,F0\r\n"
                   "Flash02=A1,0xEC,0xD3,0x51,0x95,0,0,1,8192,64,2048,64,0,0,FA",
                   0x01, 0, "Alpha A0", "F0"},
        LookupCase{"GapEndsTheScan",
                   "Flash01=Z1,0x01,0,0,0,0,0,1,1,64,2048,64,0,0,Z\r\nFlash02=Z2,0x01,0,0,0,0,0,1,1,64,2048,64,0,0,Z\r\n"
                   "Flash04=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA",
                   0x01, ERR_FLASH_UNKNOWN, "", ""},
        LookupCase{"EmptyFolderAfterTheLastComma", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,", 0x01,
                   0, "Alpha A1", ""},
        LookupCase{"FolderWithComma", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,F,A", 0x01, 0,
                   "Alpha A1", "F,A"},
        LookupCase{"NamesIgnoreCase", "flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA", 0x01, 0,
                   "Alpha A1", "FA"},
        LookupCase{"MalformedNumberOfAnotherPartIsNotReached",
                   "Flash01=B9,0x11,zz,0,0,0,0,1,4096,64,2048,64,0,0,X\r\n"
                   "Flash02=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA",
                   0x01, 0, "Alpha A1", "FA"},
        LookupCase{"MalformedNumberInTheMatchingLine", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,6x4,0,0,FA",
                   0x01, ERR_PART_LINE_MALFORMED, "", ""},
        LookupCase{"NoCommaAfterTheLastField", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0", 0x01,
                   ERR_PART_LINE_MALFORMED, "", ""},
        LookupCase{"TooFewFields", "Flash01=A1,0xEC,0xD3", 0x01, ERR_PART_LINE_MALFORMED, "", ""},
        LookupCase{"FolderClimbsOut", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,..\\..\\Windows",
                   0x01, ERR_PART_LINE_MALFORMED, "", ""},
        LookupCase{"FolderIsAPath", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,C:\\Rams", 0x01,
                   ERR_PART_LINE_MALFORMED, "", ""},
        LookupCase{"FolderIsDotDot", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,..", 0x01,
                   ERR_PART_LINE_MALFORMED, "", ""},
        LookupCase{"PartNameTooLong",
                   "Flash01=NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"
                   "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,64,0,0,FA",
                   0x01, ERR_PART_LINE_MALFORMED, "", ""},
        LookupCase{"PagesOutsideTheFamily", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,32,2048,64,0,0,FA", 0x01,
                   ERR_PART_UNSUPPORTED, "", ""},
        LookupCase{"PageSizeOutsideTheFamily", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,512,64,0,0,FA", 0x01,
                   ERR_PART_UNSUPPORTED, "", ""},
        LookupCase{"SpareOutsideTheFamily", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,4096,64,2048,224,0,0,FA", 0x01,
                   ERR_PART_UNSUPPORTED, "", ""},
        LookupCase{"BlocksBeyondSixteenBits", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,65536,64,2048,64,0,0,FA", 0x01,
                   ERR_PART_UNSUPPORTED, "", ""},
        LookupCase{"NoBlocks", "Flash01=A1,0xEC,0xD3,0x51,0x95,0,0,1,0,64,2048,64,0,0,FA", 0x01,
                   ERR_PART_UNSUPPORTED, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins how maker-section lookup fails, first with no table at all and then with a table that has
// no [MID] entry for the drive's maker.
TEST(Lookup, MakerWithoutEntryOrTableScansNothing) {
  TempFolder folder;
  ExeDir = platform::WindowsPathOfHost(folder.path()) + "\\";
  // The remaining bytes are zero. The ID is therefore EC D3 00 00 00 00, which is exactly the Beta
  // line written below.
  uint8_t id[24] = {0xEC, 0xD3};
  FlashInfo info{};
  char part[128], name[128];
  // With no HWConfig.INI in ExeDir the maker name is empty, and the lookup refuses with
  // ERR_FLASH_UNKNOWN.
  EXPECT_EQ(GetFlashMaker(0xEC), "") << "no HWConfig.INI";
  int refusal = 0;
  EXPECT_FALSE(LookupFlashPart(id, part, name, info, &refusal));
  EXPECT_EQ(refusal, ERR_FLASH_UNKNOWN);
  // The Beta line matches the drive's ID byte for byte. It is still not found, because [MID] has
  // no 0xEC entry and so no section is searched.
  std::string ini = "[MID]\r\n0x98=Beta\r\n[Beta]\r\nFlash01=B1,0xEC,0xD3,0,0,0,0,1,4096,64,2048,64,0,0,FB\r\n";
  WriteHostFile(folder.path() + "/HWConfig.INI", Bytes(ini.begin(), ini.end()));
  EXPECT_EQ(GetFlashMaker(0x98), "Beta");
  EXPECT_FALSE(LookupFlashPart(id, part, name, info, &refusal));
  EXPECT_EQ(refusal, ERR_FLASH_UNKNOWN);
  ExeDir.clear();
}

// ---- The installed table ----

TEST(InstalledPartTable, ListsEveryProfileWithItsGeometryAndFirmware) {
  // Points ExeDir at the program folder, so the lookup reads the HWConfig.INI that is actually
  // installed.
  ExeDir = platform::WindowsPathOfHost(LOCKWARDEN_PROGRAM_DIR) + "\\";
  // Every rig profile must have a line in the installed table that agrees with the profile's own
  // geometry.
  for (const sim::PartProfile& p : sim::partProfiles()) {
    SCOPED_TRACE(p.name);
    // InfoOf gives the geometry the profile itself defines; the table's answer must equal it.
    FlashInfo info = InfoOf(p);
    FlashInfo found;
    std::memset(&found, 0, sizeof found);
    // Only CeMap and Channels are filled in before the call; the rest stays zero, so every
    // geometry field compared below must be written by the lookup.
    found.CeMap = p.ceMap;
    found.Channels = info.Channels;
    char part[128], folderName[128];
    // This overload takes no refusal pointer, so only the bool result is checked.
    ASSERT_TRUE(LookupFlashPart(p.flashId.data(), part, folderName, found));
    // The part name is "<maker> <name>", and only the text after the first space is compared. If
    // there were no space, npos + 1 wraps to 0 and the whole name would be compared.
    EXPECT_EQ(std::string(part).substr(std::string(part).find(' ') + 1), p.name);
    EXPECT_EQ(found.Blocks, info.Blocks);
    EXPECT_EQ(found.PagesPerBlock, info.PagesPerBlock);
    EXPECT_EQ(found.PageSize, info.PageSize);
    EXPECT_EQ(found.SpareSize, info.SpareSize);
    EXPECT_EQ(found.PartOption1, info.PartOption1);
    EXPECT_EQ(found.PartOption2, info.PartOption2);
    // The folder name from the table is resolved under Rams in the program folder. That folder
    // must hold a DFT folder and one firmware file per value of down, each exactly
    // sim::MpCodeFileSize bytes long.
    std::string folder = std::string(LOCKWARDEN_PROGRAM_DIR) + "/Rams/" + folderName;
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/DFT"));
    for (bool down : {false, true}) {
      std::string file = folder + "/" + FirmwareFileName(found, down);
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      EXPECT_EQ(std::filesystem::file_size(file), sim::MpCodeFileSize);
    }
  }
  // ExeDir is global; cleared so later tests do not read the installed folder.
  ExeDir.clear();
}

}  // namespace
