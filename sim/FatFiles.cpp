// The FAT file view of a removable unit, read from and written to its sectors on every call.
//
// The view keeps no copy of the volume: each call reads the boot sector, the FAT and the folders
// it needs anew, so a raw sector write shows at once and the other way round. The one thing kept
// between calls is the count of links into each cluster (FatLinkMemo), trusted only while the
// sectors' owner counts no write the view did not fold into it. The reader is
// tolerant (long names, a missing signature, a FAT larger than needed); what steers a write is
// checked first: every cluster number lies inside the volume, every chain ends without a loop,
// every sector lies inside the unit. A volume whose records do not hold together answers Corrupt.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "common/ByteOrder.h"
#include "common/PathParts.h"
#include "sim/UnitFiles.h"
#include "sim/UserArea.h"

namespace sim {

namespace {

constexpr uint32_t EntrySize = 32;
constexpr uint32_t EntriesPerSector = SectorSize / EntrySize;
constexpr uint32_t MaxClusters12 = 4084;   // 4085 and up is FAT16 by count
constexpr uint32_t MaxClusters16 = 65524;  // 65525 and up is FAT32 by count
constexpr uint32_t MaxFolderBytes = 65536 * EntrySize;  // a folder holds at most 65536 entries
constexpr uint64_t MaxReadBytes = 64u << 20;             // readAll serves small files only
constexpr size_t MaxLongName = 255;

constexpr uint8_t AttrReadOnly = 0x01, AttrHidden = 0x02, AttrSystem = 0x04, AttrVolume = 0x08,
                  AttrDirectory = 0x10, AttrArchive = 0x20, AttrLongName = 0x0F;
constexpr uint8_t EntryEnd = 0x00, EntryDeleted = 0xE5, EntryKanjiE5 = 0x05;
constexpr uint8_t LongLast = 0x40, LongOrdinalMask = 0x1F;
constexpr uint8_t CaseLowerBase = 0x08, CaseLowerExt = 0x10;  // byte 12, as Windows NT writes it

// Directory entry (32 bytes).
// The 11-byte name (8 of base name, 3 of extension, blank-padded) is at offset 0.
constexpr size_t OffAttr = 11;
constexpr size_t OffCase = 12;
constexpr size_t OffCreateTime = 14, OffCreateDate = 16, OffAccessDate = 18;
constexpr size_t OffClusterHigh = 20;
constexpr size_t OffWriteTime = 22, OffWriteDate = 24;
constexpr size_t OffClusterLow = 26;
constexpr size_t OffSize = 28;
// Long-name entry: ordinal at 0, 5 characters at 1, attribute 0x0F at 11, checksum at 13,
// 6 characters at 14, cluster 0 at 26, 2 characters at 28.
constexpr size_t LongCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr size_t OffLongChecksum = 13;

// FSInfo sector of FAT32.
constexpr uint32_t FsInfoLead = 0x41615252, FsInfoStruct = 0x61417272, FsInfoTrail = 0xAA550000;
constexpr size_t OffFsInfoFree = 488, OffFsInfoNext = 492;
constexpr uint32_t FsInfoUnknown = 0xFFFFFFFF;


bool isFatPartitionType(uint8_t t) { return t == 0x01 || t == 0x04 || t == 0x06 || t == 0x0B || t == 0x0C || t == 0x0E; }

// Where the volume lies and how it is laid out; every sector number is relative to the volume.
struct Layout {
  uint64_t base = 0;   // the volume's first sector in the unit
  uint64_t limit = 0;  // sectors of the volume that the unit holds
  uint32_t clusterSectors = 0;
  uint32_t reserved = 0;
  uint32_t fats = 0;
  uint32_t fatSectors = 0;
  uint32_t rootSectors = 0;  // FAT12/16: the fixed root folder
  uint64_t rootStart = 0;
  uint64_t firstData = 0;
  uint32_t clusters = 0;  // data clusters, numbered 2 .. clusters + 1
  int bits = 0;           // 12, 16 or 32
  uint32_t rootCluster = 0;
  uint32_t fsInfo = 0;  // FAT32: its FSInfo sector, 0 for none

