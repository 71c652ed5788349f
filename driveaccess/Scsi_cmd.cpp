// READ(10), WRITE(10) and TEST UNIT READY through the vendor command sender, and the disk layout writers.

#include "driveaccess/Scsi_cmd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Vendor_cmd.h"

[[gnu::hot]] bool ReadWrite10(HANDLE device, void* buffer, uint32_t first, uint32_t count, bool write) {
  if (count > MaxTransferSectors) return false;
  constexpr uint8_t Read10 = 0x28, Write10 = 0x2A;
  VendorCdb cdb{};
  cdb[0] = write ? Write10 : Read10;
  PutBe32(&cdb[2], first);
  PutBe16(&cdb[7], uint16_t(count));
  uint32_t length = count * SectorSize;
  return write ? PassThroughOut(length, buffer, cdb, device) : PassThroughIn(length, cdb, buffer, device);
}

bool TestUnitReady(HANDLE device) { return PassThroughIn(0, VendorCdb{}, nullptr, device); }

namespace {

void putText(uint8_t* at, const char* text, size_t width) { std::memcpy(at, text, width); }

constexpr size_t BootSignatureAt = 510;
void putBootSignature(uint8_t* sector) {
  sector[BootSignatureAt] = 0x55;
  sector[BootSignatureAt + 1] = 0xAA;
}

// Boot code of our own for the sectors nothing boots from: it shows a message through the BIOS, waits
// for a key and hands over to the next boot device (INT 19h). BIOSes load a boot sector at 0000:7C00.
constexpr uint16_t BootLoadAddress = 0x7C00;
void putBootCode(uint8_t* sector, size_t at, size_t end, const char* message) {
  static constexpr uint8_t Code[] = {
      0x31, 0xC0,        //      xor ax, ax
      0x8E, 0xD8,        //      mov ds, ax
      0xBE, 0x00, 0x00,  //      mov si, message (filled in below)
      0xFC,              //      cld
      0xAC,              // next: lodsb
      0x84, 0xC0,        //      test al, al
      0x74, 0x09,        //      jz done
      0xB4, 0x0E,        //      mov ah, 0Eh   ; teletype output
      0xBB, 0x07, 0x00,  //      mov bx, 0007h
      0xCD, 0x10,        //      int 10h
      0xEB, 0xF2,        //      jmp next
      0x31, 0xC0,        // done: xor ax, ax
      0xCD, 0x16,        //      int 16h       ; wait for a key
      0xCD, 0x19,        //      int 19h       ; next boot device
  };
  size_t length = std::strlen(message) + 1;
  if (at + sizeof Code + length > end) return;  // the area stays zero
  std::memcpy(sector + at, Code, sizeof Code);
  PutLe16(sector + at + 5, uint16_t(BootLoadAddress + at + sizeof Code));
  std::memcpy(sector + at + sizeof Code, message, length);
}

// ---- Master boot record ----
namespace Mbr {
constexpr size_t CodeEnd = 440;    // 0..439 boot code; 440..445 disk signature and 2 bytes, 0
constexpr size_t Entry = 446;      // the first of four 16-byte partition entries
constexpr size_t Status = 0;       // 0x80 active
constexpr size_t StartChs = 1;     // head, sector | cylinder bits 8-9 << 6, cylinder bits 0-7
constexpr size_t Type = 4;
constexpr size_t EndChs = 5;
constexpr size_t FirstLba = 8;     // 32-bit
constexpr size_t SectorCount = 12; // 32-bit
constexpr uint32_t Heads = 255;
constexpr uint32_t SectorsPerTrack = 63;
}  // namespace Mbr

// ---- FAT boot sector (both forms) ----
namespace Boot {
constexpr size_t Jump = 0;
constexpr size_t OemName = 3;          // 8 characters
constexpr size_t BytesPerSector = 11;  // 16-bit
constexpr size_t SectorsPerCluster = 13;
constexpr size_t Reserved = 14;        // 16-bit
constexpr size_t Fats = 16;
constexpr size_t RootEntries = 17;     // 16-bit
constexpr size_t TotalSectors16 = 19;  // 16-bit
constexpr size_t Media = 21;
constexpr size_t FatSize16 = 22;       // 16-bit
constexpr size_t SectorsPerTrack = 24; // 16-bit
constexpr size_t Heads = 26;           // 16-bit
constexpr size_t Hidden = 28;          // 32-bit
constexpr size_t TotalSectors32 = 32;  // 32-bit
// FAT16 from byte 36; FAT32 has its own fields there and the same block from byte 64.
constexpr size_t Fat32FatSize = 36;    // 32-bit
constexpr size_t Fat32Flags = 40;      // 16-bit
constexpr size_t Fat32Version = 42;    // 16-bit
constexpr size_t Fat32RootCluster = 44;  // 32-bit
constexpr size_t Fat32FsInfo = 48;     // 16-bit
constexpr size_t Fat32Backup = 50;     // 16-bit
constexpr size_t Fat16Extended = 36;
constexpr size_t Fat32Extended = 64;
// Offsets inside the extended block.
constexpr size_t DriveNumber = 0;
constexpr size_t Signature = 2;        // 0x29: serial, label and type follow
constexpr size_t Serial = 3;           // 4 bytes
constexpr size_t Label = 7;            // 11 characters
constexpr size_t FsType = 18;          // 8 characters
constexpr size_t ExtendedSize = 26;
// A short jump lands 2 bytes past itself plus its offset: both land on the boot code that follows
// their extended block (FAT16 from byte 64, FAT32 from byte 90).
constexpr uint8_t Fat16Jump[3] = {0xEB, 0x3E, 0x90};
constexpr uint8_t Fat32Jump[3] = {0xEB, 0x58, 0x90};
constexpr size_t Fat16Code = 64;
constexpr size_t Fat32Code = 90;
static_assert(2 + Fat16Jump[1] == Fat16Code && 2 + Fat32Jump[1] == Fat32Code);
static_assert(Fat16Extended + ExtendedSize <= Fat16Code && Fat32Extended + ExtendedSize == Fat32Code);
constexpr uint8_t VolumeSerial[4] = {0x50, 0x32, 0xDE, 0xE4};
}  // namespace Boot

// ---- FSInfo ----
namespace FsInfo {
constexpr size_t LeadSignature = 0;    // "RRaA"
constexpr size_t StructSignature = 484;  // "rrAa"
constexpr size_t FreeCount = 488;
constexpr size_t NextFree = 492;
constexpr size_t TrailSignature = 508;   // 00 00 55 AA
}  // namespace FsInfo

constexpr uint8_t MediaFixed = 0xF8;
constexpr uint8_t DriveNumberFirstHardDisk = 0x80;
constexpr uint8_t ExtendedBootSignature = 0x29;

bool clustersSuitType(const FatLayout& l) {
  uint32_t entriesPerFat = l.FatSectors * (SectorSize / (l.Fat32 ? 4 : 2));
  if (uint64_t(l.Clusters) + 2 > entriesPerFat) return false;
  return l.Fat32 ? l.Clusters >= MinClusters32 && l.Clusters <= MaxClusters32
                 : l.Clusters >= MinClusters16 && l.Clusters <= MaxClusters16;
}

FatLayout layoutWith(uint32_t unitSectors, bool fat32, uint32_t spc, uint32_t alignment) {
  FatLayout l;
  l.Fat32 = fat32;
  l.UnitSectors = unitSectors;
  l.VolumeSectors = unitSectors - PartitionStart;
  l.SectorsPerCluster = spc;
  l.Alignment = alignment;
  l.FatSectors = FatSectorsFor(fat32, l.VolumeSectors, spc, l.Alignment);
  l.RootSectors = fat32 ? 0 : Fat16RootSectors;
  uint64_t first = uint64_t(PartitionStart) + ReservedSectors + uint64_t(FatCount) * l.FatSectors + l.RootSectors;
  l.FirstDataSector = uint32_t(std::min<uint64_t>(first, unitSectors));
  l.Clusters = (unitSectors - l.FirstDataSector) / spc;
  return l;
}

}  // namespace

