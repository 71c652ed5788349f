// The unlock program's skinned window Sentrel::TForm1: picture buttons, password fields, guide
// panel, status line with its blink, dragging, and the view the controller drives.
#pragma once

#include <cstdint>
#include <map>

#include "classlib/ComCtrls.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"
#include "unlock/uMain.h"

namespace Sentrel {

// The picture buttons in the order of ButtonHover.
enum SkinButton { ButtonLock = 0, ButtonGuide = 1, ButtonUnlock = 2, ButtonSetChange = 3, ButtonClose = 4 };
constexpr int SkinButtonCount = 5;

class TForm1 : public TForm {
 public:
  // Builds the window from its pictures (the program folder's Skin\ folder) and the guide (the
  // program folder's "Quick Guide.rtf") and shows it. A missing picture or guide leaves that part
  // empty and is logged; the window still comes up.
  explicit TForm1(TComponent* owner);
  ~TForm1() override;

  // ---- Controls (left, top, width, height of the design) ----
  TImage* Main_Image;          // 0, 0, 750 x 350: the background of both halves
  TImage* Image7;              // 0, 54, 357 x 38: caption of the password field
  TEdit* Edit1;                // 160, 62, 185 x 22: the password (unlock)
  TImage* Image1;              // 0, 92, 147 x 32: Lock
  TImage* Image3;              // 147, 92, 210 x 32: Unlock
  TImage* Image6;              // 32, 131, 26 x 25: the set-or-change check box
  TImage* Image8;              // 0, 162, 357 x 39: caption of the old-password field
  TEdit* Edit2;                // 160, 169, 185 x 24: the old password
  TImage* Image9;              // 0, 208, 357 x 39: caption of the new-password field
  TEdit* Edit3;                // 160, 216, 185 x 24: the new password (hidden in the form)
  TImage* Image2;              // 0, 246, 147 x 31: guide
  TImage* Image4;              // 147, 247, 210 x 31: set or change the password
  TImage* Main_Image_disable;  // 147, 54, 202 x 224: the stop state's cover (hidden in the form)
  TLabel* Label1;              // 8, 288: the status line
  TImage* Image5;              // top right corner, 34 x 33: close
  TRichEdit* RichEdit1;        // 366, 62, 369 x 209: the guide text
  TTimer* Timer1;              // the status line's blink (disabled, 700 ms)

  // ---- Hidden state pictures ----
  TImage *Image1_UP, *Image1_Over, *Image1_Down, *Image1_DIS;
  TImage *Image3_UP, *Image3_Over, *Image3_Down, *Image3_DIS;
  TImage *Image4_UP, *Image4_Over, *Image4_Down, *Image4_DIS;
  TImage *Image2_UP, *Image2_Over, *Image2_Down;
  TImage *Image5_UP, *Image5_Over, *Image5_Down;
  TImage *Image6_O_UP, *Image6_X_UP;
  TImage *Image7_EN, *Image7_DIS, *Image8_EN, *Image8_DIS, *Image9_EN, *Image9_DIS;

  // ---- Fields ----
  bool ExpandedGuide = false;                    // the guide panel is shown (width 750)
  int32_t BlinkCount = 0;                        // toggles done by the current blink
  bool ButtonHover[SkinButtonCount] = {};        // the pointer was last seen over that button
  bool ButtonHoverShown[SkinButtonCount] = {};   // it shows a hover or pressed picture to put back
  bool ShiftUnlock = false;                      // Shift was held at the moment of the last unlock

  // Puts back the normal picture of every button whose hover ended.
  void RefreshButtonImages();
  // Switches between the unlock layout and the set-or-change layout (the set-first layout while
  // the controller's check box is disabled); the Lock, Unlock and set-or-change pictures then
  // follow the controller's buttons.
  void SwitchPasswordMode();

