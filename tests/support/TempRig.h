// Test fixture support: a rig in a fresh temporary folder, attached to the Win32 stand-in.
#pragma once

#include <memory>
#include <string>

#include "sim/Machine.h"

namespace testing_support {

// A temporary host folder removed again with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TempRig {
 public:
  // A new rig on the given Windows version, attached to platform/ until destruction.
  explicit TempRig(sim::WindowsVersion windows = sim::WindowsVersion::XP);
  ~TempRig();

  sim::Machine& machine() { return *machine_; }
  std::shared_ptr<sim::Machine> shared() { return machine_; }
  const std::string& folder() const { return folder_.path(); }
  // Plugs a factory-fresh drive; fails the current test when the rig refuses.
  std::string plug(const std::string& profile = "KT8G", const std::string& serial = {}, sim::Port port = {-1, 0});
  std::string unitsImage(const std::string& serial) const;
  // Sets the system language (a LANGID such as "0x404") in rig.ini, as simctl users do.
  void setLanguage(const std::string& hex);
  // A unit's sectors exported by simctl, another process on the rig, into a host file; fails the
  // current test when simctl refuses. Returns file.
  std::string exportUnit(char letter, const std::string& file) const;
  // Sets a drive's fault by simctl (simctl fault --help); true when simctl took it, else the
  // current test fails with simctl's answer.
  bool fault(const std::string& serial, const std::string& spec) const;

 private:
  TempFolder folder_;
  std::shared_ptr<sim::Machine> machine_;
};

// Opens a rig folder whose rig.ini holds text and expects the rig to refuse it with a message that
// names rig.ini and holds expected (":LINE: what").
void ExpectRigIniRefused(const std::string& text, const std::string& expected);

// Runs a command line and returns its exit status; its output goes to *output when given.
int RunCommand(const std::string& commandLine, std::string* output = nullptr);
std::string ShellQuote(const std::string& s);

}  // namespace testing_support
