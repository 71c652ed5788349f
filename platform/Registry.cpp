// The rig backend of the registry reads: keys and values of the rig's registry (what it derives
// from the plugged drives and its own entries), under the local-machine root.
//
// Entry points: RegOpenKeyExA RegEnumKeyA RegQueryValueExA RegCloseKey
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/Rig.h"
#include "platform/winreg.h"
#include "sim/Machine.h"

namespace {

const char* const LocalMachine = "HKLM";

// Open keys by handle value; each holds the key's path, so that it reads the registry as it is at
// the moment of each call.
struct KeyTable {
  std::mutex mutex;
  std::map<uintptr_t, std::string> paths;
  uintptr_t next = 0x4000;
};

KeyTable& keys() {
  static KeyTable t;
  return t;
}

bool pathOf(HKEY key, std::string* path) {
  if (key == HKEY_LOCAL_MACHINE) {
    *path = LocalMachine;
    return true;
  }
  KeyTable& t = keys();
  std::lock_guard lock(t.mutex);
  auto it = t.paths.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.paths.end()) return false;
  *path = it->second;
  return true;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  if (subKey && *subKey) {
    if (subKey[0] == '\\') return ERROR_BAD_PATHNAME;
    path += std::string("\\") + subKey;
  }
  auto view = platform::CurrentMachine().usbView();
  if (!view->registry.find(path)) return ERROR_FILE_NOT_FOUND;
  KeyTable& t = keys();
  std::lock_guard lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.paths.emplace(value, path);
  *result = reinterpret_cast<HKEY>(value);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  auto view = platform::CurrentMachine().usbView();
  const sim::RegistryTree::Key* k = view->registry.find(path);
  if (!k) return ERROR_FILE_NOT_FOUND;  // deleted while open
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = k->subkeys.begin();
  std::advance(it, index);
  const std::string& sub = it->second->name;
  if (!name || sub.size() + 1 > nameSize) return ERROR_MORE_DATA;
  std::memcpy(name, sub.c_str(), sub.size() + 1);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data, LPDWORD size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  auto view = platform::CurrentMachine().usbView();
  const sim::RegistryTree::Key* k = view->registry.find(path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  auto it = k->values.find(valueName ? valueName : "");
  if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
  const sim::RegistryValue& v = it->second;
  if (type) *type = v.type;
  DWORD bytes = DWORD(v.data.size());
  if (!data) {
    if (size) *size = bytes;
    return ERROR_SUCCESS;
  }
  if (*size < bytes) {
    *size = bytes;
    return ERROR_MORE_DATA;
  }
  if (bytes) std::memcpy(data, v.data.data(), bytes);
  *size = bytes;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  KeyTable& t = keys();
  std::lock_guard lock(t.mutex);
  return t.paths.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
