// The worker thread ThFormat: one reset run on one device slot, its step display, error texts,
// disk sizes, initial table, the wait for the restarted drive, and the worker unit's three locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "classlib/Classes.h"
#include "classlib/SyncObjs.h"
#include "classlib/SysUtils.h"
#include "driveaccess/Log.h"
#include "driveaccess/Ucmdset.h"
#include "resettool/InitialTable.h"

// ---- The run's mode: the grade as one value and its type 0..5 ----

enum class ResetGrade { Normal, Down };

// Types of either grade; an index outside 0..5 (-1: no selection) runs like NothingToDo.
constexpr int ResetTypeNewFlash = 0;
constexpr int ResetTypeScannedBefore = 1;
constexpr int ResetTypeScanThenMp = 2;
constexpr int ResetTypeEraseAll = 3;
constexpr int ResetTypeLowLevelScan = 4;
constexpr int ResetTypeNothingToDo = 5;
constexpr int ResetTypeCount = 6;  // the items of the mode boxes

struct ResetMode {
  ResetGrade Grade = ResetGrade::Normal;
  int Type = ResetTypeNothingToDo;
};

// GUI thread. The main window selects a run's mode before it starts the workers: the settings
// window's grade buttons (exactly one of rbNGFW, rbDGFW checked) and that grade's type box.
void SelectResetMode(const ResetMode& mode);
// GUI thread: the mode the settings window holds; the down grade exactly when rbDGFW is checked.
ResetMode SelectedResetMode();

// ---- What a run reads of the two windows, taken once on the GUI thread ----

struct UnitSettings {
  int Type = 0;          // cbLunNType item index: 1 CD-ROM, else removable disk
  int SizeMb = 0;        // edLunNSize; 0 = the rest of the disk
  AnsiString Vendor;     // edLunNVInf, INQUIRY vendor
  AnsiString Product;    // edLunNPInf
  AnsiString Revision;   // edLunNVer
};

struct RunSettings {
  bool DebugLog = false;
  AnsiString RamsDir;       // settings window
  AnsiString RamName;       // caption of the main window's lbRamName
  AnsiString MpFwVersion;   // caption of the main window's lbMPFwVer
  ResetMode Mode;
  bool BuildDfTable = true; // cbBuildDFTable
  int DiskNumber = 0;       // cbDiskNumber item index: units - 1
  std::array<UnitSettings, MaxUnits> Units;
  int FixSizeMb = 0;        // edFixSize; 0 = the whole flash
  int ParamSizeKb = 0;      // edParamSize
  int VendorId = 0;         // edVID
  int ProductId = 0;        // edPID
  AnsiString VendorInfo;    // edVInfo
  AnsiString ProductInfo;   // edPInfo
  int ReserveBlock = 0;     // edResBlock
  int FlashSpeed = 0;       // cbFlashSpeed item index
  int LedIdle = 0;          // cbLED1 item index
  int LedBusy = 0;          // cbLED3 item index
  AnsiString UsbSerial;     // the USB serial of the slot's own drive, looked up when the run starts
  AnsiString FileWithoutDiskSetting;  // settings window: a loaded file that holds no unit settings
};

// GUI thread: the settings of the settings window fmSetup and the captions of the main window.
RunSettings TakeRunSettings();

// ---- Locks of the worker unit, made once, living as long as the process ----

extern TCriticalSection* UiLock;    // the hand-over of one step display
extern TCriticalSection* LinkLock;  // one CheckLink at a time across workers
extern TCriticalSection* IniLock;   // taking and advancing the serial number
void CreateWorkerLocks();

// Shows step in the slot's column: Message 400 + step formatted with the slot (the tool's own text when the
// language file lacks it), state ssBusy, the bar at pos of max. Any thread; a worker waits until
// the GUI thread has shown it, holding UiLock only for the hand-over.
void ShowStep(int32_t slot, int32_t step, int32_t max, int32_t pos);

// The serial advanced like a decimal counter from its last character: a character above "9"
// becomes "0" and carries; a carry out of the first character is dropped.
AnsiString AdvanceSerial(const AnsiString& serial);

// Wait limits (milliseconds of the rig's clock for the drive, of the host for the start gate).
constexpr uint32_t StartGateLimitMs = 60000;
constexpr uint32_t StartGatePollMs = 50;
constexpr int LinkPollLimit = 60;           // link checks, one a second
constexpr int ReadyPollLimit = 60;          // TEST UNIT READY questions, one a second

