// The settings that identification reads: readers of the settings window's controls, installed by
// the window, so that no value is copied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct IdentifySettings {
  std::function<bool()> AutoDetect;                   // chkAuto checked
  std::function<int()> MemNumberIndex;                // cbMemNumber item index
  std::function<void(uint8_t out[6])> ManualFlashId;  // FlashId of the manually chosen part
  std::function<int()> EccIndex;                      // cbECC item index
  std::function<bool()> DownGrade;                    // rbDGFW checked
  std::function<std::string()> RamsDir;               // ExeDir + "Rams\"
};

IdentifySettings& Settings();
