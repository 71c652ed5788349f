// The USB walk over host controllers and hubs, the drive-letter search through the device tree and
// the registry, and the link check after a restart.
#include "driveaccess/Uenum.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/CaseFold.h"
#include "platform/setupapi.h"
#include "platform/usbioctl.h"
#include "platform/winreg.h"

UsbDriveRow UsbDriveTable[UsbDriveTableSize];
int32_t UsbDriveCount = 0;
uint16_t SearchVid = 0, SearchPid = 0, AltVid = DefaultAltVid, AltPid = DefaultAltPid;
std::unique_ptr<TLog> EnumLog;

namespace {

constexpr int ControllerNames = 10;        // \\.\HCD0 .. \\.\HCD9
constexpr int DriverKeyAttempts = 500;     // about five seconds for a drive still being set up
constexpr DWORD DriverKeyPauseMs = 10;
constexpr DWORD MaxNameRecord = 4096;      // a longer name answer is not believed
constexpr DWORD MaxInterfaceDetail = 4096;
constexpr DWORD ConnectionBufferSize = 512;  // the record and the pipe records after it
constexpr size_t PropertyBufferSize = 512;
constexpr size_t InstanceNameSize = 128;   // sub-key names of at most 127 characters
constexpr size_t DriverValueSize = 256;
constexpr size_t ParentIdSize = 128;
constexpr DWORD MaxMountedValue = 1024;    // longer mounted-device entries are passed over
constexpr DWORD MountedDumpBytes = 128;
constexpr ULONG MaxRemovalList = 65536;    // characters
constexpr int MaxTreeSteps = 65536;        // a device tree walk never takes longer
constexpr DWORD MaxInstances = 4096;

const char* const EnumUsbKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";
const char* const EnumKey = "SYSTEM\\CurrentControlSet\\Enum\\";
const char* const MountedDevicesKey = "SYSTEM\\MountedDevices";
const char* const Separator = "==============";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

void trace(TLog* log, const std::string& line) {
  if (log) log->Add(line, false);
}

std::string upper(std::string s) { return UpperAscii(std::move(s)); }

bool sameText(const std::string& a, const std::string& b) { return SameAsciiText(a, b); }

// Closes a handle when the step that took it ends.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  bool open(const std::string& path) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key_) == ERROR_SUCCESS;
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

HANDLE openDevice(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// A text value of at most maxBytes: it must be a text, fit, and hold at least its text.
bool readText(HKEY key, const char* name, size_t maxBytes, std::string* out) {
  std::vector<char> buf(maxBytes, 0);
  DWORD type = 0, size = DWORD(maxBytes);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  *out = std::string(buf.data(), strnlen(buf.data(), size));
  return true;
}

// A name request in two steps: a probe of probeSize bytes learns the record's length, then the
// record itself. The port goes into the first 32 bits for hub requests (port 0: a controller's
// request, which takes no input).
std::string queryName(HANDLE h, DWORD code, ULONG port, DWORD probeSize, DWORD nameOffset, DWORD minLength,
                      TLog* log) {
  std::vector<uint8_t> probe(probeSize, 0);
  std::memcpy(probe.data(), &port, sizeof port);
  DWORD returned = 0;
  bool hubRequest = port != 0;
  if (!DeviceIoControl(h, code, hubRequest ? probe.data() : nullptr, hubRequest ? probeSize : 0, probe.data(),
                       probeSize, &returned, nullptr))
    return {};
  ULONG actual = 0;
  std::memcpy(&actual, probe.data() + nameOffset - sizeof actual, sizeof actual);
  if (actual <= minLength) return {};
  if (actual > MaxNameRecord) {
    trace(log, format("name record of %u bytes is not believed: skipped", unsigned(actual)));
    return {};
  }
  std::vector<uint8_t> record(actual, 0);
  std::memcpy(record.data(), &port, sizeof port);
  if (!DeviceIoControl(h, code, hubRequest ? record.data() : nullptr, hubRequest ? actual : 0, record.data(), actual,
                       &returned, nullptr))
    return {};
  ULONG answered = 0;
  std::memcpy(&answered, record.data() + nameOffset - sizeof answered, sizeof answered);
  if (answered > actual) {
    trace(log, format("name claims %u bytes in a record of %u: skipped", unsigned(answered), unsigned(actual)));
    return {};
  }
  DWORD end = std::min<DWORD>(returned, actual);
  if (end <= nameOffset) return {};
  std::vector<WCHAR> units((end - nameOffset) / sizeof(WCHAR));
  std::memcpy(units.data(), record.data() + nameOffset, units.size() * sizeof(WCHAR));
  return WideToAnsiAlloc(units.data(), units.size());
}

bool getConnection(HANDLE hub, ULONG port, USB_NODE_CONNECTION_INFORMATION* info) {
  uint8_t buf[ConnectionBufferSize] = {};
  std::memcpy(buf, &port, sizeof port);
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buf, sizeof buf, buf, sizeof buf, &returned,
                       nullptr))
    return false;
  std::memcpy(info, buf, sizeof *info);
  return true;
}

