// The main window Fabreset::TfmMain: the operator view, the engineering controls, the drive poll,
// run control with the automatic second run, the run log and the exit countdown. Its members are
// defined in uMainControls, uMainStartup, uMainPoll, uMainRun, uMainRunLog, uMainCountdown,
// uMainSlots, uMainIni and uMainLogin.
#pragma once

#include <atomic>
#include <cstdint>

#include "classlib/ComCtrls.h"
#include "classlib/DES.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/ImgList.h"
#include "classlib/InExe.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"
#include "classlib/SyncObjs.h"
#include "driveaccess/Log.h"
#include "driveaccess/Ucmdset.h"
#include "driveaccess/Uenum.h"

class ThFormat;

namespace Fabreset {

// The fixed file-version record of a program file (VS_FIXEDFILEINFO, 13 words).
struct FixedFileVersion {
  DWORD dwSignature, dwStrucVersion, dwFileVersionMS, dwFileVersionLS, dwProductVersionMS,
      dwProductVersionLS, dwFileFlagsMask, dwFileFlags, dwFileOS, dwFileType, dwFileSubtype,
      dwFileDateMS, dwFileDateLS;
};
static_assert(sizeof(FixedFileVersion) == 13 * 4);

// The program file's version; all zero until ReadExeVersion fills it.
extern FixedFileVersion FileVersion;
// FileVersion := the root block of the file's version resource, or all zero when it has none.
void ReadExeVersion(const AnsiString& fileName);
// Makes LogFiles\, ImageFiles\ and IniFiles\ under ExeDir (one level each); failures are ignored.
void CreateWorkFolders();
// The run log's name for a moment: ExeDir + "LogFiles\yyyymmdd\" + "AM" or "PM" + hhmmss (12-hour
// clock, 12 for noon and midnight) + ".Log".
AnsiString RunLogFileName(const SYSTEMTIME& time);
// The moment seconds later, across minutes, hours, days, months and years.
SYSTEMTIME SecondsLater(const SYSTEMTIME& time, int seconds);
// Names a run log may try before its start fails: one per second from the run's start.
constexpr int MaxRunLogNameTries = 60;

// The layout gives window sizes of a single-border window with a caption; the class library sizes
// the client area, so the frame of such a window is taken off.
constexpr int FrameBorder = 3;    // each side
constexpr int CaptionHeight = 19;
constexpr int ClientWidthOf(int windowWidth) { return windowWidth - 2 * FrameBorder; }
constexpr int ClientHeightOf(int windowHeight) { return windowHeight - 2 * FrameBorder - CaptionHeight; }
constexpr int OperatorViewWidth = 370;   // window sizes
constexpr int OperatorViewHeight = 100;  // slot 0's column, the serial, START and EXIT
constexpr int FullViewHeight = 280;      // with the memo and RESET

// Half-second ticks of Timer3 that the automatic second run waits for a ready drive before the run
// fails (60 seconds).
constexpr int SecondRunWaitLimit = 120;

class TfmMain : public TForm {
 public:
  // Builds the window with its controls in their start state and writes the carried default
  // configuration to a temporary ".ini" file, as the form is loaded.
  explicit TfmMain(TComponent* owner);

  // ---- The operator view (children of Panel2)
  TPanel* Panel2;
  TLabel* Label6;    // "SN:"
  TLabel* Label13;   // serial number of the drive the USB tree window found
  TBevel* Bevel1;
  TButton* Button1;  // START: opens the full view
  TButton* Button2;  // EXIT; shows the exit countdown
  TMemo* Memo1;      // operator messages
  TButton* Button3;  // RESET

  // ---- The engineering controls, driven by code (right of and below the operator view)
  TButton* btnExit;
  TButton* btnStart;
  TButton* btnSetup;     // shows or hides the login box
  TLabel* Label3;
  TComboBox* ComboBox1;  // configuration names
  TButton* Button6;      // removes a configuration name
  TButton* btnRefresh;
  TButton* btnEject;
  TLabel* Label35;
  TumNumberEdit* edVID;  // USB vendor ID searched for (hexadecimal)
  TLabel* Label36;
  TumNumberEdit* edPID;  // USB product ID searched for (hexadecimal)

  // ---- The information labels (Panel1, below the visible area)
  TPanel* Panel1;
  TLabel *Label8, *Label14, *Label5, *Label7, *Label1, *Label9, *Label4, *Label2;
  TLabel *lbVID, *lbPID, *lbVINFO, *lbPINFO, *lbRamName, *lbMPFwVer, *lbVERINFO, *lbFixSize;

  TTimer* Timer1;   // the drive poll, 1000 ms
  TTimer* Timer3;   // blinking, the automatic second run and the exit countdown, 500 ms
  TInEXE* InEXE1;   // the default configuration

  // ---- Handlers
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  // Deletes the extracted default configuration; frees the locks.
  void FormDestroy(TObject* Sender);
  // Refuses to close while a run is open, with a box that says so.
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void btnExitClick(TObject* Sender);
  void btnStartClick(TObject* Sender);
  void btnRefreshClick(TObject* Sender);
  void btnEjectClick(TObject* Sender);
  void Button6Click(TObject* Sender);
  void ComboBox1Change(TObject* Sender);
  void edVIDKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void Timer1Timer(TObject* Sender);
  void Timer3Timer(TObject* Sender);

