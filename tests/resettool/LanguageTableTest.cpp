// The language table: language codes, the file fallback, reading a file, and ApplyStrings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "classlib/CodePage.h"
#include "classlib/ComCtrls.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "resettool/Programstr.h"
#include "resettool/Startup.h"
#include "resettool/uMain.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/RigFolder.h"

namespace {

using testing_support::ProgramFolder;
using testing_support::RecordedBoxes;

// ---- Language codes ----------------------------------------------------------------------------

struct LanguageCase {
  // Tests the language table TProgramString and its helpers. They cover mapping a system language
  // ID to a file code, the file search order and its edge cases, and byte-wise newline unescaping
  // that respects double-byte code pages. They also cover how LoadStringFile treats damaged input
  // and earlier texts, the fallback from a missing file text to the tool's own English text, and
  // ApplyStrings setting control texts by Tag and exact class. Most tests write a file into a
  // ProgramFolder, set Folder and BaseName to it, then load. A last test checks that WinMain ends
  // with one error box when no language file exists.
  const char* name;
  LANGID language;
  const char* code;
};

class LanguageCodeTest : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageCodeTest, FollowsTheSystemLanguage) { EXPECT_EQ(LanguageCodeOf(GetParam().language), GetParam().code); }

// Only Taiwan and Hong Kong map to CHT, only the PRC to CHS and Japanese to JPN; every other ID,
// Singapore and Macao included, gives ENG.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageCodeTest,
    testing::Values(LanguageCase{"chinese_taiwan", 0x0404, "CHT"}, LanguageCase{"chinese_hong_kong", 0x0C04, "CHT"},
                    LanguageCase{"chinese_prc", 0x0804, "CHS"}, LanguageCase{"chinese_singapore", 0x1004, "ENG"},
                    LanguageCase{"chinese_macao", 0x1404, "ENG"}, LanguageCase{"english_us", 0x0409, "ENG"},
                    LanguageCase{"english_uk", 0x0809, "ENG"}, LanguageCase{"japanese", 0x0411, "JPN"},
                    LanguageCase{"german", 0x0407, "ENG"}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

TEST(LanguageCodeTest, ComesFromTheRigsSystemLanguage) {
  testing_support::TempRig rig;
  std::string path = rig.machine().folder() + "/rig.ini";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // Rewrites whatever language value the rig file holds to 0x0411; the ASSERT_NE proves the key
  // was there, so a JPN result can only come from this edit.
  std::string changed = std::regex_replace(text.str(), std::regex("language *= *[0-9A-Fa-fx]+"), "language = 0x0411");
  ASSERT_NE(changed, text.str());
  std::filesystem::remove(path);  // a new file, so the rig sees the change at once
  std::ofstream(path) << changed;
  // The table reads the language when it is constructed, so it must be built after the file has
  // changed.
  TProgramString table(false);
  EXPECT_EQ(table.Language, "JPN");
  EXPECT_EQ(table.GetLanguageCode(), "JPN");
}

// ---- Finding the file --------------------------------------------------------------------------

struct FallbackCase {
  const char* name;
  const char* code;
  std::vector<std::string> present;  // language codes of the files in the folder ("" for Fabreset.str)
  bool found;
  const char* chosen;  // the file name FindStringFile writes
};

class FindStringFileTest : public testing::TestWithParam<FallbackCase> {};

TEST_P(FindStringFileTest, TriesCodeThenEnglishThenTraditionalThenNone) {
  const FallbackCase& c = GetParam();
  ProgramFolder folder;
  // Each file holds one String entry, so LoadStringFile succeeds on whichever file is chosen.
  for (const std::string& code : c.present) folder.write("Fabreset" + code + ".str", "[String]\r\n1=x\r\n");
  TProgramString table(false);
  table.Folder = folder.win("");
  table.BaseName = "Fabreset";
  char path[TProgramString::PathBufferSize];
  EXPECT_EQ(table.FindStringFile(path, c.code), c.found);
  // The path is written even on failure, holding the last name tried, Fabreset.str.
  EXPECT_EQ(std::string(path), folder.win(c.chosen));
  EXPECT_EQ(table.LoadStringFile(c.code), c.found);
}

// The order traced: JPN with ENG and CHT present gives ENG; with only CHT, CHT; an empty present
// entry stands for Fabreset.str, the last choice.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindStringFileTest,
    testing::Values(FallbackCase{"own_code", "CHS", {"ENG", "CHS", "CHT", ""}, true, "FabresetCHS.str"},
                    FallbackCase{"japanese_falls_back_to_english", "JPN", {"ENG", "CHT"}, true, "FabresetENG.str"},
                    FallbackCase{"japanese_with_only_traditional", "JPN", {"CHT"}, true, "FabresetCHT.str"},
                    FallbackCase{"only_the_file_without_code", "CHT", {""}, true, "Fabreset.str"},
                    FallbackCase{"none_names_the_last_tried", "ENG", {}, false, "Fabreset.str"}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

TEST(FindStringFileEdgeTest, EmptyFolderOrNameFindsNothing) {
  testing_support::TempRig rig;  // the file lookups ask the rig, never the caller's
  TProgramString table(false);
  char path[TProgramString::PathBufferSize];
  // An empty folder finds nothing and leaves path as an empty string.
  table.Folder = "";
  EXPECT_FALSE(table.FindStringFile(path, "ENG"));
  EXPECT_STREQ(path, "");
  table.Folder = "Z:\\";
  table.BaseName = "";
  EXPECT_FALSE(table.FindStringFile(path, "ENG"));
}

TEST(FindStringFileEdgeTest, APathBeyondTheBufferCountsAsMissing) {
  ProgramFolder folder;
  // A 250-character folder name plus the file name exceeds PathBufferSize, so the file is reported
  // missing and the path still ends inside the buffer.
  std::string longName(250, 'a');
  std::filesystem::create_directories(folder.host(longName));
  folder.write(longName + "/FabresetENG.str", "[String]\r\n1=x\r\n");
  TProgramString table(false);
  table.Folder = folder.win(longName) + "\\";
  table.BaseName = "Fabreset";
  char path[TProgramString::PathBufferSize];
  EXPECT_FALSE(table.FindStringFile(path, "ENG"));
  EXPECT_LT(std::strlen(path), size_t(TProgramString::PathBufferSize));
}

// ---- Reading the file --------------------------------------------------------------------------

struct UnescapeCase {
  const char* name;
  UINT codePage;
  std::string text;
  std::string expected;
};

class UnescapeNewlinesTest : public testing::TestWithParam<UnescapeCase> {
 protected:
  // Each case switches the active code page, so the fixture restores 1252 even when an expectation
  // fails.
  ~UnescapeNewlinesTest() override { SetActiveCodePage(1252); }
};

// Only a real backslash followed by a lowercase n becomes a line feed; a 5C byte that is the trail
// of a double-byte character in the active page is skipped over.
TEST_P(UnescapeNewlinesTest, BackslashNOnlyBecomesALineFeed) {
  SetActiveCodePage(GetParam().codePage);
  EXPECT_EQ(TProgramString::UnescapeNewlines(GetParam().text), GetParam().expected);
}

// Traced: "C:\new" loses its backslash and n to a line feed like any other; in "\\n" the first
// backslash stays and the second pair becomes a line feed, since a backslash has no escape of its
// own.
INSTANTIATE_TEST_SUITE_P(Cases, UnescapeNewlinesTest,
                         testing::Values(UnescapeCase{"items", 1252, "a\\nb\\nc", "a\nb\nc"},
                                         UnescapeCase{"path_breaks_too", 1252, "C:\\new", "C:\new"},
                                         UnescapeCase{"no_escape_for_backslash", 1252, "\\\\n", "\\\n"},
                                         UnescapeCase{"capital_n_stays", 1252, "a\\Nb\\tc", "a\\Nb\\tc"},
                                         UnescapeCase{"backslash_last_stays", 1252, "end\\", "end\\"},
                                         // Big5 "success" ends in the byte 5C: not a backslash, so its "n" stays.
                                         UnescapeCase{"double_byte_trail_is_no_backslash", 950, "\xA6\xA8\xA5\x5Cn\\n",
                                                      "\xA6\xA8\xA5\x5Cn\n"},
                                         // Shift-JIS "table" ends in 5C too.
                                         UnescapeCase{"shift_jis_trail", 932, "\x95\x5Cn", "\x95\x5Cn"},
                                         UnescapeCase{"lead_byte_last", 950, "a\xA5", "a\xA5"}),
                         [](const testing::TestParamInfo<UnescapeCase>& info) { return std::string(info.param.name); });

// load writes FabresetENG.str, points the table at it and requires the load to succeed.
class LoadStringFileTest : public testing::Test {
 protected:
  void load(const std::string& contents) {
    folder.write("FabresetENG.str", contents);
    table.Folder = folder.win("");
    table.BaseName = "Fabreset";
    ASSERT_TRUE(table.LoadStringFile("ENG"));
  }
  ProgramFolder folder;
  TProgramString table{false};
};

TEST_F(LoadStringFileTest, EscapesOnlyInStringSection) {
  load("[String]\r\n1=a\\nb\r\n[Hint]\r\n1=a\\nb\r\n[message]\r\n1=a\\nb\r\n");
  // Only the String section turns \n into a line feed; Hint and Message keep the two characters.
  EXPECT_EQ(table.String[1], "a\nb");
  EXPECT_EQ(table.Hint[1], "a\\nb");
  EXPECT_EQ(table.Message[1], "a\\nb");  // section names ignore case
}

// Lines outside a section, keys that are not plain numbers and lines without an equals sign are
// skipped, while the good lines around them still load.
TEST_F(LoadStringFileTest, BadInputLoadsWhatItCan) {
  std::string longText(100000, 'x');
  load(
      "junk before any section\r\n"
      "[Message]\r\n"
      "0=zero\r\n"
      "007=leading zeros\r\n"
      "7=seven\r\n"
      "7=second seven\r\n"
      "abc=not a number\r\n"
      "-1=negative\r\n"
      "1000=beyond the table\r\n"
      "999=last\r\n"
      "5=" +
      longText +
      "\r\n"
      "6=\xFF\x80\xA5\r\n"
      "line without equals\r\n"
      "[String\r\n"
      "8=after a broken header\r\n");
  EXPECT_EQ(table.Message[0], "zero");
  // Expects the first 7 line to win over the later duplicate, while 007 does not count as 7.
  EXPECT_EQ(table.Message[7], "seven");
  // 999 is the last number kept; 1000 lies beyond TextCount entries and is dropped.
  EXPECT_EQ(table.Message[999], "last");
  EXPECT_FALSE(table.Message[5].empty());
  // Bytes invalid in the page are stored as read, without conversion.
  EXPECT_EQ(table.Message[6], "\xFF\x80\xA5");
  // The header without its closing bracket opens no String section.
  EXPECT_TRUE(table.String[1].empty());
  for (int n = 0; n < TProgramString::TextCount; ++n) EXPECT_TRUE(table.Hint[n].empty()) << n;
}

TEST_F(LoadStringFileTest, AFailedLoadKeepsTheTexts) {
  load("[Message]\r\n3=kept\r\n");
  std::filesystem::remove(folder.host("FabresetENG.str"));
  // A failed load returns false and leaves the table as it was.
  EXPECT_FALSE(table.LoadStringFile("ENG"));
  EXPECT_EQ(table.Message[3], "kept");
}

TEST_F(LoadStringFileTest, ALoadClearsEarlierTexts) {
  load("[Message]\r\n3=old\r\n");
  load("[Message]\r\n4=new\r\n");
  // A successful load first empties every text, so number 3 from the old file is gone.
  EXPECT_TRUE(table.Message[3].empty());
  EXPECT_EQ(table.Message[4], "new");
}

// ---- The tool's own texts where the file has none -----------------------------------------------

struct OwnTextCase {
  const char* name;
  const char* file;  // the language file's text
  TextSection section;
  int number;
  const char* expected;
};

class OwnTextFallback : public LoadStringFileTest, public testing::WithParamInterface<OwnTextCase> {};

// Text returns the file's text unless it is empty or missing. For some lists it also falls back
// when the text has fewer lines than the tool's own list, in which case it returns OwnText for
// that section and number.
TEST_P(OwnTextFallback, TakesTheToolsOwnTextOnlyWhereTheFileHasNone) {
  const OwnTextCase& c = GetParam();
  load(c.file);
  EXPECT_EQ(table.Text(c.section, c.number), c.expected);
}

// The tool's six mode items, the list String 302 falls back to.
constexpr const char* OwnModes =
    "New, good parts\nScanned before\nLow-level scan + MP\nErase ALL\nLow-level scan\nProduced before";

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnTextFallback,
    testing::Values(
        OwnTextCase{"MessageFromTheFile", "[Message]\r\n4=FEHLER: %s\r\n", TextSection::Message, 4, "FEHLER: %s"},
        OwnTextCase{"MissingMessage", "[Message]\r\n3=OK\r\n", TextSection::Message, 4, "FAIL: %s"},
        OwnTextCase{"EmptyMessage", "[Message]\r\n522=\r\n", TextSection::Message, 522,
                     "Erasing the flash failed (error 0x%02X)."},
        OwnTextCase{"StepText", "", TextSection::Message, 425, "Slot %d: building the initial table..."},
        OwnTextCase{"MissingCaption", "[String]\r\n101=x\r\n", TextSection::String, 100, "Lockwarden Reset Tool"},
        OwnTextCase{"NumberWithoutOwnText", "", TextSection::String, 12, ""},
        OwnTextCase{"MissingModeList", "[String]\r\n301=x\r\n", TextSection::String, 302, OwnModes},
        OwnTextCase{"ModeListTooShort", "[String]\r\n302=a\\nb\\nc\\nd\\ne\r\n", TextSection::String, 302, OwnModes},
        OwnTextCase{"ModeListOfItsOwn", "[String]\r\n302=a\\nb\\nc\\nd\\ne\\nf\r\n", TextSection::String, 302,
                     "a\nb\nc\nd\ne\nf"},
        OwnTextCase{"LongerListKept", "[String]\r\n230=a\\nb\\nc\r\n", TextSection::String, 230, "a\nb\nc"},
        OwnTextCase{"UnitTypesTooShort", "[String]\r\n230=only one\r\n", TextSection::String, 230,
                     "Removable disk\nCD-ROM drive"}),
    [](const testing::TestParamInfo<OwnTextCase>& info) { return std::string(info.param.name); });

TEST(OwnTextTest, IsTheShippedEnglishTextAndEmptyOutsideTheTable) {
  EXPECT_EQ(OwnText(TextSection::Message, 3), "PASS");
  EXPECT_EQ(OwnText(TextSection::String, 302), OwnModes);
  // Numbers below 0 or at TextCount and above lie outside the table and give an empty text.
  EXPECT_EQ(OwnText(TextSection::Message, -1), "");
  EXPECT_EQ(OwnText(TextSection::Message, TProgramString::TextCount), "");
}

// ---- ApplyStrings ------------------------------------------------------------------------------

// Derived from TLabel: not a TLabel for ApplyStrings.
class TFancyLabel : public TLabel {
 public:
  using TLabel::TLabel;
};

// Creates a control owned and parented by the form, so freeing the form frees it too.
template <class T>
T* Tagged(TForm* form, int tag, const char* text) {
  T* c = new T(form);
  c->Parent = form;
  c->Tag = tag;
  c->Caption = text;
  return c;
}

class ApplyStringsTest : public testing::Test {
 protected:
  ApplyStringsTest() {
    // Texts for Tags 1 to 11 and 100; Hint 1 exists only to show that it stays unused while hints
    // are off.
    folder.write("FabresetENG.str",
                 "[String]\r\n100=Form caption\r\n1=label\r\n2=button\r\n3=a\\nb\\nc\r\n4=edit\r\n5=check\r\n"
                 "6=radio\r\n7=group\r\n8=sheet\r\n9=fancy\r\n10=panel\r\n11=hinted\r\n"
                 "[Hint]\r\n11=the hint\r\n1=no hint shown\r\n");
    table.Folder = folder.win("");
    table.BaseName = "Fabreset";
    EXPECT_TRUE(table.LoadStringFile("ENG"));
    form = new TForm(nullptr);
  }
  ~ApplyStringsTest() override { form->Free(); }

  ProgramFolder folder;
  TProgramString table{false};
  TForm* form;
};

TEST_F(ApplyStringsTest, SetsTextsByTagAndExactClass) {
  form->Tag = 100;
  auto* label = Tagged<TLabel>(form, 1, "old");
  auto* button = Tagged<TButton>(form, 2, "old");
  auto* combo = Tagged<TComboBox>(form, 3, "");
  combo->Items->Add("built-in");
  auto* edit = Tagged<TEdit>(form, 4, "old");
  auto* check = Tagged<TCheckBox>(form, 5, "old");
  auto* radio = Tagged<TRadioButton>(form, 6, "old");
  auto* group = Tagged<TGroupBox>(form, 7, "old");
  auto* pages = new TPageControl(form);
  pages->Parent = form;
  auto* sheet = new TTabSheet(form);
  sheet->PageControl = pages;
  sheet->Tag = 8;
  auto* fancy = Tagged<TFancyLabel>(form, 9, "old");
  auto* panel = Tagged<TPanel>(form, 10, "old");
  auto* hinted = Tagged<TLabel>(form, 11, "old");
  hinted->ShowHint = true;
  auto* missing = Tagged<TLabel>(form, 12, "old");
  auto* beyond = Tagged<TLabel>(form, 1000, "old");
  auto* negative = Tagged<TLabel>(form, -1, "old");

  // A return of 1 means the texts were applied.
  EXPECT_EQ(table.ApplyStrings(form, false, ""), 1);
  EXPECT_EQ(AnsiString(form->Caption), "Form caption");
  EXPECT_EQ(AnsiString(label->Caption), "label");
  EXPECT_EQ(AnsiString(label->Hint), "");  // hint display off
  EXPECT_EQ(AnsiString(button->Caption), "button");
  // The combo's items are replaced by the lines of String 3, so the built-in item is gone.
  ASSERT_EQ(combo->Items->Count, 3);
  EXPECT_EQ(AnsiString(combo->Items->Strings[0]), "a");
  EXPECT_EQ(AnsiString(combo->Items->Strings[2]), "c");
  EXPECT_EQ(AnsiString(edit->Text), "edit");
  EXPECT_EQ(AnsiString(check->Caption), "check");
  EXPECT_EQ(AnsiString(radio->Caption), "radio");
  EXPECT_EQ(AnsiString(group->Caption), "group");
  EXPECT_EQ(AnsiString(sheet->Caption), "sheet");
  // Only the exact class counts: TFancyLabel is skipped though it derives from TLabel, and TPanel
  // is not handled.
  EXPECT_EQ(AnsiString(fancy->Caption), "old");
  EXPECT_EQ(AnsiString(panel->Caption), "old");
  EXPECT_EQ(AnsiString(hinted->Caption), "hinted");
  EXPECT_EQ(AnsiString(hinted->Hint), "the hint");
  // Tag 12 is in range but has no text, so the caption is emptied; Tags 1000 and -1 lie outside
  // the table and keep their captions.
  EXPECT_EQ(AnsiString(missing->Caption), "");
  EXPECT_EQ(AnsiString(beyond->Caption), "old");
  EXPECT_EQ(AnsiString(negative->Caption), "old");
}

TEST_F(ApplyStringsTest, AFormWithoutTagKeepsItsCaption) {
  form->Caption = "mine";
  auto* label = Tagged<TLabel>(form, 1, "old");
  EXPECT_EQ(table.ApplyStrings(form, false, ""), 1);
  // The form's Tag is 0, which leaves its caption alone while its children are still set.
  EXPECT_EQ(AnsiString(form->Caption), "mine");
  EXPECT_EQ(AnsiString(label->Caption), "label");
}

TEST_F(ApplyStringsTest, AFailedReloadChangesNothing) {
  form->Tag = 100;
  form->Caption = "mine";
  auto* label = Tagged<TLabel>(form, 1, "old");
  std::filesystem::remove(folder.host("FabresetENG.str"));
  // With the reload flag set, ApplyStrings loads the file first; when that fails it returns 0,
  // touches no control and the table keeps its texts.
  EXPECT_EQ(table.ApplyStrings(form, true, "ENG"), 0);
  EXPECT_EQ(AnsiString(form->Caption), "mine");
  EXPECT_EQ(AnsiString(label->Caption), "old");
  EXPECT_EQ(table.String[1], "label");
}

// ---- Start-up ----------------------------------------------------------------------------------

TEST(StartupTest, NoLanguageFileEndsBeforeAnyWindow) {
  // The test program has no language file beside it, whatever the language.
  testing_support::TempRig rig;
  // Records the message boxes shown, instead of displaying them.
  RecordedBoxes boxes;
  EXPECT_EQ(WinMain(), 0);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(boxes.calls[0].Text, "Can not find String File!!!");
  EXPECT_EQ(boxes.calls[0].Caption, "Fabreset");
  EXPECT_EQ(boxes.calls[0].Flags, MB_OK | MB_ICONERROR);
  // Start-up stops before creating the main form or the global table.
  EXPECT_EQ(Fabreset::fmMain, nullptr);
  EXPECT_EQ(static_cast<TForm*>(Application->MainForm), nullptr);
  EXPECT_EQ(ProgramStrings, nullptr);
}

}  // namespace
