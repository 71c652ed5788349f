// The unlock program's hidden controller window Sentrel::TfmMain: the drive, the password logic, the
// timers, the found units and the stop state, and what it drives of the skinned window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"
#include "platform/windows.h"
#include "unlock/Ucmd.h"

namespace Sentrel {

// The program's final states, each with its message (StopNone has none). StopUnprotected is no
// stop: a unit whose protective folder could not be made or whose autorun file could not be
// removed is said to be unprotected, and no re-plug is asked for, as it would not help.
enum StopReason {
  StopNone = 0,
  StopLockout = 1,
  StopVaccinated = 2,
  StopForeignFolder = 3,
  StopInfected = 4,
  StopUnprotected = 5
};

constexpr int MaxFoundDrives = 20;

// What the controller drives of the skinned window Form1. Form1 implements it; tests use a double;
// without one (nullptr) the controller works alone. Control and picture names are Form1's own
// ("Image3", "Image3_DIS", "Edit2", "Main_Image_disable").
class TSkinView {
 public:
  virtual ~TSkinView() = default;
  // The status line, Label1. ShowStatus sets the font colour and caption; blink true restarts the
  // blink (BlinkCount 0, Timer1 on), false stops it (Timer1 off) and keeps the label's visibility.
  virtual void ShowStatus(const AnsiString& text, TColor color, bool blink) = 0;
  virtual void SetStatusColor(TColor color) = 0;
  virtual bool StatusVisible() const = 0;
  virtual void SetStatusVisible(bool visible) = 0;
  virtual void RepaintStatus() = 0;
  // Form1's controls by name: Enabled, Visible, hint (shown or not), and an image taking the picture
  // of a hidden picture holder.
  virtual void SetControlEnabled(const char* control, bool enabled) = 0;
  virtual void SetControlVisible(const char* control, bool visible) = 0;
  virtual void SetControlHint(const char* control, const AnsiString& hint, bool showHint) = 0;
  virtual void TakePicture(const char* image, const char* picture) = 0;
  // Disables an image and gives it the default cursor.
  virtual void DisableImage(const char* image) = 0;
  virtual void BringToFront(const char* control) = 0;
  // Repaints Form1 and shows it.
  virtual void ShowWindow() = 0;
  virtual void SwitchPasswordMode() = 0;
  // Shift was held at the last press on the Unlock image.
  virtual bool ShiftUnlock() const = 0;
  // Closes Form1, the main form: the program ends.
  virtual void CloseWindow() = 0;
};

// Where a found unit's FAT root directory lies, as CheckAutorunEntry hands it to MarkAutorunDirectory
// (sectors of the unit).
struct FatVolumeLayout {
  uint32_t RootFirstSector = 0;    // FAT12/16: first sector of the root directory
  uint32_t RootSectors = 0;        // FAT12/16: its length; 0 for FAT32 (the root is a cluster chain)
  uint32_t RootCluster = 0;        // FAT32: first cluster of the root directory
  uint32_t FirstDataSector = 0;    // first sector of cluster 2
  uint32_t SectorsPerCluster = 0;
  uint32_t FirstFatSector = 0;     // the first FAT, which chains the clusters
  uint32_t FatSectors = 0;         // the length of one FAT
  int FatBits = 0;                 // 12, 16 or 32, by the boot sector's cluster count
  uint32_t ClusterCount = 0;       // data clusters, numbered 2 .. ClusterCount + 1
  uint32_t VolumeEnd = 0;          // one past the volume's last sector
};

class TfmMain : public TForm {
 public:
  // Builds the hidden controller and decides the start layout from the drive's answers. view is the
  // skinned window (may be null).
  explicit TfmMain(TComponent* owner, TSkinView* view = nullptr);
  ~TfmMain() override;

