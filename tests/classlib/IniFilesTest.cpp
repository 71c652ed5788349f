// TIniFile and TMemIniFile: Windows profile semantics for reading, writing, listing and erasing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "classlib/IniFiles.h"
#include "tests/support/RigFolder.h"

namespace {

// Members are made in declaration order. dir comes first because path is built from it, and ini is
// bound to path. The file does not exist until a test writes it.
class IniFileTest : public testing::Test {
 protected:
  testing_support::RigFolder dir;
  std::string path = dir.win("test.ini");
  TIniFile ini{path};
};

TEST_F(IniFileTest, ReadsIgnoringCaseWithTrimmedValues) {
  // The text mixes a comment line, blanks around a key and its value, quoted values, a repeated
  // key, a line without '=', and a section with LF line ends.
  dir.write("test.ini",
            "; comment=not a key\r\n"
            "[Hardware Set]\r\n"
            "  S_VID =  7055  \r\n"
            "Text=\"  quoted  \"\r\n"
            "Single='x'\r\n"
            "Empty=\r\n"
            "S_VID=111\r\n"
            "no equals sign\r\n"
            "[ConFile]\n"
            "File0=Default\n");
  EXPECT_EQ(ini.ReadString("hardware set", "s_vid", "?"), "7055");  // the first key of a name counts
  // Double quotes around a value are stripped and the blanks inside them kept, while an unquoted
  // value loses its surrounding blanks, as 7055 did.
  EXPECT_EQ(ini.ReadString("Hardware Set", "Text", "?"), "  quoted  ");
  // Single quotes are stripped the same way.
  EXPECT_EQ(ini.ReadString("Hardware Set", "Single", "?"), "x");
  EXPECT_EQ(ini.ReadString("Hardware Set", "Empty", "?"), "");
  // A line with no '=' is no key, so the default comes back.
  EXPECT_EQ(ini.ReadString("Hardware Set", "no equals sign", "?"), "?");
  EXPECT_EQ(ini.ReadString("Hardware Set", "File0", "?"), "?");  // another section's key
  EXPECT_EQ(ini.ReadString("CONFILE", "file0", "?"), "Default");    // LF line ends read too
  EXPECT_EQ(ini.ReadString("Missing", "x", "dflt"), "dflt");
  // ValueExists matches both names ignoring case, and it is true for a key whose value is empty.
  EXPECT_TRUE(ini.ValueExists("hardware SET", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("Hardware Set", "Missing"));
}

TEST_F(IniFileTest, MissingFileReadsAsDefaults) {
  EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
  EXPECT_EQ(ini.ReadInteger("S", "k", 42), 42);
  EXPECT_TRUE(ini.ReadBool("S", "k", true));
  EXPECT_FALSE(ini.SectionExists("S"));
  TStringList list;
  ini.ReadSections(&list);
  EXPECT_EQ(list.Count, 0);
  // Erasing and deleting in a missing file raise nothing.
  ini.EraseSection("S");
  ini.DeleteKey("S", "k");
  EXPECT_FALSE(dir.exists("test.ini"));  // erasing in a missing file creates none
}

TEST_F(IniFileTest, ReadsAtMost2047Characters) {
  dir.write("test.ini", "[S]\r\nlong=" + std::string(3000, 'x') + "\r\n");
  // A 3000-character value comes back cut to its first 2047 characters.
  EXPECT_EQ(ini.ReadString("S", "long", ""), std::string(2047, 'x'));
}

// value is the text written after "k=", and expected is what ReadInteger must return. -77 is the
// default passed in, so it marks a value that was refused.
struct IniIntegerCase {
  const char* name;
  const char* value;
  int expected;
};

class IniIntegers : public IniFileTest, public testing::WithParamInterface<IniIntegerCase> {};

TEST_P(IniIntegers, ReadAsTheClassLibraryDoes) {
  dir.write("test.ini", std::string("[S]\r\nk=") + GetParam().value + "\r\n");
  // Each case writes a one-key file and reads it back with the default -77.
  EXPECT_EQ(ini.ReadInteger("S", "k", -77), GetParam().expected);
}

// Decimal, 0x or $ hex in either case, a sign and surrounding blanks are accepted. For example,
// 0x1B8F gives 7055. Text, empty, a bare prefix, trailing characters and 4294967296 (2^32, beyond
// 32 bits) give the default. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Values, IniIntegers,
                         testing::Values(IniIntegerCase{"decimal", "12", 12}, IniIntegerCase{"zero_x", "0x1B8F", 7055},
                                         IniIntegerCase{"zero_x_lower", "0x1b8f", 7055},
                                         IniIntegerCase{"dollar", "$FF", 255}, IniIntegerCase{"negative", "-5", -5},
                                         IniIntegerCase{"blanks", "  7  ", 7}, IniIntegerCase{"text", "abc", -77},
                                         IniIntegerCase{"empty", "", -77}, IniIntegerCase{"prefix_only", "0x", -77},
                                         IniIntegerCase{"trailing_text", "12ab", -77},
                                         IniIntegerCase{"too_large", "4294967296", -77}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, BooleansReadAnyIntegerAndWriteOneAndZero) {
  dir.write("test.ini", "[S]\r\nzero=0\r\none=1\r\ntwo=2\r\nword=yes\r\n");
  EXPECT_FALSE(ini.ReadBool("S", "zero", true));
  EXPECT_TRUE(ini.ReadBool("S", "one", false));
  // Any integer other than 0 reads as true, not just 1.
  EXPECT_TRUE(ini.ReadBool("S", "two", false));
  // Text that is no integer gives the default, so "word" follows whichever default is passed.
  EXPECT_FALSE(ini.ReadBool("S", "word", false));
  EXPECT_TRUE(ini.ReadBool("S", "word", true));
  // WriteBool stores 1 or 0, whatever the old text was.
  ini.WriteBool("S", "zero", true);
  ini.WriteBool("S", "one", false);
  EXPECT_EQ(ini.ReadString("S", "zero", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "one", ""), "0");
}

TEST_F(IniFileTest, WritingCreatesTheFile) {
  ini.WriteInteger("Hardware Set", "S_VID", 7055);
  ini.WriteInteger("Hardware Set", "S_PID", 512);
  ini.WriteString("ConFile", "File0", "Default");
  // Writing into a missing file creates it. Sections appear in the order of their first write,
  // keys are appended under their section, lines end in CRLF, and no blank line separates
  // sections.
  EXPECT_EQ(dir.read("test.ini"), "[Hardware Set]\r\nS_VID=7055\r\nS_PID=512\r\n[ConFile]\r\nFile0=Default\r\n");
}

TEST_F(IniFileTest, WritingReplacesAKeyInPlaceAndKeepsEveryOtherLine) {
  dir.write("test.ini",
            "; kept comment\r\n"
            "[MP Setting]\r\n"
            "NGMPType=0\r\n"
            "Debug=KQTW\r\n"
            "\r\n"
            "[Disk Setting]\r\n"
            "GSize=0\r\n");
  // The match ignores case, but the whole line is replaced, so the key takes the caller's spelling
  // "ngmptype".
  ini.WriteInteger("mp setting", "ngmptype", 2);
  // A new key goes after the section's last key line, ahead of the blank line that closes it.
  ini.WriteInteger("MP Setting", "DGMPType", 1);
  // In the last section a new key is appended at the end of the file.
  ini.WriteString("Disk Setting", "Lun1VID", "USB NAND");
  EXPECT_EQ(dir.read("test.ini"),
            "; kept comment\r\n"
            "[MP Setting]\r\n"
            "ngmptype=2\r\n"
            "Debug=KQTW\r\n"
            "DGMPType=1\r\n"
            "\r\n"
            "[Disk Setting]\r\n"
            "GSize=0\r\n"
            "Lun1VID=USB NAND\r\n");
}

TEST_F(IniFileTest, AWrittenValueCannotAddLines) {
  // Each CR and LF in a value is written as a blank, so the value stays on one line and no [PWD]
  // section appears.
  ini.WriteString("S", "name", "evil\r\n[PWD]\r\nPassword=");
  EXPECT_EQ(ini.ReadString("PWD", "Password", "none"), "none");
  EXPECT_FALSE(ini.SectionExists("PWD"));
  EXPECT_EQ(ini.ReadString("S", "name", ""), "evil  [PWD]  Password=");
}

TEST_F(IniFileTest, AFileThatCannotBeWrittenRaisesTheWriteError) {
  // A file in a missing folder fails with "Unable to write to" followed by the path as given.
  TIniFile nowhere(dir.win("no such folder\\x.ini"));
  try {
    nowhere.WriteString("S", "k", "v");
    FAIL();
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message, "Unable to write to " + dir.win("no such folder\\x.ini"));
  }
  dir.write("test.ini", "[S]\r\nk=old\r\n");
  ::chmod(dir.host("test.ini").c_str(), 0444);
  EXPECT_THROW(ini.WriteString("S", "k", "new"), EIniFileException);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "old");
}

