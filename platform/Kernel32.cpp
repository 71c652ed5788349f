// The rig backend of the Win32 subset: every entry point below routes to the host file system
// (through the path mapping) or to the attached simulated machine.
//
// Entry points: GetLastError SetLastError CreateFileA CloseHandle ReadFile WriteFile SetFilePointer
// GetFileSize SetEndOfFile FlushFileBuffers DeleteFileA MoveFileExA CopyFileA CreateDirectoryA
// RemoveDirectoryA GetFileAttributesA SetFileAttributesA GetCurrentDirectoryA GetTempPathA
// FindFirstFileA FindNextFileA FindClose GetModuleFileNameA GetLogicalDrives GetDriveTypeA
// GetVersionExA GetTickCount Sleep GetLocalTime GetSystemDefaultLangID GetEnvironmentVariableA
// SetEnvironmentVariableA DeviceIoControl OutputDebugStringA
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/CaseFold.h"
#include "platform/Devices.h"
#include "platform/Handles.h"
#include "platform/Paths.h"
#include "platform/Rig.h"
#include "platform/UnitFileCalls.h"
#include "platform/windows.h"
#include "sim/HostFiles.h"
#include "sim/Machine.h"

namespace platform {

// An open unit volume (\\.\X:): the rig unit it reaches.
struct VolumeObject : HandleObject {
  // Tags the object as Volume so that LookupAs and DeviceIoControl can pick it out of the shared
  // handle table and cast it back to this type.
  VolumeObject() : HandleObject(Kind::Volume) {}
  // The unit reference passed to every Machine call made through this handle: execute, unitInfo,
  // setMediaRemoval, ejectMedia and isConnected.
  sim::UnitRef unit;
  // The rights exactly as CreateFileA received them.
  DWORD access = 0;
};

}  // namespace platform

