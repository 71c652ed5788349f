// A drive's user area: the sparse image file units.img of 512-byte sectors.
#pragma once

#include <cstdint>
#include <string>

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
  bool write(uint64_t sector, uint32_t count, const uint8_t* data);
  // The first sector at or after sector that holds written data, or end when none does before end;
  // lets a reader skip the holes of a large, mostly empty image.
  uint64_t nextWritten(uint64_t sector, uint64_t end);
  // The first sector at or after sector that lies in a hole (or end).
  uint64_t nextHole(uint64_t sector, uint64_t end);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace sim
