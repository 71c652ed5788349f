// The handle table behind HANDLE values: files, unit volumes (their object is the volume code's own),
// find searches and devices.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/windows.h"

namespace platform {

struct HandleObject {
  enum class Kind { File, Volume, Find, Device };
  explicit HandleObject(Kind k) : kind(k) {}
  virtual ~HandleObject() = default;
  const Kind kind;
};

struct FileObject : HandleObject {
  FileObject() : HandleObject(Kind::File) {}
  ~FileObject() override;
  int fd = -1;
  DWORD access = 0;
  DWORD share = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};

struct FindObject : HandleObject {
  FindObject() : HandleObject(Kind::Find) {}
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

// A named device (\\.\NAME) that something other than a unit volume answers.
struct DeviceObject : HandleObject {
  DeviceObject() : HandleObject(Kind::Device) {}
  std::string name;
};

HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// nullptr (and ERROR_INVALID_HANDLE) for a value that is no open handle.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle, HandleObject::Kind kind) {
  auto object = LookupHandle(handle);
  if (!object || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
bool RemoveHandle(HANDLE handle);

// Windows share checking between the open handles of this process on one host file.
bool ShareAllows(dev_t dev, ino_t ino, DWORD access, DWORD share);

}  // namespace platform