class ThFormat : public TThread {
 public:
  // Created suspended by the main window's start handler, which sets DeviceIndex and
  // FreeOnTerminate and then resumes it.
  explicit ThFormat(bool CreateSuspended);
  ~ThFormat() override;

  int32_t DeviceIndex = 0;
  int32_t ErrorCode = 0;
  std::unique_ptr<TLog> DeviceLog;  // the per-device debug log of the run
  uint32_t FlashSectors = 0;        // 512-byte sectors
  uint32_t DiskSectors = 0;
  uint32_t ParamSectors = 0;        // also the first unit's start sector
  uint32_t LunSectors[MaxUnits] = {};
  AnsiString WorkFiles[4];          // [1]: the CD image
  int32_t WorkFileDelete[4] = {};
  AnsiString CodePath;
  AnsiString CodeFile;
  uint8_t FlashFlags = 0;
  // The run's own copies: the settings (taken on the GUI thread) and the slot's FlashInfo.
  RunSettings Settings;
  FlashInfo FlashInfoCopy{};

  // The user text of a step result code: one table for every code (Messages 500 and up).
  static AnsiString ErrorText(int32_t code);
  // The text of this run's failure: ErrorText, or for a drive that did not come back the text
  // that names it by its serial.
  AnsiString FailureText() const;

  // Disk, parameter-area and unit sizes from Settings and the slot's Capacity: 0, or
  // ERR_NO_CAPACITY, ERR_PARAM_AREA_TOO_BIG, ERR_LUN1_SIZE .. ERR_LUN4_SIZE. Sizes are worked out
  // in 64 bits and never wrap.
  int DoSetDiskSize();
  // Fills the 2048 bytes of table; takes and advances the serial number under IniLock. Always 0.
  int DoPrepareInitialTable(uint8_t* table);
  // One CdromRecord for unit (0..3) at area + 84 x unit.
  void ConfigCDRW(uint8_t* area, int32_t unit, uint32_t sectors);
  void BuildFlashFlags(const FlashInfo& info);
  // Normal grade, after Jump BankCode: waits for the drive to leave and come back on its port with
  // its serial (another drive put into the port is left alone), reopens it and checks it is the
  // drive restarted. 0, ERR_LINK_TIMEOUT, ERR_DEVICE_OPEN (the slot then holds no handle),
  // ERR_DRIVE_GONE (it left again before it answered) or ERR_WRONG_DRIVE.
  int DoWaitReset(int32_t seconds);
  // Down grade, after Jump BankCode: TEST UNIT READY on the slot's handle until GOOD. 0 or
  // ERR_READY_TIMEOUT.
  int DoWaitReady();

  // Workers alive in this process (tests wait for self-freeing workers to be gone).
  static int LiveWorkers();

 protected:
  void Execute() override;

 private:
  void Log(const AnsiString& line);
  // The steps before the gate, the gate, the sequence, and the end block.
  void StartRun();
  bool WaitForStartGate();
  int RunSequence();
  void EndRun();
  // Fails the run with ERR_EXCEPTION unless it failed already, and logs the exception's text.
  void NoteException(const char* what);
  // Parts of the sequence.
  int CommonStart();
  int NormalGrade();
  int DownGrade();
  int SetUpChainN();
  int SetUpChainD();
  int PrepareUnits();
  int UnitStep();
  int EndOfGrade();
  int WriteRemovableUnit(int unit, uint32_t start);
  // The unit count and the unit types the layout can honour; 0 or the refusal's code.
  int CheckUnits();
  int CheckImageFile(bool sizeKnown);
  // Before the first erase: the flash size asked for, then the disk sizes (DoSetDiskSize) and the
  // CD image checked against it; 0 or the refusal's code.
  int CheckLayout();
  // Builds and writes of the stored defect tables, each with its owner record.
  int Built(int code, const AnsiString& tablePath);
  int CheckOwner(const AnsiString& tablePath);
  // The USB serial the drive answers with after its restart: the initial table's, or the one it
  // had when the table sets none.
  AnsiString RestartedSerial() const;
  // The initial table's identity of the drive after its restart: 0, ERR_DRIVE_GONE (no drive with
  // its serial on the port any more) or ERR_WRONG_DRIVE (a drive there, but not as restarted).
  int CheckRestartedDrive(HANDLE device);
  HDEVICE& Slot();
  InitialTable Table{};
};
