// The NAND flash of a simulated drive: geometry, the seeded defect map, the programmed pattern pages and
// the defect tables the controller was sent. Page records are generated when read, never stored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class StateFile;
class StateReader;
struct Drive;
struct PartProfile;

// Status bytes DD 04 answers after a refused flash command.
// They extend the controller's status list; the values stay clear of the other families.
enum FlashStatus : uint8_t {
  StatusFlashBadAddress = 0x61,  // chip enable, page, sector or table offset outside the part
  StatusFlashBadLength = 0x62,   // transfer length the command cannot carry
  StatusFlashNoGeometry = 0x63,  // the drive's part has no flash geometry
};

constexpr uint32_t FlashSectorSize = 512;

struct FlashGeometry {
  uint32_t channels = 1;     // 1 or 2
  uint32_t chipEnables = 1;  // per channel
  uint32_t blocks = 0;       // per chip enable
  uint32_t pagesPerBlock = 0;
  uint32_t pageSize = 0;   // bytes
  uint32_t spareSize = 0;  // bytes

  // A page record on the wire: the page data, then a 512-byte spare image.
  uint32_t recordSize() const { return pageSize + FlashSectorSize; }
  uint32_t sectorsPerRecord() const { return recordSize() / FlashSectorSize; }
  uint64_t pagesPerChip() const { return uint64_t(blocks) * pagesPerBlock; }
  bool valid() const;
};

// The geometry of a chip-enable map (0x01, 0x03, 0x0F single channel; 0x11, 0x33, 0xFF dual);
// false for any other map.
bool decodeCeMap(uint8_t ceMap, uint32_t* channels, uint32_t* chipEnables);

// Bit errors are judged per chunk counted from byte 8 of a record: 512 bytes, 1024 for 8192-byte pages.
uint32_t eccChunkSize(uint32_t pageSize);

enum class DefectKind { BadBlock, BadPage, WeakPage };

// One entry of a drive's true defect map. Bad blocks and bad pages read with bytes 0..7 damaged; a
// weak page reads with exactly `bits` flipped bits inside ECC chunk `chunk`.
struct Defect {
  DefectKind kind = DefectKind::BadBlock;
  uint8_t channel = 0;
  uint8_t ce = 0;  // within the channel
  uint32_t block = 0;
  uint32_t page = 0;   // BadPage, WeakPage
  uint32_t chunk = 0;  // WeakPage
  uint32_t bits = 0;   // WeakPage
};

// How many defects a seeded map gets per chip enable.
struct DefectCounts {
  uint32_t badBlocks = 0;
  uint32_t badPages = 0;
  uint32_t weakPages = 0;
  uint32_t maxBits = 4;  // weak pages get 1..maxBits bit errors
};

struct FlashState {
  uint64_t seed = 0;  // 63 bits; decides where a weak page's bit errors sit
  std::optional<FlashGeometry> geometry;  // a flash that differs from the profile's part
  std::vector<Defect> defects;            // sorted by address; at most one entry per weak chunk

  // Programmed page records (page data, then spare image), and for each page index of a block
  // which of them it holds (0: erased).
  std::vector<std::vector<uint8_t>> patterns;
  std::vector<uint16_t> pageSlot;

  // The tables the controller was sent, by chip-enable index of the command.
  std::map<uint8_t, std::vector<uint8_t>> dbt;
  std::map<uint8_t, std::vector<uint8_t>> dpt;
};

// The geometry of a drive's flash: its own, else its profile's; nullopt when it has none.
std::optional<FlashGeometry> flashGeometry(const Drive& drive);
FlashGeometry geometryOfProfile(const PartProfile& profile);

// A stable seed from a text (a drive's serial), the same on every build.
uint64_t seedFromText(const std::string& text);
// A factory map for a new drive: a few bad blocks, bad pages and weak pages placed by the seed.
FlashState factoryFlash(const FlashGeometry& geometry, uint64_t seed);
// Replaces the defect map by a seeded one with the given counts per chip enable.
void seedDefects(FlashState& state, const FlashGeometry& geometry, uint64_t seed, const DefectCounts& counts);
// Adds one defect (kept sorted); false when it lies outside the geometry or repeats a weak chunk.
bool addDefect(FlashState& state, const FlashGeometry& geometry, const Defect& defect);

// Truth for the tests: whether a page reads bad under a bit-error limit per chunk (a read past the
// last block counts as bad, as the controller answers it with 0xFF bytes).
bool pageReadsBad(const FlashState& state, const FlashGeometry& geometry, uint32_t channel, uint32_t ce,
                  uint32_t block, uint32_t page, uint32_t limit);

// Erase all: every page reads as zeros again.
void eraseFlash(FlashState& state);
// DD 02 01: data is the 512-byte spare image, then the page; page index p of every block gets it.
void programPattern(FlashState& state, const FlashGeometry& geometry, uint32_t page, const uint8_t* data);

// The stream of page records of chip enable ce from (block, page, sector on), `length` bytes. With two
// channels the 512-byte sectors of channel 0 and channel 1 alternate.
void readRecords(const FlashState& state, const FlashGeometry& geometry, uint32_t ce, uint32_t block, uint32_t page,
                 uint32_t sector, uint8_t* out, uint32_t length);

// Saved to and loaded from the [flash] section of the drive's state file.
void saveFlash(const FlashState& state, StateFile& file);
void loadFlash(FlashState& state, const StateFile& file, StateReader& reader);

}  // namespace sim
