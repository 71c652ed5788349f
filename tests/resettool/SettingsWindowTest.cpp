// The settings window: what identification reads of it, the flash-part lists, the unit-size chain,
// the checks before saving, OK and Cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"
#include "classlib/IniFiles.h"
#include "resettool/Programstr.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "sim/Profiles.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/RigFolder.h"

namespace {

using Fabreset::fmMain;
using Fabreset::fmSetup;
using Fabreset::TfmMain;
using Fabreset::TfmSetup;
using testing_support::ProgramFolder;
using testing_support::RecordedBoxes;

// The program folder with HWConfig.INI, the main window and the settings window as the program
// creates them.
class SettingsWindow : public testing::Test {
 protected:
  // The settings window reads HWConfig.INI when DoCreate runs, so the part table is copied in
  // before the windows are made.
  SettingsWindow() {
    folder.copyFromBuild("HWConfig.INI");
    // The English texts, with messages and the window's caption that name their own number, so
    // that a box shows which text it took.
    folder.copyFromBuild("FabresetENG.str");
    // The texts are loaded from the copied file first, so control captions keep their English
    // wording.
    ProgramStrings = new TProgramString(false);
    ProgramStrings->Folder = ExeDir;
    ProgramStrings->BaseName = "Fabreset";
    EXPECT_TRUE(ProgramStrings->LoadStringFile("ENG"));
    // Every message is then replaced by "M" and its number, and String[200] by "S200", so a box
    // reads as "S200/M203" or "M2/M210" and names the text it took.
    for (int n = 0; n < TProgramString::TextCount; ++n) ProgramStrings->Message[n] = "M" + std::to_string(n);
    ProgramStrings->String[200] = "S200";
    std::filesystem::create_directories(folder.host("IniFiles"));
    // The main window is made before the settings window, and DoCreate runs after construction;
    // the tests expect the filled lists and parsed first part only after it.
    fmMain = new TfmMain(nullptr);
    fmSetup = new TfmSetup(nullptr);
    fmSetup->DoCreate();
    form = fmSetup;
  }
  // Drive handles and the slot table are cleared before the windows go. fmSetup is checked because
  // some tests free or replace it; fmMain is always still there.
  ~SettingsWindow() override {
    CloseDeviceHandles();
    ResetDeviceTable();
    if (fmSetup) fmSetup->Free();
    fmMain->Free();
    fmSetup = nullptr;
    fmMain = nullptr;
    // The strings are deleted only after both windows are freed.
    delete ProgramStrings;
    ProgramStrings = nullptr;
  }
  // The boxes shown so far as "caption/text", and forgets them.
  std::vector<std::string> Boxes() {
    // Each call returns only the boxes shown since the last call, so a test can check one step at
    // a time.
    std::vector<std::string> shown;
    for (const TMessageBoxCall& call : boxes.calls) shown.push_back(call.Caption + "/" + call.Text);
    boxes.calls.clear();
    return shown;
  }
  // The change handler is called after the item is set, so the unit tabs follow the count. Item
  // index is count minus one. Sizes go to units 1, 2, … in order, and an empty list leaves the
  // sizes the chain offered.
  void SetUnits(int count, std::initializer_list<int> sizes) {
    form->cbDiskNumber->ItemIndex = count - 1;
    form->cbDiskNumberChange(form);
    int n = 1;
    for (int size : sizes) form->Unit(n++).size->Value = size;
  }
  // Identifies the drive of D: into slot 0, the identification code from the built program folder.
  int Identify() {
    // Each call starts from an empty slot table. The result is OpenDevice's code: 0 on success, or
    // an error such as ERR_FLASH_MISMATCH.
    CloseDeviceHandles();
    ResetDeviceTable();
    return OpenDevice("D", 0);
  }