TEST_F(IniFileTest, ListsSectionsKeysAndValuesInFileOrder) {
  // The file holds a key with blanks around '=', a key repeated in one section, a section with no
  // keys, and a later header repeating "Vendor List" in other case.
  dir.write("test.ini",
            "[Vendor List]\r\n"
            "V1=Maker A\r\n"
            "V0 = Maker B\r\n"
            "[Maker A]\r\n"
            "P=Part1,0x98\r\n"
            "P=Part2,0xEC\r\n"
            "[Empty]\r\n"
            "[vendor list]\r\n"
            "V9=later\r\n");
  TStringList list;
  ini.ReadSections(&list);
  // Each section name is listed once, in file order, spelled as at its first header.
  EXPECT_EQ(list.Text.get(), "Vendor List\r\nMaker A\r\nEmpty\r\n");
  ini.ReadSection("VENDOR LIST", &list);
  // Key names come trimmed and only from the first section of the name, so V9 under the repeated
  // header is missing.
  EXPECT_EQ(list.Text.get(), "V1\r\nV0\r\n");
  ini.ReadSectionValues("Maker A", &list);  // every line, each with its own value
  // Both P lines are kept, each with its own value.
  EXPECT_EQ(list.Text.get(), "P=Part1,0x98\r\nP=Part2,0xEC\r\n");
  EXPECT_TRUE(ini.SectionExists("maker a"));
  EXPECT_FALSE(ini.SectionExists("Empty"));  // a header without keys
  EXPECT_FALSE(ini.SectionExists("Nowhere"));
}