  // ---- Handlers ----
  void Edit1Change(TObject* Sender);
  void Edit2Change(TObject* Sender);
  void Edit3Change(TObject* Sender);
  void Edit1KeyPress(TObject* Sender, char& Key);
  void Edit2KeyPress(TObject* Sender, char& Key);
  void Edit3KeyPress(TObject* Sender, char& Key);
  void Image1Click(TObject* Sender);
  void Image2Click(TObject* Sender);
  void Image3Click(TObject* Sender);
  void Image4Click(TObject* Sender);
  void Image5Click(TObject* Sender);
  void Image6Click(TObject* Sender);
  void Image1_o(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image2_o(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image3_o(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image4_o(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image5_o(TObject* Sender, TShiftState Shift, int X, int Y);
  void Image1_d(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image2_d(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image3_d(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image4_d(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image5_d(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Main_Image_OVER(TObject* Sender, TShiftState Shift, int X, int Y);
  void ButtonLeave(TObject* Sender);
  void FormMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Main_ImageMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void FormMouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void Timer1Timer(TObject* Sender);

  // Empties the three password edits (and with them the controller's).
  void ClearPasswordEdits();

  // What the controller drives of this window (it names the controls as this window does).
  TSkinView* SkinView() { return &view_; }

  // ---- What the controller and the confirm window use ----
  // The status line: colour and text; blink true restarts the blink, false stops it and keeps the
  // label's visibility.
  void ShowStatus(const AnsiString& text, TColor color, bool blink);
  // The picture (or other) control of that name; null when there is none.
  TControl* ControlNamed(const char* name) const;

 private:
  // The controller's view, kept apart so that the window keeps the names of its own fields.
  class View : public TSkinView {
   public:
    explicit View(TForm1& form) : form_(form) {}
    void ShowStatus(const AnsiString& text, TColor color, bool blink) override { form_.ShowStatus(text, color, blink); }
    void SetStatusColor(TColor color) override;
    bool StatusVisible() const override;
    void SetStatusVisible(bool visible) override;
    void RepaintStatus() override;
    void SetControlEnabled(const char* control, bool enabled) override;
    void SetControlVisible(const char* control, bool visible) override;
    void SetControlHint(const char* control, const AnsiString& hint, bool showHint) override;
    void TakePicture(const char* image, const char* picture) override;
    void DisableImage(const char* image) override;
    void BringToFront(const char* control) override;
    void ShowWindow() override;
    void SwitchPasswordMode() override { form_.SwitchPasswordMode(); }
    bool ShiftUnlock() const override { return form_.ShiftUnlock; }
    void CloseWindow() override { form_.Close(); }

   private:
    TControl& Named(const char* name) const;
    TForm1& form_;
  };

  TImage* MakeImage(const char* name, int left, int top, int width, int height, const char* picture);
  TImage* MakeStatePicture(const char* name);
  void LoadGuide();
  void BindHandlers();
  // The picture button at position k of ButtonHover, and whether it may be used now.
  TImage* Button(int k) const;
  bool Usable(int k) const;
  void Hover(int k);
  // Puts the resting picture of button k back: _UP or _DIS as it is usable (the guide: pressed
  // while expanded).
  void ShowRestingPicture(int k);
  void FollowControllerButtons();
  // The Lock, Unlock and set-or-change pictures at rest, as the controller's buttons allow.
  void ShowCommandPictures();
  // Every picture a button or caption takes, so that the window knows which state it shows.
  void ShowState(TImage* image, TImage* state);
  TImage* Showing(TImage* image) const;
  // Presses a controller button: its click runs only while it is enabled.
  static void Press(TButton* button);
  void AskToRemovePassword();
  void FocusIfPossible(TEdit* edit);

  View view_{*this};
  std::map<const TImage*, TImage*> showing_;
};

extern TForm1* Form1;

// What the two skinned windows share: a borderless, stay-on-top form centred on the screen in the
// skin's colour; a password field as the pictures frame it; a picture of the window loaded from
// <program folder>Skin\<file>.jpg (a missing, damaged or too long one is logged and stays empty).
void SetUpSkinnedForm(TForm* form, const char* name);
TEdit* MakeSkinPasswordEdit(TForm* form, const char* name, int left, int top, int width, int height);
void LoadSkinPicture(TImage* image, const char* file);

}  // namespace Sentrel
