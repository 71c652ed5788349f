// The checked formatter: filled placeholders, and the plain form for texts that do not match.
#include <gtest/gtest.h>

#include <vector>

#include "resettool/TextFormat.h"

namespace {

// name becomes the test name's suffix, so it must be unique and made of letters, digits and
// underscores only.
struct FormatCase {
  const char* name;
  std::string text;
  // Braced lists build the arguments from ints, int64_t values and strings alike.
  std::vector<TextArg> args;
  std::string expected;
};

class FormatTextTest : public testing::TestWithParam<FormatCase> {};

// The cases show the rule: if the arguments fit the placeholders, the text is filled; otherwise it
// comes back unchanged, followed by the arguments in brackets, e.g. "%d and %d" with {1} gives "%d
// and %d [1]". With no arguments nothing is appended, and an empty text stays empty. %n, %p, %*
// and very wide fields are never filled, and a negative integer under %X or %u prints as its
// 32-bit pattern, so -1 gives FFFFFFFF.
TEST_P(FormatTextTest, FillsOrShowsPlainly) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatText(c.text, c.args), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTextTest,
    testing::Values(
        FormatCase{"integer_and_text", "Slot %d (%s): %d MB", {0, "E", 7640}, "Slot 0 (E): 7640 MB"},
        FormatCase{"padded_hex", "error 0x%02X / 0x%04x", {0x1b, 0x1b}, "error 0x1B / 0x001b"},
        FormatCase{"negative_hex_is_32_bit_pattern", "%X %u", {-1, -2}, "FFFFFFFF 4294967294"},
        FormatCase{"large_64_bit_value", "%d MB", {int64_t(5000000000)}, "5000000000 MB"},
        FormatCase{"length_modifiers_accepted", "%I64d %ld %lld %hu", {1, 2, 3, 4}, "1 2 3 4"},
        FormatCase{"percent_sign", "100%% of %s", {"unit 1"}, "100% of unit 1"},
        FormatCase{"text_width_and_precision", "[%-4s|%4s|%.2s]", {"ab", "cd", "efgh"}, "[ab  |  cd|ef]"},
        FormatCase{"no_placeholders_no_arguments", "PASS", {}, "PASS"},
        FormatCase{"empty_text_gives_empty", "", {1, "x"}, ""},
        FormatCase{"too_few_arguments", "%d and %d", {1}, "%d and %d [1]"},
        FormatCase{"too_many_arguments", "Slot %d", {1, "E"}, "Slot %d [1, E]"},
        FormatCase{"text_given_for_integer", "%d", {"E"}, "%d [E]"},
        FormatCase{"integer_given_for_text", "%s", {5}, "%s [5]"},
        FormatCase{"placeholders_without_arguments", "%s failed", {}, "%s failed"},
        FormatCase{"write_directive_never_filled", "%n%d", {1}, "%n%d [1]"},
        FormatCase{"pointer_directive_never_filled", "%p", {1}, "%p [1]"},
        FormatCase{"huge_width_refused", "%99999d", {1}, "%99999d [1]"},
        FormatCase{"star_width_refused", "%*d", {3, 1}, "%*d [3, 1]"},
        FormatCase{"trailing_percent", "50%", {}, "50%"},
        FormatCase{"double_byte_text_kept", "\xB8\xCB\xB8m %d\xA1G%s", {1, "\xA5\x5C"},
                   "\xB8\xCB\xB8m 1\xA1G\xA5\x5C"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

struct PlaceholderCase {
  const char* name;
  std::string text;
  bool fillable;
  std::string kinds;
};

class TextPlaceholdersTest : public testing::TestWithParam<PlaceholderCase> {};

// kinds starts as "unchanged" and is compared only when the text is fillable, so what a refused
// text leaves in it is not checked. kinds holds one letter per placeholder in order: i for an
// integer directive (%d, %u, %X), s for a text one, nothing for %%; "%d %s %04X %-3s %u" gives
// "isisi".
TEST_P(TextPlaceholdersTest, ListsKindsInOrder) {
  const PlaceholderCase& c = GetParam();
  std::string kinds = "unchanged";
  EXPECT_EQ(TextPlaceholders(c.text, &kinds), c.fillable);
  if (c.fillable) {
    EXPECT_EQ(kinds, c.kinds);
  }
}

// A lone % followed by a space and any %f are refused, while %% alone is fillable with no kinds.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextPlaceholdersTest,
    testing::Values(PlaceholderCase{"none", "PASS 100%%", true, ""},
                    PlaceholderCase{"mixed", "%d %s %04X %-3s %u", true, "isisi"},
                    PlaceholderCase{"float_is_not_ours", "%f", false, ""},
                    PlaceholderCase{"lone_percent", "a % b", false, ""}),
    [](const testing::TestParamInfo<PlaceholderCase>& info) { return std::string(info.param.name); });

}  // namespace