namespace {

// Each thread has its own error slot, as in Win32, so a failure on one thread never changes what
// GetLastError reports on another.
thread_local DWORD lastError = 0;

// Maps a host errno to the nearest Win32 error. ENOENT splits in two because Windows tells a
// missing file (ERROR_FILE_NOT_FOUND) from a missing folder on the way to it
// (ERROR_PATH_NOT_FOUND), and the caller says which through parentMissing. Any errno not listed
// becomes ERROR_GEN_FAILURE.
DWORD errorFromErrno(int e, bool parentMissing = false) {
  switch (e) {
    case ENOENT: return parentMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    // Opening a folder as a file is refused as access denied, so EISDIR joins the permission
    // errors.
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    // A host disk that really fills reports ERROR_WRITE_FAULT. The rig's simulated full disk in
    // WriteFile reports ERROR_DISK_FULL instead.
    case ENOSPC: return ERROR_WRITE_FAULT;
    default: return ERROR_GEN_FAILURE;
  }
}

// Decides whether an ENOENT was about the file or its folder: it strips the last component and
// checks that what remains is a directory. A name with no slash, or one directly under the root
// (slash at 0), counts as having its parent. For example, "/a/b/c" checks "/a/b".
bool parentExists(const std::string& host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  struct stat st;
  return ::stat(host.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets the thread's error and returns FALSE, so a failing BOOL entry point can end in a single
// return statement.
BOOL failWith(DWORD code) {
  lastError = code;
  return FALSE;
}

// Meant to be used right after a failing host call on host, while errno still holds the cause of
// that failure.
BOOL failErrno(const std::string& host) { return failWith(errorFromErrno(errno, !parentExists(host))); }

// The host file behind a handle opened with every right in access; null with the call's error set
// (invalid handle, access denied) otherwise.
std::shared_ptr<platform::FileObject> hostFile(HANDLE handle, DWORD access = 0) {
  // LookupAs yields null both for an unknown value and for a handle of another kind (volume, find,
  // device), and both cases report ERROR_INVALID_HANDLE.
  auto file = platform::LookupAs<platform::FileObject>(handle, platform::HandleObject::Kind::File);
  if (!file) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // Every requested bit must be held. A handle opened with GENERIC_READ alone fails a
  // GENERIC_WRITE request. The default of 0 asks for nothing, so any file handle passes (seek,
  // size, flush).
  if ((file->access & access) != access) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return file;
}

// Windows refuses to write or delete a read-only file even for administrators; the host, run as
// root, would not, so the write bit is checked here.
bool isReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Mapped host path of a file-system name, or failure (a unit file goes through UnitFileCalls).
bool hostPathOf(LPCSTR name, std::string* host) {
  platform::MappedPath m = platform::MapPath(name);
  // Only Host paths are served here, and each other kind gets its own error. Invalid gives
  // ERROR_INVALID_NAME, UnitFile gives ERROR_NOT_SUPPORTED, and any other kind (volume, device)
  // gives ERROR_PATH_NOT_FOUND.
  if (m.kind != platform::MappedPath::Kind::Host) {
    lastError = m.kind == platform::MappedPath::Kind::Invalid  ? ERROR_INVALID_NAME
                : m.kind == platform::MappedPath::Kind::UnitFile ? ERROR_NOT_SUPPORTED
                                                                 : ERROR_PATH_NOT_FOUND;
    return false;
  }
  *host = m.host;
  return true;
}

// Maps the name once. Callers that get true then map it again so they can pass the MappedPath to
// the unit-file call.
bool isUnitFile(LPCSTR name) { return platform::MapPath(name).kind == platform::MappedPath::Kind::UnitFile; }

// Opens a host file with Windows rules. It refuses folders, refuses read-only files for writing,
// and checks share modes against this process's other handles. It truncates only after that check
// and reports ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the file. It returns a
// new handle, or INVALID_HANDLE_VALUE with the error set.
HANDLE openHostFile(const std::string& host, DWORD access, DWORD share, DWORD disposition) {
  bool wantsWrite = access & GENERIC_WRITE;
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // A read of an existing file needs no look before the open: the open itself tells whether it
  // exists, and its status whether it is a folder.
  bool plainRead = !wantsWrite && disposition == OPEN_EXISTING;
  // The read-only check below reads st only when the call writes or truncates, and the plain-read
  // path, which skips stat, excludes both.
  struct stat st = {};
  // On the plain read, existed is taken as true; a missing file still fails, because open then
  // returns ENOENT.
  bool existed = plainRead || ::stat(host.c_str(), &st) == 0;
  // Folders cannot be opened as files: every path except the plain read refuses a directory before
  // open, and the plain read checks after fstat.
  if (!plainRead && existed && S_ISDIR(st.st_mode)) {
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  // Writing or truncating an existing file that lacks the owner write bit is refused even where
  // the host would allow it (see isReadOnly).
  if (existed && (wantsWrite || truncates) && isReadOnly(st)) {
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  int flags = O_CLOEXEC;
  // Read plus write gives O_RDWR and write alone gives O_WRONLY. Anything else (read, or no rights
  // at all) gives O_RDONLY.
  flags |= (access & GENERIC_READ) && wantsWrite ? O_RDWR : wantsWrite ? O_WRONLY : O_RDONLY;
  // ftruncate needs a writable descriptor, so a CREATE_ALWAYS or TRUNCATE_EXISTING open without
  // write access still opens read-write.
  if (truncates && !wantsWrite) flags = (flags & ~O_ACCMODE) | O_RDWR;
  switch (disposition) {
    // With O_EXCL, an existing file makes open fail with EEXIST, which maps to ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING:
    // TRUNCATE_EXISTING adds no O_TRUNC. The file is cut later by ftruncate, after the share
    // check.
    case TRUNCATE_EXISTING: break;
    // Any other disposition is rejected before any file is touched.
    default: lastError = ERROR_INVALID_PARAMETER; return INVALID_HANDLE_VALUE;
  }
  // The 0644 mode applies only when O_CREAT makes a new file.
  int fd = ::open(host.c_str(), flags, 0644);
  if (fd < 0) {
    // failErrno sets the thread error. Its FALSE is dropped, since this function returns a handle.
    failErrno(host);
    return INVALID_HANDLE_VALUE;
  }
  struct stat opened;
  ::fstat(fd, &opened);
  // The plain-read path skipped stat, so the folder check is made here on the opened descriptor.
  if (plainRead && S_ISDIR(opened.st_mode)) {
    ::close(fd);
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  // The check runs on the dev and inode of the opened file, so two different names that reach one
  // host file still conflict.
  if (!platform::ShareAllows(opened.st_dev, opened.st_ino, access, share)) {
    ::close(fd);
    // A file this call has just created is removed again, so a refused open leaves no new file
    // behind.
    if (!existed) ::unlink(host.c_str());
    lastError = ERROR_SHARING_VIOLATION;
    return INVALID_HANDLE_VALUE;
  }
  // Truncation waits for the share check, so a refused open leaves the file as it was.
  if (truncates && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    failErrno(host);
    return INVALID_HANDLE_VALUE;
  }
  // The FileObject now owns fd and closes it in its destructor once the last shared_ptr to it is
  // released.
  auto file = std::make_shared<platform::FileObject>();
  file->fd = fd;
  file->access = access;
  file->share = share;
  file->dev = opened.st_dev;
  file->ino = opened.st_ino;
  // On success, ERROR_ALREADY_EXISTS signals that CREATE_ALWAYS or OPEN_ALWAYS found the file in
  // place. Every other success clears the error.
  lastError = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0;
  return platform::InsertHandle(std::move(file));
}

// Opens \\.\X: for the rig unit with that letter. A letter that no unit answers gives
// ERROR_FILE_NOT_FOUND. Volumes go through no share check.
HANDLE openVolume(char letter, DWORD access) {
  auto ref = platform::CurrentMachine().unitByLetter(letter);
  if (!ref) {
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  auto volume = std::make_shared<platform::VolumeObject>();
  volume->unit = *ref;
  volume->access = access;
  lastError = 0;
  return platform::InsertHandle(std::move(volume));
}

// ---- Pass-through ----

void fillSense(uint8_t* record, DWORD recordSpace, ULONG senseOffset, UCHAR senseLength, const sim::Outcome& o) {
  // Nothing is written when no sense area was requested, or when its offset lies at or beyond the
  // end of the caller's output buffer.
  if (!senseLength || senseOffset >= recordSpace) return;
  // Fixed-format sense data, 18 bytes. Byte 0 is the response code 0x70, with the top bit set
  // (0xF0) when the information field is valid. Byte 2 holds the sense key, bytes 3 to 6 the
  // 32-bit information field, and byte 7 the additional length (10). Bytes 12 and 13 hold ASC and
  // ASCQ.
  uint8_t sense[18] = {};
  sense[0] = o.informationValid ? 0xF0 : 0x70;
  sense[2] = o.senseKey;
  // The information field is stored most significant byte first; for example, 0x00012345 becomes
  // 00 01 23 45.
  sense[3] = uint8_t(o.information >> 24);
  sense[4] = uint8_t(o.information >> 16);
  sense[5] = uint8_t(o.information >> 8);
  sense[6] = uint8_t(o.information);
  sense[7] = 10;
  sense[12] = o.asc;
  sense[13] = o.ascq;
  // Copies the smallest of three lengths: the requested one, the 18 built bytes, and the room left
  // after the offset. For example, senseLength 32, recordSpace 60 and offset 48 copy 12 bytes.
  DWORD n = std::min<DWORD>({senseLength, DWORD(sizeof sense), recordSpace - senseOffset});
  std::memcpy(record + senseOffset, sense, n);
}

// A pass-through that failed moved nothing.
BOOL failPassThrough(LPDWORD returned, DWORD error) {
  // A failure clears the caller's count, unlike the NoByteCount success, which leaves it as it
  // was.
  if (returned) *returned = 0;
  return failWith(error);
}

// Shared by both pass-through forms once the data buffer is located.
template <class Record>
[[gnu::hot]] BOOL runPassThrough(platform::VolumeObject& volume, Record* record, uint8_t* data, DWORD outSize,
                                 LPDWORD returned) {
  // A CDB holds 1 to 16 bytes. Any other length is refused before the machine sees the command.
  if (record->CdbLength == 0 || record->CdbLength > 16) return failPassThrough(returned, ERROR_INVALID_PARAMETER);
  // The CDB is copied into a zeroed 16-byte array, so the command always carries a full-size CDB
  // whose unused tail is zero.
  uint8_t cdb[16] = {};
  std::memcpy(cdb, record->Cdb, record->CdbLength);
  // The request's time-out (seconds) goes with the command: the rig abandons it there, as Windows does.
  sim::Command command{cdb, record->DataIn == SCSI_IOCTL_DATA_IN ? sim::Direction::In : sim::Direction::Out, data,
                       record->DataTransferLength, uint64_t(record->TimeOutValue) * 1000};
  sim::Outcome o = platform::CurrentMachine().execute(volume.unit, command);
  // A transport failure carries its own Win32 error, and no status or sense is written into the
  // record.
  if (o.kind == sim::Outcome::Kind::TransportFailed) return failPassThrough(returned, o.lastError);
  // NoByteCount succeeds with good status but does not touch returned. volumeControl does not zero
  // the count for pass-throughs, so the caller sees whatever value it set before the call.
  if (o.kind == sim::Outcome::Kind::NoByteCount) {
    record->ScsiStatus = sim::StatusGood;
    lastError = 0;
    return TRUE;  // the caller's count stays as it was
  }
  // Any outcome that is not good becomes CHECK CONDITION with sense data. A good outcome reports
  // no sense, by zeroing SenseInfoLength.
  record->ScsiStatus = o.isGood() ? sim::StatusGood : sim::StatusCheckCondition;
  if (!o.isGood())
    fillSense(reinterpret_cast<uint8_t*>(record), outSize, record->SenseInfoOffset, record->SenseInfoLength, o);
  else
    record->SenseInfoLength = 0;
  // The count reported is the whole output buffer size, not the number of data bytes moved.
  if (returned) *returned = outSize;
  lastError = 0;
  return TRUE;
}

// The storage device descriptor of a unit: INQUIRY texts, USB bus, the drive's USB serial.
BOOL queryDeviceProperty(platform::VolumeObject& volume, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                         DWORD outSize, LPDWORD returned) {
  auto* query = static_cast<STORAGE_PROPERTY_QUERY*>(inBuffer);
  // Only a standard query for the device descriptor is answered. The input must reach the start of
  // AdditionalParameters, so that PropertyId and QueryType are both present.
  if (!query || inSize < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) ||
      query->PropertyId != StorageDeviceProperty || query->QueryType != PropertyStandardQuery)
    return failWith(ERROR_INVALID_FUNCTION);
  sim::Unit unit;
  sim::UsbIdentity usb;
  // A unit the machine can no longer describe fails with the machine's gone error.
  if (!platform::CurrentMachine().unitInfo(volume.unit, &unit, &usb)) return failWith(sim::GoneLastError);
  // Room for the descriptor header comes first. Strings are appended behind it, and their offsets
  // count from the start of the descriptor.
  std::vector<uint8_t> bytes(sizeof(STORAGE_DEVICE_DESCRIPTOR));
  // Appends the text with a terminating zero and returns where it starts. With a header of H bytes
  // and vendor "ABCD", the vendor starts at H and the product at H+5.
  auto addText = [&bytes](const std::string& text) {
    DWORD at = DWORD(bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return at;
  };
  STORAGE_DEVICE_DESCRIPTOR d{};
  d.Version = sizeof d;
  // Peripheral type 0x05 is a CD/DVD device and 0x00 a direct-access disk, following the SCSI
  // peripheral device types.
  d.DeviceType = unit.type == sim::UnitType::CdRom ? 0x05 : 0x00;
  d.RemovableMedia = 1;
  d.BusType = BusTypeUsb;
  d.VendorIdOffset = addText(unit.vendor);
  d.ProductIdOffset = addText(unit.product);
  d.ProductRevisionOffset = addText(unit.revision);
  // An offset of 0 means no serial number, so an empty serial adds no string.
  d.SerialNumberOffset = usb.serialNumber.empty() ? 0 : addText(usb.serialNumber);
  // Size counts the header and every string, so a caller whose buffer was too short learns how
  // much to allocate.
  d.Size = DWORD(bytes.size());
  // The header is copied in only now, once all its offsets and Size are known.
  std::memcpy(bytes.data(), &d, sizeof d);
  // The buffer must at least hold the fields before VendorIdOffset, which include Size, for a
  // partial answer to be of use.
  if (!outBuffer || outSize < offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset)) return failWith(ERROR_INSUFFICIENT_BUFFER);
  // As Windows does: as much of the descriptor as fits; Size tells what a full one needs.
  DWORD n = std::min<DWORD>(outSize, DWORD(bytes.size()));
  std::memcpy(outBuffer, bytes.data(), n);
  if (returned) *returned = n;
  lastError = 0;
  return TRUE;
}

// Serves DeviceIoControl on a unit volume: both SCSI pass-through forms, the device descriptor
// query, the media lock and eject. Any other code gives ERROR_INVALID_FUNCTION.
[[gnu::hot]] BOOL volumeControl(platform::VolumeObject& volume, DWORD code, LPVOID inBuffer, DWORD inSize,
                                LPVOID outBuffer, DWORD outSize, LPDWORD returned) {
  // A pass-through sets its count itself: a transport fault can leave it as the caller set it.
  const bool passThrough = code == IOCTL_SCSI_PASS_THROUGH_DIRECT || code == IOCTL_SCSI_PASS_THROUGH;
  // Every other code starts with a count of zero, so failures and successes without data report
  // nothing moved.
  if (returned && !passThrough) *returned = 0;
  sim::Machine& machine = platform::CurrentMachine();
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT: {
      auto* in = static_cast<SCSI_PASS_THROUGH_DIRECT*>(inBuffer);
      // The record must fit in both buffers and declare its own size in Length. Status and sense
      // are written into the copy in the output buffer.
      if (!in || inSize < sizeof *in || !outBuffer || outSize < sizeof *in || in->Length != sizeof *in)
        return failPassThrough(returned, ERROR_INVALID_PARAMETER);
      // In the direct form the data lives in the caller's own buffer, so a nonzero transfer length
      // needs that pointer.
      if (in->DataTransferLength && !in->DataBuffer) return failPassThrough(returned, ERROR_INVALID_PARAMETER);
      // Input and output may be the same buffer. Otherwise the record is copied to the output,
      // where the command updates it.
      if (outBuffer != inBuffer) std::memcpy(outBuffer, inBuffer, sizeof *in);
      auto* record = static_cast<SCSI_PASS_THROUGH_DIRECT*>(outBuffer);
      return runPassThrough(volume, record, static_cast<uint8_t*>(record->DataBuffer), outSize, returned);
    }
    case IOCTL_SCSI_PASS_THROUGH: {
      auto* in = static_cast<SCSI_PASS_THROUGH*>(inBuffer);
      if (!in || inSize < sizeof *in || !outBuffer || outSize < sizeof *in || in->Length != sizeof *in)
        return failPassThrough(returned, ERROR_INVALID_PARAMETER);
      // The data sits inside the buffers: it must fit the one it is read from or written to.
      uint64_t end = uint64_t(in->DataBufferOffset) + in->DataTransferLength;
      bool dataIn = in->DataIn == SCSI_IOCTL_DATA_IN;
      // The data must start after the record and end within the buffer it is read from (output for
      // data-in, input for data-out). It must also end within the output, since the command uses
      // it there. For example, offset 80 and length 512 end at 592, so outSize must be at least
      // 592.
      if (in->DataTransferLength && (in->DataBufferOffset < sizeof *in || end > (dataIn ? outSize : inSize) ||
                                     end > outSize))
        return failPassThrough(returned, ERROR_INVALID_PARAMETER);
      // Copies as much of the input as fits, so a data-out payload at DataBufferOffset reaches the
      // output copy that the command reads.
      if (outBuffer != inBuffer) std::memcpy(outBuffer, inBuffer, std::min(inSize, outSize));
      auto* record = static_cast<SCSI_PASS_THROUGH*>(outBuffer);
      // The data is taken from the output buffer in both directions.
      uint8_t* data = static_cast<uint8_t*>(outBuffer) + record->DataBufferOffset;
      return runPassThrough(volume, record, data, outSize, returned);
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: return queryDeviceProperty(volume, inBuffer, inSize, outBuffer, outSize, returned);
    case IOCTL_STORAGE_MEDIA_REMOVAL: {
      if (!inBuffer || inSize < sizeof(PREVENT_MEDIA_REMOVAL)) return failWith(ERROR_INVALID_PARAMETER);
      bool prevent = static_cast<const PREVENT_MEDIA_REMOVAL*>(inBuffer)->PreventMediaRemoval != 0;
      if (!machine.setMediaRemoval(volume.unit, prevent)) return failWith(sim::GoneLastError);
      lastError = 0;
      return TRUE;
    }
    case IOCTL_STORAGE_EJECT_MEDIA:
      if (!machine.ejectMedia(volume.unit)) return failWith(sim::GoneLastError);
      lastError = 0;
      return TRUE;
    default: return failWith(ERROR_INVALID_FUNCTION);
  }
}

// ---- Environment: what the process set, the variables Windows sets, then the host's ----

std::mutex envMutex;
// Variables the process sets, keyed in upper case so names match without regard to case. The map
// is seeded with Windows-style TEMP, TMP, USERPROFILE and OS, which hide the host's values.
// envMutex guards it.
std::map<std::string, std::string>& environment() {
  static std::map<std::string, std::string> env = {
      {"TEMP", "C:\\WINDOWS\\Temp"},
      {"TMP", "C:\\WINDOWS\\Temp"},
      {"USERPROFILE", "C:\\Documents and Settings\\Operator"},
      {"OS", "Windows_NT"},
  };
  return env;
}

bool wildcardMatch(const std::string& pattern, const char* name) {
  // *.* matches every name on Windows, also one without a dot.
  if (pattern == "*.*" || pattern == "*") return true;
  // FNM_CASEFOLD makes the match ignore case, as Windows names do.
  return fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0;
}

// Builds one find record. If stat fails, the record keeps zero attributes, size and times but
// still carries the name.
void fillFindData(const std::string& folder, const char* name, WIN32_FIND_DATAA* d) {
  std::memset(d, 0, sizeof *d);
  struct stat st;
  std::string full = folder + "/" + name;
  if (::stat(full.c_str(), &st) == 0) {
    // Only the directory, archive and read-only attributes are derived from the host.
    d->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (isReadOnly(st)) d->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    d->nFileSizeHigh = DWORD(size >> 32);
    d->nFileSizeLow = DWORD(size);
    // FILETIME: 100 ns units since 1601.
    uint64_t ft = (uint64_t(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL + st.st_mtim.tv_nsec / 100;
    // The low 32 bits come first, then the high ones, matching the FILETIME field order.
    d->ftLastWriteTime = {DWORD(ft), DWORD(ft >> 32)};
    // No creation time is read from the host, so all three times take the modification time.
    d->ftCreationTime = d->ftLastAccessTime = d->ftLastWriteTime;
  }
  // The name is cut to MAX_PATH - 1 characters. The memset left the last byte zero, so the name is
  // always terminated.
  std::strncpy(d->cFileName, name, MAX_PATH - 1);
}

}  // namespace

[[gnu::hot]] DWORD GetLastError() { return lastError; }
[[gnu::hot]] void SetLastError(DWORD code) { lastError = code; }

// Dispatches on what the name maps to: a host file, a unit volume, a named device, a file on a
// unit, or nothing valid. The security, flags and template arguments are ignored.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD,
                   HANDLE) {
  platform::MappedPath m = platform::MapPath(name);
  switch (m.kind) {
    case platform::MappedPath::Kind::Host: return openHostFile(m.host, access, share, disposition);
    case platform::MappedPath::Kind::Volume: return openVolume(m.letter, access);
    case platform::MappedPath::Kind::Device: {
      // OpenNamedDevice sets the error itself when no such device exists.
      auto device = platform::OpenNamedDevice(m.device);
      if (!device) return INVALID_HANDLE_VALUE;
      lastError = 0;
      return platform::InsertHandle(std::move(device));
    }
    case platform::MappedPath::Kind::UnitFile: return platform::UnitCreateFile(m, access, share, disposition);
    default: lastError = ERROR_INVALID_NAME; return INVALID_HANDLE_VALUE;
  }
}

// Only the table entry is removed. The object, and a file's descriptor, goes away when the last
// shared_ptr is released, so a call still running on another thread keeps it alive.
BOOL CloseHandle(HANDLE handle) {
  if (!platform::RemoveHandle(handle)) return failWith(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED*) {
  // The count is zeroed first, so every failure reports nothing read.
  if (read) *read = 0;
  auto file = hostFile(handle, GENERIC_READ);
  if (!file) return FALSE;
  // readAll is negative on a host error. A short count, including 0 at end of file, is a success,
  // as on Windows.
  int64_t done = sim::readAll(file->fd, buffer, toRead);
  if (done < 0) return failWith(errorFromErrno(errno));
  if (read) *read = DWORD(done);
  lastError = 0;
  return TRUE;
}

// The rig may hold the host's disk as full for a folder: a write there then fails as on a full disk.
static bool hostDiskHasRoom(int fd, DWORD bytes) {
  sim::Machine& machine = platform::CurrentMachine();
  if (!machine.hostDiskFull()) return true;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink(link, ec);
  return ec || machine.hostWriteFits(path.string(), bytes);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, OVERLAPPED*) {
  if (written) *written = 0;
  auto file = hostFile(handle, GENERIC_WRITE);
  if (!file) return FALSE;
  // The check comes before the write, so a refused write leaves the file unchanged.
  if (!hostDiskHasRoom(file->fd, toWrite)) return failWith(ERROR_DISK_FULL);
  // On success, all toWrite bytes are reported as written.
  if (!sim::writeAll(file->fd, buffer, toWrite)) return failWith(errorFromErrno(errno));
  if (written) *written = toWrite;
  lastError = 0;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  auto file = hostFile(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high part, the two halves form a signed 64-bit offset; high -1 with low 0xFFFFFFFE
  // gives -2. Without one, distance is sign-extended from 32 bits.
  int64_t offset = distanceHigh ? (int64_t(*distanceHigh) << 32) | uint32_t(distance) : int64_t(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    lastError = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  off_t pos = ::lseek(file->fd, offset, whence);
  if (pos < 0) {
    lastError = ERROR_INVALID_PARAMETER;  // a negative position, as Windows reports it
    return INVALID_SET_FILE_POINTER;
  }
  // The high half of the new position goes back through distanceHigh. A caller without it gets
  // only the low 32 bits.
  if (distanceHigh) *distanceHigh = LONG(uint64_t(pos) >> 32);
  lastError = 0;
  return DWORD(pos);
}

// A handle that is not an open file, or a failed fstat, reports ERROR_INVALID_HANDLE. A 5 GiB file
// gives high 1 and low 0x40000000.
DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  auto file = platform::LookupAs<platform::FileObject>(handle, platform::HandleObject::Kind::File);
  struct stat st;
  if (!file || ::fstat(file->fd, &st) != 0) {
    lastError = ERROR_INVALID_HANDLE;
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = DWORD(uint64_t(st.st_size) >> 32);
  lastError = 0;
  return DWORD(st.st_size);
}

// Cuts or extends the file to the current position. Any host failure is reported as
// ERROR_ACCESS_DENIED.
BOOL SetEndOfFile(HANDLE handle) {
  auto file = hostFile(handle);
  if (!file) return FALSE;
  off_t pos = ::lseek(file->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(file->fd, pos) != 0) return failWith(ERROR_ACCESS_DENIED);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  // A unit's volume: the rig writes every sector through at once, so there is nothing to flush
  // while the drive is there.
  if (auto volume = platform::LookupAs<platform::VolumeObject>(handle, platform::HandleObject::Kind::Volume))
    return platform::CurrentMachine().isConnected(volume->unit) ? TRUE : failWith(ERROR_DEVICE_NOT_CONNECTED);
  // Any handle other than a volume must be a host file.
  auto file = hostFile(handle);
  if (!file) return FALSE;
  ::fsync(file->fd);
  return TRUE;
}

// Unit files go to UnitFileCalls. A host file is refused when it is a folder, when it is
// read-only, or while any handle of this process has it open for reading or writing.
BOOL DeleteFileA(LPCSTR name) {
  if (isUnitFile(name)) return platform::UnitDeleteFile(platform::MapPath(name));
  std::string host;
  if (!hostPathOf(name, &host)) return FALSE;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return failErrno(host);
  if (S_ISDIR(st.st_mode) || isReadOnly(st)) return failWith(ERROR_ACCESS_DENIED);
  // Asking with no access and no sharing means any open handle that reads or writes the file
  // blocks the delete.
  if (!platform::ShareAllows(st.st_dev, st.st_ino, 0, 0)) return failWith(ERROR_SHARING_VIOLATION);
  if (::unlink(host.c_str()) != 0) return failErrno(host);
  return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  std::string src, dst;
  if (!hostPathOf(from, &src) || !hostPathOf(to, &dst)) return FALSE;
  struct stat st;
  if (::stat(src.c_str(), &st) != 0) return failErrno(src);
  // st is reused for the destination. An existing destination needs MOVEFILE_REPLACE_EXISTING and
  // must be a writable file, not a folder.
  if (::stat(dst.c_str(), &st) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return failWith(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(st.st_mode) || isReadOnly(st)) return failWith(ERROR_ACCESS_DENIED);
  }
  // A failure is reported against dst, so a missing destination folder reads as
  // ERROR_PATH_NOT_FOUND.
  if (::rename(src.c_str(), dst.c_str()) != 0) return failErrno(dst);
  return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  std::string src, dst;
  if (!hostPathOf(from, &src) || !hostPathOf(to, &dst)) return FALSE;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return failErrno(src);
  struct stat st;
  // An existing destination is refused when failIfExists is set or when it is read-only.
  if (::stat(dst.c_str(), &st) == 0 && (failIfExists || isReadOnly(st))) {
    ::close(in);
    return failWith(failIfExists ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
  }
  // O_TRUNC empties an existing destination. The 0644 mode applies only to a new one.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return failErrno(dst);
  }
  char buf[65536];
  int64_t n;
  bool ok = true;
  while ((n = sim::readAll(in, buf, sizeof buf)) > 0) ok = ok && sim::writeAll(out, buf, size_t(n));
  ::close(in);
  ::close(out);
  // Any read or write failure reports ERROR_WRITE_FAULT.
  if (!ok || n < 0) return failWith(ERROR_WRITE_FAULT);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, SECURITY_ATTRIBUTES*) {
  if (isUnitFile(name)) return platform::UnitCreateDirectory(platform::MapPath(name));
  std::string host;
  if (!hostPathOf(name, &host)) return FALSE;
  // EEXIST maps to ERROR_ALREADY_EXISTS here. parentMissing is true, so ENOENT reads as a missing
  // path.
  if (::mkdir(host.c_str(), 0755) != 0) return failWith(errno == EEXIST ? ERROR_ALREADY_EXISTS : errorFromErrno(errno, true));
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  if (isUnitFile(name)) return platform::UnitRemoveDirectory(platform::MapPath(name));
  std::string host;
  if (!hostPathOf(name, &host)) return FALSE;
  if (::rmdir(host.c_str()) != 0) return failErrno(host);
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
  if (isUnitFile(name)) return platform::UnitGetFileAttributes(platform::MapPath(name));
  std::string host;
  if (!hostPathOf(name, &host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    failErrno(host);
    return INVALID_FILE_ATTRIBUTES;
  }
  // The same attribute rules as fillFindData.
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (isReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  if (isUnitFile(name)) return platform::UnitSetFileAttributes(platform::MapPath(name), attributes);
  std::string host;
  if (!hostPathOf(name, &host)) return FALSE;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return failErrno(host);
  // Keeps the permission, setuid, setgid and sticky bits. Setting read-only clears every write
  // bit; clearing it restores only the owner's write bit.
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? mode & ~mode_t(0222) : mode | S_IWUSR;
  if (::chmod(host.c_str(), mode) != 0) return failErrno(host);
  return TRUE;
}

// Follows the Win32 string rule. With no buffer, or one that is too small, it returns the size
// needed including the terminator. Otherwise it copies the text with its terminator and returns
// the length without it. For "C:\X" (4 characters), size 4 returns 5 and size 5 copies it and
// returns 4.
static DWORD copyOut(const std::string& text, DWORD size, LPSTR buffer) {
  if (size <= text.size() || !buffer) return DWORD(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return DWORD(text.size());
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char cwd[4096];
  // If getcwd fails, for example on a path longer than the buffer, the host root is used.
  std::string host = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  return copyOut(platform::WindowsPathOfHost(host), size, buffer);
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  // Uses TMPDIR when it is set and not empty, else /tmp. The result always ends in a backslash.
  const char* tmp = std::getenv("TMPDIR");
  std::string host = tmp && *tmp ? tmp : "/tmp";
  std::string path = platform::WindowsPathOfHost(host);
  if (path.back() != '\\') path += '\\';
  return copyOut(path, size, buffer);
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  // Splits the pattern after its last \, / or :, and the folder part keeps that separator.
  // "C:\Data\*.txt" gives folder "C:\Data\" and name "*.txt"; a bare "*.txt" gives folder ".".
  std::string text = pattern ? pattern : "";
  size_t cut = text.find_last_of("\\/:");
  std::string folderPart = cut == std::string::npos ? "." : text.substr(0, cut + 1);
  std::string namePart = cut == std::string::npos ? text : text.substr(cut + 1);
  if (!namePart.empty() && isUnitFile(folderPart.c_str()))
    return platform::UnitFindFirstFile(platform::MapPath(folderPart.c_str()), namePart, data);
  std::string folder;
  // A pattern ending in a separator names no files and gives ERROR_FILE_NOT_FOUND. A folder that
  // does not map keeps the error hostPathOf set.
  if (namePart.empty() || !hostPathOf(folderPart.c_str(), &folder)) {
    if (namePart.empty()) lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    lastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<platform::FindObject>();
  // The whole listing is taken now, so later changes to the folder do not show in FindNextFileA.
  // readdir also returns "." and "..", which "*" matches.
  while (dirent* e = ::readdir(dir)) {
    if (!wildcardMatch(namePart, e->d_name)) continue;
    WIN32_FIND_DATAA d;
    fillFindData(folder, e->d_name, &d);
    find->entries.push_back(d);
  }
  ::closedir(dir);
  // No match reports ERROR_FILE_NOT_FOUND and creates no handle.
  if (find->entries.empty()) {
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  // The first entry has already been returned, so the cursor starts at the second.
  find->next = 1;
  lastError = 0;
  return platform::InsertHandle(std::move(find));
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA* data) {
  auto find = platform::LookupAs<platform::FindObject>(handle, platform::HandleObject::Kind::Find);
  if (!find) return failWith(ERROR_INVALID_HANDLE);
  if (find->next >= find->entries.size()) return failWith(ERROR_NO_MORE_FILES);
  *data = find->entries[find->next++];
  return TRUE;
}

// Only a find handle is closed here. A file or volume handle passed in is refused and stays open.
BOOL FindClose(HANDLE handle) {
  if (!platform::LookupAs<platform::FindObject>(handle, platform::HandleObject::Kind::Find))
    return failWith(ERROR_INVALID_HANDLE);
  platform::RemoveHandle(handle);
  return TRUE;
}

// The unit a program runs from, as LOCKWARDEN_MODULE_UNIT names it: a letter, or "cd" for the first
// CD-ROM unit that holds a file of the module's name (what starting it from that unit would do);
// 0 when the variable is not set or names no such unit.
static char moduleUnit(const std::string& moduleName) {
  const char* setting = std::getenv("LOCKWARDEN_MODULE_UNIT");
  if (!setting || !*setting) return 0;
  sim::Machine& machine = platform::CurrentMachine();
  std::string value = UpperAscii(setting);
  // The setting is upper-cased first, so "cd" and "e" are accepted as well.
  if (value.size() == 1 && value[0] >= 'A' && value[0] <= 'Z') return value[0];
  if (value != "CD") return 0;
  // Scans D to Y in order and returns the first CD-ROM unit whose file list finds the module name
  // by stat.
  for (char letter = 'D'; letter <= 'Y'; ++letter) {
    if (machine.driveType(letter) != DRIVE_CDROM) continue;
    auto files = machine.unitFiles(letter, nullptr);
    sim::UnitFileEntry entry;
    if (files && files->stat(moduleName, &entry) == sim::FileError::None) return letter;
  }
  return 0;
}

// The executable's host path, read once: a module's file name is the one it was loaded from.
static const std::string& executablePath() {
  // Computed on the first call only. readlink does not terminate the text, so the string is built
  // from the count n. A failure gives an empty path.
  static const std::string path = [] {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, size_t(n)) : std::string();
  }();
  return path;
}

DWORD GetModuleFileNameA(HMODULE, LPSTR buffer, DWORD size) {
  const std::string& exe = executablePath();
  if (exe.empty()) {
    lastError = ERROR_GEN_FAILURE;
    return 0;
  }
  std::string path = platform::WindowsPathOfHost(exe);
  size_t slash = path.find_last_of('\\');
  // A name with no dot after the last backslash gets ".exe" appended.
  if (path.find('.', slash) == std::string::npos) path += ".exe";
  // A program started from a unit's root: X:\Name.exe.
  if (char unit = moduleUnit(path.substr(slash + 1))) path = std::string(1, unit) + ":" + path.substr(slash);
  // A size of zero or a null buffer returns 0 without setting an error.
  if (size == 0 || !buffer) return 0;
  // As on Windows: a too small buffer gets the truncated name and ERROR_INSUFFICIENT_BUFFER.
  if (path.size() >= size) {
    std::memcpy(buffer, path.c_str(), size - 1);
    buffer[size - 1] = 0;
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  lastError = 0;
  return DWORD(path.size());
}

DWORD GetLogicalDrives() { return platform::CurrentMachine().logicalDrives(); }

UINT GetDriveTypeA(LPCSTR root) {
  // Only a letter followed by a colon is accepted, and the letter is upper-cased before the
  // machine is asked.
  if (!root || !std::isalpha(static_cast<unsigned char>(root[0])) || root[1] != ':') return DRIVE_NO_ROOT_DIR;
  return platform::CurrentMachine().driveType(static_cast<char>(std::toupper(static_cast<unsigned char>(root[0]))));
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  // Only the plain OSVERSIONINFOA size is accepted; any other size is refused.
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return failWith(ERROR_INVALID_PARAMETER);
  // The numbers come from the rig's configured Windows version, not from the host.
  sim::WindowsInfo w = sim::windowsInfo(platform::CurrentMachine().windows());
  info->dwMajorVersion = w.major;
  info->dwMinorVersion = w.minor;
  info->dwBuildNumber = w.build;
  info->dwPlatformId = w.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // The memset comes first, so the string stays terminated even when the service-pack text fills
  // the field.
  std::strncpy(info->szCSDVersion, w.servicePack, sizeof info->szCSDVersion - 1);
  return TRUE;
}

// Read from the machine's clock rather than the host's, and cut to 32 bits, so it wraps.
DWORD GetTickCount() { return DWORD(platform::CurrentMachine().clock().nowMs()); }

void OutputDebugStringA(LPCSTR text) {
  // The debugger's trace: on the host's standard error when LOCKWARDEN_DEBUG is set.
  if (text && std::getenv("LOCKWARDEN_DEBUG")) std::fprintf(stderr, "%s\n", text);
}

// Goes through the same machine clock that GetTickCount reads.
void Sleep(DWORD milliseconds) { platform::CurrentMachine().clock().sleepMs(milliseconds); }

// Unlike GetTickCount, this gives the host's real local time; milliseconds come from the
// nanosecond field.
void GetLocalTime(SYSTEMTIME* t) {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  ::localtime_r(&ts.tv_sec, &local);
  t->wYear = WORD(local.tm_year + 1900);
  t->wMonth = WORD(local.tm_mon + 1);
  t->wDayOfWeek = WORD(local.tm_wday);
  t->wDay = WORD(local.tm_mday);
  t->wHour = WORD(local.tm_hour);
  t->wMinute = WORD(local.tm_min);
  t->wSecond = WORD(local.tm_sec);
  t->wMilliseconds = WORD(ts.tv_nsec / 1000000);
}

LANGID GetSystemDefaultLangID() { return platform::CurrentMachine().languageId(); }

namespace {

// The variables Windows itself sets, as the rig's Windows version sets them (Windows 98 has no
// SystemDrive and its command interpreter is COMMAND.COM; Windows 2000 lives in WINNT).
bool systemVariable(const std::string& upperName, std::string* value) {
  // Built from the rig's Windows version and the machine's system letter.
  sim::WindowsVersion v = platform::CurrentMachine().windows();
  std::string drive(1, sim::Machine::SystemLetter);
  drive += ':';
  std::string root = drive + (v == sim::WindowsVersion::Win2000 ? "\\WINNT" : "\\WINDOWS");
  // Windows 98 gets COMMAND.COM under the Windows folder; the others get system32\cmd.exe. On
  // Windows 98, SYSTEMDRIVE and SYSTEMROOT return false, so the lookup falls through to the host
  // environment.
  if (upperName == "COMSPEC") *value = v == sim::WindowsVersion::Win98 ? root + "\\COMMAND.COM" : root + "\\system32\\cmd.exe";
  else if (upperName == "WINDIR") *value = root;
  else if (upperName == "SYSTEMDRIVE" && v != sim::WindowsVersion::Win98) *value = drive;
  else if (upperName == "SYSTEMROOT" && v != sim::WindowsVersion::Win98) *value = root;
  else return false;
  return true;
}

}  // namespace

// Lookup order: the process map (seeds included), then the variables Windows sets, then the host
// environment under the exact name given, where case matters. A name found nowhere gives
// ERROR_ENVVAR_NOT_FOUND and returns 0.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name) return 0;
  std::string value;
  {
    std::lock_guard lock(envMutex);
    auto& env = environment();
    auto it = env.find(UpperAscii(name));
    if (it != env.end()) {
      value = it->second;
    } else if (systemVariable(UpperAscii(name), &value)) {
    } else if (const char* host = std::getenv(name)) {
      value = host;
    } else {
      lastError = ERROR_ENVVAR_NOT_FOUND;
      return 0;
    }
  }
  // The copy runs after the lock is released, on a private copy of the value.
  return copyOut(value, size, buffer);
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  if (!name || !*name) return failWith(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(envMutex);
  auto& env = environment();
  // A null value erases the name. An erased seed such as TEMP then falls through to systemVariable
  // and the host environment.
  if (value)
    env[UpperAscii(name)] = value;
  else
    env.erase(UpperAscii(name));
  return TRUE;
}

[[gnu::hot]] BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                                  DWORD outSize, LPDWORD returned, OVERLAPPED*) {
  // Routes by handle kind: volumes go to volumeControl and named devices to NamedDeviceControl.
  // File and find handles give ERROR_INVALID_FUNCTION.
  auto object = platform::LookupHandle(device);
  if (!object) return failWith(ERROR_INVALID_HANDLE);
  if (object->kind == platform::HandleObject::Kind::Volume)
    return volumeControl(static_cast<platform::VolumeObject&>(*object), code, inBuffer, inSize, outBuffer, outSize,
                         returned);
  if (object->kind == platform::HandleObject::Kind::Device)
    return platform::NamedDeviceControl(static_cast<platform::DeviceObject&>(*object), code, inBuffer, inSize,
                                        outBuffer, outSize, returned);
  return failWith(ERROR_INVALID_FUNCTION);
}
