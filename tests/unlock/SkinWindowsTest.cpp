// The skinned unlock window and the confirm window: picture-button states, the layout switch, the
// status line's blink on the rig's clock, the confirmation of a new password and a missing guide.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "classlib/ExtCtrls.h"
#include "tests/support/FatImages.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"
#include "tests/unlock/SkinPictures.h"
#include "unlock/Unit1.h"
#include "unlock/Unit2.h"
#include "unlock/uMain.h"

namespace Sentrel {
namespace {

using testing_support::RecordedBoxes;

void SendMouse(TControl* to, QEvent::Type type, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QPointF at(3, 3);
  Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons();
  QMouseEvent e(type, at, to->Widget()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                modifiers);
  QApplication::sendEvent(to->Widget(), &e);
}

void SendKey(TControl* to, int key, const QString& text) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to->Widget(), &e);
}

// The two windows over a controller that talks to no drive: the controller's buttons are set by the
// tests, and their clicks are recorded in place of being sent.
class SkinWindows : public testing::Test {
 protected:
  void SetUp() override {
    Form1 = new TForm1(nullptr);
    fmMain = new TfmMain(nullptr, Form1->SkinView());
    fmMain->Timer2->Enabled = false;
    fmMain->Timer3->Enabled = false;
    Form2 = new TForm2(nullptr);
    for (TButton* b : {fmMain->btLock, fmMain->btUnLock, fmMain->btChangePassword}) {
      b->OnClick = [this](TObject* sender) {
        auto* button = static_cast<TButton*>(sender);
        clicks.push_back(button->Caption.get() + " old=" + fmMain->edOld->Text.get() + " new=" + fmMain->edNew->Text.get() +
                         " cop=" + fmMain->edCOP->Text.get());
      };
    }
  }
  void TearDown() override {
    delete Form2;
    delete fmMain;
    delete Form1;
    Form2 = nullptr, fmMain = nullptr, Form1 = nullptr;
  }

  void SetButtons(bool lock, bool unlock, bool change) {
    fmMain->btLock->Enabled = lock;
    fmMain->btUnLock->Enabled = unlock;
    fmMain->btChangePassword->Enabled = change;
  }

  testing_support::TempRig rig;
  std::vector<std::string> clicks;
};

// ---- Picture buttons ---------------------------------------------------------------------------

struct ButtonStep {
  char what;     // m move over, d left press, r right press, u release (a click), b background, l leave
  const char* shows;
};

struct ButtonCase {
  const char* name;
  int button;         // SkinButton
  bool usable;        // the controller button it follows is enabled
  std::vector<ButtonStep> steps;
  int clicks;         // controller clicks made
};

class PictureButtons : public SkinWindows, public testing::WithParamInterface<ButtonCase> {};