  // Binds the columns of the served slots and shows ssIdle in them.
  void SetupSlotColumns();
  // The enabled state of the run-related engineering controls (refresh and eject included).
  void EnableMainControls(bool enable);
  // Starts the run's log with the configuration copied in; false when the log cannot be written.
  bool OpenRunLog();
  // One status line per slot with an open device or a worker started in this run (its outcome,
  // passed or failed), then the log is closed and RunStarted := 0; after a failed run EXIT becomes
  // usable. False when a status line could not be written.
  bool CloseRunLog();
  // Writes the slot's outcome line now, before the pass is shown as passed, so that a success box
  // never stands for a pass whose log does not say so; CloseRunLog then writes no second line.
  // False when the line could not be written; true when no run log is open.
  bool LogSlotOutcome(int32_t slot, const AnsiString& status);
  // The run log's line "Device N Status = ..." of a slot; false when it was not written.
  bool AddOutcomeLine(int32_t slot, const AnsiString& status);

  // True while a run is open or any slot's worker runs.
  bool RunInProgress() const;
  // True while a reset is under way: a pass runs, or the first pass ended and its second is due.
  bool RunUnderWay() const;
  // Slot accepted by the last rescan (identified, enough blocks): only such a slot is started.
  bool SlotReady(int32_t slot) const { return slot >= 0 && slot < DeviceSlotCount && ReadySlots[slot]; }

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

  AnsiString SupportContact;    // third line of the failure memo
  AnsiString RunSerial;         // USB serial of the drive RESET started on: the second pass takes only it

 private:
  void CarryOutSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position);
  // Under DisplayLock: the slot's column in that state; true when it is the success state, whose
  // text goes to successText.
  bool DisplayState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position,
                    AnsiString* successText);
  int32_t CloseRunIfIdle();
  // A failure of the run control itself (no run log for a pass): slot 0's failure view with why,
  // EXIT usable.
  void EndResetInFailure(const AnsiString& why);
  void ShowSuccess(int32_t slot, const AnsiString& status);
  void SetIcon(int32_t slot, int index);
  // ==== end of the slot routines ====

 public:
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
  // A run is active while a reset is under way (RunUnderWay) or a slot's worker runs: the settings
  // window does not open.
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

 private:
  void CreateOperatorView();
  // The slot columns where the layout has them: slot 0's in the operator view, the rest hidden.
  void PlaceSlotColumns();
  void CreateEngineeringControls();
  void CreateInformationPanel();
  void CreateComponents();
  void SetViewHeight(int windowHeight);
  // The rescan of a poll tick: false when the tick must end as it is (no drive with the search IDs).
  bool RescanDrives(uint32_t mask);
  // The next tick rescans while the walk met a drive whose serial is not there yet, at most
  // MaxIdentityRescans ticks in a row.
  void RescanWhileIdentityPending(bool pending);
  // The serial the tree window met on the hub port of a row of UsbDriveTable, or empty.
  AnsiString SerialOfRow(int32_t row) const;
  // Between the passes: opens the row of the reset's drive (RunSerial) into slot 0, and no other.
  void OpenRunDrive();
  // Opens and identifies the drive of one row of UsbDriveTable into slot DeviceSlot; a row without
  // letters or without a serial yet only takes its slot number. Slot 0's serial goes to Label13.
  void OpenDriveOfRow(int32_t row);
  // The refusal text of an OpenDevice result.
  AnsiString RefusalText(int result) const;
  // An error of a poll tick: shown once for the drive set it happened on.
  void ReportPollError(const AnsiString& message);
  // Starts the worker of one slot; false when none could be started.
  bool StartWorker(int32_t slot);
  void BlinkSlotIcon();
  // The automatic second run: refresh once, then start on a ready slot 0 or fail after the limit.
  void DriveSecondRun();
  void CountDownToExit();
  bool AnyRunFlag() const;
  // ConfigName's configuration into the settings window, and the information labels from it.
  void LoadConfiguration();
  // The automatic second run is due: a first phase ended in ssSecondRun and it has not started.
  bool SecondRunPending() const;
  // RESET's start: the state the last reset left (its failure, its phase, its second run, the
  // countdown) cleared, so that the new one runs both passes.
  void BeginReset();
  // The reset's phases: normal grade, type 2 (scan, then production) and then type 0.
  void SelectFirstPhase();
  void SelectSecondPhase();
  // A reset runs the normal grade whatever grade the configuration holds: the firmware file that
  // the poll named for the identified drive (automatic mode) is named again for the grade selected.
  void ShowFirmwareOfGrade();

  bool ReadySlots[DeviceSlotCount] = {};
  bool StartedThisRun[DeviceSlotCount] = {};  // a worker was started for the slot in the open run
  bool OutcomeLogged[DeviceSlotCount] = {};   // the slot's outcome line is in the open run log
  bool SecondRunStarted = false;
  bool ConfigLoadPending = false;  // ConfigName was typed and is loaded when used
  int32_t SecondRunWait = 0;  // Timer3 ticks spent waiting for the second run's drive
  int32_t IdentityRescans = 0;  // rescans in a row that met a drive without its serial yet
  static constexpr int32_t MaxIdentityRescans = 10;
  SYSTEMTIME LastRunLogTime{};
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