  uint32_t lastCluster() const { return clusters + 1; }
  bool validCluster(uint32_t c) const { return c >= 2 && c <= lastCluster(); }
  uint32_t endMark() const { return bits == 12 ? 0xFF8 : bits == 16 ? 0xFFF8 : 0x0FFFFFF8; }
  uint32_t badMark() const { return endMark() - 1; }
  uint64_t clusterSector(uint32_t c) const { return firstData + uint64_t(c - 2) * clusterSectors; }
  uint32_t clusterBytes() const { return clusterSectors * SectorSize; }
};

// A boot sector that a volume at sector 0 may carry: the jump, 512-byte sectors, a cluster size
// that is a power of two, at least one reserved sector and one FAT.
bool looksLikeBootSector(const uint8_t* b) {
  bool jump = (b[0] == 0xEB && b[2] == 0x90) || b[0] == 0xE9;
  uint8_t spc = b[13];
  return jump && GetLe16(b + 11) == SectorSize && spc != 0 && (spc & (spc - 1)) == 0 && GetLe16(b + 14) != 0 && b[16] != 0;
}

// sectors: what the volume may span from base on (the partition, or the whole unit without one).
bool parseBootSector(const uint8_t* b, uint64_t base, uint64_t sectors, Layout* out, std::string* why) {
  auto fail = [&](const char* what) {
    *why = what;
    return false;
  };
  Layout L;
  L.base = base;
  if (GetLe16(b + 11) != SectorSize) return fail("the boot sector's sector size is not 512");
  L.clusterSectors = b[13];
  if (L.clusterSectors == 0 || (L.clusterSectors & (L.clusterSectors - 1))) return fail("the cluster size is not a power of two");
  L.reserved = GetLe16(b + 14);
  L.fats = b[16];
  if (L.reserved == 0 || L.fats == 0) return fail("the boot sector names no reserved sector or no FAT");
  uint32_t rootEntries = GetLe16(b + 17);
  uint64_t total = GetLe16(b + 19) ? GetLe16(b + 19) : GetLe32(b + 32);
  L.fatSectors = GetLe16(b + 22) ? GetLe16(b + 22) : GetLe32(b + 36);
  if (total == 0 || L.fatSectors == 0) return fail("the boot sector gives no volume size or FAT size");
  L.rootSectors = (rootEntries * EntrySize + SectorSize - 1) / SectorSize;
  L.rootStart = L.reserved + uint64_t(L.fats) * L.fatSectors;
  L.firstData = L.rootStart + L.rootSectors;
  if (L.firstData >= total) return fail("the FATs and the root folder do not fit in the volume");
  uint64_t clusters = (total - L.firstData) / L.clusterSectors;
  if (clusters == 0) return fail("the volume has no data cluster");
  L.bits = clusters <= MaxClusters12 ? 12 : clusters <= MaxClusters16 ? 16 : 32;
  if (L.bits == 32 && clusters > 0x0FFFFFF5) return fail("the volume has more clusters than FAT32 can number");
  // A FAT that cannot number every cluster: the clusters it cannot reach are not used.
  uint64_t fatEntries = uint64_t(L.fatSectors) * SectorSize * 8 / L.bits;
  if (fatEntries < 3) return fail("the FAT is too small");
  L.clusters = uint32_t(std::min<uint64_t>(clusters, fatEntries - 2));
  if (L.bits == 32) {
    if (L.rootSectors != 0) return fail("a FAT32 volume with a fixed root folder");
    L.rootCluster = GetLe32(b + 44);
    if (!L.validCluster(L.rootCluster)) return fail("the root folder's cluster lies outside the volume");
    uint32_t fsInfo = GetLe16(b + 48);
    if (fsInfo >= 1 && fsInfo < L.reserved) L.fsInfo = fsInfo;
  } else if (L.rootSectors == 0) {
    return fail("a FAT12/16 volume without a root folder");
  }
  L.limit = std::min<uint64_t>(total, sectors);
  if (L.firstData >= L.limit) return fail("the partition or unit ends before the volume's data area");
  // A volume that claims more sectors than its partition holds (a partition made smaller, a unit
  // shorter than its volume): its clusters past the partition's end do not exist, they belong to
  // what follows (the FAT type stays what the boot sector's count makes it).
  L.clusters = uint32_t(std::min<uint64_t>(L.clusters, (L.limit - L.firstData) / L.clusterSectors));
  if (L.clusters == 0) return fail("the partition or unit ends before the volume's first cluster");
  if (L.bits == 32 && !L.validCluster(L.rootCluster)) return fail("the root folder's cluster lies past the partition or unit");
  *out = L;
  return true;
}

bool locateVolume(const UnitSectors& s, Layout* out, std::string* why) {
  uint8_t sector[SectorSize] = {};
  if (s.count == 0 || !s.read || !s.read(0, 1, sector)) {
    *why = "the unit answers no sectors";
    return false;
  }
  if (looksLikeBootSector(sector)) return parseBootSector(sector, 0, s.count, out, why);
  if (sector[510] != 0x55 || sector[511] != 0xAA) {
    *why = "sector 0 holds neither a partition table nor a FAT boot sector";
    return false;
  }
  const uint8_t* entry = sector + 446;
  uint8_t type = entry[4];
  uint32_t start = GetLe32(entry + 8);
  uint32_t length = GetLe32(entry + 12);
  if (!isFatPartitionType(type)) {
    *why = "the first partition is not a FAT partition";
    return false;
  }
  if (start == 0 || start >= s.count) {
    *why = "the first partition starts outside the unit";
    return false;
  }
  if (length == 0) {
    *why = "the first partition has no sectors";
    return false;
  }
  uint8_t boot[SectorSize] = {};
  if (!s.read(start, 1, boot)) {
    *why = "the unit answers no sectors";
    return false;
  }
  return parseBootSector(boot, start, std::min<uint64_t>(length, s.count - start), out, why);
}

// ---- names ----

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::toupper(uint8_t(x)) == std::toupper(uint8_t(y)); });
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The 8.3 name of an entry, as "BASE.EXT"; lower case where Windows NT's case bits say so.
std::string shortNameOf(const uint8_t* e, bool applyCase) {
  std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
  if (uint8_t(base[0]) == EntryKanjiE5) base[0] = char(EntryDeleted);
  base = trimRight(base);
  ext = trimRight(ext);
  auto lower = [](std::string& s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
  };
  if (applyCase && (e[OffCase] & CaseLowerBase)) lower(base);
  if (applyCase && (e[OffCase] & CaseLowerExt)) lower(ext);
  return ext.empty() ? base : base + "." + ext;
}

uint8_t shortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

// One name Windows accepts: no separator, wildcard or control character, not "." or "..".
bool validLongName(const std::string& name) { return name.size() <= MaxLongName && IsPlainPathComponent(name); }

bool shortChar(char c) {
  uint8_t u = uint8_t(c);
  return u >= 0x80 || std::isalnum(u) || std::strchr("!#$%&'()-@^_`{}~", c);
}

// name as an 8.3 name when it is one (each part in one letter case): the 11 bytes and the case bits.
bool asShortName(const std::string& name, uint8_t* out11, uint8_t* caseBits) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  *caseBits = 0;
  auto part = [&](const std::string& p, uint8_t lowerBit) {
    bool upper = false, lower = false;
    for (char c : p) {
      if (!shortChar(c)) return false;
      upper |= std::isupper(uint8_t(c)) != 0;
      lower |= std::islower(uint8_t(c)) != 0;
    }
    if (upper && lower) return false;
    if (lower) *caseBits |= lowerBit;
    return true;
  };
  if (!part(base, CaseLowerBase) || !part(ext, CaseLowerExt)) return false;
  std::memset(out11, ' ', 11);
  for (size_t i = 0; i < base.size(); ++i) out11[i] = uint8_t(std::toupper(uint8_t(base[i])));
  for (size_t i = 0; i < ext.size(); ++i) out11[8 + i] = uint8_t(std::toupper(uint8_t(ext[i])));
  if (out11[0] == EntryDeleted) out11[0] = EntryKanjiE5;
  return true;
}

