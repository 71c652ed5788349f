// Temporary folders and rigs for the tests.
#include "tests/support/TempRig.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Rig.h"

namespace testing_support {

namespace {

// Test folders live in memory when the machine has room there: a rig rewrites its state files by
// rename after each change, and on a disk file system every such rename writes the file out.
std::filesystem::path TempRoot() {
  // Chosen once per process: /dev/shm when it has at least 1 GiB available and can be written and
  // entered, else the system temporary folder.
  static const std::filesystem::path root = [] {
    constexpr uint64_t Room = uint64_t(1) << 30;  // the largest units a test writes, many times over
    struct statvfs memory {};
    if (::statvfs("/dev/shm", &memory) == 0 && uint64_t(memory.f_bavail) * memory.f_frsize >= Room &&
        ::access("/dev/shm", W_OK | X_OK) == 0)
      return std::filesystem::path("/dev/shm");
    return std::filesystem::temp_directory_path();
  }();
  return root;
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (TempRoot() / "lockwarden-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place; on failure path_ keeps the pattern itself.
  char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

TempRig::TempRig(sim::WindowsVersion windows) {
  // Tests never wait on real time, also when run outside CTest.
  ::setenv("LOCKWARDEN_CLOCK", "instant", 0);
  std::string error;
  auto m = sim::Machine::create(folder_.path() + "/rig", windows, &error);
  // ADD_FAILURE does not stop the test, so machine_ may be null from here on.
  if (!m) ADD_FAILURE() << error;
  machine_ = std::move(m);
  platform::AttachMachine(machine_);
}

TempRig::~TempRig() { platform::AttachMachine(nullptr); }

std::string TempRig::plug(const std::string& profile, const std::string& serial, sim::Port port) {
  std::string error;
  std::string s = machine_->plug(profile, serial, port, &error);
  // An empty serial means plug failed; the failure is recorded and the empty string returned.
  if (s.empty()) ADD_FAILURE() << "plug failed: " << error;
  return s;
}

std::string TempRig::unitsImage(const std::string& serial) const { return machine_->driveFolder(serial) + "/units.img"; }

void TempRig::setLanguage(const std::string& hex) {
  std::string path = machine_->folder() + "/rig.ini";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  size_t at = s.find("language=");
  // ASSERT_NE returns from this function on failure, leaving rig.ini unchanged.
  ASSERT_NE(at, std::string::npos) << path;
  size_t end = s.find('\n', at);
  // Replaces the value up to the end of its line; with no newline after it, end is npos and the
  // rest of the text is replaced.
  s.replace(at, end - at, "language=" + hex);
  std::ofstream(path, std::ios::trunc) << s;
}

std::string TempRig::exportUnit(char letter, const std::string& file) const {
  std::string out;
  int status = RunCommand(std::string(SIMCTL_PATH) + " export " + ShellQuote(machine_->folder()) + " " + letter + " " +
                              ShellQuote(file),
                          &out);
  if (status != 0) ADD_FAILURE() << "simctl export " << letter << ": " << out;
  // file is returned even when the export failed, after the failure is recorded.
  return file;
}

void ExpectRigIniRefused(const std::string& text, const std::string& expected) {
  TempFolder folder;
  std::ofstream(folder.path() + "/rig.ini", std::ios::binary) << text;
  std::string error;
  EXPECT_EQ(sim::Machine::open(folder.path(), &error), nullptr);
  // The error must name the file followed by a colon, and must also contain expected.
  EXPECT_NE(error.find(folder.path() + "/rig.ini:"), std::string::npos) << error;
  EXPECT_NE(error.find(expected), std::string::npos) << error;
}

bool TempRig::fault(const std::string& serial, const std::string& spec) const {
  std::string out;
  int status = RunCommand(std::string(SIMCTL_PATH) + " fault " + ShellQuote(machine_->folder()) + " " + serial + " " + spec,
                          &out);
  if (status != 0) ADD_FAILURE() << "simctl fault " << serial << " " << spec << ": " << out;
  return status == 0;
}

int RunCommand(const std::string& commandLine, std::string* output) {
  // stderr is merged into the captured text; the pipe is read to its end before pclose, so the
  // child never waits on a full pipe.
  FILE* p = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::string text;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
  int status = ::pclose(p);
  if (output) *output = text;
  // -1 when popen fails or the command did not exit normally, as when killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // Each ' becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace testing_support
