// The read-only ISO 9660 file view of a CD-ROM unit, read through libiso9660 (Joliet names where
// the volume has them) from only the unit's sectors it needs.
#include <sys/mman.h>
#include <unistd.h>

#include <cdio/iso9660.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "common/PathParts.h"
#include "sim/HostFiles.h"
#include "sim/UnitFiles.h"

namespace sim {

namespace {

constexpr uint32_t IsoBlock = 2048;
constexpr uint32_t SectorBytes = 512;
constexpr uint32_t SectorsPerBlock = IsoBlock / SectorBytes;
constexpr uint32_t PrimaryDescriptorBlock = 16;
constexpr size_t VolumeSpaceSizeAt = 80;  // both-endian 32 bits; the little-endian half first
constexpr uint8_t PrimaryDescriptorType = 1;
constexpr uint8_t TerminatorType = 255;
constexpr uint32_t MaxDescriptors = 32;       // a volume set's descriptors end long before
constexpr uint64_t CopyChunkBlocks = 512;
constexpr uint64_t MaxReadBytes = 64u << 20;    // readAll serves small files only
constexpr uint64_t MaxFolderBytes = 4u << 20;  // far beyond any folder a CD of this drive holds

// "NAME.EXT;1" as Windows shows it: without the version, and without the dot of a name that has
// no extension.
std::string windowsName(const char* isoName) {
  std::string name = isoName;
  size_t semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// libiso9660 reads the volume from a file; the view gives it a sparse anonymous file of the
// volume's length into which only the blocks it is about to read are copied from the unit (the
// volume descriptors, the folders walked), so a view costs what it reads, whatever the volume's
// size. File extents are read straight from the unit's sectors. A view serves one file call: the
// next call opens a new one on the unit's sectors as they are then.
class IsoFiles : public UnitFiles {
 public:
  explicit IsoFiles(UnitSectors sectors) : sectors_(std::move(sectors)) {}
  ~IsoFiles() override {
    if (iso_) iso9660_close(iso_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(std::string* error) {
    uint8_t pvd[IsoBlock];
    if (sectors_.count < uint64_t(PrimaryDescriptorBlock + 1) * SectorsPerBlock ||
        !sectors_.read(uint64_t(PrimaryDescriptorBlock) * SectorsPerBlock, SectorsPerBlock, pvd))
      return fail(error, "the unit holds no ISO 9660 volume (no volume descriptor)");
    if (!isDescriptor(pvd) || pvd[0] != PrimaryDescriptorType)
      return fail(error, "the unit holds no ISO 9660 volume (no primary volume descriptor)");
    uint32_t blocks = uint32_t(pvd[VolumeSpaceSizeAt]) | uint32_t(pvd[VolumeSpaceSizeAt + 1]) << 8 |
                      uint32_t(pvd[VolumeSpaceSizeAt + 2]) << 16 | uint32_t(pvd[VolumeSpaceSizeAt + 3]) << 24;
    volumeBlocks_ = std::min<uint64_t>(blocks, sectors_.count / SectorsPerBlock);
    fd_ = ::memfd_create("iso-unit", MFD_CLOEXEC);
    if (fd_ < 0 || ::ftruncate(fd_, off_t(volumeBlocks_ * IsoBlock)) != 0 || !loadDescriptors())
      return fail(error, "the unit's sectors cannot be read");
    if (!reopen()) return fail(error, "libiso9660 cannot read the unit's volume");
    // The root's record comes from the volume descriptor; it is checked as every folder is.
    iso9660_stat_t* root = iso9660_ifs_stat(iso_, "/");
    if (!root) return fail(error, "the volume has no root folder");
    root_.lsn = uint32_t(root->lsn);
    root_.extentBytes = root->size;
    iso9660_stat_free(root);
    if (!withinVolume(root_, MaxFolderBytes)) return fail(error, "the root folder's record runs past the volume's end");
    return true;
  }

  FileError stat(const std::string& path, UnitFileEntry* out) override {
    Found f;
    FileError e = find(path, &f);
    if (e == FileError::None && out) *out = f.entry;
    return e;
  }

  FileError list(const std::string& folder, std::vector<UnitFileEntry>* out) override {
    Found f;
    FileError e = find(folder, &f);
    if (e != FileError::None) return e;
    if (!(f.entry.attributes & FileDirectory)) return FileError::PathNotFound;
    std::vector<Found> entries;
    if (!readFolder(f, &entries)) return FileError::Corrupt;
    out->clear();
    for (auto& x : entries) out->push_back(x.entry);
    return FileError::None;
  }

  FileError readAll(const std::string& path, std::string* out) override {
    Found f;
    FileError e = find(path, &f);
    if (e != FileError::None) return e;
    if (f.entry.attributes & FileDirectory) return FileError::AccessDenied;
    // The record's size is checked against the volume before anything is reserved for it.
    if (!withinVolume(f, MaxReadBytes)) return FileError::Corrupt;
    uint32_t count = uint32_t((f.entry.size + SectorBytes - 1) / SectorBytes);
    std::string data(size_t(count) * SectorBytes, '\0');
    if (count && !sectors_.read(uint64_t(f.lsn) * SectorsPerBlock, count, reinterpret_cast<uint8_t*>(data.data())))
      return FileError::Corrupt;
    data.resize(size_t(f.entry.size));
    *out = std::move(data);
    return FileError::None;
  }

  FileError removeFile(const std::string&) override { return FileError::WriteProtect; }
  FileError makeFolder(const std::string&) override { return FileError::WriteProtect; }
  FileError removeFolder(const std::string&) override { return FileError::WriteProtect; }
  FileError setAttributes(const std::string&, uint32_t) override { return FileError::WriteProtect; }

 private:
  struct Found {
    UnitFileEntry entry;
    std::string isoPath = "/";  // the path with the volume's own names, for libiso9660
    uint32_t lsn = 0;
    uint64_t extentBytes = 0;   // what the record claims, for a folder too
  };

  // The record's extent lies inside the volume and is at most limit bytes long.
  bool withinVolume(const Found& f, uint64_t limit) const {
    uint64_t blocks = (f.extentBytes + IsoBlock - 1) / IsoBlock;
    return f.extentBytes <= limit && f.lsn <= volumeBlocks_ && blocks <= volumeBlocks_ - f.lsn;
  }

  static bool fail(std::string* error, const char* what) {
    if (error) *error = what;
    return false;
  }

  static bool isDescriptor(const uint8_t* block) { return std::memcmp(block + 1, "CD001", 5) == 0; }

  // The descriptors from the primary one up to the set's terminator, as libiso9660 scans them for
  // the Joliet one.
  bool loadDescriptors() {
    uint8_t block[IsoBlock];
    for (uint32_t at = PrimaryDescriptorBlock; at < volumeBlocks_ && at < PrimaryDescriptorBlock + MaxDescriptors; ++at) {
      if (!sectors_.read(uint64_t(at) * SectorsPerBlock, SectorsPerBlock, block) ||
          !writeAll(fd_, block, IsoBlock, int64_t(at) * IsoBlock))
        return false;
      if (!isDescriptor(block) || block[0] == TerminatorType) break;
    }
    return true;
  }

  // libiso9660 reads through a buffered stream that may hold blocks from before they were copied:
  // it reads through a fresh one after each copy.
  bool reopen() {
    if (iso_) iso9660_close(iso_);
    std::string path = "/proc/self/fd/" + std::to_string(fd_);
    iso_ = iso9660_open_ext(path.c_str(), ISO_EXTENSION_JOLIET);
    return iso_ != nullptr;
  }

  // Copies the blocks [lsn, lsn + blocks) that are not copied yet (*copied tells whether there were
  // any); the range lies inside the volume.
  bool load(uint32_t lsn, uint64_t blocks, bool* copied) {
    std::vector<uint8_t> buf;
    for (uint64_t at = lsn; at < lsn + blocks;) {
      if (loaded_.count(at)) {
        ++at;
        continue;
      }
      uint64_t end = at;
      while (end < lsn + blocks && end - at < CopyChunkBlocks && !loaded_.count(end)) ++end;
      buf.resize(size_t(end - at) * IsoBlock);
      if (!sectors_.read(at * SectorsPerBlock, uint32_t((end - at) * SectorsPerBlock), buf.data()) ||
          !writeAll(fd_, buf.data(), buf.size(), int64_t(at * IsoBlock)))
        return false;
      for (; at < end; ++at) loaded_.insert(at);
      *copied = true;
    }
    return true;
  }

  // The folder's entries. A folder whose record runs past the volume is not read at all (libiso9660
  // would reserve what it claims); an entry without a plain name ("", a separator) is left out, as
  // it could not be named in a path.
  bool readFolder(const Found& folder, std::vector<Found>* out) {
    if (!withinVolume(folder, MaxFolderBytes)) return false;
    bool copied = false;
    if (!load(folder.lsn, (folder.extentBytes + IsoBlock - 1) / IsoBlock, &copied) || (copied && !reopen()))
      return false;
    const std::string& isoPath = folder.isoPath;
    CdioISO9660FileList_t* entries = iso9660_ifs_readdir(iso_, isoPath.c_str());
    if (!entries) return false;
    for (CdioListNode_t* node = _cdio_list_begin(entries); node; node = _cdio_list_node_next(node)) {
      auto* s = static_cast<iso9660_stat_t*>(_cdio_list_node_data(node));
      std::string name = windowsName(s->filename);
      if (!IsPlainPathComponent(name)) continue;
      Found f;
      f.entry.name = name;
      f.extentBytes = s->size;
      bool folder = s->type == iso9660_stat_s::_STAT_DIR;
      // Windows shows the files of a CD as read-only.
      f.entry.attributes = folder ? FileDirectory | FileReadOnly : FileReadOnly;
      f.entry.size = folder ? 0 : s->size;
      f.isoPath = (isoPath == "/" ? "/" : isoPath + "/") + s->filename;
      f.lsn = uint32_t(s->lsn);
      out->push_back(std::move(f));
    }
    iso9660_filelist_free(entries);
    return true;
  }

  // Walks the path from the root, matching each component ignoring case.
  FileError find(const std::string& path, Found* out) {
    Found cur = root_;
    cur.entry.attributes = FileDirectory;
    std::vector<std::string> parts = SplitPathComponents(path);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (!(cur.entry.attributes & FileDirectory)) return FileError::PathNotFound;
      std::vector<Found> entries;
      if (!readFolder(cur, &entries)) return FileError::Corrupt;
      bool last = i + 1 == parts.size();
      bool matched = false;
      for (auto& e : entries)
        if (strcasecmp(e.entry.name.c_str(), parts[i].c_str()) == 0) {
          cur = std::move(e);
          matched = true;
          break;
        }
      if (!matched) return last ? FileError::FileNotFound : FileError::PathNotFound;
    }
    *out = std::move(cur);
    return FileError::None;
  }

  UnitSectors sectors_;
  int fd_ = -1;
  iso9660_t* iso_ = nullptr;
  uint64_t volumeBlocks_ = 0;
  std::unordered_set<uint64_t> loaded_;  // the blocks copied into fd_
  Found root_;
};

}  // namespace

std::unique_ptr<UnitFiles> openIsoFiles(UnitSectors sectors, std::string* error) {
  auto files = std::make_unique<IsoFiles>(std::move(sectors));
  if (!files->open(error)) return nullptr;
  return files;
}

}  // namespace sim