uint32_t SectorsPerClusterOfFlags(uint8_t flags) {
  // When several page-size bits are set, the smallest page wins.
  uint32_t page = flags & 0x10 ? 2048 : flags & 0x20 ? 4096 : flags & 0x40 ? 8192 : 0;
  if (!page) return 0;
  uint32_t spc = page == 8192 ? 8 : page / SectorSize;
  for (int bit = 0; bit < 3; ++bit)
    if (flags & (1u << bit)) spc *= 2;
  return spc;
}

uint32_t AlignmentClustersOfFlags(uint8_t flags) { return flags & 0x80 ? 128 : 64; }

uint32_t FatSectorsFor(bool fat32, uint32_t d, uint32_t spc, uint32_t a) {
  // Sectors ahead of the aligned point, from the unit's start: hidden and reserved sectors, and for
  // FAT16 the root directory, for FAT32 the root directory's cluster.
  uint64_t ahead = fat32 ? uint64_t(PartitionStart) + ReservedSectors + spc
                         : uint64_t(PartitionStart) + ReservedSectors + Fat16RootSectors;
  uint64_t entriesPerSector = fat32 ? 128 : 256;
  uint64_t f1 = d / (uint64_t(spc) * entriesPerSector + 2) + 1;
  uint64_t f2 = (f1 / a + 1) * a;
  uint64_t g = ((2 * f2 + ahead) / a + 1) * a;
  return uint32_t((g - ahead) / 2);
}

