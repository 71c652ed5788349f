// FAT volumes in host image files for the tests, made and checked with the real tools.
#include "tests/support/FatImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tests/support/TempRig.h"

namespace testing_support {

namespace {

// Every offset and length below counts in 512-byte sectors, and the boot-sector readers further
// down assume that sector size too.
constexpr uint64_t Sector = 512;

// The image from `first` on, copied into dst as a sparse file.
bool copyFrom(const std::string& src, uint64_t first, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY), out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  off_t start = off_t(first * Sector), end = ok ? ::lseek(in, 0, SEEK_END) : 0;
  std::vector<char> buf(1 << 16);
  // Walks only the data runs that SEEK_DATA and SEEK_HOLE report, writing each at its offset minus
  // start, so holes stay holes in dst; SEEK_DATA fails once no data lies at or past at, which ends
  // the walk.
  for (off_t at = start; ok && at < end;) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    for (at = data; ok && at < hole;) {
      ssize_t n = ::pread(in, buf.data(), std::min<off_t>(off_t(buf.size()), hole - at), at);
      ok = n > 0 && ::pwrite(out, buf.data(), size_t(n), at - start) == n;
      at += n;
    }
  }
  // Sets dst's length to the rest of the image, so a volume that ends in a hole still has its full
  // size: a 4096-sector image copied from sector 2048 gives a 2048-sector file.
  ok = ok && ::ftruncate(out, end - start) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

}  // namespace

// A failed stat leaves st zeroed, so count is 0 and every read and write is refused; a trailing
// partial sector is dropped from count.
sim::UnitSectors FileSectors(const std::string& image, std::shared_ptr<std::vector<SectorWrite>> writes) {
  struct stat st {};
  ::stat(image.c_str(), &st);
  sim::UnitSectors s;
  s.count = uint64_t(st.st_size) / Sector;
  uint64_t count = s.count;
  // Each call opens and closes the image, so the lambdas hold only the path and no descriptor; a
  // request reaching past count fails before any I/O, e.g. sector 4094 with n 4 on a 4096-sector
  // image.
  s.read = [image, count](uint64_t sector, uint32_t n, uint8_t* out) {
    if (sector + n > count) return false;
    int fd = ::open(image.c_str(), O_RDONLY);
    bool ok = fd >= 0 && ::pread(fd, out, n * Sector, off_t(sector * Sector)) == ssize_t(n * Sector);
    if (fd >= 0) ::close(fd);
    return ok;
  };
  s.write = [image, count, writes](uint64_t sector, uint32_t n, const uint8_t* data) {
    // The write is recorded before the range check, so writes that are refused still appear in
    // *writes.
    if (writes) writes->push_back({sector, n});
    if (sector + n > count) return false;
    int fd = ::open(image.c_str(), O_WRONLY);
    bool ok = fd >= 0 && ::pwrite(fd, data, n * Sector, off_t(sector * Sector)) == ssize_t(n * Sector);
    if (fd >= 0) ::close(fd);
    return ok;
  };
  return s;
}

