// Fixtures of the device-side tests: a rig drive of a profile with its volume open, code files in a
// temporary folder, and the FlashInfo that identification would give the profile.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"
#include "platform/windows.h"
#include "sim/Firmware.h"
#include "sim/Profiles.h"
#include "tests/support/CommandLog.h"
#include "tests/support/TempRig.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

inline sim::CodeGeometry GeometryOf(const sim::PartProfile& p) {
  uint32_t channels = 0, ces = 0;
  sim::decodeCeMap(p.ceMap, &channels, &ces);
  return {uint16_t(p.pagesPerBlock), uint16_t(p.pageSize), uint16_t(p.spareSize), uint8_t(channels), p.option1,
          p.option2};
}

// FlashInfo as identification fills it for a drive of the profile.
inline FlashInfo InfoOf(const sim::PartProfile& p) {
  FlashInfo info;
  std::memset(&info, 0, sizeof info);
  uint32_t channels = 0, ces = 0;
  sim::decodeCeMap(p.ceMap, &channels, &ces);
  info.CeCount = uint8_t(ces);
  std::memcpy(info.IdBytes, p.flashId.data(), sizeof info.IdBytes);
  info.Channels = uint8_t(channels);
  info.CeMap = p.ceMap;
  info.PartOption1 = p.option1;
  info.PartOption2 = p.option2;
  info.Blocks = int32_t(p.blocks);
  info.PagesPerBlock = int32_t(p.pagesPerBlock);
  info.PageSize = int32_t(p.pageSize);
  info.SpareSize = int32_t(p.spareSize);
  return info;
}

inline void WriteHostFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// A drive of one profile plugged into a fresh rig, its first unit's volume open, and its code files
// (WRITER0.BIN and the part's MP code) in a temporary folder.
class DriveTest : public ::testing::Test {
 protected:
  void Plug(const char* profile) {
    part = sim::findProfile(profile);
    ASSERT_NE(part, nullptr);
    serial = rig.plug(profile);
    device = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    info = InfoOf(*part);
    mpFile = sim::buildMpCodeFile(GeometryOf(*part), sim::Grade::Normal);
    WriteHostFile(files.path() + "/mp.bin", mpFile);
    WriteHostFile(files.path() + "/WRITER0.BIN", sim::buildIdentificationFile());
  }
  void TearDown() override {
    if (device && device != INVALID_HANDLE_VALUE) CloseHandle(device);
  }
  // The Windows path of a file in the code folder.
  std::string CodePath(const std::string& name) { return platform::WindowsPathOfHost(files.path() + "/" + name); }
  void Fault(const std::string& spec) {
    std::string error;
    ASSERT_TRUE(rig.machine().addFault(serial, spec, &error)) << error;
  }
  sim::Drive& Drive() { return *rig.machine().drive(serial); }

  TempRig rig;
  TempFolder files;
  const sim::PartProfile* part = nullptr;
  std::string serial;
  HANDLE device = nullptr;
  FlashInfo info{};
  Bytes mpFile;
};

}  // namespace testing_support
