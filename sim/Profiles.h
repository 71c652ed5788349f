// The flash-part profiles a simulated drive can be made of: ID bytes, chip-enable map and geometry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct PartProfile {
  std::string name;                 // simctl's name for it
  std::array<uint8_t, 24> flashId;  // what DD 01 answers in bytes 0..23
  uint8_t ceMap;                    // what DD 01 answers in byte 24
  uint32_t blocks;                  // per chip enable
  uint32_t pagesPerBlock;
  uint32_t pageSize;                // bytes
  uint32_t spareSize;               // bytes
  uint8_t option1;                  // the part's two option bytes, as its firmware is built for them
  uint8_t option2;
  uint32_t userSectors;             // user area of a factory-fresh drive, 512-byte sectors
};

// Channels and chip enables per channel of a chip-enable map; false for a map no part has.
bool decodeCeMap(uint8_t ceMap, uint32_t* channels, uint32_t* chipEnables);

const std::vector<PartProfile>& partProfiles();
// nullptr when no profile has that name (names compare ignoring case).
const PartProfile* findProfile(const std::string& name);
// The profile a new default rig's drive is made of.
const PartProfile& defaultProfile();

}  // namespace sim