bool MakeImage(const std::string& image, uint64_t sectors) {
  int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // ftruncate on the emptied file sets its length without writing any sector, so the image is
  // sparse and reads of it give zeros.
  bool ok = fd >= 0 && ::ftruncate(fd, off_t(sectors * Sector)) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

bool MakePartitionTable(const std::string& image, uint64_t firstSector, uint8_t type) {
  char spec[64];
  // The sfdisk script line, e.g. "start=2048, type=c" for firstSector 2048 and type 0x0C; with no
  // size given, sfdisk runs the partition to the image's end.
  std::snprintf(spec, sizeof spec, "start=%llu, type=%x", static_cast<unsigned long long>(firstSector), type);
  return RunCommand("echo " + ShellQuote(spec) + " | sfdisk -q " + ShellQuote(image)) == 0;
}

bool MakeFat(const std::string& image, uint64_t firstSector, const std::string& options) {
  std::string out;
  // mkfs.fat's --offset counts in sectors, so firstSector is passed as it is; 0 leaves the option
  // out and formats from the image's start.
  std::string offset = firstSector ? " --offset " + std::to_string(firstSector) : "";
  return RunCommand("mkfs.fat " + options + offset + " " + ShellQuote(image), &out) == 0;
}

bool MakeFullRootFat12(const std::string& image, uint64_t sectors) {
  // -r 16 gives a fixed root of 16 entries, which at 32 bytes each fill exactly one 512-byte
  // sector; -a turns off mkfs.fat's alignment.
  if (!MakeImage(image, sectors) || !MakeFat(image, 0, "-F 12 -r 16 -a")) return false;
  // Each empty file copied from /dev/null takes one root entry, as FILEn.TXT fits 8.3 in capitals;
  // the first copy that fails ends the build with false.
  for (int i = 1; i <= 16; ++i)
    if (Mtools("mcopy", image, 0, "/dev/null ::/FILE" + std::to_string(i) + ".TXT") != 0) return false;
  return true;
}

std::string MtoolsImage(const std::string& image, uint64_t firstSector) {
  // mtools takes the offset in bytes after @@: firstSector 2048 gives image@@1048576.
  return image + "@@" + std::to_string(firstSector * Sector);
}

int Mtools(const std::string& command, const std::string& image, uint64_t firstSector, const std::string& args,
           std::string* output) {
  // MTOOLS_SKIP_CHECK=1 makes mtools skip its sanity checks on the volume's geometry, so patched
  // images can still be read.
  return RunCommand("MTOOLS_SKIP_CHECK=1 " + command + " -i " + ShellQuote(MtoolsImage(image, firstSector)) + " " + args,
                    output);
}

std::vector<std::string> MtoolsTree(const std::string& image, uint64_t firstSector) {
  std::string out;
  std::vector<std::string> paths;
  // -/ lists recursively and -b prints bare paths, one per line; on failure the result is a
  // one-element list carrying mdir's output, so a test comparing trees shows why.
  if (Mtools("mdir -a -/ -b", image, firstSector, "::/", &out) != 0) return {"mdir failed: " + out};
  size_t at = 0;
  // Splits on newlines and drops empty lines; a last line with no newline is still kept.
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty()) paths.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return paths;
}

std::string MtoolsAttributes(const std::string& image, uint64_t firstSector, const std::string& path) {
  std::string out;
  if (Mtools("mattrib", image, firstSector, ShellQuote(path), &out) != 0) return "mattrib failed: " + out;
  std::string letters;
  // mattrib prints the letters before the path, which starts with "::"; every non-space character
  // in front of it is kept, so "  A  R  ::/X" gives "AR". With no "::", end is npos and the whole
  // output is scanned.
  size_t end = out.find("::");
  for (size_t i = 0; i < end && i < out.size(); ++i)
    if (out[i] != ' ') letters += out[i];
  return letters;
}

uint64_t VolumeStart(const std::string& unitImage) {
  auto s = ReadImageSector(unitImage, 0);
  if (s.size() < 512) return 0;
  // A FAT boot sector opens with a jump, EB xx 90 or E9; a short or failed read has already given
  // 0 above.
  bool boot = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
  if (boot) return 0;
  // The first partition entry starts at byte 446, and its little-endian 32-bit start sector lies 8
  // bytes in, at byte 454.
  return uint64_t(s[454]) | uint64_t(s[455]) << 8 | uint64_t(s[456]) << 16 | uint64_t(s[457]) << 24;
}

bool FsckClean(const std::string& image, uint64_t firstSector, std::string* output) {
  std::string volume = image;
  // fsck.fat reads a volume from its file's start, so a partitioned volume is first copied out
  // from firstSector and the copy removed afterwards; output must not be null here.
  if (firstSector) {
    volume = image + ".volume";
    if (!copyFrom(image, firstSector, volume)) {
      *output = "cannot copy the volume";
      return false;
    }
  }
  int status = RunCommand("fsck.fat -n " + ShellQuote(volume), output);
  if (firstSector) ::unlink(volume.c_str());
  // fsck.fat -n reports what it would change and then still exits 0 for some of it; a clean
  // volume has no line beyond the banner and the summary.
  size_t lines = 0;
  // Counts newlines: a banner and a summary make 2, and any report of a change adds more.
  for (char c : *output) lines += c == '\n';
  return status == 0 && lines <= 2;
}

