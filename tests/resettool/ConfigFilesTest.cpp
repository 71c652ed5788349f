// The configuration files: defaults, the carried default, load and save round trips, bad values,
// refused names and a save that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "classlib/Classes.h"
#include "classlib/IniFiles.h"
#include "driveaccess/Ucmdset.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "tests/resettool/SettingsFixture.h"

namespace {

using Fabreset::fmMain;
using Fabreset::fmSetup;
using Fabreset::TfmMain;
using Fabreset::TfmSetup;
using resettool_test::WithCrLf;

// Reads a file under the source tree in binary mode, so its CR/LF line ends reach the caller
// unchanged; a file that cannot be opened gives an empty string.
std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(LOCKWARDEN_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program folder with HWConfig.INI, the main window and the settings window.
class ConfigFixture : public resettool_test::SettingsFixture {
 protected:
  // The tables below expect StartValue to read this caption after a load, whatever their column.
  ConfigFixture() {
    CreateWindows();
    fmMain->Label13->Caption = "0123456789AB";
  }

  // Every helper works on the file named by the fixture's ConfigName, so a test that changes
  // ConfigName moves all of them at once.
  AnsiString configPath() const { return Fabreset::ConfigFilePath(ConfigName); }
  void writeConfig(const std::string& text) { folder.write("IniFiles/" + ConfigName + ".ini", text); }
  std::string readConfig() const { return folder.read("IniFiles/" + ConfigName + ".ini"); }
  // The result of the load is dropped here; tests that need it call the function directly.
  void load() { Fabreset::LoadSetupIni(form, configPath()); }
  void save() { Fabreset::SaveSetupIni(form, configPath()); }
};

// ---- Defaults ------------------------------------------------------------------------------------

// One setting as the window holds it, read as text so that every kind fits one table.
struct Setting {
  std::string name;
  // Turns the window's control into text, so combo boxes, check boxes, number edits and edits can
  // share one expectation column.
  std::function<std::string(TfmSetup*)> read;
  const char* onEmptyFile;      // the key's default
  const char* fromCarriedFile;  // what the carried default configuration gives
};

// Gives -1 when nothing is selected, which is how a value outside the list shows up.
std::string Index(TComboBox* box) { return std::to_string(int(box->ItemIndex)); }
std::string Checked(bool checked) { return checked ? "1" : "0"; }
// Truncates the edit's value to int before printing it.
std::string Value(TumNumberEdit* edit) { return std::to_string(int(edit->Value)); }

// The name is the file's key and is printed only in failure messages. DGFW joins the two radio
// buttons, so "10" means rbDGFW checked and rbNGFW not. Only the four device texts and ids differ
// between the two columns.
const Setting FixedSettings[] = {
    {"NGMPType", [](TfmSetup* f) { return Index(f->cbNGMPType); }, "0", "0"},
    {"DGMPType", [](TfmSetup* f) { return Index(f->cbDGMPType); }, "0", "0"},
    {"ScanType", [](TfmSetup* f) { return Index(f->cbScanType); }, "0", "0"},
    {"ScanPattern", [](TfmSetup* f) { return Index(f->cbScanPattern); }, "0", "0"},
    {"ECC", [](TfmSetup* f) { return Index(f->cbECC); }, "0", "0"},
    {"DGFW", [](TfmSetup* f) { return Checked(f->rbDGFW->Checked) + Checked(f->rbNGFW->Checked); }, "10", "10"},
    {"AutoDetect", [](TfmSetup* f) { return Checked(f->chkAuto->Checked); }, "1", "1"},
    {"FlashVendor", [](TfmSetup* f) { return Index(f->cbFlashVendor); }, "0", "0"},
    {"FlashType", [](TfmSetup* f) { return Index(f->cbFlashType); }, "0", "0"},
    {"MemNumber", [](TfmSetup* f) { return Index(f->cbMemNumber); }, "0", "0"},
    {"FlashChannel", [](TfmSetup* f) { return Index(f->cbFlashChannel); }, "0", "0"},
    {"FlashSpeed", [](TfmSetup* f) { return Index(f->cbFlashSpeed); }, "0", "0"},
    {"FormatMode", [](TfmSetup* f) { return Index(f->cbFlTest); }, "0", "0"},
    {"ReserveBlock", [](TfmSetup* f) { return Value(f->edResBlock); }, "0", "0"},
    {"FixSize", [](TfmSetup* f) { return Value(f->edFixSize); }, "0", "0"},
    {"ParamSize", [](TfmSetup* f) { return Value(f->edParamSize); }, "0", "0"},
    {"LunNamber", [](TfmSetup* f) { return Index(f->cbDiskNumber); }, "0", "0"},
    {"BootFunction", [](TfmSetup* f) { return Checked(f->chkBoot->Checked); }, "0", "0"},
    {"StartValue", [](TfmSetup* f) { return std::string(f->edSN1->Text); }, "0123456789AB", "0123456789AB"},
    {"VendorID", [](TfmSetup* f) { return std::string(f->edVID->Text); }, "0000", "19F5"},
    {"ProductID", [](TfmSetup* f) { return std::string(f->edPID->Text); }, "0000", "1382"},
    {"VendorInfo", [](TfmSetup* f) { return std::string(f->edVInfo->Text); }, "USB Mass", "USB"},
    {"ProductInfo", [](TfmSetup* f) { return std::string(f->edPInfo->Text); }, "Storage", "Mass Storage"},
    {"VersionInfo", [](TfmSetup* f) { return std::string(f->edVer->Text); }, "2.00", "2.00"},
    {"LEDIdle", [](TfmSetup* f) { return Index(f->cbLED1); }, "0", "0"},
    {"LEDBusy", [](TfmSetup* f) { return Index(f->cbLED3); }, "0", "0"},
    {"Debug", [](TfmSetup* f) { return Checked(f->DebugLog); }, "0", "0"},
};

// Every setting: the fixed ones, then the six keys of each unit.
std::vector<Setting> BuildAllSettings() {
  // Starts from the fixed keys, so AllSettings keeps their order first.
  std::vector<Setting> all(std::begin(FixedSettings), std::end(FixedSettings));
  static const std::string names[] = {"Lun1", "Lun2", "Lun3", "Lun4"};
  // The carried default names unit n "Lun" followed by n-1, while its key is "Lun" followed by n;
  // for example Lun2Lable holds "Lun1".
  static const std::string labels[] = {"Lun0", "Lun1", "Lun2", "Lun3"};
  for (int n = 1; n <= 4; ++n) {
    // The pointer stays valid because it points into a static array.
    const char* lun = names[n - 1].c_str();
    auto key = [lun](const char* k) { return std::string(lun) + k; };
    // Builds a reader for the edit that pick chooses from unit n's controls, with n captured by
    // value so each row reads its own unit.
    auto text = [n](auto pick) { return [n, pick](TfmSetup* f) { return std::string(pick(f->Unit(n))->Text); }; };
    all.push_back({key("VID"), text([](auto u) { return u.vendor; }), "USB NAND", "USB NAND"});
    all.push_back({key("PID"), text([](auto u) { return u.product; }), "FLASH DISK", "FLASH DISK"});
    all.push_back({key("Ver"), text([](auto u) { return u.revision; }), "2.00", "2.00"});
    all.push_back({key("Lable"), text([](auto u) { return u.label; }), "", labels[n - 1].c_str()});
    all.push_back({key("Size"), [n](TfmSetup* f) { return Value(f->Unit(n).size); }, "0", "0"});
    // The built-in lists of units 2 and 3 have no CD-ROM item, so the default 1 selects nothing.
    all.push_back({key("Type"), [n](TfmSetup* f) { return Index(f->Unit(n).type); }, n == 1 || n == 4 ? "1" : "-1",
                   "0"});
  }
  return all;
}

// Built once at start-up; FixedSettings must stay above it, because dynamic initialization in one
// file follows the order of definition.
const std::vector<Setting> AllSettings = BuildAllSettings();

// Sets every setting away from its default, so that a load must set each one.
void Scramble(TfmSetup* f) {
  // -1 differs from every index default, including 1 for the Type boxes of units 1 and 4.
  for (TComboBox* box : {f->cbNGMPType, f->cbDGMPType, f->cbScanType, f->cbScanPattern, f->cbECC, f->cbMemNumber,
                         f->cbFlashChannel, f->cbFlashSpeed, f->cbFlTest, f->cbDiskNumber, f->cbLED1, f->cbLED3})
    box->ItemIndex = -1;
  // Checking rbNGFW turns the DGFW reading into "01", away from its "10" default.
  f->rbNGFW->Checked = true;
  f->chkAuto->Checked = false;
  f->chkBoot->Checked = true;
  // 77 differs from every numeric default of 0, so a load that skips a key leaves a visible 77.
  for (TumNumberEdit* edit : {f->edResBlock, f->edFixSize, f->edParamSize}) edit->Value = 77;
  for (TEdit* edit : {static_cast<TEdit*>(f->edSN1), static_cast<TEdit*>(f->edVID), static_cast<TEdit*>(f->edPID),
                      static_cast<TEdit*>(f->edVInfo), static_cast<TEdit*>(f->edPInfo), static_cast<TEdit*>(f->edVer)})
    edit->Text = "zz";
  for (int n = 1; n <= 4; ++n) {
    TfmSetup::UnitControls u = f->Unit(n);
    for (TEdit* edit : {u.vendor, u.product, u.revision, u.label}) edit->Text = "zz";
    u.size->Value = 77;
    u.type->ItemIndex = -1;
  }
  f->DebugLog = true;
}

// With no keys at all, each setting must come from its key's own default, and no message box may
// be shown.
TEST_F(ConfigFixture, EveryKeyReadsItsDefaultFromAnEmptyFile) {
  writeConfig("");
  Scramble(form);
  load();
  for (const Setting& s : AllSettings) EXPECT_EQ(s.read(form), s.onEmptyFile) << s.name;
  EXPECT_TRUE(boxes.calls.empty());
}

// A file that is there but holds no unit settings is marked for the run to refuse; the carried
// default and a file with the section are not, and a save that writes every key clears the mark.
TEST_F(ConfigFixture, AFileWithoutUnitSettingsIsMarkedForTheRun) {
  // Each case is loaded on its own; marked means the file's path ends up in
  // FileWithoutDiskSetting.
  const struct {
    const char* name;
    const char* text;  // nullptr: no file
    bool marked;
  } cases[] = {
      {"empty", "", true},
      {"other sections", "[Device Setting]\r\nVendorID=7055\r\n", true},
      {"header without keys", "[Disk Setting]\r\n[LED Setting]\r\nLEDIdle=1\r\n", true},
      {"one key of the section", "[disk setting]\r\nLun1Type=0\r\n", false},
      {"no file", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first so that "no file" really has none and no case sees the previous case's file.
    std::filesystem::remove(folder.host("IniFiles/" + ConfigName + ".ini"));
    if (c.text) writeConfig(c.text);
    // A stale value makes sure a load that does not mark the file also clears the mark.
    form->FileWithoutDiskSetting = "stale";
    load();
    EXPECT_EQ(form->FileWithoutDiskSetting, c.marked ? Fabreset::ConfigFilePath(ConfigName) : AnsiString());
  }
  // An empty file is marked; a save that writes every key must clear the mark, and a reload of the
  // saved file must not set it again.
  writeConfig("");
  load();
  ASSERT_TRUE(Fabreset::SaveSetupIni(form, Fabreset::ConfigFilePath(ConfigName)));
  EXPECT_EQ(form->FileWithoutDiskSetting, "");
  load();
  EXPECT_EQ(form->FileWithoutDiskSetting, "");
}

// A configuration file that repeats the [Disk Setting] header: the units' settings come from the
// first section of the name alone, and a save changes that section and keeps the repeated one.
TEST_F(ConfigFixture, ARepeatedDiskSettingHeaderIsNotRead) {
  // Section names are matched without regard to case, so this lowercase header repeats [Disk
  // Setting]; none of its four keys may be read.
  const std::string repeated = "[disk setting]\r\nLunNamber=2\r\nLun1Type=0\r\nLun1VID=SECOND\r\nLun2Size=5\r\n";
  const struct {
    const char* name;
    std::string text;
    int units;           // cbDiskNumber's index
    int unit1Type;       // cbLun1Type's index
    const char* vendor;  // unit 1's INQUIRY vendor
    bool marked;         // refused by the run as a file without unit settings
  } cases[] = {
      {"after a full section", "[Disk Setting]\r\nLunNamber=0\r\nLun1Type=1\r\n[Device Setting]\r\n" + repeated, 0, 1,
       "USB NAND", false},
      {"after a header without keys", "[Disk Setting]\r\n[Device Setting]\r\nVendorID=7055\r\n" + repeated, 0, 1,
       "USB NAND", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(c.text);
    // Scrambled before each load so that every expectation below must come from this load.
    Scramble(form);
    load();
    EXPECT_EQ(form->cbDiskNumber->ItemIndex, c.units);
    EXPECT_EQ(form->cbLun1Type->ItemIndex, c.unit1Type);
    EXPECT_EQ(std::string(form->edLun1VInf->Text), c.vendor);
    // 0 is the key's default; the repeated section's Lun2Size=5 is not used.
    EXPECT_EQ(form->edLun2Size->Value, 0);
    EXPECT_EQ(form->FileWithoutDiskSetting, c.marked ? configPath() : AnsiString());
  }
  // The save starts from the second case's file, which still holds the repeated section.
  form->cbDiskNumber->ItemIndex = 1;
  save();
  std::string saved = readConfig();
  ASSERT_NE(saved.find(repeated), std::string::npos) << "the repeated section stays as it was";
  // The first section is written back under its proper header with the new value and stays before
  // the repeated one.
  EXPECT_LT(saved.find("[Disk Setting]\r\nLunNamber=1\r\n"), saved.find(repeated)) << "the first one took the keys";
  // A plain TIniFile also reads the first section's value, so both readers agree on 1.
  EXPECT_EQ(TIniFile(configPath()).ReadInteger("Disk Setting", "LunNamber", -1), 1);
  Scramble(form);
  load();
  EXPECT_EQ(form->cbDiskNumber->ItemIndex, 1);
  // The saved file now holds a full first section, so it is no longer marked.
  EXPECT_EQ(form->FileWithoutDiskSetting, "");
}

// The fixture's folder has no Test.ini, so the load falls to the default carried in the program.
TEST_F(ConfigFixture, AMissingFileLoadsTheCarriedDefault) {
  Scramble(form);
  load();
  for (const Setting& s : AllSettings) EXPECT_EQ(s.read(form), s.fromCarriedFile) << s.name;
  // The carried DGFW of "10" enables the DGFW list and disables the NGFW one.
  EXPECT_TRUE(form->cbDGMPType->Enabled);
  EXPECT_FALSE(form->cbNGMPType->Enabled);
  // Loading the carried default does not create the configuration file.
  EXPECT_FALSE(folder.exists("IniFiles/Test.ini"));
}

TEST_F(ConfigFixture, WithoutTheCarriedFileEveryKeyIsItsDefault) {
  // The carried default is extracted to a file on disk; deleting that file leaves only the keys'
  // own defaults.
  std::string extracted = fmMain->InEXE1->GetFileName();
  ASSERT_FALSE(extracted.empty());
  ASSERT_TRUE(DeleteFile(extracted));
  Scramble(form);
  load();
  for (const Setting& s : AllSettings) EXPECT_EQ(s.read(form), s.onEmptyFile) << s.name;
}

TEST(CarriedDefaultTest, IsTheReadableTextWithWindowsLineEnds) {
  testing_support::TempRig rig;
  TfmMain* main = new TfmMain(nullptr);
  std::string text = main->InEXE1->Contents();
  // The carried text equals the source file with Windows line ends, 417 bytes long.
  EXPECT_EQ(text, WithCrLf(SourceFile("resettool/DefaultConfig.ini")));
  EXPECT_EQ(text.size(), 417u);
  std::string extracted = main->InEXE1->GetFileName();
  main->Free();
  // The extracted copy is removed when the main window is freed.
  EXPECT_EQ(GetFileAttributesA(extracted.c_str()), INVALID_FILE_ATTRIBUTES);  // removed with the window
}

// ---- Round trip ----------------------------------------------------------------------------------

TEST_F(ConfigFixture, SaveWritesEveryKeyAndLoadGivesItBack) {
  // Keys the window does not manage, such as GSize and Lun1Folder, must survive the save.
  writeConfig("[External Setting]\r\nDebug=KQTW\r\n[Disk Setting]\r\nGSize=5\r\nLun1Folder=x\r\n");
  load();
  form->cbNGMPType->ItemIndex = 3;
  form->cbDGMPType->ItemIndex = 5;
  form->cbECC->ItemIndex = 2;
  form->rbNGFW->Checked = true;
  form->chkAuto->Checked = false;
  form->cbFlashVendor->ItemIndex = 1;
  // Each change handler runs as it would after a user's choice, before the next dependent box is
  // set.
  form->cbFlashVendorChange(form);
  form->cbFlashType->ItemIndex = 2;
  form->cbFlashTypeChange(form);
  form->cbMemNumber->ItemIndex = 3;
  form->cbFlashSpeed->ItemIndex = 2;
  form->cbFlashChannel->ItemIndex = 1;
  form->edResBlock->Value = 24;
  form->edFixSize->Value = 1000;
  form->cbDiskNumber->ItemIndex = 2;
  form->cbDiskNumberChange(form);
  form->edLun1Size->Value = 600;
  form->edLun2Size->Value = 100;
  form->cbLun1Type->ItemIndex = 1;
  form->cbLun4Type->ItemIndex = 0;
  for (int n = 1; n <= 4; ++n) {
    TfmSetup::UnitControls u = form->Unit(n);
    u.vendor->Text = "VEND" + std::to_string(n);
    u.product->Text = "PRODUCT TEXT " + std::to_string(n);
    u.revision->Text = "1.2" + std::to_string(n);
    u.label->Text = "LABEL" + std::to_string(n);
  }
  form->edLun4Size->Value = 9;
  form->edVID->Text = "1B8F";
  form->edPID->Text = "12345";
  form->edVInfo->Text = "Vend";
  form->edPInfo->Text = "Prod";
  form->edVer->Text = "3.10";
  form->cbLED1->ItemIndex = 3;
  form->cbLED3->ItemIndex = 1;
  save();

  // The window's state right after the save is the reference the reload must reproduce.
  std::vector<std::string> before;
  for (const Setting& s : AllSettings) before.push_back(s.read(form));
  TIniFile ini(configPath());
  // The hex text 1B8F is stored as its decimal value: 0x1B8F = 7055. Likewise 12345 hex becomes
  // 74565.
  EXPECT_EQ(ini.ReadString("Device Setting", "VendorID", ""), "7055");
  EXPECT_EQ(ini.ReadString("Device Setting", "ProductID", ""), "74565");
  // rbNGFW is checked, so DGFW is written as 0.
  EXPECT_EQ(ini.ReadString("MP Setting", "DGFW", ""), "0");
  EXPECT_EQ(ini.ReadString("Flash Setting", "AutoDetect", ""), "0");
  EXPECT_EQ(ini.ReadString("Serial Setting", "StartValue", ""), "0123456789AB");
  EXPECT_EQ(ini.ReadString("External Setting", "Debug", ""), "KQTW");  // never written, kept
  EXPECT_EQ(ini.ReadString("Disk Setting", "GSize", ""), "5");
  EXPECT_EQ(ini.ReadString("Disk Setting", "Lun1Folder", ""), "x");
  std::unique_ptr<TStringList> keys(new TStringList);
  ini.ReadSection("Disk Setting", keys.get());
  // Two window keys (LunNamber and BootFunction), six per unit for four units, and the two foreign
  // keys kept from the file.
  EXPECT_EQ(keys->Count, 2 + 4 * 6 + 2);

  Scramble(form);
  load();
  for (size_t i = 0; i < AllSettings.size(); ++i)
    EXPECT_EQ(AllSettings[i].read(form), before[i]) << AllSettings[i].name;
  EXPECT_EQ(std::string(form->edVID->Text), "1B8F");
  // Unit 3's size was never set in this test; 300 is what the save and load give back.
  EXPECT_EQ(form->edLun3Size->Value, 300);
  EXPECT_EQ(form->edLun4Size->Value, 9);
  EXPECT_EQ(std::string(form->edLun3PInf->Text), "PRODUCT TEXT 3");
  // No temporary .new file is left once the save succeeds.
  EXPECT_FALSE(folder.exists("IniFiles/Test.ini.new"));
}

// Loading the carried default and saving creates the file: 0x19F5 is written as 6645, and unit 2's
// label as "Lun1".
TEST_F(ConfigFixture, SavingTheCarriedDefaultCreatesTheFile) {
  load();
  save();
  TIniFile ini(configPath());
  EXPECT_EQ(ini.ReadInteger("Device Setting", "VendorID", 0), 6645);
  EXPECT_EQ(ini.ReadString("Disk Setting", "Lun2Lable", ""), "Lun1");
  EXPECT_TRUE(ini.ValueExists("LED Setting", "LEDBusy"));
}

TEST_F(ConfigFixture, GradeAndEnabledStatesFollowTheFile) {
  // The first load sets DGFW, so the second must really switch the grade and both lists' enabled
  // states.
  writeConfig("[MP Setting]\r\nDGFW=1\r\n");
  load();
  writeConfig("[MP Setting]\r\nDGFW=0\r\n");
  load();
  EXPECT_TRUE(form->rbNGFW->Checked);
  EXPECT_FALSE(form->rbDGFW->Checked);
  EXPECT_TRUE(form->cbNGMPType->Enabled);
  EXPECT_FALSE(form->cbDGMPType->Enabled);
  EXPECT_TRUE(form->cbBuildDFTable->Enabled);
  // A file without DGFW falls back to its default of 1, while AutoDetect=0 enables the manual
  // flash choices.
  writeConfig("[Flash Setting]\r\nAutoDetect=0\r\n");
  load();
  EXPECT_TRUE(form->cbFlashVendor->Enabled);
  EXPECT_TRUE(form->cbFlashSpeed->Enabled);
  EXPECT_TRUE(form->rbDGFW->Checked);
}

TEST_F(ConfigFixture, LoadingTwiceKeepsTheStoredUnitSizes) {
  writeConfig(
      "[Format Setting]\r\nFixSize=1000\r\nParamSize=2048\r\n"
      "[Disk Setting]\r\nLunNamber=2\r\nLun1Size=100\r\nLun2Size=0\r\nLun3Size=300\r\nLun4Size=7\r\n");
  for (int pass = 0; pass < 2; ++pass) {
    // Set before every pass so that each load must write unit 1's size again, not keep it.
    form->edLun1Size->Value = 999;
    load();
    EXPECT_EQ(form->edLun1Size->Value, 100);
    EXPECT_EQ(form->edLun2Size->Value, 0);
    EXPECT_EQ(form->edLun3Size->Value, 300);
    EXPECT_EQ(form->edLun4Size->Value, 7);
  }
  // With LunNamber=2 the third tab is shown and the fourth hidden.
  EXPECT_TRUE(form->TabSheet3->TabVisible);
  EXPECT_FALSE(form->TabSheet4->TabVisible);
}

TEST_F(ConfigFixture, ManualFlashPartComesFromItsLine) {
  // With automatic detection off, vendor 1 and type 0 pick a line of HWConfig.INI; its id bytes
  // and name fill FlashId and RamName.
  writeConfig("[Flash Setting]\r\nAutoDetect=0\r\nFlashVendor=1\r\nFlashType=0\r\n");
  load();
  EXPECT_EQ(std::string(form->cbFlashVendor->Text), "Orvane");
  EXPECT_EQ(std::string(form->cbFlashType->Text), "OV8G2");
  const uint8_t expected[6] = {0xA7, 0xD5, 0x94, 0x32, 0x76, 0x00};
  EXPECT_EQ(std::memcmp(form->FlashId, expected, 6), 0);
  EXPECT_EQ(std::string(form->RamName), "OV8G2");
}

TEST_F(ConfigFixture, ABadPartLineDoesNotStopTheRestOfTheLoad) {
  std::string table = folder.read("HWConfig.INI");
  // Turns one hex number of the chosen part's line into text that cannot be converted.
  table.replace(table.find("0xA7,0xD5"), 4, "0xZZ");
  folder.write("HWConfig.INI", table);
  writeConfig(
      "[Flash Setting]\r\nAutoDetect=0\r\nFlashVendor=1\r\nFlashType=0\r\n"
      "[Device Setting]\r\nVendorInfo=Later\r\n[LED Setting]\r\nLEDBusy=2\r\n");
  // The conversion error still reaches the caller, yet the keys of later sections have already
  // been applied.
  EXPECT_THROW(load(), EConvertError);
  EXPECT_EQ(std::string(form->edVInfo->Text), "Later");
  EXPECT_EQ(form->cbLED3->ItemIndex, 2);
}

// ---- Bad values ----------------------------------------------------------------------------------

struct BadValueCase {
  const char* name;
  const char* section;
  const char* key;
  std::string stored;
  std::function<std::string(TfmSetup*)> read;
  const char* expected;
};

class BadValueTest : public ConfigFixture, public testing::WithParamInterface<BadValueCase> {};

// Each case writes a file holding that one key alone, so every other setting stays at its default.
TEST_P(BadValueTest, FallsBackAsTheKeyWants) {
  const BadValueCase& c = GetParam();
  writeConfig(std::string("[") + c.section + "]\r\n" + c.key + "=" + c.stored + "\r\n");
  load();
  EXPECT_EQ(c.read(form), c.expected);
}

// Text or too-wide indexes give 0, an index past the list gives -1 and 0x4 reads as 4; the id
// 74565 shows as 12345, its value in hex, uncut to 16 bits; text that is not a number gives 0000;
// Debug is set only by the exact code, matched with case; text longer than 2047 characters is cut
// to 2047.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadValueTest,
    testing::Values(BadValueCase{"text_index", "MP Setting", "NGMPType", "two",
                                 [](TfmSetup* f) { return Index(f->cbNGMPType); }, "0"},
                    BadValueCase{"index_beyond_32_bits", "MP Setting", "ECC", "99999999999",
                                 [](TfmSetup* f) { return Index(f->cbECC); }, "0"},
                    BadValueCase{"index_outside_the_list", "Disk Setting", "LunNamber", "3",
                                 [](TfmSetup* f) { return Index(f->cbDiskNumber); }, "-1"},
                    BadValueCase{"hexadecimal_index", "MP Setting", "DGMPType", "0x4",
                                 [](TfmSetup* f) { return Index(f->cbDGMPType); }, "4"},
                    BadValueCase{"negative_size_shows_0", "Format Setting", "FixSize", "-5",
                                 [](TfmSetup* f) { return Value(f->edFixSize); }, "0"},
                    BadValueCase{"text_boolean", "MP Setting", "DGFW", "yes",
                                 [](TfmSetup* f) { return Checked(f->rbDGFW->Checked); }, "1"},
                    BadValueCase{"boolean_any_nonzero", "Flash Setting", "AutoDetect", "7",
                                 [](TfmSetup* f) { return Checked(f->chkAuto->Checked); }, "1"},
                    BadValueCase{"vendor_id_hexadecimal", "Device Setting", "VendorID", "0x1B8F",
                                 [](TfmSetup* f) { return std::string(f->edVID->Text); }, "1B8F"},
                    BadValueCase{"vendor_id_beyond_16_bits", "Device Setting", "VendorID", "74565",
                                 [](TfmSetup* f) { return std::string(f->edVID->Text); }, "12345"},
                    BadValueCase{"vendor_id_text", "Device Setting", "ProductID", "abc",
                                 [](TfmSetup* f) { return std::string(f->edPID->Text); }, "0000"},
                    BadValueCase{"debug_empty", "External Setting", "Debug", "",
                                 [](TfmSetup* f) { return Checked(f->DebugLog); }, "0"},
                    BadValueCase{"debug_other_case", "External Setting", "Debug", "kqtw",
                                 [](TfmSetup* f) { return Checked(f->DebugLog); }, "0"},
                    BadValueCase{"debug_code", "External Setting", "Debug", "KQTW",
                                 [](TfmSetup* f) { return Checked(f->DebugLog); }, "1"},
                    BadValueCase{"long_text_cut", "Device Setting", "VendorInfo", std::string(3000, 'v'),
                                 [](TfmSetup* f) { return std::to_string(std::string(f->edVInfo->Text).size()); },
                                 "2047"}),
    [](const testing::TestParamInfo<BadValueCase>& info) { return std::string(info.param.name); });

// ---- Folders and names ---------------------------------------------------------------------------

TEST_F(ConfigFixture, LoadMakesTheFolders) {
  // A load creates Rams and the four unit folders under ImageFiles named after the configuration,
  // and keeps each path with a trailing backslash.
  load();
  EXPECT_TRUE(folder.exists("Rams"));
  for (const char* fs : {"FS1", "FS2", "FS3", "FS4"})
    EXPECT_TRUE(folder.exists(std::string("ImageFiles/Test/") + fs)) << fs;
  EXPECT_EQ(std::string(form->Lun1Path), ExeDir + "ImageFiles\\Test\\FS1\\");
  EXPECT_EQ(std::string(form->Lun4Path), ExeDir + "ImageFiles\\Test\\FS4\\");
  EXPECT_EQ(std::string(form->RamsDir), ExeDir + "Rams\\");
}

TEST_F(ConfigFixture, BootFunctionPointsUnitOneAtTheBootImage) {
  // With BootFunction on, unit 1 points at Boot.img, so its FS1 folder is not created while FS2
  // still is.
  writeConfig("[Disk Setting]\r\nBootFunction=1\r\n");
  load();
  EXPECT_EQ(std::string(form->Lun1Path), ExeDir + "ImageFiles\\Test\\Boot.img");
  EXPECT_FALSE(folder.exists("ImageFiles/Test/FS1"));
  EXPECT_TRUE(folder.exists("ImageFiles/Test/FS2"));
}

struct NameCase {
  const char* name;
  const char* configName;
};

class RefusedNameTest : public ConfigFixture, public testing::WithParamInterface<NameCase> {};

TEST_P(RefusedNameTest, TouchesNothing) {
  // A first load under the valid name; its file is then kept byte for byte to compare after the
  // refused calls.
  writeConfig("[Device Setting]\r\nVendorInfo=Kept\r\n");
  load();
  std::string before = readConfig();
  // Folders are removed so that a refused load that created them would show up in the listing.
  std::filesystem::remove_all(folder.host("ImageFiles"));
  std::filesystem::remove_all(folder.host("Rams"));
  // A sorted recursive listing, so two listings can be compared whatever order the directory
  // returns.
  auto entries = [&] {
    std::vector<std::string> all;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder.rig.folder())) all.push_back(e.path());
    std::sort(all.begin(), all.end());
    return all;
  };
  std::vector<std::string> filesBefore = entries();

  ConfigName = GetParam().configName;
  form->edVInfo->Text = "Changed";
  // The refused load changes nothing in the window, so the typed text remains.
  load();
  EXPECT_EQ(std::string(form->edVInfo->Text), "Changed");
  save();
  // Neither the refused load nor the refused save created or removed anything in the folder.
  EXPECT_EQ(entries(), filesBefore);
  // Back to the valid name, only to read its file and check it is unchanged.
  ConfigName = "Test";
  EXPECT_EQ(readConfig(), before);
  // The load and the save are refused with a warning each.
  ASSERT_EQ(boxes.calls.size(), 2u);
  for (const TMessageBoxCall& call : boxes.calls) EXPECT_EQ(call.Flags, MB_OK | MB_ICONWARNING);
}

// A parent step, either separator, a drive prefix, an absolute path and a wildcard are each
// refused.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedNameTest,
                         testing::Values(NameCase{"parent", "..\\Test"}, NameCase{"dot_dot", ".."},
                                         NameCase{"slash", "a/b"}, NameCase{"drive", "C:evil"},
                                         NameCase{"absolute", "Z:\\tmp\\x"}, NameCase{"wildcard", "a*"}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(ConfigFixture, AnEmptyNameLoadsTheCarriedDefaultAndCannotBeSaved) {
  // A file that an empty name would reach; it must be neither read nor overwritten.
  folder.write("IniFiles/.ini", "[Device Setting]\r\nVendorInfo=NotThisOne\r\n");
  ConfigName = "";
  Scramble(form);
  load();
  for (const Setting& s : AllSettings) EXPECT_EQ(s.read(form), s.fromCarriedFile) << s.name;
  // No unit paths are set and no folders are made for an empty name.
  EXPECT_EQ(std::string(form->Lun1Path), "");
  EXPECT_FALSE(folder.exists("ImageFiles"));
  EXPECT_TRUE(boxes.calls.empty());
  save();
  // The save is refused with one message box, and the file keeps its text.
  EXPECT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(folder.read("IniFiles/.ini"), "[Device Setting]\r\nVendorInfo=NotThisOne\r\n");
}

// ---- Failed saves ----------------------------------------------------------------------------------

TEST_F(ConfigFixture, AFailedConversionLeavesTheOldFileWhole) {
  writeConfig("[MP Setting]\r\nNGMPType=1\r\n[Device Setting]\r\nVendorID=7055\r\n");
  load();
  std::string before = readConfig();
  form->cbNGMPType->ItemIndex = 4;
  // An empty VID text cannot be converted, so the save throws before the old file is touched and
  // leaves no .new file.
  form->edVID->Text = "";
  EXPECT_THROW(save(), EConvertError);
  EXPECT_EQ(readConfig(), before);
  EXPECT_FALSE(folder.exists("IniFiles/Test.ini.new"));
}

TEST_F(ConfigFixture, AFileThatCannotBeWrittenRaisesTheWriteError) {
  writeConfig("[MP Setting]\r\nNGMPType=1\r\n");
  load();
  std::string before = readConfig();
  // The file's new version cannot be made where a folder holds its name.
  std::filesystem::create_directories(folder.host("IniFiles/Test.ini.new"));
  form->cbNGMPType->ItemIndex = 4;
  try {
    save();
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& e) {
    // The error names the configuration file itself, not its temporary.
    EXPECT_EQ(e.Message, "Unable to write to " + configPath());
  }
  EXPECT_EQ(readConfig(), before);
}

// ---- Serial hand-over ------------------------------------------------------------------------------

class SerialTaker : public TThread {
 public:
  // Created suspended, so nothing runs until Resume.
  explicit SerialTaker(TfmSetup* form) : TThread(true), form_(form) {}

 protected:
  // Runs on the worker thread: takes the serial from the main window, advances it and stores it.
  void Execute() override {
    Fabreset::TakeSerialFromMain(form_, "unused");
    form_->SerialValue = "advanced";
    Fabreset::StoreSerialValue(form_, "unused");
  }

 private:
  TfmSetup* form_;
};

TEST_F(ConfigFixture, AWorkerTakesTheSerialOnTheGuiThread) {
  load();
  fmMain->Label13->Caption = "SERIAL42";
  SerialTaker worker(form);
  // Resume starts Execute and WaitFor blocks until it ends, so the checks below see its results.
  worker.Resume();
  worker.WaitFor();
  // The serial taken from the main window's caption reached the setup window.
  EXPECT_EQ(std::string(form->edSN1->Text), "SERIAL42");
  EXPECT_EQ(std::string(form->SerialValue), "advanced");
  // Storing the serial in this test does not create the configuration file.
  EXPECT_FALSE(folder.exists("IniFiles/Test.ini"));  // nothing written
}

}  // namespace
