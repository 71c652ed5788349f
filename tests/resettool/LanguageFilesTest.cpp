// The shipped language files: each is valid in its code page and has a text for every number the
// program uses, with the placeholders its users fill and the items its combo boxes give a meaning.
#include <gtest/gtest.h>

#include "classlib/Classes.h"
#include "classlib/CodePage.h"
#include "classlib/SysUtils.h"
#include "platform/Paths.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "tests/support/TempRig.h"

namespace {

// Checks every shipped language file in two ways. First, an iconv run must convert the file from
// its code page to UTF-8 with exit status 0. Second, a TProgramString pointed at the program
// folder must find that very file and load it. It must then hold a nonempty text for each entry of
// UsedTexts, with the placeholder kinds the using code fills and, for combo lists, the expected
// number of lines. SetUp makes the file's code page active and TearDown restores 1252, so each
// file is read in its own page; the suite runs once per language code and is named by it.
struct LanguageFile {
  const char* code;
  UINT codePage;
  const char* iconvName;
};

class ShippedLanguageFileTest : public testing::TestWithParam<LanguageFile> {
 protected:
  void SetUp() override { SetActiveCodePage(GetParam().codePage); }
  void TearDown() override { SetActiveCodePage(1252); }

  std::string hostPath() const { return std::string(LOCKWARDEN_PROGRAM_DIR) + "/Fabreset" + GetParam().code + ".str"; }

  testing_support::TempRig rig;
};

TEST_P(ShippedLanguageFileTest, DecodesInItsCodePage) {
  std::string output;
  // iconv exits nonzero on any byte sequence that is invalid in the named encoding; the converted
  // text is discarded, so only the exit status and any captured message count.
  std::string command = "iconv -f " + std::string(GetParam().iconvName) + " -t UTF-8 " +
                        testing_support::ShellQuote(hostPath()) + " > /dev/null";
  EXPECT_EQ(testing_support::RunCommand(command, &output), 0) << output;
}

TEST_P(ShippedLanguageFileTest, HasEveryUsedTextWithMatchingPlaceholders) {
  TProgramString table(false);
  table.Folder = platform::WindowsPathOfHost(LOCKWARDEN_PROGRAM_DIR) + "\\";
  table.BaseName = "Fabreset";
  char path[TProgramString::PathBufferSize];
  // The name is checked because FindStringFile falls back to other files and would otherwise load,
  // say, FabresetENG.str for JPN without the test noticing.
  ASSERT_TRUE(table.FindStringFile(path, GetParam().code));
  ASSERT_EQ(ExtractFileName(path), std::string("Fabreset") + GetParam().code + ".str");
  ASSERT_TRUE(table.LoadStringFile(GetParam().code));

  for (const TextUse& use : UsedTexts()) {
    const AnsiString* section = use.section == TextSection::String ? table.String
                                : use.section == TextSection::Hint ? table.Hint
                                                                   : table.Message;
    const AnsiString& text = section[use.number];
    SCOPED_TRACE(testing::Message() << (use.section == TextSection::String ? "String " : "Message ") << use.number
                                    << ": " << AnsiToUtf8(text));
    EXPECT_FALSE(text.empty());
    std::string kinds;
    // The placeholder kinds found are collected into one string in order and compared whole with
    // the ones the caller will pass.
    EXPECT_TRUE(TextPlaceholders(text, &kinds));
    EXPECT_EQ(kinds, use.placeholders);
    // Only combo lists carry an item count: their text must split into exactly that many lines,
    // one per item.
    if (use.items > 0) {
      EXPECT_EQ(int(SplitLines(text).size()), use.items);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ShippedLanguageFileTest,
                         testing::Values(LanguageFile{"ENG", 1252, "CP1252"}, LanguageFile{"CHT", 950, "CP950"},
                                         LanguageFile{"CHS", 936, "CP936"}, LanguageFile{"JPN", 932, "CP932"}),
                         [](const testing::TestParamInfo<LanguageFile>& info) { return std::string(info.param.code); });

}  // namespace