int PlanFatVolume(uint32_t unitSectors, uint8_t flags, FatLayout* out) {
  uint32_t spc = SectorsPerClusterOfFlags(flags);
  if (!spc) return ERR_GEOMETRY_UNSUPPORTED;
  if (unitSectors <= PartitionStart + ReservedSectors) return ERR_UNIT_TOO_SMALL;
  bool fat32 = unitSectors - PartitionStart >= Fat32FromSectors;
  // The alignment grows with doubled clusters and never falls below what the flags ask for.
  const uint32_t flagsSpc = spc, alignClusters = AlignmentClustersOfFlags(flags);
  auto alignment = [&] { return std::max(spc, flagsSpc) * alignClusters; };
  FatLayout l = layoutWith(unitSectors, fat32, spc, alignment());
  // Too many clusters for the type: larger clusters; too few: smaller ones.
  uint32_t max = fat32 ? MaxClusters32 : MaxClusters16;
  while (!clustersSuitType(l) && l.Clusters > max && spc < MaxSectorsPerCluster) {
    spc *= 2;
    l = layoutWith(unitSectors, fat32, spc, alignment());
  }
  while (!clustersSuitType(l) && l.Clusters <= max && spc > 1) {
    spc /= 2;
    l = layoutWith(unitSectors, fat32, spc, alignment());
  }
  if (!clustersSuitType(l)) return ERR_UNIT_TOO_SMALL;
  *out = l;
  return 0;
}

