// Fixture of the worker tests: a program folder with its files on a rig, the two windows, a drive
// identified into slot 0, and runs started the way the main window's start handler starts them.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <string>

#include "classlib/Classes.h"
#include "driveaccess/Uenum.h"
#include "driveaccess/Ucmdset.h"
#include "resettool/Programstr.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "resettool/uThread.h"
#include "tests/support/CommandLog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/RigFolder.h"

namespace resettool_test {

using testing_support::ProgramFolder;
using testing_support::RecordedBoxes;

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline = ThFormat::LiveWorkers();
    InitDeviceTable();
    namespace fs = std::filesystem;
    fs::copy(std::string(LOCKWARDEN_PROGRAM_DIR) + "/Rams", program.host("Rams"), fs::copy_options::recursive);
    program.copyFromBuild("HWConfig.INI");
    program.copyFromBuild("FabresetENG.str");
    ExeDir = program.win("") ;
    if (ExeDir.back() != '\\') ExeDir += "\\";
    ConfigName = "Test";
    strings = new TProgramString(false);
    strings->Folder = ExeDir;
    strings->BaseName = "Fabreset";
    ASSERT_TRUE(strings->LoadStringFile("ENG"));
    ProgramStrings = strings;
    Fabreset::fmMain = new Fabreset::TfmMain(nullptr);
    Fabreset::fmSetup = new Fabreset::TfmSetup(nullptr);
    Fabreset::fmSetup->DoCreate();
    Fabreset::LoadSetupIni(Fabreset::fmSetup, program.win("IniFiles\\Test.ini"));
    Fabreset::fmSetup->cbECC->ItemIndex = 2;
  }

  void TearDown() override {
    WaitForWorkers();
    CloseDeviceHandles();
    ResetDeviceTable();
    InitDeviceTable();
    FreeAndNil(Fabreset::fmSetup);
    FreeAndNil(Fabreset::fmMain);
    ProgramStrings = nullptr;
    delete strings;
    ExeDir.clear();
  }

  // Plugs a factory-fresh drive, walks USB and identifies it into slot 0.
  std::string PlugAndOpen(const char* profile = "KT2G") {
    std::string serial = program.rig.plug(profile);
    Identify(serial);
    return serial;
  }
  void Identify(const std::string& serial) {
    UsbSearchIds ids;
    ids.search = {sim::FactoryVendorId, sim::FactoryProductId};
    EnumerateHostControllers(ids);
    ASSERT_GE(UsbDriveCount, 1);
    DeviceSlot = 0;
    ASSERT_EQ(OpenDevice(std::string(UsbDriveTable[0].Letters, 1), 0), 0);
    Fabreset::fmMain->Label13->Caption = serial;
  }

  // The main window's start handler: the mode, then one worker for slot 0, then the gate.
  void Start(ResetMode mode) {
    SelectResetMode(mode);
    Start0();
  }
  // The same with the mode the settings window holds.
  void Start0() {
    Fabreset::TfmMain& m = *Fabreset::fmMain;
    ResetMode mode{Fabreset::fmSetup && Fabreset::fmSetup->rbDGFW->Checked ? ResetGrade::Down : ResetGrade::Normal, 0};
    m.lbRamName->Caption = Devices[0].FlashInfo.RamName;
    m.lbMPFwVer->Caption = FirmwareFileName(Devices[0].FlashInfo, mode.Grade == ResetGrade::Down);
    m.PollingEnabled = 0;
    baseline = ThFormat::LiveWorkers();
    auto* worker = new ThFormat(true);
    worker->DeviceIndex = 0;
    worker->FreeOnTerminate = true;
    m.Workers[0] = worker;
    m.SetSlotRunning(0, 1);
    worker->Resume();
    m.RunStarted = 1;
  }

  // Runs the GUI thread's events until every worker has freed itself.
  bool WaitForWorkers(int seconds = 120) {
    return testing_support::RunEventsUntil(
        [&] {
          TThread::CheckSynchronize();
          return ThFormat::LiveWorkers() <= baseline;
        },
        seconds * 1000);
  }

  // A run from start to end; the slot's status text.
  std::string Run(ResetMode mode) {
    Start(mode);
    EXPECT_TRUE(WaitForWorkers());
    return Devices[0].StatusText;
  }

  std::string Status() const { return Fabreset::fmMain->DeviceColumns[0].StatusEdit->Text; }

  ProgramFolder program;
  RecordedBoxes boxes;
  TProgramString* strings = nullptr;
  int baseline = 0;  // workers alive before the run (a test's own, never started)
};

}  // namespace resettool_test