std::vector<uint8_t> ReadImageSector(const std::string& image, uint64_t sector) {
  std::vector<uint8_t> data(Sector);
  int fd = ::open(image.c_str(), O_RDONLY);
  // A failed open or a short read, as past the image's end, gives an empty vector, which callers
  // test by size.
  if (fd < 0 || ::pread(fd, data.data(), Sector, off_t(sector * Sector)) != ssize_t(Sector)) data.clear();
  if (fd >= 0) ::close(fd);
  return data;
}

bool WriteImageSector(const std::string& image, uint64_t sector, const std::vector<uint8_t>& data) {
  int fd = ::open(image.c_str(), O_WRONLY);
  // Only a vector of exactly 512 bytes is written; anything else fails without touching the file.
  bool ok = fd >= 0 && data.size() == Sector && ::pwrite(fd, data.data(), Sector, off_t(sector * Sector)) == ssize_t(Sector);
  if (fd >= 0) ::close(fd);
  return ok;
}

namespace {

// The root folder's first sectors of the volume at firstSector: the fixed root, or the first
// cluster of a FAT32 root.
std::pair<uint64_t, uint32_t> rootSectors(const std::vector<uint8_t>& b, uint64_t firstSector) {
  // Boot-sector fields, little-endian at fixed offsets: reserved sectors at 14, FAT count at 16,
  // fixed root entries at 17, 16-bit FAT size at 22, sectors per cluster at 13.
  uint32_t reserved = b[14] | b[15] << 8, fats = b[16], rootEntries = b[17] | b[18] << 8;
  uint32_t fatSectors = b[22] | b[23] << 8, clusterSectors = b[13];
  // A 16-bit FAT size of 0 marks FAT32, whose 32-bit FAT size is at 36 and root cluster at 44.
  bool fat32 = fatSectors == 0;
  if (fat32) fatSectors = b[36] | b[37] << 8 | b[38] << 16 | uint32_t(b[39]) << 24;
  // Example: firstSector 2048, 4 reserved and 2 FATs of 32 sectors give 2116; 512 root entries
  // then take (512 * 32 + 511) / 512 = 32 sectors.
  uint64_t rootStart = firstSector + reserved + uint64_t(fats) * fatSectors;
  if (!fat32) return {rootStart, (rootEntries * 32 + 511) / 512};
  uint32_t rootCluster = b[44] | b[45] << 8 | b[46] << 16 | uint32_t(b[47]) << 24;
  // On FAT32 the fixed root is empty and data clusters are numbered from 2 at the end of the FATs,
  // so root cluster 2 lies right at rootStart; only that first cluster is returned.
  return {rootStart + uint64_t(rootCluster - 2) * clusterSectors, clusterSectors};
}

uint8_t shortChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit and adds the next byte, over all 11 bytes of the 8.3 name;
  // each long-name entry of that name stores this sum at byte 13.
  for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

}  // namespace