void BuildMasterBootRecord(uint32_t unitSectors, uint8_t* s) {
  std::memset(s, 0, SectorSize);
  putBootCode(s, 0, Mbr::CodeEnd, "This disk holds no operating system. Press a key to go on.\r\n");
  uint8_t* e = s + Mbr::Entry;
  e[Mbr::Status] = 0x80;
  // The start is written as head 1, sector 1, cylinder 0 although the partition starts at sector 32.
  e[Mbr::StartChs] = 1;
  e[Mbr::StartChs + 1] = 1;
  e[Mbr::StartChs + 2] = 0;
  e[Mbr::Type] = unitSectors < PartitionTypeFat32FromSectors ? PartitionTypeFat16Lba : PartitionTypeFat32Lba;
  // The last cylinder in 10 bits; a unit of less than one cylinder gives all ones.
  uint32_t lastCylinder = (unitSectors / (Mbr::Heads * Mbr::SectorsPerTrack) - 1) & 0x3FF;
  e[Mbr::EndChs] = uint8_t(Mbr::Heads - 1);
  e[Mbr::EndChs + 1] = uint8_t(Mbr::SectorsPerTrack | (lastCylinder >> 8) << 6);
  e[Mbr::EndChs + 2] = uint8_t(lastCylinder);
  PutLe32(e + Mbr::FirstLba, PartitionStart);
  PutLe32(e + Mbr::SectorCount, unitSectors - PartitionStart);
  putBootSignature(s);
}

void BuildFatBootSector(const FatLayout& l, uint8_t* s) {
  std::memset(s, 0, SectorSize);
  std::memcpy(s + Boot::Jump, l.Fat32 ? Boot::Fat32Jump : Boot::Fat16Jump, 3);
  putText(s + Boot::OemName, ")o-H]IHC", 8);
  PutLe16(s + Boot::BytesPerSector, SectorSize);
  s[Boot::SectorsPerCluster] = uint8_t(l.SectorsPerCluster);
  PutLe16(s + Boot::Reserved, ReservedSectors);
  s[Boot::Fats] = FatCount;
  PutLe16(s + Boot::RootEntries, l.Fat32 ? 0 : Fat16RootEntries);
  PutLe16(s + Boot::TotalSectors16, 0);
  s[Boot::Media] = MediaFixed;
  PutLe16(s + Boot::FatSize16, l.Fat32 ? 0 : uint16_t(l.FatSectors));
  PutLe16(s + Boot::SectorsPerTrack, Mbr::SectorsPerTrack);
  PutLe16(s + Boot::Heads, Mbr::Heads);
  PutLe32(s + Boot::Hidden, PartitionStart);
  PutLe32(s + Boot::TotalSectors32, l.VolumeSectors);
  size_t ext = Boot::Fat16Extended;
  if (l.Fat32) {
    PutLe32(s + Boot::Fat32FatSize, l.FatSectors);
    PutLe16(s + Boot::Fat32Flags, 0);
    PutLe16(s + Boot::Fat32Version, 0);
    PutLe32(s + Boot::Fat32RootCluster, Fat32RootCluster);
    PutLe16(s + Boot::Fat32FsInfo, Fat32FsInfoSector);
    PutLe16(s + Boot::Fat32Backup, Fat32BackupBootSector);
    ext = Boot::Fat32Extended;
  }
  s[ext + Boot::DriveNumber] = DriveNumberFirstHardDisk;
  s[ext + Boot::Signature] = ExtendedBootSignature;
  std::memcpy(s + ext + Boot::Serial, Boot::VolumeSerial, 4);
  putText(s + ext + Boot::Label, "NO NAME    ", 11);
  putText(s + ext + Boot::FsType, l.Fat32 ? "FAT32   " : "FAT16   ", 8);
  putBootCode(s, l.Fat32 ? Boot::Fat32Code : Boot::Fat16Code, BootSignatureAt,
              "This is not a system disk. Press a key to go on.\r\n");
  putBootSignature(s);
}

void BuildFsInfoSector(const FatLayout& l, uint8_t* s) {
  std::memset(s, 0, SectorSize);
  putText(s + FsInfo::LeadSignature, "RRaA", 4);
  putText(s + FsInfo::StructSignature, "rrAa", 4);
  PutLe32(s + FsInfo::FreeCount, l.Clusters - 1);  // the root directory holds cluster 2
  PutLe32(s + FsInfo::NextFree, Fat32RootCluster + 1);
  PutLe32(s + FsInfo::TrailSignature, 0xAA550000);
}

