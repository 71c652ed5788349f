// TumNumberEdit: the value in its three bases, negative values, typing and the change handler.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "classlib/NumberEdit.h"

namespace {

// value is assigned to Value, and text is expected both in the Text property and in the Qt line
// edit it shows.
struct ShowCase {
  const char* name;
  TNumberEditType base;
  int value;
  const char* text;
};

class NumberEditShows : public testing::TestWithParam<ShowCase> {};

TEST_P(NumberEditShows, TheValueInItsBase) {
  TForm form(nullptr);
  TumNumberEdit edit(&form);
  edit.EditType = GetParam().base;
  edit.Value = GetParam().value;
  EXPECT_EQ(edit.Text.get(), GetParam().text);
  EXPECT_EQ(static_cast<QLineEdit*>(edit.Widget())->text().toStdString(), GetParam().text);
  // A negative value shows as "0" and reads back as 0. For example, -998 in decimal gives "0" and
  // Value 0.
  EXPECT_EQ(edit.Value, GetParam().value < 0 ? 0 : GetParam().value);
}

// The smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
// int.
INSTANTIATE_TEST_SUITE_P(Bases, NumberEditShows,
                         testing::Values(ShowCase{"decimal", etDecimal, 6028, "6028"},
                                         ShowCase{"hex", etHexadecimal, 6028, "178C"},
                                         ShowCase{"hex_large", etHexadecimal, 0x12345, "12345"},
                                         ShowCase{"binary", etBinary, 5, "101"},
                                         ShowCase{"zero", etHexadecimal, 0, "0"},
                                         ShowCase{"negative_decimal", etDecimal, -998, "0"},
                                         ShowCase{"negative_hex", etHexadecimal, -1, "0"},
                                         ShowCase{"negative_binary", etBinary, -2147483647 - 1, "0"},
                                         ShowCase{"largest", etDecimal, 2147483647, "2147483647"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
  const char* name;
  TNumberEditType base;
  const char* text;
  int value;
};

class NumberEditReads : public testing::TestWithParam<ReadCase> {};

TEST_P(NumberEditReads, TheValueOfItsText) {
  TForm form(nullptr);
  TumNumberEdit edit(&form);
  edit.EditType = GetParam().base;
  edit.Text = GetParam().text;
  // The text is parsed in the current base, and invalid digits, empty text or a decimal beyond int
  // give 0. Hex is read as a 32-bit pattern, so "FFFFFFFF" gives -1, while decimal "2147483648"
  // gives 0.
  EXPECT_EQ(edit.Value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, NumberEditReads,
                         testing::Values(ReadCase{"hex_lower", etHexadecimal, "1b8f", 7055},
                                         ReadCase{"hex_pattern", etHexadecimal, "FFFFFFFF", -1},
                                         ReadCase{"empty", etDecimal, "", 0},
                                         ReadCase{"not_a_digit", etBinary, "102", 0},
                                         ReadCase{"too_large", etDecimal, "2147483648", 0},
                                         ReadCase{"hex_in_decimal", etDecimal, "1A", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumberEdit, OnChangeRunsWhenSettingTheValueChangesTheText) {
  TForm form(nullptr);
  TumNumberEdit edit(&form);
  int changes = 0;
  // The handler only counts its calls.
  edit.OnChange = [&](TObject*) { ++changes; };
  edit.Value = 998;
  edit.Value = 998;
  // Setting the same value again leaves the text as it was, so there is no second call.
  EXPECT_EQ(changes, 1);
  edit.Value = 0;
  edit.Value = -5;  // shows 0 again: no change
  EXPECT_EQ(changes, 2);
  edit.EditType = etHexadecimal;
  edit.Value = 255;
  EXPECT_EQ(edit.Text.get(), "FF");
  edit.EditType = etDecimal;  // the value in the new base
  EXPECT_EQ(edit.Text.get(), "255");
}

// Text set by code is kept even beyond MaxLength and with characters that are no digits of the
// base. Value then reads 0.
TEST(NumberEdit, TextSetByCodeIsKeptAsItStands) {
  TForm form(nullptr);
  TumNumberEdit edit(&form);
  edit.EditType = etHexadecimal;
  edit.MaxLength = 14;
  // A drive's serial: longer than the typing limit and beyond 32 bits.
  for (const char* serial : {"0123456789AB", "0123456789ABCDEF01", "SN-0042"}) {
    edit.Text = serial;
    EXPECT_EQ(edit.Text.get(), serial);
    EXPECT_EQ(static_cast<QLineEdit*>(edit.Widget())->text().toStdString(), serial);
    EXPECT_EQ(edit.Value, 0) << serial << ": no 32-bit number";
  }
}

TEST(NumberEdit, TypingTakesOnlyDigitsOfItsBase) {
  TForm form(nullptr);
  TumNumberEdit edit(&form);
  edit.EditType = etHexadecimal;
  edit.MaxLength = 4;
  edit.Text = "";
  for (const char* key : {"1", "g", "b", "8", "-", "F", "0"}) {
    // The event has key code 0 and carries only text, so the filter goes by the typed text.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
    QCoreApplication::sendEvent(edit.Widget(), &press);
  }
  // "g" and "-" are not hex digits and are dropped. Letters keep the case they were typed in, and
  // after four characters the MaxLength of 4 stops the "0".
  EXPECT_EQ(edit.Text.get(), "1b8F");
  EXPECT_EQ(edit.Value, 0x1B8F);
}

}  // namespace
