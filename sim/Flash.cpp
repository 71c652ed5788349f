// The simulated NAND flash: the seeded defect map, the damage it lays over page records, and its state section.
#include "sim/Flash.h"

#include <algorithm>
#include <sstream>
#include <tuple>

#include "sim/Drive.h"
#include "sim/Profiles.h"
#include "sim/StateFile.h"

namespace sim {

namespace {

// Bytes 0..7 of a record are the page's marker bytes; damage there makes a page bad at any limit.
constexpr uint32_t MarkerBytes = 8;
// Enough for any limit the scans use, small enough that the positions stay cheap to place.
constexpr uint32_t MaxWeakBits = 64;

// Adds a constant to the caller's state and returns a scrambled value of it, so repeated calls on
// one state give a sequence fixed by its starting value.
uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Folds each part into the seed in turn. Only splitmix's advance of s is kept, not its return, and
// that stirs each part in, so the same parts in another order give another result.
uint64_t mix(uint64_t seed, std::initializer_list<uint64_t> parts) {
  uint64_t s = seed;
  for (uint64_t p : parts) {
    s ^= p + 0x632BE59BD9B4E019ULL;
    splitmix(s);
  }
  return s;
}

// Channel, chip enable and block lead the tuple, so the sorted map groups each block's entries
// together, as blockDefects needs. Bits are left out, so two weak entries on one chunk share an
// address.
auto addressOf(const Defect& d) { return std::make_tuple(d.channel, d.ce, d.block, d.page, int(d.kind), d.chunk); }
bool before(const Defect& a, const Defect& b) { return addressOf(a) < addressOf(b); }

// The compared part of a record (page data and real spare bytes) split into chunks from byte 8.
uint32_t comparedBytes(const FlashGeometry& g) { return g.pageSize + g.spareSize; }
// Rounds up. Example: with a 2048-byte page and 64 spare bytes, 2112 - 8 = 2104 bytes make (2104 +
// 511) / 512 = 5 chunks, the last one only 56 bytes.
uint32_t chunkCount(const FlashGeometry& g) {
  uint32_t c = eccChunkSize(g.pageSize);
  return (comparedBytes(g) - MarkerBytes + c - 1) / c;
}

// Channel, chip enable and block in one number, ordered as the map is sorted.
uint64_t blockKey(uint32_t channel, uint32_t ce, uint64_t block) {
  // The chip enable gets bits 40..47 and the channel bits 48 and up, so keys order as addressOf's
  // first three fields. The geometry's 65536-block limit keeps block below bit 40.
  return uint64_t(channel) << 48 | uint64_t(ce) << 40 | block;
}
uint64_t blockKey(const Defect& d) { return blockKey(d.channel, d.ce, d.block); }

// Bit positions of one ECC chunk of a record: [first, end) in bytes; empty for a chunk past the end.
std::pair<uint64_t, uint64_t> chunkBytes(const FlashGeometry& g, uint32_t index) {
  // The index is multiplied in 64 bits. Example (2048 + 64): chunk 4 is [2056, 2112); chunk 5
  // starts at 2568, past the end, and max turns it into the empty [2568, 2568).
  uint64_t chunk = eccChunkSize(g.pageSize);
  uint64_t first = MarkerBytes + index * chunk;
  uint64_t end = std::min<uint64_t>(first + chunk, comparedBytes(g));
  return {first, std::max(first, end)};
}

// Calls flip(byte, mask) for each bit error of a weak chunk; the same positions on every read.
template <class Flip>
void forEachWeakBit(const FlashState& s, const FlashGeometry& g, const Defect& d, Flip flip) {
  auto [first, end] = chunkBytes(g, d.chunk);
  uint64_t span = (end - first) * 8;
  // A state file can name more bits than the chunk holds, or a chunk past the record.
  uint32_t bits = uint32_t(std::min<uint64_t>({d.bits, span, MaxWeakBits}));
  // The stream depends on the seed and the chunk's address but not on the bit count, so a larger
  // count keeps the earlier positions and adds more.
  uint64_t rng = mix(s.seed, {d.channel, d.ce, d.block, d.page, d.chunk});
  uint64_t placed[MaxWeakBits];
  for (uint32_t n = 0; n < bits;) {
    uint64_t bit = splitmix(rng) % span;
    // A repeated position is drawn again, so exactly `bits` distinct bits flip. The clamp to span
    // lets this loop end.
    if (std::find(placed, placed + n, bit) != placed + n) continue;
    placed[n++] = bit;
    // Example: bit 13 of the chunk flips mask 0x20 in the chunk's second byte.
    flip(first + bit / 8, uint8_t(1u << (bit % 8)));
  }
}

// These are the words parseDefect accepts. "?" answers a value outside the enum.
const char* kindName(DefectKind k) {
  switch (k) {
    case DefectKind::BadBlock: return "bad-block";
    case DefectKind::BadPage: return "bad-page";
    case DefectKind::WeakPage: return "weak";
  }
  return "?";
}

bool parseDefect(const std::string& text, Defect* d) {
  std::istringstream in(text);
  std::string kind;
  in >> kind;
  size_t fields;
  if (kind == "bad-block") d->kind = DefectKind::BadBlock, fields = 3;
  else if (kind == "bad-page") d->kind = DefectKind::BadPage, fields = 4;
  else if (kind == "weak") d->kind = DefectKind::WeakPage, fields = 6;
  else return false;
  // Zeroed, so the fields a kind does not read stay 0, matching addDefect's normalising.
  int64_t v[6] = {};
  std::string word;
  for (size_t i = 0; i < fields; ++i)
    if (!(in >> word) || !parseInteger(word, &v[i]) || v[i] < 0 || v[i] > UINT32_MAX) return false;
  // A word after the last field rejects the line.
  if (in >> word) return false;
  // Only the widths of the fields and the channel's range are checked here, not a drive's
  // geometry.
  if (v[0] > 1 || v[1] > 255) return false;
  d->channel = uint8_t(v[0]);
  d->ce = uint8_t(v[1]);
  d->block = uint32_t(v[2]);
  d->page = uint32_t(v[3]);
  d->chunk = uint32_t(v[4]);
  d->bits = uint32_t(v[5]);
  return true;
}

}  // namespace

// The page size must be a multiple of 512 from 512 to 65536. The spare bytes must fit the record's
// 512-byte spare image.
bool FlashGeometry::valid() const {
  bool pageKnown = pageSize >= FlashSectorSize && pageSize % FlashSectorSize == 0 && pageSize <= 65536;
  return (channels == 1 || channels == 2) && chipEnables >= 1 && chipEnables <= 4 && blocks >= 1 &&
         blocks <= 65536 && pagesPerBlock >= 1 && pagesPerBlock <= 256 && pageKnown && spareSize <= FlashSectorSize &&
         pageSize + spareSize > MarkerBytes;
}

// Only exactly 8192 gets 1024-byte chunks. Any other valid size, 16384 included, gets 512.
uint32_t eccChunkSize(uint32_t pageSize) { return pageSize == 8192 ? 1024 : 512; }

FlashGeometry geometryOfProfile(const PartProfile& p) {
  FlashGeometry g;
  // A CE map that does not decode zeroes both counts, which valid() then rejects.
  if (!decodeCeMap(p.ceMap, &g.channels, &g.chipEnables)) g.channels = g.chipEnables = 0;
  g.blocks = p.blocks;
  g.pagesPerBlock = p.pagesPerBlock;
  g.pageSize = p.pageSize;
  g.spareSize = p.spareSize;
  return g;
}

std::optional<FlashGeometry> flashGeometry(const Drive& drive) {
  const PartProfile* p = findProfile(drive.profile);
  if (!p) return std::nullopt;
  FlashGeometry g = geometryOfProfile(*p);
  if (!g.valid()) return std::nullopt;
  return g;
}

bool addDefect(FlashState& s, const FlashGeometry& g, const Defect& d) {
  if (d.channel >= g.channels || d.ce >= g.chipEnables || d.block >= g.blocks) return false;
  Defect e = d;
  // Fields unused by the kind are zeroed, so the address comparison below sees one bad block per
  // block whatever page was passed.
  if (e.kind == DefectKind::BadBlock) e.page = e.chunk = e.bits = 0;
  if (e.kind == DefectKind::BadPage) e.chunk = e.bits = 0;
  if (e.kind != DefectKind::BadBlock && e.page >= g.pagesPerBlock) return false;
  if (e.kind == DefectKind::WeakPage) {
    auto [first, end] = chunkBytes(g, e.chunk);
    // Example: a 2-byte chunk holds 16 bits, so it takes at most 16 bit errors even though 64 is
    // allowed elsewhere.
    if (e.chunk >= chunkCount(g) || e.bits < 1 || e.bits > MaxWeakBits || e.bits > (end - first) * 8) return false;
  }
  // The insert keeps the map in address order. An equal address is refused, while a bad page and a
  // weak page on one page differ by kind and both stay.
  auto at = std::lower_bound(s.defects.begin(), s.defects.end(), e, before);
  if (at != s.defects.end() && addressOf(*at) == addressOf(e)) return false;
  s.defects.insert(at, e);
  return true;
}

void seedDefects(FlashState& s, const FlashGeometry& g, uint64_t seed, const DefectCounts& counts) {
  // The draws below still use the full seed.
  s.seed = seed & INT64_MAX;  // the state file holds it as a signed number
  s.defects.clear();
  // This gives a stream of its own, apart from the per-chunk streams forEachWeakBit draws from.
  uint64_t rng = mix(seed, {0xDEF});
  // n is never 0 here: valid() keeps blocks and pages at 1 or more, chunkCount is at least 1, and
  // maxBits goes through max(1u, ...).
  auto below = [&](uint64_t n) { return uint32_t(splitmix(rng) % n); };
  for (uint32_t ch = 0; ch < g.channels; ++ch)
    for (uint32_t ce = 0; ce < g.chipEnables; ++ce) {
      // Placements that collide with an earlier one are drawn again, up to a bound.
      auto place = [&](uint32_t wanted, auto make) {
        // Colliding draws are retried up to 16 per wanted defect. Example: 2 bad pages allow 32
        // draws, and fewer land when they keep colliding. The kinds are drawn in a fixed order, so
        // reordering them moves every placement.
        for (uint32_t made = 0, tries = 0; made < wanted && tries < wanted * 16; ++tries)
          if (addDefect(s, g, make())) ++made;
      };
      place(counts.badBlocks, [&] { return Defect{DefectKind::BadBlock, uint8_t(ch), uint8_t(ce), below(g.blocks)}; });
      place(counts.badPages, [&] {
        return Defect{DefectKind::BadPage, uint8_t(ch), uint8_t(ce), below(g.blocks), below(g.pagesPerBlock)};
      });
      place(counts.weakPages, [&] {
        return Defect{DefectKind::WeakPage, uint8_t(ch),          uint8_t(ce),
                      below(g.blocks),      below(g.pagesPerBlock), below(chunkCount(g)),
                      1 + below(std::max(1u, counts.maxBits))};
      });
    }
}

uint64_t seedFromText(const std::string& text) {
  uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
  // The shift drops the top bit, so the value fits the state file's signed seed.
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ULL;
  return h >> 1;
}

FlashState factoryFlash(const FlashGeometry& g, uint64_t seed) {
  FlashState s;
  DefectCounts counts;
  // One bad block per 512 blocks, at least one. Example: 4096 blocks give 8, and 1000 give 1.
  counts.badBlocks = std::max(1u, g.blocks / 512);
  counts.badPages = 2;
  counts.weakPages = 6;
  counts.maxBits = 5;
  seedDefects(s, g, seed, counts);
  return s;
}

BlockDefects blockDefects(const FlashState& s, uint32_t channel, uint32_t ce, uint64_t block) {
  const uint64_t key = blockKey(channel, ce, block);
  const Defect* begin = s.defects.data();
  const Defect* end = begin + s.defects.size();
  // The binary search relies on the map being sorted by address. The pointers stay good only until
  // s.defects changes.
  const Defect* first = std::lower_bound(begin, end, key, [](const Defect& d, uint64_t k) { return blockKey(d) < k; });
  const Defect* last = first;
  while (last != end && blockKey(*last) == key) ++last;
  return {block, first, last};
}

bool pageReadsBad(const FlashState& s, const FlashGeometry& g, uint32_t channel, uint32_t ce, uint32_t block,
                  uint32_t page, uint32_t limit) {
  if (block >= g.blocks) return true;
  BlockDefects defects = blockDefects(s, channel, ce, block);
  for (const Defect* d = defects.first; d != defects.last; ++d) {
    // A bad block makes every page of it read bad.
    if (d->kind == DefectKind::BadBlock) return true;
    if (d->page != page) continue;
    // A weak page reads bad only when its bit count exceeds the limit. Example: 3 bits read bad at
    // limit 2 and good at limit 3.
    if (d->kind == DefectKind::BadPage || d->bits > limit) return true;
  }
  return false;
}

void applyDefectsToRange(const FlashState& s, const FlashGeometry& g, uint32_t channel, uint32_t ce, uint64_t record,
                         uint64_t from, uint64_t to, uint8_t* out) {
  // With an empty map, the block lookup is skipped.
  if (s.defects.empty()) return;
  applyBlockDefects(s, g, blockDefects(s, channel, ce, record / g.pagesPerBlock), record, from, to, out);
}

void applyBlockDefects(const FlashState& s, const FlashGeometry& g, const BlockDefects& defects, uint64_t record,
                       uint64_t from, uint64_t to, uint8_t* out) {
  // An empty range returns before the division by pagesPerBlock.
  if (defects.first == defects.last) return;
  uint64_t block = record / g.pagesPerBlock;
  uint32_t page = uint32_t(record % g.pagesPerBlock);
  if (block >= g.blocks) return;
  // Only bytes inside [from, to) change, so out holds just to - from bytes and a partial read gets
  // its share of the damage.
  auto flip = [&](uint64_t at, uint8_t mask) {
    if (at >= from && at < to) out[at - from] ^= mask;
  };
  for (const Defect* d = defects.first; d != defects.last; ++d) {
    // The marker bytes are inverted by XOR with 0xFF.
    if (d->kind == DefectKind::BadBlock || (d->kind == DefectKind::BadPage && d->page == page))
      for (uint32_t i = 0; i < MarkerBytes; ++i) flip(i, 0xFF);
    else if (d->kind == DefectKind::WeakPage && d->page == page)
      forEachWeakBit(s, g, *d, flip);
  }
}

std::string defectText(const Defect& d) {
  std::string out = kindName(d.kind);
  // It writes only the fields the kind uses, in the order parseDefect reads them back.
  auto field = [&out](uint32_t value) { (out += ' ') += std::to_string(value); };
  field(d.channel);
  field(d.ce);
  field(d.block);
  if (d.kind != DefectKind::BadBlock) field(d.page);
  if (d.kind == DefectKind::WeakPage) {
    field(d.chunk);
    field(d.bits);
  }
  return out;
}

void saveFlash(const FlashState& s, StateFile& file) {
  auto& sec = file.section("flash");
  sec.setHex("seed", s.seed);
  // The keys are numbered from defect0 with no gaps, since loadFlash stops at the first missing
  // one.
  for (size_t i = 0; i < s.defects.size(); ++i) sec.set("defect" + std::to_string(i), defectText(s.defects[i]));
}

void loadFlash(FlashState& s, const StateFile& file, StateReader& r) {
  (void)file;
  // The state is reset first. A failing entry returns with the entries before it already kept.
  s = FlashState{};
  s.seed = uint64_t(r.integer("seed", 0, INT64_MAX, 0));
  for (size_t i = 0;; ++i) {
    std::string key = "defect" + std::to_string(i), text = r.text(key);
    // An empty or absent key ends the list.
    if (text.empty()) break;
    Defect d;
    if (!parseDefect(text, &d))
      return r.fail(key, "'" + text + "' is not a defect (bad-block CH CE BLOCK, bad-page CH CE BLOCK PAGE, "
                                      "weak CH CE BLOCK PAGE CHUNK BITS)");
    if (d.kind == DefectKind::WeakPage && (d.bits < 1 || d.bits > MaxWeakBits))
      return r.fail(key, "a weak page has 1 to 64 bit errors");
    s.defects.push_back(d);
  }
  // The file's order may be any order, but blockDefects' search needs address order.
  std::sort(s.defects.begin(), s.defects.end(), before);
}

}  // namespace sim
