// What the main window's files share: the font its controls set (language texts: Programstr.h).
#pragma once

#include "classlib/Controls.h"
#include "resettool/Programstr.h"

namespace Fabreset {

inline void UseFont(TControl* control, const char* name, int points, TColor color = clWindowText) {
  control->Font->Name = name;
  control->Font->Size = points;
  control->Font->Color = color;
}

}  // namespace Fabreset
