// Start-up and end of the main window: the version in its caption, the work folders, its life's
// events and the configuration box.
#include "resettool/uMain.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "resettool/Programstr.h"
#include "resettool/TextNumbers.h"
#include "resettool/uMainShared.h"
#include "resettool/uSetup.h"

namespace Fabreset {

// Stays all zero until ReadExeVersion succeeds, in which case the caption reads 0.0.0.0.
FixedFileVersion FileVersion{};

// Reads the root block "\\" of the version resource. It is copied only when the block is at least
// as large as the structure, so any failure leaves FileVersion zeroed.
void ReadExeVersion(const AnsiString& fileName) {
  FileVersion = {};
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &handle);
  if (size == 0) return;
  std::vector<char> info(size);
  void* root = nullptr;
  UINT rootSize = 0;
  if (GetFileVersionInfoA(fileName.c_str(), 0, size, info.data()) &&
      VerQueryValueA(info.data(), "\\", &root, &rootSize) && root && rootSize >= sizeof(FixedFileVersion))
    std::memcpy(&FileVersion, root, sizeof FileVersion);
}

// CreateDir makes one folder level, so the three folders are made only when ExeDir itself exists.
// A folder that already exists is left as it is.
void CreateWorkFolders() {
  for (const char* name : {"LogFiles\\", "ImageFiles\\", "IniFiles\\"}) {
    AnsiString folder = ExeDir + name;
    if (!DirectoryExists(folder)) CreateDir(folder);
  }
}

// ---- Window life -------------------------------------------------------------------------------

void TfmMain::FormCreate(TObject*) {
  ClientWidth = ClientWidthOf(OperatorViewWidth);
  SetViewHeight(OperatorViewHeight);
  if (plColumn[0]) plColumn[0]->Width = 249;
  Button3->TabStop = false;
  if (ProgramStrings) ProgramStrings->ApplyStrings(this, false, "");
  for (int32_t& flag : RunFlags) flag = 0;
  AutoStep = 0;
  CreateWorkFolders();
  LoadMainIni(ExeDir + "Fabreset.ini");
  PollingEnabled = 1;
  SupportContact = SupportContactOf(InstallationFilePath());
  KeyPasswordCipher();
  // Creates only the locks that CreateSlotColumns has not already made, so both orders end with
  // one of each lock.
  for (TCriticalSection** lock : {&RunFlagLock, &DisplayLock, &FinishLock})
    if (!*lock) *lock = new TCriticalSection;
  Timer1->Enabled = true;
  RunStarted = 0;
  ReadExeVersion(Application->ExeName);
  char version[64];
  std::snprintf(version, sizeof version, " [Version : %u.%u.%u.%u]", unsigned(FileVersion.dwFileVersionMS >> 16),
                unsigned(FileVersion.dwFileVersionMS & 0xFFFF), unsigned(FileVersion.dwFileVersionLS >> 16),
                unsigned(FileVersion.dwFileVersionLS & 0xFFFF));
  Caption = AnsiString("Lockwarden Reset Tool") + version;
  Memo1->Clear();
  for (const char* line : {"Click [RESET] to restore the drive to Factory settings.", "", "WARNING!!!", "",
                           "All data in it will be lost."})
    Memo1->Lines->Add(line);
}

void TfmMain::FormShow(TObject*) {
  ConfigName = ComboBox1->Text;
  LoadConfiguration();
}

// Both timers stop first, so no tick runs while the log and the locks go. The file that InEXE1
// extracted is deleted when it has a name.
void TfmMain::FormDestroy(TObject*) {
  Timer1->Enabled = false;
  Timer3->Enabled = false;
  AnsiString extracted = InEXE1->GetFileName();
  if (!extracted.empty()) DeleteFile(extracted);
  delete RunLog;
  RunLog = nullptr;
  FreeAndNil(RunFlagLock);
  FreeAndNil(DisplayLock);
  FreeAndNil(FinishLock);
}

void TfmMain::FormCloseQuery(TObject*, bool& CanClose) {
  // When no run is in progress, CanClose keeps the value it came with.
  if (!RunInProgress()) return;
  CanClose = false;
  Application->MessageBox(MessageText(MsgCloseDuringRun), "", MB_OK | MB_ICONWARNING);
}

// ---- The configuration box ---------------------------------------------------------------------

void TfmMain::ComboBox1Change(TObject*) {
  ConfigName = ComboBox1->Text;
  // Every keystroke lands here: a name that names no configuration yet is loaded when it is used,
  // so that typing a name makes no folders for each of its prefixes.
  if (ComboBox1->Items->IndexOf(ConfigName) < 0 && !FileExists(ConfigFilePath(ConfigName))) {
    // The load is only marked as pending; LoadConfiguration clears the mark whenever it runs.
    ConfigLoadPending = true;
    return;
  }
  LoadConfiguration();
}

// Clears the pending mark even when the setup window does not exist and nothing is loaded.
void TfmMain::LoadConfiguration() {
  ConfigLoadPending = false;
  if (!fmSetup) return;
  LoadSetupIni(fmSetup, ConfigFilePath(ConfigName));
  ShowSettingsInMainWindow(fmSetup);
}

// Item 0 is never deleted. Otherwise the selection moves to item 0 first and the old item is then
// removed. Typed text that matches no item (index -1) only resets the selection.
void TfmMain::Button6Click(TObject*) {
  int old = ComboBox1->ItemIndex;
  if (old == 0) return;
  ComboBox1->ItemIndex = 0;
  if (old >= 0) ComboBox1->Items->Delete(old);
}

}  // namespace Fabreset
