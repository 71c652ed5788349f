// The file calls on USB units: each goes through the machine's file view of the unit (ISO 9660 on a
// CD-ROM unit, FAT on a removable one) and turns its answer into the Win32 error code.
#include "platform/UnitFileCalls.h"

#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/Handles.h"
#include "platform/Rig.h"
#include "sim/HostFiles.h"
#include "sim/Machine.h"

namespace platform {

namespace {

DWORD win32Error(sim::FileError e) {
  switch (e) {
    case sim::FileError::None: return ERROR_SUCCESS;
    case sim::FileError::FileNotFound: return ERROR_FILE_NOT_FOUND;
    case sim::FileError::PathNotFound: return ERROR_PATH_NOT_FOUND;
    case sim::FileError::AccessDenied: return ERROR_ACCESS_DENIED;
    case sim::FileError::WriteProtect: return ERROR_WRITE_PROTECT;
    case sim::FileError::AlreadyExists: return ERROR_ALREADY_EXISTS;
    case sim::FileError::DirNotEmpty: return ERROR_DIR_NOT_EMPTY;
    case sim::FileError::DiskFull: return ERROR_DISK_FULL;
    case sim::FileError::NotReady: return ERROR_NOT_READY;
    case sim::FileError::Corrupt: return ERROR_FILE_CORRUPT;
    case sim::FileError::InvalidName: return ERROR_INVALID_NAME;
  }
  return ERROR_GEN_FAILURE;
}

// True with the last error cleared when e is None; false with its code otherwise.
bool succeeded(sim::FileError e) {
  SetLastError(win32Error(e));
  return e == sim::FileError::None;
}

// The file view of the path's unit; null with the last error set: no unit behind the letter gives
// ERROR_PATH_NOT_FOUND, a unit whose volume cannot be read ERROR_NOT_READY.
std::unique_ptr<sim::UnitFiles> viewOf(const MappedPath& path) {
  sim::Machine& machine = CurrentMachine();
  if (!machine.unitByLetter(path.letter)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  auto files = machine.unitFiles(path.letter, nullptr);
  // A removable unit that answers but holds no FAT volume is unformatted (or of a kind the rig
  // cannot read); a CD-ROM unit without a volume reads as a drive without a disc.
  bool unformatted = machine.driveType(path.letter) == DRIVE_REMOVABLE && machine.unitAnswers(path.letter);
  if (!files) SetLastError(unformatted ? ERROR_UNRECOGNIZED_VOLUME : ERROR_NOT_READY);
  return files;
}

// A change refused before it reaches the view: the CD-ROM unit is write-protected.
DWORD refusedWriteError(char letter) {
  return CurrentMachine().driveType(letter) == DRIVE_CDROM ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
}

// Windows reports a file without attributes as FILE_ATTRIBUTE_NORMAL.
DWORD shownAttributes(uint32_t attributes) { return attributes ? attributes : FILE_ATTRIBUTE_NORMAL; }

HANDLE fileHandleOver(const std::string& bytes, DWORD access, DWORD share) {
  int fd = ::memfd_create("unit-file", MFD_CLOEXEC);
  if (fd < 0 || !sim::writeAll(fd, bytes.data(), bytes.size(), 0)) {
    if (fd >= 0) ::close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  ::fstat(fd, &st);
  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->access = access;
  file->share = share;
  file->dev = st.st_dev;
  file->ino = st.st_ino;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(file));
}

void fillFindData(const sim::UnitFileEntry& e, WIN32_FIND_DATAA* d) {
  std::memset(d, 0, sizeof *d);
  d->dwFileAttributes = shownAttributes(e.attributes);
  d->nFileSizeHigh = DWORD(e.size >> 32);
  d->nFileSizeLow = DWORD(e.size);
  std::strncpy(d->cFileName, e.name.c_str(), MAX_PATH - 1);
  if (!e.shortName.empty() && e.shortName != e.name)
    std::strncpy(d->cAlternateFileName, e.shortName.c_str(), sizeof d->cAlternateFileName - 1);
}

bool matches(const std::string& pattern, const std::string& name) {
  // *.* matches every name on Windows, also one without a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace

HANDLE UnitCreateFile(const MappedPath& path, DWORD access, DWORD share, DWORD disposition) {
  bool changes = (access & GENERIC_WRITE) || disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
                 disposition == TRUNCATE_EXISTING;
  auto files = viewOf(path);
  if (!files) return INVALID_HANDLE_VALUE;
  sim::UnitFileEntry entry;
  sim::FileError e = files->stat(path.host, &entry);
  if (changes) {
    SetLastError(e == sim::FileError::PathNotFound ? ERROR_PATH_NOT_FOUND : refusedWriteError(path.letter));
    return INVALID_HANDLE_VALUE;
  }
  if (!succeeded(e)) return INVALID_HANDLE_VALUE;
  if (entry.attributes & sim::FileDirectory) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  std::string bytes;
  if (!succeeded(files->readAll(path.host, &bytes))) return INVALID_HANDLE_VALUE;
  return fileHandleOver(bytes, access, share);
}

BOOL UnitDeleteFile(const MappedPath& path) {
  auto files = viewOf(path);
  return files && succeeded(files->removeFile(path.host));
}

BOOL UnitCreateDirectory(const MappedPath& path) {
  auto files = viewOf(path);
  return files && succeeded(files->makeFolder(path.host));
}

BOOL UnitRemoveDirectory(const MappedPath& path) {
  auto files = viewOf(path);
  return files && succeeded(files->removeFolder(path.host));
}

DWORD UnitGetFileAttributes(const MappedPath& path) {
  auto files = viewOf(path);
  sim::UnitFileEntry entry;
  if (!files || !succeeded(files->stat(path.host, &entry))) return INVALID_FILE_ATTRIBUTES;
  return shownAttributes(entry.attributes);
}

BOOL UnitSetFileAttributes(const MappedPath& path, DWORD attributes) {
  auto files = viewOf(path);
  constexpr DWORD Settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  return files && succeeded(files->setAttributes(path.host, attributes & Settable));
}

HANDLE UnitFindFirstFile(const MappedPath& folder, const std::string& pattern, WIN32_FIND_DATAA* data) {
  auto files = viewOf(folder);
  if (!files) return INVALID_HANDLE_VALUE;
  std::vector<sim::UnitFileEntry> entries;
  sim::FileError e = files->list(folder.host, &entries);
  if (e != sim::FileError::None) {
    SetLastError(e == sim::FileError::FileNotFound ? ERROR_PATH_NOT_FOUND : win32Error(e));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>();
  // Below the root a folder lists itself and its parent first, as Windows does.
  if (folder.host != "/")
    for (const char* dot : {".", ".."}) {
      if (!matches(pattern, dot)) continue;
      sim::UnitFileEntry self;
      self.name = dot;
      self.attributes = sim::FileDirectory;
      WIN32_FIND_DATAA d;
      fillFindData(self, &d);
      find->entries.push_back(d);
    }
  for (auto& entry : entries) {
    if (!matches(pattern, entry.name) && (entry.shortName.empty() || !matches(pattern, entry.shortName))) continue;
    WIN32_FIND_DATAA d;
    fillFindData(entry, &d);
    find->entries.push_back(d);
  }
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::move(find));
}

}  // namespace platform
