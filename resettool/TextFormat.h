// The checked formatter of language texts: fills a text's placeholders with its caller's values and
// never hands a text from a file to printf.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

// One value for a placeholder: an integer (for %d %i %u %x %X) or a text (for %s).
class TextArg {
 public:
  TextArg(int value) : integer_(value), isText_(false) {}
  TextArg(unsigned value) : integer_(value), isText_(false) {}
  TextArg(long value) : integer_(value), isText_(false) {}
  TextArg(unsigned long value) : integer_(int64_t(value)), isText_(false) {}
  TextArg(long long value) : integer_(value), isText_(false) {}
  TextArg(unsigned long long value) : integer_(int64_t(value)), isText_(false) {}
  TextArg(const char* text) : text_(text ? text : ""), isText_(true) {}
  TextArg(const std::string& text) : text_(text), isText_(true) {}

  bool isText() const { return isText_; }
  int64_t integer() const { return integer_; }
  const std::string& text() const { return text_; }
  // The value as the plain fallback shows it.
  std::string plain() const;

 private:
  int64_t integer_ = 0;
  std::string text_;
  bool isText_;
};

// The placeholders of a text in order, one letter each: 'i' for an integer, 's' for a text.
// A placeholder is "%" [flags -+ 0#] [width] [.precision] [length h hh l ll I64 L q j z t] and one
// of d i u x X s; "%%" is a percent sign. False when the text holds any other directive (a "%"
// that starts none of these, or a width or precision above MaxFieldWidth): such a text is never
// filled.
bool TextPlaceholders(const std::string& text, std::string* kinds);

// Widths and precisions above this are refused, so that a text cannot ask for huge results.
constexpr int MaxFieldWidth = 255;

// The text with its placeholders filled by args in order, printf-style (%u and %x show a negative
// 32-bit value as its 32-bit pattern). When the placeholders do not match the arguments in number
// and kind, the text is returned as it stands, followed, when there are arguments, by
// " [" arg ", " arg ... "]". An empty text gives an empty result.
std::string FormatText(const std::string& text, std::span<const TextArg> args);
inline std::string FormatText(const std::string& text, std::initializer_list<TextArg> args) {
  return FormatText(text, std::span<const TextArg>(args.begin(), args.size()));
}
