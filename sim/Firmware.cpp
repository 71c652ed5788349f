// Building and checking the synthetic RAM code images and code files.
#include "sim/Firmware.h"

#include <cstring>

#include "common/ByteOrder.h"

namespace sim {

namespace {

// The header checksum is stored here and covers bytes 0..71, all of the header before it.
constexpr size_t HeaderChecksumAt = 72;

// A small xorshift stream: the content only has to be fixed and differ between parts and grades.
void fillPseudoRandom(uint8_t* out, size_t size, uint32_t seed) {
  // A zero seed is replaced because xorshift state 0 stays 0. Each byte is the top byte of the
  // state after one step.
  uint32_t x = seed ? seed : 0x9E3779B9u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = uint8_t(x >> 24);
  }
}

// Packs the geometry, the grade and a part number little-endian into 12 bytes and hashes them, so
// each part gets its own stream. Part 0 is the syndrome table, 1..11 are the banks, 100 and 101
// are filler and 200 is the RAM code payload.
uint32_t seedOf(const CodeGeometry& g, Grade grade, uint32_t part) {
  uint8_t key[12];
  PutLe16(key, g.pagesPerBlock);
  PutLe16(key + 2, g.pageSize);
  PutLe16(key + 4, g.spareSize);
  key[6] = g.channels;
  key[7] = g.option1;
  key[8] = g.option2;
  key[9] = uint8_t(grade);
  key[10] = uint8_t(part);
  key[11] = uint8_t(part >> 8);
  return codeChecksum(key, sizeof key);
}

// The image is zeroed first so the reserved byte 15 and bytes 76..127 read 0. The header checksum
// is written last because it covers every field before it; a field written after it would make
// checkRamCode report BadHeader.
void writeImage(uint8_t* image, const RamCodeHeader& h, uint32_t seed) {
  std::memset(image, 0, RamCodeSize);
  uint8_t* payload = image + RamCodeHeaderSize;
  fillPseudoRandom(payload, RamCodePayloadSize, seed);
  std::memcpy(image, RamCodeMagic, 4);
  image[4] = uint8_t(h.kind);
  image[5] = h.kind == RamCodeKind::Mp ? uint8_t(h.grade) : 0;
  PutLe16(image + 6, h.geometry.pagesPerBlock);
  PutLe16(image + 8, h.geometry.pageSize);
  PutLe16(image + 10, h.geometry.spareSize);
  image[12] = h.geometry.channels;
  image[13] = h.geometry.option1;
  image[14] = h.geometry.option2;
  PutLe32(image + 16, RamCodePayloadSize);
  PutLe32(image + 20, codeChecksum(payload, RamCodePayloadSize));
  PutLe32(image + 24, h.syndromeChecksum);
  for (int b = 0; b < BankCount; ++b) PutLe32(image + 28 + 4 * b, h.bankChecksums[b]);
  PutLe32(image + HeaderChecksumAt, codeChecksum(image, HeaderChecksumAt));
}

}  // namespace

// 32-bit FNV-1a offset basis and prime. An empty input returns the basis unchanged.
uint32_t codeChecksum(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

// The header is filled only after the magic, header checksum, kind, grade and length checks pass,
// so a BadPayload result still returns it. Only payloadLength bytes of the payload are checked.
ImageCheck checkRamCode(const uint8_t* image, RamCodeHeader* header) {
  if (std::memcmp(image, RamCodeMagic, 4) != 0) return ImageCheck::BadHeader;
  if (GetLe32(image + HeaderChecksumAt) != codeChecksum(image, HeaderChecksumAt)) return ImageCheck::BadHeader;
  RamCodeHeader h;
  if (image[4] != uint8_t(RamCodeKind::Identification) && image[4] != uint8_t(RamCodeKind::Mp))
    return ImageCheck::BadHeader;
  h.kind = RamCodeKind(image[4]);
  if (h.kind == RamCodeKind::Mp && image[5] != uint8_t(Grade::Normal) && image[5] != uint8_t(Grade::Down))
    return ImageCheck::BadHeader;
  h.grade = h.kind == RamCodeKind::Mp ? Grade(image[5]) : Grade::Normal;
  h.geometry = {GetLe16(image + 6), GetLe16(image + 8), GetLe16(image + 10), image[12], image[13], image[14]};
  h.payloadLength = GetLe32(image + 16);
  // Keeps the payload checksum read within the 8192-byte image.
  if (h.payloadLength > RamCodePayloadSize) return ImageCheck::BadHeader;
  h.payloadChecksum = GetLe32(image + 20);
  h.syndromeChecksum = GetLe32(image + 24);
  for (int b = 0; b < BankCount; ++b) h.bankChecksums[b] = GetLe32(image + 28 + 4 * b);
  *header = h;
  if (codeChecksum(image + RamCodeHeaderSize, h.payloadLength) != h.payloadChecksum) return ImageCheck::BadPayload;
  return ImageCheck::Good;
}

// Fixed seeds make every call produce the same file.
std::vector<uint8_t> buildIdentificationFile() {
  std::vector<uint8_t> file(IdentificationFileSize);
  // What precedes the RAM code belongs to other tools of the firmware package; filler here.
  fillPseudoRandom(file.data(), IdentificationCodeOffset, 0x57524954u);
  RamCodeHeader h;
  h.kind = RamCodeKind::Identification;
  writeImage(file.data() + IdentificationCodeOffset, h, 0x49444E54u);
  return file;
}

// Layout: RAM code at 0, filler up to 0x4000, 1024 syndrome bytes, filler up to 0x6000, then 11
// banks of 8192 bytes, 114688 bytes in all. The syndrome table and banks are filled before
// writeImage so their header checksums match.
std::vector<uint8_t> buildMpCodeFile(const CodeGeometry& geometry, Grade grade) {
  std::vector<uint8_t> file(MpCodeFileSize);
  fillPseudoRandom(file.data() + RamCodeSize, SyndromeOffset - RamCodeSize, seedOf(geometry, grade, 100));
  uint8_t* syndrome = file.data() + SyndromeOffset;
  fillPseudoRandom(syndrome, SyndromeSize, seedOf(geometry, grade, 0));
  fillPseudoRandom(syndrome + SyndromeSize, BankOffset - SyndromeOffset - SyndromeSize, seedOf(geometry, grade, 101));
  RamCodeHeader h;
  h.kind = RamCodeKind::Mp;
  h.grade = grade;
  h.geometry = geometry;
  h.syndromeChecksum = codeChecksum(syndrome, SyndromeSize);
  for (int b = 0; b < BankCount; ++b) {
    // Zero-based b sits at BankOffset + b * BankSize and uses part b + 1, matching banks 1..11 in
    // the header.
    uint8_t* bank = file.data() + BankOffset + b * BankSize;
    fillPseudoRandom(bank, BankSize, seedOf(geometry, grade, uint32_t(b + 1)));
    h.bankChecksums[b] = codeChecksum(bank, BankSize);
  }
  writeImage(file.data(), h, seedOf(geometry, grade, 200));
  return file;
}

}  // namespace sim
