// The unlock program's confirm window Sentrel::TForm2: the new password typed a second time.
#pragma once

#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"

namespace Sentrel {

// A small borderless window over the skinned window. While it shows, the skinned window is
// disabled; however it goes (the confirm picture, Enter, Escape, the window system's close), the
// skinned window is enabled again and the repeated password is cleared.
class TForm2 : public TForm {
 public:
  // Built hidden; the skinned window's set-or-change click shows it.
  explicit TForm2(TComponent* owner);
  ~TForm2() override;

  TImage* Image1;              // 0, 0, 216 x 150: the background
  TEdit* Edit1;                // 19, 62, 185 x 22: the repeated new password
  TImage* Image_confirm;       // 0, 99, 216 x 33: the confirm picture button
  TImage* Image_confirm_up;    // its resting look (hidden)
  TImage* Image_confirm_down;  // its pressed look (hidden)

  bool ConfirmUpShown = false;  // Image_confirm shows Image_confirm_up and need not be set again

  void Image1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image_confirmMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image_confirmMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // Compares the repeated password with the skinned window's new one (case counts): equal sends
  // the change, different reports "Password not MATCH." and sends nothing.
  void Image_confirmClick(TObject* Sender);
  // Enter confirms, Escape closes without sending.
  void Edit1KeyPress(TObject* Sender, char& Key);
  void FormHide(TObject* Sender);

  // Gives the repeated-password edit the focus when the window system allows it.
  void FocusEdit();
};

extern TForm2* Form2;

}  // namespace Sentrel