bool RenameRootEntry(const std::string& image, uint64_t firstSector, const char* from11, const char* to11,
                     const std::u16string& longName) {
  // Byte offsets of the 13 UTF-16 characters in a long-name entry: 5 from byte 1, 6 from byte 14,
  // 2 from byte 28.
  static const size_t charOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  auto b = ReadImageSector(image, firstSector);
  if (b.size() < Sector) return false;
  // The boot sector is read at firstSector, and rootSectors adds firstSector back, so the root's
  // sectors count from the image's start.
  auto [start, count] = rootSectors(b, firstSector);
  // The root's first sectors as one run of entries, so that a long name may cross a sector.
  std::vector<uint8_t> dir;
  for (uint32_t i = 0; i < count; ++i) {
    auto d = ReadImageSector(image, start + i);
    dir.insert(dir.end(), d.begin(), d.end());
  }
  // The first 8.3 entry named from11 wins; long-name entries, whose attribute's low six bits are
  // 0x0F, are never taken as short names.
  for (size_t e = 0; e + 32 <= dir.size(); e += 32) {
    if (std::memcmp(dir.data() + e, from11, 11) != 0 || (dir[e + 11] & 0x3F) == 0x0F) continue;
    std::memcpy(dir.data() + e, to11, 11);
    // The checksum is taken after the rename, so it covers to11.
    uint8_t sum = shortChecksum(dir.data() + e);
    size_t parts = 0;
    // Counts the long-name entries directly above the short one; l >= 32 stops the walk at the
    // run's first entry.
    for (size_t l = e; l >= 32 && (dir[l - 32 + 11] & 0x3F) == 0x0F; l -= 32) ++parts;
    // A long name takes ceil(size / 13) entries and must take exactly as many as the old one,
    // since sequence numbers are not rewritten: 20 characters need 2.
    if (!longName.empty() && (longName.size() + 12) / 13 != parts) return false;
    for (size_t p = 1; p <= parts; ++p) {
      uint8_t* l = dir.data() + e - 32 * p;
      l[13] = sum;
      if (longName.empty()) continue;
      for (size_t k = 0; k < 13; ++k) {
        size_t at = (p - 1) * 13 + k;
        // Part p holds characters from (p - 1) * 13; after the last one come one 0x0000 and then
        // 0xFFFF fill: a 5-character name gets 0x0000 in slot 5 and 0xFFFF in slots 6 to 12, while
        // a 13-character name has no terminator.
        uint16_t c = at < longName.size() ? uint16_t(longName[at]) : at == longName.size() ? 0 : 0xFFFF;
        l[charOffsets[k]] = uint8_t(c);
        l[charOffsets[k] + 1] = uint8_t(c >> 8);
      }
    }
    // Every sector read is written back, changed or not, split again at 512-byte bounds.
    for (uint32_t i = 0; i < count; ++i)
      if (!WriteImageSector(image, start + i, std::vector<uint8_t>(dir.begin() + i * Sector, dir.begin() + (i + 1) * Sector)))
        return false;
    return true;
  }
  return false;
}

int ReplaceInRootLongNames(const std::string& image, uint64_t firstSector, char from, char to) {
  static const size_t charOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  auto b = ReadImageSector(image, firstSector);
  if (b.size() < Sector) return 0;
  uint32_t reserved = b[14] | b[15] << 8, fats = b[16], rootEntries = b[17] | b[18] << 8;
  uint32_t fatSectors = b[22] | b[23] << 8, clusterSectors = b[13];
  bool fat32 = fatSectors == 0;
  if (fat32) fatSectors = b[36] | b[37] << 8 | b[38] << 16 | uint32_t(b[39]) << 24;
  uint32_t rootSectors = (rootEntries * 32 + 511) / 512;
  uint64_t rootStart = firstSector + reserved + uint64_t(fats) * fatSectors;
  uint32_t sectors = rootSectors;
  if (fat32) {
    uint32_t rootCluster = b[44] | b[45] << 8 | b[46] << 16 | uint32_t(b[47]) << 24;
    rootStart += uint64_t(rootCluster - 2) * clusterSectors;
    sectors = clusterSectors;
  }
  int replaced = 0;
  for (uint64_t s = rootStart; s < rootStart + sectors; ++s) {
    auto d = ReadImageSector(image, s);
    bool changed = false;
    for (size_t e = 0; e + 32 <= d.size(); e += 32) {
      // Skips free (0x00) and deleted (0xE5) entries and any that is not a long-name entry; the
      // scan goes on past a free entry to the root's end.
      if (d[e] == 0x00 || d[e] == 0xE5 || (d[e + 11] & 0x3F) != 0x0F) continue;
      for (size_t o : charOffsets)
        if (d[e + o] == uint8_t(from) && d[e + o + 1] == 0) {
          d[e + o] = uint8_t(to);
          changed = true;
          ++replaced;
        }
    }
    // Only changed sectors are written; a failed write returns 0, the same as nothing replaced,
    // though earlier sectors may already be rewritten.
    if (changed && !WriteImageSector(image, s, d)) return 0;
  }
  return replaced;
}