TEST_F(IniFileTest, ErasesSectionsAndKeys) {
  dir.write("test.ini",
            "[A]\r\na1=1\r\na2=2\r\n"
            "[B]\r\nb1=1\r\n"
            "[a]\r\na3=3\r\n");
  // DeleteKey matches both names ignoring case and removes a2 from the first [A].
  ini.DeleteKey("a", "A2");
  EXPECT_FALSE(ini.ValueExists("A", "a2"));
  EXPECT_TRUE(ini.ValueExists("A", "a1"));
  ini.EraseSection("A");
  // EraseSection removes every section of the name, the later [a] with its a3 too. DeleteKey and
  // the writes touch only the first section.
  EXPECT_EQ(dir.read("test.ini"), "[B]\r\nb1=1\r\n");
  ini.DeleteKey("B", "missing");
  // Deleting a key that is missing leaves the file byte for byte unchanged.
  EXPECT_EQ(dir.read("test.ini"), "[B]\r\nb1=1\r\n");
}

// A section whose header stands twice: the first section of the name is the one that counts, for
// the reads of both kinds of file and for the writes; the repeated header's lines are neither read
// nor lost.
const char* const RepeatedSection =
    "[Disk Setting]\r\n"
    "LunNamber=2\r\n"
    "Lun1Type=0\r\n"
    "[Device Setting]\r\n"
    "VendorID=7055\r\n"
    "[disk setting]\r\n"
    "LunNamber=0\r\n"
    "Lun1VID=SECOND\r\n";

