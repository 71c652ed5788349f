// Fixture of the settings tests: a program folder with HWConfig.INI and IniFiles\, the main window
// and the settings window made as the program makes them, and freed again.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/RigFolder.h"

namespace resettool_test {

class SettingsFixture : public testing::Test {
 protected:
  SettingsFixture() {
    folder.copyFromBuild("HWConfig.INI");
    std::filesystem::create_directories(folder.host("IniFiles"));
  }
  ~SettingsFixture() override { FreeWindows(); }

  // A fixture that sets up more first (the language table) makes the windows itself.
  void CreateWindows() {
    Fabreset::fmMain = new Fabreset::TfmMain(nullptr);
    Fabreset::fmSetup = new Fabreset::TfmSetup(nullptr);
    Fabreset::fmSetup->DoCreate();
    form = Fabreset::fmSetup;
  }
  // The settings window first, then the main window; again changes nothing.
  void FreeWindows() {
    FreeAndNil(Fabreset::fmSetup);
    FreeAndNil(Fabreset::fmMain);
    form = nullptr;
  }

  testing_support::ProgramFolder folder;
  testing_support::RecordedBoxes boxes;
  Fabreset::TfmSetup* form = nullptr;
};

// The text with every line break written as CR LF, as the tool's files hold them.
inline std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace resettool_test