TEST_P(PictureButtons, FollowHoverPressAndLeave) {
  const ButtonCase& c = GetParam();
  SetButtons(c.usable, c.usable, c.usable);
  TImage* buttons[] = {Form1->Image1, Form1->Image2, Form1->Image3, Form1->Image4, Form1->Image5};
  TImage* button = buttons[c.button];
  const char* resting[] = {"Image1", "Image2_UP", "Image3", "Image4", "Image5_UP"};
  if (c.button == ButtonLock || c.button == ButtonUnlock || c.button == ButtonSetChange)
    Form1->SkinView()->TakePicture(resting[c.button], (std::string(resting[c.button]) + (c.usable ? "_UP" : "_DIS")).c_str());
  for (const ButtonStep& step : c.steps) {
    SCOPED_TRACE(std::string("step ") + step.what);
    switch (step.what) {
      case 'm': SendMouse(button, QEvent::MouseMove); break;
      case 'd': SendMouse(button, QEvent::MouseButtonPress); break;
      case 'r': SendMouse(button, QEvent::MouseButtonPress, Qt::RightButton); break;
      case 'u': SendMouse(button, QEvent::MouseButtonRelease); break;
      case 'b': SendMouse(Form1->Main_Image, QEvent::MouseMove); break;
      case 'l': {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button->Widget(), &leave);
        break;
      }
    }
    EXPECT_EQ(Shown(Form1, button), step.shows);
  }
  EXPECT_EQ(int(clicks.size()), c.clicks);
  if (c.button == ButtonLock || c.button == ButtonUnlock || c.button == ButtonSetChange) {
    EXPECT_EQ(button->Cursor, c.usable ? crHandPoint : crDefault);
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, PictureButtons,
    testing::Values(
        ButtonCase{"LockUsable", ButtonLock, true,
                   {{'m', "Image1_Over"}, {'m', "Image1_Over"}, {'d', "Image1_Down"}, {'u', "Image1_Down"}, {'b', "Image1_UP"}},
                   1},
        ButtonCase{"LockGreyed", ButtonLock, false, {{'m', "Image1_DIS"}, {'d', "Image1_DIS"}, {'u', "Image1_DIS"}, {'b', "Image1_DIS"}}, 0},
        ButtonCase{"UnlockUsable", ButtonUnlock, true,
                   {{'m', "Image3_Over"}, {'d', "Image3_Down"}, {'u', "Image3_Down"}, {'l', "Image3_UP"}}, 1},
        ButtonCase{"UnlockRightPressShowsNoPress", ButtonUnlock, true, {{'m', "Image3_Over"}, {'r', "Image3_Over"}, {'b', "Image3_UP"}}, 0},
        ButtonCase{"UnlockGreyed", ButtonUnlock, false, {{'m', "Image3_DIS"}, {'d', "Image3_DIS"}, {'u', "Image3_DIS"}}, 0},
        ButtonCase{"SetChangeUsablePressAndLeave", ButtonSetChange, true,
                   {{'m', "Image4_Over"}, {'d', "Image4_Down"}, {'b', "Image4_UP"}}, 0},
        ButtonCase{"SetChangeGreyed", ButtonSetChange, false, {{'m', "Image4_DIS"}, {'d', "Image4_DIS"}, {'b', "Image4_DIS"}}, 0},
        // The guide shows its pressed picture while the panel is open, and takes no hover then.
        ButtonCase{"GuideOpenAndClose", ButtonGuide, true,
                   {{'m', "Image2_Over"}, {'d', "Image2_Down"}, {'u', "Image2_Down"}, {'b', "Image2_Down"}, {'m', "Image2_Down"},
                    {'d', "Image2_Down"}, {'u', "Image2_Down"}, {'b', "Image2_UP"}, {'m', "Image2_Over"}, {'l', "Image2_UP"}},
                   0},
        ButtonCase{"CloseHoverPressLeave", ButtonClose, false, {{'m', "Image5_Over"}, {'d', "Image5_Down"}, {'l', "Image5_UP"}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkinWindows, MovingFromOneButtonToTheNextPutsTheFirstBack) {
  SetButtons(true, true, false);
  Form1->SkinView()->TakePicture("Image1", "Image1_UP");
  Form1->SkinView()->TakePicture("Image3", "Image3_UP");
  SendMouse(Form1->Image1, QEvent::MouseMove);
  SendMouse(Form1->Image3, QEvent::MouseMove);
  EXPECT_EQ(Shown(Form1, Form1->Image1), "Image1_UP");
  EXPECT_EQ(Shown(Form1, Form1->Image3), "Image3_Over");
  EXPECT_TRUE(Form1->ButtonHover[ButtonUnlock]);
  EXPECT_FALSE(Form1->ButtonHover[ButtonLock]);
}

// ---- Guide panel and closing -------------------------------------------------------------------

TEST_F(SkinWindows, TheGuideWidensTheWindowAndKeepsItsPlace) {
  Form1->SetBounds(400, 300, Form1->Width, Form1->Height);
  EXPECT_EQ(Form1->Width, 361);
  EXPECT_EQ(Form1->Height, 350);
  EXPECT_EQ(Form1->Image5->Left, 361 - 34);
  Form1->Image2Click(Form1->Image2);
  EXPECT_TRUE(Form1->ExpandedGuide);
  EXPECT_EQ(Form1->Width, 750);
  EXPECT_EQ(Form1->Left, 400 - 194);
  EXPECT_EQ(Form1->Image5->Left, 750 - 34);
  Form1->Image2Click(Form1->Image2);
  EXPECT_FALSE(Form1->ExpandedGuide);
  EXPECT_EQ(Form1->Width, 361);
  EXPECT_EQ(Form1->Left, 400);
  EXPECT_EQ(Form1->Image5->Left, 361 - 34);
}

// Without the guide file the panel is empty, the window comes up all the same, and it is logged.
TEST_F(SkinWindows, AMissingGuideLeavesThePanelEmptyAndIsLogged) {
  delete Form2;
  delete fmMain;
  delete Form1;
  testing::internal::CaptureStderr();
  Form1 = new TForm1(nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  fmMain = new TfmMain(nullptr, Form1->SkinView());
  fmMain->Timer2->Enabled = false;
  Form2 = new TForm2(nullptr);
  EXPECT_TRUE(Form1->Visible);
  EXPECT_EQ(Form1->RichEdit1->Lines->Count, 0);
  EXPECT_NE(log.find("Quick Guide.rtf"), std::string::npos) << log;
  EXPECT_EQ(log.find("picture"), std::string::npos) << log;  // every picture is there
}

TEST_F(SkinWindows, TheGuideIsReadFromTheProgramFolder) {
  std::string guide = std::filesystem::path(Application->ExeName.get().substr(2)).string();
  std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string();
  {
    std::ofstream out(folder + "/Quick Guide.rtf", std::ios::binary);
    out << "{\\rtf1\\ansi{\\fonttbl{\\f0 Tahoma;}}\\f0 Plug the drive in.\\par Type the password.\\par}";
  }
  delete Form2;
  delete fmMain;
  delete Form1;
  Form1 = new TForm1(nullptr);
  std::filesystem::remove(folder + "/Quick Guide.rtf");
  fmMain = new TfmMain(nullptr, Form1->SkinView());
  fmMain->Timer2->Enabled = false;
  Form2 = new TForm2(nullptr);
  ASSERT_EQ(Form1->RichEdit1->Lines->Count, 2);
  EXPECT_EQ(Form1->RichEdit1->Lines->Strings[0].get(), "Plug the drive in.");
  EXPECT_TRUE(Form1->RichEdit1->ReadOnly);
}

// ---- Layout switch -----------------------------------------------------------------------------

TEST_F(SkinWindows, SwitchingLayoutsShowsTheFieldsAndFollowsTheControllerButtons) {
  fmMain->cbChangePassword->Enabled = true;
  fmMain->cbChangePassword->Checked = false;
  fmMain->AreaOpen = false;
  Form1->Edit1->Text = "typed";

  Form1->SwitchPasswordMode();  // to the set-or-change layout
  EXPECT_TRUE(fmMain->cbChangePassword->Checked);
  EXPECT_EQ(Shown(Form1, Form1->Image6), "Image6_X_UP");
  EXPECT_EQ(Shown(Form1, Form1->Image7), "Image7_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image8), "Image8_EN");
  EXPECT_EQ(Shown(Form1, Form1->Image9), "Image9_EN");
  EXPECT_EQ(Shown(Form1, Form1->Image1), "Image1_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image3), "Image3_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image4), "Image4_UP");
  EXPECT_FALSE(Form1->Edit1->Visible);
  EXPECT_TRUE(Form1->Edit2->Visible && Form1->Edit2->Enabled);
  EXPECT_TRUE(Form1->Edit3->Visible && Form1->Edit3->Enabled);
  EXPECT_EQ(Form1->Edit1->Text.get(), "");
  EXPECT_EQ(fmMain->edCOP->Text.get(), "");

  // Back to the unlock layout with the area open: Unlock is greyed, Lock usable, as the controller says.
  fmMain->AreaOpen = true;
  Form1->SwitchPasswordMode();
  EXPECT_FALSE(fmMain->cbChangePassword->Checked);
  EXPECT_EQ(Shown(Form1, Form1->Image6), "Image6_O_UP");
  EXPECT_EQ(Shown(Form1, Form1->Image7), "Image7_EN");
  EXPECT_EQ(Shown(Form1, Form1->Image8), "Image8_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image9), "Image9_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image1), fmMain->btLock->Enabled ? "Image1_UP" : "Image1_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image3), fmMain->btUnLock->Enabled ? "Image3_UP" : "Image3_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image4), "Image4_DIS");
  EXPECT_TRUE(Form1->Edit1->Visible);
  EXPECT_FALSE(Form1->Edit2->Visible || Form1->Edit3->Visible);

  // While the controller's check box is off, only setting a first password is possible.
  fmMain->cbChangePassword->Enabled = false;
  SetButtons(false, false, true);
  Form1->SwitchPasswordMode();
  EXPECT_EQ(Shown(Form1, Form1->Image6), "Image6_X_UP");
  EXPECT_EQ(Shown(Form1, Form1->Image9), "Image9_EN");
  EXPECT_EQ(Shown(Form1, Form1->Image1), "Image1_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image3), "Image3_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image4), "Image4_UP");
}

// ---- Unlock and Shift --------------------------------------------------------------------------

TEST_F(SkinWindows, AGreyedUnlockSendsNothingAndEnterUnlocksLikeTheButton) {
  SetButtons(false, false, false);
  Form1->Image3Click(Form1->Image3);
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(Form1->Label1->Caption.get(), "");

  SetButtons(false, true, false);
  Form1->Edit1->Visible = true;
  Form1->Edit1->Enabled = true;
  Form1->Edit1->Text = "pw";
  SendKey(Form1->Edit1, Qt::Key_Return, "\r");
  ASSERT_EQ(clicks, (std::vector<std::string>{"UnLock old= new= cop=pw"}));
  // The password leaves every edit once it was sent.
  EXPECT_EQ(Form1->Edit1->Text.get(), "");
  EXPECT_EQ(fmMain->edCOP->Text.get(), "");
}

// A press that changes what the controller allows changes the pictures with it.
TEST_F(SkinWindows, ThePicturesFollowWhatAPressChanged) {
  SetButtons(false, true, false);
  Form1->SkinView()->TakePicture("Image1", "Image1_DIS");
  Form1->SkinView()->TakePicture("Image3", "Image3_UP");
  fmMain->btUnLock->OnClick = [this](TObject*) { SetButtons(true, false, false); };  // the area opened
  SendMouse(Form1->Image3, QEvent::MouseMove);
  SendMouse(Form1->Image3, QEvent::MouseButtonPress);
  SendMouse(Form1->Image3, QEvent::MouseButtonRelease);
  EXPECT_EQ(Shown(Form1, Form1->Image3), "Image3_DIS");
  EXPECT_EQ(Shown(Form1, Form1->Image1), "Image1_UP");
  SendMouse(Form1->Main_Image, QEvent::MouseMove);
  EXPECT_EQ(Shown(Form1, Form1->Image3), "Image3_DIS");
}

// Shift counts as it is at the moment of the unlock, not as an earlier press left it.
TEST_F(SkinWindows, ShiftIsSampledAtTheMomentOfTheUnlock) {
  SetButtons(false, true, false);
  SendMouse(Form1->Image3, QEvent::MouseButtonPress, Qt::RightButton, Qt::ShiftModifier);
  EXPECT_TRUE(Form1->ShiftUnlock);  // the press records it, whichever mouse button
  Form1->Image3Click(Form1->Image3);  // no key held now
  EXPECT_FALSE(Form1->ShiftUnlock);
  EXPECT_FALSE(Form1->SkinView()->ShiftUnlock());
}

// ---- Status line -------------------------------------------------------------------------------

struct Toggle {
  DWORD at;
  bool visible;
  bool operator==(const Toggle&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Toggle& t) { return os << t.at << (t.visible ? "+" : "-"); }

// 14 toggles, 800 ms shown and 400 ms hidden, the first one 700 ms after the message; then hidden.
TEST_F(SkinWindows, TheStatusLineBlinksFourteenTimesOnTheRigsClockThenHides) {
  TSteppedTimers stepped;
  std::vector<Toggle> toggles;
  DWORD start = GetTickCount();
  auto blink = Form1->Timer1->OnTimer;
  Form1->Timer1->OnTimer = [&](TObject* s) {
    blink(s);
    toggles.push_back({GetTickCount() - start, Form1->Label1->Visible});
  };
  Form1->ShowStatus("Password is Empty.", clRed, true);
  EXPECT_EQ(Form1->Label1->Font->Color, clRed);
  stepped.Advance(20000);
  std::vector<Toggle> expected;
  DWORD t = 700;
  bool visible = true;
  for (int i = 0; i < 14; ++i) {
    visible = !visible;
    expected.push_back({t, visible});
    t += visible ? 800 : 400;
  }
  expected.push_back({t, false});  // the closing tick hides the line and stops
  EXPECT_EQ(toggles, expected);
  EXPECT_FALSE(Form1->Timer1->Enabled);
  EXPECT_EQ(Form1->Timer1->Interval, 700);
  EXPECT_EQ(Form1->BlinkCount, 0);

  // A message set while the line is hidden shows with the first toggle; without blink it stays as it is.
  toggles.clear();
  start = GetTickCount();
  Form1->ShowStatus("Password not MATCH.", clRed, true);
  stepped.Advance(700);
  EXPECT_EQ(toggles, (std::vector<Toggle>{{700, true}}));
  Form1->ShowStatus("Change Password OK.", clGreen, false);
  stepped.Advance(5000);
  EXPECT_EQ(toggles.size(), 1u);
  EXPECT_TRUE(Form1->Label1->Visible);
  EXPECT_EQ(Form1->Label1->Caption.get(), "Change Password OK.");
}

// ---- Setting and changing the password ---------------------------------------------------------

struct ConfirmCase {
  const char* name;
  bool oldAsked;          // a password exists (edOld enabled)
  const char* newPassword;
  const char* again;      // typed into the confirm window; nullptr: it is closed instead
  int boxAnswer;          // to "remove the password?"
  std::vector<std::string> clicks;
  const char* status;
  int boxes;
};

class ConfirmFlows : public SkinWindows, public testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmFlows, SendOnlyWhatWasConfirmed) {
  const ConfirmCase& c = GetParam();
  RecordedBoxes boxes(c.boxAnswer);
  fmMain->cbChangePassword->Enabled = true;
  fmMain->cbChangePassword->Checked = true;
  fmMain->edOld->Enabled = c.oldAsked;
  fmMain->btChangePassword->Enabled = true;
  Form1->Edit2->Text = c.oldAsked ? "old" : "";
  Form1->Edit3->Text = c.newPassword;
  Form1->Image4Click(Form1->Image4);
  bool asked = *c.newPassword != 0;
  EXPECT_EQ(Form2->Visible, asked);
  EXPECT_EQ(Form1->Enabled, !asked);
  if (asked) {
    EXPECT_EQ(Form1->Label1->Caption.get(), "Please type Password again.");
    if (c.again) {
      Form2->Edit1->Text = c.again;
      SendKey(Form2->Edit1, Qt::Key_Return, "\r");
    } else {
      SendKey(Form2->Edit1, Qt::Key_Escape, "\x1b");
    }
    EXPECT_FALSE(Form2->Visible);
    EXPECT_TRUE(Form1->Enabled);
    EXPECT_EQ(Form2->Edit1->Text.get(), "");
  }
  EXPECT_EQ(clicks, c.clicks);
  EXPECT_EQ(Form1->Label1->Caption.get(), c.status);
  EXPECT_EQ(int(boxes.calls.size()), c.boxes);
  if (!clicks.empty()) {
    EXPECT_EQ(Form1->Edit2->Text.get(), "");
    EXPECT_EQ(Form1->Edit3->Text.get(), "");
    EXPECT_EQ(fmMain->edNew->Text.get(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmFlows,
    testing::Values(
        ConfirmCase{"FirstPasswordConfirmed", false, "Secret1", "Secret1", IDOK, {"Change Password old= new=Secret1 cop="},
                    "Please type Password again.", 0},
        ConfirmCase{"ChangeConfirmed", true, "Secret2", "Secret2", IDOK, {"Change Password old=old new=Secret2 cop="},
                    "Please type Password again.", 0},
        ConfirmCase{"LetterCaseDiffers", true, "Secret2", "secret2", IDOK, {}, "Password not MATCH.", 0},
        ConfirmCase{"Different", false, "Secret1", "Secret9", IDOK, {}, "Password not MATCH.", 0},
        ConfirmCase{"ConfirmWindowClosed", true, "Secret2", nullptr, IDOK, {}, "Please type Password again.", 0},
        ConfirmCase{"EmptyFirstPassword", false, "", nullptr, IDOK, {}, "Password is Empty.", 0},
        ConfirmCase{"EmptyNewPasswordRefused", true, "", nullptr, IDNO, {}, "", 1},
        ConfirmCase{"EmptyNewPasswordConfirmed", true, "", nullptr, IDYES, {"Change Password old=old new= cop="}, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkinWindows, TheWindowSystemsCloseOfTheConfirmWindowEnablesTheMainWindow) {
  fmMain->btChangePassword->Enabled = true;
  Form1->Edit3->Text = "Secret1";
  Form1->Image4Click(Form1->Image4);
  ASSERT_FALSE(Form1->Enabled);
  Form2->Edit1->Text = "Secre";
  QCloseEvent close;
  QApplication::sendEvent(Form2->Widget(), &close);
  EXPECT_FALSE(Form2->Visible);
  EXPECT_TRUE(Form1->Enabled);
  EXPECT_EQ(Form2->Edit1->Text.get(), "");
  EXPECT_TRUE(clicks.empty());
}

TEST_F(SkinWindows, ClosingTheWindowLeavesNoPasswordInAnEdit) {
  Form1->Edit1->Text = "a";
  Form1->Edit2->Text = "b";
  Form1->Edit3->Text = "c";
  Form1->Close();
  for (TEdit* e : {Form1->Edit1, Form1->Edit2, Form1->Edit3, fmMain->edCOP, fmMain->edOld, fmMain->edNew})
    EXPECT_EQ(e->Text.get(), "");
}

// ---- Passwords and the code page ---------------------------------------------------------------

struct PasswordEditCase {
  const char* name;
  std::function<TEdit*()> edit;
  std::function<TEdit*()> mirror;  // the controller's edit that follows it; null for none
};

class PasswordEdits : public SkinWindows, public testing::WithParamInterface<PasswordEditCase> {};

// A character the code page lacks would be sent as '?': it is refused with a message on the status
// line; one the page holds, and a typed '?', are taken as they are.
TEST_P(PasswordEdits, TakeOnlyWhatTheCodePageHolds) {
  TEdit* edit = GetParam().edit();
  edit->Visible = true;
  edit->Enabled = true;
  for (const char* typed : {"\xD0\xBF", "\xC3\xA9", "?", "\xE5\xAF\x86"}) {  // п é ? 密
    SendKey(edit, 0, QString::fromUtf8(typed));
    QApplication::processEvents();
  }
  EXPECT_EQ(edit->Text.get(), "\xE9?");
  if (GetParam().mirror) {
    EXPECT_EQ(GetParam().mirror()->Text.get(), "\xE9?");
  }
  EXPECT_EQ(Form1->Label1->Caption.get(), "This character cannot be used in a password.");
  EXPECT_EQ(Form1->Label1->Font->Color, clRed);
  EXPECT_TRUE(Form1->Timer1->Enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, PasswordEdits,
    testing::Values(PasswordEditCase{"Password", [] { return Form1->Edit1; }, [] { return fmMain->edCOP; }},
                    PasswordEditCase{"OldPassword", [] { return Form1->Edit2; }, [] { return fmMain->edOld; }},
                    PasswordEditCase{"NewPassword", [] { return Form1->Edit3; }, [] { return fmMain->edNew; }},
                    PasswordEditCase{"Confirm", [] { return Form2->Edit1; }, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The windows over a drive ------------------------------------------------------------------

// The three windows as the program makes them, started from the CD-ROM unit of a rig drive.
class WindowsOnADrive : public testing::Test {
 protected:
  void SetUp() override {
    serial = rig.plug();
    testing_support::SetUnits(rig.machine(), serial, testing_support::CdAndDisk(testing_support::CdUnitSectors, 8192), 'D');
    ASSERT_TRUE(testing_support::WriteImage(rig.machine(), serial, 0,
                                            std::string(LOCKWARDEN_PROGRAM_DIR) + "/ImageFiles/Image.iso"));
    ::setenv("LOCKWARDEN_MODULE_UNIT", "D", 1);
  }
  void TearDown() override {
    stop();
    ::unsetenv("LOCKWARDEN_MODULE_UNIT");
  }
  void start() {
    stop();
    Form1 = new TForm1(nullptr);
    fmMain = new TfmMain(nullptr, Form1->SkinView());
    fmMain->Timer2->Enabled = false;
    fmMain->DoCreate();
    Form2 = new TForm2(nullptr);
  }
  void stop() {
    delete Form2;
    delete fmMain;
    delete Form1;
    Form2 = nullptr, fmMain = nullptr, Form1 = nullptr;
  }
  // A removable unit that cannot be protected: its FAT12 root has no free entry for the folder.
  void layOutUnprotectableUnit() {
    std::string image = files.path() + "/full-root.img";
    ASSERT_TRUE(testing_support::MakeFullRootFat12(image, 8192));
    ASSERT_TRUE(testing_support::WriteImage(rig.machine(), serial, testing_support::CdUnitSectors, image));
  }
  void click(TControl* button) {
    SendMouse(button, QEvent::MouseMove);
    SendMouse(button, QEvent::MouseButtonPress);
    SendMouse(button, QEvent::MouseButtonRelease);
  }
  bool areaLocked() { return rig.machine().drive(serial)->controller.protection.locked; }

  testing_support::TempRig rig;
  testing_support::TempFolder files;
  std::string serial;
};

// After an unlock on a unit that could not be protected the program stays open with the area open:
// the Lock picture is usable, and a click on it locks the area and ends the program.
TEST_F(WindowsOnADrive, AfterAnUnlockThatStaysOpenTheLockPictureLocksAndEnds) {
  layOutUnprotectableUnit();
  start();
  fmMain->edNew->Text = "pw";
  fmMain->btChangePassword->Click();
  ASSERT_EQ(Form1->Label1->Caption.get(), "Change Password OK.");
  start();
  ASSERT_EQ(Shown(Form1, Form1->Image1), "Image1_DIS");
  Form1->Edit1->Text = "pw";
  click(Form1->Image3);
  ASSERT_FALSE(areaLocked());
  fmMain->Timer3Timer(nullptr);
  fmMain->Timer5Timer(nullptr);
  ASSERT_EQ(fmMain->GuardStatus, StopUnprotected);
  EXPECT_EQ(Form1->Label1->Caption.get(), "USB could not be protected.");
  EXPECT_EQ(Shown(Form1, Form1->Image1), "Image1_UP");
  EXPECT_EQ(Shown(Form1, Form1->Image3), "Image3_DIS");
  click(Form1->Image3);  // greyed: nothing
  EXPECT_FALSE(areaLocked());
  click(Form1->Image1);
  EXPECT_TRUE(areaLocked());
  EXPECT_FALSE(Form1->Visible);
}

// What the program reads of its drive's files is bounded: a file longer than its bound reads as
// damaged (the part it fills stays empty or at its default, and the log says so); one at the bound
// is read.
struct DriveFileCase {
  const char* name;
  size_t setupBytes, guideBytes, pictureBytes;  // sizes of setup.ini, the guide and Main_Image.jpg
  bool setupRead, guideRead, pictureRead;
  const char* logged;  // a text of the log line, or "" for none
  uint16_t declaredWidth = 0, declaredHeight = 0;  // Main_Image.jpg's header claims this size when set
};

// The frame header's height and width set to what a picture claims; its data stays as it was.
void SetDeclaredSize(std::string& jpeg, uint16_t width, uint16_t height) {
  size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos) sof = jpeg.find("\xFF\xC2");
  ASSERT_NE(sof, std::string::npos);
  jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height);
  jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width);
}


class DriveFiles : public WindowsOnADrive, public testing::WithParamInterface<DriveFileCase> {};

std::string PaddedTo(std::string text, size_t bytes, char pad) {
  if (text.size() < bytes) text.append(bytes - text.size(), pad);
  return text;
}

TEST_P(DriveFiles, AreReadWithinTheirBounds) {
  const DriveFileCase& c = GetParam();
  std::string skin = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/Skin";
  std::map<std::string, std::string> cd;
  for (const auto& picture : std::filesystem::directory_iterator(skin)) {
    std::ifstream in(picture.path(), std::ios::binary);
    cd["Skin/" + picture.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A JPEG ends at its end-of-image marker; what follows it is not decoded.
  cd["Skin/Main_Image.jpg"] = PaddedTo(cd["Skin/Main_Image.jpg"], c.pictureBytes, '\0');
  if (c.declaredWidth) SetDeclaredSize(cd["Skin/Main_Image.jpg"], c.declaredWidth, c.declaredHeight);
  cd["setup.ini"] = PaddedTo("[setup]\r\nVender=USB NAND\r\nProduct=FLASH DISK\r\n;", c.setupBytes, 'x');
  cd["Quick Guide.rtf"] = PaddedTo("{\\rtf1\\ansi Plug the drive in.\\par}", c.guideBytes, ' ');
  std::string iso = testing_support::MakeIso(files.path(), cd);
  ASSERT_FALSE(iso.empty());
  ASSERT_TRUE(testing_support::WriteImage(rig.machine(), serial, 0, iso));

  long peakBefore = testing_support::PeakResidentKiB();
  testing::internal::CaptureStderr();
  start();
  std::string log = testing::internal::GetCapturedStderr();
  // What a picture claims reserved nothing: 8000 x 8000 pixels would be 183 MiB (a start alone takes
  // about 100 MiB in a sanitizer build).
  if (c.declaredWidth) {
    EXPECT_LT(testing_support::PeakResidentKiB() - peakBefore, 160L * 1024);
  }
  EXPECT_EQ(fmMain->VenderMatch, c.setupRead ? "USB NAND" : "Nuvella");
  EXPECT_EQ(fmMain->ComboBox2->Text.get().empty(), !c.setupRead) << "the drive is its own only by its setup";
  EXPECT_EQ(Form1->RichEdit1->Lines->Count > 0, c.guideRead);
  EXPECT_EQ(Form1->Main_Image->Picture->Empty(), !c.pictureRead);
  EXPECT_FALSE(Form1->Image1->Picture->Empty()) << "the other pictures are read";
  if (*c.logged)
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  else
    EXPECT_EQ(log.find("Sentrel:"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, DriveFiles,
    testing::Values(DriveFileCase{"AllAtTheirBounds", 4096, 1 << 20, 1 << 20, true, true, true, ""},
                    DriveFileCase{"SetupOneByteLonger", 4097, 100, 100, false, true, true, "setup.ini is longer than 4096"},
                    DriveFileCase{"GuideOneByteLonger", 100, (1 << 20) + 1, 100, true, false, true,
                                  "Quick Guide.rtf is longer than 1048576"},
                    DriveFileCase{"PictureOneByteLonger", 100, 100, (1 << 20) + 1, true, true, false,
                                  "picture Main_Image is longer than 1048576"},
                    // Within the decoder's own side limit, far beyond any window's picture.
                    DriveFileCase{"PictureDeclaringAHugeSize", 100, 100, 100, true, true, false,
                                  "picture Main_Image cannot be read: JPEG error: picture of 8000x8000 pixels is too large",
                                  8000, 8000}),
    [](const auto& info) { return std::string(info.param.name); });

// Typed into the real windows: a Cyrillic password never reaches the drive as question marks; one
// of characters the code page holds is set and unlocks as typed.
TEST_F(WindowsOnADrive, APasswordReachesTheDriveAsTyped) {
  auto type = [](TEdit* edit, const char* utf8, bool enter = true) {
    for (QChar ch : QString::fromUtf8(utf8)) {
      SendKey(edit, 0, QString(ch));
      QApplication::processEvents();
    }
    if (enter) SendKey(edit, Qt::Key_Return, "\r");
  };
  const auto& protection = rig.machine().drive(serial)->controller.protection;
  start();
  type(Form1->Edit3, "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C");  // пароль
  EXPECT_EQ(Form1->Label1->Caption.get(), "Password is Empty.");
  EXPECT_FALSE(Form2->Visible);
  EXPECT_FALSE(protection.hasPassword());

  type(Form1->Edit3, "caf\xC3\xA9?");
  ASSERT_TRUE(Form2->Visible);
  type(Form2->Edit1, "caf\xC3\xA9?");
  ASSERT_EQ(Form1->Label1->Caption.get(), "Change Password OK.");
  std::array<uint8_t, 16> expected{'c', 'a', 'f', 0xE9, '?'};
  EXPECT_EQ(protection.password, expected);

  start();
  type(Form1->Edit1, "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4", false);  // абвгд
  EXPECT_EQ(Form1->Edit1->Text.get(), "");
  EXPECT_EQ(Form1->Label1->Caption.get(), "This character cannot be used in a password.");
  type(Form1->Edit1, "caf\xC3\xA9?");
  EXPECT_FALSE(areaLocked());
  EXPECT_EQ(Form1->Label1->Caption.get(), "Password Correct. Unlock OK.");
}

// Typed into the real windows after the drive was swapped for another of the same make: the new
// password of "Set" and the unlock's password reach neither drive, and the status line says the
// drive is missing. The program's own drive plugged in again is served.
TEST_F(WindowsOnADrive, ASwappedDriveGetsNothingTypedIntoTheWindow) {
  auto type = [](TEdit* edit, const char* text) {
    edit->Text = text;
    SendKey(edit, Qt::Key_Return, "\r");
  };
  std::string other = rig.plug();
  testing_support::SetUnits(rig.machine(), other, testing_support::CdAndDisk(testing_support::CdUnitSectors, 8192), 'F');
  ASSERT_TRUE(testing_support::WriteImage(rig.machine(), other, 0,
                                          std::string(LOCKWARDEN_PROGRAM_DIR) + "/ImageFiles/Image.iso"));
  std::string error;
  ASSERT_TRUE(rig.machine().unplug(other, &error)) << error;
  auto swap = [&](const std::string& out, const std::string& in) {
    ASSERT_TRUE(rig.machine().unplug(out, &error)) << error;
    ASSERT_EQ(rig.plug("KT8G", in), in);
  };
  const auto& ours = [&]() -> const sim::PasswordState& { return rig.machine().drive(serial)->controller.protection; };

  start();
  swap(serial, other);
  type(Form1->Edit3, "Meant-for-drive-");
  ASSERT_TRUE(Form2->Visible);
  type(Form2->Edit1, "Meant-for-drive-");
  EXPECT_EQ(Form1->Label1->Caption.get(), "No Device. Check USB Drive.");
  EXPECT_FALSE(rig.machine().drive(other)->controller.protection.hasPassword());
  swap(other, serial);
  type(Form1->Edit3, "Meant-for-drive-");
  type(Form2->Edit1, "Meant-for-drive-");
  EXPECT_EQ(Form1->Label1->Caption.get(), "Change Password OK.");
  EXPECT_TRUE(ours().hasPassword());

  start();
  swap(serial, other);
  type(Form1->Edit1, "Meant-for-drive-");
  EXPECT_EQ(Form1->Label1->Caption.get(), "No Device. Check USB Drive.");
  EXPECT_EQ(rig.machine().drive(other)->controller.protection.wrongCount, 0);
  swap(other, serial);
  type(Form1->Edit1, "Meant-for-drive-");
  EXPECT_EQ(Form1->Label1->Caption.get(), "Password Correct. Unlock OK.");
  EXPECT_FALSE(areaLocked());
}

// A paste through the clipboard into a password field, as Ctrl+V brings it.
void Paste(TEdit* edit, const std::string& utf8) {
  QGuiApplication::clipboard()->setText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
  QKeyEvent e(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
  QApplication::sendEvent(edit->Widget(), &e);
  QApplication::processEvents();
}

// A password pasted with a line break copied from a line, or with a NUL that would cut it short
// for the drive, is refused whole: nothing is set, and nothing counts as a wrong password.
TEST_F(WindowsOnADrive, APastedPasswordWithAControlCharacterIsRefused) {
  const auto& protection = rig.machine().drive(serial)->controller.protection;
  start();
  for (const std::string& pasted : {std::string("Winter-Sun-2024\n"), std::string("ab\0Long-secret", 14)}) {
    Paste(Form1->Edit3, pasted);
    EXPECT_EQ(Form1->Edit3->Text.get(), "");
    EXPECT_EQ(fmMain->edNew->Text.get(), "");
    EXPECT_EQ(Form1->Label1->Caption.get(), "This character cannot be used in a password.");
    SendKey(Form1->Edit3, Qt::Key_Return, "\r");
    EXPECT_EQ(Form1->Label1->Caption.get(), "Password is Empty.");
    EXPECT_FALSE(Form2->Visible);
  }
  EXPECT_FALSE(protection.hasPassword());

  for (char c : std::string("Winter-Sun-2024")) SendKey(Form1->Edit3, 0, QString(QChar(c)));
  SendKey(Form1->Edit3, Qt::Key_Return, "\r");
  for (char c : std::string("Winter-Sun-2024")) SendKey(Form2->Edit1, 0, QString(QChar(c)));
  SendKey(Form2->Edit1, Qt::Key_Return, "\r");
  ASSERT_EQ(Form1->Label1->Caption.get(), "Change Password OK.");
  Paste(Form1->Edit1, "Winter-Sun-2024\n");
  EXPECT_EQ(Form1->Edit1->Text.get(), "");
  EXPECT_EQ(Form1->Label1->Caption.get(), "This character cannot be used in a password.");
  // The drive holds the password as it was typed, without a line break.
  for (char c : std::string("Winter-Sun-2024")) SendKey(Form1->Edit1, 0, QString(QChar(c)));
  SendKey(Form1->Edit1, Qt::Key_Return, "\r");
  EXPECT_EQ(Form1->Label1->Caption.get(), "Password Correct. Unlock OK.");
  EXPECT_FALSE(areaLocked());
  EXPECT_EQ(protection.wrongCount, 0);
  EXPECT_EQ(fmMain->FailCount, 0);
}

// How often each of the byte strings lies in the process's writable memory, read through
// /proc/self/mem so that the sanitizers' poisoned blocks are read too; a string's own bytes, the
// skipped range and the search's own buffer are not counted.
std::vector<int> CountInMemory(const std::vector<std::string>& needles, const void* skip, size_t skipSize) {
  std::vector<int> counts(needles.size());
  size_t longest = 0;
  for (const auto& n : needles) longest = std::max(longest, n.size());
  std::ifstream maps("/proc/self/maps");
  int mem = ::open("/proc/self/mem", O_RDONLY);
  std::string line;
  std::vector<char> chunk(4 << 20);
  auto within = [](uintptr_t hit, const void* start, size_t size) {
    auto from = reinterpret_cast<uintptr_t>(start);
    return hit >= from && hit < from + size;
  };
  auto skipped = [&](uintptr_t hit, const std::string& needle) {
    return hit == reinterpret_cast<uintptr_t>(needle.data()) || within(hit, skip, skipSize) ||
           within(hit, chunk.data(), chunk.size());  // the search's own copy of what it read
  };
  while (mem >= 0 && std::getline(maps, line)) {
    uintptr_t from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (to - from > (uintptr_t(1) << 30)) continue;  // a sanitizer's shadow, no heap
    for (uintptr_t at = from; at < to;) {
      size_t n = std::min<uintptr_t>(chunk.size(), to - at);
      ssize_t got = ::pread(mem, chunk.data(), n, off_t(at));
      if (got <= 0) break;
      for (size_t k = 0; k < needles.size(); ++k) {
        const std::string& needle = needles[k];
        for (const char* p = chunk.data(); size_t(chunk.data() + got - p) >= needle.size(); ++p) {
          p = static_cast<const char*>(::memmem(p, size_t(chunk.data() + got - p), needle.data(), needle.size()));
          if (!p) break;
          uintptr_t hit = at + uintptr_t(p - chunk.data());
          // A copy across two chunks is found in the second, which starts before the first's end.
          if (!skipped(hit, needle) && (hit + needle.size() <= at + size_t(got))) ++counts[k];
        }
      }
      at += size_t(got) > longest ? size_t(got) - longest + 1 : size_t(got);
    }
  }
  if (mem >= 0) ::close(mem);
  return counts;
}

// A password set and then unlocked through the real windows leaves no copy in the process once
// the commands returned, beyond the drive's own: the edits wipe their texts (the class library's
// and the widget's) in place before they are cleared or replaced.
TEST_F(WindowsOnADrive, NoCopyOfThePasswordOutlivesTheCommands) {
  static const char Password[] = "Kq7-Lantern-Moss";  // 16 characters, typed one by one
  auto type = [](TEdit* edit) {
    for (const char* c = Password; *c; ++c) SendKey(edit, 0, QString(QChar(*c)));
    SendKey(edit, Qt::Key_Return, "\r");
  };
  start();
  type(Form1->Edit3);
  ASSERT_TRUE(Form2->Visible);
  type(Form2->Edit1);
  ASSERT_EQ(Form1->Label1->Caption.get(), "Change Password OK.");
  type(Form1->Edit1);
  ASSERT_EQ(Form1->Label1->Caption.get(), "Password Correct. Unlock OK.");
  QApplication::processEvents();

  const auto& kept = rig.machine().drive(serial)->controller.protection.password;
  // Either half of it, as 8-bit text and as the widgets' UTF-16, each made in place so that the
  // search leaves no copy of its own.
  std::vector<std::string> needles;
  needles.reserve(4);
  for (size_t from : {size_t(0), size_t(8)}) {
    needles.emplace_back(Password + from, 8);
    std::string& wide = needles.emplace_back(16, '\0');
    for (size_t i = 0; i < 8; ++i) wide[2 * i] = Password[from + i];
  }
  std::vector<int> counts = CountInMemory(needles, kept.data(), kept.size());
  EXPECT_EQ(counts, std::vector<int>(needles.size(), 0)) << "8-bit and UTF-16 copies of each half";
}

}  // namespace
}  // namespace Sentrel
