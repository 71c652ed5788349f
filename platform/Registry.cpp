// The rig backend of the registry: keys and values of the rig's registry (what it derives from the
// plugged drives and its own entries), under the local-machine and current-user roots. Writes
// become the rig's own entries, kept in rig.ini.
//
// Entry points: RegOpenKeyExA RegEnumKeyA RegQueryValueExA RegCloseKey RegCreateKeyExA
// RegSetValueExA RegDeleteValueA
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/Rig.h"
#include "platform/winreg.h"
#include "sim/Machine.h"

namespace {

// Root names that start every stored key path, as in HKLM\SOFTWARE\X; pathOf maps the two
// predefined handles to them.
const char* const LocalMachine = "HKLM";
const char* const CurrentUser = "HKCU";

// Open keys by handle value; each holds the key's path, so that it reads the registry as it is at
// the moment of each call.
struct KeyTable {
  // Guards both paths and next, since registry calls may come from several threads at once.
  std::mutex mutex;
  // A handle holds only a path, so a key removed after opening makes later calls on the handle
  // fail at lookup rather than read stale data.
  std::map<uintptr_t, std::string> paths;
  // Each open takes this value and moves it 4 further, so two opens of one path get distinct
  // handles, each needing its own RegCloseKey.
  uintptr_t next = 0x4000;
};

// Function-local static, so the table is built on first use, and C++ makes that construction
// thread-safe.
KeyTable& keys() {
  static KeyTable t;
  return t;
}

// The predefined roots need no table entry. Other handles are looked up under the lock, and the
// path is copied out so that no lock is held while the registry is read.
bool pathOf(HKEY key, std::string* path) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    *path = key == HKEY_LOCAL_MACHINE ? LocalMachine : CurrentUser;
    return true;
  }
  KeyTable& t = keys();
  std::lock_guard lock(t.mutex);
  auto it = t.paths.find(reinterpret_cast<uintptr_t>(key));
  if (it == t.paths.end()) return false;
  *path = it->second;
  return true;
}

// The path of key's subKey; false for a key that is not open or a sub-key from the root.
LSTATUS subKeyPath(HKEY key, LPCSTR subKey, std::string* path) {
  // A null or empty subKey yields the key's own path. Otherwise it is appended after a backslash:
  // HKLM with "SOFTWARE\X" becomes "HKLM\SOFTWARE\X".
  if (!pathOf(key, path)) return ERROR_INVALID_HANDLE;
  if (subKey && *subKey) {
    if (subKey[0] == '\\') return ERROR_BAD_PATHNAME;
    *path += std::string("\\") + subKey;
  }
  return ERROR_SUCCESS;
}

// Does not check that the path exists; each caller looks it up or creates it first.
HKEY openHandle(const std::string& path) {
  KeyTable& t = keys();
  std::lock_guard lock(t.mutex);
  uintptr_t value = t.next;
  t.next += 4;
  t.paths.emplace(value, path);
  return reinterpret_cast<HKEY>(value);
}

// "hex(TYPE):BYTES", the rig entry that holds exactly these bytes of this type.
std::string valueSpec(DWORD type, const BYTE* data, DWORD size) {
  // Lower-case hex, one space between bytes: type 4 with bytes 0x01 0xAB gives "hex(4):01 ab", and
  // size 0 gives "hex(4):".
  static const char digits[] = "0123456789abcdef";
  std::string spec = "hex(" + std::to_string(type) + "):";
  for (DWORD i = 0; i < size; ++i) {
    if (i) spec += ' ';
    spec += digits[data[i] >> 4];
    spec += digits[data[i] & 15];
  }
  return spec;
}

}  // namespace

// The result is cleared first so that every failure leaves it null. Options and access mask are
// ignored; the key must exist in the rig's registry at the moment of the call.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path;
  if (LSTATUS code = subKeyPath(key, subKey, &path); code != ERROR_SUCCESS) return code;
  auto view = platform::CurrentMachine().usbView();
  if (!view->registry.find(path)) return ERROR_FILE_NOT_FOUND;
  *result = openHandle(path);
  return ERROR_SUCCESS;
}

// An existing key is simply opened; a missing one is written as a "key" entry through
// setRegistryEntry. A failed write becomes ERROR_ACCESS_DENIED, and its text is dropped. Class,
// options, access mask and security are ignored.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR, DWORD, REGSAM, SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
  if (!result || reserved) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::string path, error;
  if (LSTATUS code = subKeyPath(key, subKey, &path); code != ERROR_SUCCESS) return code;
  sim::Machine& machine = platform::CurrentMachine();
  bool exists = machine.usbView()->registry.find(path) != nullptr;
  if (!exists && !machine.setRegistryEntry(path, "key", &error)) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = openHandle(path);
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  // Types above REG_QWORD are refused, and data may be null only for size 0; the bytes are then
  // stored as given, whatever the type.
  if (reserved || type > REG_QWORD || (size && !data)) return ERROR_INVALID_PARAMETER;
  std::string path, error;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  sim::Machine& machine = platform::CurrentMachine();
  // A handle that is still open but whose key is gone gets ERROR_KEY_DELETED.
  if (!machine.usbView()->registry.find(path)) return ERROR_KEY_DELETED;
  // Values live at "path|name"; a null name stands for the key's default value, stored under the
  // empty name.
  std::string where = path + "|" + (valueName ? valueName : "");
  return machine.setRegistryEntry(where, valueSpec(type, data, size), &error) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::string path, error;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  sim::Machine& machine = platform::CurrentMachine();
  const sim::RegistryTree::Key* k = machine.usbView()->registry.find(path);
  if (!k) return ERROR_KEY_DELETED;
  // A value that is absent fails here, so a "delete" entry is written only for a value that
  // exists.
  if (!k->values.count(valueName ? valueName : "")) return ERROR_FILE_NOT_FOUND;
  std::string where = path + "|" + (valueName ? valueName : "");
  return machine.setRegistryEntry(where, "delete", &error) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  std::string path;
  if (!pathOf(key, &path)) return ERROR_INVALID_HANDLE;
  auto view = platform::CurrentMachine().usbView();
  const sim::RegistryTree::Key* k = view->registry.find(path);
  if (!k) return ERROR_FILE_NOT_FOUND;  // deleted while open
  // Index counts sub-keys in the container's iteration order; std::advance walks there step by
  // step.
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = k->subkeys.begin();
  std::advance(it, index);
  const std::string& sub = it->second->name;
  // nameSize must include the terminating zero: "USB" needs 4. A null buffer also gets
  // ERROR_MORE_DATA.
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
  // A null data buffer is a size query: *size gets the value's length and the call succeeds.
  if (!data) {
    if (size) *size = bytes;
    return ERROR_SUCCESS;
  }
  // When the buffer is too small nothing is copied; a 10-byte value with *size 8 sets *size to 10
  // and returns ERROR_MORE_DATA, with *type already filled in.
  if (*size < bytes) {
    *size = bytes;
    return ERROR_MORE_DATA;
  }
  if (bytes) std::memcpy(data, v.data.data(), bytes);
  *size = bytes;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  // The predefined roots close successfully without any entry; an unknown or already closed handle
  // gets ERROR_INVALID_HANDLE.
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  KeyTable& t = keys();
  std::lock_guard lock(t.mutex);
  return t.paths.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
