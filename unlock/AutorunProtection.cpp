// The unlock program's autorun protection (members of Sentrel::TfmMain): cleaning and vaccinating
// the drive's units, and guarding MountPoints2 while they mount.
//
// Nothing here runs a command interpreter or a helper program: files go through the file API,
// access lists through the security calls with Everyone's SID (S-1-1-0), and the FAT directory
// sector of the protective folder through READ(10)/WRITE(10) on the unit's own volume. Every value
// read from a volume is checked before it steers a read or a write.

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <unordered_map>

#include "common/ByteOrder.h"
#include "common/CaseFold.h"
#include "common/PathParts.h"
#include "platform/aclapi.h"
#include "platform/sddl.h"
#include "classlib/Forms.h"
#include "platform/winreg.h"
#include "unlock/uMain.h"

namespace Sentrel {

namespace {

const char* const MountPointsKey = "CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";
const char* const MountPointsShown = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";

constexpr uint32_t SectorBytes = 512;
constexpr size_t MaxFolderSectors = 4096;  // a folder holds at most 65536 entries of 32 bytes
constexpr uint32_t MaxSectorsPerRead = 128;
constexpr size_t PaintEveryFiles = 32;   // a long cleaning lets the window paint after this many files
constexpr int CheckAttempts = 10;       // CheckAutorunEntry, until it reads the volume
constexpr int ReadyWaitTries = 50;      // the unlocked unit gets 50 x 100 ms to become ready
constexpr DWORD ReadyWaitStepMs = 100;
// What one unit's checks (the ready wait, the volume reads, the marker) may take together: the
// ready wait's 5 s and a few seconds for the reads, which a sound unit answers in milliseconds. A
// drive whose reads time out (2 s each) then ends within it, not after ten attempts on each unit.
constexpr DWORD UnitChecksBoundMs = 8000;
constexpr int EntriesPerSector = 16;
constexpr uint8_t MarkerAttribute = 0xE2;  // the marker entry: bits 0x80, 0x40, 0x20 and 0x02
constexpr uint8_t DirectoryAttribute = 0x10;
constexpr uint8_t LongNameAttribute = 0x0F;
constexpr uint8_t VolumeLabelAttribute = 0x08;
constexpr uint64_t MaxClusters12 = 4084;   // 4085 and up is FAT16 by count
constexpr uint64_t MaxClusters16 = 65524;  // 65525 and up is FAT32 by count
constexpr uint32_t Fat32EndOfChain = 0x0FFFFFF8;
constexpr uint8_t EntryFree = 0xE5, EntryEnd = 0x00;

constexpr ULONG ReadTimeoutSeconds = 2, WriteTimeoutSeconds = 10;
constexpr UCHAR Read10 = 0x28, Write10 = 0x2A;

// READ(10) or WRITE(10) through the program's one sender: only a GOOD status is a sector read or
// written; CHECK CONDITION moved nothing usable.
bool SendSectorCommand(HANDLE handle, UCHAR opcode, uint32_t firstSector, uint8_t* buffer, int count,
                       ULONG timeoutSeconds) {
  if (handle == INVALID_HANDLE_VALUE || !buffer || count < 1 || count > 255) return false;
  const uint8_t cdb[10] = {opcode, 0, uint8_t(firstSector >> 24), uint8_t(firstSector >> 16), uint8_t(firstSector >> 8),
                           uint8_t(firstSector), 0, 0, uint8_t(count), 0};
  uint32_t bytes = uint32_t(count) * SectorBytes;
  if (opcode == Read10)
    return ScsiPassThroughBlock(handle, cdb, sizeof cdb, timeoutSeconds, buffer, bytes, nullptr, 0, nullptr);
  return ScsiPassThroughBlock(handle, cdb, sizeof cdb, timeoutSeconds, nullptr, 0, buffer, bytes, nullptr);
}

bool IsFatPartitionType(uint32_t type) {
  // FAT12 (1), FAT16 (4, 6, 14) and FAT32 (11, 12); 15 is an extended partition, which holds no volume.
  return type == 1 || type == 4 || type == 6 || type == 11 || type == 12 || type == 14;
}

// count sectors from first into buffer, in reads of at most MaxSectorsPerRead sectors, through the
// program's own sector reads (which keep the unit's bound).
bool ReadSectorRun(TfmMain& program, HANDLE handle, uint32_t first, uint32_t count, uint8_t* buffer) {
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min(count - done, MaxSectorsPerRead);
    if (!program.ReadSectors(handle, first + done, buffer + size_t(done) * SectorBytes, int(n))) return false;
    done += n;
  }
  return true;
}

// The more severe of two outcomes: a unit that could not be protected before an infection before a
// foreign folder before a new vaccination.
int MoreSevere(int a, int b) {
  auto rank = [](int r) {
    return r == StopUnprotected ? 4 : r == StopInfected ? 3 : r == StopForeignFolder ? 2 : r == StopVaccinated ? 1 : 0;
  };
  return rank(b) > rank(a) ? b : a;
}

bool EndsWithIgnoringCase(const std::string& name, const char* suffix) {
  size_t n = std::strlen(suffix);
  return name.size() > n && strncasecmp(name.c_str() + name.size() - n, suffix, n) == 0;
}

struct EveryoneSid {
  EveryoneSid() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) sid = nullptr;
  }
  ~EveryoneSid() {
    if (sid) FreeSid(sid);
  }
  EveryoneSid(const EveryoneSid&) = delete;
  EveryoneSid& operator=(const EveryoneSid&) = delete;
  PSID sid = nullptr;
};

// The key's access list as read: its lines for Memo2, and whether Everyone is denied.
struct KeyAccess {
  DWORD code = ERROR_SUCCESS;
  std::vector<std::string> lines;
  bool everyoneDenied = false;
};

