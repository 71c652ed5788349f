// The settings window Fabreset::TfmSetup, which holds the selected configuration's settings for the
// whole program, and the configuration files: LoadSetupIni, SaveSetupIni and the serial hand-over.
#pragma once

#include <cstdint>
#include <functional>

#include "classlib/ComCtrls.h"
#include "classlib/Forms.h"
#include "classlib/IniFiles.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"
#include "driveaccess/Ucmdset.h"

namespace Fabreset {

class TfmSetup : public TForm {
 public:
  // Builds the window with its controls in their start state; OnCreate is FormCreate. From here on
  // until the window is freed, identification reads its settings from this window.
  explicit TfmSetup(TComponent* owner);
  ~TfmSetup() override;

  // ---- Flash
  TGroupBox* gbFlash;
  TCheckBox* chkAuto;            // AutoDetect
  TComboBox* cbFlashVendor;      // FlashVendor: makers of HWConfig.INI's Vendor List
  TComboBox* cbFlashType;        // FlashType: lines of the maker's section
  TComboBox* cbMemNumber;        // MemNumber
  TComboBox* cbFlashChannel;     // FlashChannel
  TComboBox* cbFlashSpeed;       // FlashSpeed
  TComboBox* cbECC;              // ECC: allowed bit errors = item index
  // ---- Production modes
  TGroupBox* gbMP;
  TRadioButton* rbNGFW;          // DGFW false
  TRadioButton* rbDGFW;          // DGFW true
  TComboBox* cbNGMPType;         // NGMPType
  TComboBox* cbDGMPType;         // DGMPType
  TCheckBox* cbBuildDFTable;     // not stored; starts checked
  TComboBox* cbScanType;         // ScanType
  TComboBox* cbScanPattern;      // ScanPattern
  // ---- Format
  TGroupBox* gbFormat;
  TComboBox* cbFlTest;           // FormatMode
  TLabel* Label12;               // caption of edResBlock
  TumNumberEdit* edResBlock;     // ReserveBlock
  TumNumberEdit* edFixSize;      // FixSize, MB; 0 = the whole flash
  TumNumberEdit* edParamSize;    // ParamSize, KB
  // ---- Disk and logical units
  TGroupBox* gbDisk;
  TComboBox* cbDiskNumber;       // LunNamber: units - 1
  TCheckBox* chkBoot;            // BootFunction
  TPageControl* PageControl1;
  TTabSheet* TabSheet1;
  TTabSheet* TabSheet2;
  TTabSheet* TabSheet3;
  TTabSheet* TabSheet4;
  TEdit* edLun1VInf;             // LunNVID
  TEdit* edLun2VInf;
  TEdit* edLun3VInf;
  TEdit* edLun4VInf;
  TEdit* edLun1PInf;             // LunNPID
  TEdit* edLun2PInf;
  TEdit* edLun3PInf;
  TEdit* edLun4PInf;
  TEdit* edLun1Ver;              // LunNVer
  TEdit* edLun2Ver;
  TEdit* edLun3Ver;
  TEdit* edLun4Ver;
  TEdit* edLun1Val;              // LunNLable
  TEdit* edLun2Val;
  TEdit* edLun3Val;
  TEdit* edLun4Val;
  TumNumberEdit* edLun1Size;     // LunNSize, MB; 0 = the rest of the disk
  TumNumberEdit* edLun2Size;
  TumNumberEdit* edLun3Size;
  TumNumberEdit* edLun4Size;
  TComboBox* cbLun1Type;         // LunNType: 0 removable disk, 1 CD-ROM
  TComboBox* cbLun2Type;
  TComboBox* cbLun3Type;
  TComboBox* cbLun4Type;
  // ---- USB identity
  TGroupBox* gbDevice;
  TumNumberEdit* edVID;          // VendorID, hexadecimal
  TumNumberEdit* edPID;          // ProductID, hexadecimal
  TEdit* edVInfo;                // VendorInfo
  TEdit* edPInfo;                // ProductInfo
  TEdit* edVer;                  // VersionInfo
  TumNumberEdit* edSN1;          // the serial text shown (StartValue is written only)
  // ---- LEDs
  TGroupBox* gbLED;
  TComboBox* cbLED1;             // LEDIdle
  TComboBox* cbLED3;             // LEDBusy
  TButton* btnOK;
  TButton* btnCancel;

  // Fields outside the controls.
  AnsiString SerialValue;        // serial text of the drive; advanced by the initial table
  uint8_t FlashId[6] = {};       // ID bytes 0..5 of the manually chosen flash type
  AnsiString RamsDir;            // ExeDir + "Rams\"
  AnsiString RamName;            // firmware folder of the manually chosen flash type
  AnsiString MpFwVersion;        // firmware file name in manual mode (always empty)
  AnsiString Lun1Path;           // unit 1: boot image, or the FS1\ folder
  AnsiString Lun2Path;           // the FS2\ .. FS4\ folders
  AnsiString Lun3Path;
  AnsiString Lun4Path;
  bool DebugLog = false;         // the worker's per-device debug log gets its name
  // The configuration file last loaded when it is there but holds no [Disk Setting] section (every
  // unit setting then read as its default), else empty: a run refuses to start on it.
  AnsiString FileWithoutDiskSetting;

