// The confirm window Sentrel::TForm2: its layout, the confirm picture and the comparison.
#include "unlock/Unit2.h"

#include "classlib/SysUtils.h"
#include "unlock/Unit1.h"
#include "unlock/uMain.h"

namespace Sentrel {

// Runs the confirm window: it is built hidden with a background, a confirm picture with two looks
// and one password edit, then compares the repeated password with Form1's new one. Image_confirm
// switches between the up and down pictures, and ConfirmUpShown keeps mouse moves from setting the
// up picture again. However the window closes, FormHide clears the edit and enables Form1 again. A
// match presses fmMain's change button.
TForm2* Form2 = nullptr;

namespace {

const char* const TextNotMatch = "Password not MATCH.";

// Hidden state pictures get no parent and are never drawn; only their Picture is copied onto
// Image_confirm.
TImage* MakePicture(TForm2* form, const char* name, const char* file, bool shown) {
  auto* image = new TImage(form);
  image->Name = name;
  if (shown) image->Parent = form;
  image->Visible = shown;
  LoadSkinPicture(image, file);
  return image;
}

}  // namespace

TForm2::TForm2(TComponent* owner) : TForm(owner) {
  SetUpSkinnedForm(this, "Form2");

  Image1 = MakePicture(this, "Image1", "Form2_Image1", true);
  Image1->SetBounds(0, 0, 216, 150);
  Image_confirm_up = MakePicture(this, "Image_confirm_up", "Image_confirm_up", false);
  Image_confirm_down = MakePicture(this, "Image_confirm_down", "Image_confirm_down", false);
  Image_confirm = new TImage(this);
  Image_confirm->Name = "Image_confirm";
  Image_confirm->Parent = this;
  Image_confirm->SetBounds(0, 99, 216, 33);
  Image_confirm->Picture = Image_confirm_up->Picture;

  Edit1 = MakeSkinPasswordEdit(this, "Edit1", 19, 62, 185, 22);

  Image1->OnMouseDown = Closure(this, &TForm2::Image1MouseDown);
  Image1->OnMouseMove = Closure(this, &TForm2::Image1MouseMove);
  Image_confirm->OnMouseMove = Closure(this, &TForm2::Image_confirmMouseMove);
  Image_confirm->OnMouseDown = Closure(this, &TForm2::Image_confirmMouseDown);
  Image_confirm->OnClick = Closure(this, &TForm2::Image_confirmClick);
  Edit1->OnKeyPress = Closure(this, &TForm2::Edit1KeyPress);
  OnHide = Closure(this, &TForm2::FormHide);

  // Keeps the position SetUpSkinnedForm chose and sets the size to the background's 216 x 150.
  SetBounds(Left, Top, 216, 150);
}

TForm2::~TForm2() {
  Edit1->Clear();
  // Resets the global only when it still points to this window.
  if (Form2 == this) Form2 = nullptr;
}

void TForm2::FocusEdit() {
  if (Edit1->CanFocus()) Edit1->SetFocus();
}

void TForm2::Image1MouseDown(TObject*, TMouseButton Button, TShiftState, int, int) {
  if (Button != mbLeft) return;
  // Releasing the capture and sending SC_MOVE with HTCAPTION hands the drag of this borderless
  // window to the window system.
  ReleaseCapture();
  Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  Application->ProcessMessages();
}

void TForm2::Image1MouseMove(TObject*, TShiftState, int, int) {
  // Image_confirmMouseDown sets the flag to false, so the next move brings the up picture back
  // once.
  if (ConfirmUpShown) return;
  Image_confirm->Picture = Image_confirm_up->Picture;
  ConfirmUpShown = true;
}

void TForm2::Image_confirmMouseMove(TObject* Sender, TShiftState Shift, int X, int Y) { Image1MouseMove(Sender, Shift, X, Y); }

void TForm2::Image_confirmMouseDown(TObject*, TMouseButton, TShiftState, int, int) {
  Image_confirm->Picture = Image_confirm_down->Picture;
  ConfirmUpShown = false;
}

void TForm2::Image_confirmClick(TObject*) {
  if (!Form1) return;
  AnsiString again = Edit1->Text, first = Form1->Edit3->Text;
  bool match = again == first;
  // The match is decided before both copies are wiped.
  WipeText(again);
  WipeText(first);
  Close();  // hiding enables Form1 and clears Edit1
  if (match) {
    if (fmMain && fmMain->btChangePassword->Enabled) fmMain->btChangePassword->Click();
    // The passwords went to the drive: none stays in an edit, whatever the drive answered.
    Form1->Edit2->Clear();
    Form1->Edit3->Clear();
  } else {
    // Only the new password is cleared, so the old one stays for the next try.
    Form1->Edit3->Clear();
    Form1->ShowStatus(TextNotMatch, clRed, true);
  }
}

void TForm2::Edit1KeyPress(TObject* Sender, char& Key) {
  if (Key == 13) {
    // Setting Key to 0 swallows Enter and Escape, so the edit never receives them.
    Key = 0;
    Image_confirmClick(Sender);
  } else if (Key == 27) {
    Key = 0;
    Close();
  }
}

void TForm2::FormHide(TObject*) {
  Edit1->Clear();
  if (Form1) Form1->Enabled = true;
}

}  // namespace Sentrel