  // ---- Controls that carry state ----
  TButton* btUnLock;          // "UnLock": unlock with edCOP
  TButton* btLock;            // "Lock"
  TButton* btChangePassword;  // "Change Password": set or change with edOld and edNew (disabled in the form)
  TCheckBox* cbChangePassword;  // "New/Change Password": change layout when checked
  TEdit* edCOP;               // the password (MaxLength 16, "*")
  TEdit* edOld;               // the old password (disabled in the form)
  TEdit* edNew;               // the new password (disabled in the form)
  TLabel* Label1;             // "Password："
  TLabel* Label8;             // "Old Password："
  TLabel* Label3;             // "New Password："
  TLabel* Label9;             // the program's version (shown only if the controller were)
  TComboBox* ComboBox2;       // one item naming the own drive; its first character is the letter
  TRadioButton* RadioButton_Lun0;  // "磁區0": TargetArea 8
  TRadioButton* RadioButton_Lun1;  // "磁區1" (checked): TargetArea 9
  TTimer* Timer1;             // 1000 ms, never enabled
  TTimer* Timer2;             // 1000 ms: own-drive watch
  TTimer* Timer3;             // 20 ms: drive scan and registry protection
  TTimer* Timer4;             // 50 ms: cleaning after a start without password
  TTimer* Timer5;             // 100 ms: post-unlock handling
  TTimer* CountdownTimer;     // 250 ms: the closing countdown after an unlock
  TMemo* Memo2;               // the registry listing of the autorun protection
  TEdit* Edit1;               // the path of setup.ini
  // Engineering controls (never reachable: the controller is never shown).
  TButton* Button1;           // "Button1": ScanDrives
  TButton* Button4;           // "Change Retry Times"
  TButton* Button5;           // "Start": ReadInitialTableAndReport
  TumNumberEdit* umPwID;      // password number for Button4
  TumNumberEdit* umRetry;     // retry count for Button4

  // ---- Members ----
  char OwnDrive = 0;            // the letter of the program's own unit (from its module path)
  AnsiString ProgramDir;        // the folder of the program's module, "X:\"
  AnsiString VenderMatch;       // setup.ini Vender
  AnsiString ProductMatch;      // setup.ini Product
  int FailCount = 0;            // wrong passwords the drive answered in this run
  char FoundDrives[MaxFoundDrives] = {};  // the drive's removable units found by the last scan
  int FoundCount = 0;
  bool HasPassword = false;     // the start query reported a password
  bool PreVista = false;        // Windows major version below 6
  bool CommandsDone = false;    // the scan and the registry step of Timer3 are done; never cleared
  bool AclRevoked = false;      // result of the last GuardMountPoints in mode 0
  int GuardStatus = StopNone;   // a StopReason: outcome of the last cleaning
  int ScanTicks = 0;            // Timer3 ticks since the start (the scan gives up after a bound)
  int CountdownStep = 0;        // the closing countdown's step, 0 to 7
  char OwnSerial[64] = {};      // the USB serial of the own unit's device, when it reports one
  bool AreaOpen = false;        // the protected area is open, as the drive last answered
  enum { StartUndecided, StartOpen, StartLocked, StartLockedOut, StartSetFirst } StartLayout = StartUndecided;
  TSkinView* View = nullptr;    // Form1, or null
  // The unlock and change flows' password block: filled from the edits, sent, and wiped before
  // the handler returns, so that a test can see that nothing of a password stays behind.
  PasswordBlock Block;

