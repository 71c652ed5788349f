// The rig backend of the setup functions and the configuration manager: device-interface sets and
// the device tree of the rig's USB view.
//
// Entry points: SetupDiGetClassDevsA SetupDiEnumDeviceInterfaces SetupDiGetDeviceInterfaceDetailA
// SetupDiDestroyDeviceInfoList CM_Locate_DevNodeA CM_Get_Child CM_Get_Sibling CM_Get_Parent
// CM_Get_DevNode_Registry_PropertyA CM_Get_Device_IDA CM_Get_Device_ID_List_SizeA
// CM_Get_Device_ID_ListA CM_Get_Device_Interface_ListA
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Rig.h"
#include "platform/setupapi.h"
#include "platform/usbioctl.h"
#include "sim/Machine.h"

namespace {

// Every record that SetupDiEnumDeviceInterfaces fills carries this flag, because a set holds only
// interfaces that were present when it was made.
constexpr DWORD SPINT_ACTIVE = 0x1;

// Maps the three USB interface class GUIDs to the view's classes. A null or any other GUID gives
// false and leaves *cls unset, so callers read cls only after a true result.
bool classOf(const GUID* guid, sim::InterfaceClass* cls) {
  if (!guid) return false;
  if (*guid == GUID_DEVINTERFACE_USB_HOST_CONTROLLER) *cls = sim::InterfaceClass::HostController;
  else if (*guid == GUID_DEVINTERFACE_USB_HUB) *cls = sim::InterfaceClass::Hub;
  else if (*guid == GUID_DEVINTERFACE_USB_DEVICE) *cls = sim::InterfaceClass::UsbDevice;
  else return false;
  return true;
}

// ---- Device information sets: a snapshot of the interfaces present when the set was made ----

struct InterfaceMember {
  // The interface path, later copied out as DevicePath.
  std::string path;
  // The instance id of the node that offers the interface; the detail call turns it into a
  // DEVINST.
  std::string nodeId;
};

// The guid is kept even when classOf does not know it, so such a set is valid but empty.
// Enumeration also needs the caller's GUID to equal this one.
struct DeviceInfoSet {
  GUID guid;
  std::vector<InterfaceMember> members;
};

// Handles are the map keys. Each new set advances next by 4, so no handle value is handed out
// twice, even after a destroy.
struct SetTable {
  std::mutex mutex;
  std::map<uintptr_t, DeviceInfoSet> sets;
  uintptr_t next = 0x40000000;  // apart from the kernel handle values
};

SetTable& sets() {
  static SetTable t;
  return t;
}

// Copies the member out while holding the lock, so the caller can use it after the lock is
// released. Gives false for an unknown handle or an index at or past the end.
bool findMember(HDEVINFO set, size_t index, InterfaceMember* out) {
  SetTable& t = sets();
  std::lock_guard lock(t.mutex);
  auto it = t.sets.find(reinterpret_cast<uintptr_t>(set));
  if (it == t.sets.end() || index >= it->second.members.size()) return false;
  *out = it->second.members[index];
  return true;
}

// ---- Device instance handles: one number per instance id, for the life of the process, so that
// a handle keeps naming its device while the view is rebuilt and fails once the device is gone ----

struct InstanceTable {
  std::mutex mutex;
  // Looks up ids case-insensitively, so ids that differ only in case share one handle.
  std::map<std::string, DEVINST, sim::CaseLess> byId;
  // Nothing is ever removed from either container, which keeps a number bound to its id.
  std::vector<std::string> ids;  // DEVINST n at n - 1
};

InstanceTable& instances() {
  static InstanceTable t;
  return t;
}

// emplace inserts only when the id is new. The new number is the count plus one, so the first id
// gets 1 and 0 is never issued. For example, with two ids known, a third id gets 3 and lands at
// ids[2].
DEVINST instanceOf(const std::string& id) {
  InstanceTable& t = instances();
  std::lock_guard lock(t.mutex);
  auto [it, added] = t.byId.emplace(id, DEVINST(t.ids.size() + 1));
  if (added) t.ids.push_back(id);
  return it->second;
}

// The node of a handle in the current view, or nullptr when the device is gone.
const sim::DeviceNode* nodeOf(const sim::UsbView& view, DEVINST dn) {
  std::string id;
  {
    InstanceTable& t = instances();
    std::lock_guard lock(t.mutex);
    // Handle 0, or a number never issued, names no device.
    if (dn == 0 || dn > t.ids.size()) return nullptr;
    // Copies the id so the lock is released before the view lookup.
    id = t.ids[dn - 1];
  }
  // A handle that is still valid fails here once the current view has no node with its id.
  int at = view.nodeWithId(id);
  return at < 0 ? nullptr : &view.nodes[size_t(at)];
}

// link selects the child, sibling or parent index of a node, where a negative index means none. An
// unknown or vanished handle gives CR_INVALID_DEVNODE, a missing relative CR_NO_SUCH_DEVNODE, and
// every failure leaves *out at 0.
CONFIGRET relative(PDEVINST out, DEVINST dn, int sim::DeviceNode::*link) {
  if (!out) return CR_INVALID_POINTER;
  *out = 0;
  // Fetched once, so the node and its relative come from the same view.
  auto view = platform::CurrentMachine().usbView();
  const sim::DeviceNode* n = nodeOf(*view, dn);
  if (!n) return CR_INVALID_DEVNODE;
  int to = n->*link;
  if (to < 0) return CR_NO_SUCH_DEVNODE;
  *out = instanceOf(view->nodes[size_t(to)].id);
  return CR_SUCCESS;
}

// Builds the list form: each text with its terminator, then one more terminator.
std::string listOf(const std::vector<std::string>& texts) {
  std::string out;
  for (auto& t : texts) out += t + '\0';
  return out + '\0';
}

// length must hold the whole list, final terminator included. Nothing is copied partly.
CONFIGRET copyList(const std::string& list, LPSTR buffer, ULONG length) {
  if (!buffer) return CR_INVALID_POINTER;
  if (length < list.size()) return CR_BUFFER_SMALL;
  std::memcpy(buffer, list.data(), list.size());
  return CR_SUCCESS;
}

// The ids of an id list request, or false for a filter that names no device.
CONFIGRET idList(LPCSTR filter, ULONG flags, std::string* list) {
  auto view = platform::CurrentMachine().usbView();
  std::vector<std::string> ids;
  if (flags == CM_GETIDLIST_FILTER_NONE) {
    for (auto& n : view->nodes) ids.push_back(n.id);
  } else if (flags == CM_GETIDLIST_FILTER_REMOVALRELATIONS) {
    int at = filter ? view->nodeWithId(filter) : -1;
    if (at < 0) return CR_NO_SUCH_DEVNODE;
    ids = view->nodes[size_t(at)].removalRelations;
  } else {
    return CR_INVALID_FLAG;
  }
  *list = listOf(ids);
  return CR_SUCCESS;
}

}  // namespace

