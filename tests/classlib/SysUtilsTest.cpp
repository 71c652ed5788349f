// Number conversions, text helpers, file-name helpers and file-system helpers.
#include <gtest/gtest.h>

#include <climits>

#include "classlib/CodePage.h"
#include "classlib/SysUtils.h"
#include "tests/support/RigFolder.h"

namespace {

struct IntegerCase {
  const char* name;
  const char* text;
  int value;
};

class StrToIntValid : public testing::TestWithParam<IntegerCase> {};

// A valid text must give the same value from both calls; the default 999 is returned only when
// conversion fails.
TEST_P(StrToIntValid, ReadsTheValue) {
  EXPECT_EQ(StrToInt(GetParam().text), GetParam().value);
  EXPECT_EQ(StrToIntDef(GetParam().text, 999), GetParam().value);
}

// Hex is accepted after "$", "0x", "0X" or a bare "x"; 0x1b8f is 4096 + 11*256 + 8*16 + 15 = 7055.
// Hex texts fill 32 bits as a bit pattern, so $FFFFFFFF is -1 and 0x80000000 is INT_MIN, while
// decimal text must fit the signed range. A sign before "$" negates.
INSTANTIATE_TEST_SUITE_P(Forms, StrToIntValid,
                         testing::Values(IntegerCase{"decimal", "123", 123}, IntegerCase{"negative", "-45", -45},
                                         IntegerCase{"plus", "+7", 7}, IntegerCase{"dollar", "$1F", 31},
                                         IntegerCase{"zero_x", "0x1b8f", 7055}, IntegerCase{"zero_X", "0X10", 16},
                                         IntegerCase{"x_alone", "x10", 16}, IntegerCase{"leading_blanks", "  12", 12},
                                         IntegerCase{"largest", "2147483647", INT_MAX},
                                         IntegerCase{"smallest", "-2147483648", INT_MIN},
                                         IntegerCase{"hex_pattern", "$FFFFFFFF", -1},
                                         IntegerCase{"hex_top_bit", "0x80000000", INT_MIN},
                                         IntegerCase{"negative_hex", "-$10", -16}),
                         [](const auto& info) { return std::string(info.param.name); });

class StrToIntInvalid : public testing::TestWithParam<const char*> {};

TEST_P(StrToIntInvalid, RaisesTheConversionError) {
  std::string text = GetParam();
  try {
    StrToInt(text);
    FAIL() << "no error for '" << text << "'";
  } catch (const EConvertError& e) {
    // The message quotes the text exactly as given, blanks included, and FAIL names the text that
    // wrongly converted.
    EXPECT_EQ(e.Message, "'" + text + "' is not a valid integer value");
  }
  EXPECT_EQ(StrToIntDef(text, 999), 999);
}

// Leading blanks are allowed but trailing ones are not ("12 "); "0x" and "$" with no digits fail;
// so do one past each decimal limit and nine hex digits.
INSTANTIATE_TEST_SUITE_P(Texts, StrToIntInvalid,
                         testing::Values("", " ", "12 ", "1a", "0x", "$", "-", "2147483648", "-2147483649",
                                         "$100000000", "--1", "abc", "1.5"));

TEST(StrToInt64, TakesSixtyFourBits) {
  // 4294967296 is 2^32, which needs more than 32 bits; 16 hex F's give -1; 9223372036854775808 is
  // 2^63, one past the largest value.
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
}

TEST(IntToHex, PadsToTheDigitsAndShowsThePattern) {
  // The digit count is a minimum width: 0x21 becomes "0021", 0x12345 keeps its five digits, and
  // 6028 is 0x178C. A negative value shows its bit pattern, 8 digits for int and 16 for int64_t.
  EXPECT_EQ(IntToHex(6028, 4), "178C");
  EXPECT_EQ(IntToHex(0x21, 4), "0021");
  EXPECT_EQ(IntToHex(0x12345, 4), "12345");
  EXPECT_EQ(IntToHex(-1, 4), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t(-1), 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(0, 1), "0");
  EXPECT_EQ(IntToStr(-12), "-12");
}

TEST(Texts, TrimRemovesBlanksAndControlCharacters) {
  // Tabs, CR, LF and \x01 are trimmed like blanks, but only at the ends; the inner blank stays.
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  EXPECT_EQ(Trim("   "), "");
}

TEST(Texts, CaseMapsAsciiOnly) {
  // Only ASCII letters change case; the bytes \xE9 and \xC9 pass through unchanged.
  EXPECT_EQ(UpperCase("abc\xE9z"), "ABC\xE9Z");
  EXPECT_EQ(LowerCase("ABC\xC9Z"), "abc\xC9z");
  EXPECT_TRUE(SameText("Default", "dEFAULT"));
  EXPECT_FALSE(SameText("Default", "Defaults"));
}

// The second byte of a Big5 character can be a backslash or a letter: it is never a separator and
// never changes case.
TEST(Texts, DoubleByteCharactersStayWhole) {
  const std::string xu = "\xB3\x5C";   // a Big5 character whose second byte is '\'
  const std::string one = "\xA4\x61";  // a Big5 character whose second byte is 'a'
  // Under code page 950 a lead byte takes the next byte with it, so the backslash inside xu is not
  // read as a separator and 'a' inside one is not upper-cased.
  SetActiveCodePage(950);
  EXPECT_EQ(ExtractFileName("C:\\dir\\" + xu + ".txt"), xu + ".txt");
  EXPECT_EQ(ExtractFilePath("C:\\" + xu + "\\a.txt"), "C:\\" + xu + "\\");
  EXPECT_EQ(IncludeTrailingBackslash("C:\\" + xu), "C:\\" + xu + "\\");
  EXPECT_EQ(UpperCase(one + "b"), one + "B");
  // Under 1252 the same bytes are two single characters, so the path splits at xu's backslash,
  // leaving ".txt", and the second byte of one is upper-cased. This also restores the default page
  // for later tests.
  SetActiveCodePage(1252);
  EXPECT_EQ(ExtractFileName("C:\\dir\\" + xu + ".txt"), ".txt");
  EXPECT_EQ(UpperCase(one), "\xA4" "A");
}

struct FileNameCase {
  const char* name;
  const char* path;
  const char* filePath;
  const char* fileDir;
  const char* fileName;
  const char* fileExt;
};

class FileNames : public testing::TestWithParam<FileNameCase> {};

TEST_P(FileNames, SplitAsTheClassLibraryDoes) {
  const auto& c = GetParam();
  EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
  EXPECT_EQ(ExtractFileDir(c.path), c.fileDir);
  EXPECT_EQ(ExtractFileName(c.path), c.fileName);
  EXPECT_EQ(ExtractFileExt(c.path), c.fileExt);
}

// A drive with no backslash ("C:b.ini") gives "C:" as both path and folder. In the root,
// ExtractFileDir keeps "C:\\" but strips the backslash from "Z:\\a\\". A dot in a folder name is
// no extension, and only the last dot in the name counts.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileNames,
    testing::Values(FileNameCase{"full", "C:\\a\\b.txt", "C:\\a\\", "C:\\a", "b.txt", ".txt"},
                    FileNameCase{"in_root", "C:\\b.txt", "C:\\", "C:\\", "b.txt", ".txt"},
                    FileNameCase{"drive_only", "C:b.ini", "C:", "C:", "b.ini", ".ini"},
                    FileNameCase{"no_folder", "name.str", "", "", "name.str", ".str"},
                    FileNameCase{"dot_in_folder", "Z:\\v1.2\\file", "Z:\\v1.2\\", "Z:\\v1.2", "file", ""},
                    FileNameCase{"two_dots", "Z:\\a.tar.gz", "Z:\\", "Z:\\", "a.tar.gz", ".gz"},
                    FileNameCase{"trailing_backslash", "Z:\\a\\", "Z:\\a\\", "Z:\\a", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileNames, ChangeExtensionAndTrailingBackslash) {
  // The extension is replaced only after the last dot of the name itself, so "Z:\\v1.2\\Log" gains
  // ".LOG", and an empty extension strips it. Both backslash helpers leave a path that already has
  // the right ending unchanged.
  EXPECT_EQ(ChangeFileExt("Z:\\a\\Log.txt", ".LOG"), "Z:\\a\\Log.LOG");
  EXPECT_EQ(ChangeFileExt("Z:\\v1.2\\Log", ".LOG"), "Z:\\v1.2\\Log.LOG");
  EXPECT_EQ(ChangeFileExt("Fabreset.exe", ""), "Fabreset");
  EXPECT_EQ(IncludeTrailingBackslash("Z:\\a"), "Z:\\a\\");
  EXPECT_EQ(IncludeTrailingBackslash("Z:\\a\\"), "Z:\\a\\");
  EXPECT_EQ(ExcludeTrailingBackslash("Z:\\a\\"), "Z:\\a");
  EXPECT_EQ(ExcludeTrailingBackslash("Z:\\a"), "Z:\\a");
}

TEST(FileSystem, WorksOnWindowsPathsThroughTheRig) {
  testing_support::RigFolder dir;
  dir.write("f.txt", "x");
  EXPECT_TRUE(FileExists(dir.win("f.txt")));
  // All calls take Windows paths, which the rig maps to host files.
  EXPECT_TRUE(FileExists(dir.win("F.TXT")));  // a name found ignoring case, as on Windows
  EXPECT_FALSE(DirectoryExists(dir.win("f.txt")));
  EXPECT_FALSE(FileExists(dir.win("missing.txt")));

  // ForceDirectories makes every missing level and accepts a trailing backslash; it returns true
  // when the folder already exists and false for an empty path or when a file blocks the way.
  EXPECT_TRUE(ForceDirectories(dir.win("a\\b\\c\\")));
  EXPECT_TRUE(DirectoryExists(dir.win("a\\b\\c")));
  EXPECT_FALSE(FileExists(dir.win("a\\b")));
  EXPECT_TRUE(ForceDirectories(dir.win("a\\b")));  // already there
  EXPECT_FALSE(ForceDirectories(""));
  EXPECT_FALSE(ForceDirectories(dir.win("f.txt\\sub")));  // a file stands in the way

  // CreateDir fails when the folder exists or when its parent is missing.
  EXPECT_TRUE(CreateDir(dir.win("d")));
  EXPECT_FALSE(CreateDir(dir.win("d")));
  EXPECT_FALSE(CreateDir(dir.win("x\\y")));  // one level only

  EXPECT_TRUE(RenameFile(dir.win("f.txt"), dir.win("g.txt")));
  EXPECT_TRUE(dir.exists("g.txt"));
  // A second delete of the same file returns false.
  EXPECT_TRUE(DeleteFile(dir.win("g.txt")));
  EXPECT_FALSE(DeleteFile(dir.win("g.txt")));
}

}  // namespace
