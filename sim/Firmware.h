// The synthetic controller code the rig's drives accept: RAM code images with a checked header, and
// the identification and MP code files built from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// A RAM code image is what CC C0 carries: 8192 bytes, a header, then the code itself.
constexpr uint32_t RamCodeSize = 8192;
constexpr uint32_t RamCodeHeaderSize = 128;
constexpr uint32_t RamCodePayloadSize = RamCodeSize - RamCodeHeaderSize;
constexpr uint8_t RamCodeMagic[4] = {'L', 'W', 'R', 'C'};

// Where the reset tool reads the parts of its code files.
constexpr uint32_t IdentificationCodeOffset = 0xC000;  // in WRITER0.BIN
constexpr uint32_t IdentificationFileSize = IdentificationCodeOffset + RamCodeSize;
constexpr uint32_t SyndromeOffset = 0x4000;  // in an MP code file
constexpr uint32_t SyndromeSize = 1024;
constexpr uint32_t BankOffset = 0x6000;  // bank b at BankOffset + (b - 1) * BankSize
constexpr uint32_t BankSize = 8192;
constexpr int BankCount = 11;
constexpr uint32_t MpCodeFileSize = BankOffset + BankCount * BankSize;

enum class RamCodeKind : uint8_t { Identification = 1, Mp = 2 };
enum class Grade : uint8_t { Normal = 'B', Down = 'P' };

// The flash geometry an MP code is built for; the controller refuses code for another part.
struct CodeGeometry {
  uint16_t pagesPerBlock = 0;
  uint16_t pageSize = 0;
  uint16_t spareSize = 0;
  uint8_t channels = 0;
  uint8_t option1 = 0;
  uint8_t option2 = 0;
  bool operator==(const CodeGeometry&) const = default;
};

// RAM code header, little-endian fields at these offsets:
//   0  4  magic "LWRC"
//   4  1  kind (RamCodeKind)
//   5  1  grade (Grade; 0 in identification code)
//   6  2  pages per block      8  2  page size      10  2  spare size
//  12  1  channels            13  1  option 1      14  1  option 2       15  1  0
//  16  4  payload length (bytes of code after the header)
//  20  4  payload checksum
//  24  4  syndrome table checksum (MP code)
//  28 44  checksums of banks 1..11 (MP code)
//  72  4  header checksum over bytes 0..71
//  76 52  0
struct RamCodeHeader {
  RamCodeKind kind = RamCodeKind::Identification;
  Grade grade = Grade::Normal;
  CodeGeometry geometry;
  uint32_t payloadLength = 0;
  uint32_t payloadChecksum = 0;
  uint32_t syndromeChecksum = 0;
  std::array<uint32_t, BankCount> bankChecksums{};
};

enum class ImageCheck { Good, BadHeader, BadPayload };

// FNV-1a over the bytes; the checksum of every part of the synthetic code.
uint32_t codeChecksum(const uint8_t* data, size_t size);
// Checks an image of RamCodeSize bytes; fills header when the header itself is sound.
ImageCheck checkRamCode(const uint8_t* image, RamCodeHeader* header);

// WRITER0.BIN: filler, then the identification RAM code at IdentificationCodeOffset.
std::vector<uint8_t> buildIdentificationFile();
// An MP code file for a part's geometry and a grade: RAM code at 0, syndrome table and banks at
// their offsets, deterministic content derived from both.
std::vector<uint8_t> buildMpCodeFile(const CodeGeometry& geometry, Grade grade);

}  // namespace sim