// The basis of a generated 8.3 name (Windows' rule): upper case, invalid characters as '_', blanks
// and dots left out, 8 + 3 characters at most.
void shortBasis(const std::string& name, std::string* base, std::string* ext) {
  size_t dot = name.find_last_of('.');
  std::string b = name.substr(0, dot == 0 ? std::string::npos : dot);
  std::string e = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  auto clean = [](const std::string& s, size_t max) {
    std::string out;
    for (char c : s) {
      if (c == ' ' || c == '.') continue;
      out += shortChar(c) ? char(std::toupper(uint8_t(c))) : '_';
      if (out.size() == max) break;
    }
    return out;
  };
  *base = clean(b, 8);
  *ext = clean(e, 3);
  if (base->empty()) *base = "_";
}

// An 8-bit name from UTF-16 characters: those below 0x100 as themselves, others as '?'.
std::string narrow(const std::vector<uint16_t>& wide) {
  std::string s;
  for (uint16_t c : wide) s += c < 0x100 ? char(c) : '?';
  return s;
}

// Two-second DOS time and date of now.
void dosNow(uint16_t* time, uint16_t* date) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  int year = std::clamp(tm.tm_year + 1900, 1980, 2107);
  *time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  *date = uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path + "\\") {
    if (c == '\\' || c == '/') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

// ---- the view ----

// A folder: the fixed root of FAT12/16 (cluster 0) or the chain from a cluster.
struct Folder {
  uint32_t cluster = 0;
};

struct Slot {
  uint64_t sector = 0;
  uint32_t index = 0;  // entry within the sector
};

struct Found {
  UnitFileEntry entry;
  uint8_t raw[EntrySize] = {};
  Slot slot;
  std::vector<Slot> longSlots;
  uint32_t cluster = 0;
  bool isFolder() const { return raw[OffAttr] & AttrDirectory; }
};

struct Listing {
  std::vector<Found> entries;  // without "." and ".." and volume labels
  std::vector<Slot> slots;     // every slot of the folder, in order
  std::vector<bool> free;      // per slot: deleted, or at or after the end entry
  size_t end = SIZE_MAX;       // the slot of the end entry (first byte 0); SIZE_MAX: none
  bool hasDot = false, hasDotDot = false;
};

class FatFiles final : public UnitFiles {
 public:
  explicit FatFiles(UnitSectors s) : s_(std::move(s)) {}

  FileError stat(const std::string& path, UnitFileEntry* out) override {
    Found f;
    FileError e = begin();
    if (e == FileError::None) e = resolve(path, &f);
    if (e == FileError::None && out) *out = f.entry;
    return e;
  }

  FileError list(const std::string& path, std::vector<UnitFileEntry>* out) override {
    Found f;
    FileError e = begin();
    if (e == FileError::None) e = resolve(path, &f);
    if (e != FileError::None) return e;
    if (!f.isFolder()) return FileError::PathNotFound;
    Listing l;
    if ((e = scan(Folder{f.cluster}, &l)) != FileError::None) return e;
    if (out) {
      out->clear();
      for (auto& x : l.entries) out->push_back(x.entry);
    }
    return FileError::None;
  }

  FileError readAll(const std::string& path, std::string* out) override {
    Found f;
    FileError e = begin();
    if (e == FileError::None) e = resolve(path, &f);
    if (e != FileError::None) return e;
    if (f.isFolder()) return FileError::AccessDenied;
    uint64_t size = f.entry.size;
    if (size > MaxReadBytes) return FileError::Corrupt;
    std::string data;
    if (size > 0) {
      std::vector<uint32_t> chain;
      if ((e = chainOf(f.cluster, &chain)) != FileError::None) return e;
      if (uint64_t(chain.size()) * L_.clusterBytes() < size) return FileError::Corrupt;
      std::vector<uint8_t> sector(SectorSize);
      for (uint32_t c : chain) {
        for (uint32_t i = 0; i < L_.clusterSectors && data.size() < size; ++i) {
          if ((e = readSector(L_.clusterSector(c) + i, sector.data())) != FileError::None) return e;
          data.append(reinterpret_cast<char*>(sector.data()), std::min<uint64_t>(SectorSize, size - data.size()));
        }
      }
    }
    if (out) *out = std::move(data);
    return FileError::None;
  }

  FileError removeFile(const std::string& path) override {
    Found f;
    FileError e = begin();
    if (e == FileError::None) e = resolve(path, &f);
    if (e != FileError::None) return e;
    if (f.slot.sector == 0 || f.isFolder() || (f.raw[OffAttr] & AttrReadOnly)) return FileError::AccessDenied;
    return removeEntry(f);
  }

  FileError makeFolder(const std::string& path) override {
    FileError e = begin();
    if (e != FileError::None) return e;
    auto parts = splitPath(path);
    if (parts.empty()) return FileError::AlreadyExists;
    std::string name = parts.back();
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();  // as Windows does
    parts.pop_back();
    Found parent;
    if ((e = resolveParts(parts, &parent)) != FileError::None) return e == FileError::FileNotFound ? FileError::PathNotFound : e;
    if (!parent.isFolder()) return FileError::PathNotFound;
    if (!validLongName(name)) return FileError::InvalidName;
    Listing l;
    if ((e = scan(Folder{parent.cluster}, &l)) != FileError::None) return e;
    for (auto& x : l.entries)
      if (sameName(x.entry.name, name) || sameName(x.entry.shortName, name)) return FileError::AlreadyExists;
    return createFolder(Folder{parent.cluster}, l, name);
  }

  FileError removeFolder(const std::string& path) override {
    Found f;
    FileError e = begin();
    if (e == FileError::None) e = resolve(path, &f);
    if (e != FileError::None) return e;
    if (f.slot.sector == 0) return FileError::AccessDenied;  // the root
    if (!f.isFolder()) return FileError::PathNotFound;
    if (f.raw[OffAttr] & AttrReadOnly) return FileError::AccessDenied;
    if (!L_.validCluster(f.cluster)) return FileError::Corrupt;
    Listing l;
    if ((e = scan(Folder{f.cluster}, &l)) != FileError::None) return e;
    if (!l.entries.empty()) return FileError::DirNotEmpty;
    return removeEntry(f);
  }

  FileError setAttributes(const std::string& path, uint32_t attributes) override {
    Found f;
    FileError e = begin();
    if (e == FileError::None) e = resolve(path, &f);
    if (e != FileError::None) return e;
    if (f.slot.sector == 0) return FileError::AccessDenied;  // the root has no entry
    constexpr uint8_t Settable = AttrReadOnly | AttrHidden | AttrSystem | AttrArchive;
    uint8_t sector[SectorSize];
    if ((e = readSector(f.slot.sector, sector)) != FileError::None) return e;
    uint8_t* raw = sector + f.slot.index * EntrySize;
    if (std::memcmp(raw, f.raw, EntrySize) != 0) return FileError::Corrupt;
    raw[OffAttr] = uint8_t((raw[OffAttr] & ~Settable) | (attributes & Settable));
    bool linksHeld = linksHold();
    uint64_t ownBefore = ownWrites_;
    if ((e = writeSector(f.slot.sector, sector)) != FileError::None) return e;
    if (linksHeld) renewLinks(ownBefore);  // attributes are no link
    return FileError::None;
  }

 private:
  // Every call starts from the volume as the sectors hold it now.
  FileError begin() {
    std::string why;
    Layout L;
    if (!s_.read) return FileError::NotReady;
    uint8_t probe[SectorSize];
    if (s_.count == 0 || !s_.read(0, 1, probe)) return FileError::NotReady;
    if (!locateVolume(s_, &L, &why)) return FileError::Corrupt;
    L_ = L;
    return FileError::None;
  }

  FileError readSector(uint64_t rel, uint8_t* out) {
    if (rel >= L_.limit) return FileError::Corrupt;
    return s_.read(L_.base + rel, 1, out) ? FileError::None : FileError::NotReady;
  }

  FileError readSectors(uint64_t rel, uint32_t n, uint8_t* out) {
    if (rel + n > L_.limit) return FileError::Corrupt;
    return s_.read(L_.base + rel, n, out) ? FileError::None : FileError::NotReady;
  }

  FileError writeSector(uint64_t rel, const uint8_t* data) {
    if (rel >= L_.limit) return FileError::Corrupt;
    if (!s_.write) return FileError::WriteProtect;
    ++ownWrites_;
    return s_.write(L_.base + rel, 1, data) ? FileError::None : FileError::NotReady;
  }

  // ---- the FAT ----

  // Byte offset of a cluster's entry in a FAT.
  uint64_t fatOffset(uint32_t c) const { return L_.bits == 12 ? c + c / 2 : uint64_t(c) * (L_.bits / 8); }
  // Cluster c's FAT entry from the bytes at its offset (two for FAT12 and FAT16, four for FAT32).
  uint32_t fatEntryAt(const uint8_t* p, uint32_t c) const {
    if (L_.bits == 12) return c & 1 ? GetLe16(p) >> 4 : GetLe16(p) & 0xFFF;
    return L_.bits == 16 ? GetLe16(p) : GetLe32(p) & 0x0FFFFFFF;
  }

  FileError fatRead(uint32_t fat, uint64_t offset, uint8_t* out, size_t n) {
    uint8_t sector[SectorSize];
    for (size_t i = 0; i < n;) {
      uint64_t at = offset + i;
      FileError e = readSector(L_.reserved + uint64_t(fat) * L_.fatSectors + at / SectorSize, sector);
      if (e != FileError::None) return e;
      for (size_t k = at % SectorSize; k < SectorSize && i < n; ++k) out[i++] = sector[k];
    }
    return FileError::None;
  }

  FileError fatGet(uint32_t c, uint32_t* value) {
    uint8_t b[4] = {};
    FileError e = fatRead(0, fatOffset(c), b, size_t(L_.bits == 32 ? 4 : 2));
    if (e != FileError::None) return e;
    *value = fatEntryAt(b, c);
    return FileError::None;
  }

  FileError fatWrite(uint32_t fat, uint64_t offset, const uint8_t* data, size_t n) {
    uint8_t sector[SectorSize];
    for (size_t i = 0; i < n;) {
      uint64_t at = offset + i, s = L_.reserved + uint64_t(fat) * L_.fatSectors + at / SectorSize;
      FileError e = readSector(s, sector);
      if (e != FileError::None) return e;
      for (size_t k = at % SectorSize; k < SectorSize && i < n; ++k) sector[k] = data[i++];
      if ((e = writeSector(s, sector)) != FileError::None) return e;
    }
    return FileError::None;
  }

  // Sets a cluster's entry in every FAT; FAT32 keeps the entry's top four bits.
  FileError fatSet(uint32_t c, uint32_t value) {
    if (!L_.validCluster(c)) return FileError::Corrupt;
    uint64_t offset = fatOffset(c);
    size_t n = L_.bits == 32 ? 4 : 2;
    for (uint32_t fat = 0; fat < L_.fats; ++fat) {
      uint8_t b[4];
      FileError e = fatRead(fat, offset, b, n);
      if (e != FileError::None) return e;
      if (L_.bits == 12) {
        uint16_t old = GetLe16(b);
        PutLe16(b, c & 1 ? uint16_t((old & 0x000F) | (value & 0xFFF) << 4) : uint16_t((old & 0xF000) | (value & 0xFFF)));
      } else if (L_.bits == 16) {
        PutLe16(b, uint16_t(value));
      } else {
        PutLe32(b, (GetLe32(b) & 0xF0000000) | (value & 0x0FFFFFFF));
      }
      if ((e = fatWrite(fat, offset, b, n)) != FileError::None) return e;
    }
    return FileError::None;
  }

  // The clusters of a chain, in order; Corrupt for a number outside the volume, a free or bad
  // entry inside the chain, or a loop (a chain longer than the volume has clusters).
  FileError chainOf(uint32_t first, std::vector<uint32_t>* out, uint64_t maxBytes = UINT64_MAX) {
    out->clear();
    uint64_t maxLength = maxBytes / L_.clusterBytes() + 1;
    std::vector<bool> seen(size_t(L_.lastCluster()) + 1);
    for (uint32_t c = first;;) {
      if (!L_.validCluster(c) || seen[c] || out->size() >= maxLength) return FileError::Corrupt;
      seen[c] = true;
      out->push_back(c);
      uint32_t next;
      FileError e = fatGet(c, &next);
      if (e != FileError::None) return e;
      if (next >= L_.endMark()) return FileError::None;
      if (next == L_.badMark()) return FileError::Corrupt;
      c = next;
    }
  }

  // The sectors of a folder, in order.
  FileError folderSectors(Folder f, std::vector<uint64_t>* out) {
    out->clear();
    if (f.cluster == 0 && L_.bits != 32) {
      for (uint32_t i = 0; i < L_.rootSectors; ++i) out->push_back(L_.rootStart + i);
      return FileError::None;
    }
    std::vector<uint32_t> chain;
    FileError e = chainOf(f.cluster == 0 ? L_.rootCluster : f.cluster, &chain, MaxFolderBytes);
    if (e != FileError::None) return e;
    for (uint32_t c : chain)
      for (uint32_t i = 0; i < L_.clusterSectors; ++i) out->push_back(L_.clusterSector(c) + i);
    return FileError::None;
  }

  // Reads a folder's entries; long names are taken when their checksum and order hold. With
  // until, the scan ends after the first entry it accepts (the listing then holds the folder only
  // so far).
  FileError scan(Folder folder, Listing* l, const std::function<bool(const Found&)>& until = nullptr) {
    std::vector<uint64_t> sectors;
    FileError e = folderSectors(folder, &sectors);
    if (e != FileError::None) return e;
    std::vector<uint16_t> longName;
    std::vector<Slot> longSlots;
    int expect = 0;  // the next ordinal a long name needs; 0 when none is pending
    uint8_t checksum = 0;
    bool ended = false;
    uint8_t sector[SectorSize];
    for (uint64_t s : sectors) {
      if (!ended && (e = readSector(s, sector)) != FileError::None) return e;
      for (uint32_t i = 0; i < EntriesPerSector; ++i) {
        const uint8_t* raw = sector + i * EntrySize;
        l->slots.push_back(Slot{s, i});
        if (!ended && raw[0] == EntryEnd) {
          ended = true;
          l->end = l->slots.size() - 1;
        }
        bool isFree = ended || raw[0] == EntryDeleted;
        l->free.push_back(isFree);
        if (isFree) {
          expect = 0;
          continue;
        }
        if ((raw[OffAttr] & 0x3F) == AttrLongName) {
          int ordinal = raw[0] & LongOrdinalMask;
          if (raw[0] & LongLast) {
            expect = ordinal;
            checksum = raw[OffLongChecksum];
            longName.assign(size_t(ordinal) * 13, 0xFFFF);
            longSlots.clear();
          }
          if (expect == 0 || ordinal != expect || ordinal == 0 || raw[OffLongChecksum] != checksum) {
            expect = 0;
            continue;
          }
          for (int k = 0; k < 13; ++k) longName[size_t(ordinal - 1) * 13 + k] = GetLe16(raw + LongCharOffsets[k]);
          longSlots.push_back(Slot{s, i});
          --expect;
          if (expect == 0) expect = -1;  // complete: the short entry comes next
          continue;
        }
        bool hasLong = expect == -1 && shortNameChecksum(raw) == checksum;
        std::vector<Slot> ownLong = hasLong ? longSlots : std::vector<Slot>{};
        expect = 0;
        if (raw[OffAttr] & AttrVolume) continue;
        std::string shortName = shortNameOf(raw, false);
        if (raw[0] == '.') {
          l->hasDot |= shortName == ".";
          l->hasDotDot |= shortName == "..";
          continue;
        }
        Found f;
        std::memcpy(f.raw, raw, EntrySize);
        f.slot = Slot{s, i};
        f.longSlots = ownLong;
        f.cluster = uint32_t(GetLe16(raw + OffClusterLow)) | (L_.bits == 32 ? uint32_t(GetLe16(raw + OffClusterHigh)) << 16 : 0);
        f.entry.shortName = shortName;
        f.entry.name = shortNameOf(raw, true);
        if (hasLong) {
          std::vector<uint16_t> chars;
          for (uint16_t c : longName) {
            if (c == 0 || c == 0xFFFF) break;
            chars.push_back(c);
          }
          // A long name that is not one plain name (a separator, "..") would name another
          // folder's file once joined to a path: the entry is listed by its 8.3 name instead.
          // (Characters outside 8 bits narrow to '?', which says nothing about the name itself.)
          std::string probe;
          for (uint16_t c : chars) probe += c < 0x80 ? char(c) : '_';
          if (validLongName(probe)) f.entry.name = narrow(chars);
        }
        f.entry.attributes = raw[OffAttr] & (AttrReadOnly | AttrHidden | AttrSystem | AttrDirectory | AttrArchive);
        f.entry.size = f.isFolder() ? 0 : GetLe32(raw + OffSize);
        l->entries.push_back(std::move(f));
        if (until && until(l->entries.back())) return FileError::None;
      }
    }
    return FileError::None;
  }

  FileError resolve(const std::string& path, Found* out) { return resolveParts(splitPath(path), out); }

  // Walks a path from the root. The root itself comes back as a folder without an entry (slot
  // sector 0, which no folder entry can have: sector 0 is the boot sector).
  FileError resolveParts(const std::vector<std::string>& parts, Found* out) {
    std::vector<Found> stack(1);
    stack[0].raw[OffAttr] = AttrDirectory;
    stack[0].entry.attributes = FileDirectory;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == "..") {
        if (stack.size() > 1) stack.pop_back();
        continue;
      }
      Listing l;
      auto answers = [&](const Found& f) { return sameName(f.entry.name, parts[i]) || sameName(f.entry.shortName, parts[i]); };
      FileError e = scan(Folder{stack.back().cluster}, &l, answers);
      if (e != FileError::None) return e;
      auto it = std::find_if(l.entries.begin(), l.entries.end(), answers);
      if (it == l.entries.end()) return i + 1 == parts.size() ? FileError::FileNotFound : FileError::PathNotFound;
      if (i + 1 < parts.size() && !it->isFolder()) return FileError::PathNotFound;
      if (it->isFolder() && !L_.validCluster(it->cluster)) return FileError::Corrupt;
      stack.push_back(*it);
    }
    *out = stack.back();
    return FileError::None;
  }

  // Frees an entry's chain (checked whole first) and marks its slots deleted. A chain that another
  // entry's chain reaches is not the entry's to free: Corrupt, and nothing is written.
  FileError removeEntry(const Found& f) {
    std::vector<uint32_t> chain;
    FileError e = FileError::None;
    if (f.cluster != 0 && (e = chainOf(f.cluster, &chain)) != FileError::None) return e;
    if (!chain.empty() && (e = checkOwnChain(chain)) != FileError::None) return e;
    bool linksHeld = linksHold();
    uint64_t ownBefore = ownWrites_;
    std::vector<Slot> slots = f.longSlots;
    slots.push_back(f.slot);
    for (const Slot& s : slots) {
      uint8_t sector[SectorSize];
      if ((e = readSector(s.sector, sector)) != FileError::None) return e;
      sector[s.index * EntrySize] = EntryDeleted;
      if ((e = writeSector(s.sector, sector)) != FileError::None) return e;
    }
    for (uint32_t c : chain)
      if ((e = fatSet(c, 0)) != FileError::None) return e;
    if ((e = adjustFreeCount(int64_t(chain.size()), 0)) != FileError::None) return e;
    if (linksHeld) {
      // The chain's links are gone with it: its entry's, and each cluster's from the one before.
      FatLinkMemo* m = linkMemo();
      if (!chain.empty()) m->entryLinks[chain[0]] = 0;
      for (size_t i = 1; i < chain.size(); ++i) m->fatLinks[chain[i]] = 0;
      renewLinks(ownBefore);
    }
    return FileError::None;
  }

  // None when no link but the chain's own reaches its clusters: no FAT entry outside the chain names
  // one of them as its next, the FAT32 root does not start in it, and no folder entry but the
  // entry's own starts in it. Corrupt otherwise, or when a folder on the way cannot be followed.
  FileError checkOwnChain(const std::vector<uint32_t>& chain) {
    FatLinkMemo* m = nullptr;
    FileError e = currentLinks(&m);
    if (e != FileError::None) return e;
    if (m->fatLinks[chain[0]] != 0 || m->entryLinks[chain[0]] != 1) return FileError::Corrupt;
    for (size_t i = 1; i < chain.size(); ++i)
      if (m->fatLinks[chain[i]] != 1 || m->entryLinks[chain[i]] != 0) return FileError::Corrupt;
    return FileError::None;
  }

  FatLinkMemo* linkMemo() { return s_.links ? s_.links.get() : &ownLinks_; }

  // The memo describes the volume as the sectors hold it now.
  bool linksHold() {
    FatLinkMemo* m = linkMemo();
    if (!s_.writeCount || m->stamp != s_.writeCount()) return false;
    stampSeen_ = m->stamp;
    return m->base == L_.base && m->clusters == L_.clusters && m->fatLinks.size() == size_t(L_.lastCluster()) + 1;
  }

  // After this view's writes since ownBefore, whose effect on the links the caller has folded into
  // the memo (or that change no link), the memo holds again; not when anyone else wrote meanwhile.
  void renewLinks(uint64_t ownBefore) {
    if (s_.writeCount && s_.writeCount() == stampSeen_ + (ownWrites_ - ownBefore))
      linkMemo()->stamp = stampSeen_ + (ownWrites_ - ownBefore);
    else
      linkMemo()->stamp = UINT64_MAX;
  }

  // The links into every cluster: the memo while it holds, else counted from the whole first FAT
  // and every folder reachable from the root.
  FileError currentLinks(FatLinkMemo** out) {
    FatLinkMemo* m = linkMemo();
    *out = m;
    if (linksHold()) return FileError::None;
    m->stamp = UINT64_MAX;
    uint64_t countBefore = s_.writeCount ? s_.writeCount() : UINT64_MAX;
    auto bump = [](uint8_t& n) { n = uint8_t(n == 255 ? 255 : n + 1); };
    m->fatLinks.assign(size_t(L_.lastCluster()) + 1, 0);
    m->entryLinks.assign(m->fatLinks.size(), 0);
    std::vector<bool> walked(m->fatLinks.size());
    uint64_t needed = (uint64_t(L_.lastCluster()) + 1) * uint64_t(L_.bits) / 8 + 2;
    uint32_t fatRead = uint32_t((needed + SectorSize - 1) / SectorSize);
    if (fatRead > L_.fatSectors) return FileError::Corrupt;
    std::vector<uint8_t> fat(size_t(fatRead) * SectorSize);
    FileError e = readSectors(L_.reserved, fatRead, fat.data());
    if (e != FileError::None) return e;
    for (uint32_t c = 2; c <= L_.lastCluster(); ++c) {
      uint32_t next = fatEntryAt(&fat[fatOffset(c)], c);
      if (L_.validCluster(next)) bump(m->fatLinks[next]);
    }
    if (L_.bits == 32 && L_.validCluster(L_.rootCluster)) bump(m->entryLinks[L_.rootCluster]);
    std::vector<uint32_t> folders = {0};
    for (size_t i = 0; i < folders.size(); ++i) {
      std::vector<uint64_t> sectors;
      if ((e = folderSectors(Folder{folders[i]}, &sectors)) != FileError::None) return e;
      uint8_t sector[SectorSize];
      for (uint64_t s : sectors) {
        if ((e = readSector(s, sector)) != FileError::None) return e;
        bool ended = false;
        for (uint32_t k = 0; k < EntriesPerSector && !ended; ++k) {
          const uint8_t* raw = sector + k * EntrySize;
          ended = raw[0] == EntryEnd;
          if (ended || raw[0] == EntryDeleted || raw[0] == '.' || (raw[OffAttr] & 0x3F) == AttrLongName ||
              (raw[OffAttr] & AttrVolume))
            continue;
          uint32_t c = uint32_t(GetLe16(raw + OffClusterLow)) | (L_.bits == 32 ? uint32_t(GetLe16(raw + OffClusterHigh)) << 16 : 0);
          if (!L_.validCluster(c)) continue;
          bump(m->entryLinks[c]);
          if ((raw[OffAttr] & AttrDirectory) && !walked[c]) {
            walked[c] = true;
            folders.push_back(c);
          }
        }
        if (ended) break;
      }
    }
    m->base = L_.base;
    m->clusters = L_.clusters;
    m->stamp = s_.writeCount && s_.writeCount() == countBefore ? countBefore : UINT64_MAX;
    return FileError::None;
  }

  // FAT32 keeps a free-cluster count and a search hint in FSInfo; both follow each change.
  FileError adjustFreeCount(int64_t delta, uint32_t lastAllocated) {
    if (L_.bits != 32 || L_.fsInfo == 0 || delta == 0) return FileError::None;
    uint8_t sector[SectorSize];
    FileError e = readSector(L_.fsInfo, sector);
    if (e != FileError::None) return e;
    if (GetLe32(sector) != FsInfoLead || GetLe32(sector + 484) != FsInfoStruct || GetLe32(sector + 508) != FsInfoTrail) return FileError::None;
    uint32_t count = GetLe32(sector + OffFsInfoFree);
    if (count != FsInfoUnknown) PutLe32(sector + OffFsInfoFree, uint32_t(int64_t(count) + delta));
    if (lastAllocated) PutLe32(sector + OffFsInfoNext, lastAllocated);
    return writeSector(L_.fsInfo, sector);
  }

  // A free cluster that taken does not hold, searched sector by sector of the first FAT.
  FileError findFreeCluster(uint32_t* out, const std::vector<uint32_t>& taken = {}) {
    auto isTaken = [&](uint32_t c) { return std::find(taken.begin(), taken.end(), c) != taken.end(); };
    uint8_t sector[SectorSize];
    uint64_t current = UINT64_MAX;
    for (uint32_t c = 2; c <= L_.lastCluster(); ++c) {
      if (L_.bits != 12) {
        uint64_t s = fatOffset(c) / SectorSize;
        if (s != current) {
          FileError e = readSector(L_.reserved + s, sector);
          if (e != FileError::None) return e;
          current = s;
        }
        uint32_t v = fatEntryAt(sector + fatOffset(c) % SectorSize, c);
        if (v == 0 && !isTaken(c)) {
          *out = c;
          return FileError::None;
        }
      } else {
        uint32_t v;
        FileError e = fatGet(c, &v);
        if (e != FileError::None) return e;
        if (v == 0 && !isTaken(c)) {
          *out = c;
          return FileError::None;
        }
      }
    }
    return FileError::DiskFull;
  }

  FileError zeroCluster(uint32_t c, uint8_t* firstSector = nullptr) {
    uint8_t zero[SectorSize] = {};
    for (uint32_t i = 0; i < L_.clusterSectors; ++i) {
      FileError e = writeSector(L_.clusterSector(c) + i, i == 0 && firstSector ? firstSector : zero);
      if (e != FileError::None) return e;
    }
    return FileError::None;
  }

  // A short name for name that no entry of the folder holds: name itself when it is an 8.3 name,
  // else BASE~N.EXT.
  bool pickShortName(const Listing& l, const std::string& name, uint8_t* name11, uint8_t* caseBits, bool* needsLong) {
    *needsLong = !asShortName(name, name11, caseBits);
    if (!*needsLong) return true;
    *caseBits = 0;
    std::string base, ext;
    shortBasis(name, &base, &ext);
    for (int n = 1; n < 1000000; ++n) {
      std::string tail = "~" + std::to_string(n);
      std::string candidate = base.substr(0, 8 - tail.size()) + tail;
      std::string full = ext.empty() ? candidate : candidate + "." + ext;
      bool taken = std::any_of(l.entries.begin(), l.entries.end(), [&](const Found& f) { return sameName(f.entry.shortName, full); });
      if (taken) continue;
      std::memset(name11, ' ', 11);
      std::memcpy(name11, candidate.data(), candidate.size());
      std::memcpy(name11 + 8, ext.data(), ext.size());
      return true;
    }
    return false;
  }

  // The long-name entries of name for a short entry, last part first as they are stored.
  static std::vector<std::array<uint8_t, EntrySize>> longEntries(const std::string& name, const uint8_t* name11) {
    std::vector<uint16_t> chars(name.begin(), name.end());
    for (auto& c : chars) c = uint8_t(c);
    size_t parts = (chars.size() + 12) / 13;
    uint8_t sum = shortNameChecksum(name11);
    std::vector<std::array<uint8_t, EntrySize>> out;
    for (size_t p = parts; p >= 1; --p) {
      std::array<uint8_t, EntrySize> e{};
      e[0] = uint8_t(p | (p == parts ? LongLast : 0));
      e[OffAttr] = AttrLongName;
      e[OffLongChecksum] = sum;
      for (size_t k = 0; k < 13; ++k) {
        size_t at = (p - 1) * 13 + k;
        uint16_t c = at < chars.size() ? chars[at] : at == chars.size() ? 0 : 0xFFFF;
        PutLe16(e.data() + LongCharOffsets[k], c);
      }
      out.push_back(e);
    }
    return out;
  }

  // Where n entries go, found before anything is written: the first run of n free slots, in the
  // folder as it is or grown by free clusters (none of taken) that *grown lists; *first is the
  // run's first slot in l.slots. DiskFull, with nothing written, when the fixed root or the largest
  // folder has no such run.
  FileError planSlots(Folder folder, Listing& l, size_t n, const std::vector<uint32_t>& taken, size_t* first,
                      std::vector<uint32_t>* grown) {
    for (size_t i = 0, run = 0; i < l.slots.size(); ++i) {
      run = l.free[i] ? run + 1 : 0;
      if (run == n) {
        *first = i + 1 - n;
        return FileError::None;
      }
    }
    if (folder.cluster == 0 && L_.bits != 32) return FileError::DiskFull;  // the fixed root is full
    if (uint64_t(l.slots.size()) * EntrySize + L_.clusterBytes() > MaxFolderBytes) return FileError::DiskFull;
    std::vector<uint32_t> chain;
    FileError e = chainOf(folder.cluster == 0 ? L_.rootCluster : folder.cluster, &chain, MaxFolderBytes);
    if (e != FileError::None) return e;
    std::vector<uint32_t> busy = taken;
    busy.insert(busy.end(), grown->begin(), grown->end());
    uint32_t added;
    e = findFreeCluster(&added, busy);
    if (e != FileError::None) return e;
    grown->push_back(added);
    for (uint32_t i = 0; i < L_.clusterSectors * EntriesPerSector; ++i) {
      l.slots.push_back(Slot{L_.clusterSector(added) + i / EntriesPerSector, i % EntriesPerSector});
      l.free.push_back(true);
    }
    return planSlots(folder, l, n, taken, first, grown);
  }

  // Adds the planned clusters to the end of a cluster folder, zeroed.
  FileError growFolder(Folder folder, const std::vector<uint32_t>& grown) {
    if (grown.empty()) return FileError::None;
    std::vector<uint32_t> chain;
    FileError e = chainOf(folder.cluster == 0 ? L_.rootCluster : folder.cluster, &chain, MaxFolderBytes);
    if (e != FileError::None) return e;
    uint32_t last = chain.back();
    for (uint32_t added : grown) {
      if ((e = zeroCluster(added)) != FileError::None) return e;
      if ((e = fatSet(added, 0x0FFFFFFF)) != FileError::None) return e;
      if ((e = fatSet(last, added)) != FileError::None) return e;
      last = added;
    }
    return FileError::None;
  }

  FileError createFolder(Folder parent, Listing& l, const std::string& name) {
    uint8_t name11[11], caseBits = 0;
    bool needsLong = false;
    if (!pickShortName(l, name, name11, &caseBits, &needsLong)) return FileError::AlreadyExists;
    auto longs = needsLong ? longEntries(name, name11) : std::vector<std::array<uint8_t, EntrySize>>{};
    uint16_t time, date;
    dosNow(&time, &date);

    // The new folder's cluster, with "." and ".." in place before any entry names it.
    uint32_t cluster;
    FileError e = findFreeCluster(&cluster);
    if (e != FileError::None) return e;
    uint8_t first[SectorSize] = {};
    auto dotEntry = [&](uint8_t* d, const char* dots, uint32_t c) {
      std::memset(d, ' ', 11);
      std::memcpy(d, dots, std::strlen(dots));
      d[OffAttr] = AttrDirectory;
      PutLe16(d + OffCreateTime, time);
      PutLe16(d + OffCreateDate, date);
      PutLe16(d + OffAccessDate, date);
      PutLe16(d + OffWriteTime, time);
      PutLe16(d + OffWriteDate, date);
      PutLe16(d + OffClusterHigh, uint16_t(c >> 16));
      PutLe16(d + OffClusterLow, uint16_t(c));
    };
    dotEntry(first, ".", cluster);
    dotEntry(first + EntrySize, "..", parent.cluster);  // 0 names the root, also on FAT32

    // Where the entries go is settled first: a folder that cannot be made writes nothing.
    size_t at = 0, count = longs.size() + 1;
    std::vector<uint32_t> grown;
    if ((e = planSlots(parent, l, count, {cluster}, &at, &grown)) != FileError::None) return e;
    std::vector<Slot> slots(l.slots.begin() + long(at), l.slots.begin() + long(at + count));
    if ((e = zeroCluster(cluster, first)) != FileError::None) return e;
    if ((e = fatSet(cluster, 0x0FFFFFFF)) != FileError::None) return e;
    if ((e = growFolder(parent, grown)) != FileError::None) return e;
    uint8_t entry[EntrySize] = {};
    dotEntry(entry, "", cluster);
    std::memcpy(entry, name11, 11);
    entry[OffCase] = caseBits;
    for (size_t i = 0; i < slots.size(); ++i) {
      uint8_t sector[SectorSize];
      if ((e = readSector(slots[i].sector, sector)) != FileError::None) return e;
      std::memcpy(sector + slots[i].index * EntrySize, i < longs.size() ? longs[i].data() : entry, EntrySize);
      if ((e = writeSector(slots[i].sector, sector)) != FileError::None) return e;
    }
    if (at + count > l.end && (e = keepEnd(l, at + count)) != FileError::None) return e;
    return adjustFreeCount(-int64_t(1 + grown.size()), grown.empty() ? cluster : grown.back());
  }

  // Entries that took the end entry's slot: the folder ends again right after them, so that what
  // lies past the old end (entries of deleted files a tool left there) stays free. A folder whose
  // last slot they took ends with it.
  FileError keepEnd(const Listing& l, size_t after) {
    if (after >= l.slots.size()) return FileError::None;
    const Slot& s = l.slots[after];
    uint8_t sector[SectorSize];
    FileError e = readSector(s.sector, sector);
    if (e != FileError::None || sector[s.index * EntrySize] == EntryEnd) return e;
    sector[s.index * EntrySize] = EntryEnd;
    return writeSector(s.sector, sector);
  }

  UnitSectors s_;
  Layout L_;
  FatLinkMemo ownLinks_;    // when the sectors' owner keeps no memo
  uint64_t ownWrites_ = 0;  // the writes this view asked for
  uint64_t stampSeen_ = 0;  // the write count at which the memo last held
};

}  // namespace

std::unique_ptr<UnitFiles> openFatFiles(UnitSectors sectors, std::string* error) {
  Layout L;
  std::string why;
  if (!locateVolume(sectors, &L, &why)) {
    if (error) *error = why;
    return nullptr;
  }
  return std::make_unique<FatFiles>(std::move(sectors));
}

}  // namespace sim