FatGeometry GeometryOf(const std::string& image) {
  auto b = ReadImageSector(image, 0);
  FatGeometry g{};
  // Sector numbers count from the image's start, so the volume must begin at sector 0; bits is 16
  // whenever the 16-bit FAT size is nonzero.
  g.reserved = b[14] | b[15] << 8;
  g.fats = b[16];
  g.fatSectors = b[22] | b[23] << 8;
  g.bits = g.fatSectors ? 16 : 32;
  if (!g.fatSectors) g.fatSectors = b[36] | b[37] << 8 | b[38] << 16 | uint32_t(b[39]) << 24;
  g.rootStart = g.reserved + g.fats * g.fatSectors;
  // For FAT32 the fixed root has 0 entries, so firstData equals rootStart; for FAT16 the fixed
  // root lies between them.
  g.firstData = g.rootStart + ((b[17] | b[18] << 8) * 32 + 511) / 512;
  g.clusterSectors = b[13];
  g.rootCluster = g.bits == 32 ? b[44] | b[45] << 8 | b[46] << 16 | uint32_t(b[47]) << 24 : 0;
  return g;
}

bool FindEntry(const std::string& image, const char* name11, uint64_t* sector, size_t* offset) {
  FatGeometry g = GeometryOf(image);
  // The range covers the fixed root and the 512 data sectors after it, so an entry of the same
  // name in a subfolder stored there can match as well.
  for (uint64_t s = g.rootStart; s < g.firstData + 512; ++s) {
    auto d = ReadImageSector(image, s);
    for (size_t o = 0; o + 32 <= d.size(); o += 32)
      if (std::memcmp(d.data() + o, name11, 11) == 0 && (d[o + 11] & 0x3F) != 0x0F) {
        *sector = s;
        *offset = o;
        return true;
      }
  }
  return false;
}

uint32_t EntryCluster(const std::string& image, const char* name11) {
  uint64_t s;
  size_t o;
  if (!FindEntry(image, name11, &s, &o)) return 0;
  auto d = ReadImageSector(image, s);
  // The first cluster's low 16 bits are at byte 26; on FAT32 its high 16 bits are at byte 20.
  return d[o + 26] | d[o + 27] << 8 | (GeometryOf(image).bits == 32 ? d[o + 20] << 16 | uint32_t(d[o + 21]) << 24 : 0);
}

bool SetEntryCluster(const std::string& image, const char* name11, uint32_t cluster) {
  uint64_t s;
  size_t o;
  if (!FindEntry(image, name11, &s, &o)) return false;
  auto d = ReadImageSector(image, s);
  d[o + 26] = uint8_t(cluster);
  d[o + 27] = uint8_t(cluster >> 8);
  // The high word is written on FAT32 only, as EntryCluster reads it.
  if (GeometryOf(image).bits == 32) {
    d[o + 20] = uint8_t(cluster >> 16);
    d[o + 21] = uint8_t(cluster >> 24);
  }
  return WriteImageSector(image, s, d);
}

bool SetFatEntry(const std::string& image, uint32_t cluster, uint32_t value) {
  FatGeometry g = GeometryOf(image);
  uint32_t bytes = uint32_t(g.bits) / 8;
  for (uint32_t f = 0; f < g.fats; ++f) {
    // Entries are 2 or 4 bytes, so a cluster's entry lies cluster * bytes into each FAT: on FAT32
    // cluster 200 is 800 bytes in, sector 1 of that FAT at offset 288.
    uint64_t s = g.reserved + uint64_t(f) * g.fatSectors + uint64_t(cluster) * bytes / 512;
    auto d = ReadImageSector(image, s);
    size_t o = size_t(cluster) * bytes % 512;
    // Writes value little-endian over the whole entry, all 32 bits on FAT32, and each FAT copy
    // gets the same value; a failed write returns at once, with earlier copies already changed.
    for (uint32_t i = 0; i < bytes; ++i) d[o + i] = uint8_t(value >> (8 * i));
    if (!WriteImageSector(image, s, d)) return false;
  }
  return true;
}

}  // namespace testing_support
