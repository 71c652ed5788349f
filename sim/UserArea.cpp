// Sector reads and writes on a drive's sparse units.img.
#include "sim/UserArea.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  cache_.clear();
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
  bool ok = writeAll(fd_, data, length, int64_t(sector * SectorSize));
  ++writes_;
  for (uint32_t i = 0; i < count && !cache_.empty(); ++i) {
    auto it = cache_.find(sector + i);
    if (it == cache_.end()) continue;
    if (ok)
      std::memcpy(it->second.data(), data + size_t(i) * SectorSize, SectorSize);
    else
      cache_.erase(it);  // what the image now holds is not known
  }
  // The copies follow this write, so the image's new time is theirs. Without copies there is
  // nothing to keep in step, and the commands' writes, which hold none, pay no fstat.
  if (!cache_.empty()) cacheStamp_ = imageStamp();
  return ok;
}

bool UserArea::readCached(uint64_t sector, uint32_t count, uint8_t* out) {
  bool all = true;
  for (uint32_t i = 0; i < count && all; ++i) all = cache_.count(sector + i) != 0;
  if (all) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(out + size_t(i) * SectorSize, cache_[sector + i].data(), SectorSize);
    return true;
  }
  if (!read(sector, count, out)) return false;
  if (cache_.size() + count > MaxCachedSectors) cache_.clear();
  if (cache_.empty()) cacheStamp_ = imageStamp();
  for (uint32_t i = 0; i < count; ++i) std::memcpy(cache_[sector + i].data(), out + size_t(i) * SectorSize, SectorSize);
  return true;
}

void UserArea::revalidateCache() {
  int64_t stamp = imageStamp();
  if (stamp == cacheStamp_) return;
  cache_.clear();
  cacheStamp_ = stamp;
  ++writes_;
}

int64_t UserArea::imageStamp() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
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
