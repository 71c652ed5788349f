// TumNumberEdit: an edit for a 32-bit integer in decimal, hexadecimal or binary.
#pragma once

#include "classlib/StdCtrls.h"

enum TNumberEditType { etDecimal, etHexadecimal, etBinary };

// The text holds the number's digits in the edit's base (hexadecimal in upper case, without a
// prefix); typing accepts only digits of that base and numbers that fit 32 bits. Value reads the
// text (an empty or unreadable text reads as 0, hexadecimal and binary texts as 32-bit patterns);
// setting Value shows a negative value as 0, and runs OnChange when that changes the text.
class TumNumberEdit : public TEdit {
 public:
  explicit TumNumberEdit(TComponent* owner);

  Property<TumNumberEdit, int> Value{this, &TumNumberEdit::GetValue, &TumNumberEdit::SetValue};
  // Changing the base shows the value in the new one.
  Property<TumNumberEdit, TNumberEditType> EditType{this, &TumNumberEdit::GetEditType, &TumNumberEdit::SetEditType};

  bool AcceptsTyping(const QString& text) const override;

 private:
  int GetValue() const;
  void SetValue(int value);
  TNumberEditType GetEditType() const { return editType_; }
  void SetEditType(TNumberEditType v);

  TNumberEditType editType_ = etDecimal;
};

// The digits of value in a base (a negative value gives "0").
AnsiString NumberEditText(int value, TNumberEditType base);
// The number that text stands for in a base; false for an empty text, a foreign character or a
// number beyond 32 bits.
bool ParseNumberEditText(const AnsiString& text, TNumberEditType base, int* value);
