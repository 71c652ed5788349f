// The NAND flash of a simulated drive: its geometry and the seeded true defect map that every page record
// read through the controller shows. Nothing is stored per page: the damage is computed when read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class StateFile;
class StateReader;
struct Drive;
struct PartProfile;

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
  bool valid() const;
};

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

// The flash's true defect map. What the pages hold besides (erased, or the pattern) is the
// controller's state; the defects are laid over it whenever a page record is read.
struct FlashState {
  uint64_t seed = 0;            // 63 bits; decides where a weak page's bit errors sit
  std::vector<Defect> defects;  // sorted by address; at most one entry per weak chunk
};

// The geometry of a drive's flash, its profile's; nullopt when the profile has none.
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

// Lays the defects over bytes [from, to) of page record `record` (block x pages per block + page) of
// one channel's chip enable, as they read back, out holding those bytes: one look at the map for a
// whole record.
void applyDefectsToRange(const FlashState& state, const FlashGeometry& geometry, uint32_t channel, uint32_t ce,
                         uint64_t record, uint64_t from, uint64_t to, uint8_t* out);

// The defects of one block of one channel's chip enable: a range of the sorted map, empty for a
// block past the part's end.
struct BlockDefects {
  uint64_t block = UINT64_MAX;
  const Defect* first = nullptr;
  const Defect* last = nullptr;
};
BlockDefects blockDefects(const FlashState& state, uint32_t channel, uint32_t ce, uint64_t block);
// applyDefectsToRange with the defects of the record's block looked up already, for a stream of
// records that looks the map up once per block.
void applyBlockDefects(const FlashState& state, const FlashGeometry& geometry, const BlockDefects& defects,
                       uint64_t record, uint64_t from, uint64_t to, uint8_t* out);

// A defect as the state file and simctl write it: "bad-block CH CE BLOCK", "bad-page CH CE BLOCK PAGE",
// "weak CH CE BLOCK PAGE CHUNK BITS".
std::string defectText(const Defect& defect);

// Saved to and loaded from the [flash] section of the drive's state file.
void saveFlash(const FlashState& state, StateFile& file);
void loadFlash(FlashState& state, const StateFile& file, StateReader& reader);

}  // namespace sim