// Needs DIGCF_DEVICEINTERFACE. Members are collected in view order, node by node and then
// interface by interface, before the lock is taken. A GUID outside the three classes still yields
// a valid, empty set.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR, HWND, DWORD flags) {
  sim::InterfaceClass cls;
  if (!(flags & DIGCF_DEVICEINTERFACE) || !classGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DeviceInfoSet set;
  set.guid = *classGuid;
  if (classOf(classGuid, &cls)) {
    auto view = platform::CurrentMachine().usbView();
    for (auto& n : view->nodes)
      for (auto& [c, path] : n.interfaces)
        if (c == cls) set.members.push_back({path, n.id});
  }
  SetTable& t = sets();
  std::lock_guard lock(t.mutex);
  // The handle takes the current value and then next moves on, under the same lock, so two callers
  // cannot get the same value.
  uintptr_t value = t.next;
  t.next += 4;
  t.sets.emplace(value, std::move(set));
  SetLastError(0);
  return reinterpret_cast<HDEVINFO>(value);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA*, const GUID* interfaceClass, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data) {
  // cbSize must match exactly; the record is filled only after every check passes.
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  {
    SetTable& t = sets();
    std::lock_guard lock(t.mutex);
    auto it = t.sets.find(reinterpret_cast<uintptr_t>(set));
    if (it == t.sets.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // A different GUID and an index past the end both give ERROR_NO_MORE_ITEMS, so an enumeration
    // loop ends at index == member count.
    if (!interfaceClass || !(*interfaceClass == it->second.guid) || index >= it->second.members.size()) {
      SetLastError(ERROR_NO_MORE_ITEMS);
      return FALSE;
    }
    data->InterfaceClassGuid = it->second.guid;
  }
  data->Flags = SPINT_ACTIVE;
  // Stores index + 1, so 0 marks a record that this call never filled; the detail call subtracts
  // 1.
  data->Reserved = ULONG_PTR(index) + 1;  // which member the record names
  SetLastError(0);
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize, LPDWORD required,
                                      SP_DEVINFO_DATA* device) {
  InterfaceMember member;
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
      !findMember(set, data->Reserved - 1, &member)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // needed is the offset of DevicePath plus the path plus its terminator, so the caller's
  // structure header is covered too.
  DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + member.path.size() + 1);
  if (required) *required = needed;
  if (!detail) {
    // The usual size query passes a null detail with size 0 and gets the size with
    // ERROR_INSUFFICIENT_BUFFER. A null detail with a nonzero size is a bad buffer.
    SetLastError(detailSize ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, member.path.c_str(), member.path.size() + 1);
  // DevInst is filled only when the structure's cbSize matches. Otherwise it is skipped without an
  // error.
  if (device && device->cbSize == sizeof(SP_DEVINFO_DATA)) device->DevInst = instanceOf(member.nodeId);
  SetLastError(0);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  SetTable& t = sets();
  std::lock_guard lock(t.mutex);
  // erase returns 0 for an unknown or already destroyed handle.
  if (!t.sets.erase(reinterpret_cast<uintptr_t>(set))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

CONFIGRET CM_Locate_DevNodeA(PDEVINST node, DEVINSTID_A deviceId, ULONG flags) {
  if (!node) return CR_INVALID_POINTER;
  *node = 0;
  if (flags != CM_LOCATE_DEVNODE_NORMAL) return CR_INVALID_FLAG;
  auto view = platform::CurrentMachine().usbView();
  // A null or empty id locates the view's first node.
  int at = deviceId && *deviceId ? view->nodeWithId(deviceId) : 0;
  if (at < 0) return CR_NO_SUCH_DEVNODE;
  *node = instanceOf(view->nodes[size_t(at)].id);
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Child(PDEVINST child, DEVINST node, ULONG) { return relative(child, node, &sim::DeviceNode::child); }

CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST node, ULONG) {
  return relative(sibling, node, &sim::DeviceNode::sibling);
}

CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG) {
  return relative(parent, node, &sim::DeviceNode::parent);
}

CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST dn, ULONG property, PULONG type, PVOID buffer, PULONG length,
                                            ULONG) {
  // A null buffer or one that is too small returns the needed size with CR_BUFFER_SMALL. For a
  // description "Hub", bytes is 4.
  if (!length) return CR_INVALID_POINTER;
  auto view = platform::CurrentMachine().usbView();
  const sim::DeviceNode* n = nodeOf(*view, dn);
  if (!n) return CR_INVALID_DEVNODE;
  const std::string* text = nullptr;
  switch (property) {
    case CM_DRP_DEVICEDESC: text = &n->description; break;
    case CM_DRP_SERVICE: text = &n->service; break;
    case CM_DRP_DRIVER: text = &n->driver; break;
    case CM_DRP_MFG: text = &n->manufacturer; break;
    case CM_DRP_LOCATION_INFORMATION: text = &n->location; break;
    default: return CR_NO_SUCH_VALUE;
  }
  // An empty field is reported as an absent value.
  if (text->empty()) return CR_NO_SUCH_VALUE;
  ULONG bytes = ULONG(text->size() + 1);
  if (!buffer || *length < bytes) {
    *length = bytes;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, text->c_str(), bytes);
  *length = bytes;
  // The type is written only on success.
  if (type) *type = 1;  // REG_SZ
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDA(DEVINST dn, LPSTR buffer, ULONG length, ULONG) {
  if (!buffer) return CR_INVALID_POINTER;
  auto view = platform::CurrentMachine().usbView();
  const sim::DeviceNode* n = nodeOf(*view, dn);
  if (!n) return CR_INVALID_DEVNODE;
  // A device whose hub has not read its serial yet has no id of its own to give.
  if (n->idReadyAtMs && platform::CurrentMachine().clock().nowMs() < n->idReadyAtMs) return CR_NO_SUCH_VALUE;
  // For a 10-character id, a length of 10 copies it with no terminator and succeeds, while 11 adds
  // the terminator. A length of 9 copies 9 bytes and returns CR_BUFFER_SMALL.
  size_t copied = std::min<size_t>(n->id.size(), length);
  std::memcpy(buffer, n->id.data(), copied);
  if (copied < n->id.size()) return CR_BUFFER_SMALL;
  if (length > copied) buffer[copied] = 0;  // an exact fit comes without terminator
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_List_SizeA(PULONG length, LPCSTR filter, ULONG flags) {
  if (!length) return CR_INVALID_POINTER;
  *length = 0;
  std::string list;
  CONFIGRET r = idList(filter, flags, &list);
  // The size counts every terminator, including the final one. On failure *length stays 0.
  if (r == CR_SUCCESS) *length = ULONG(list.size());
  return r;
}

CONFIGRET CM_Get_Device_ID_ListA(LPCSTR filter, LPSTR buffer, ULONG length, ULONG flags) {
  std::string list;
  // Builds the list again from the current view, so a change in the view since the size call can
  // give CR_BUFFER_SMALL.
  CONFIGRET r = idList(filter, flags, &list);
  return r == CR_SUCCESS ? copyList(list, buffer, length) : r;
}

CONFIGRET CM_Get_Device_Interface_ListA(const GUID* interfaceClass, DEVINSTID_A deviceId, LPSTR buffer, ULONG length,
                                        ULONG flags) {
  // Only the exact PRESENT flag is accepted.
  if (flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) return CR_INVALID_FLAG;
  sim::InterfaceClass cls;
  std::vector<std::string> paths;
  auto view = platform::CurrentMachine().usbView();
  if (classOf(interfaceClass, &cls)) {
    // A non-empty deviceId limits the list to that node; an id that names no node fails.
    int only = deviceId && *deviceId ? view->nodeWithId(deviceId) : -1;
    if (deviceId && *deviceId && only < 0) return CR_NO_SUCH_DEVNODE;
    for (size_t i = 0; i < view->nodes.size(); ++i) {
      if (only >= 0 && int(i) != only) continue;
      for (auto& [c, path] : view->nodes[i].interfaces)
        if (c == cls) paths.push_back(path);
    }
  }
  // An unknown class gives a list holding only the final terminator, 1 byte, and succeeds if it
  // fits.
  return copyList(listOf(paths), buffer, length);
}
