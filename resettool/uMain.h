// The main window Fabreset::TfmMain: what other units use of it so far (the search IDs of the USB
// walk, the serial label, the carried default configuration), the main settings file and the login.
#pragma once

#include <atomic>
#include <cstdint>

#include "classlib/ComCtrls.h"
#include "classlib/ExtCtrls.h"
#include "classlib/DES.h"
#include "classlib/Forms.h"
#include "classlib/ImgList.h"
#include "classlib/InExe.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"
#include "classlib/SyncObjs.h"
#include "driveaccess/Log.h"
#include "driveaccess/Ucmdset.h"

class ThFormat;
#include "driveaccess/Uenum.h"

namespace Fabreset {

class TfmMain : public TForm {
 public:
  // Writes the carried default configuration to a temporary ".ini" file, as the form is loaded.
  explicit TfmMain(TComponent* owner);

  TLabel* Label6;   // "SN:"
  TLabel* Label13;  // serial number of the drive the USB tree window found
  TInEXE* InEXE1;   // the default configuration
  TumNumberEdit* edVID;  // USB vendor ID searched for (hexadecimal)
  TumNumberEdit* edPID;  // USB product ID searched for (hexadecimal)

  // Deletes the extracted default configuration.
  void FormDestroy(TObject* Sender);

  // ==== Slot columns, slot states and run flags: what the workers report through ====

  // The eight states a slot column shows.
  enum SlotState : int32_t {
    ssIdle = 0,
    ssSuccess = 1,
    ssReady = 2,
    ssFail = 3,
    ssBusy = 4,
    ssSecondRun = 5,
    ssScanDone = 6,
    ssEraseDone = 7,
  };

  // The controls of one slot column; unbound (all null) for slots the run control does not serve.
  struct DeviceColumn {
    TPanel* Panel = nullptr;              // plColumn n
    TImage* StatusIcon = nullptr;         // im n
    TEdit* StatusEdit = nullptr;          // edSCStatus n
    TProgressBar* ProgressBar = nullptr;  // ProgressBar n
  };

  // Icons of ImageList1.
  static constexpr int IconIdle = 0, IconDone = 1, IconReady = 2, IconFail = 3, IconBusy = 4;
  static constexpr int IconBusyBlink = 8, IconReadyBlink = 9, IconCount = 10;

  // Any thread; carried out on the GUI thread while the caller waits, in the caller's order.
  void ShowSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position);
  // Any thread: the slot's run flag and the Running field of its Devices entry, under RunFlagLock.
  void SetSlotRunning(int32_t slot, uint8_t value);
  // Any thread, carried out on the GUI thread: when no slot runs any more, closes the run once
  // (re-arms the poll unless the exit countdown runs, enables the controls, closes the run log) and
  // returns 1; else 0. A second call for the same run returns 1 and changes nothing.
  int32_t FinishRunIfIdle();
  // Any thread: the end of a slot's run as one step under FinishLock: the run flag cleared, then
  // FinishRunIfIdle. Its result.
  int32_t EndSlotRun(int32_t slot);
  // GUI thread: the worker of the slot has ended; the window forgets its pointer to it.
  void ForgetWorker(int32_t slot, const ThFormat* worker);

  // Builds ImageList1 and the columns plColumn1 .. plColumn16 with their controls, and binds the
  // columns of the served slots.
  void CreateSlotColumns();

  TImageList* ImageList1 = nullptr;
  TPanel* plColumn[DeviceSlotCount] = {};
  TImage* Im[DeviceSlotCount] = {};
  TEdit* edSCStatus[DeviceSlotCount] = {};
  TProgressBar* ProgressBar[DeviceSlotCount] = {};

  // Run state.
  TLog* RunLog = nullptr;             // the current run's log; owned; none outside a run
  int32_t PollingEnabled = 0;         // the drive poll may run
  DeviceColumn DeviceColumns[DeviceSlotCount];
  int32_t RunFlags[DeviceSlotCount] = {};
  ThFormat* Workers[DeviceSlotCount] = {};  // not owned; cleared when the worker ends
  uint32_t LastDriveMask = 0;         // 0 forces a rescan
  TCriticalSection* RunFlagLock = nullptr;
  TCriticalSection* DisplayLock = nullptr;
  TCriticalSection* FinishLock = nullptr;
  int32_t BlinkPhase = 0;
  int32_t ExitCountdownMode = 0;
  int32_t SecondPhase = 0;
  int32_t ExitCountdown = 0;
  int32_t RunFailed = 0;
  int32_t AutoStep = 0;
  std::atomic<uint8_t> RunStarted{0};  // the start gate the workers poll
  int32_t RunOpen = 0;                 // a run is open until FinishRunIfIdle closes it
  int32_t RescanRequested = 0;         // the next poll must rescan; survives the close of a run
  int32_t SecondRunDue = 0;            // ssSecondRun shown: the automatic second run follows