void BuildFirstFatSector(const FatLayout& l, uint8_t* s) {
  std::memset(s, 0, SectorSize);
  if (l.Fat32) {
    PutLe32(s, 0x0FFFFFF8);      // entry 0: the media byte
    PutLe32(s + 4, 0x0FFFFFFF);  // entry 1
    PutLe32(s + 8, 0x0FFFFFFF);  // entry 2: the root directory, one cluster
  } else {
    PutLe16(s, 0xFFF8);
    PutLe16(s + 2, 0xFFFF);
  }
}

namespace {

constexpr uint32_t ChunkSectors = 128;  // 64 KiB per WRITE(10)

bool writeSectors(HANDLE device, const uint8_t* data, uint32_t first, uint32_t count) {
  return ReadWrite10(device, const_cast<uint8_t*>(data), first, count, true);
}

// Zeros over [first, first + count) in chunks.
bool writeZeros(HANDLE device, uint32_t first, uint32_t count) {
  static const std::vector<uint8_t> zeros(ChunkSectors * SectorSize, 0);
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min(ChunkSectors, count - done);
    if (!writeSectors(device, zeros.data(), first + done, n)) return false;
    done += n;
  }
  return true;
}

// A unit that ends past the 32-bit sector addresses of WRITE(10) cannot be laid out.
bool addressable(uint32_t unitSectors, uint32_t startSector) { return uint64_t(startSector) + unitSectors <= UINT32_MAX + 1ULL; }

}  // namespace

int WriteImageFile(HANDLE device, const std::string& path, uint32_t unitSectors, uint32_t startSector) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ERR_IMAGE_FILE_MISSING;
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  uint64_t size = uint64_t(high) << 32 | low;
  uint64_t sectors = (size + SectorSize - 1) / SectorSize;
  int result = 0;
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) result = ERR_IMAGE_FILE_MISSING;
  else if (sectors > unitSectors || !addressable(unitSectors, startSector)) result = ERR_IMAGE_TOO_BIG;
  std::vector<uint8_t> chunk(ChunkSectors * SectorSize);
  for (uint64_t done = 0; result == 0 && done < sectors;) {
    uint32_t n = uint32_t(std::min<uint64_t>(ChunkSectors, sectors - done));
    DWORD want = DWORD(std::min<uint64_t>(uint64_t(n) * SectorSize, size - done * SectorSize)), got = 0;
    if (!ReadFile(file, chunk.data(), want, &got, nullptr) || got != want) {
      result = ERR_IMAGE_FILE_MISSING;
      break;
    }
    std::memset(chunk.data() + got, 0, n * SectorSize - got);  // the last sector's tail
    if (!writeSectors(device, chunk.data(), startSector + uint32_t(done), n)) result = ERR_UNIT_WRITE;
    done += n;
  }
  CloseHandle(file);
  return result;
}

namespace {

// ISO 9660 volume descriptors: one per 2048-byte sector from sector 16, ended by a terminator.
constexpr uint32_t IsoSectorSize = 2048;
constexpr uint32_t IsoFirstDescriptor = 16;
constexpr uint32_t IsoMostDescriptors = 64;  // far more than any image carries before its terminator
constexpr uint8_t IsoPrimaryDescriptor = 1;
constexpr uint8_t IsoTerminator = 255;
constexpr size_t IsoVolumeSpaceSize = 80;    // both-endian 32 bits: little-endian at 80, big at 84
constexpr size_t IsoLogicalBlockSize = 128;  // both-endian 16 bits: little-endian at 128, big at 130

bool readExactly(HANDLE file, uint8_t* into, DWORD length) {
  DWORD got = 0;
  return ReadFile(file, into, length, &got, nullptr) && got == length;
}

// The volume's length in bytes from a primary descriptor whose both-endian fields agree; 0 for one
// that is damaged.
uint64_t primaryVolumeBytes(const uint8_t* d) {
  uint32_t blocks = GetLe32(d + IsoVolumeSpaceSize), blocksBe = GetBe32(d + IsoVolumeSpaceSize + 4);
  uint32_t blockSize = GetLe16(d + IsoLogicalBlockSize), blockSizeBe = GetBe16(d + IsoLogicalBlockSize + 2);
  if (blocks != blocksBe || blockSize != blockSizeBe || blocks == 0) return 0;
  if (blockSize != 512 && blockSize != 1024 && blockSize != 2048) return 0;
  return uint64_t(blocks) * blockSize;
}

}  // namespace

