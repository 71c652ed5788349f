// The files of a unit's file system as Windows shows them behind the unit's drive letter (X:\...).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// Attribute bits, with the values Windows gives them.
enum : uint32_t {
  FileReadOnly = 0x01,
  FileHidden = 0x02,
  FileSystem = 0x04,
  FileDirectory = 0x10,
  FileArchive = 0x20,
};

// What a file call can answer; platform/ turns each into its Win32 error code.
enum class FileError {
  None,
  FileNotFound,   // the last component is missing
  PathNotFound,   // a folder on the way is missing or is a file
  AccessDenied,   // read-only file, folder where a file was asked for, or the other way round
  WriteProtect,   // the file system cannot be changed (a CD-ROM unit)
  AlreadyExists,
  DirNotEmpty,
  DiskFull,
  NotReady,       // the unit answers no sectors (locked, ejected, gone)
  Corrupt,        // the volume's own records do not hold together
  InvalidName,    // a name Windows refuses (wildcards, separators, control characters, too long)
};

struct UnitFileEntry {
  std::string name;       // the long name where the volume has one, else the 8.3 name
  std::string shortName;  // the 8.3 name; empty when the volume has none
  uint32_t attributes = 0;
  uint64_t size = 0;      // bytes; 0 for folders
};

// The links into each cluster of a FAT volume: how many FAT entries name it as their next, how
// many folder entries (and the FAT32 root) start in it, each capped at 255. A delete checks the
// chain it frees against it instead of reading the whole FAT and every folder again. It holds for
// the volume at base while the owner's write count is stamp; a view renews the stamp only when the
// writes since were its own and folded in. One view at a time uses a memo.
struct FatLinkMemo {
  uint64_t stamp = UINT64_MAX;
  uint64_t base = 0;
  uint32_t clusters = 0;
  std::vector<uint8_t> fatLinks, entryLinks;  // by cluster number
};

// Sector access to one unit: sector 0 is the unit's first sector, count its length. Each call goes
// to the unit's sectors, so a file view never holds a copy that a raw write could make stale.
struct UnitSectors {
  uint64_t count = 0;
  std::function<bool(uint64_t sector, uint32_t n, uint8_t* out)> read;
  std::function<bool(uint64_t sector, uint32_t n, const uint8_t* data)> write;  // may be empty
  // Optional: what a FAT view learnt of the volume's links, kept between views by the sectors'
  // owner, and the owner's count of the writes so far, which tells whether the memo still holds.
  std::shared_ptr<FatLinkMemo> links;
  std::function<uint64_t()> writeCount;
};

// Paths are inside the unit: components separated by '\' (or '/'), no drive letter; "" and "\" name
// the root. Names compare ignoring ASCII case, as FAT and ISO 9660 do for Windows.
class UnitFiles {
 public:
  virtual ~UnitFiles() = default;
  virtual FileError stat(const std::string& path, UnitFileEntry* out) = 0;
  // The entries of a folder, in the order the volume keeps them, without "." and "..".
  virtual FileError list(const std::string& folder, std::vector<UnitFileEntry>* out) = 0;
  virtual FileError readAll(const std::string& path, std::string* out) = 0;
  virtual FileError removeFile(const std::string& path) = 0;
  virtual FileError makeFolder(const std::string& path) = 0;
  virtual FileError removeFolder(const std::string& path) = 0;
  virtual FileError setAttributes(const std::string& path, uint32_t attributes) = 0;
};

// The ISO 9660 file system of a CD-ROM unit, read through libiso9660; every change answers
// WriteProtect. nullptr with a message when the sectors hold no ISO 9660 volume.
std::unique_ptr<UnitFiles> openIsoFiles(UnitSectors sectors, std::string* error);
// The FAT12/16/32 volume of a removable unit: behind an MBR or from sector 0 (a superfloppy).
// nullptr with a message when the sectors hold no FAT volume that can be read safely.
std::unique_ptr<UnitFiles> openFatFiles(UnitSectors sectors, std::string* error);

}  // namespace sim