  // Of the main window's layout, used by the slot routines; minimal stand-ins until the window's
  // own land (the merge keeps one of each).
  TMemo* Memo1 = nullptr;
  TButton* Button2 = nullptr;   // EXIT
  TTimer* Timer1 = nullptr;     // drive poll
  TTimer* Timer3 = nullptr;     // blink and exit countdown
  TLabel* lbRamName = nullptr;  // firmware folder of the identified part
  TLabel* lbMPFwVer = nullptr;  // firmware file of the device
  AnsiString SupportContact;    // third line of the failure memo
  void EnableMainControls(bool enable);
  void CloseRunLog();
  void CreateFrameStandIns();

 private:
  void CarryOutSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position);
  int32_t CloseRunIfIdle();
  void ShowSuccess(int32_t slot, const AnsiString& status);
  void SetIcon(int32_t slot, int index);
  // ==== end of the slot routines ====

 public:
  // ---- Stand-ins for the main window's own controls, until they land (the merge keeps one of each)
  TComboBox* ComboBox1;   // configuration names; its text is the selected configuration
  TButton* btnSetup;      // shows or hides the login box
  TLabel* lbVID;          // information labels of the selected configuration
  TLabel* lbPID;
  TLabel* lbVINFO;
  TLabel* lbPINFO;
  TLabel* lbFixSize;
  TLabel* lbVERINFO;
  // ConfigName := the box's text, LoadSetupIni, then the information labels.
  void ComboBox1Change(TObject* Sender);
  void CreateMainStandIns();
  // ---- end of the stand-ins

  // ==== Main settings file and operator login ====

  TDES* DES1;                    // the password cipher: ECB, text form, keyed by FormCreate
  AnsiString DefaultConfigName;  // the configuration selected at start-up
  AnsiString StoredPassword;     // the operator password in its stored text form; empty: none
  uint16_t Alt_VID = DefaultAltVid;  // the second ID pair that the USB walk accepts
  uint16_t Alt_PID = DefaultAltPid;
  // The login box (hidden at start).
  TGroupBox* GroupBox1;
  TCheckBox* CheckBox1;  // change the password on OK
  TLabel* Label10;
  TEdit* Edit17;         // password
  TLabel* Label11;
  TEdit* Edit18;         // new password
  TLabel* Label12;
  TEdit* Edit19;         // new password again
  TButton* Button4;      // OK
  TButton* Button5;      // Cancel

  // Builds DES1 and the login box inside parent; called by the constructor.
  void CreateLoginBox(TWinControl* parent);
  // Reads the main settings file into edVID, edPID, ComboBox1, DefaultConfigName, StoredPassword
  // and the second ID pair, or creates it with the defaults when it is missing (a failure to create
  // it is shown in the error box and the defaults stay in use). Count is read up to the first missing
  // File key and at most MaxConfigNames.
  void LoadMainIni(const AnsiString& path);
  // Writes the whole main settings file from the window, replacing the old one only when every key
  // was written (EIniFileException otherwise, the old file kept).
  void SaveMainIni(const AnsiString& path);
  // Keys DES1 with the installation's key string (KeyStringOf); FormCreate's step.
  void KeyPasswordCipher();
  // The search pair (edVID, edPID) and the second pair, as the USB walk takes them.
  UsbSearchIds SearchIds() const;
  // A run is active while any served slot has its worker running.
  bool RunActive() const;
  void btnSetupClick(TObject* Sender);
  void Button4Click(TObject* Sender);
  void Button5Click(TObject* Sender);
  void CheckBox1Click(TObject* Sender);

  static constexpr int MaxConfigNames = 1000;

 private:
  // Empties the three password edits and closes the box, unchecking CheckBox1.
  void ResetLoginBox();
  // ==== end of the main settings file and operator login ====
};

// The installation settings beside the program (Installation.ini, section Installation): the key
// string of the password cipher (default "MorvidQQJJ", so that stored passwords still verify) and
// the support contact of the failure memo (default empty). A missing file or key gives the default.
AnsiString KeyStringOf(const AnsiString& installationFile);
AnsiString SupportContactOf(const AnsiString& installationFile);
// ExeDir + "Installation.ini".
AnsiString InstallationFilePath();

extern TfmMain* fmMain;

}  // namespace Fabreset