TEST_F(IniFileTest, ARepeatedHeadersKeysAreNotRead) {
  dir.write("test.ini", RepeatedSection);
  // Here the first [Disk Setting] has no keys, so the later one's LunNamber=1 is not seen and the
  // section does not count as existing.
  dir.write("empty first.ini", "[Disk Setting]\r\n[Other]\r\nk=1\r\n[Disk Setting]\r\nLunNamber=1\r\n");
  TMemIniFile copy(path);
  TIniFile emptyFirst(dir.win("empty first.ini"));
  TMemIniFile emptyFirstCopy(dir.win("empty first.ini"));
  // The same checks run through the TCustomIniFile base, against both the file reader and the
  // memory copy.
  for (const TCustomIniFile* file : {static_cast<const TCustomIniFile*>(&ini), static_cast<const TCustomIniFile*>(&copy)}) {
    SCOPED_TRACE(file == &ini ? "file" : "memory copy");
    EXPECT_EQ(file->ReadString("Disk Setting", "LunNamber", "-"), "2");  // not overridden
    EXPECT_EQ(file->ReadString("Disk Setting", "Lun1VID", "-"), "-");    // not added
    EXPECT_FALSE(file->ValueExists("DISK SETTING", "lun1vid"));
    TStringList list;
    file->ReadSectionValues("Disk Setting", &list);
    EXPECT_EQ(list.Text.get(), "LunNamber=2\r\nLun1Type=0\r\n");
    file->ReadSections(&list);
    // Disk Setting is listed once, although its header stands twice.
    EXPECT_EQ(list.Text.get(), "Disk Setting\r\nDevice Setting\r\n");
  }
  for (const TCustomIniFile* file :
       {static_cast<const TCustomIniFile*>(&emptyFirst), static_cast<const TCustomIniFile*>(&emptyFirstCopy)}) {
    EXPECT_FALSE(file->SectionExists("Disk Setting"));
    EXPECT_EQ(file->ReadInteger("Disk Setting", "LunNamber", -1), -1);
  }
}

// write is the change applied to the file, and file is the whole text expected after it.
struct RepeatedWriteCase {
  const char* name;
  std::function<void(TIniFile&)> write;
  const char* file;  // the file after the write
};

class RepeatedSectionWrites : public IniFileTest, public testing::WithParamInterface<RepeatedWriteCase> {};

TEST_P(RepeatedSectionWrites, ChangeOnlyTheFirstSection) {
  dir.write("test.ini", RepeatedSection);
  GetParam().write(ini);
  EXPECT_EQ(dir.read("test.ini"), GetParam().file);
}

