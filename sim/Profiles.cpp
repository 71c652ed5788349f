// The table of flash-part profiles; the parts and their IDs are made up for the rig, and the
// installation's HWConfig.INI lists each of them.
#include "sim/Profiles.h"

#include "common/CaseFold.h"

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
  // Together they cover every geometry the reset tool knows: 64, 128, 192 and 256 pages; pages of
  // 2048, 4096 and 8192 bytes; spare sizes 64, 128, 218 and 376; one and two channels; one, two
  // and four chip enables per channel.
  static const std::vector<PartProfile> profiles = {
      // name, flash ID, CeMap, blocks, pages, page, spare, options, user sectors
      {"KT8G", id({0x9B, 0xD3, 0x51, 0x95, 0x58}), 0x01, 4096, 128, 4096, 218, 0, 0, 15'728'640},
      {"KT2G", id({0x9B, 0xDA, 0x10, 0x15, 0x56}), 0x01, 2048, 64, 2048, 64, 0, 0, 491'520},
      {"KT4GD", id({0x9B, 0xDC, 0x10, 0x95, 0x54}), 0x33, 4096, 64, 2048, 64, 2, 1, 3'932'160},
      {"OV8G2", id({0xA7, 0xD5, 0x94, 0x32, 0x76}), 0x03, 4096, 128, 8192, 376, 4, 0, 15'728'640},
      {"OV16Q", id({0xA7, 0xD7, 0x94, 0x3E, 0x84}), 0x0F, 2048, 256, 8192, 376, 0, 1, 31'457'280},
      {"OV3T", id({0xA7, 0xD3, 0x95, 0x26, 0x74}), 0x11, 2076, 192, 4096, 218, 0, 0, 5'898'240},
      {"BM4GA", id({0x3C, 0xD3, 0x90, 0x26, 0x76}), 0x01, 8192, 128, 4096, 128, 2, 0, 7'340'032},
      {"BX32Q", id({0x3C, 0xDE, 0x98, 0x92, 0x72, 0x57}), 0xFF, 2048, 256, 8192, 376, 2, 1, 62'914'560},
      // The smallest part, 32 MiB: a whole run takes milliseconds, for tests made of many runs.
      {"BM256S", id({0x3C, 0x75, 0x10, 0x15, 0x50}), 0x01, 256, 64, 2048, 64, 0, 0, 61'440},
      // Its two-channel sibling, two chip enables per channel: the many-run tests' per-chip and
      // two-channel paths.
      {"BM256D", id({0x3C, 0x75, 0x14, 0x15, 0x50}), 0x33, 64, 64, 2048, 64, 0, 0, 61'440},
  };
  return profiles;
}

bool decodeCeMap(uint8_t ceMap, uint32_t* channels, uint32_t* chipEnables) {
  struct Row {
    uint8_t map;
    uint32_t channels, chipEnables;
  };
  static constexpr Row Rows[] = {{0x01, 1, 1}, {0x03, 1, 2}, {0x0F, 1, 4}, {0x11, 2, 1}, {0x33, 2, 2}, {0xFF, 2, 4}};
  for (const Row& r : Rows)
    if (r.map == ceMap) {
      *channels = r.channels;
      *chipEnables = r.chipEnables;
      return true;
    }
  return false;
}

const PartProfile* findProfile(const std::string& name) {
  for (auto& p : partProfiles())
    if (SameAsciiText(p.name, name)) return &p;
  return nullptr;
}

const PartProfile& defaultProfile() { return partProfiles().front(); }

}  // namespace sim