void forgetWalkSnapshot();

// Up to 500 attempts, 10 ms apart on the rig's clock: the system may still be setting the device up.
std::string waitForDriverKey(HANDLE hub, ULONG port, TLog* log, const char* attemptLine) {
  for (int attempt = 0; attempt < DriverKeyAttempts; ++attempt) {
    trace(log, attemptLine);
    std::string key = GetDriverKeyName(hub, port, log);
    if (!key.empty()) return key;
    Sleep(DriverKeyPauseMs);
    forgetWalkSnapshot();  // the system is still setting a device up: what the walk read may be old
  }
  return {};
}

bool rowExists(const std::string& hubPath, ULONG port) {
  for (int i = 0; i < UsbDriveCount; ++i)
    if (UsbDriveTable[i].Port == port && sameText(UsbDriveTable[i].HubName, hubPath)) return true;
  return false;
}

// The pair that selects the device: 1 for the second pair, 0 for the search pair, -1 for neither.
int selectingPair(uint16_t vid, uint16_t pid) {
  if (!(AltVid == 0 && AltPid == 0) && vid == AltVid && pid == AltPid) return 1;
  if (!(SearchVid == 0 && SearchPid == 0) && vid == SearchVid && pid == SearchPid) return 0;
  return -1;
}

void appendRow(const std::string& hubPath, ULONG port, const USB_DEVICE_DESCRIPTOR& d, const char* letters, int alt) {
  UsbDriveRow& row = UsbDriveTable[UsbDriveCount++];
  std::memset(&row, 0, sizeof row);
  row.Port = port;
  row.Vid = d.idVendor;
  row.Pid = d.idProduct;
  std::memcpy(row.HubName, hubPath.c_str(), std::min<size_t>(hubPath.size(), HubNameSize - 1));
  std::memcpy(row.Letters, letters, DriveLetterCount);
  row.AltIdMatch = uint32_t(alt);
}

// Looks at one port: walks a hub behind it, or makes a row for a selected drive.
void scanPort(const std::string& hubPath, HANDLE hub, ULONG port, std::vector<std::string>& trail) {
  TLog* log = EnumLog.get();
  USB_NODE_CONNECTION_INFORMATION info;
  if (!getConnection(hub, port, &info)) {
    trace(log, format("port %u: no connection information: skipped", unsigned(port)));
    return;
  }
  if (info.DeviceIsHub) {
    std::string name = GetExternalHubName(hub, port, log);
    if (!name.empty()) {
      EnumerateHub(name, trail);
      return;
    }
  }
  const USB_DEVICE_DESCRIPTOR& d = info.DeviceDescriptor;
  trace(log, format("VID = %.4x ; PID = %.4x", d.idVendor, d.idProduct));
  int alt = selectingPair(d.idVendor, d.idProduct);
  if (alt < 0) return;
  if (info.ConnectionStatus != DeviceConnected || info.DeviceIsHub) {
    trace(log, format("port %u: not a connected device (status %u): skipped", unsigned(port),
                      unsigned(info.ConnectionStatus)));
    return;
  }
  if (rowExists(hubPath, port)) {
    trace(log, format("port %u of %s: found already", unsigned(port), hubPath.c_str()));
    return;
  }
  std::string key = waitForDriverKey(hub, port, log, "GetDriverKeyName...");
  if (key.empty()) {
    trace(log, format("port %u: no driver key: skipped", unsigned(port)));
    return;
  }
  char letters[DriveLetterCount] = {};
  if (!GetDriverLetter(d.idVendor, d.idProduct, key, letters, log)) return;
  appendRow(hubPath, port, d, letters, alt);
}

