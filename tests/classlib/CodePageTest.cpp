// The active code page: conversions of 8-bit texts, bytes that are no character, the default from
// the rig's system language, and the conversion at the widget boundary.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCoreApplication>
#include <fstream>
#include <sstream>
#include <vector>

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

struct LosslessCase {
  const char* name;
  UINT codePage;
  const char* utf8;
  bool lossless;
};

class LosslessText : public CodePageTest, public testing::WithParamInterface<LosslessCase> {};

TEST_P(LosslessText, OnlyWhatThePageHolds) {
  SetActiveCodePage(GetParam().codePage);
  EXPECT_EQ(ConvertsLosslessly(GetParam().utf8), GetParam().lossless);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LosslessText,
    testing::Values(LosslessCase{"empty", 1252, "", true}, LosslessCase{"ascii", 1252, "Secret 1!", true},
                    LosslessCase{"cyrillic_1252", 1252, "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", false},
                    LosslessCase{"one_cyrillic_among_latin_1252", 1252, "pass\xD0\xBFword", false},
                    LosslessCase{"e_acute_1252", 1252, "caf\xC3\xA9", true},
                    LosslessCase{"euro_1252", 1252, "\xE2\x82\xAC", true},
                    LosslessCase{"a_macron_1252", 1252, "\xC4\x81", false},  // no best-fit "a"
                    LosslessCase{"typed_question_marks", 1252, "??a?", true},
                    LosslessCase{"replacement_character", 1252, "\xEF\xBF\xBD", false},
                    LosslessCase{"malformed_utf8", 1252, "a\xFFz", false},
                    LosslessCase{"cjk_1252", 1252, "\xE5\xAF\x86", false},
                    LosslessCase{"traditional_950", 950, "\xE5\xAF\x86\xE7\xA2\xBC", true},       // 密碼
                    LosslessCase{"simplified_only_950", 950, "\xE7\xAE\x80", false},              // 简
                    LosslessCase{"hangul_950", 950, "\xED\x95\x9C", false},                       // 한
                    LosslessCase{"simplified_936", 936, "\xE7\xAE\x80\xE4\xBD\x93", true},        // 简体
                    LosslessCase{"hangul_936", 936, "\xED\x95\x9C", false},
                    LosslessCase{"kana_and_kanji_932", 932, "\xE3\x81\x82\xE5\xAF\x86", true},    // あ密
                    LosslessCase{"half_width_kana_932", 932, "\xEF\xBD\xB1", true},               // ｱ
                    LosslessCase{"simplified_only_932", 932, "\xE7\xAE\x80", false}),
    [](const auto& info) { return std::string(info.param.name); });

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

// An edit kept to the code page refuses a change that would lose a character, once per change and
// after it; its MaxLength counts the text's bytes in the page.
struct TypingCase {
  const char* name;
  UINT codePage;
  int maxLength;
  std::vector<std::string> typed;  // UTF-8: one character a key press, more a paste through the clipboard
  const char* bytes;               // the edit's text afterwards
  int refusals;
  bool inputMethod = false;        // each text committed by an input method instead
};

class CodePageOnlyEdit : public CodePageTest, public testing::WithParamInterface<TypingCase> {};

TEST_P(CodePageOnlyEdit, KeepsWhatThePageHolds) {
  const TypingCase& c = GetParam();
  SetActiveCodePage(c.codePage);
  TForm form(nullptr);
  auto* edit = new TEdit(&form);
  edit->Parent = &form;
  edit->CodePageOnly = true;
  edit->MaxLength = c.maxLength;
  int refusals = 0, changes = 0;
  edit->OnCodePageRefused = [&](TObject*) { ++refusals; };
  edit->OnChange = [&](TObject*) { ++changes; };
  for (const std::string& typed : c.typed) {
    QString text = QString::fromUtf8(typed.data(), qsizetype(typed.size()));
    if (c.inputMethod) {
      QInputMethodEvent commit;
      commit.setCommitString(text);
      QCoreApplication::sendEvent(edit->Widget(), &commit);
    } else if (text.size() > 1) {
      QGuiApplication::clipboard()->setText(text);
      QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
      QCoreApplication::sendEvent(edit->Widget(), &paste);
    } else {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, text);
      QCoreApplication::sendEvent(edit->Widget(), &key);
    }
  }
  EXPECT_EQ(refusals, 0) << "reported only once the change is over";
  QCoreApplication::processEvents();
  EXPECT_EQ(edit->Text.get(), c.bytes);
  EXPECT_EQ(refusals, c.refusals);
  EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->text().toUtf8().toStdString(), AnsiToUtf8(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Typing, CodePageOnlyEdit,
    testing::Values(
        // Two refusals before the event loop runs again are reported once.
        TypingCase{"cyrillic_1252", 1252, 16, {"\xD0\xBF", "\xD0\xB0", "a"}, "a", 1},
        TypingCase{"e_acute_and_question_mark_1252", 1252, 16, {"\xC3\xA9", "?"}, "\xE9?", 0},
        TypingCase{"paste_with_one_cyrillic_1252", 1252, 16, {"ab", "cd\xD0\xBF"}, "ab", 1},
        TypingCase{"big5_950", 950, 16, {"\xE5\xAF\x86", "\xE7\xAE\x80"}, "\xB1\x4B", 1},
        TypingCase{"gbk_936", 936, 16, {"\xE7\xAE\x80", "\xED\x95\x9C"}, "\xBC\xF2", 1},
        TypingCase{"shift_jis_932", 932, 16, {"\xE3\x81\x82", "\xE7\xAE\x80"}, "\x82\xA0", 1},
        // Eight double-byte characters fill 16 bytes: a ninth, or a single byte after them, is
        // refused as too long (not as outside the page); a double-byte character may not end
        // one byte past the limit.
        TypingCase{"limit_in_bytes_950", 950, 16,
                   {"\xE5\xAF\x86\xE5\xAF\x86\xE5\xAF\x86\xE5\xAF\x86\xE5\xAF\x86\xE5\xAF\x86\xE5\xAF\x86\xE5\xAF\x86",
                    "\xE5\xAF\x86", "a"},
                   "\xB1\x4B\xB1\x4B\xB1\x4B\xB1\x4B\xB1\x4B\xB1\x4B\xB1\x4B\xB1\x4B", 0},
        TypingCase{"odd_byte_before_the_limit_950", 950, 2, {"a", "\xE5\xAF\x86", "b"}, "ab", 0},
        // Control characters are no part of a password, pasted or committed by an input method;
        // the blank and the tilde next to them are.
        TypingCase{"pasted_line_break", 1252, 16, {"Winter-Sun-2024\n"}, "", 1},
        TypingCase{"pasted_nul_before_the_rest", 1252, 16, {std::string("ab\0Long-secret", 14)}, "", 1},
        TypingCase{"pasted_tab_after_typing", 1252, 16, {"a", "b\tc"}, "a", 1},
        TypingCase{"pasted_delete_character", 1252, 16, {"x\x7F"}, "", 1},
        TypingCase{"pasted_unit_separator_950", 950, 16, {"\xE5\xAF\x86\x1F"}, "", 1},
        TypingCase{"pasted_blank_and_tilde", 1252, 16, {" ~", "\x7E "}, " ~~ ", 0},
        TypingCase{"input_method_line_break", 1252, 16, {"ab", "c\r"}, "ab", 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
