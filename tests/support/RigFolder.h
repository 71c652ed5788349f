// Test support: a folder inside a temporary rig, with host and Windows paths of the files there, and
// a program folder that ExeDir and ConfigName name while it lives.
#pragma once

#include <string>

#include "tests/support/TempRig.h"

namespace testing_support {

class RigFolder {
 public:
  explicit RigFolder(const std::string& subfolder = "files");
  // Host path and Windows path (Z:\...) of a name inside the folder.
  std::string host(const std::string& name) const;
  std::string win(const std::string& name) const;
  // Writes a file, making the folders on its path.
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Copies a file of the built program folder (HWConfig.INI, a language file, IniFiles/Default.ini)
  // into this one, making the folders on its path.
  void copyFromBuild(const std::string& name) const;
  const std::string& folder() const { return folder_; }

  TempRig rig;

 private:
  std::string folder_;
};

// ExeDir names the folder (with its trailing backslash) and ConfigName is "Test" while it lives.
class ProgramFolder : public RigFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
};

}  // namespace testing_support
