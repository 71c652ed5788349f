// Temporary folders and rigs for the tests.
#include "tests/support/TempRig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/Rig.h"

namespace testing_support {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lockwarden-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempRig::TempRig(sim::WindowsVersion windows) {
  // Tests never wait on real time, also when run outside CTest.
  ::setenv("LOCKWARDEN_CLOCK", "instant", 0);
  std::string error;
  auto m = sim::Machine::create(folder_.path() + "/rig", windows, &error);
  if (!m) ADD_FAILURE() << error;
  machine_ = std::move(m);
  platform::AttachMachine(machine_);
}

TempRig::~TempRig() { platform::AttachMachine(nullptr); }

std::string TempRig::plug(const std::string& profile, const std::string& serial, sim::Port port) {
  std::string error;
  std::string s = machine_->plug(profile, serial, port, &error);
  if (s.empty()) ADD_FAILURE() << "plug failed: " << error;
  return s;
}

std::string TempRig::unitsImage(const std::string& serial) const { return machine_->driveFolder(serial) + "/units.img"; }

void ExpectRigIniRefused(const std::string& text, const std::string& expected) {
  TempFolder folder;
  std::ofstream(folder.path() + "/rig.ini", std::ios::binary) << text;
  std::string error;
  EXPECT_EQ(sim::Machine::open(folder.path(), &error), nullptr);
  EXPECT_NE(error.find(folder.path() + "/rig.ini:"), std::string::npos) << error;
  EXPECT_NE(error.find(expected), std::string::npos) << error;
}

int RunCommand(const std::string& commandLine, std::string* output) {
  FILE* p = ::popen((commandLine + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::string text;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) text.append(buf.data(), n);
  int status = ::pclose(p);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace testing_support
