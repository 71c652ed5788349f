// A drive's user area: the sparse image file units.img of 512-byte sectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace sim {

constexpr uint32_t SectorSize = 512;

class UserArea {
 public:
  UserArea() = default;
  ~UserArea();
  UserArea(const UserArea&) = delete;
  UserArea& operator=(const UserArea&) = delete;

  // Opens (creating when missing) the image; its length is not changed, so a new image stays empty
  // and sparse.
  bool open(const std::string& path, std::string* error);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Sectors past the end of the file read as zeros.
  bool read(uint64_t sector, uint32_t count, uint8_t* out);
  // Every write reaches the image at once and the copies of readCached.
  bool write(uint64_t sector, uint32_t count, const uint8_t* data);
  // read through a copy of the sectors read before, for the file views, which read the same
  // folders and FAT sectors on every call. revalidateCache drops the copies once the image was
  // changed other than through this object (its modification time moved); call it before a view's
  // call.
  bool readCached(uint64_t sector, uint32_t count, uint8_t* out);
  void revalidateCache();
  // Counts the writes through this object and, as one, each change revalidateCache finds that came
  // from elsewhere: what was learnt from the sectors at one count holds while the count stays.
  uint64_t writeCount() const { return writes_; }
  // The first sector at or after sector that holds written data, or end when none does before end;
  // lets a reader skip the holes of a large, mostly empty image.
  uint64_t nextWritten(uint64_t sector, uint64_t end);
  // The first sector at or after sector that lies in a hole (or end).
  uint64_t nextHole(uint64_t sector, uint64_t end);

 private:
  int64_t imageStamp() const;  // mtime in ns, -1 when unknown

  int fd_ = -1;
  std::string path_;
  static constexpr size_t MaxCachedSectors = 65536;  // 32 MiB; dropped whole when full
  std::unordered_map<uint64_t, std::array<uint8_t, SectorSize>> cache_;
  int64_t cacheStamp_ = -1;  // the image's mtime after the last change the copies follow
  uint64_t writes_ = 0;
};

}  // namespace sim
