// The skinned unlock window Sentrel::TForm1: its layout, picture-button rules, layout switch, guide
// panel, dragging, status-line blink and the view the controller drives.
#include "unlock/Unit1.h"


#include "classlib/Dialogs.h"
#include "classlib/SysUtils.h"
#include "classlib/Jpeg.h"
#include "unlock/DriveFiles.h"
#include "unlock/Unit2.h"

namespace Sentrel {

// The one unlock window. The edits' code-page callback reaches the status line through this
// pointer, and the destructor resets it only while it still points at the dying window.
TForm1* Form1 = nullptr;

namespace {

// Texts this window shows in its status line or asks in a message box.
const char* const TextPasswordEmpty = "Password is Empty.";
const char* const TextTypeAgain = "Please type Password again.";
const char* const TextRemovePassword = "Remove the password? The protected area is then open to everyone.";
const char* const TextNotInCodePage = "This character cannot be used in a password.";

constexpr TColor SkinBackground = RGB(219, 226, 237);
constexpr TColor FieldBackground = RGB(191, 232, 255);
constexpr int CompactWidth = 361;
constexpr int ExpandedWidth = 750;
constexpr int WindowHeight = 350;
constexpr int GuideShift = 194;  // the left edge moves by this much when the guide opens or closes
// Counted by Timer1Timer. With the label visible when a blink starts, the 14 toggles give seven
// hidden spells of 400 ms and seven shown spells of 800 ms, and the tick after the last toggle
// hides the label.
constexpr int BlinkToggles = 14;
constexpr int BlinkRestMs = 700;
constexpr int BlinkShownMs = 800;
constexpr int BlinkHiddenMs = 400;

// The window's pictures live in the program folder's Skin\ folder, one JPEG file each.
AnsiString PictureFile(const char* name) { return ExtractFilePath(Application->ExeName) + "Skin\\" + name + ".jpg"; }

}  // namespace

// A missing, too long or undecodable file is logged and leaves the image's picture as it was, so
// the window still opens with any broken picture. A picture is accepted only within both the byte
// limit and the pixel limit.
void LoadSkinPicture(TImage* image, const char* file) {
  AnsiString path = PictureFile(file);
  TMemoryStream data;
  switch (ReadDriveFile(path, MaxPictureFileBytes, &data)) {
    case DriveFile::Missing: LogDriveFileProblem("picture " + AnsiString(file) + " missing: " + path); return;
    case DriveFile::TooLong:
      LogDriveFileProblem("picture " + AnsiString(file) + " is longer than " + IntToStr(int(MaxPictureFileBytes)) +
                          " bytes: read as damaged");
      return;
    case DriveFile::Read: break;
  }
  try {
    TJPEGImage jpeg;
    jpeg.SetMaxPixels(MaxPicturePixels);
    jpeg.LoadFromStream(&data);
    image->Picture->Assign(&jpeg);
  } catch (const Exception& e) {
    LogDriveFileProblem("picture " + AnsiString(file) + " cannot be read: " + e.Message);
  }
}

// The window gets no border and no system buttons, and stays on top. TForm1 supplies its own close
// picture and is dragged by its background instead.
void SetUpSkinnedForm(TForm* form, const char* name) {
  form->Name = name;
  form->BorderStyle = bsNone;
  form->BorderIcons = 0;
  form->FormStyle = fsStayOnTop;
  form->Position = poScreenCenter;
  form->Color = SkinBackground;
  form->Caption = "Sentrel";
}

TEdit* MakeSkinPasswordEdit(TForm* form, const char* name, int left, int top, int width, int height) {
  auto* edit = new TEdit(form);
  edit->Name = name;
  edit->Parent = form;
  edit->SetBounds(left, top, width, height);
  edit->BorderStyle = bsNone;
  edit->Color = FieldBackground;
  edit->Font->Name = "Courier New";
  edit->Font->Height = -27;
  edit->Font->Color = clBlack;
  // 16 characters match the 16 bytes PasswordBlock holds for each password.
  edit->MaxLength = 16;
  edit->PasswordChar = '*';
  // A password is sent as its bytes in the code page: a character that has none would be sent as
  // '?', and a password of such characters would be one '?' per character.
  edit->CodePageOnly = true;
  // Reports through the global Form1 and not through form, so the message lands in Form1's status
  // line whichever form owns the edit, and nowhere once Form1 is gone.
  edit->OnCodePageRefused = [](TObject*) {
    if (Form1) Form1->ShowStatus(TextNotInCodePage, clRed, true);
  };
  return edit;
}

// ---- Construction ------------------------------------------------------------------------------

TImage* TForm1::MakeImage(const char* name, int left, int top, int width, int height, const char* picture) {
  auto* image = new TImage(this);
  image->Name = name;
  image->Parent = this;
  image->SetBounds(left, top, width, height);
  // The starting picture is looked up by component name, so its state picture must already exist.
  // A name with no component leaves the image blank.
  if (picture) {
    TImage* source = static_cast<TImage*>(FindComponent(picture));
    if (source) ShowState(image, source);
  }
  return image;
}

// Never given a parent, so it is never drawn. It serves only as a picture source for ShowState,
// and its name is also its file name in Skin\.
TImage* TForm1::MakeStatePicture(const char* name) {
  auto* image = new TImage(this);
  image->Name = name;
  image->Visible = false;
  LoadSkinPicture(image, name);
  return image;
}

TForm1::TForm1(TComponent* owner) : TForm(owner) {
  SetUpSkinnedForm(this, "Form1");

  // All 26 state pictures are made before any visible image, because MakeImage and the fields
  // below find them by name.
  for (const char* name : {"Image1_UP", "Image1_Over", "Image1_Down", "Image1_DIS", "Image3_UP", "Image3_Over", "Image3_Down",
                           "Image3_DIS", "Image4_UP", "Image4_Over", "Image4_Down", "Image4_DIS", "Image2_UP", "Image2_Over",
                           "Image2_Down", "Image5_UP", "Image5_Over", "Image5_Down", "Image6_O_UP", "Image6_X_UP",
                           "Image7_EN", "Image7_DIS", "Image8_EN", "Image8_DIS", "Image9_EN", "Image9_DIS"})
    MakeStatePicture(name);
  auto picture = [this](const char* name) { return static_cast<TImage*>(FindComponent(name)); };
  Image1_UP = picture("Image1_UP"), Image1_Over = picture("Image1_Over"), Image1_Down = picture("Image1_Down");
  Image1_DIS = picture("Image1_DIS");
  Image3_UP = picture("Image3_UP"), Image3_Over = picture("Image3_Over"), Image3_Down = picture("Image3_Down");
  Image3_DIS = picture("Image3_DIS");
  Image4_UP = picture("Image4_UP"), Image4_Over = picture("Image4_Over"), Image4_Down = picture("Image4_Down");
  Image4_DIS = picture("Image4_DIS");
  // The guide and close buttons have no greyed picture: Usable always allows them.
  Image2_UP = picture("Image2_UP"), Image2_Over = picture("Image2_Over"), Image2_Down = picture("Image2_Down");
  Image5_UP = picture("Image5_UP"), Image5_Over = picture("Image5_Over"), Image5_Down = picture("Image5_Down");
  Image6_O_UP = picture("Image6_O_UP"), Image6_X_UP = picture("Image6_X_UP");
  Image7_EN = picture("Image7_EN"), Image7_DIS = picture("Image7_DIS"), Image8_EN = picture("Image8_EN");
  Image8_DIS = picture("Image8_DIS"), Image9_EN = picture("Image9_EN"), Image9_DIS = picture("Image9_DIS");

  // Creation order is the stacking order: the background first, the stop cover over the fields.
  Main_Image = MakeImage("Main_Image", 0, 0, 750, 350, nullptr);
  // There is no state picture of this name, so the background loads its own file directly.
  LoadSkinPicture(Main_Image, "Main_Image");
  Image7 = MakeImage("Image7", 0, 54, 357, 38, "Image7_EN");
  Image8 = MakeImage("Image8", 0, 162, 357, 39, "Image8_DIS");
  Image9 = MakeImage("Image9", 0, 208, 357, 39, "Image9_DIS");
  Image1 = MakeImage("Image1", 0, 92, 147, 32, "Image1_UP");
  Image3 = MakeImage("Image3", 147, 92, 210, 32, "Image3_UP");
  Image6 = MakeImage("Image6", 32, 131, 26, 25, "Image6_O_UP");
  Image2 = MakeImage("Image2", 0, 246, 147, 31, "Image2_UP");
  Image4 = MakeImage("Image4", 147, 247, 210, 31, "Image4_DIS");
  Edit1 = MakeSkinPasswordEdit(this, "Edit1", 160, 62, 185, 22);
  Edit2 = MakeSkinPasswordEdit(this, "Edit2", 160, 169, 185, 24);
  Edit3 = MakeSkinPasswordEdit(this, "Edit3", 160, 216, 185, 24);
  Edit3->Visible = false;
  // Made after the edits so it stacks above them. At x 147..349 and y 54..278 it covers all three
  // edits (x 160..345, y 62..240) and most of the unlock and change pictures.
  Main_Image_disable = MakeImage("Main_Image_disable", 147, 54, 202, 224, nullptr);
  LoadSkinPicture(Main_Image_disable, "Main_Image_disable");
  Main_Image_disable->Visible = false;

  Label1 = new TLabel(this);
  Label1->Name = "Label1";
  Label1->Parent = this;
  Label1->Transparent = true;
  Label1->Font->Name = "Tahoma";
  Label1->Font->Height = -16;
  Label1->Font->Style = fsBold;
  Label1->Font->Color = clBlack;
  // Long messages wrap inside the status area instead of running past the window's edge.
  Label1->AutoSize = false;
  Label1->WordWrap = true;
  // The band from y 288 to 344 lies under the lowest button (bottom 278) and inside the 350-pixel
  // height.
  Label1->SetBounds(8, 288, 345, 56);
  Label1->Caption = "";

  Image5 = MakeImage("Image5", 716, 0, 34, 33, "Image5_UP");

  RichEdit1 = new TRichEdit(this);
  RichEdit1->Name = "RichEdit1";
  RichEdit1->Parent = this;
  // x 366 is past the compact width of 361, so the guide is seen only once Image2Click widens the
  // window to 750.
  RichEdit1->SetBounds(366, 62, 369, 209);
  RichEdit1->ReadOnly = true;
  RichEdit1->ScrollBars = ssVertical;

  Timer1 = new TTimer(this);
  Timer1->Name = "Timer1";
  Timer1->Enabled = false;
  Timer1->Interval = BlinkRestMs;

  // Runs only after every control it wires exists.
  BindHandlers();

  FormStyle = fsStayOnTop;
  SetBounds(Left, Top, CompactWidth, WindowHeight);
  // Keeps the close picture at the right edge: 361 - 34 = 327 here.
  Image5->Left = Width - Image5->Width;
  ExpandedGuide = false;
  LoadGuide();
  // Constructing the window also shows it.
  Show();
}

TForm1::~TForm1() {
  // After this, the edits' callback no longer reaches a destroyed window.
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BindHandlers() {
  Edit1->OnChange = Closure(this, &TForm1::Edit1Change);
  Edit2->OnChange = Closure(this, &TForm1::Edit2Change);
  Edit3->OnChange = Closure(this, &TForm1::Edit3Change);
  Edit1->OnKeyPress = Closure(this, &TForm1::Edit1KeyPress);
  Edit2->OnKeyPress = Closure(this, &TForm1::Edit2KeyPress);
  Edit3->OnKeyPress = Closure(this, &TForm1::Edit3KeyPress);
  Image1->OnClick = Closure(this, &TForm1::Image1Click);
  Image2->OnClick = Closure(this, &TForm1::Image2Click);
  Image3->OnClick = Closure(this, &TForm1::Image3Click);
  Image4->OnClick = Closure(this, &TForm1::Image4Click);
  Image5->OnClick = Closure(this, &TForm1::Image5Click);
  Image6->OnClick = Closure(this, &TForm1::Image6Click);
  Image1->OnMouseMove = Closure(this, &TForm1::Image1_o);
  Image2->OnMouseMove = Closure(this, &TForm1::Image2_o);
  Image3->OnMouseMove = Closure(this, &TForm1::Image3_o);
  Image4->OnMouseMove = Closure(this, &TForm1::Image4_o);
  Image5->OnMouseMove = Closure(this, &TForm1::Image5_o);
  Image1->OnMouseDown = Closure(this, &TForm1::Image1_d);
  Image2->OnMouseDown = Closure(this, &TForm1::Image2_d);
  Image3->OnMouseDown = Closure(this, &TForm1::Image3_d);
  Image4->OnMouseDown = Closure(this, &TForm1::Image4_d);
  Image5->OnMouseDown = Closure(this, &TForm1::Image5_d);
  // A pointer that leaves a button straight out of the window crosses no background.
  for (TImage* button : {Image1, Image2, Image3, Image4, Image5}) button->OnMouseLeave = Closure(this, &TForm1::ButtonLeave);
  // Moving over the background, or over the cover, takes every lit button back to rest. Pressing
  // either one drags the window.
  Main_Image->OnMouseMove = Closure(this, &TForm1::Main_Image_OVER);
  Main_Image_disable->OnMouseMove = Closure(this, &TForm1::Main_Image_OVER);
  Main_Image->OnMouseDown = Closure(this, &TForm1::FormMouseDown);
  Main_Image_disable->OnMouseDown = Closure(this, &TForm1::FormMouseDown);
  Timer1->OnTimer = Closure(this, &TForm1::Timer1Timer);
  OnClose = Closure(this, &TForm1::FormClose);
}

// The guide comes from the program folder; without it the panel stays empty and the program runs.
void TForm1::LoadGuide() {
  AnsiString guide = ExtractFilePath(Application->ExeName) + "Quick Guide.rtf";
  TMemoryStream data;
  // Only a full read fills the panel. A missing or too long file is logged and leaves the panel
  // empty.
  switch (ReadDriveFile(guide, MaxGuideFileBytes, &data)) {
    case DriveFile::Read: RichEdit1->Lines->LoadFromStream(&data); return;
    case DriveFile::Missing: LogDriveFileProblem("the guide cannot be read: " + guide); break;
    case DriveFile::TooLong:
      LogDriveFileProblem(guide + " is longer than " + IntToStr(int(MaxGuideFileBytes)) + " bytes: read as damaged");
      break;
  }
  RichEdit1->Lines->Clear();
}

// ---- Picture buttons ---------------------------------------------------------------------------

TImage* TForm1::Button(int k) const {
  // Any number that is not one of the four named buttons yields the close picture.
  switch (k) {
    case ButtonLock: return Image1;
    case ButtonGuide: return Image2;
    case ButtonUnlock: return Image3;
    case ButtonSetChange: return Image4;
    default: return Image5;
  }
}

// The three command buttons follow the enabled state of fmMain's matching buttons, and none of
// them is usable without fmMain.
bool TForm1::Usable(int k) const {
  switch (k) {
    case ButtonLock: return fmMain && fmMain->btLock->Enabled;
    case ButtonUnlock: return fmMain && fmMain->btUnLock->Enabled;
    case ButtonSetChange: return fmMain && fmMain->btChangePassword->Enabled;
    default: return true;
  }
}

// ButtonHover keeps repeated mouse moves from reassigning the lit picture. An unusable command, or
// the guide while it is open, is never lit. Clearing the other flags before the refresh puts back
// a button the pointer left straight for this one. Example: moving from Image1 onto Image3 lights
// Image3, and the refresh returns Image1 to rest.
void TForm1::Hover(int k) {
  TImage* button = Button(k);
  bool usable = Usable(k) && !(k == ButtonGuide && ExpandedGuide);
  if (!ButtonHover[k] && usable) {
    // over[k] picks by button number. This needs ButtonLock, ButtonGuide, ButtonUnlock,
    // ButtonSetChange and ButtonClose to be 0 to 4 in the order the array lists its pictures.
    TImage* over[] = {Image1_Over, Image2_Over, Image3_Over, Image4_Over, Image5_Over};
    ShowState(button, over[k]);
    ButtonHover[k] = ButtonHoverShown[k] = true;
  }
  // Updated on every move, even on a button already lit, so the cursor follows a change of
  // usability while the pointer rests there.
  if (k == ButtonLock || k == ButtonUnlock || k == ButtonSetChange) button->Cursor = Usable(k) ? crHandPoint : crDefault;
  for (int j = 0; j < SkinButtonCount; ++j)
    if (j != k) ButtonHover[j] = false;
  RefreshButtonImages();
}

void TForm1::ShowRestingPicture(int k) {
  switch (k) {
    case ButtonLock: ShowState(Image1, Usable(k) ? Image1_UP : Image1_DIS); break;
    case ButtonUnlock: ShowState(Image3, Usable(k) ? Image3_UP : Image3_DIS); break;
    case ButtonSetChange: ShowState(Image4, Usable(k) ? Image4_UP : Image4_DIS); break;
    // While the guide is open, its button rests pressed, marking the wide layout.
    case ButtonGuide: ShowState(Image2, ExpandedGuide ? Image2_Down : Image2_UP); break;
    default: ShowState(Image5, Image5_UP); break;
  }
}

void TForm1::RefreshButtonImages() {
  for (int k = 0; k < SkinButtonCount; ++k) {
    // Only a button no longer hovered that still shows a lit or pressed picture is reset. A
    // hovered one keeps its picture.
    if (ButtonHover[k] || !ButtonHoverShown[k]) continue;
    ShowRestingPicture(k);
    ButtonHoverShown[k] = false;
  }
}

void TForm1::Image1_o(TObject*, TShiftState, int, int) { Hover(ButtonLock); }
void TForm1::Image2_o(TObject*, TShiftState, int, int) { Hover(ButtonGuide); }
void TForm1::Image3_o(TObject*, TShiftState, int, int) { Hover(ButtonUnlock); }
void TForm1::Image4_o(TObject*, TShiftState, int, int) { Hover(ButtonSetChange); }
void TForm1::Image5_o(TObject*, TShiftState, int, int) { Hover(ButtonClose); }

// A pressed picture also counts as one to put back when the pointer leaves, whatever came before.
void TForm1::Image1_d(TObject*, TMouseButton, TShiftState, int, int) {
  if (!Usable(ButtonLock)) return;
  ShowState(Image1, Image1_Down);
  ButtonHoverShown[ButtonLock] = true;
}

void TForm1::Image2_d(TObject*, TMouseButton, TShiftState, int, int) {
  ShowState(Image2, Image2_Down);
  ButtonHoverShown[ButtonGuide] = true;
}

void TForm1::Image3_d(TObject*, TMouseButton Button, TShiftState Shift, int, int) {
  // Recorded before the usability check, even for a right button. Image3Click reads the key again
  // when it runs the unlock.
  ShiftUnlock = (Shift & ssShift) != 0;
  if (!Usable(ButtonUnlock) || Button != mbLeft) return;
  ShowState(Image3, Image3_Down);
  ButtonHoverShown[ButtonUnlock] = true;
}

void TForm1::Image4_d(TObject*, TMouseButton, TShiftState, int, int) {
  if (!Usable(ButtonSetChange)) return;
  ShowState(Image4, Image4_Down);
  ButtonHoverShown[ButtonSetChange] = true;
}

void TForm1::Image5_d(TObject*, TMouseButton, TShiftState, int, int) {
  ShowState(Image5, Image5_Down);
  ButtonHoverShown[ButtonClose] = true;
}

void TForm1::Main_Image_OVER(TObject*, TShiftState, int, int) {
  for (bool& hover : ButtonHover) hover = false;
  RefreshButtonImages();
}

// Reuses the background handler; it ignores the dummy arguments.
void TForm1::ButtonLeave(TObject* Sender) { Main_Image_OVER(Sender, 0, 0, 0); }

// ---- Clicks ------------------------------------------------------------------------------------

void TForm1::Press(TButton* button) {
  // A greyed controller button is never clicked from the skin.
  if (button && button->Enabled) button->Click();
}

void TForm1::ClearPasswordEdits() {
  Edit1->Clear();
  Edit2->Clear();
  Edit3->Clear();
}

// After every press the command pictures show what the controller now allows.
void TForm1::Image1Click(TObject*) {
  if (!fmMain) return;
  Press(fmMain->btLock);
  FollowControllerButtons();
}

// Shift is read at the moment of the unlock, by mouse or by Enter alike; the password is gone from
// every edit once it was sent.
void TForm1::Image3Click(TObject*) {
  if (!fmMain || !fmMain->btUnLock->Enabled) return;
  // GetKeyState is negative while Shift is held down.
  ShiftUnlock = GetKeyState(VK_SHIFT) < 0;
  Press(fmMain->btUnLock);
  Edit1->Clear();
  FollowControllerButtons();
}

void TForm1::Image4Click(TObject*) {
  // With an empty new password: when the old-password field is enabled, removal is asked for;
  // otherwise the empty password is reported. With a new password, this window is disabled and
  // Form2 takes the typed-again password.
  if (Edit3->GetTextLen() == 0) {
    if (fmMain && fmMain->edOld->Enabled)
      AskToRemovePassword();
    else
      ShowStatus(TextPasswordEmpty, clRed, true);
    return;
  }
  ShowStatus(TextTypeAgain, clRed, true);
  if (Form2) {
    Enabled = false;
    Form2->Show();
    Form2->FocusEdit();
  }
}

// An empty new password removes the password: that is asked for, never done at one key press.
void TForm1::AskToRemovePassword() {
  if (!fmMain || !fmMain->btChangePassword->Enabled) return;
  // MB_DEFBUTTON2 makes No the default answer, so Enter alone never removes the password.
  if (Application->MessageBox(TextRemovePassword, "", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
  Press(fmMain->btChangePassword);
  ClearPasswordEdits();
}

void TForm1::Image2Click(TObject*) {
  // The window grows to the left. The left edge moves 194 while the width grows by 389, so the
  // right edge moves 195. Example: Left 500 becomes 306, and closing the guide returns it to 500.
  if (!ExpandedGuide)
    SetBounds(Left - GuideShift, Top, ExpandedWidth, WindowHeight);
  else
    SetBounds(Left + GuideShift, Top, CompactWidth, WindowHeight);
  Image5->Left = Width - Image5->Width;
  // Flipped after the resize. ShowRestingPicture reads it when the pointer leaves the guide
  // button.
  ExpandedGuide = !ExpandedGuide;
}

void TForm1::Image5Click(TObject*) {
  // The controller is closed before this window.
  if (fmMain) fmMain->Close();
  Close();
}

void TForm1::Image6Click(TObject*) { SwitchPasswordMode(); }

// ---- Edits -------------------------------------------------------------------------------------

void TForm1::Edit1Change(TObject*) {
  if (!fmMain) return;
  // The controller reads its own edits, so each change copies the whole text across: Edit1 to
  // edCOP, Edit2 to edOld, Edit3 to edNew.
  fmMain->edCOP->Clear();
  fmMain->edCOP->Text = Edit1->Text;
}

void TForm1::Edit2Change(TObject*) {
  if (!fmMain) return;
  fmMain->edOld->Clear();
  fmMain->edOld->Text = Edit2->Text;
}

void TForm1::Edit3Change(TObject*) {
  if (!fmMain) return;
  fmMain->edNew->Clear();
  fmMain->edNew->Text = Edit3->Text;
}

void TForm1::Edit1KeyPress(TObject* Sender, char& Key) {
  // 13 is Enter. Setting Key to 0 swallows it before the edit acts on it.
  if (Key != 13) return;
  Key = 0;
  Image3Click(Sender);
}

// Enter in the old-password edit starts nothing; only the new-password edit's Enter runs a change.
void TForm1::Edit2KeyPress(TObject*, char&) {}

void TForm1::Edit3KeyPress(TObject* Sender, char& Key) {
  if (Key != 13) return;
  Key = 0;
  Image4Click(Sender);
}

// ---- Layouts -----------------------------------------------------------------------------------

void TForm1::FocusIfPossible(TEdit* edit) {
  // SetFocus is only attempted when the edit can take focus, for example when it is neither hidden
  // nor disabled.
  if (edit->CanFocus()) edit->SetFocus();
}

// The pictures of the three command buttons show what the controller's buttons allow.
// A button whose usability changed takes its resting picture; a pressed or lit one that is still
// usable keeps its picture until the pointer leaves.
void TForm1::FollowControllerButtons() {
  struct Command {
    int k;
    TImage *button, *up, *dis;
  } commands[] = {{ButtonLock, Image1, Image1_UP, Image1_DIS},
                  {ButtonUnlock, Image3, Image3_UP, Image3_DIS},
                  {ButtonSetChange, Image4, Image4_UP, Image4_DIS}};
  for (const Command& c : commands) {
    bool usable = Usable(c.k);
    bool showsGreyed = Showing(c.button) == c.dis;
    // Skips a button whose picture already matches its usability, which keeps a lit or pressed
    // picture in place. Example: lock turning unusable while lit is not greyed yet, so it is
    // greyed here and its hover is cleared.
    if (usable == !showsGreyed) continue;
    ShowState(c.button, usable ? c.up : c.dis);
    ButtonHover[c.k] = ButtonHoverShown[c.k] = false;
  }
}

// Unlike FollowControllerButtons, this resets all three pictures to rest unconditionally.
void TForm1::ShowCommandPictures() {
  ShowState(Image1, Usable(ButtonLock) ? Image1_UP : Image1_DIS);
  ShowState(Image3, Usable(ButtonUnlock) ? Image3_UP : Image3_DIS);
  ShowState(Image4, Usable(ButtonSetChange) ? Image4_UP : Image4_DIS);
  for (int k : {ButtonLock, ButtonUnlock, ButtonSetChange}) ButtonHover[k] = ButtonHoverShown[k] = false;
}

void TForm1::ShowState(TImage* image, TImage* state) {
  image->Picture = state->Picture;
  // Showing knows only the pictures set through here. A picture loaded straight from a file, like
  // the background, is not recorded.
  showing_[image] = state;
}

TImage* TForm1::Showing(TImage* image) const {
  auto it = showing_.find(image);
  // Null for an image never passed to ShowState.
  return it == showing_.end() ? nullptr : it->second;
}

void TForm1::SwitchPasswordMode() {
  if (!fmMain) return;
  TCheckBox* layout = fmMain->cbChangePassword;
  // A disabled layout box gives the change-only look without touching Checked or the edits, and
  // returns before the edits are cleared.
  if (!layout->Enabled) {
    ShowState(Image6, Image6_X_UP);
    ShowState(Image7, Image7_DIS);
    ShowState(Image8, Image8_DIS);
    ShowState(Image9, Image9_EN);
    ShowCommandPictures();
    return;
  }
  // Checked means the change layout is in force. Image6 shows O for the unlock layout and X for
  // the change layout.
  if (layout->Checked) {
    ShowState(Image6, Image6_O_UP);
    layout->Checked = false;
    Edit1->Enabled = true;
    Edit1->Visible = true;
    Edit2->Enabled = false;
    Edit2->Visible = false;
    Edit3->Enabled = false;
    Edit3->Visible = false;
    ShowState(Image7, Image7_EN);
    ShowState(Image8, Image8_DIS);
    ShowState(Image9, Image9_DIS);
    FocusIfPossible(Edit1);
  } else {
    ShowState(Image6, Image6_X_UP);
    layout->Checked = true;
    Edit1->Enabled = false;
    Edit1->Visible = false;
    Edit3->Enabled = true;
    Edit3->Visible = true;
    ShowState(Image7, Image7_DIS);
    ShowState(Image9, Image9_EN);
    // The old-password row appears only while the controller's old-password edit is enabled.
    // Otherwise focus goes straight to the new password.
    if (fmMain->edOld->Enabled) {
      ShowState(Image8, Image8_EN);
      Edit2->Enabled = true;
      Edit2->Visible = true;
      FocusIfPossible(Edit2);
    } else {
      ShowState(Image8, Image8_DIS);
      Edit2->Enabled = false;
      Edit2->Visible = false;
      FocusIfPossible(Edit3);
    }
  }
  ShowCommandPictures();
  // A switch never carries a typed password into the other layout.
  ClearPasswordEdits();
}

// ---- Dragging, closing, status line ------------------------------------------------------------

void TForm1::FormMouseDown(TObject*, TMouseButton Button, TShiftState, int, int) {
  if (Button != mbLeft) return;
  ReleaseCapture();
  // The window has no caption, so the system's move loop is started as if its caption had been
  // dragged. Releasing the capture first hands the mouse to that loop.
  Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  Application->ProcessMessages();
}

void TForm1::Main_ImageMouseDown(TObject*, TMouseButton, TShiftState, int, int) {}
void TForm1::FormMouseMove(TObject*, TShiftState, int, int) {}
void TForm1::FormMouseUp(TObject*, TMouseButton, TShiftState, int, int) {}

// No password stays behind in a window at the end.
void TForm1::FormClose(TObject*, TCloseAction&) {
  ClearPasswordEdits();
  if (Form2) Form2->Hide();
}

// Blinking restarts the count but keeps the current interval and visibility. Without blinking, the
// timer stops and the label keeps its current visibility.
void TForm1::ShowStatus(const AnsiString& text, TColor color, bool blink) {
  Label1->Font->Color = color;
  Label1->Caption = text;
  if (blink) {
    BlinkCount = 0;
    Timer1->Enabled = true;
  } else {
    Timer1->Enabled = false;
  }
}

void TForm1::Timer1Timer(TObject*) {
  // The tick after the 14th toggle hides the label, stops the timer and restores the 700 ms first
  // wait for the next blink.
  if (BlinkCount >= BlinkToggles) {
    BlinkCount = 0;
    Timer1->Enabled = false;
    Label1->Visible = false;
    Timer1->Interval = BlinkRestMs;
    return;
  }
  Label1->Visible = !Label1->Visible;
  ++BlinkCount;
  Timer1->Interval = Label1->Visible ? BlinkShownMs : BlinkHiddenMs;
}

// ---- The controller's view ---------------------------------------------------------------------

TControl* TForm1::ControlNamed(const char* name) const { return dynamic_cast<TControl*>(FindComponent(name)); }

// An unknown name throws instead of returning null, so a misspelt control name in the controller
// stops at once. A component that is not a control, such as Timer1, counts as unknown.
TControl& TForm1::View::Named(const char* name) const {
  TControl* c = form_.ControlNamed(name);
  if (!c) throw EComponentError(AnsiString("Form1 has no control ") + name);
  return *c;
}

void TForm1::View::SetStatusColor(TColor color) { form_.Label1->Font->Color = color; }
bool TForm1::View::StatusVisible() const { return form_.Label1->Visible; }
void TForm1::View::SetStatusVisible(bool visible) { form_.Label1->Visible = visible; }
void TForm1::View::RepaintStatus() { form_.Label1->Repaint(); }
void TForm1::View::SetControlEnabled(const char* control, bool enabled) { Named(control).Enabled = enabled; }
void TForm1::View::SetControlVisible(const char* control, bool visible) { Named(control).Visible = visible; }

void TForm1::View::SetControlHint(const char* control, const AnsiString& hint, bool showHint) {
  TControl& c = Named(control);
  c.Hint = hint;
  c.ShowHint = showHint;
}

void TForm1::View::TakePicture(const char* image, const char* picture) {
  auto* target = dynamic_cast<TImage*>(&Named(image));
  auto* source = dynamic_cast<TImage*>(&Named(picture));
  // Both names must be images, or nothing changes. Going through ShowState keeps Showing, and so
  // FollowControllerButtons, up to date.
  if (target && source) form_.ShowState(target, source);
}

void TForm1::View::DisableImage(const char* image) {
  TControl& c = Named(image);
  c.Enabled = false;
  // Drops the hand cursor Hover may have set on the image.
  c.Cursor = crDefault;
}

void TForm1::View::BringToFront(const char* control) { Named(control).BringToFront(); }

void TForm1::View::ShowWindow() {
  form_.Repaint();
  form_.Show();
}

}  // namespace Sentrel