// An object's access list as read (by default MountPoints2's), held until it goes out of scope.
class KeyList {
 public:
  explicit KeyList(const char* object = MountPointsKey, SE_OBJECT_TYPE type = SE_REGISTRY_KEY) {
    code = GetNamedSecurityInfoA(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  }
  ~KeyList() { LocalFree(sd); }
  KeyList(const KeyList&) = delete;
  KeyList& operator=(const KeyList&) = delete;
  DWORD count() const {
    ACL_SIZE_INFORMATION size{};
    return code == ERROR_SUCCESS && dacl && GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)
               ? size.AceCount
               : 0;
  }
  // The entry at index (allowed and denied entries share their layout), or null.
  ACCESS_ALLOWED_ACE* entry(DWORD index) const {
    LPVOID e = nullptr;
    return GetAce(dacl, index, &e) ? static_cast<ACCESS_ALLOWED_ACE*>(e) : nullptr;
  }
  DWORD code = ERROR_SUCCESS;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
};

KeyAccess ReadKeyAccess(PSID everyone) {
  KeyAccess out;
  KeyList list;
  out.code = list.code;
  for (DWORD i = 0; i < list.count(); ++i) {
    ACCESS_ALLOWED_ACE* ace = list.entry(i);
    if (!ace) continue;
    bool deny = ace->Header.AceType == ACCESS_DENIED_ACE_TYPE;
    PSID sid = &ace->SidStart;
    LPSTR text = nullptr;
    char line[160];
    bool named = ConvertSidToStringSidA(sid, &text);
    std::snprintf(line, sizeof line, "%s %s 0x%08X", deny ? "Deny " : "Allow", named ? text : "?", unsigned(ace->Mask));
    if (named) LocalFree(text);
    out.lines.push_back(line);
    if (everyone && EqualSid(sid, everyone)) out.everyoneDenied |= deny;
  }
  return out;
}