void ScanHubPorts(const std::string& hubPath, HANDLE hub, int portCount, std::vector<std::string>& trail) {
  for (int port = 1; port <= portCount; ++port) {
    if (UsbDriveCount >= MaxUsbDriveRows) {
      trace(EnumLog.get(), format("%d devices found: the walk takes no more", MaxUsbDriveRows));
      return;
    }
    scanPort(hubPath, hub, ULONG(port), trail);
  }
}

std::string interfaceDetailPath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data) {
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailA(set, data, nullptr, 0, &required, nullptr);
  if (required <= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + 1 || required > MaxInterfaceDetail) return {};
  std::vector<uint8_t> buf(required + 1, 0);  // one more: the path stays terminated
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buf.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set, data, detail, required, nullptr, nullptr)) return {};
  constexpr size_t at = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  const char* path = reinterpret_cast<const char*>(buf.data() + at);
  return std::string(path, strnlen(path, required - at));
}

void walkInterfaces() {
  TLog* log = EnumLog.get();
  // Windows 98, ME and 2000 name controllers by their interfaces too.
  trace(log, "GetWinVer()<VER_WINXP...(98" "\xA1\x42" "ME" "\xA1\x42" "2000)");
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HOST_CONTROLLER, index, &data);
       ++index) {
    trace(log, format("index = %d", int(index)));
    std::string path = interfaceDetailPath(set, &data);
    trace(log, "deviceDetailData->DevicePath = " + path);
    if (path.empty()) continue;
    Handle controller(openDevice(path));
    if (controller.valid()) EnumerateHostController(controller.get());
  }
  SetupDiDestroyDeviceInfoList(set);
}

// The disk form of a removal relation, ...Signature<hex>Offset<hex>Length...: the signature and
// the partition's offset as the mounted-device entry of the partition begins, least significant
// byte first. Empty when the relation is not of that form or its numbers cannot be read.
std::vector<uint8_t> diskPattern(const std::string& relation) {
  size_t sig = relation.find("Signature");
  size_t off = sig == std::string::npos ? sig : relation.find("Offset", sig);
  size_t len = off == std::string::npos ? off : relation.find("Length", off);
  if (len == std::string::npos) return {};
  auto number = [](const std::string& text, size_t maxDigits, uint64_t* value) {
    if (text.empty() || text.size() > maxDigits) return false;
    for (char c : text)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *value = std::strtoull(text.c_str(), nullptr, 16);
    return true;
  };
  uint64_t signature = 0, offset = 0;
  size_t sigStart = sig + std::strlen("Signature"), offStart = off + std::strlen("Offset");
  if (!number(relation.substr(sigStart, off - sigStart), 8, &signature) ||
      !number(relation.substr(offStart, len - offStart), 16, &offset))
    return {};
  std::vector<uint8_t> pattern;
  for (int i = 0; i < 4; ++i) pattern.push_back(uint8_t(signature >> (8 * i)));
  for (int i = 0; i < 8; ++i) pattern.push_back(uint8_t(offset >> (8 * i)));
  return pattern;
}

