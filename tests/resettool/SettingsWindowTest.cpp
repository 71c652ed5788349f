// The settings window: what identification reads of it, the flash-part lists, the unit-size chain,
// the checks before saving, OK and Cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"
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
  SettingsWindow() {
    folder.copyFromBuild("HWConfig.INI");
    std::filesystem::create_directories(folder.host("IniFiles"));
    fmMain = new TfmMain(nullptr);
    fmSetup = new TfmSetup(nullptr);
    fmSetup->DoCreate();
    form = fmSetup;
  }
  ~SettingsWindow() override {
    CloseDeviceHandles();
    ResetDeviceTable();
    if (fmSetup) fmSetup->Free();
    fmMain->Free();
    fmSetup = nullptr;
    fmMain = nullptr;
  }
  // Identifies the drive of D: into slot 0, the identification code from the built program folder.
  int Identify() {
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
  folder.rig.plug("KT4GD");
  form->RamsDir = platform::WindowsPathOfHost(LOCKWARDEN_PROGRAM_DIR) + "\\Rams\\";
  // The window's start state: auto-detect, Normal grade, no bit errors allowed.
  ASSERT_EQ(Identify(), 0);
  EXPECT_EQ(Devices[0].FirmwareName, "BS2D22AA.bin");
  EXPECT_EQ(Devices[0].FlashInfo.EccLimit, 0);

  form->rbDGFW->Checked = true;
  form->cbECC->ItemIndex = 3;
  ASSERT_EQ(Identify(), 0);
  EXPECT_EQ(Devices[0].FirmwareName, "PS2D22AA.bin");
  EXPECT_EQ(Devices[0].FlashInfo.EccLimit, 3);

  // Manual mode: the part's ID bytes and the chip enables of the cbMemNumber item.
  const sim::PartProfile* part = sim::findProfile("KT4GD");
  form->chkAuto->Checked = false;
  std::memcpy(form->FlashId, part->flashId.data(), 6);
  struct {
    int item;
    int expected;
  } const items[] = {{0, 0}, {1, ERR_FLASH_MISMATCH}, {2, 0}, {3, ERR_FLASH_MISMATCH}, {-1, ERR_FLASH_MISMATCH}};
  for (auto item : items) {
    form->cbMemNumber->ItemIndex = item.item;
    EXPECT_EQ(Identify(), item.expected) << "cbMemNumber item " << item.item;
  }
  form->cbMemNumber->ItemIndex = 2;
  form->FlashId[1] ^= 0x01;
  EXPECT_EQ(Identify(), ERR_FLASH_MISMATCH);

  form->RamsDir = folder.win("IniFiles") + "\\";  // no WRITER0.BIN there
  form->chkAuto->Checked = true;
  EXPECT_EQ(Identify(), ERR_RAM_CODE_LOAD);
}

TEST_F(SettingsWindow, NothingIsIdentifiedOnceTheWindowIsGone) {
  folder.rig.plug("KT8G");
  form->RamsDir = platform::WindowsPathOfHost(LOCKWARDEN_PROGRAM_DIR) + "\\Rams\\";
  ASSERT_EQ(Identify(), 0);
  FreeAndNil(fmSetup);
  EXPECT_EQ(Identify(), ERR_DEVICE_OPEN);
}

}  // namespace
