// The reset tool tests' environment (one QApplication for all, the 1252 code page) and helpers.
#include "tests/resettool/Support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "classlib/CodePage.h"
#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"
#include "tests/support/QtEnvironment.h"

namespace {

// Has static storage duration, so the name handed to the environment stays valid for the whole
// test program.
char programName[] = "resettool_tests";

// Texts are 8-bit in the 1252 code page unless a test sets another.
class ResetToolEnvironment : public testing_support::QtEnvironment {
 public:
  ResetToolEnvironment() : QtEnvironment(programName) {}
  void SetUp() override {
    QtEnvironment::SetUp();
    // Runs after the base SetUp, so the code page is chosen once the Qt environment exists and
    // before the first test of the program.
    SetActiveCodePage(1252);
  }
};

// gtest takes ownership of the environment; registering it during static initialisation makes it
// apply to every test in this binary.
testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ResetToolEnvironment);

}  // namespace

namespace resettool_test {

RecordedBoxes::RecordedBoxes() {
  // The lambda captures this, so the object must stay where it is while the hook is set; the
  // header deletes copying for that reason.
  SetMessageBoxHook([this](const TMessageBoxCall& call) {
    calls.push_back(call);
    return IDOK;
  });
}

// Clearing the hook keeps later boxes from writing into the vector of a destroyed object.
RecordedBoxes::~RecordedBoxes() { SetMessageBoxHook(nullptr); }

// rig is declared before folder_, so it is already built when its folder is read here.
ProgramFolder::ProgramFolder() : folder_(rig.folder() + "/program") {
  std::filesystem::create_directories(folder_);
  // The trailing backslash lets callers append a file name directly.
  ExeDir = platform::WindowsPathOfHost(folder_) + "\\";
  ConfigName = "Test";
}

// The globals are emptied so that the next test does not inherit this folder or name.
ProgramFolder::~ProgramFolder() {
  ExeDir.clear();
  ConfigName.clear();
}

std::string ProgramFolder::host(const std::string& name) const { return folder_ + "/" + name; }

std::string ProgramFolder::win(const std::string& name) const { return platform::WindowsPathOfHost(host(name)); }

// Parent folders are created so names with subfolders work; binary mode writes the bytes with no
// newline translation.
void ProgramFolder::write(const std::string& name, const std::string& bytes) const {
  std::filesystem::create_directories(std::filesystem::path(host(name)).parent_path());
  std::ofstream out(host(name), std::ios::binary);
  out << bytes;
}

// A file that cannot be opened gives an empty string.
std::string ProgramFolder::read(const std::string& name) const {
  std::ifstream in(host(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ProgramFolder::exists(const std::string& name) const { return std::filesystem::exists(host(name)); }

// The throwing copy_file overload fails the test with an exception when the built file is missing;
// an existing copy is replaced.
void ProgramFolder::copyFromBuild(const std::string& name) const {
  std::filesystem::copy_file(std::string(LOCKWARDEN_PROGRAM_DIR) + "/" + name, host(name),
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace resettool_test