// The text of a mounted-device entry: the low byte of each UTF-16 unit, up to the first unit whose
// low byte is zero (the binary form of a disk entry gives a short, meaningless text).
std::string mountedText(const std::vector<uint8_t>& value) {
  std::string text;
  text.reserve(value.size() / 2);
  for (size_t i = 0; i + 1 < value.size() && value[i] != 0; i += 2) text += char(value[i]);
  return text;
}

// The mounted-device entry of a letter; false (with the reason logged) when it is missing, not
// binary, or longer than any entry Windows writes.
bool readMountedValue(HKEY key, char letter, TLog* log, std::vector<uint8_t>* value) {
  std::string name = format("\\DosDevices\\%c:", letter);
  trace(log, name);
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_BINARY || size > MaxMountedValue) {
    trace(log, format("%s: type %u, %u bytes: passed over", name.c_str(), unsigned(type), unsigned(size)));
    return false;
  }
  value->assign(size, 0);
  if (RegQueryValueExA(key, name.c_str(), nullptr, &type, value->data(), &size) != ERROR_SUCCESS) return false;
  value->resize(size);
  return true;
}

// Depth-first, pre-order, from start onwards: the node whose driver property is driverKey. The
// search goes on past start's own subtree and ends at the root.
bool findNodeByDriver(DEVINST start, const std::string& driverKey, TLog* log, DEVINST* found) {
  DEVINST node = start;
  for (int step = 0; step < MaxTreeSteps; ++step) {
    trace(log, "GetDriverLetter->CM_Get_DevNode_Registry_Property(CM_DRP_DRIVER)...");
    char driver[PropertyBufferSize] = {};
    ULONG length = sizeof driver - 1;
    if (CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_DRIVER, nullptr, driver, &length, 0) == CR_SUCCESS &&
        sameText(driver, driverKey)) {
      *found = node;
      return true;
    }
    trace(log, "GetDriverLetter->CM_Get_Child...");
    DEVINST next = 0;
    if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
      node = next;
      continue;
    }
    while (CM_Get_Sibling(&next, node, 0) != CR_SUCCESS) {
      DEVINST parent = 0;
      if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return false;
      node = parent;
      if (++step >= MaxTreeSteps) return false;
    }
    node = next;
  }
  return false;
}

// The first removal relation of a unit; empty when it has none, false when the list cannot be read.
bool firstRemovalRelation(const std::string& unitId, TLog* log, std::string* relation) {
  relation->clear();
  trace(log, "GetDriverLetter->CM_Get_Device_ID_List_Size...");
  ULONG length = 0;
  if (CM_Get_Device_ID_List_SizeA(&length, unitId.c_str(), CM_GETIDLIST_FILTER_REMOVALRELATIONS) != CR_SUCCESS)
    length = 0;
  if (length == 0) return true;
  if (length > MaxRemovalList) return false;
  trace(log, "GetDriverLetter->CM_Get_Device_ID_List...");
  std::vector<char> list(length + 1, 0);
  if (CM_Get_Device_ID_ListA(unitId.c_str(), list.data(), length, CM_GETIDLIST_FILTER_REMOVALRELATIONS) != CR_SUCCESS)
    return false;
  *relation = list.data();
  trace(log, "Removal relation : " + *relation);
  return true;
}

// The text that a unit's mounted-device entry must hold; false when it cannot be had.
bool unitMatchText(const std::string& unitId, TLog* log, std::string* match) {
  std::string lower = LowerAscii(unitId);
  if (GetWinVer() >= VER_VISTA || lower.find("cdrom") != std::string::npos) {
    *match = unitId;
    for (char& c : *match)
      if (c == '\\') c = '#';
    return true;
  }
  trace(log, "GetDriverLetter->GetParentId...");
  return GetParentId(unitId, match) == 1;
}

void clearLetters(UsbDriveRow& row) { std::memset(row.Letters, 0, sizeof row.Letters); }

// The readable USB instances of one vendor and product ID: sub-key name and Driver value.
using InstanceList = std::vector<std::pair<std::string, std::string>>;

