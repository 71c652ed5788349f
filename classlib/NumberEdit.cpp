// The number edit.
#include "classlib/NumberEdit.h"

#include <QString>
#include <cstdint>

#include "classlib/QtBridge.h"

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is at least every radix, so the caller's d >= radix check refuses any foreign character.
  return 99;
}

unsigned BaseOf(TNumberEditType type) { return type == etHexadecimal ? 16 : type == etBinary ? 2 : 10; }

}  // namespace

AnsiString NumberEditText(int value, TNumberEditType base) {
  // Zero and every negative value give "0".
  if (value <= 0) return "0";
  if (base == etHexadecimal) return IntToHex(value, 1);
  if (base == etDecimal) return IntToStr(value);
  AnsiString bits;
  // Each bit is inserted at the front: 5 builds "1", then "01", then "101".
  for (auto v = uint32_t(value); v; v >>= 1) bits.insert(bits.begin(), char('0' + (v & 1)));
  return bits;
}

bool ParseNumberEditText(const AnsiString& text, TNumberEditType base, int* value) {
  if (text.empty()) return false;
  unsigned radix = BaseOf(base);
  // Decimal numbers stop at the largest 32-bit signed value; the other bases take 32-bit patterns.
  uint64_t limit = base == etDecimal ? 0x7FFFFFFFu : 0xFFFFFFFFu;
  uint64_t v = 0;
  for (char c : text) {
    unsigned d = unsigned(DigitValue(c));
    if (d >= radix) return false;
    v = v * radix + d;
    // Checked after each digit, so v never exceeds 0xFFFFFFFF * 16 + 15 and cannot overflow 64
    // bits.
    if (v > limit) return false;
  }
  *value = int(int32_t(uint32_t(v)));
  return true;
}

TumNumberEdit::TumNumberEdit(TComponent* owner) : TEdit(owner) { Text = "0"; }

bool TumNumberEdit::AcceptsTyping(const QString& text) const {
  if (!TEdit::AcceptsTyping(text)) return false;
  int ignored;
  // An empty text may be typed; Value reads it as 0.
  return text.isEmpty() || ParseNumberEditText(classlib_detail::FromQString(text), editType_, &ignored);
}

int TumNumberEdit::GetValue() const {
  int v = 0;
  return ParseNumberEditText(text_, editType_, &v) ? v : 0;
}

void TumNumberEdit::SetValue(int value) { Text = NumberEditText(value, editType_); }

void TumNumberEdit::SetEditType(TNumberEditType v) {
  // Read in the old base before the base changes: hexadecimal "FF" reads 255 and shows as "255" in
  // decimal.
  int value = GetValue();
  editType_ = v;
  SetValue(value);
}
