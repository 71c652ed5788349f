// Block commands and disk layout writers: READ(10), WRITE(10), TEST UNIT READY, the CD image copy, the MBR and FAT volumes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows.h"

// The SCSI status byte of a command that succeeded (SAM's GOOD).
constexpr UCHAR ScsiStatusGood = 0x00;

constexpr uint32_t SectorSize = 512;
// The largest transfer one READ(10) or WRITE(10) carries: its block holds a 16-bit sector count.
constexpr uint32_t MaxTransferSectors = 0xFFFF;

// One READ(10) (write false) or WRITE(10) (write true) of count 512-byte sectors from first, into or
// from buffer (count x 512 bytes, owned by the caller). A count above MaxTransferSectors is refused
// unsent (false).
// True when the command succeeded with status GOOD.
bool ReadWrite10(HANDLE device, void* buffer, uint32_t first, uint32_t count, bool write);
// True when the unit is ready (TEST UNIT READY answered GOOD).
bool TestUnitReady(HANDLE device);

// ==== Disk layout writers: the CD image copy, the master boot record and the FAT16 or FAT32 volume
// of a removable unit, with the on-disk records and the volume arithmetic they use ====

// ---- The writers ----
// Each writes 512-byte sectors with WRITE(10) on the device handle, sectors numbered as the handle
// numbers them (the first unit's handle reaches the whole user area). Each returns 0, or
// ERR_UNIT_WRITE when a write failed (what was written before stays), or a refusal made before any
// write.

// Copies the file (a Windows path) from the unit's start sector in chunks of 128 sectors, the last
// sector zero-padded. ERR_IMAGE_FILE_MISSING when it cannot be opened or read, ERR_IMAGE_TOO_BIG when
// it does not fit the unit; an empty file writes nothing.
int WriteImageFile(HANDLE device, const std::string& path, uint32_t unitSectors, uint32_t startSector);
// What a run checks of a CD image before it sends anything: 0 when the file (a Windows path) holds
// an ISO 9660 primary volume descriptor among the volume descriptors from its 2048-byte sector 16 on
// and is at least as long as the volume that descriptor gives; else ERR_IMAGE_FILE_MISSING (it
// cannot be opened or read), ERR_IMAGE_NOT_ISO or ERR_IMAGE_SHORT. Reads only the descriptors.
int CheckCdImage(const std::string& path);
// The master boot record at the unit's start, for the volume that WriteFatBoot makes with the same
// flags: the volume is planned first, and when it cannot be made nothing is written and
// PlanFatVolume's refusal is returned.
int WriteMbr(HANDLE device, uint32_t unitSectors, uint32_t startSector, uint8_t flashFlags);
// The FAT volume from unit sector 32: boot sector (for FAT32 with FSInfo and the backup boot sector),
// both FATs and the root directory cleared. Refusals as PlanFatVolume's.
int WriteFatBoot(HANDLE device, uint32_t unitSectors, uint32_t startSector, uint8_t flashFlags);

// ---- Records, each serialised by offset into one 512-byte sector ----

// Where a removable unit's volume lies, in sectors from the unit's start.
constexpr uint32_t PartitionStart = 32;  // the volume's first sector; also its hidden sectors
constexpr uint32_t ReservedSectors = 32;
constexpr uint32_t FatCount = 2;
constexpr uint32_t Fat16RootEntries = 512;
constexpr uint32_t Fat16RootSectors = Fat16RootEntries * 32 / SectorSize;
constexpr uint32_t Fat32RootCluster = 2;
constexpr uint32_t Fat32FsInfoSector = 1;  // in the volume
constexpr uint32_t Fat32BackupBootSector = 6;

// Volumes from this size on are FAT32 (600 MiB); smaller ones FAT16.
constexpr uint32_t Fat32FromSectors = 600 * 2048;
// Units from this size on get partition type 0x0C (FAT32, LBA), smaller ones 0x0E (FAT16, LBA).
constexpr uint32_t PartitionTypeFat32FromSectors = 480 * 2048;
constexpr uint8_t PartitionTypeFat16Lba = 0x0E;
constexpr uint8_t PartitionTypeFat32Lba = 0x0C;

// The FAT type is decided by the cluster count alone: below 4085 it is FAT12, below 65525 FAT16.
constexpr uint32_t MinClusters16 = 4085;
constexpr uint32_t MaxClusters16 = 65524;
constexpr uint32_t MinClusters32 = 65525;
constexpr uint32_t MaxClusters32 = 0x0FFFFFF5 - 2;  // cluster numbers from 0x0FFFFFF6 up are reserved
constexpr uint32_t MaxSectorsPerCluster = 128;

// How a FAT volume is laid out on its unit.
struct FatLayout {
  bool Fat32 = false;
  uint32_t UnitSectors = 0;
  uint32_t VolumeSectors = 0;      // the unit less the 32 sectors before the volume
  uint32_t SectorsPerCluster = 0;  // 1 .. 128
  uint32_t Alignment = 0;          // sectors, from the flags; the data area lines up on it
  uint32_t FatSectors = 0;         // of one FAT
  uint32_t RootSectors = 0;        // FAT16's fixed root directory; 0 for FAT32
  uint32_t FirstDataSector = 0;    // cluster 2, from the unit's start
  uint32_t Clusters = 0;
};

// The cluster size the flash geometry asks for: 4 for pages of 2048 bytes, 8 for 4096 and 8192,
// doubled once for each of flags bits 0..2; 0 when the flags name no page size.
uint32_t SectorsPerClusterOfFlags(uint8_t flashFlags);
// Data alignment in clusters: 128 with flags bit 7, else 64.
uint32_t AlignmentClustersOfFlags(uint8_t flashFlags);
// One FAT's size for a volume of volumeSectors with the given cluster size and alignment, so that the
// data area (FAT16), or the cluster after the root directory's (FAT32), starts on the alignment.
uint32_t FatSectorsFor(bool fat32, uint32_t volumeSectors, uint32_t sectorsPerCluster, uint32_t alignment);

// The volume of a unit. The cluster size starts from the flags and is halved or doubled until the
// cluster count suits the FAT type; the data area's alignment grows with doubled clusters and stays
// the flags' own (their cluster size times their alignment in clusters) when clusters are halved. Returns 0, ERR_GEOMETRY_UNSUPPORTED when the flags name no page
// size, or ERR_UNIT_TOO_SMALL when no cluster size gives a volume.
int PlanFatVolume(uint32_t unitSectors, uint8_t flashFlags, FatLayout* layout);

// Master boot record: boot code of our own, one active partition from sector 32 to the unit's end.
void BuildMasterBootRecord(uint32_t unitSectors, uint8_t sector[SectorSize]);
// The boot sector of the volume (FAT16 or FAT32 form).
void BuildFatBootSector(const FatLayout& layout, uint8_t sector[SectorSize]);
// FAT32's FSInfo sector: every cluster but the root directory's is free.
void BuildFsInfoSector(const FatLayout& layout, uint8_t sector[SectorSize]);
// The first sector of each FAT: the media entry, end of chain, and for FAT32 the root directory's chain.
void BuildFirstFatSector(const FatLayout& layout, uint8_t sector[SectorSize]);
