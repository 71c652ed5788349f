// Shared helpers of the reset tool's tests: recorded message boxes and a program folder on a rig.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/Dialogs.h"
#include "tests/support/TempRig.h"

namespace resettool_test {

// Answers every message box with IDOK and records it, while it lives.
class RecordedBoxes {
 public:
  RecordedBoxes();
  ~RecordedBoxes();
  RecordedBoxes(const RecordedBoxes&) = delete;
  RecordedBoxes& operator=(const RecordedBoxes&) = delete;

  std::vector<TMessageBoxCall> calls;
};

// A program folder inside a temporary rig: ExeDir names it (with its trailing backslash) and
// ConfigName is "Test" while the object lives.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();

  // Host path and Windows path of a name inside the folder.
  std::string host(const std::string& name) const;
  std::string win(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Copies a file of the built program folder (HWConfig.INI, a language file) into this one.
  void copyFromBuild(const std::string& name) const;

  testing_support::TempRig rig;

 private:
  std::string folder_;
};

}  // namespace resettool_test
