// Test helper: which state picture of the skinned window an image shows now.
#pragma once

#include <string>

#include "classlib/ExtCtrls.h"
#include "unlock/Unit1.h"

namespace Sentrel {

// The state picture (a hidden picture of the window) that an image shows now, by name; "?" for none.
inline std::string Shown(TForm1* form, TImage* image) {
  for (int i = 0; i < form->ComponentCount; ++i) {
    auto* picture = dynamic_cast<TImage*>(form->Components[i]);
    if (!picture || picture == image || picture->Parent.get() || picture->Picture->Empty()) continue;
    if (picture->Picture->Image() == image->Picture->Image()) return picture->Name;
  }
  return "?";
}

}  // namespace Sentrel
