// The settings that identification reads. They live in the settings window's controls; the window
// installs readers of those controls here, so that no value is copied. Until it does, the readers
// answer the configuration's defaults.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

// Program folder with its trailing backslash (Ucmdset).
extern std::string ExeDir;

struct IdentifySettings {
  std::function<bool()> AutoDetect = [] { return true; };      // chkAuto checked
  std::function<int()> MemNumberIndex = [] { return 0; };      // cbMemNumber item index
  std::function<void(uint8_t out[6])> ManualFlashId = [](uint8_t out[6]) { std::memset(out, 0, 6); };  // FlashId
  std::function<int()> EccIndex = [] { return 0; };            // cbECC item index
  std::function<bool()> DownGrade = [] { return true; };       // rbDGFW checked
  std::function<std::string()> RamsDir = [] { return ExeDir + "Rams\\"; };  // the folder of WRITER0.BIN
};

// The one set of readers identification uses.
IdentifySettings& Settings();
