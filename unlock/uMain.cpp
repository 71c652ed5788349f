// The unlock program's controller Sentrel::TfmMain: start-up query, unlock, lock and change flows,
// the stop state, the timers, the drive scan and the post-unlock handling.
#include "unlock/uMain.h"

#include <cstring>

#include "classlib/IniFiles.h"
#include "classlib/SysUtils.h"
#include "platform/shellapi.h"
#include "unlock/DriveFiles.h"

namespace Sentrel {

TfmMain* fmMain = nullptr;

namespace {

// The drive-type captions of ComboBox2's item, in the program's Big5 texts.
const char* const CaptionRemovable = "  [\xB2\xBE\xB0\xA3\xA6\xA1\xBA\xCF\xBA\xD0]";  // 移除式磁碟
const char* const CaptionFixed = "  [\xA5\xBB\xBE\xF7\xBA\xCF\xBA\xD0]";                // 本機磁碟
const char* const CaptionCdRom = "  [\xA5\xFA\xBA\xD0\xBE\xF7]";                        // 光碟機

const char* const TextNoDevice = "No Device. Check USB Drive.";
const char* const TextAdminRights = "The program requires admin rights.";
const char* const TextUnlockOk = "Password Correct. Unlock OK.";
const char* const TextSetupNew = "Please Setup New Password.";
const char* const TextLockFail = "Lock fail.";
const char* const TextUnlockFail = "Unlock fail.";
const char* const TextChangeFail = "Change Password fail.";
const char* const TextNoDriveFound = "USB Drive not found. Re-Plug USB Drive.";
const char* const TextUnprotected = "USB could not be protected.";

constexpr int ScanIntervalMs = 1000;
constexpr int ScanLimitTicks = 60;  // the scan gives up after about a minute
constexpr int CountdownIntervalMs = 250;
constexpr int CountdownSteps = 7;
constexpr int TriesAtStart = 2;  // the drive's default retry limit, shown when it reports none

const char* StopMessage(int reason) {
  switch (reason) {
    case StopLockout: return "Password Error, Re-Plug USB Drive.";
    case StopVaccinated:
    case StopForeignFolder: return "USB status change, Re-Plug to secure.";
    case StopInfected: return "USB infected, Re-Plug to clean.";
    default: return nullptr;
  }
}

TTimer* MakeTimer(TComponent* owner, int interval, bool enabled) {
  auto* t = new TTimer(owner);
  t->Enabled = false;
  t->Interval = interval;
  t->Enabled = enabled;
  return t;
}

TEdit* MakePasswordEdit(TWinControl* parent, bool enabled) {
  auto* e = new TEdit(parent);
  e->Parent = parent;
  e->MaxLength = int(PasswordSize);
  e->PasswordChar = '*';
  e->Enabled = enabled;
  return e;
}

template <class T>
T* MakeControl(TWinControl* parent, const char* caption) {
  auto* c = new T(parent);
  c->Parent = parent;
  c->Caption = caption;
  return c;
}

// Gives the block an edit's password; the copy the edit hands out is wiped at once.
void CopyPassword(const TEdit* edit, PasswordBlock& block, void (PasswordBlock::*put)(const char*)) {
  AnsiString text = edit->Text;
  (block.*put)(text.c_str());
  WipeText(text);
}

// The "You have N time(s) to Retry." text after its prefix.
AnsiString RetryText(const char* prefix, int remaining) {
  return AnsiString(prefix) + "You have " + IntToStr(remaining) + " time" + (remaining == 1 ? " to Retry." : "s to Retry.");
}

}  // namespace

TfmMain::TfmMain(TComponent* owner, TSkinView* view) : TForm(owner), View(view) {
  BuildControls();
  AnsiString module(MAX_PATH, '\0');
  DWORD n = GetModuleFileNameA(nullptr, module.data(), DWORD(module.size()));
  module.resize(n < module.size() ? n : 0);
  ProgramDir = ExtractFilePath(module);
  OwnDrive = module.size() >= 2 && module[1] == ':' ? module[0] : 0;
  ReadSetupFile();
  Timer3->Enabled = true;
  AddOwnDriveItem();
  if (ComboBox2->Text == "") return;
  ProbeStartState();
}

// A program that ends without FormClose (the application shutting down, an exception) takes its
// deny on MountPoints2 away all the same.
TfmMain::~TfmMain() {
  Closing = true;
  try {
    RevokeMountPointGuard();
  } catch (...) {
    // A destructor passes nothing on; the key then keeps the deny, as after a crash.
  }
}

void TfmMain::BuildControls() {
  Visible = false;
  Caption = "Sentrel";
  btUnLock = MakeControl<TButton>(this, "UnLock");
  btLock = MakeControl<TButton>(this, "Lock");
  btChangePassword = MakeControl<TButton>(this, "Change Password");
  btChangePassword->Enabled = false;
  cbChangePassword = MakeControl<TCheckBox>(this, "New/Change Password");
  edCOP = MakePasswordEdit(this, true);
  edOld = MakePasswordEdit(this, false);
  edNew = MakePasswordEdit(this, false);
  Label1 = MakeControl<TLabel>(this, "Password\xA1\x47");
  Label8 = MakeControl<TLabel>(this, "Old Password\xA1\x47");
  Label3 = MakeControl<TLabel>(this, "New Password\xA1\x47");
  Label9 = MakeControl<TLabel>(this, "");
  ComboBox2 = MakeControl<TComboBox>(this, "");
  ComboBox2->Style = csDropDownList;
  RadioButton_Lun0 = MakeControl<TRadioButton>(this, "\xBA\xCF\xB0\xCF" "0");  // 磁區0
  RadioButton_Lun1 = MakeControl<TRadioButton>(this, "\xBA\xCF\xB0\xCF" "1");  // 磁區1
  RadioButton_Lun1->Checked = true;
  Memo2 = MakeControl<TMemo>(this, "");
  Edit1 = MakeControl<TEdit>(this, "");
  Button1 = MakeControl<TButton>(this, "Button1");
  Button4 = MakeControl<TButton>(this, "Change Retry Times");
  Button5 = MakeControl<TButton>(this, "Start");
  umPwID = MakeControl<TumNumberEdit>(this, "0");
  umRetry = MakeControl<TumNumberEdit>(this, "2");
  Timer1 = MakeTimer(this, 1000, false);
  Timer2 = MakeTimer(this, 1000, true);
  Timer3 = MakeTimer(this, ScanIntervalMs, false);
  Timer4 = MakeTimer(this, 50, false);
  Timer5 = MakeTimer(this, 100, false);
  CountdownTimer = MakeTimer(this, CountdownIntervalMs, false);

  btUnLock->OnClick = Closure(this, &TfmMain::btUnLockClick);
  btLock->OnClick = Closure(this, &TfmMain::btLockClick);
  btChangePassword->OnClick = Closure(this, &TfmMain::btChangePasswordClick);
  cbChangePassword->OnClick = Closure(this, &TfmMain::cbChangePasswordClick);
  Button1->OnClick = Closure(this, &TfmMain::Button1Click);
  Button4->OnClick = Closure(this, &TfmMain::Button4Click);
  Button5->OnClick = Closure(this, &TfmMain::Button5Click);
  Timer1->OnTimer = Closure(this, &TfmMain::Timer1Timer);
  Timer2->OnTimer = Closure(this, &TfmMain::Timer2Timer);
  Timer3->OnTimer = Closure(this, &TfmMain::Timer3Timer);
  Timer4->OnTimer = Closure(this, &TfmMain::Timer4Timer);
  Timer5->OnTimer = Closure(this, &TfmMain::Timer5Timer);
  CountdownTimer->OnTimer = Closure(this, &TfmMain::CountdownTimerTimer);
  OnCreate = Closure(this, &TfmMain::FormCreate);
  OnClose = Closure(this, &TfmMain::FormClose);
}

// setup.ini beside the program, on its own unit: never the current directory's.
void TfmMain::ReadSetupFile() {
  Edit1->Text = ProgramDir + "setup.ini";
  // The file comes from the drive: a longer one than setup.ini ever is reads as damaged, and the
  // match texts keep their defaults.
  TMemoryStream data;
  TStringList lines;
  switch (ReadDriveFile(Edit1->Text, MaxSetupFileBytes, &data)) {
    case DriveFile::Read: lines.LoadFromStream(&data); break;
    case DriveFile::TooLong:
      LogDriveFileProblem(Edit1->Text + " is longer than " + IntToStr(int(MaxSetupFileBytes)) +
                          " bytes: read as damaged, the default match texts hold");
      break;
    case DriveFile::Missing: break;
  }
  TMemIniFile ini("");
  ini.SetStrings(&lines);
  VenderMatch = ini.ReadString("setup", "Vender", "Nuvella");
  ProductMatch = ini.ReadString("setup", "Product", "USB");
}

// The program's own unit becomes the command target only when it is a CD-ROM unit of the drive
// (its INQUIRY texts match); otherwise no item is added and nothing is ever sent.
void TfmMain::AddOwnDriveItem() {
  if (!OwnDrive) return;
  char root[] = {OwnDrive, ':', 0};
  UINT type = GetDriveTypeA(root);
  const char* caption = type == DRIVE_REMOVABLE ? CaptionRemovable
                        : type == DRIVE_FIXED   ? CaptionFixed
                        : type == DRIVE_CDROM   ? CaptionCdRom
                                                : nullptr;
  std::string inquiry;
  if (type != DRIVE_CDROM || !ReadInquiryText(OwnDrive, &inquiry) ||
      !InquiryMatches(inquiry, VenderMatch, ProductMatch))
    return;
  std::string serial;
  if (ReadDeviceSerial(OwnDrive, &serial)) std::strncpy(OwnSerial, serial.c_str(), sizeof OwnSerial - 1);
  ComboBox2->Items->Add(AnsiString(root) + caption);
  ComboBox2->ItemIndex = 0;
}

// The start query: is a password set, and is the area open (an unlock with the all-zero block,
// which the drive does not count as an attempt)?
void TfmMain::ProbeStartState() {
  HANDLE h = OpenDrive(ComboBox2->Text.get()[0]);
  if (h == INVALID_HANDLE_VALUE) return;
  if (!IsStartDevice(h)) {
    CloseDriveHandle(h);
    ShowNoDevice();
    return;
  }
  CommandAnswer answer;
  if (S_CheckPassword(h, TargetArea(), &answer)) {
    HasPassword = true;
    PasswordBlock empty;
    CommandAnswer probe;
    bool open = S_SendPassword(h, TargetArea(), empty, false, &probe);
    PasswordVerdict verdict = ReadPasswordVerdict(probe);
    if (open) {
      AreaOpen = true;
      StartLayout = StartOpen;
      ShowStatus(RetryText("", TriesAtStart), clRed);
    } else if (verdict.Refusal == PasswordRefusal::LockedOut) {
      StartLayout = StartLockedOut;  // ApplyStartLayout shows the stop state
    } else if (probe.Layer == ScsiLayer::TransportFailed) {
      ShowNoDevice();
    } else {
      StartLayout = StartLocked;
      ShowStatus(RetryText("", verdict.Remaining >= 0 ? verdict.Remaining : TriesAtStart), clRed);
    }
    ApplyStartLayout();
  } else if (answer.Layer == ScsiLayer::DeviceRefused) {
    HasPassword = false;
    StartLayout = StartSetFirst;
    ShowSetFirstLayout();
  } else {
    ShowNoDevice();
  }
  CloseDriveHandle(h);
}

// The probe's result on the controls and Form1's pictures; FormCreate applies it again after its
// layout switch, which would otherwise make both Lock and Unlock usable.
void TfmMain::ApplyStartLayout() {
  if (StartLayout == StartOpen) {
    ShowOpenLayout();
    if (View) View->ShowWindow();
  } else if (StartLayout == StartLocked) {
    btLock->Enabled = false;
    if (View) View->TakePicture("Image1", "Image1_DIS");
  } else if (StartLayout == StartLockedOut) {
    // The layout switch, finding the check box disabled, showed the set-first fields; the drive
    // still refuses, so the stop state goes back over them with the unlock layout's check box.
    if (View) View->TakePicture("Image6", "Image6_O_UP");
    ShowStopState(StopLockout);
  }
}

// The unlock layout of an open area: Lock usable, Unlock and the password field greyed.
void TfmMain::ShowOpenLayout() {
  btUnLock->Enabled = false;
  Label1->Enabled = false;
  edCOP->Enabled = false;
  btLock->Enabled = true;
  if (View) {
    View->TakePicture("Image3", "Image3_DIS");
    View->TakePicture("Image7", "Image7_DIS");
    View->TakePicture("Image1", "Image1_UP");
  }
}

void TfmMain::ShowSetFirstLayout() {
  Label3->Enabled = true;
  edNew->Enabled = true;
  btChangePassword->Enabled = true;
  Label1->Enabled = false;
  edCOP->Enabled = false;
  btUnLock->Enabled = false;
  btLock->Enabled = false;
  cbChangePassword->Enabled = false;
  if (View) {
    View->SetControlEnabled("Edit1", false);
    View->SetControlEnabled("Edit2", false);
    View->SetControlEnabled("Edit3", true);
    View->TakePicture("Image7", "Image7_DIS");
    View->TakePicture("Image8", "Image8_DIS");
    View->TakePicture("Image9", "Image9_EN");
    View->SetControlVisible("Edit1", false);
    View->SetControlVisible("Edit2", false);
    View->SetControlVisible("Edit3", true);
    View->TakePicture("Image6", "Image6_X_UP");
    View->ShowWindow();
  }
  Timer4->Enabled = true;
  ShowStatus(TextSetupNew, clRed);
  if (View) View->SetControlHint("Edit3", TextSetupNew, true);
  AclRevoked = GuardMountPoints(0);
}

void TfmMain::ShowNoDevice() {
  btUnLock->Enabled = false;
  btLock->Enabled = false;
  btChangePassword->Enabled = false;
  cbChangePassword->Enabled = false;
  ShowStatus(TextNoDevice, clRed);
}

void TfmMain::FormCreate(TObject*) {
  if (View) {
    View->SwitchPasswordMode();
    View->SwitchPasswordMode();
  }
  ApplyStartLayout();
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  PreVista = GetVersionExA(&info) && info.dwMajorVersion < 6;
}

void TfmMain::FormClose(TObject*, TCloseAction&) {
  Closing = true;
  RevokeMountPointGuard();
  if (View) View->CloseWindow();
}

uint8_t TfmMain::TargetArea() const { return RadioButton_Lun0->Checked ? TargetAreaLun0 : TargetAreaLun1; }

HANDLE TfmMain::OpenOwnDrive() {
  if (ComboBox2->Text == "") {
    ShowStatus(TextNoDevice, clRed);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = OpenDrive(ComboBox2->Text.get()[0]);
  if (h == INVALID_HANDLE_VALUE) {
    ShowStatus(TextAdminRights, clRed);
    return h;
  }
  // The unit's letter may meanwhile belong to another drive of the same make: that one gets no
  // password and counts no wrong try.
  if (!IsStartDevice(h)) {
    CloseDriveHandle(h);
    ShowStatus(TextNoDevice, clRed);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool TfmMain::IsStartDevice(HANDLE handle) {
  std::string serial;
  return OwnSerial[0] && ReadHandleSerial(handle, &serial) && serial == OwnSerial;
}

bool TfmMain::UnitOfStartDevice(char letter) {
  HANDLE h = OpenDrive(letter);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool own = IsStartDevice(h);
  CloseDriveHandle(h);
  return own;
}

void TfmMain::WipeEdits() {
  edCOP->Clear();
  edOld->Clear();
  edNew->Clear();
}

// A refused unlock or change: only the drive's own verdict counts as a wrong password or a lock-out;
// a missing answer is reported as a missing drive.
void TfmMain::HandlePasswordRefusal(const CommandAnswer& answer, const char* prefix, const char* otherFailure) {
  if (answer.Layer == ScsiLayer::TransportFailed) {
    ShowStatus(TextNoDevice, clRed);
    return;
  }
  PasswordVerdict verdict = ReadPasswordVerdict(answer);
  switch (verdict.Refusal) {
    case PasswordRefusal::WrongPassword:
      ++FailCount;
      ShowStatus(RetryText(prefix, verdict.Remaining >= 0 ? verdict.Remaining : TriesAtStart - FailCount), clRed);
      break;
    case PasswordRefusal::LockedOut:
      ++FailCount;
      ShowStopState(StopLockout);
      break;
    default: ShowStatus(otherFailure, clRed); break;
  }
}

void TfmMain::btUnLockClick(TObject*) {
  HANDLE h = OpenOwnDrive();
  if (h == INVALID_HANDLE_VALUE) return;
  CopyPassword(edCOP, Block, &PasswordBlock::SetPassword);
  CommandAnswer answer;
  if (S_SendPassword(h, TargetArea(), Block, false, &answer)) {
    ShowStatus(TextUnlockOk, clGreen, false);
    FailCount = 0;
    AreaOpen = true;
    // The layout follows the area, so that a run that stays open (a unit that could not be
    // protected, Shift held, no unit found) can lock it again.
    ShowOpenLayout();
    Timer5->Enabled = true;
  } else {
    HandlePasswordRefusal(answer, "Password Error, ", TextUnlockFail);
  }
  Block.Clear();
  edCOP->Clear();
  AclRevoked = GuardMountPoints(0);
  CloseDriveHandle(h);
}

void TfmMain::btLockClick(TObject*) {
  HANDLE h = OpenOwnDrive();
  if (h == INVALID_HANDLE_VALUE) return;
  CommandAnswer answer;
  if (!S_Lock(h, TargetArea(), &answer)) {
    ShowStatus(answer.Layer == ScsiLayer::TransportFailed ? TextNoDevice : TextLockFail, clRed);
    CloseDriveHandle(h);
    return;
  }
  AreaOpen = false;
  if (View) View->SetStatusColor(clRed);
  // In the stop state the lock ends nothing: its message stays and so does the program.
  bool stopped = GuardStatus != StopNone && GuardStatus != StopUnprotected;
  if (!stopped) ShowStatus("Lock OK.", clRed);
  CloseDriveHandle(h);
  if (!stopped) CloseProgram();
}

void TfmMain::btChangePasswordClick(TObject*) {
  HANDLE h = OpenOwnDrive();
  if (h == INVALID_HANDLE_VALUE) return;
  CommandAnswer answer;
  if (!S_Lock(h, TargetArea(), &answer)) {
    ShowStatus(answer.Layer == ScsiLayer::TransportFailed ? TextNoDevice : TextLockFail, clRed);
  } else {
    // The passwords go into the block only once the lock succeeded, right before they are sent.
    CopyPassword(edOld, Block, &PasswordBlock::SetPassword);
    CopyPassword(edNew, Block, &PasswordBlock::SetNewPassword);
    if (S_SendPassword(h, TargetArea(), Block, true, &answer)) {
      AreaOpen = false;
      HasPassword = true;
      FailCount = 0;
      ShowPasswordChanged();
      S_Lock(h, TargetArea());
    } else {
      HandlePasswordRefusal(answer, "Old Password Error, ", TextChangeFail);
    }
  }
  Block.Clear();
  WipeEdits();
  CloseDriveHandle(h);
}

void TfmMain::ShowPasswordChanged() {
  cbChangePassword->Checked = false;
  cbChangePassword->Enabled = true;
  Label3->Enabled = false;
  Label8->Enabled = false;
  edNew->Enabled = false;
  edOld->Enabled = false;
  if (View) {
    View->SwitchPasswordMode();
    View->SwitchPasswordMode();
  }
  btChangePassword->Enabled = false;
  Label1->Enabled = true;
  edCOP->Enabled = true;
  btUnLock->Enabled = true;
  btLock->Enabled = false;
  if (View) {
    View->SetControlEnabled("Edit1", true);
    View->SetControlEnabled("Edit2", false);
    View->SetControlEnabled("Edit3", false);
    View->TakePicture("Image7", "Image7_EN");
    View->TakePicture("Image8", "Image8_DIS");
    View->TakePicture("Image9", "Image9_DIS");
    View->TakePicture("Image1", "Image1_DIS");
    View->TakePicture("Image4", "Image4_DIS");
    View->SetControlVisible("Edit1", true);
    View->SetControlVisible("Edit2", false);
    View->SetControlVisible("Edit3", false);
  }
  ShowStatus("Change Password OK.", clGreen);
}

// The unlock layout follows the area: Unlock while it is locked, Lock while it is open.
void TfmMain::cbChangePasswordClick(TObject*) {
  bool change = cbChangePassword->Checked;
  Label3->Enabled = change;
  Label8->Enabled = change;
  edNew->Enabled = change;
  edOld->Enabled = change;
  btChangePassword->Enabled = change;
  Label1->Enabled = !change && !AreaOpen;
  edCOP->Enabled = !change && !AreaOpen;
  btUnLock->Enabled = !change && !AreaOpen;
  btLock->Enabled = !change && AreaOpen;
  WipeEdits();
}

void TfmMain::ShowStopState(int reason) {
  if (View) View->SetStatusVisible(true);
  for (TControl* c : {static_cast<TControl*>(btUnLock), static_cast<TControl*>(btLock), static_cast<TControl*>(edCOP),
                      static_cast<TControl*>(edNew), static_cast<TControl*>(edOld),
                      static_cast<TControl*>(btChangePassword), static_cast<TControl*>(cbChangePassword)})
    c->Enabled = false;
  if (View) {
    for (const char* edit : {"Edit1", "Edit2", "Edit3"}) {
      View->SetControlEnabled(edit, false);
      View->SetControlVisible(edit, false);
    }
    for (const char* image : {"Image7", "Image8", "Image9", "Image1", "Image3", "Image4"})
      View->TakePicture(image, (std::string(image) + "_DIS").c_str());
    for (const char* image : {"Image1", "Image3", "Image4", "Image6", "Image7", "Image8", "Image9"})
      View->DisableImage(image);
    View->SetControlVisible("Main_Image_disable", true);
    for (const char* front : {"Label1", "Image2", "Image5", "Image6"}) View->BringToFront(front);
    View->SetStatusColor(clRed);
  }
  if (const char* message = StopMessage(reason)) ShowStatus(message, clRed, false);
  RevokeMountPointGuard();
}

// No stop state: a re-plug would not help, and the user keeps the buttons.
void TfmMain::ShowUnprotected() { ShowStatus(TextUnprotected, clRed); }

// A unit that no longer belongs to the drive: nothing was sent to it; the buttons stay, so that
// the drive plugged in again is served.
void TfmMain::ShowDeviceMissing() { ShowStatus(TextNoDevice, clRed); }

void TfmMain::RevokeMountPointGuard() {
  // Revoking answers true; the bound only keeps a failing revoke from hanging the program.
  for (int attempt = 0; attempt < 3 && !AclRevoked; ++attempt) AclRevoked = GuardMountPoints(0);
}

void TfmMain::Timer1Timer(TObject*) {}

void TfmMain::Timer2Timer(TObject*) {
  if (Cleaning) return;  // the program ends after the cleaning, never inside it
  char root[] = {OwnDrive, ':', 0};
  if (OwnDrive && GetDriveTypeA(root) == DRIVE_CDROM) return;
  Timer2->Enabled = false;
  CloseProgram();
}

void TfmMain::Timer3Timer(TObject*) {
  if (ScanDrives() && GuardMountPoints(1)) {
    CommandsDone = true;
    Timer3->Enabled = false;
    return;
  }
  if (++ScanTicks >= ScanLimitTicks) {
    Timer3->Enabled = false;
    if (FoundCount == 0) ShowStatus(TextNoDriveFound, clRed);
  }
}

void TfmMain::Timer4Timer(TObject*) {
  if (FoundCount == 0 || Timer3->Enabled || Cleaning) return;
  Timer4->Enabled = false;
  CleanDrives();
}

void TfmMain::Timer5Timer(TObject*) {
  if (FoundCount == 0 || Timer3->Enabled || Cleaning) return;
  Timer5->Enabled = false;
  if (!CleanDrives()) return;
  // An unprotected unit is not opened in Explorer, whose open could start its autorun; the area
  // stays open for the user, who locks it with Lock.
  if (GuardStatus == StopUnprotected) return;
  if (GuardStatus >= StopLockout) {
    if (View && View->ShiftUnlock()) return;
    ShowStopState(GuardStatus);
    btLockClick(btLock);
    return;
  }
  OpenFoundDrivesAndCount();
}

void TfmMain::OpenFoundDrivesAndCount() {
  for (int i = 0; i < FoundCount; ++i) {
    char root[] = {FoundDrives[i], ':', '\\', 0};
    ShellExecuteA(nullptr, "Open", "explorer", root, nullptr, SW_SHOWNORMAL);
  }
  CountdownStep = 0;
  CountdownTimer->Enabled = true;
}

// The closing countdown: seven steps of 250 ms reading [3] [3] [2] [2] [1] [1] [0], then the end.
void TfmMain::CountdownTimerTimer(TObject*) {
  if (CountdownStep >= CountdownSteps) {
    CountdownTimer->Enabled = false;
    CloseProgram();
    return;
  }
  if (View) {
    View->SetStatusColor(clGreen);
    View->ShowStatus(AnsiString(TextUnlockOk) + " [" + IntToStr((CountdownSteps - CountdownStep) / 2) + "]", clGreen,
                     false);
    View->SetStatusVisible(!View->StatusVisible());
    View->RepaintStatus();
  }
  ++CountdownStep;
}

bool TfmMain::ScanDrives() {
  FoundCount = 0;
  for (char letter = 'C'; letter <= 'Y'; ++letter) {
    char root[] = {letter, ':', '\\', 0};
    if (GetDriveTypeA(root) != DRIVE_REMOVABLE || !IsOwnDevice(letter)) continue;
    if (FoundCount < MaxFoundDrives) FoundDrives[FoundCount++] = letter;
  }
  return FoundCount > 0;
}

// A removable unit is the drive's only when it belongs to the same USB device as the program's
// own CD-ROM unit; INQUIRY texts alone would take a second drive of the same make for it.
bool TfmMain::IsOwnDevice(char letter) {
  if (!UnitOfStartDevice(letter)) return false;
  std::string text;
  return ReadInquiryText(letter, &text) && InquiryMatches(text, VenderMatch, ProductMatch);
}

void TfmMain::Button1Click(TObject*) { ScanDrives(); }

void TfmMain::Button4Click(TObject*) {
  HANDLE h = OpenOwnDrive();
  if (h == INVALID_HANDLE_VALUE) return;
  int id = StrToInt(umPwID->Text);
  int retry = StrToInt(umRetry->Text);
  bool ok = S_SetRetryTimes(h, uint8_t(id), uint8_t(retry));
  CloseDriveHandle(h);
  if (ok)
    ShowStatus("Change Retry Times OK.", clGreen);
  else
    ShowStatus("Change retry times fail", clRed);
}

void TfmMain::Button5Click(TObject*) {
  uint8_t table[InitialTableSize] = {};
  ReadInitialTableAndReport(table);
}

void TfmMain::ReadInitialTableAndReport(uint8_t* table) {
  HANDLE h = OpenOwnDrive();
  if (h == INVALID_HANDLE_VALUE) return;
  bool ok = S_ReadInitialTable(h, table);
  ShowStatus(ok ? "S_ReadInitialTable OK." : "S_ReadInitialTable fail!", clRed);
  CloseDriveHandle(h);
}

void TfmMain::ShowStatus(const AnsiString& text, TColor color, bool blink) {
  if (View) View->ShowStatus(text, color, blink);
}

void TfmMain::CloseProgram() { Close(); }

}  // namespace Sentrel
