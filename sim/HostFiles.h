// Host file helpers of the rig and its backend: whole reads and writes that retry interrupted
// calls, and the stamp that tells when a file was rewritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// Reads until length bytes or the end of the file, at offset (pread) when it is 0 or more, else at
// the file position. The bytes read, or -1 with errno set.
int64_t readAll(int fd, void* buffer, size_t length, int64_t offset = -1);
// Writes all length bytes, the same way; false with errno set when a write fails.
bool writeAll(int fd, const void* buffer, size_t length, int64_t offset = -1);

// Changes when a file is rewritten (inode, modification time and size): the rename of a new
// version gives a new inode even when the coarse modification time stays the same. -1 for a file
// that is not there.
int64_t fileStamp(const std::string& path);

}  // namespace sim