// A letter's mounted-device entry and the text FindDriverLetter compares (upper case).
struct MountedEntry {
  bool readable = false;
  std::vector<uint8_t> value;
  std::string text;
};

// What one walk reads once for all its drives, so that finding each drive's instance and letters
// does not read every other drive's entries again: the instances per vendor and product ID, the
// logical drives and the mounted-device entries. Outside a walk (CheckLink) every lookup reads
// afresh. One per thread: a link check on a worker never sees a walk's snapshot.
struct WalkCache {
  bool active = false;
  std::map<std::string, std::optional<InstanceList>> instances;  // nullopt: the key cannot be opened
  std::optional<DWORD> logicalDrives;
  std::map<char, MountedEntry> mounted;
};
thread_local WalkCache walkCache;

// Makes the cache live for one walk.
class WalkScope {
 public:
  WalkScope() { walkCache = WalkCache{true, {}, {}, {}}; }
  ~WalkScope() { walkCache = WalkCache{}; }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
};

void forgetWalkSnapshot() {
  if (walkCache.active) walkCache = WalkCache{true, {}, {}, {}};
}

// Every instance under Enum\USB\<ids> with a readable Driver value, in the registry's order;
// false when the key cannot be opened.
bool readInstances(const std::string& ids, TLog* log, InstanceList* out) {
  RegKey key;
  if (!key.open(EnumUsbKey + ids)) return false;
  for (DWORD index = 0; index < MaxInstances; ++index) {
    char name[InstanceNameSize] = {};
    LSTATUS r = RegEnumKeyA(key.get(), index, name, sizeof name);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;  // a name longer than instance names are
    RegKey instance;
    std::string driver;
    bool readable = instance.open(EnumUsbKey + ids + "\\" + name) &&
                    readText(instance.get(), "Driver", DriverValueSize, &driver);
    if (!readable) {
      trace(log, std::string("instance ") + name + " has no readable Driver value: passed over");
      continue;
    }
    out->emplace_back(name, driver);
  }
  return true;
}

const InstanceList* instancesOf(const std::string& ids, TLog* log, InstanceList* scratch) {
  if (!walkCache.active) return readInstances(ids, log, scratch) ? scratch : nullptr;
  auto it = walkCache.instances.find(ids);
  if (it == walkCache.instances.end()) {
    InstanceList list;
    bool opened = readInstances(ids, log, &list);
    it = walkCache.instances.emplace(ids, opened ? std::optional<InstanceList>(std::move(list)) : std::nullopt).first;
  }
  return it->second ? &*it->second : nullptr;
}

DWORD logicalDrives() {
  if (!walkCache.active) return GetLogicalDrives();
  if (!walkCache.logicalDrives) walkCache.logicalDrives = GetLogicalDrives();
  return *walkCache.logicalDrives;
}

const MountedEntry& mountedEntry(HKEY key, char letter, TLog* log, MountedEntry* scratch) {
  if (walkCache.active) {
    auto it = walkCache.mounted.find(letter);
    if (it != walkCache.mounted.end()) {
      trace(log, format("\\DosDevices\\%c:", letter));
      return it->second;
    }
  }
  MountedEntry entry;
  entry.readable = readMountedValue(key, letter, log, &entry.value);
  if (entry.readable) entry.text = upper(mountedText(entry.value));
  if (!walkCache.active) return *scratch = std::move(entry);
  return walkCache.mounted[letter] = std::move(entry);
}

}  // namespace

