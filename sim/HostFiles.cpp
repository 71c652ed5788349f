// Host file helpers of the rig and its backend: whole reads and writes, and file stamps.
#include "sim/HostFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

// Short reads are continued and EINTR is retried. A return of 0 ends the loop, so the count can
// fall short of length at the end of the file. With an offset, each call reads at offset + done.
[[gnu::hot]] int64_t readAll(int fd, void* buffer, size_t length, int64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t n = offset >= 0 ? ::pread(fd, out + done, length - done, off_t(offset + int64_t(done)))
                            : ::read(fd, out + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

// It loops over short writes and retries EINTR. Any other error returns false with the bytes
// already written left in place.
[[gnu::hot]] bool writeAll(int fd, const void* buffer, size_t length, int64_t offset) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t n = offset >= 0 ? ::pwrite(fd, in + done, length - done, off_t(offset + int64_t(done)))
                            : ::write(fd, in + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += size_t(n);
  }
  return true;
}

// It XORs the inode times a constant, the modification time in nanoseconds, and the size shifted
// left 20 bits.
int64_t fileStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_ino) * 1'000'000'007LL ^ (int64_t(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec) ^
         int64_t(st.st_size) << 20;
}

}  // namespace sim