  // ---- Handlers ----
  void FormCreate(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btUnLockClick(TObject* Sender);
  void btLockClick(TObject* Sender);
  void btChangePasswordClick(TObject* Sender);
  void cbChangePasswordClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void Timer2Timer(TObject* Sender);
  void Timer3Timer(TObject* Sender);
  void Timer4Timer(TObject* Sender);
  void Timer5Timer(TObject* Sender);
  void CountdownTimerTimer(TObject* Sender);
  void Button1Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void Button5Click(TObject* Sender);

  // ---- Used by the other units ----
  // The final state: everything but the guide and close images disabled, the stop message shown.
  void ShowStopState(int reason);
  // Says that a unit could not be protected against autorun.
  void ShowUnprotected();
  // Says that a unit no longer belongs to the drive the program was started for.
  void ShowDeviceMissing();
  // Finds the drive's removable units (C to Y); true when at least one was found.
  bool ScanDrives();
  // True when the unit's INQUIRY text holds both match texts and the unit belongs to the same USB
  // device as the program's own CD-ROM unit.
  bool IsOwnDevice(char letter);
  // True when the open unit belongs to the USB device the start found (the serial it read then):
  // asked right before every password command and before each step of a unit's cleaning, since
  // between two checks the drive may be swapped for another of the same make.
  bool IsStartDevice(HANDLE handle);
  // The same for a unit by its letter (opened and closed again); false when it cannot be opened.
  bool UnitOfStartDevice(char letter);
  // Reads the initial table into table (2048 bytes) and reports the outcome.
  void ReadInitialTableAndReport(uint8_t* table);
  // The target area the radio buttons choose.
  uint8_t TargetArea() const;

  // ---- Autorun protection ----
  // Cleans every found unit; false only when FoundCount is 0.
  bool CleanDrives();
  // Locates the unit's FAT root directory and marks its autorun.inf directory; true when the last
  // sector read succeeded.
  bool CheckAutorunEntry(char letter);
  bool MarkAutorunDirectory(HANDLE handle, const FatVolumeLayout& layout);
  // Mode 1: list and deny Everyone on MountPoints2; mode 0: revoke and clean up.
  bool GuardMountPoints(int mode);
  void RunCommand(const AnsiString& command, int show);
  AnsiString ReadTextFile(const AnsiString& path);
  // READ(10) / WRITE(10) of count (1..255) sectors of 512 bytes.
  bool ReadSectors(HANDLE handle, uint32_t firstSector, uint8_t* buffer, int count);
  bool WriteSectors(HANDLE handle, uint32_t firstSector, const uint8_t* buffer, int count);
  double BytesToNumber(const uint8_t* buffer, int offset, int count, bool littleEndian);
  AnsiString BytesToText(const uint8_t* buffer, int offset, int count, bool reverse, bool hex);
  bool CleaningFinished = false;  // a cleaning has run to its end: the MountPoints2 deny may go
  bool Cleaning = false;          // a cleaning runs: the timers its paint breaks let through wait
  bool Closing = false;           // FormClose runs: the deny goes whatever else is pending
  bool FolderConfirmed = false;   // the unit's autorun.inf folder was read back marked (NTFS: denied)
  bool OwnDenyAdded = false;      // this run added the deny on MountPoints2 (and only that is revoked)
  bool FolderDenyNeeded = false;  // the unit's volume is protected by a deny on autorun.inf (type 7)
  bool UnitLeftDevice = false;    // the unit being cleaned no longer belongs to the start's device
  bool UnitChecksBounded = false; // a unit's checks run, bounded from UnitChecksStart
  DWORD UnitChecksStart = 0;      // GetTickCount when the unit's checks began

 private:
  // Autorun protection, one unit at a time.
  void CleanUnit(char letter);
  bool RemoveRootFiles(char letter);
  DWORD WaitUntilReady(char letter);
  // Lets the window's events run; false once the unit's checks have had their time.
  bool UnitChecksInTime();
  // The time-out of a sector command: the usual one, or less when the unit's bound comes sooner.
  ULONG SectorTimeout(ULONG usual);
  // CheckAutorunEntry until it reads the volume, within the unit's bound.
  void CheckUnitVolume(char letter);
  // Deletes a file of the unit when the unit still belongs to the drive.
  bool DeleteOnOwnUnit(HANDLE unit, const std::string& path, DWORD attributes);
  bool LooksLikeBootSector(const uint8_t* sector);
  bool LocateFatVolume(HANDLE handle, FatVolumeLayout* layout);
  bool LayoutFromFirstSector(HANDLE handle, const uint8_t* first, FatVolumeLayout* layout);
  bool ReadLayout(const uint8_t* boot, uint32_t start, uint32_t partitionLength, FatVolumeLayout* out);
  bool RootSectorList(HANDLE handle, const FatVolumeLayout& layout, std::vector<uint32_t>* out);
  bool CheckFolderMarker(HANDLE handle, const FatVolumeLayout& layout, uint32_t cluster);
  bool IsFreshFolderSector(const uint8_t* sector, uint32_t cluster, bool fat32);
  void WriteMarker(uint8_t* sector, uint32_t cluster);
  void ShowKeyAccess(const std::vector<std::string>& lines);

  void BuildControls();
  void ReadSetupFile();
  void AddOwnDriveItem();
  void ProbeStartState();
  void ApplyStartLayout();
  void ShowOpenLayout();
  void ShowSetFirstLayout();
  void ShowNoDevice();
  // The common start of the button handlers: the open handle, or INVALID_HANDLE_VALUE after its
  // message.
  HANDLE OpenOwnDrive();
  void HandlePasswordRefusal(const CommandAnswer& answer, const char* prefix, const char* otherFailure);
  void ShowPasswordChanged();
  void OpenFoundDrivesAndCount();
  void RevokeMountPointGuard();
  // The status line of Form1 (nothing without one).
  void ShowStatus(const AnsiString& text, TColor color, bool blink = true);
  void CloseProgram();
  void WipeEdits();
};

extern TfmMain* fmMain;

}  // namespace Sentrel