  ProgramFolder folder;
  RecordedBoxes boxes;
  TfmSetup* form = nullptr;
};

// ---- What identification reads ----------------------------------------------------------------

TEST_F(SettingsWindow, IdentificationReadsTheLiveControls) {
  std::string serial = folder.rig.plug("KT4GD");
  // This points at the built program's Rams folder, which holds the code identification loads onto
  // the drive.
  form->RamsDir = platform::WindowsPathOfHost(LOCKWARDEN_PROGRAM_DIR) + "\\Rams\\";
  // The window's start state: auto-detect, Normal grade, no bit errors allowed.
  ASSERT_EQ(Identify(), 0);
  EXPECT_EQ(Devices[0].FirmwareName, "BS2D22AA.bin");
  EXPECT_EQ(Devices[0].FlashInfo.EccLimit, 0);

  // The Down grade changes the firmware name identification picks, and the cbECC item index is
  // taken as the bit-error limit (item 3 gives 3).
  form->rbDGFW->Checked = true;
  form->cbECC->ItemIndex = 3;
  ASSERT_EQ(Identify(), 0);
  EXPECT_EQ(Devices[0].FirmwareName, "PS2D22AA.bin");
  EXPECT_EQ(Devices[0].FlashInfo.EccLimit, 3);

  // Manual mode: the part's ID bytes and the chip enables of the cbMemNumber item (none, 1, 2, 4),
  // on a drive with 2 and one with 4 chip enables per channel.
  form->chkAuto->Checked = false;
  // KT4GD has 2 chip enables per channel, so only item 0 (none) and item 2 pass. OV16Q has 4, so
  // item 3 passes and item 2 does not. No selection (-1) is a mismatch.
  struct {
    const char* part;
    int item;
    int expected;
  } const items[] = {{"KT4GD", 0, 0},
                     {"KT4GD", 1, ERR_FLASH_MISMATCH},
                     {"KT4GD", 2, 0},
                     {"KT4GD", 3, ERR_FLASH_MISMATCH},
                     {"KT4GD", -1, ERR_FLASH_MISMATCH},
                     {"OV16Q", 3, 0},
                     {"OV16Q", 2, ERR_FLASH_MISMATCH}};
  std::string plugged = "KT4GD";
  // Handles are closed before the unplug, and the new serial replaces the old one so the next
  // unplug finds the drive.
  auto plug = [&](const std::string& part) {
    CloseDeviceHandles();
    std::string error;
    EXPECT_TRUE(folder.rig.machine().unplug(serial, &error)) << error;
    serial = folder.rig.plug(part);
    plugged = part;
  };
  for (auto item : items) {
    if (item.part != plugged) plug(item.part);
    // In manual mode the window's six ID bytes are compared with the drive's, so each row copies
    // in the plugged part's bytes.
    std::memcpy(form->FlashId, sim::findProfile(item.part)->flashId.data(), 6);
    form->cbMemNumber->ItemIndex = item.item;
    EXPECT_EQ(Identify(), item.expected) << item.part << ", cbMemNumber item " << item.item;
  }
  plug("KT4GD");
  std::memcpy(form->FlashId, sim::findProfile("KT4GD")->flashId.data(), 6);
  form->cbMemNumber->ItemIndex = 2;
  // One bit flipped in the second ID byte is enough for a mismatch, even with the right
  // chip-enable item.
  form->FlashId[1] ^= 0x01;
  EXPECT_EQ(Identify(), ERR_FLASH_MISMATCH);

  // Auto-detect is switched back on so that the failure comes from the missing loader code and not
  // from the manual ID check.
  form->RamsDir = folder.win("IniFiles") + "\\";  // no WRITER0.BIN there
  form->chkAuto->Checked = true;
  EXPECT_EQ(Identify(), ERR_RAM_CODE_LOAD);
}

TEST_F(SettingsWindow, NothingIsIdentifiedOnceTheWindowIsGone) {
  folder.rig.plug("KT8G");
  form->RamsDir = platform::WindowsPathOfHost(LOCKWARDEN_PROGRAM_DIR) + "\\Rams\\";
  ASSERT_EQ(Identify(), 0);
  // With the settings window freed, identification fails at once with ERR_DEVICE_OPEN, even though
  // the same drive opened a moment before.
  FreeAndNil(fmSetup);
  EXPECT_EQ(Identify(), ERR_DEVICE_OPEN);
}

// ---- The window as created ---------------------------------------------------------------------

TEST_F(SettingsWindow, StartsWithTheListsOfThePartTableAndTheFirstPartParsed) {
  // The vendor and type lists are filled from the part table, and the first type's ID bytes and
  // RAM name are parsed into the window.
  EXPECT_EQ(form->cbFlashVendor->Items->Count, 3);
  EXPECT_EQ(std::string(form->cbFlashVendor->Items->Strings[2]), "Brightmere");
  EXPECT_EQ(form->cbFlashType->Items->Count, 3);
  EXPECT_EQ(std::string(form->cbFlashType->Text), "KT8G");
  const uint8_t kt8g[6] = {0x9B, 0xD3, 0x51, 0x95, 0x58, 0x00};
  EXPECT_EQ(std::memcmp(form->FlashId, kt8g, 6), 0);
  EXPECT_EQ(std::string(form->RamName), "KT8G");
  // Captions come from the language table by number; a combo box's item list too.
  EXPECT_EQ(std::string(form->Caption), "S200");
  EXPECT_EQ(std::string(form->chkAuto->Caption), "Detect the flash automatically");
  EXPECT_EQ(std::string(form->TabSheet4->Caption), "Unit 4");
  EXPECT_EQ(form->cbNGMPType->Items->Count, 6);
  EXPECT_EQ(std::string(form->cbNGMPType->Items->Strings[3]), "Erase ALL");
  EXPECT_EQ(std::string(form->cbLun1Type->Items->Strings[1]), "CD-ROM drive");
  // The flash boxes follow chkAuto; the grade boxes the grade.
  EXPECT_FALSE(form->cbFlashVendor->Enabled);
  form->chkAuto->Checked = false;
  for (TComboBox* box : {form->cbFlashVendor, form->cbFlashType, form->cbMemNumber, form->cbFlashChannel,
                         form->cbFlashSpeed})
    EXPECT_TRUE(box->Enabled) << std::string(box->Name);
  // The grade buttons exclude each other. Down enables its own mode box and disables the Normal
  // one and cbBuildDFTable.
  form->rbDGFW->Checked = true;
  EXPECT_FALSE(form->rbNGFW->Checked);
  EXPECT_TRUE(form->cbDGMPType->Enabled);
  EXPECT_FALSE(form->cbNGMPType->Enabled);
  EXPECT_FALSE(form->cbBuildDFTable->Enabled);
  EXPECT_TRUE(form->cbBuildDFTable->Checked) << "its check state is left as it is";
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(SettingsWindow, ABadPartLineAtCreationEmptiesTheListsAndIsReportedOnce) {
  std::string table = folder.read("HWConfig.INI");
  // Only the four characters "0x9B" are replaced with "0xQQ", which makes that part line
  // unparsable.
  table.replace(table.find("0x9B,0xD3"), 4, "0xQQ");
  folder.write("HWConfig.INI", table);
  // The window is remade so that creation meets the bad line; fmSetup and form both point at the
  // new one, so the destructor frees it.
  FreeAndNil(fmSetup);
  fmSetup = form = new TfmSetup(nullptr);
  fmSetup->DoCreate();
  EXPECT_EQ(form->cbFlashVendor->Items->Count, 0);
  EXPECT_EQ(form->cbFlashType->Items->Count, 0);
  std::vector<std::string> shown = Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("'0xQQ' is not a valid integer value"), std::string::npos) << shown[0];
  // Loads that select that part meet no line any more.
  folder.write("IniFiles/Test.ini", "[Flash Setting]\r\nAutoDetect=0\r\nFlashVendor=0\r\nFlashType=0\r\n");
  // After the failed parse both lists are empty, so a load that names vendor 0 and type 0 neither
  // throws nor shows a box.
  EXPECT_NO_THROW(Fabreset::LoadSetupIni(form, Fabreset::ConfigFilePath("Test")));
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(SettingsWindow, TabsFollowTheNumberOfUnits) {
  struct {
    int index;
    bool tab2, tab3;
  } const rows[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (auto row : rows) {
    form->cbDiskNumber->ItemIndex = row.index;
    form->cbDiskNumberChange(form);
    EXPECT_EQ(form->TabSheet2->TabVisible, row.tab2) << row.index;
    EXPECT_EQ(form->TabSheet3->TabVisible, row.tab3) << row.index;
    EXPECT_FALSE(form->TabSheet4->TabVisible) << row.index;
  }
  // This runs after the three-unit row, so tab 3 still showing means that no selection changes
  // nothing.
  form->cbDiskNumber->ItemIndex = -1;
  form->cbDiskNumberChange(form);
  EXPECT_TRUE(form->TabSheet3->TabVisible) << "no selection leaves the tabs";
}

// ---- The unit-size chain -------------------------------------------------------------------------

TEST_F(SettingsWindow, EachUnitIsOfferedTheRestOfTheFixedCapacity) {
  // The parameter size is divided by 1024 and taken off the fixed capacity: 1000 − 2048/1024 = 998
  // for unit 1. Each later unit is offered what the earlier ones leave, for example 998 − 600 −
  // 100 = 298 for unit 3.
  form->edParamSize->Value = 2048;
  form->edFixSize->Value = 1000;
  EXPECT_EQ(form->edLun1Size->Value, 998);
  form->edLun1Size->Value = 600;
  EXPECT_EQ(form->edLun2Size->Value, 398);
  EXPECT_EQ(form->edLun3Size->Value, 0);
  EXPECT_EQ(form->edLun4Size->Value, 0);
  form->edLun2Size->Value = 100;
  EXPECT_EQ(form->edLun3Size->Value, 298);
  form->edLun3Size->Value = 300;
  EXPECT_EQ(std::string(form->edLun4Size->Text), "0") << "a negative rest shows and reads 0";
  EXPECT_EQ(form->edLun4Size->Value, 0);
  form->edFixSize->Value = 0;
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(form->Unit(n).size->Value, 0) << n;
  // 1023/1024 rounds down to 0, so nothing is taken off and unit 1 gets all 50.
  form->edParamSize->Value = 1023;  // less than 1 MB counts as none
  form->edFixSize->Value = 50;
  EXPECT_EQ(form->edLun1Size->Value, 50);
}

// ---- The checks before saving --------------------------------------------------------------------

struct CheckCase {
  // One save attempt. ReserveBlock is written to the file and loaded; the other fields are set on
  // the window before OK.
  const char* name;
  int reserved;
  int fixSize, paramSize;
  int units;
  std::vector<int> sizes;
  int lun1Type;                 // 1: CD-ROM
  bool boot;
  const char* image;            // file made under ImageFiles\ with imageBytes
  uint64_t imageBytes;
  std::vector<std::string> boxes;  // "caption/text" of the boxes shown; none: the save happens
};

// SaveCheck reuses the SettingsWindow setup for each CheckCase.
class SaveCheck : public SettingsWindow, public testing::WithParamInterface<CheckCase> {};

TEST_P(SaveCheck, RefusesWhatCannotBeLaidOutAndSavesTheRest) {
  const CheckCase& c = GetParam();
  folder.write("IniFiles/Test.ini", "[Format Setting]\r\nReserveBlock=" + std::to_string(c.reserved) + "\r\n");
  Fabreset::LoadSetupIni(form, Fabreset::ConfigFilePath("Test"));
  // The file as loaded; any difference after OK means a save happened.
  std::string before = folder.read("IniFiles/Test.ini");
  if (c.image) {
    std::filesystem::create_directories(folder.host("ImageFiles"));
    // The comma expression makes an empty file with a temporary ofstream, then yields its path.
    // resize_file pads that file with zeros to imageBytes.
    std::filesystem::resize_file((std::ofstream(folder.host(std::string("ImageFiles/") + c.image)),
                                  folder.host(std::string("ImageFiles/") + c.image)),
                                 c.imageBytes);
  }
  form->edParamSize->Value = c.paramSize;
  form->edFixSize->Value = c.fixSize;
  // SetUnits runs with no sizes, so the chain fills them first, and the loop below then overrides
  // them. Sizes beyond the unit count still land on later units, which the check ignores.
  SetUnits(c.units, {});
  for (size_t i = 0; i < c.sizes.size(); ++i) form->Unit(int(i) + 1).size->Value = c.sizes[i];
  form->cbLun1Type->ItemIndex = c.lun1Type;
  form->chkBoot->Checked = c.boot;
  // A marker value: OK replaces it with the saved vendor text ("USB Mass" by default) only when
  // the save goes through.
  fmMain->lbVINFO->Caption = "untouched";
  form->Show();
  form->btnOKClick(form);
  EXPECT_EQ(Boxes(), c.boxes);
  bool saved = c.boxes.empty();
  EXPECT_EQ(folder.read("IniFiles/Test.ini") != before, saved);
  EXPECT_EQ(std::string(fmMain->lbVINFO->Caption), saved ? "USB Mass" : "untouched");
  EXPECT_EQ(form->Visible, !saved);
  // An odd reserved-block count shows in red, whether the save succeeds or not.
  TColor expected = c.reserved % 2 ? clRed : clWindowText;
  EXPECT_EQ(form->Label12->Font->Color, expected);
  EXPECT_EQ(form->edResBlock->Font->Color, expected);
}

// Image sizes are in bytes; unit sizes are in MB.
const uint64_t MiB = 1048576;

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveCheck,
    testing::Values(
        CheckCase{"everything_fits", 4, 1000, 2048, 2, {600, 398}, 0, false, nullptr, 0, {}},
        CheckCase{"reserved_blocks_odd", 5, 0, 0, 1, {0}, 0, false, nullptr, 0, {"M2/M210"}},
        CheckCase{"reserved_checked_first", 5, 100, 0, 2, {0, 0}, 0, false, nullptr, 0, {"M2/M210"}},
        CheckCase{"one_unit_fits_exactly", 0, 100, 1024, 1, {99}, 0, false, nullptr, 0, {}},
        CheckCase{"one_unit_over", 0, 100, 1024, 1, {100}, 0, false, nullptr, 0, {"S200/M203"}},
        CheckCase{"two_units_over", 0, 100, 0, 2, {50, 51}, 0, false, nullptr, 0, {"S200/M204"}},
        CheckCase{"three_units_over", 0, 100, 0, 3, {50, 50, 1}, 0, false, nullptr, 0, {"S200/M205"}},
        CheckCase{"only_used_units_count", 0, 100, 0, 1, {100, 500}, 0, false, nullptr, 0, {}},
        CheckCase{"sum_beyond_32_bits", 0, 100, 0, 2, {2147483647, 2147483647}, 0, false, nullptr, 0,
                  {"S200/M204"}},
        CheckCase{"no_capacity_two_zero_sizes", 0, 0, 0, 2, {0, 0}, 0, false, nullptr, 0, {"S200/M207"}},
        CheckCase{"one_zero_size_of_two", 0, 0, 0, 2, {0, 100}, 0, false, nullptr, 0, {}},
        CheckCase{"one_unit_of_size_zero", 0, 0, 0, 1, {0}, 0, false, nullptr, 0, {}},
        CheckCase{"three_units_two_zero", 0, 0, 0, 3, {5, 0, 0}, 0, false, nullptr, 0, {"S200/M207"}},
        CheckCase{"cdrom_without_iso", 0, 0, 0, 1, {2}, 1, false, nullptr, 0, {"S200/M212"}},
        CheckCase{"cdrom_without_boot_image", 0, 0, 0, 1, {2}, 1, true, "Image.iso", MiB, {"S200/M211"}},
        CheckCase{"cdrom_boot_image_present", 0, 0, 0, 1, {2}, 1, true, "Boot.img", MiB, {}},
        CheckCase{"cdrom_unit_below_image", 0, 0, 0, 1, {1}, 1, false, "Image.iso", MiB, {"S200/M202"}},
        CheckCase{"cdrom_unit_holds_image", 0, 0, 0, 1, {2}, 1, false, "Image.iso", MiB, {}},
        CheckCase{"cdrom_unit_takes_the_rest", 0, 0, 0, 1, {0}, 1, false, "Image.iso", MiB, {}},
        CheckCase{"cdrom_image_above_4_gib", 0, 0, 0, 1, {4097}, 1, false, "Image.iso", 4097 * MiB,
                  {"S200/M202"}},
        CheckCase{"cdrom_4_gib_image_fits", 0, 0, 0, 1, {4098}, 1, false, "Image.iso", 4097 * MiB, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWindow, ACapacityThatIsNoNumberSavesNothing) {
  Fabreset::LoadSetupIni(form, Fabreset::ConfigFilePath("Test"));
  // An empty capacity text makes OK throw EConvertError before anything is written.
  form->edFixSize->Text = "";
  EXPECT_THROW(form->btnOKClick(form), EConvertError);
  EXPECT_FALSE(folder.exists("IniFiles/Test.ini"));
}

// The configuration the installation ships: the drive as it is sold, a CD-ROM unit carrying the
// build's CD image, a public removable unit and the password-protected one after it, all with the
// INQUIRY texts the unlock program's setup.ini looks for, and the USB IDs the tool searches for.
TEST_F(SettingsWindow, ShippedConfigurationLaysOutTheCdAndTwoRemovableUnitsAndPassesTheSaveChecks) {
  folder.copyFromBuild("IniFiles/Default.ini");
  std::filesystem::create_directories(folder.host("ImageFiles"));
  folder.copyFromBuild("ImageFiles/Image.iso");
  ConfigName = "Default";
  Fabreset::LoadSetupIni(form, Fabreset::ConfigFilePath(ConfigName));
  // Item 2 means three units: a CD-ROM unit and then two removable ones.
  EXPECT_EQ(form->cbDiskNumber->ItemIndex, 2);
  const int types[] = {1, 0, 0};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    TfmSetup::UnitControls u = form->Unit(n);
    EXPECT_EQ(u.type->ItemIndex, types[n - 1]);
    EXPECT_EQ(std::string(u.vendor->Text), "USB NAND");
    EXPECT_EQ(std::string(u.product->Text), "FLASH DISK");
  }
  // Only the protected unit takes the rest; the CD unit holds the image by the window's own rule
  // (a sanitizer build's image is about half the unit, a plain build's a fortieth).
  EXPECT_GT(form->Unit(1).size->Value, 0);
  EXPECT_GT(form->Unit(2).size->Value, 0);
  // The third unit's size of 0 makes it take the rest of the capacity.
  EXPECT_EQ(form->Unit(3).size->Value, 0);
  EXPECT_EQ(form->Unit(4).type->ItemIndex, 0) << "no CD-ROM record for an unused unit 4";
  auto image = std::filesystem::file_size(folder.host("ImageFiles/Image.iso"));
  // The same rule as the save check: the unit holds at least the image's whole MiB plus one.
  EXPECT_GE(uint64_t(form->Unit(1).size->Value), image / 1048576 + 1);
  // A drive laid out by it stays one the tool finds again.
  folder.copyFromBuild("Fabreset.ini");
  TIniFile main(folder.win("Fabreset.ini"));
  // The default of −1 makes a missing key in Fabreset.ini fail this comparison rather than pass
  // it.
  EXPECT_EQ(form->edVID->Value, main.ReadInteger("Hardware Set", "S_VID", -1));
  EXPECT_EQ(form->edPID->Value, main.ReadInteger("Hardware Set", "S_PID", -1));
  form->Show();
  // With the shipped settings and image, OK shows no box and closes the window.
  form->btnOKClick(form);
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  EXPECT_FALSE(form->Visible);
}

// ---- OK and Cancel -------------------------------------------------------------------------------

TEST_F(SettingsWindow, OkSavesFirstThenShowsTheSettingsInTheMainWindow) {
  // OK saves under ConfigName into IniFiles\, then copies the settings into the main window's
  // labels.
  ConfigName = "newname";
  Fabreset::LoadSetupIni(form, Fabreset::ConfigFilePath(ConfigName));
  form->edVInfo->Text = "Vend";
  form->edFixSize->Value = 512;
  fmMain->ComboBox1->Items->Add("NewName2");
  fmMain->LastDriveMask = 77;
  form->Show();
  form->btnOKClick(form);
  EXPECT_TRUE(folder.exists("IniFiles/newname.ini"));
  EXPECT_EQ(std::string(fmMain->lbVINFO->Caption), "Vend");
  EXPECT_EQ(std::string(fmMain->lbVID->Caption), "19F5");
  EXPECT_EQ(std::string(fmMain->lbFixSize->Caption), "512 MB");
  // The new name is added to the main window's name list and selected; OK also sets LastDriveMask
  // back to 0.
  EXPECT_EQ(fmMain->ComboBox1->Items->Count, 3);
  EXPECT_EQ(std::string(fmMain->ComboBox1->Items->Strings[2]), "newname");
  EXPECT_EQ(fmMain->ComboBox1->ItemIndex, 2);
  EXPECT_EQ(fmMain->LastDriveMask, 0u);
  EXPECT_FALSE(form->Visible);

  // The same name in another case is not added again.
  ConfigName = "NEWNAME";
  form->Show();
  form->btnOKClick(form);
  EXPECT_EQ(fmMain->ComboBox1->Items->Count, 3);
  EXPECT_EQ(fmMain->ComboBox1->ItemIndex, 2);
}

TEST_F(SettingsWindow, AFailedSaveLeavesTheMainWindowAsItWas) {
  struct {
    const char* name;
    const char* configName;
    const char* vid;
  } const rows[] = {{"refused_name", "a/b", "1B8F"}, {"vid_no_number", "Test", ""}};
  for (auto row : rows) {
    SCOPED_TRACE(row.name);
    ConfigName = row.configName;
    form->edVID->Text = row.vid;
    fmMain->LastDriveMask = 77;
    fmMain->lbVID->Caption = "old";
    int names = fmMain->ComboBox1->Items->Count;
    form->Show();
    try {
      form->btnOKClick(form);
    } catch (const EConvertError&) {
    }
    EXPECT_EQ(std::string(fmMain->lbVID->Caption), "old");
    EXPECT_EQ(fmMain->ComboBox1->Items->Count, names);
    EXPECT_EQ(fmMain->LastDriveMask, 77u);
    EXPECT_TRUE(form->Visible);
    EXPECT_FALSE(folder.exists("IniFiles/Test.ini"));
    // This clears the boxes so they do not carry over to the next row.
    Boxes();
  }
}

TEST_F(SettingsWindow, CancelDiscardsTheEditsAndClosesEvenWhenTheReloadFails) {
  folder.write("IniFiles/Test.ini", "[Device Setting]\r\nVendorInfo=Stored\r\n");
  fmMain->ComboBox1->Text = "Test";
  Fabreset::LoadSetupIni(form, Fabreset::ConfigFilePath("Test"));
  form->edVInfo->Text = "Edited";
  fmMain->LastDriveMask = 77;
  form->Show();
  // Cancel reloads the stored file over the edits, updates the main window and sets the mask to 0.
  form->btnCancelClick(form);
  EXPECT_EQ(std::string(form->edVInfo->Text), "Stored");
  EXPECT_EQ(std::string(fmMain->lbVINFO->Caption), "Stored");
  EXPECT_EQ(fmMain->LastDriveMask, 0u);
  EXPECT_FALSE(form->Visible);

  std::string table = folder.read("HWConfig.INI");
  // The "0xA7" of the part that vendor 1, type 0 selects is broken, so the reload throws
  // EConvertError. The window is still hidden and the mask still cleared before the throw.
  table.replace(table.find("0xA7,0xD5"), 4, "0xZZ");
  folder.write("HWConfig.INI", table);
  folder.write("IniFiles/Test.ini", "[Flash Setting]\r\nAutoDetect=0\r\nFlashVendor=1\r\nFlashType=0\r\n");
  fmMain->LastDriveMask = 77;
  form->Show();
  EXPECT_THROW(form->btnCancelClick(form), EConvertError);
  EXPECT_FALSE(form->Visible);
  EXPECT_EQ(fmMain->LastDriveMask, 0u);
}

TEST_F(SettingsWindow, LeavingTheReservedBlocksChecksThem) {
  form->edResBlock->Value = 7;
  // Leaving the reserved-block field runs the same odd-count check as OK: 7 shows a box and turns
  // the label red, and 8 clears both.
  form->edResBlockExit(form);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"M2/M210"});
  EXPECT_EQ(form->Label12->Font->Color, clRed);
  form->edResBlock->Value = 8;
  form->edResBlockExit(form);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(form->Label12->Font->Color, clWindowText);
}

}  // namespace
