// The read-only ISO 9660 file view of a CD-ROM unit, read through libiso9660 (Joliet names where
// the volume has them).
#include <sys/mman.h>
#include <unistd.h>

#include <cdio/iso9660.h>
#include <strings.h>

#include <cstring>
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
constexpr uint32_t CopyChunkSectors = 2048;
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

// The unit's volume, copied into an anonymous file that libiso9660 opens by its /proc path. The
// copy is made when the view opens, so the view sees the unit as it was then.
class IsoFiles : public UnitFiles {
 public:
  ~IsoFiles() override {
    if (iso_) iso9660_close(iso_);
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const UnitSectors& sectors, std::string* error) {
    uint8_t pvd[IsoBlock];
    if (sectors.count < uint64_t(PrimaryDescriptorBlock + 1) * SectorsPerBlock ||
        !sectors.read(uint64_t(PrimaryDescriptorBlock) * SectorsPerBlock, SectorsPerBlock, pvd))
      return fail(error, "the unit holds no ISO 9660 volume (no volume descriptor)");
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
      return fail(error, "the unit holds no ISO 9660 volume (no primary volume descriptor)");
    uint32_t blocks = uint32_t(pvd[VolumeSpaceSizeAt]) | uint32_t(pvd[VolumeSpaceSizeAt + 1]) << 8 |
                      uint32_t(pvd[VolumeSpaceSizeAt + 2]) << 16 | uint32_t(pvd[VolumeSpaceSizeAt + 3]) << 24;
    uint64_t volumeSectors = std::min<uint64_t>(uint64_t(blocks) * SectorsPerBlock, sectors.count);
    volumeBlocks_ = volumeSectors / SectorsPerBlock;
    fd_ = ::memfd_create("iso-unit", MFD_CLOEXEC);
    if (fd_ < 0 || !copyVolume(sectors, volumeSectors)) return fail(error, "the unit's sectors cannot be read");
    std::string path = "/proc/self/fd/" + std::to_string(fd_);
    iso_ = iso9660_open_ext(path.c_str(), ISO_EXTENSION_JOLIET);
    if (!iso_) return fail(error, "libiso9660 cannot read the unit's volume");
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
    uint64_t blocks = (f.entry.size + IsoBlock - 1) / IsoBlock;
    std::string data(size_t(blocks * IsoBlock), '\0');
    if (blocks && iso9660_iso_seek_read(iso_, data.data(), f.lsn, long(blocks)) != long(blocks * IsoBlock))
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

  bool copyVolume(const UnitSectors& sectors, uint64_t count) {
    if (::ftruncate(fd_, off_t(count * SectorBytes)) != 0) return false;
    std::vector<uint8_t> buf(size_t(CopyChunkSectors) * SectorBytes);
    for (uint64_t at = 0; at < count; at += CopyChunkSectors) {
      uint32_t n = uint32_t(std::min<uint64_t>(CopyChunkSectors, count - at));
      size_t bytes = size_t(n) * SectorBytes;
      if (!sectors.read(at, n, buf.data())) return false;
      if (!writeAll(fd_, buf.data(), bytes, int64_t(at * SectorBytes))) return false;
    }
    return true;
  }

  // The folder's entries. A folder whose record runs past the volume is not read at all (libiso9660
  // would reserve what it claims); an entry without a plain name ("", a separator) is left out, as
  // it could not be named in a path.
  bool readFolder(const Found& folder, std::vector<Found>* out) {
    if (!withinVolume(folder, MaxFolderBytes)) return false;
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

  int fd_ = -1;
  iso9660_t* iso_ = nullptr;
  uint64_t volumeBlocks_ = 0;
  Found root_;
};

}  // namespace

std::unique_ptr<UnitFiles> openIsoFiles(UnitSectors sectors, std::string* error) {
  auto files = std::make_unique<IsoFiles>();
  if (!files->open(sectors, error)) return nullptr;
  return files;
}

}  // namespace sim
