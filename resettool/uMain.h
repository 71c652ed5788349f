// The main window Fabreset::TfmMain: what other units use of it so far (the search IDs of the USB
// walk, the serial label, the carried default configuration), the main settings file and the login.
#pragma once

#include "classlib/DES.h"
#include "classlib/Forms.h"
#include "classlib/InExe.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"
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

  // ---- Stand-ins for the main window's own controls, until they land (the merge keeps one of each)
  TComboBox* ComboBox1;   // configuration names; its text is the selected configuration
  TButton* btnSetup;      // shows or hides the login box
  TLabel* lbVID;          // information labels of the selected configuration
  TLabel* lbPID;
  TLabel* lbVINFO;
  TLabel* lbPINFO;
  TLabel* lbFixSize;
  TLabel* lbVERINFO;
  TLabel* lbRamName;
  TLabel* lbMPFwVer;
  uint32_t LastDriveMask = 0;  // 0 forces a rescan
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
