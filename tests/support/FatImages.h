// Test helpers for FAT volumes in host image files: sector access as the rig gives it, and the
// real tools (mkfs.fat, sfdisk, mtools, fsck.fat) run on the same image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/UnitFiles.h"

namespace testing_support {

// Every write the sectors below received: first sector and count.
struct SectorWrite {
  uint64_t sector;
  uint32_t count;
};

// The sectors of a host image file (its length in 512-byte sectors); writes are recorded in
// *writes when given. Reads past the end fail, as a unit's last sector ends it.
sim::UnitSectors FileSectors(const std::string& image, std::shared_ptr<std::vector<SectorWrite>> writes = nullptr);

// An empty sparse image of sectors.
bool MakeImage(const std::string& image, uint64_t sectors);
// A partition table with one partition of type at firstSector up to the image's end.
bool MakePartitionTable(const std::string& image, uint64_t firstSector, uint8_t type);
// mkfs.fat with the given options on the volume that starts at firstSector (0: a superfloppy).
bool MakeFat(const std::string& image, uint64_t firstSector, const std::string& options);

// A FAT12 superfloppy of sectors whose fixed root of 16 entries is full (FILE1.TXT to FILE16.TXT):
// a unit on which no folder can be made in the root.
bool MakeFullRootFat12(const std::string& image, uint64_t sectors);

// The mtools image argument for the volume at firstSector ("image@@offset").
std::string MtoolsImage(const std::string& image, uint64_t firstSector);
// Runs an mtools command ("mdir -a", "mcopy", ...) with -i on the volume; its exit status.
int Mtools(const std::string& command, const std::string& image, uint64_t firstSector, const std::string& args,
           std::string* output = nullptr);
// The paths mtools sees under the volume's root, recursively ("::/NAME", folders end in '/'), in order.
std::vector<std::string> MtoolsTree(const std::string& image, uint64_t firstSector);
// mattrib's line for one path: its attribute letters (A, R, H, S), "" when it has none.
std::string MtoolsAttributes(const std::string& image, uint64_t firstSector, const std::string& path);

// Where a unit image's FAT volume starts: sector 0 for a superfloppy, else the first partition's start.
uint64_t VolumeStart(const std::string& unitImage);

// fsck.fat -n on the volume at firstSector (copied to a file of its own first); true when clean,
// with fsck's output in *output.
bool FsckClean(const std::string& image, uint64_t firstSector, std::string* output);

// Replaces the character from by to in every long-name entry of the root folder (the fixed root,
// or the first cluster of a FAT32 root) of the volume at firstSector, as a hostile volume holds
// names no tool writes; the checksums stay valid (they cover the 8.3 name only). The count replaced.
int ReplaceInRootLongNames(const std::string& image, uint64_t firstSector, char from, char to);

// Gives the root entry whose 8.3 name is from11 the 8.3 name to11 and, when longName is not empty,
// that long name in place of its own (which must take as many long-name entries); the checksums
// follow, so the volume shows the names as a hostile one would hold them. False when the entry is
// not in the first sectors of the root or the long name does not fit.
bool RenameRootEntry(const std::string& image, uint64_t firstSector, const char* from11, const char* to11,
                     const std::u16string& longName = u"");

std::vector<uint8_t> ReadImageSector(const std::string& image, uint64_t sector);
bool WriteImageSector(const std::string& image, uint64_t sector, const std::vector<uint8_t>& data);

// The boot sector's numbers of a superfloppy FAT16 or FAT32 image, to patch a volume where a test
// needs it (sector numbers from the image's start).
struct FatGeometry {
  uint32_t reserved, fats, fatSectors, rootStart, firstData, clusterSectors, rootCluster;
  int bits;  // 16 or 32
};
FatGeometry GeometryOf(const std::string& image);
// Where the 8.3 entry of that 11-byte name lies: the first match (long-name entries skipped) from
// the root on, through the first 512 data sectors.
bool FindEntry(const std::string& image, const char* name11, uint64_t* sector, size_t* offset);
// The entry's first cluster, 0 when there is no such entry.
uint32_t EntryCluster(const std::string& image, const char* name11);
bool SetEntryCluster(const std::string& image, const char* name11, uint32_t cluster);
// Sets a cluster's entry in every FAT.
bool SetFatEntry(const std::string& image, uint32_t cluster, uint32_t value);

}  // namespace testing_support
