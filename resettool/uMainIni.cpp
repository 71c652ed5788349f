// The main window's settings files: Fabreset.ini (search IDs, configuration names, stored password)
// and Installation.ini (key string, support contact).
#include "resettool/uMain.h"

#include <algorithm>

#include "classlib/IniFiles.h"
#include "resettool/DefaultConfig.h"
#include "resettool/uSetup.h"

namespace Fabreset {

namespace {

// Section names shared by LoadMainIni and SaveMainIni, so what one writes the other reads back.
const char* const HardwareSection = "Hardware Set";
const char* const ConfigSection = "ConFile";
const char* const PasswordSection = "PWD";
const char* const InstallationSection = "Installation";
// KeyStringOf falls back to this when Installation.ini has no DesKeyString; KeyPasswordCipher keys
// DES1 with the result.
const char* const DefaultKeyString = "MorvidQQJJ";
// Used both for missing keys and when a new Fabreset.ini is written; they differ from the 0x178C
// and 0x2002 the ID edits start with.
constexpr int DefaultSearchVid = 7055;  // 0x1B8F
constexpr int DefaultSearchPid = 512;   // 0x0200

}  // namespace

AnsiString InstallationFilePath() { return ExeDir + "Installation.ini"; }

// Opens the file afresh on each call, so an edited Installation.ini is read the next time the
// cipher is keyed.
AnsiString KeyStringOf(const AnsiString& installationFile) {
  return TIniFile(installationFile).ReadString(InstallationSection, "DesKeyString", DefaultKeyString);
}

AnsiString SupportContactOf(const AnsiString& installationFile) {
  return TIniFile(installationFile).ReadString(InstallationSection, "SupportContact", "");
}

void TfmMain::LoadMainIni(const AnsiString& path) {
  ComboBox1->Items->Clear();  // the box keeps its text
  if (FileExists(path)) {
    TMemIniFile ini(path);
    edVID->Value = ini.ReadInteger(HardwareSection, "S_VID", DefaultSearchVid);
    edPID->Value = ini.ReadInteger(HardwareSection, "S_PID", DefaultSearchPid);
    // The cast keeps the low 16 bits: an Alt_VID of 0x11234 becomes 0x1234.
    Alt_VID = uint16_t(ini.ReadInteger(HardwareSection, "Alt_VID", DefaultAltVid));
    Alt_PID = uint16_t(ini.ReadInteger(HardwareSection, "Alt_PID", DefaultAltPid));
    DefaultConfigName = ini.ReadString(ConfigSection, "Default File", "Default");
    StoredPassword = ini.ReadString(PasswordSection, "Password", "");
    // A Count beyond the File keys that are there adds nothing: the names end at the first gap.
    int count = std::min(ini.ReadInteger(ConfigSection, "Count", 1), MaxConfigNames);
    // The loop stops at the first missing key: with keys File0 and File2 only, just File0's name
    // is added.
    for (int i = 0; i < count; ++i) {
      AnsiString key = "File" + IntToStr(i);
      if (!ini.ValueExists(ConfigSection, key)) break;
      ComboBox1->Items->Add(ini.ReadString(ConfigSection, key, ""));
    }
  } else {
    DefaultConfigName = "Default";
    StoredPassword = "";
    // A missing file is written with the defaults; the ID edits keep the values they were created
    // with.
    try {
      ReplaceIniFile(path, false, [](TIniFile& ini) {
        ini.WriteInteger(HardwareSection, "S_VID", DefaultSearchVid);
        ini.WriteInteger(HardwareSection, "S_PID", DefaultSearchPid);
        ini.WriteInteger(HardwareSection, "Alt_VID", DefaultAltVid);
        ini.WriteInteger(HardwareSection, "Alt_PID", DefaultAltPid);
        ini.WriteInteger(HardwareSection, "Setting", 0);
        ini.WriteInteger(ConfigSection, "Count", 1);
        ini.WriteString(ConfigSection, "File0", "Default");
        ini.WriteString(ConfigSection, "Default File", "Default");
        ini.WriteString(PasswordSection, "Password", "");
      });
    } catch (const Exception& e) {
      // The window is set up with the defaults all the same.
      Application->ShowException(&e);
    }
  }
  // The match ignores case; when no name matches, ItemIndex is left as it was and the box keeps
  // its text.
  TStrings* names = ComboBox1->Items;
  for (int i = 0; i < names->Count; ++i)
    if (SameText(names->Strings[i], DefaultConfigName)) {
      ComboBox1->ItemIndex = i;
      break;
    }
}

// Rewrites every key from the window: names past MaxConfigNames are dropped, and Default File
// takes the box's current text even when that text is not in the list.
void TfmMain::SaveMainIni(const AnsiString& path) {
  ReplaceIniFile(path, false, [this](TIniFile& ini) {
    ini.WriteInteger(HardwareSection, "S_VID", edVID->Value);
    ini.WriteInteger(HardwareSection, "S_PID", edPID->Value);
    ini.WriteInteger(HardwareSection, "Alt_VID", Alt_VID);
    ini.WriteInteger(HardwareSection, "Alt_PID", Alt_PID);
    TStrings* names = ComboBox1->Items;
    int count = std::min(int(names->Count), MaxConfigNames);
    ini.WriteInteger(ConfigSection, "Count", count);
    for (int i = 0; i < count; ++i) ini.WriteString(ConfigSection, "File" + IntToStr(i), names->Strings[i]);
    ini.WriteString(ConfigSection, "Default File", ComboBox1->Text);
    ini.WriteString(PasswordSection, "Password", StoredPassword);
  });
}

// The edit values are narrowed to 16 bits; RescanDrives passes these IDs to
// EnumerateHostControllers.
UsbSearchIds TfmMain::SearchIds() const {
  UsbSearchIds ids;
  ids.search = {uint16_t(edVID->Value), uint16_t(edPID->Value)};
  ids.alt = {Alt_VID, Alt_PID};
  return ids;
}

}  // namespace Fabreset