  // Handlers.
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  // The checks before saving (reserved blocks even, ValidateLunSizes, a CD-ROM unit 1 that holds
  // its image), then the save; only a successful save updates the main window (its labels, the
  // configuration name in ComboBox1, a rescan) and closes the window. A failed check or save
  // leaves the window open and the main window as it was.
  void btnOKClick(TObject* Sender);
  // Reloads the configuration (discarding the edits), refreshes the main window, asks for a
  // rescan and closes the window, also when the reload reports an error.
  void btnCancelClick(TObject* Sender);
  void edResBlockExit(TObject* Sender);
  void chkAutoClick(TObject* Sender);
  void rbNGFWClick(TObject* Sender);
  void rbDGFWClick(TObject* Sender);
  void cbFlashVendorChange(TObject* Sender);
  void cbFlashTypeChange(TObject* Sender);
  void cbDiskNumberChange(TObject* Sender);
  void edFixSizeChange(TObject* Sender);
  void edLun1SizeChange(TObject* Sender);
  void edLun2SizeChange(TObject* Sender);
  void edLun3SizeChange(TObject* Sender);

  // The flash-part lists of HWConfig.INI (path): the makers, the part texts of a maker's lines,
  // and FlashId, RamName and MpFwVersion from the line at index. A missing file, or an index that
  // names no line, changes nothing; an ID field that is no number raises EConvertError with the
  // bytes before it taken and RamName kept.
  void LoadFlashVendors(const AnsiString& path);
  void LoadFlashTypes(const AnsiString& path, const AnsiString& maker);
  void ParseFlashType(const AnsiString& path, const AnsiString& maker, int index);

  // A system message box without owner: warning icon, one OK button.
  void ShowWarningBox(const AnsiString& caption, const AnsiString& text);
  // The unit sizes of the used units (cbDiskNumber) fit the fixed capacity with the hidden area,
  // and at most one of them is 0; false after the box of the first rule that fails. Sums are made
  // without overflow; without a selection in cbDiskNumber both rules pass.
  bool ValidateLunSizes();

  // The edits and boxes of logical unit n (1..4).
  struct UnitControls {
    TEdit* vendor;
    TEdit* product;
    TEdit* revision;
    TEdit* label;
    TumNumberEdit* size;
    TComboBox* type;
    AnsiString* path;
  };
  UnitControls Unit(int n);

 private:
  // Identification's view of the window: every answer comes from the live controls and fields.
  class IdentificationReader : public IdentifySettings {
   public:
    explicit IdentificationReader(const TfmSetup& form) : form_(form) {}
    bool AutoDetect() const override;
    int ExpectedChipEnables() const override;
    void ManualFlashId(uint8_t out[6]) const override;
    int EccLimit() const override;
    bool DownGrade() const override;
    std::string RamsDir() const override;

   private:
    const TfmSetup& form_;
  };
  IdentificationReader identificationReader_{*this};

  void BuildFlashGroup();
  void BuildModeGroup();
  void BuildFormatGroup();
  void BuildDiskGroup();
  void BuildUnitSheet(int n, TTabSheet* sheet);
  void BuildDeviceGroup();
  void BuildLedGroup();
  // edFixSize - edParamSize / 1024 - the sizes of the units before unit n.
  int RestOfDiskBefore(int n);
  // The parity check of the reserved blocks with its box, colours and focus; true when even.
  bool CheckReservedBlocks();
  // A CD-ROM unit 1 must be able to hold its image (Lun1Path); true when it can or unit 1 is none.
  bool CheckCdromImage();
};

// Fills the settings window from the configuration file at path, or from the carried default
// configuration when the file does not exist or ConfigName is empty (every key at its default when
// that is gone too), and makes the Rams\ folder and the units' FS folders under
// ImageFiles\ConfigName\ (none for an empty name). Any other ConfigName that is not one plain file
// name is refused with a warning and nothing changes. A flash-part line that does not convert is
// raised (EConvertError) after the rest loaded.
void LoadSetupIni(TfmSetup* form, const AnsiString& path);
// Writes the window's settings to the configuration file at path, keeping the keys it does not
// write. The file is replaced whole or not at all: a failure (EConvertError for an edVID or edPID
// text that is no hexadecimal number, EIniFileException "Unable to write to <path>") leaves the old
// file as it was. A ConfigName that is not one plain file name is refused with a warning and false
// is returned; true when the file was written.
bool SaveSetupIni(TfmSetup* form, const AnsiString& path);
// Writes an INI file whole or not at all: write fills a new file beside path (a copy of the old one
// when keepOtherKeys, else empty), which then replaces path. On any failure the new file is
// removed and path is left as it was; a write failure raises EIniFileException "Unable to write
// to <path>", other errors of write pass unchanged.
void ReplaceIniFile(const AnsiString& path, bool keepOtherKeys, const std::function<void(TIniFile&)>& write);
// The main window's information labels from the settings (the vendor and product IDs and texts,
// the fixed capacity, the version, and the firmware folder and file in manual mode).
void ShowSettingsInMainWindow(TfmSetup* form);
// SerialValue and the edSN1 text := the main window's Label13, taken on the GUI thread (workers
// call this while holding IniLock). The path is not used.
void TakeSerialFromMain(TfmSetup* form, const AnsiString& path);
// Has no effect: the advanced serial stays in SerialValue only.
void StoreSerialValue(TfmSetup* form, const AnsiString& path);

// ExeDir + "IniFiles\" + name + ".ini".
AnsiString ConfigFilePath(const AnsiString& name);

// The chip enables per channel that an item of cbMemNumber expects: 0 for the default item (any
// count), -1 for no item or one the list does not have.
int ChipEnablesOfMemNumber(int itemIndex);

extern TfmSetup* fmSetup;

}  // namespace Fabreset
