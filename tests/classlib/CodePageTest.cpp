// The active code page: conversions of 8-bit texts, bytes that are no character, the default from
// the rig's system language, and the conversion at the widget boundary.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <fstream>
#include <sstream>

#include "classlib/CodePage.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "tests/support/TempRig.h"

namespace {

// Restores the suite's code page after a test that changes it.
class CodePageTest : public testing::Test {
 protected:
  ~CodePageTest() override { SetActiveCodePage(1252); }
};

struct TextCase {
  const char* name;
  UINT codePage;
  const char* bytes;
  const char* utf8;
};

class CodePageText : public CodePageTest, public testing::WithParamInterface<TextCase> {};

TEST_P(CodePageText, ConvertsBothWays) {
  const auto& c = GetParam();
  SetActiveCodePage(c.codePage);
  EXPECT_EQ(AnsiToUtf8(c.bytes), c.utf8);
  EXPECT_EQ(Utf8ToAnsi(c.utf8), c.bytes);
  EXPECT_EQ(WideToAnsi(AnsiToWide(c.bytes)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageText,
                         testing::Values(TextCase{"ascii", 950, "Reset Tool 1.0", "Reset Tool 1.0"},
                                         TextCase{"latin", 1252, "caf\xE9", "caf\xC3\xA9"},
                                         TextCase{"euro_1252", 1252, "\x80", "\xE2\x82\xAC"},
                                         TextCase{"unassigned_1252", 1252, "\x81", "\xC2\x81"},
                                         TextCase{"big5", 950, "\xB5\x6E\xA4\x4A", "\xE7\x99\xBB\xE5\x85\xA5"},
                                         TextCase{"big5_backslash_trail", 950, "\xB3\x5C", "\xE8\xA8\xB1"},
                                         TextCase{"gbk", 936, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
                                         TextCase{"shift_jis", 932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
                                         TextCase{"half_width_kana", 932, "\xB1", "\xEF\xBD\xB1"}),
                         [](const auto& info) { return std::string(info.param.name); });

class CodePageBadBytes : public CodePageTest, public testing::WithParamInterface<TextCase> {};

// What can be converted is; every byte that is no character becomes one replacement character.
TEST_P(CodePageBadBytes, BecomeReplacementCharacters) {
  SetActiveCodePage(GetParam().codePage);
  EXPECT_EQ(AnsiToUtf8(GetParam().bytes), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageBadBytes,
                         testing::Values(TextCase{"lone_lead_at_end", 950, "ab\xB3", "ab\xEF\xBF\xBD"},
                                         TextCase{"byte_outside_big5", 950, "a\xFFz", "a\xEF\xBF\xBDz"},
                                         TextCase{"lead_without_trail", 936, "\xD6 x", "\xEF\xBF\xBD x"},
                                         TextCase{"sjis_gap", 932, "\xA0" "A", "\xEF\xBF\xBD" "A"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodePageTest, CharactersOutsideThePageBecomeQuestionMarks) {
  SetActiveCodePage(1252);
  EXPECT_EQ(Utf8ToAnsi("a\xE6\x97\xA5z"), "a?z");
  EXPECT_EQ(Utf8ToAnsi("bad \xFF utf8"), "bad ? utf8");
  EXPECT_EQ(WideToAnsi(u"\xD800x"), "?x");  // a lone surrogate
}

TEST_F(CodePageTest, RefusesAnUnknownCodePage) {
  SetActiveCodePage(950);
  EXPECT_THROW(SetActiveCodePage(1250), EConvertError);
  EXPECT_EQ(GetActiveCodePage(), 950u);
}

struct LanguageCase {
  LANGID language;
  UINT codePage;
};

class LanguageCodePage : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageCodePage, FollowsWindows) { EXPECT_EQ(CodePageForLanguage(GetParam().language), GetParam().codePage); }

INSTANTIATE_TEST_SUITE_P(Languages, LanguageCodePage,
                         testing::Values(LanguageCase{0x0404, 950}, LanguageCase{0x0C04, 950}, LanguageCase{0x1404, 950},
                                         LanguageCase{0x0804, 936}, LanguageCase{0x1004, 936}, LanguageCase{0x0411, 932},
                                         LanguageCase{0x0409, 1252}, LanguageCase{0x0407, 1252},
                                         LanguageCase{0x0419, 1252}));

TEST_F(CodePageTest, DefaultFollowsTheRigsSystemLanguage) {
  testing_support::TempRig rig;
  rig.setLanguage("0x404");
  UseSystemCodePage();
  EXPECT_EQ(GetActiveCodePage(), 950u);
  rig.setLanguage("0x411");
  UseSystemCodePage();
  EXPECT_EQ(GetActiveCodePage(), 932u);
  // Chosen once: a later change of the language does not switch the texts under the program.
  rig.setLanguage("0x409");
  EXPECT_EQ(GetActiveCodePage(), 932u);
}

// Controls keep the program's bytes and show them converted; typed text comes back in the page.
TEST_F(CodePageTest, ControlsConvertAtTheWidgetBoundary) {
  SetActiveCodePage(950);
  TForm form(nullptr);
  auto* label = new TLabel(&form);
  label->Parent = &form;
  label->Caption = "\xB5\x6E\xA4\x4A";  // "log in" in Big5
  EXPECT_EQ(static_cast<QLabel*>(label->Widget())->text(), QString::fromUtf8("\xE7\x99\xBB\xE5\x85\xA5"));

  label->Caption = "bad\xB3";  // a lead byte without its second byte
  EXPECT_EQ(static_cast<QLabel*>(label->Widget())->text(), QString::fromUtf8("bad\xEF\xBF\xBD"));
  EXPECT_EQ(label->Caption.get(), "bad\xB3");  // the control keeps the bytes it was given

  auto* edit = new TEdit(&form);
  edit->Parent = &form;
  QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xE8\xA8\xB1"));
  QCoreApplication::sendEvent(edit->Widget(), &key);
  EXPECT_EQ(edit->Text.get(), "\xB3\x5C");
}

}  // namespace