// A key in both sections changes only in the first. A key only the repeated section has is added
// to the first. Deleting such a key changes nothing. Deleting a key in both removes only the
// first's. Writing another section leaves the repeated one alone.
INSTANTIATE_TEST_SUITE_P(
    Writes, RepeatedSectionWrites,
    testing::Values(
        RepeatedWriteCase{"KeyOfBothSections", [](TIniFile& f) { f.WriteInteger("Disk Setting", "LunNamber", 1); },
                          "[Disk Setting]\r\nLunNamber=1\r\nLun1Type=0\r\n[Device Setting]\r\nVendorID=7055\r\n"
                          "[disk setting]\r\nLunNamber=0\r\nLun1VID=SECOND\r\n"},
        RepeatedWriteCase{"KeyOfTheRepeatedSectionOnly",
                          [](TIniFile& f) { f.WriteString("Disk Setting", "Lun1VID", "USB NAND"); },
                          "[Disk Setting]\r\nLunNamber=2\r\nLun1Type=0\r\nLun1VID=USB NAND\r\n[Device Setting]\r\n"
                          "VendorID=7055\r\n[disk setting]\r\nLunNamber=0\r\nLun1VID=SECOND\r\n"},
        RepeatedWriteCase{"KeyDeletedFromTheRepeatedSectionOnly",
                          [](TIniFile& f) { f.DeleteKey("Disk Setting", "Lun1VID"); }, RepeatedSection},
        RepeatedWriteCase{"KeyDeletedFromBoth", [](TIniFile& f) { f.DeleteKey("Disk Setting", "LunNamber"); },
                          "[Disk Setting]\r\nLun1Type=0\r\n[Device Setting]\r\nVendorID=7055\r\n"
                          "[disk setting]\r\nLunNamber=0\r\nLun1VID=SECOND\r\n"},
        RepeatedWriteCase{"OtherSection", [](TIniFile& f) { f.WriteInteger("Device Setting", "VendorID", 1); },
                          "[Disk Setting]\r\nLunNamber=2\r\nLun1Type=0\r\n[Device Setting]\r\nVendorID=1\r\n"
                          "[disk setting]\r\nLunNamber=0\r\nLun1VID=SECOND\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A TMemIniFile reads the file once, when it is made, and answers every read as a TIniFile
// made at that moment would: first sections and keys of a name, in file order.
TEST_F(IniFileTest, AMemoryCopyAnswersAsTheFileDidWhenItWasRead) {
  // The text has a repeated section with a second V1 (v1=second), an empty section, and numbers
  // both valid (hex) and invalid (bad).
  const std::string text =
      "[Vendor List]\r\nV1=Maker A\r\nV0 = Maker B\r\n[Maker A]\r\nP=Part1,0x98\r\nP=Part2,0xEC\r\n"
      "[Empty]\r\n[vendor list]\r\nV9=later\r\nv1=second\r\n[Numbers]\r\nhex=0x1B8F\r\nbad=12x\r\n";
  dir.write("test.ini", text);
  // The copy reads test.ini now. The rewrite after it checks that the copy never reads the file
  // again.
  TMemIniFile copy(path);
  dir.write("test.ini", "[Vendor List]\r\nV1=changed since\r\n");
  // now.ini holds the original text, for a TIniFile that reads the file on each call.
  dir.write("now.ini", text);
  TIniFile file(dir.win("now.ini"));
  // Joins the answers of every kind of read into one string, so a single equality compares them
  // all. The same list is reused for each call, and its text is taken right after the call.
  auto listing = [](const TCustomIniFile& ini) {
    TStringList list;
    std::string all;
    ini.ReadSections(&list);
    all += list.Text.get();
    for (const char* section : {"vendor list", "MAKER A", "Empty", "Numbers", "Nowhere"}) {
      ini.ReadSection(section, &list);
      all += list.Text.get();
      ini.ReadSectionValues(section, &list);
      all += list.Text.get();
      all += ini.SectionExists(section) ? "exists\n" : "none\n";
    }
    // For each key this reads from Vendor List, from maker a, ReadInteger from numbers with -1 as
    // default, and ValueExists in Numbers.
    for (const char* key : {"V1", "v0", "V9", "P", "hex", "bad", "missing"})
      all += ini.ReadString("Vendor List", key, "-") + ini.ReadString("maker a", key, "-") +
             std::to_string(ini.ReadInteger("numbers", key, -1)) + (ini.ValueExists("Numbers", key) ? "+" : "-");
    return all;
  };
  EXPECT_EQ(listing(copy), listing(file));
  // The copy still gives the first read's value, not "changed since".
  EXPECT_EQ(copy.ReadString("Vendor List", "V1", ""), "Maker A");
  EXPECT_EQ(copy.ReadInteger("Numbers", "hex", 0), 0x1B8F);

  // Lines given in place of a file read the same way.
  TStringList lines;
  lines.Text = text;
  // An empty file name with lines set through SetStrings gives the same answers as a file with
  // that text.
  TMemIniFile given("");
  given.SetStrings(&lines);
  EXPECT_EQ(listing(given), listing(file));
}

}  // namespace