void EnumerateHostControllers(const UsbSearchIds& ids) {
  WalkScope walk;
  EnumLog = std::make_unique<TLog>("uEnum.log", false, true, false);
  TLog* log = EnumLog.get();
  SearchVid = ids.search.vid;
  SearchPid = ids.search.pid;
  AltVid = ids.alt.vid;
  AltPid = ids.alt.pid;
  UsbDriveCount = 0;
  std::memset(UsbDriveTable, 0, sizeof UsbDriveTable);
  for (int n = 0; n < ControllerNames; ++n) {
    std::string path = format("\\\\.\\HCD%d", n);
    trace(log, "EnumerateHostControllers : HostController HCName = " + path);
    Handle controller(openDevice(path));
    if (!controller.valid()) continue;
    std::string root = GetRootHubName(controller.get(), log);
    std::vector<std::string> trail;
    if (!root.empty()) EnumerateHub(root, trail);
  }
  if (GetWinVer() >= VER_WINXP) return;
  walkInterfaces();
}

void EnumerateHostController(HANDLE controller) {
  TLog* log = EnumLog.get();
  trace(log, "EnumerateHostController...");
  std::string root = GetRootHubName(controller, log);
  trace(log, "EnumerateHostController : GetRootHubName...");
  trace(log, root);
  if (root.empty()) return;
  trace(log, "EnumerateHostController :EnumerateHub");
  std::vector<std::string> trail;
  EnumerateHub(root, trail);
}

void EnumerateHub(const std::string& hubName, std::vector<std::string>& trail) {
  TLog* log = EnumLog.get();
  std::string path = "\\\\.\\" + hubName;
  trace(log, "Create Hub Device = " + path);
  for (size_t i = 0; i < trail.size(); ++i)
    if (sameText(trail[i], hubName)) {
      trace(log, "hub met again below itself (a loop): skipped");
      return;
    }
  if (int(trail.size()) >= MaxHubTiers) {
    trace(log, format("hub deeper than %d tiers: skipped", MaxHubTiers));
    return;
  }
  if (path.size() >= size_t(HubNameSize)) {
    trace(log, "hub path longer than a row holds: skipped");
    return;
  }
  Handle hub(openDevice(path));
  if (!hub.valid()) {
    trace(log, "hub cannot be opened: skipped");
    return;
  }
  USB_NODE_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  DWORD returned = 0;
  if (!DeviceIoControl(hub.get(), IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info, &returned,
                       nullptr)) {
    trace(log, "hub gives no node information: skipped");
    return;
  }
  trail.push_back(hubName);
  ScanHubPorts(path, hub.get(), info.u.HubInformation.HubDescriptor.bNumberOfPorts, trail);
  trail.pop_back();
}

std::string GetRootHubName(HANDLE controller, TLog* log) {
  return queryName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, 0, sizeof(USB_ROOT_HUB_NAME),
                   offsetof(USB_ROOT_HUB_NAME, RootHubName), offsetof(USB_ROOT_HUB_NAME, RootHubName), log);
}

std::string GetExternalHubName(HANDLE hub, ULONG port, TLog* log) {
  return queryName(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, port, sizeof(USB_NODE_CONNECTION_NAME),
                   offsetof(USB_NODE_CONNECTION_NAME, NodeName), sizeof(USB_NODE_CONNECTION_NAME), log);
}

std::string GetDriverKeyName(HANDLE hub, ULONG port, TLog* log) {
  return queryName(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, port, sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME),
                   offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName),
                   sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME), log);
}

std::string WideToAnsiAlloc(const WCHAR* text, size_t maxUnits) {
  if (!text) return {};
  std::basic_string<WCHAR> wide;
  for (size_t i = 0; i < maxUnits && text[i]; ++i) wide += text[i];
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::vector<char> out(size_t(size), 0);
  if (WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out.data(), size, nullptr, nullptr) != size) return {};
  return std::string(out.data(), strnlen(out.data(), out.size()));
}

int WinVerClass(const OSVERSIONINFOA& v) {
  if (v.dwPlatformId == VER_PLATFORM_WIN32s) return 1;
  if (v.dwMajorVersion == 3) return 5;
  if (v.dwMajorVersion == 4) {
    if (v.dwMinorVersion == 0) {
      if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return 2;
      return v.dwPlatformId == VER_PLATFORM_WIN32_NT ? 5 : 0;
    }
    if (v.dwMinorVersion == 10)
      return std::memchr(v.szCSDVersion, 'A', strnlen(v.szCSDVersion, sizeof v.szCSDVersion)) ? 4 : 3;
    return v.dwMinorVersion == 90 ? 7 : 0;
  }
  if (v.dwMajorVersion == 5) return v.dwMinorVersion == 0 ? 6 : VER_WINXP;
  return VER_VISTA;
}