int CheckCdImage(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ERR_IMAGE_FILE_MISSING;
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  const uint64_t size = uint64_t(high) << 32 | low;
  std::vector<uint8_t> sector(IsoSectorSize);
  int result = ERR_IMAGE_NOT_ISO;
  // The system area before the descriptors is read past, not looked at.
  for (uint32_t s = 0; s < IsoFirstDescriptor + IsoMostDescriptors; ++s) {
    if (uint64_t(s + 1) * IsoSectorSize > size || !readExactly(file, sector.data(), IsoSectorSize)) break;
    if (s < IsoFirstDescriptor) continue;
    if (std::memcmp(sector.data() + 1, "CD001", 5) != 0 || sector[6] != 1) break;
    if (sector[0] == IsoTerminator) break;
    if (sector[0] != IsoPrimaryDescriptor) continue;
    uint64_t volume = primaryVolumeBytes(sector.data());
    result = volume == 0 ? ERR_IMAGE_NOT_ISO : volume > size ? ERR_IMAGE_SHORT : 0;
    break;
  }
  CloseHandle(file);
  return result;
}

int WriteMbr(HANDLE device, uint32_t unitSectors, uint32_t startSector, uint8_t flashFlags) {
  FatLayout volume;
  if (int code = PlanFatVolume(unitSectors, flashFlags, &volume)) return code;
  if (!addressable(unitSectors, startSector)) return ERR_GEOMETRY_UNSUPPORTED;
  uint8_t sector[SectorSize];
  BuildMasterBootRecord(unitSectors, sector);
  return writeSectors(device, sector, startSector, 1) ? 0 : ERR_UNIT_WRITE;
}

int WriteFatBoot(HANDLE device, uint32_t unitSectors, uint32_t startSector, uint8_t flashFlags) {
  FatLayout l;
  if (int code = PlanFatVolume(unitSectors, flashFlags, &l)) return code;
  if (!addressable(unitSectors, startSector)) return ERR_GEOMETRY_UNSUPPORTED;
  const uint32_t volume = startSector + PartitionStart;
  const uint32_t firstFat = volume + ReservedSectors, secondFat = firstFat + l.FatSectors;
  // Both FATs and the root directory (FAT16's fixed area, FAT32's first cluster) start out empty.
  uint32_t rootEnd = startSector + l.FirstDataSector + (l.Fat32 ? l.SectorsPerCluster : 0);
  uint8_t sector[SectorSize];
  BuildFirstFatSector(l, sector);
  if (!writeZeros(device, firstFat, rootEnd - firstFat) || !writeSectors(device, sector, firstFat, 1) ||
      !writeSectors(device, sector, secondFat, 1))
    return ERR_UNIT_WRITE;
  // The reserved sectors last, so that the volume shows only once the rest is in place.
  std::vector<uint8_t> reserved(ReservedSectors * SectorSize, 0);
  BuildFatBootSector(l, reserved.data());
  if (l.Fat32) {
    BuildFsInfoSector(l, reserved.data() + Fat32FsInfoSector * SectorSize);
    std::memcpy(reserved.data() + Fat32BackupBootSector * SectorSize, reserved.data(), 2 * SectorSize);
  }
  return writeSectors(device, reserved.data(), volume, ReservedSectors) ? 0 : ERR_UNIT_WRITE;
}