// Applies one entry for Everyone to an object's access list; ERROR_SUCCESS or the failing call's code.
DWORD ChangeAccess(const char* object, SE_OBJECT_TYPE type, PSID everyone, ACCESS_MODE mode, DWORD rights,
                   DWORD inheritance) {
  PACL dacl = nullptr, updated = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD code = GetNamedSecurityInfoA(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (code != ERROR_SUCCESS) return code;
  EXPLICIT_ACCESS_A entry{};
  entry.grfAccessPermissions = rights;
  entry.grfAccessMode = mode;
  entry.grfInheritance = inheritance;
  BuildTrusteeWithSidA(&entry.Trustee, everyone);
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  code = SetEntriesInAclA(1, &entry, dacl, &updated);
  if (code == ERROR_SUCCESS) {
    std::string name = object;
    code = SetNamedSecurityInfoA(name.data(), type, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
  }
  LocalFree(updated);
  LocalFree(sd);
  return code;
}

// Denies Everyone every right on the unit's autorun.inf, which counts only once the file system
// shows the entry when read back: a volume that keeps no access lists (exFAT) is not protected.
bool DenyEveryoneOnFolder(const std::string& path, PSID everyone, DWORD* code) {
  *code = everyone ? ChangeAccess(path.c_str(), SE_FILE_OBJECT, everyone, DENY_ACCESS, FILE_ALL_ACCESS, NO_INHERITANCE)
                   : DWORD(ERROR_INVALID_SID);
  if (*code != ERROR_SUCCESS) return false;
  KeyList list(path.c_str(), SE_FILE_OBJECT);
  for (DWORD i = 0; i < list.count(); ++i) {
    ACCESS_ALLOWED_ACE* ace = list.entry(i);
    if (ace && ace->Header.AceType == ACCESS_DENIED_ACE_TYPE && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS &&
        EqualSid(&ace->SidStart, everyone))
      return true;
  }
  *code = list.code == ERROR_SUCCESS ? DWORD(ERROR_NOT_SUPPORTED) : list.code;
  return false;
}

// Removes the one entry the deny step adds (Everyone denied every right, inherited by subkeys)
// and nothing else: an administrator's own entries for Everyone stay as they are. ERROR_SUCCESS
// also when the entry is gone already.
DWORD RemoveOwnDeny(PSID everyone) {
  KeyList list;
  for (DWORD i = 0; i < list.count(); ++i) {
    ACCESS_ALLOWED_ACE* ace = list.entry(i);
    bool own = ace && ace->Header.AceType == ACCESS_DENIED_ACE_TYPE && ace->Header.AceFlags == CONTAINER_INHERIT_ACE &&
               ace->Mask == KEY_ALL_ACCESS && EqualSid(&ace->SidStart, everyone);
    if (!own) continue;
    if (!DeleteAce(list.dacl, i)) return GetLastError();
    std::string name = MountPointsKey;
    return SetNamedSecurityInfoA(name.data(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, list.dacl,
                                 nullptr);
  }
  return list.code;
}

// The record of the deny this program added and has not revoked yet, under the user's own key: a
// value naming the key that holds the deny, so that a later start finds the deny of a run that
// ended before its revoke and tells it from an administrator's.
const char* const RecordKey = "Software\\Sentrel";
const char* const RecordValue = "MountPointsDeny";

bool DenyRecorded() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RecordKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char name[512] = {};
  DWORD type = REG_NONE, size = sizeof name - 1;
  bool found = RegQueryValueExA(key, RecordValue, nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found && type == REG_SZ && std::strcmp(name, MountPointsKey) == 0;
}

bool RecordDeny() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RecordKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool set = RegSetValueExA(key, RecordValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(MountPointsKey),
                            DWORD(std::strlen(MountPointsKey) + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

void DropDenyRecord() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, RecordKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, RecordValue);
  RegCloseKey(key);
}

// One entry of the root as the file API lists it.
struct RootEntry {
  std::string name;   // cFileName: the long name in the ANSI code page ('?' for what it cannot hold)
  std::string alias;  // cAlternateFileName: the 8.3 name, empty when the volume shows none apart
  DWORD attributes = 0;
};

std::vector<RootEntry> ListRoot(char letter) {
  std::vector<RootEntry> entries;
  char pattern[] = {letter, ':', '\\', '*', 0};
  WIN32_FIND_DATAA data{};
  HANDLE find = FindFirstFileA(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    entries.push_back(RootEntry{data.cFileName, data.cAlternateFileName, data.dwFileAttributes});
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return entries;
}

// Deletes a file, also a read-only one; a file that stays keeps the attributes it had.
bool DeleteWithoutAttributes(const std::string& path, DWORD attributes) {
  bool cleared = (attributes & ~DWORD(FILE_ATTRIBUTE_NORMAL)) && SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileA(path.c_str())) return true;
  if (cleared) SetFileAttributesA(path.c_str(), attributes);
  return false;
}

bool IsRootFileToRemove(const RootEntry& e) {
  return !(e.attributes & FILE_ATTRIBUTE_DIRECTORY) && (EndsWithIgnoringCase(e.name, ".lnk") || EndsWithIgnoringCase(e.name, ".tmp"));
}

// The name that reaches this entry and no other folder: the long name when it is one plain name in
// the ANSI code page, else the 8.3 alias when that is; empty when neither is.
std::string UsableName(const RootEntry& e) {
  if (IsPlainPathComponent(e.name)) return e.name;
  if (IsPlainPathComponent(e.alias)) return e.alias;
  return {};
}

// The 8.3 name as the directory entry holds it: 8 bytes of base name and 3 of extension, blank-padded.
std::string DirectoryName(const RootEntry& e) {
  std::string shortName = UpperAscii(e.alias.empty() ? e.name : e.alias);
  size_t dot = shortName.find('.');
  std::string base = shortName.substr(0, dot), ext = dot == std::string::npos ? "" : shortName.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

// How many root entries each name answers to: Windows resolves a name to the first entry whose
// long name or 8.3 alias it equals, ignoring case.
std::unordered_map<std::string, int> NameOwners(const std::vector<RootEntry>& root) {
  std::unordered_map<std::string, int> owners;
  for (const RootEntry& e : root) {
    std::string name = UpperAscii(e.name), alias = UpperAscii(e.alias);
    ++owners[name];
    if (!alias.empty() && alias != name) ++owners[alias];
  }
  return owners;
}

// The cluster chains of a FAT volume as its first FAT and its folders give them. Each cluster
// counts the links that reach it: a FAT entry that names it as the next cluster, a folder entry
// (or the FAT32 boot sector) that names it as the first. A chain that is one entry's own has one
// link into each of its clusters.
class VolumeChains {
 public:
  // False when the FAT or a folder cannot be read or a folder's chain cannot be followed: then no
  // chain is known to be anyone's own.
  bool load(TfmMain& program, HANDLE handle, const FatVolumeLayout& layout) {
    program_ = &program;
    layout_ = layout;
    if (!readFat(handle)) return false;
    links_.assign(fat_.size(), 0);
    for (uint32_t c = 2; c < fat_.size(); ++c)
      if (valid(fat_[c])) link(fat_[c]);
    std::vector<uint32_t> folders = {0};  // 0: the root
    if (layout_.RootSectors == 0) link(layout_.RootCluster);
    std::vector<bool> walked(fat_.size());
    for (size_t i = 0; i < folders.size(); ++i) {
      std::vector<uint32_t> sectors;
      if (!folderSectors(folders[i], &sectors)) return false;
      for (uint32_t c : chainOf(folders[i] == 0 ? layout_.RootCluster : folders[i])) {
        if (walked[c]) return false;  // two folders share a cluster
        walked[c] = true;
      }
      if (!readFolder(handle, sectors, folders[i] == 0, &folders)) return false;
    }
    return true;
  }
  // True when exactly one root entry has this 11-byte name and its chain is its own.
  bool ownsItsChain(const std::string& name11) const {
    auto it = root_.find(name11);
    return it != root_.end() && it->second.first == 1 && ownChain(it->second.second);
  }

 private:
  // True when the chain from first ends at an end mark and no other link reaches any of its
  // clusters; a file without clusters (first 0) owns nothing to free.
  bool ownChain(uint32_t first) const {
    if (first == 0) return true;
    for (uint32_t c = first, steps = 0; valid(c) && links_[c] == 1 && steps < fat_.size(); ++steps) {
      if (fat_[c] >= endMark()) return true;
      c = fat_[c];
    }
    return false;
  }

  int bits() const { return layout_.FatBits; }
  uint32_t endMark() const { return bits() == 12 ? 0xFF8 : bits() == 16 ? 0xFFF8 : Fat32EndOfChain; }
  bool valid(uint32_t c) const { return c >= 2 && c <= layout_.ClusterCount + 1; }
  void link(uint32_t c) {
    if (valid(c) && links_[c] < 255) ++links_[c];
  }
  uint32_t firstSector(uint32_t c) const { return layout_.FirstDataSector + (c - 2) * layout_.SectorsPerCluster; }

  bool readFat(HANDLE handle) {
    uint64_t bytes = (uint64_t(layout_.ClusterCount) + 2) * uint64_t(bits()) / 8 + 1;
    uint32_t sectors = uint32_t((bytes + SectorBytes - 1) / SectorBytes);
    if (sectors > layout_.FatSectors) return false;
    std::vector<uint8_t> raw(size_t(sectors) * SectorBytes);
    if (!ReadSectorRun(*program_, handle, layout_.FirstFatSector, sectors, raw.data())) return false;
    fat_.resize(size_t(layout_.ClusterCount) + 2);
    for (uint32_t c = 0; c < fat_.size(); ++c) {
      if (bits() == 12) {
        uint16_t pair = GetLe16(raw.data() + c + c / 2);
        fat_[c] = c & 1 ? pair >> 4 : pair & 0xFFF;
      } else {
        fat_[c] = bits() == 16 ? GetLe16(raw.data() + size_t(c) * 2) : GetLe32(raw.data() + size_t(c) * 4) & 0x0FFFFFFF;
      }
    }
    return true;
  }

  // The clusters of a chain up to its end mark, or none when it leaves the volume or loops.
  std::vector<uint32_t> chainOf(uint32_t first) const {
    std::vector<uint32_t> chain;
    for (uint32_t c = first; valid(c); c = fat_[c]) {
      if (chain.size() >= fat_.size()) return {};
      chain.push_back(c);
      if (fat_[c] >= endMark()) return chain;
    }
    return {};
  }

  bool folderSectors(uint32_t folder, std::vector<uint32_t>* out) const {
    if (folder == 0 && layout_.RootSectors > 0) {
      for (uint32_t i = 0; i < layout_.RootSectors; ++i) out->push_back(layout_.RootFirstSector + i);
      return true;
    }
    std::vector<uint32_t> chain = chainOf(folder == 0 ? layout_.RootCluster : folder);
    if (chain.empty() || chain.size() * layout_.SectorsPerCluster > MaxFolderSectors) return false;
    for (uint32_t c : chain)
      for (uint32_t i = 0; i < layout_.SectorsPerCluster; ++i) out->push_back(firstSector(c) + i);
    return true;
  }

  // Counts the first cluster of every entry of a folder and queues its subfolders.
  bool readFolder(HANDLE handle, const std::vector<uint32_t>& sectors, bool isRoot, std::vector<uint32_t>* folders) {
    uint8_t sector[SectorBytes];
    for (uint32_t at : sectors) {
      if (at >= layout_.VolumeEnd || !ReadSectorRun(*program_, handle, at, 1, sector)) return false;
      for (int e = 0; e < EntriesPerSector; ++e) {
        const uint8_t* entry = sector + e * 32;
        if (entry[0] == EntryEnd) return true;
        uint8_t attributes = entry[11];
        if (entry[0] == EntryFree || (attributes & 0x3F) == LongNameAttribute || (attributes & VolumeLabelAttribute) ||
            entry[0] == '.')
          continue;
        uint32_t cluster = GetLe16(entry + 26) | (bits() == 32 ? uint32_t(GetLe16(entry + 20)) << 16 : 0);
        if (isRoot) {
          auto& [count, first] = root_[std::string(reinterpret_cast<const char*>(entry), 11)];
          ++count;
          first = cluster;
        }
        link(cluster);
        if ((attributes & DirectoryAttribute) && valid(cluster)) folders->push_back(cluster);
      }
    }
    return true;
  }

  TfmMain* program_ = nullptr;
  FatVolumeLayout layout_;
  std::vector<uint32_t> fat_;    // the first FAT's entries, by cluster
  std::vector<uint8_t> links_;   // links into each cluster, at most 255
  std::unordered_map<std::string, std::pair<int, uint32_t>> root_;  // 11-byte name: entries, first cluster
};

}  // namespace

bool TfmMain::CleanDrives() {
  if (FoundCount == 0 || Cleaning) return false;
  Cleaning = true;
  int worst = StopNone;
  bool deviceMissed = false;
  for (int i = 0; i < FoundCount; ++i) {
    CleanUnit(FoundDrives[i]);
    worst = MoreSevere(worst, GuardStatus);
    deviceMissed = deviceMissed || UnitLeftDevice;
  }
  // The outcome over all units is the most severe one, not the last unit's.
  GuardStatus = worst;
  CleaningFinished = true;
  Cleaning = false;
  if (deviceMissed)
    ShowDeviceMissing();
  else if (GuardStatus == StopUnprotected)
    ShowUnprotected();
  else if (GuardStatus > StopNone)
    ShowStopState(GuardStatus);
  if (!AclRevoked) AclRevoked = GuardMountPoints(0);
  return true;
}

// One unit: its autorun.inf file removed, the shortcut and temporary files of its root removed,
// the protective folder created and marked. GuardStatus holds the unit's outcome. The unit's checks
// share one time bound, and each step that changes the unit first makes sure that the unit still
// belongs to the drive: a unit whose letter went to another drive is left alone.
void TfmMain::CleanUnit(char letter) {
  const std::string root = std::string(1, letter) + ":\\";
  const std::string autorun = root + "autorun.inf";
  UnitLeftDevice = false;
  FolderDenyNeeded = false;
  FolderConfirmed = false;
  UnitChecksStart = GetTickCount();
  UnitChecksBounded = true;
  auto stillOwn = [&] {
    if (!UnitLeftDevice && !UnitOfStartDevice(letter)) UnitLeftDevice = true;
    return !UnitLeftDevice;
  };
  auto outcome = [&](bool protectedNow) {
    UnitChecksBounded = false;
    if (UnitLeftDevice) {
      GuardStatus = StopUnprotected;
      RunCommand("unit " + root + " no longer belongs to the drive; nothing more sent to it", 0);
    } else if (!protectedNow) {
      GuardStatus = StopUnprotected;
      RunCommand("unit " + root + " could not be protected", 0);
    }
  };
  if (!stillOwn()) {
    outcome(false);
    return;
  }
  DWORD ready = WaitUntilReady(letter);
  if (ready == ERROR_NOT_READY) {
    // Nothing could be checked or made; a re-plug asked for would meet the same unit again.
    RunCommand("unit " + root + " did not become ready in time; nothing cleaned", 0);
    outcome(false);
    return;
  }
  if (!stillOwn()) {
    outcome(false);
    return;
  }
  if (ready != ERROR_SUCCESS) {
    // No file system this Windows reads as files (unformatted, or NTFS here): no file to remove
    // and no folder to make; the volume itself is still looked at. One whose protection is a deny
    // counts only once the deny reads back.
    GuardStatus = StopNone;
    RunCommand("unit " + root + " shows no files (" + std::to_string(ready) + ")", 0);
    CheckUnitVolume(letter);
    outcome(UnitChecksInTime() && (!FolderDenyNeeded || FolderConfirmed));
    return;
  }
  DWORD attributes = GetFileAttributesA(autorun.c_str());
  DWORD why = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
  bool unreadable = attributes == INVALID_FILE_ATTRIBUTES && why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND;
  bool existingFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (existingFolder || unreadable) {
    // An existing folder, or a root that cannot be read: whatever lies there is not confirmed yet.
    GuardStatus = StopForeignFolder;
    existingFolder = true;
  } else if (attributes != INVALID_FILE_ATTRIBUTES) {
    GuardStatus = StopInfected;
    bool removed = stillOwn() && DeleteWithoutAttributes(autorun, attributes);
    RunCommand(std::string(removed ? "deleted " : "could not delete ") + autorun, 0);
  } else {
    GuardStatus = StopVaccinated;
  }
  bool cleaned = RemoveRootFiles(letter);
  FolderConfirmed = false;
  if (!existingFolder && stillOwn() && CreateDirectoryA(autorun.c_str(), nullptr)) {
    SetFileAttributesA(autorun.c_str(), FILE_ATTRIBUTE_HIDDEN);
    RunCommand("created the hidden folder " + autorun, 0);
  }
  CheckUnitVolume(letter);
  // Only a folder in autorun.inf's place protects the unit: a file that could not be removed, or
  // a folder that could not be made (a full FAT12/16 root), leaves it open to autorun, and so does
  // a shortcut or temporary file that stayed, and before Windows 6 a folder whose marker was not
  // read back, or checks that did not end in time. A re-plug changes none of that.
  DWORD now = GetFileAttributesA(autorun.c_str());
  bool folder = now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY);
  bool inTime = UnitChecksInTime();
  if (!inTime) RunCommand("the checks of unit " + root + " did not end in time", 0);
  outcome(folder && cleaned && inTime && (!PreVista || FolderConfirmed));
  if (GuardStatus != StopUnprotected && !PreVista && existingFolder)
    GuardStatus = StopNone;  // from Windows 6 on a folder that is there is taken as it is
}

void TfmMain::CheckUnitVolume(char letter) {
  for (int attempt = 0; attempt < CheckAttempts && !UnitLeftDevice && UnitChecksInTime() && !CheckAutorunEntry(letter);
       ++attempt) {
  }
}

bool TfmMain::UnitChecksInTime() {
  if (Application) Application->ProcessMessagesExceptInput();
  return !UnitChecksBounded || GetTickCount() - UnitChecksStart < UnitChecksBoundMs;
}

ULONG TfmMain::SectorTimeout(ULONG usual) {
  if (!UnitChecksBounded) return usual;
  DWORD spent = GetTickCount() - UnitChecksStart;
  DWORD left = spent < UnitChecksBoundMs ? UnitChecksBoundMs - spent : 0;
  return std::max<ULONG>(1, std::min<ULONG>(usual, (left + 999) / 1000));
}

bool TfmMain::DeleteOnOwnUnit(HANDLE unit, const std::string& path, DWORD attributes) {
  if (UnitLeftDevice || !IsStartDevice(unit)) {
    UnitLeftDevice = true;
    return false;
  }
  return DeleteWithoutAttributes(path, attributes);
}

// The shortcut and temporary files of the root, also read-only ones; folders of such names stay.
// An entry is deleted only by a name that no other entry answers to and only when its cluster
// chain is its own, so that no other file loses its data. False when one of them stays.
bool TfmMain::RemoveRootFiles(char letter) {
  std::vector<RootEntry> root = ListRoot(letter);
  std::vector<const RootEntry*> listed;
  for (const RootEntry& e : root)
    if (IsRootFileToRemove(e)) listed.push_back(&e);
  if (listed.empty()) return true;
  std::unordered_map<std::string, int> owners = NameOwners(root);
  VolumeChains chains;
  bool chainsKnown = false;
  // The handle stays open over the deletions: each asks it whether the unit is still the drive's.
  HANDLE handle = OpenDrive(letter);
  if (handle != INVALID_HANDLE_VALUE && IsStartDevice(handle)) {
    FatVolumeLayout layout;
    FlushFileBuffers(handle);
    chainsKnown = LocateFatVolume(handle, &layout) && chains.load(*this, handle, layout);
  }
  bool all = true;
  size_t done = 0;
  for (const RootEntry* e : listed) {
    std::string name = UsableName(*e), path = std::string(1, letter) + ":\\" + name;
    const char* why = nullptr;
    if (name.empty())
      why = "has no name that is one plain name";
    else if (owners[UpperAscii(name)] != 1)
      why = "is not the only entry that answers to its name";
    else if (!chainsKnown || !chains.ownsItsChain(DirectoryName(*e)))
      why = "shares its clusters with another entry";
    bool removed = false;
    if (!why) {
      removed = DeleteOnOwnUnit(handle, path, e->attributes);
      if (!removed) why = UnitLeftDevice ? "is on a unit that no longer belongs to the drive" : "could not be deleted";
    }
    RunCommand(removed ? "deleted " + path : "left " + std::string(1, letter) + ":\\" + e->name + ": it " + why, 0);
    all = all && removed;
    if (++done % PaintEveryFiles == 0) Application->ProcessMessagesExceptInput();
  }
  CloseDriveHandle(handle);
  return all;
}

// An unlocked unit mounts a moment after the unlock: its root answers once it is ready. Returns
// ERROR_SUCCESS, ERROR_NOT_READY when the bound passed, or the root's other answer.
DWORD TfmMain::WaitUntilReady(char letter) {
  char root[] = {letter, ':', '\\', 0};
  for (int i = 0; i < ReadyWaitTries && UnitChecksInTime(); ++i) {
    if (GetFileAttributesA(root) != INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
    DWORD code = GetLastError();
    if (code != ERROR_NOT_READY) return code;
    Sleep(ReadyWaitStepMs);
  }
  return ERROR_NOT_READY;
}

bool TfmMain::CheckAutorunEntry(char letter) {
  HANDLE handle = OpenDrive(letter);
  if (handle == INVALID_HANDLE_VALUE) return false;
  if (!IsStartDevice(handle)) {
    UnitLeftDevice = true;
    CloseDriveHandle(handle);
    return false;
  }
  uint8_t sector[SectorBytes];
  FlushFileBuffers(handle);
  bool result = ReadSectors(handle, 0, sector, 1) && BytesToText(sector, 510, 2, false, true) == "55AA";
  if (result) {
    FatVolumeLayout layout;
    uint32_t type = uint32_t(BytesToNumber(sector, 450, 1, true));
    if (LooksLikeBootSector(sector) || IsFatPartitionType(type)) {
      result = LayoutFromFirstSector(handle, sector, &layout) && MarkAutorunDirectory(handle, layout);
    } else if (type == 7) {
      // NTFS keeps access lists of its own: Everyone is denied the autorun.inf folder. exFAT,
      // which shares the partition type, keeps none, and the deny then does not read back.
      std::string path = std::string(1, letter) + ":\\autorun.inf";
      EveryoneSid everyone;
      DWORD code = ERROR_SUCCESS;
      FolderDenyNeeded = true;
      FolderConfirmed = DenyEveryoneOnFolder(path, everyone.sid, &code);
      RunCommand("deny Everyone on " + path + (FolderConfirmed ? "" : " failed (" + std::to_string(code) + ")"), 0);
      if (GuardStatus != StopVaccinated && GuardStatus != StopInfected) GuardStatus = StopNone;
    } else {
      result = false;
    }
  }
  CloseDriveHandle(handle);
  return result;
}

// The FAT volume of the unit: a superfloppy from sector 0 or the first partition's.
bool TfmMain::LocateFatVolume(HANDLE handle, FatVolumeLayout* layout) {
  uint8_t sector[SectorBytes];
  return ReadSectors(handle, 0, sector, 1) && BytesToText(sector, 510, 2, false, true) == "55AA" &&
         LayoutFromFirstSector(handle, sector, layout);
}

// The layout from the unit's first sector as read: its own boot sector, or the boot sector of a
// FAT partition of its partition table.
bool TfmMain::LayoutFromFirstSector(HANDLE handle, const uint8_t* first, FatVolumeLayout* layout) {
  if (LooksLikeBootSector(first)) return ReadLayout(first, 0, 0, layout);  // no partition table
  if (!IsFatPartitionType(uint32_t(BytesToNumber(first, 450, 1, true)))) return false;
  uint32_t start = uint32_t(BytesToNumber(first, 454, 4, true));
  uint32_t length = uint32_t(BytesToNumber(first, 458, 4, true));
  uint8_t boot[SectorBytes];
  return start != 0 && ReadSectors(handle, start, boot, 1) && ReadLayout(boot, start, length, layout);
}

// A FAT boot sector at sector 0: the jump, 512-byte sectors and a cluster size that is a power of 2.
bool TfmMain::LooksLikeBootSector(const uint8_t* sector) {
  bool jump = (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
  uint32_t perCluster = uint32_t(BytesToNumber(sector, 13, 1, true));
  return jump && BytesToNumber(sector, 11, 2, true) == SectorBytes && perCluster != 0 &&
         (perCluster & (perCluster - 1)) == 0;
}

// The layout of the volume whose boot sector was read from sector start; a partition length of 0
// means "up to the volume's own size". False for a boot sector whose numbers do not hold together.
bool TfmMain::ReadLayout(const uint8_t* boot, uint32_t start, uint32_t partitionLength, FatVolumeLayout* out) {
  uint64_t bytesPerSector = uint64_t(BytesToNumber(boot, 11, 2, true));
  uint64_t perCluster = uint64_t(BytesToNumber(boot, 13, 1, true));
  uint64_t reserved = uint64_t(BytesToNumber(boot, 14, 2, true));
  uint64_t fats = uint64_t(BytesToNumber(boot, 16, 1, true));
  uint64_t rootEntries = uint64_t(BytesToNumber(boot, 17, 2, true));
  uint64_t total = uint64_t(BytesToNumber(boot, 19, 2, true));
  if (total == 0) total = uint64_t(BytesToNumber(boot, 32, 4, true));
  uint64_t fatSize = uint64_t(BytesToNumber(boot, 22, 2, true));
  if (fatSize == 0) fatSize = uint64_t(BytesToNumber(boot, 36, 4, true));
  if (bytesPerSector != SectorBytes || perCluster == 0 || (perCluster & (perCluster - 1)) || reserved == 0 ||
      fats == 0 || fatSize == 0 || total == 0)
    return false;
  uint64_t rootSectors = (rootEntries * 32 + SectorBytes - 1) / SectorBytes;
  uint64_t rootStart = reserved + fats * fatSize;
  uint64_t firstData = rootStart + rootSectors;
  if (firstData >= total || uint64_t(start) + total > 0xFFFFFFFFull) return false;
  uint64_t clusters = (total - firstData) / perCluster;
  bool fat32 = clusters > MaxClusters16;
  if (clusters == 0 || fat32 != (rootSectors == 0)) return false;
  // The FAT must number every cluster the volume claims to have.
  uint64_t fatEntries = fatSize * SectorBytes * 8 / (fat32 ? 32 : clusters > MaxClusters12 ? 16 : 12);
  if (fatEntries < clusters + 2) return false;
  // A boot sector that counts more sectors than its partition holds: the volume ends with the
  // partition, and so do its clusters (the FAT type stays what the boot sector's count makes it).
  uint64_t extent = partitionLength ? std::min(total, uint64_t(partitionLength)) : total;
  uint64_t present = extent > firstData ? (extent - firstData) / perCluster : 0;
  if (present == 0) return false;
  out->SectorsPerCluster = uint32_t(perCluster);
  out->FirstDataSector = uint32_t(start + firstData);
  out->FirstFatSector = uint32_t(start + reserved);
  out->FatSectors = uint32_t(fatSize);
  out->FatBits = fat32 ? 32 : clusters > MaxClusters12 ? 16 : 12;
  out->ClusterCount = uint32_t(std::min(clusters, present));
  out->VolumeEnd = uint32_t(start + extent);
  if (fat32) {
    out->RootCluster = uint32_t(BytesToNumber(boot, 44, 4, true));
    out->RootSectors = 0;
    out->RootFirstSector = 0;
    if (out->RootCluster < 2 || out->RootCluster > out->ClusterCount + 1) return false;
  } else {
    out->RootFirstSector = uint32_t(start + rootStart);
    out->RootSectors = uint32_t(rootSectors);
    out->RootCluster = 0;
  }
  return true;
}

// The sectors of the root directory, in order: the whole fixed root, or the FAT32 chain followed
// through the first FAT up to an end mark, a cluster outside the volume, or the most sectors a
// folder can have (so a looping chain ends too). False when a FAT sector cannot be read.
bool TfmMain::RootSectorList(HANDLE handle, const FatVolumeLayout& layout, std::vector<uint32_t>* out) {
  out->clear();
  if (layout.RootSectors > 0) {
    for (uint32_t i = 0; i < layout.RootSectors; ++i) out->push_back(layout.RootFirstSector + i);
    return true;
  }
  uint8_t fat[SectorBytes];
  uint32_t cluster = layout.RootCluster;
  while (cluster >= 2 && cluster <= layout.ClusterCount + 1 && out->size() < MaxFolderSectors) {
    uint32_t first = layout.FirstDataSector + (cluster - 2) * layout.SectorsPerCluster;
    for (uint32_t i = 0; i < layout.SectorsPerCluster && out->size() < MaxFolderSectors; ++i) out->push_back(first + i);
    if (!ReadSectors(handle, layout.FirstFatSector + cluster / 128, fat, 1)) return false;
    uint32_t next = uint32_t(BytesToNumber(fat, int(cluster % 128) * 4, 4, true)) & 0x0FFFFFFF;
    if (next >= Fat32EndOfChain) break;
    cluster = next;
  }
  return true;
}

bool TfmMain::MarkAutorunDirectory(HANDLE handle, const FatVolumeLayout& layout) {
  std::vector<uint32_t> sectors;
  if (!RootSectorList(handle, layout, &sectors)) return false;
  bool lastRead = false;
  uint8_t sector[SectorBytes];
  for (uint32_t at : sectors) {
    if (at >= layout.VolumeEnd) break;
    lastRead = ReadSectors(handle, at, sector, 1);
    if (!lastRead) continue;  // a sector that cannot be read is not examined
    for (int e = 0; e < EntriesPerSector; ++e) {
      const uint8_t* entry = sector + e * 32;
      if (entry[0] == 0x00) return lastRead;  // the end of the directory
      uint8_t attributes = entry[11];
      bool folder = (attributes & DirectoryAttribute) && attributes != LongNameAttribute &&
                    !(attributes & VolumeLabelAttribute);
      if (entry[0] != 0x41 || std::memcmp(entry, "AUTORUN INF", 11) != 0 || !folder) continue;
      if (!PreVista) {
        // Windows 6 and later: an existing folder is accepted as it is; nothing is read or written.
        if (GuardStatus != StopVaccinated && GuardStatus != StopInfected) GuardStatus = StopNone;
        continue;
      }
      uint32_t cluster = uint32_t(BytesToNumber(entry, 26, 2, true));
      if (layout.RootSectors == 0) cluster |= uint32_t(BytesToNumber(entry, 20, 2, true)) << 16;
      if (cluster < 2 || cluster > layout.ClusterCount + 1) return lastRead;  // points outside the data area
      return CheckFolderMarker(handle, layout, cluster);
    }
  }
  return lastRead;
}

// Reads the folder's first sector: a marked folder is clean; an empty folder (its "." and ".."
// entries in place, its other entries free) gets the marker, which counts once it reads back; a
// folder that holds entries stays as it is. False when the sector cannot be read or the marker not
// written.
bool TfmMain::CheckFolderMarker(HANDLE handle, const FatVolumeLayout& layout, uint32_t cluster) {
  uint32_t at = layout.FirstDataSector + (cluster - 2) * layout.SectorsPerCluster;
  if (at >= layout.VolumeEnd) return false;
  uint8_t sector[SectorBytes];
  FlushFileBuffers(handle);
  if (!ReadSectors(handle, at, sector, 1)) return false;
  if (sector[75] == MarkerAttribute) {
    GuardStatus = StopNone;
    FolderConfirmed = true;
    return true;
  }
  if (!IsFreshFolderSector(sector, cluster, layout.RootSectors == 0)) {
    RunCommand("the autorun.inf folder holds entries of its own; left as it is", 0);
    return true;
  }
  WriteMarker(sector, cluster);
  FlushFileBuffers(handle);
  if (!WriteSectors(handle, at, sector, 1)) {
    RunCommand("could not write the marker of the autorun.inf folder", 0);
    return false;
  }
  FlushFileBuffers(handle);
  if (!ReadSectors(handle, at, sector, 1) || sector[75] != MarkerAttribute) {
    RunCommand("the marker of the autorun.inf folder does not read back", 0);
    return false;
  }
  RunCommand("marked the autorun.inf folder", 0);
  FolderConfirmed = true;
  return true;
}

// "." pointing at the folder itself, ".." and nothing else in the sector.
bool TfmMain::IsFreshFolderSector(const uint8_t* sector, uint32_t cluster, bool fat32) {
  auto clusterOf = [&](const uint8_t* e) {
    uint32_t c = uint32_t(BytesToNumber(e, 26, 2, true));
    return fat32 ? c | uint32_t(BytesToNumber(e, 20, 2, true)) << 16 : c;
  };
  if (std::memcmp(sector, ".          ", 11) != 0 || !(sector[11] & DirectoryAttribute) || clusterOf(sector) != cluster)
    return false;
  if (std::memcmp(sector + 32, "..         ", 11) != 0 || !(sector[43] & DirectoryAttribute)) return false;
  for (int e = 2; e < EntriesPerSector; ++e)
    if (sector[e * 32] != 0x00) return false;
  return true;
}

// The marker sector: "." with the folder's own cluster, ".." naming the root (cluster 0), and
// the marker entry; the rest of the sector stays free.
void TfmMain::WriteMarker(uint8_t* sector, uint32_t cluster) {
  std::memcpy(sector, ".          ", 11);
  sector[11] = DirectoryAttribute;
  sector[20] = uint8_t(cluster >> 16);
  sector[21] = uint8_t(cluster >> 24);
  sector[26] = uint8_t(cluster);
  sector[27] = uint8_t(cluster >> 8);
  std::memset(sector + 28, 0, 4);
  std::memcpy(sector + 32, "..         ", 11);
  sector[43] = DirectoryAttribute;
  std::memset(sector + 52, 0, 2);
  std::memset(sector + 58, 0, 6);
  std::memcpy(sector + 64, "QVR_XYZ TXT", 11);
  sector[75] = MarkerAttribute;
  std::memset(sector + 76, 0, 20);
  std::memset(sector + 96, 0, SectorBytes - 96);
}

bool TfmMain::GuardMountPoints(int mode) {
  if (!PreVista) return true;  // Windows 6 and later leave the key as it is
  EveryoneSid everyone;
  if (!everyone.sid) return false;
  KeyAccess access = ReadKeyAccess(everyone.sid);
  if (access.code == ERROR_CALL_NOT_IMPLEMENTED) return true;  // this Windows keeps no access lists
  if (access.code != ERROR_SUCCESS) {
    Memo2->Lines->Text = std::string(MountPointsShown) + "\r\ncannot be read (" + std::to_string(access.code) + ")";
    return false;
  }
  if (mode == 1) {
    if (FoundCount == 0) return true;
    if (DenyRecorded() && !OwnDenyAdded) {
      // A run that ended before its revoke: its deny goes (an administrator's entries stay), and a
      // deny that is gone already leaves only the record to drop.
      if (RemoveOwnDeny(everyone.sid) == ERROR_SUCCESS) {
        RunCommand(std::string("removed the deny an earlier run left on ") + MountPointsShown, 0);
        DropDenyRecord();
      }
      access = ReadKeyAccess(everyone.sid);
    }
    // A key that denies Everyone already is left exactly as found: nothing is added, nothing revoked.
    if (!access.everyoneDenied && RecordDeny()) {
      DWORD code = ChangeAccess(MountPointsKey, SE_REGISTRY_KEY, everyone.sid, DENY_ACCESS, KEY_ALL_ACCESS,
                                SUB_CONTAINERS_ONLY_INHERIT);
      RunCommand(std::string("deny Everyone on ") + MountPointsShown + (code == ERROR_SUCCESS ? "" : " failed"), 0);
      access = ReadKeyAccess(everyone.sid);
      // The deny counts only as read back, by Everyone's SID; this entry alone is the run's to revoke.
      if (code == ERROR_SUCCESS && access.everyoneDenied) {
        OwnDenyAdded = true;
        AclRevoked = false;
      } else {
        DropDenyRecord();
      }
    }
    ShowKeyAccess(access.lines);
    return access.code == ERROR_SUCCESS && access.everyoneDenied;
  }
  // Revoke: not while a unit may still mount, unless the program is closing.
  if (!OwnDenyAdded) return true;
  if (!CleaningFinished && !Closing) return false;
  DWORD code = RemoveOwnDeny(everyone.sid);
  RunCommand(std::string("revoke the deny on ") + MountPointsShown + (code == ERROR_SUCCESS ? "" : " failed"), 0);
  access = ReadKeyAccess(everyone.sid);
  ShowKeyAccess(access.lines);
  if (code == ERROR_SUCCESS) {
    OwnDenyAdded = false;
    DropDenyRecord();
  }
  return code == ERROR_SUCCESS;
}

void TfmMain::ShowKeyAccess(const std::vector<std::string>& lines) {
  std::string text = MountPointsShown;
  for (const std::string& line : lines) text += "\r\n" + line;
  Memo2->Lines->Text = text;
}

// What the program did, as a line for a debugger: it runs no command.
void TfmMain::RunCommand(const AnsiString& command, int) {
  std::string line = "Sentrel: " + command;
  OutputDebugStringA(line.c_str());
}

AnsiString TfmMain::ReadTextFile(const AnsiString& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  CloseHandle(file);
  if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xFE) return bytes;
  // The file holds UTF-16LE code units; WCHAR may be wider, so each unit is taken on its own.
  std::vector<WCHAR> wide((bytes.size() - 2) / 2);
  if (wide.empty()) return {};
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = WCHAR(uint8_t(bytes[2 + 2 * i]) | uint8_t(bytes[3 + 2 * i]) << 8);
  std::string text(wide.size() * 2, '\0');  // a character takes at most two bytes in an ANSI code page
  int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), text.data(), int(text.size()), nullptr, nullptr);
  text.resize(size_t(n > 0 ? n : 0));
  return text;
}

// Within a unit's checks, a sector command waits at most until the unit's bound, and none is sent
// after it.
bool TfmMain::ReadSectors(HANDLE handle, uint32_t firstSector, uint8_t* buffer, int count) {
  if (!buffer || count < 1 || count > 255) return false;
  std::memset(buffer, 0, size_t(count) * SectorBytes);  // nothing of an earlier read survives a failed one
  return UnitChecksInTime() &&
         SendSectorCommand(handle, Read10, firstSector, buffer, count, SectorTimeout(ReadTimeoutSeconds));
}

bool TfmMain::WriteSectors(HANDLE handle, uint32_t firstSector, const uint8_t* buffer, int count) {
  return UnitChecksInTime() && SendSectorCommand(handle, Write10, firstSector, const_cast<uint8_t*>(buffer), count,
                                                 SectorTimeout(WriteTimeoutSeconds));
}

double TfmMain::BytesToNumber(const uint8_t* buffer, int offset, int count, bool littleEndian) {
  double result = 0;
  for (int i = 0; i < count; ++i) result = result * 256 + buffer[littleEndian ? offset + count - 1 - i : offset + i];
  return result;
}

AnsiString TfmMain::BytesToText(const uint8_t* buffer, int offset, int count, bool reverse, bool hex) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < count; ++i) {
    uint8_t b = buffer[reverse ? offset + count - 1 - i : offset + i];
    if (hex) {
      text += digits[b >> 4];
      text += digits[b & 15];
    } else {
      text += b < 0x20 ? '*' : char(b);
    }
  }
  return text;
}

}  // namespace Sentrel