int GetWinVer() {
  OSVERSIONINFOA info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return 0;
  return WinVerClass(info);
}

uint64_t GetFileSize64(const std::string& path) {
  if (path.size() > MAX_PATH - 1) return 0;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  return (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

int FindUsbInstanceId(uint16_t vid, uint16_t pid, const std::string& driverKey, std::string* instanceId, TLog* log) {
  instanceId->clear();
  std::string ids = format("Vid_%.4x&Pid_%.4x", vid, pid);
  InstanceList scratch;
  const InstanceList* instances = instancesOf(ids, log, &scratch);
  if (!instances) return 0;
  for (auto& [name, driver] : *instances)
    if (sameText(driver, driverKey)) {
      *instanceId = "USB\\" + ids + "\\" + name;
      return 1;
    }
  return 1;
}

int GetParentId(const std::string& deviceId, std::string* prefix) {
  RegKey key;
  if (!key.open(EnumKey + deviceId)) return 0;
  return readText(key.get(), "ParentIdPrefix", ParentIdSize, prefix) ? 1 : 0;
}

int FindDriverLetter(char* slot, const std::string& matchText, const std::string& removalRelation, TLog* log) {
  trace(log, matchText);
  trace(log, removalRelation);
  trace(log, Separator);
  std::vector<uint8_t> pattern = diskPattern(removalRelation);
  DWORD mask = logicalDrives();
  RegKey mounted;
  if (!mounted.open(MountedDevicesKey)) return 0;
  std::string wanted = upper(matchText);
  bool logging = log && log->Enabled;  // the dumps are made only for a log that is written
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (!(mask & (1u << (letter - 'A')))) continue;
    MountedEntry scratch;
    const MountedEntry& entry = mountedEntry(mounted.get(), letter, log, &scratch);
    if (!entry.readable) continue;
    if (logging) {
      std::vector<uint8_t> dump(entry.value);
      dump.resize(MountedDumpBytes, 0);
      log->HexDump("retValue", dump.data(), MountedDumpBytes, false);
      trace(log, Separator);
      trace(log, entry.text);
      trace(log, wanted);
      trace(log, Separator);
    }
    const std::vector<uint8_t>& value = entry.value;
    bool named = !wanted.empty() && entry.text.find(wanted) != std::string::npos;
    bool disk = !pattern.empty() && value.size() >= pattern.size() &&
                std::memcmp(value.data(), pattern.data(), pattern.size()) == 0;
    if (named || disk) {
      *slot = letter;
      return 1;
    }
  }
  return 0;
}

int GetDriverLetter(uint16_t vid, uint16_t pid, const std::string& driverKey, char* letters, TLog* log) {
  std::string instanceId;
  if (!FindUsbInstanceId(vid, pid, driverKey, &instanceId, log)) return 0;
  trace(log, "GetDriverLetter->CM_Locate_DevNode...");
  DEVINST start = 0;
  if (CM_Locate_DevNodeA(&start, instanceId.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) {
    // A stale instance: the device tree is searched from its root instead.
    trace(log, "instance " + instanceId + " is not in the device tree: searching the whole tree");
    if (CM_Locate_DevNodeA(&start, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return 0;
  }
  DEVINST device = 0;
  if (!findNodeByDriver(start, driverKey, log, &device)) return 0;
  trace(log, "GetDriverLetter->CM_Get_DevNode_Registry_Property(CM_DRP_SERVICE)...");
  char service[PropertyBufferSize] = {};
  ULONG length = sizeof service - 1;
  if (CM_Get_DevNode_Registry_PropertyA(device, CM_DRP_SERVICE, nullptr, service, &length, 0) != CR_SUCCESS) return 0;
  if (!sameText(service, "USBSTOR")) return 0;
  trace(log, "GetDriverLetter->CM_Get_Child...");
  DEVINST unit = 0;
  if (CM_Get_Child(&unit, device, 0) != CR_SUCCESS) return 0;
  int count = 0;
  for (int units = 0; units < MaxTreeSteps; ++units) {
    trace(log, "GetDriverLetter->CM_Get_Device_ID...");
    char id[PropertyBufferSize] = {};
    std::string relation, match;
    if (CM_Get_Device_IDA(unit, id, sizeof id - 1, 0) == CR_SUCCESS) {
      trace(log, std::string("ID Name : ") + id);
      if (firstRemovalRelation(id, log, &relation) && unitMatchText(id, log, &match)) {
        if (count < DriveLetterCount) {
          trace(log, "GetDriverLetter->FindDriverLetter...");
          if (FindDriverLetter(&letters[count], match, relation, log)) ++count;
        } else {
          trace(log, "more lettered units than a row holds: the rest are left out");
        }
      }
    }
    DEVINST next = 0;
    if (CM_Get_Sibling(&next, unit, 0) != CR_SUCCESS) break;
    unit = next;
  }
  return count >= 1 ? 1 : 0;
}

std::string UsbSerialOfDriverKey(uint16_t vid, uint16_t pid, const std::string& driverKey, TLog* log) {
  std::string id;
  if (driverKey.empty() || !FindUsbInstanceId(vid, pid, driverKey, &id, log) || id.empty()) return {};
  return id.substr(id.rfind('\\') + 1);
}

int CheckLink(UsbDriveRow& row, const UsbIds& expected, const std::string& serial, TLog& log) {
  auto fail = [&](const char* line) {
    log.Add(line, false);
    clearLetters(row);
    return 0;
  };
  log.Add("CheckLink->CreateFile...", false);
  Handle hub(openDevice(std::string(row.HubName, strnlen(row.HubName, sizeof row.HubName))));
  if (!hub.valid()) return fail("CheckLink->CreateFile Error...");
  log.Add("CheckLink->GlobalAlloc...", false);
  log.Add("CheckLink->DeviceIoControl...", false);
  USB_NODE_CONNECTION_INFORMATION info;
  if (!getConnection(hub.get(), row.Port, &info)) return fail("CheckLink->DeviceIoControl Error...");
  log.Add("CheckLink->Check (*(PBYTE)&buf[31] != 1)...", false);
  if (info.ConnectionStatus != DeviceConnected) return fail("CheckLink->Not Link Error...");
  // Only the drive that restarted counts: not a hub, and with the IDs of its initial table.
  if (info.DeviceIsHub || info.DeviceDescriptor.idVendor != expected.vid ||
      info.DeviceDescriptor.idProduct != expected.pid)
    return fail("CheckLink->Not The Drive Error...");
  std::string key = waitForDriverKey(hub.get(), row.Port, &log, "CheckLink->GetDriverKeyName...");
  if (key.empty()) return fail("CheckLink->GetDriverKeyName Error...");
  // A drive of the same make swapped in meanwhile answers with the same IDs but its own serial.
  if (!serial.empty() && UsbSerialOfDriverKey(expected.vid, expected.pid, key, &log) != serial)
    return fail("CheckLink->Not The Drive Error...");
  log.Add("CheckLink->GetDriverLetter...", false);
  char letters[DriveLetterCount] = {};
  if (!GetDriverLetter(expected.vid, expected.pid, key, letters, &log))
    return fail("CheckLink->GetDriverLetter Error...");
  log.Add("CheckLink->memcpy...", false);
  std::memcpy(row.Letters, letters, sizeof row.Letters);
  log.Add("CheckLink->GlobalFree...", false);
  log.Add("CheckLink->CloseHandle...", false);
  return 1;
}
