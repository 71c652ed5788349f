// The table of flash-part profiles; the parts and their IDs are made up for the rig.
#include "sim/Profiles.h"

#include <strings.h>

namespace sim {

namespace {
std::array<uint8_t, 24> id(std::initializer_list<uint8_t> head) {
  std::array<uint8_t, 24> out{};
  size_t i = 0;
  for (uint8_t b : head) out[i++] = b;
  return out;
}
}  // namespace

const std::vector<PartProfile>& partProfiles() {
  static const std::vector<PartProfile> profiles = {
      // name, flash ID, CeMap, blocks, pages, page, spare, user sectors
      {"KT8G", id({0x9B, 0xD3, 0x51, 0x95, 0x58}), 0x01, 4096, 128, 4096, 218, 15'728'640},
  };
  return profiles;
}

const PartProfile* findProfile(const std::string& name) {
  for (auto& p : partProfiles())
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) return &p;
  return nullptr;
}

const PartProfile& defaultProfile() { return partProfiles().front(); }

}  // namespace sim
