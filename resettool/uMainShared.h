// What the main window's files share: its language texts by number and the font its controls set.
#pragma once

#include "classlib/Controls.h"
#include "resettool/Programstr.h"

namespace Fabreset {

// The language file's Message[number], or an empty text when there is no table or no such number.
inline const AnsiString& MessageText(int number) {
  static const AnsiString none;
  if (!ProgramStrings || number < 0 || number >= TProgramString::TextCount) return none;
  return ProgramStrings->Message[number];
}

inline void UseFont(TControl* control, const char* name, int points, TColor color = clWindowText) {
  control->Font->Name = name;
  control->Font->Size = points;
  control->Font->Color = color;
}

}  // namespace Fabreset
