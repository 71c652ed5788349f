// Test support: a folder inside a temporary rig, and a program folder that ExeDir names.
#include "tests/support/RigFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"

namespace testing_support {

// rig is declared before folder_ and so is built first, which lets folder_ be named from
// rig.folder(); the folder and its rig live as long as this object.
RigFolder::RigFolder(const std::string& subfolder) : folder_(rig.folder() + "/" + subfolder) {
  std::filesystem::create_directories(folder_);
}

std::string RigFolder::host(const std::string& name) const { return folder_ + "/" + name; }

std::string RigFolder::win(const std::string& name) const { return platform::WindowsPathOfHost(host(name)); }

void RigFolder::write(const std::string& name, const std::string& bytes) const {
  // name may hold slashes; the folders on its path are made before the file is opened.
  std::filesystem::create_directories(std::filesystem::path(host(name)).parent_path());
  std::ofstream out(host(name), std::ios::binary);
  out << bytes;
}

std::string RigFolder::read(const std::string& name) const {
  // A missing file yields an empty string, as nothing is streamed into s.
  std::ifstream in(host(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool RigFolder::exists(const std::string& name) const { return std::filesystem::exists(host(name)); }

void RigFolder::copyFromBuild(const std::string& name) const {
  std::filesystem::create_directories(std::filesystem::path(host(name)).parent_path());
  // overwrite_existing lets a test copy the same file again.
  std::filesystem::copy_file(std::string(LOCKWARDEN_PROGRAM_DIR) + "/" + name, host(name),
                             std::filesystem::copy_options::overwrite_existing);
}

ProgramFolder::ProgramFolder() : RigFolder("program") {
  ExeDir = platform::WindowsPathOfHost(folder()) + "\\";
  ConfigName = "Test";
}

// ExeDir and ConfigName are cleared before the base destructor removes the folder, so neither
// keeps naming a folder that is gone.
ProgramFolder::~ProgramFolder() {
  ExeDir.clear();
  ConfigName.clear();
}

}  // namespace testing_support
