// The process-wide handle table and Windows share-mode checks between open files.
#include "platform/Handles.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Handle values only grow, so the entries stay sorted by value as they are appended; every call
// with a handle looks it up, and one array keeps that search on a page or two.
using Entry = std::pair<uintptr_t, std::shared_ptr<HandleObject>>;
struct Table {
  std::mutex mutex;
  std::vector<Entry> objects;
  uintptr_t next = 0x100;

  std::vector<Entry>::iterator find(HANDLE handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    auto it = std::lower_bound(objects.begin(), objects.end(), value,
                               [](const Entry& e, uintptr_t v) { return e.first < v; });
    return it != objects.end() && it->first == value ? it : objects.end();
  }
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

FileObject::~FileObject() {
  if (fd >= 0) ::close(fd);
}

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;  // Windows handle values are multiples of four
  t.objects.emplace_back(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

[[gnu::hot]] std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.find(handle);
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<HandleObject> object;
  Table& t = table();
  {
    std::lock_guard lock(t.mutex);
    auto it = t.find(handle);
    if (it == t.objects.end()) return false;
    object = std::move(it->second);
    t.objects.erase(it);
  }
  return true;  // the object closes when its last user lets go, outside the lock
}

bool ShareAllows(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (auto& [value, object] : t.objects) {
    if (object->kind != HandleObject::Kind::File) continue;
    auto* f = static_cast<FileObject*>(object.get());
    if (f->dev != dev || f->ino != ino) continue;
    // Each side must allow what the other does.
    if ((access & GENERIC_READ) && !(f->share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(f->share & FILE_SHARE_WRITE)) return false;
    if ((f->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
    if ((f->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

}  // namespace platform
