// Sector reads and writes on a drive's sparse units.img.
#include "sim/UserArea.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/HostFiles.h"

namespace sim {

UserArea::~UserArea() { close(); }

bool UserArea::open(const std::string& path, std::string* error) {
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    if (error) *error = path + ": cannot open (" + std::strerror(errno) + ")";
    return false;
  }
  path_ = path;
  return true;
}

void UserArea::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

[[gnu::hot]] bool UserArea::read(uint64_t sector, uint32_t count, uint8_t* out) {
  uint64_t length = uint64_t(count) * SectorSize;
  int64_t done = readAll(fd_, out, length, int64_t(sector * SectorSize));
  if (done < 0) return false;
  std::memset(out + done, 0, length - uint64_t(done));  // past the end of the image: zeros
  return true;
}

[[gnu::hot]] bool UserArea::write(uint64_t sector, uint32_t count, const uint8_t* data) {
  uint64_t length = uint64_t(count) * SectorSize;
  return writeAll(fd_, data, length, int64_t(sector * SectorSize));
}

uint64_t UserArea::nextWritten(uint64_t sector, uint64_t end) {
  off_t at = ::lseek(fd_, off_t(sector * SectorSize), SEEK_DATA);
  if (at < 0) return end;  // ENXIO: no data after this offset
  return std::min<uint64_t>(uint64_t(at) / SectorSize, end);
}

uint64_t UserArea::nextHole(uint64_t sector, uint64_t end) {
  off_t at = ::lseek(fd_, off_t(sector * SectorSize), SEEK_HOLE);
  if (at < 0) return end;
  // A hole that starts inside a sector leaves that sector partly written.
  return std::min<uint64_t>((uint64_t(at) + SectorSize - 1) / SectorSize, end);
}

}  // namespace sim
