// The checked formatter of language texts.
#include "resettool/TextFormat.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

// One directive of a text: [begin, end) and what it asks for; conversion '%' stands for "%%".
struct Directive {
  size_t begin = 0;
  size_t end = 0;
  char conversion = 0;
  std::string flags;  // each flag once
  // -1 means the text gave no width or precision.
  int width = -1;
  int precision = -1;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits at i as a field width; false when the number is above MaxFieldWidth.
bool ReadFieldNumber(const std::string& text, size_t& i, int* value) {
  // Stops as soon as the value passes MaxFieldWidth, so long digit runs never overflow: "256"
  // fails on its third digit. No digits at all gives 0, so "%.s" has precision 0.
  int v = 0;
  while (i < text.size() && IsDigit(text[i])) {
    v = v * 10 + (text[i] - '0');
    if (v > MaxFieldWidth) return false;
    ++i;
  }
  *value = v;
  return true;
}

void SkipLengthModifier(const std::string& text, size_t& i) {
  // Longer spellings come before their prefixes, so "ll" is not read as "l" followed by a stray
  // "l". Modifiers are only skipped: the value's kind comes from the TextArg.
  static const char* const modifiers[] = {"I64", "hh", "ll", "h", "l", "L", "q", "j", "z", "t"};
  for (const char* m : modifiers) {
    std::string_view mv(m);
    if (text.compare(i, mv.size(), mv) == 0) {
      i += mv.size();
      return;
    }
  }
}

// The directive starting at the "%" at i; false when it is none the formatter fills.
bool ReadDirective(const std::string& text, size_t i, Directive* d) {
  d->begin = i++;
  // "%%" is settled before flags are read. Repeated flags collapse, so "%--5d" has the flags "-".
  if (i < text.size() && text[i] == '%') {
    d->conversion = '%';
    d->end = i + 1;
    return true;
  }
  for (; i < text.size() && std::string_view("-+ 0#").find(text[i]) != std::string_view::npos; ++i)
    if (d->flags.find(text[i]) == std::string::npos) d->flags += text[i];
  // A leading '0' has already been taken as a flag, so "%05d" gives flag "0" and width 5.
  if (i < text.size() && IsDigit(text[i]) && !ReadFieldNumber(text, i, &d->width)) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!ReadFieldNumber(text, i, &d->precision)) return false;
  }
  SkipLengthModifier(text, i);
  // A "%" at the end of the text, or a conversion such as "%f" or "%n", rejects the whole text.
  if (i >= text.size() || std::string_view("diuxXs").find(text[i]) == std::string_view::npos) return false;
  d->conversion = text[i];
  d->end = i + 1;
  return true;
}

bool ReadDirectives(const std::string& text, std::vector<Directive>* out) {
  // The search resumes after each directive, so "%%d" is a percent sign followed by a plain d.
  for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
    Directive d;
    if (!ReadDirective(text, i, &d)) return false;
    out->push_back(d);
    i = d.end;
  }
  return true;
}

// A %s placeholder needs a text argument, and every integer conversion needs an integer.
bool Fills(const Directive& d, const TextArg& arg) { return (d.conversion == 's') == arg.isText(); }

std::string FormatInteger(const Directive& d, int64_t value) {
  // The conversion spec is built here from checked parts only, with a matching typed argument.
  std::string spec = "%" + d.flags;
  if (d.width >= 0) spec += std::to_string(d.width);
  if (d.precision >= 0) spec += "." + std::to_string(d.precision);
  // Width and precision are each at most 255, so any result fits this buffer.
  char buffer[2 * MaxFieldWidth + 64];
  if (d.conversion == 'd' || d.conversion == 'i') {
    spec += "lld";
    std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<long long>(value));
  } else {
    spec += "ll";
    spec += d.conversion;
    // Like printf on a 32-bit int: a negative 32-bit value shows its 32-bit pattern.
    bool negative32 = value < 0 && value >= INT32_MIN;
    unsigned long long pattern = negative32 ? static_cast<uint32_t>(value) : static_cast<unsigned long long>(value);
    std::snprintf(buffer, sizeof buffer, spec.c_str(), pattern);
  }
  return buffer;
}

std::string FormatString(const Directive& d, const std::string& value) {
  // Precision cuts bytes before width pads with blanks, and the '0' flag is ignored: "%-6.3s" with
  // "abcdef" gives "abc" and three blanks.
  std::string s = d.precision >= 0 ? value.substr(0, size_t(d.precision)) : value;
  if (d.width > int(s.size())) {
    std::string pad(size_t(d.width) - s.size(), ' ');
    s = d.flags.find('-') != std::string::npos ? s + pad : pad + s;
  }
  return s;
}

std::string PlainWithArguments(const std::string& text, std::span<const TextArg> args) {
  // With no arguments, the text comes back unchanged, even if it holds directives.
  if (args.size() == 0) return text;
  std::string out = text + " [";
  bool first = true;
  for (const TextArg& a : args) {
    if (!first) out += ", ";
    out += a.plain();
    first = false;
  }
  return out + "]";
}

}  // namespace

std::string TextArg::plain() const { return isText_ ? text_ : std::to_string(integer_); }

bool TextPlaceholders(const std::string& text, std::string* kinds) {
  std::vector<Directive> directives;
  if (!ReadDirectives(text, &directives)) return false;
  kinds->clear();
  for (const Directive& d : directives)
    if (d.conversion != '%') *kinds += d.conversion == 's' ? 's' : 'i';
  return true;
}

std::string FormatText(const std::string& text, std::span<const TextArg> args) {
  if (text.empty()) return {};
  std::vector<Directive> directives;
  if (!ReadDirectives(text, &directives)) return PlainWithArguments(text, args);
  std::vector<const Directive*> placeholders;
  for (const Directive& d : directives)
    if (d.conversion != '%') placeholders.push_back(&d);
  // The count and the kinds are both checked before any output, so a mismatch never yields a
  // half-filled text. "%d of %s" with {3} gives "%d of %s [3]".
  if (placeholders.size() != args.size()) return PlainWithArguments(text, args);
  auto arg = args.begin();
  for (const Directive* d : placeholders)
    if (!Fills(*d, *arg++)) return PlainWithArguments(text, args);

  std::string out;
  size_t at = 0;
  arg = args.begin();
  for (const Directive& d : directives) {
    // Copies the literal text between directives.
    out.append(text, at, d.begin - at);
    if (d.conversion == '%')
      out += '%';
    else if (d.conversion == 's')
      out += FormatString(d, (arg++)->text());
    else
      out += FormatInteger(d, (arg++)->integer());
    at = d.end;
  }
  out.append(text, at, std::string::npos);
  return out;
}
