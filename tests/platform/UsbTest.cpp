// The USB, device-tree and registry calls of the Win32 stand-in over a rig: what a walk of host
// controllers and hubs, the configuration manager and the registry answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/setupapi.h"
#include "platform/usbioctl.h"
#include "platform/winreg.h"
#include "sim/Machine.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// Opens an existing device by its path for writing. A path the rig does not know comes back as
// INVALID_HANDLE_VALUE, and several tests rely on that to count controllers.
HANDLE openDevice(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Keeps only the low byte of each UTF-16 unit. It stops at the first zero unit or after `units`
// units, whichever comes first, so it works on names with or without a terminator. For example,
// units 3 over "AB\0" gives "AB". Only ASCII text survives unchanged.
std::string narrow(const WCHAR* w, size_t units) {
  std::string s;
  for (size_t i = 0; i < units && w[i]; ++i) s += char(w[i]);
  return s;
}

// Reads the name in two steps. A fixed-size record learns ActualLength, then a buffer of exactly
// that size gets the whole name. The text starts 4 bytes in, after the length field, so an
// ActualLength of 40 gives (40 - 4) / 2 = 18 units. It uses EXPECT rather than ASSERT because
// gtest allows ASSERT only in functions returning void.
std::string rootHubName(HANDLE controller) {
  USB_ROOT_HUB_NAME probe{};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(controller, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &probe, sizeof probe, &n, nullptr));
  std::vector<uint8_t> buf(probe.ActualLength);
  EXPECT_TRUE(DeviceIoControl(controller, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, buf.data(), DWORD(buf.size()), &n,
                              nullptr));
  auto* name = reinterpret_cast<USB_ROOT_HUB_NAME*>(buf.data());
  return narrow(name->RootHubName, (buf.size() - 4) / sizeof(WCHAR));
}

// A connection-name style request (name record with the port first) in two steps.
template <class Record>
bool portName(HANDLE hub, DWORD code, ULONG port, std::string* out, ULONG* actual = nullptr) {
  Record probe{};
  probe.ConnectionIndex = port;
  DWORD n = 0;
  if (!DeviceIoControl(hub, code, &probe, sizeof probe, &probe, sizeof probe, &n, nullptr)) return false;
  if (actual) *actual = probe.ActualLength;
  if (probe.ActualLength <= sizeof probe) return false;
  std::vector<uint8_t> buf(probe.ActualLength);
  // The port number has to be written into the larger buffer too, since the second request reads
  // it from its input just as the first did.
  reinterpret_cast<Record*>(buf.data())->ConnectionIndex = port;
  if (!DeviceIoControl(hub, code, buf.data(), DWORD(buf.size()), buf.data(), DWORD(buf.size()), &n, nullptr))
    return false;
  *out = narrow(reinterpret_cast<WCHAR*>(buf.data() + 8), (buf.size() - 8) / sizeof(WCHAR));
  return true;
}

// Leaves room beyond the fixed record for whatever the answer appends, and copies back only the
// fixed part. The copy is returned even when the call fails, so a caller that needs to tell the
// difference passes `ok`.
USB_NODE_CONNECTION_INFORMATION connection(HANDLE hub, ULONG port, BOOL* ok = nullptr) {
  uint8_t buf[512] = {};
  auto* info = reinterpret_cast<USB_NODE_CONNECTION_INFORMATION*>(buf);
  info->ConnectionIndex = port;
  DWORD n = 0;
  BOOL r = DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buf, sizeof buf, buf, sizeof buf, &n, nullptr);
  if (ok) *ok = r;
  USB_NODE_CONNECTION_INFORMATION copy;
  std::memcpy(&copy, buf, sizeof copy);
  return copy;
}

// Returns -1 when the hub request fails, so a comparison with a real port count fails instead of
// reading zeroed fields.
int portCount(HANDLE hub) {
  USB_NODE_INFORMATION info{};
  DWORD n = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, &info, sizeof info, &info, sizeof info, &n, nullptr))
    return -1;
  return info.u.HubInformation.HubDescriptor.bNumberOfPorts;
}

std::string property(DEVINST dn, ULONG which) {
  char buf[512] = {};
  ULONG len = sizeof buf;
  if (CM_Get_DevNode_Registry_PropertyA(dn, which, nullptr, buf, &len, 0) != CR_SUCCESS) return "<none>";
  return buf;
}

std::string deviceId(DEVINST dn) {
  char buf[512] = {};
  // Passing one byte less than the buffer keeps its zeroed last byte as a terminator whatever the
  // call writes.
  EXPECT_EQ(CM_Get_Device_IDA(dn, buf, sizeof buf - 1, 0), CR_SUCCESS);
  return buf;
}

// Walks depth first in preorder: the node, then each child's subtree in sibling order. A failing
// CM_Get_Child marks a leaf, and a failing CM_Get_Sibling ends the list of children. The recursion
// goes as deep as the tree.
void visitTree(DEVINST node, const std::function<void(DEVINST)>& visit) {
  visit(node);
  DEVINST child = 0;
  if (CM_Get_Child(&child, node, 0) != CR_SUCCESS) return;
  for (DEVINST next = 0;; child = next) {
    visitTree(child, visit);
    if (CM_Get_Sibling(&next, child, 0) != CR_SUCCESS) return;
  }
}

// Asks for the list size, then fills a buffer one char longer than that. The answer is a run of
// NUL-separated ids, so turning the buffer into a string keeps only the first id. Either failure
// yields "<fail>".
std::string firstRemovalRelation(const std::string& id) {
  ULONG len = 0;
  if (CM_Get_Device_ID_List_SizeA(&len, id.c_str(), CM_GETIDLIST_FILTER_REMOVALRELATIONS) != CR_SUCCESS) return "<fail>";
  std::vector<char> buf(len + 1);
  if (CM_Get_Device_ID_ListA(id.c_str(), buf.data(), len, CM_GETIDLIST_FILTER_REMOVALRELATIONS) != CR_SUCCESS)
    return "<fail>";
  return buf.data();
}

// Queries the size first and then the data into a buffer of that size. The key is closed on both
// outcomes once it has been opened. If the key cannot be opened, `data` is left untouched and the
// result is false.
bool readValue(const std::string& key, const std::string& name, DWORD* type, std::vector<uint8_t>* data) {
  HKEY h;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  bool ok = RegQueryValueExA(h, name.c_str(), nullptr, type, nullptr, &size) == ERROR_SUCCESS;
  data->assign(size, 0);
  ok = ok && RegQueryValueExA(h, name.c_str(), nullptr, type, data->data(), &size) == ERROR_SUCCESS;
  RegCloseKey(h);
  return ok;
}

// Takes every even byte, which is the low byte of each little-endian unit, and drops a trailing
// odd byte. It does not stop at zero units. For example, {'D',0,':',0} gives "D:".
std::string utf16Text(const std::vector<uint8_t>& v) {
  std::string s;
  for (size_t i = 0; i + 1 < v.size(); i += 2) s += char(v[i]);
  return s;
}

TEST(Usb, ControllersRootHubsAndPortsOfADrive) {
  TempRig rig(sim::WindowsVersion::XP);
  rig.machine().setDriverKeyDelay(30);
  std::string serial = rig.plug("KT8G", "USB1", {1, 3});
  // Opening HCD2 fails while HCD1 opens, which shows the controllers are numbered 0 and 1.
  EXPECT_EQ(openDevice("\\\\.\\HCD2"), INVALID_HANDLE_VALUE);  // two controllers
  HANDLE hcd = openDevice("\\\\.\\HCD1");
  ASSERT_NE(hcd, INVALID_HANDLE_VALUE);
  std::string root = rootHubName(hcd);
  EXPECT_EQ(root.rfind("USB#ROOT_HUB#", 0), 0u) << root;
  HANDLE hub = openDevice("\\\\.\\" + root);
  ASSERT_NE(hub, INVALID_HANDLE_VALUE);
  EXPECT_EQ(portCount(hub), 4);

  // An empty port still answers, with NoDeviceConnected and a zeroed descriptor.
  USB_NODE_CONNECTION_INFORMATION empty = connection(hub, 1);
  EXPECT_EQ(ULONG(empty.ConnectionStatus), NoDeviceConnected);
  EXPECT_EQ(ULONG(empty.DeviceDescriptor.idVendor), 0);
  USB_NODE_CONNECTION_INFORMATION info = connection(hub, 3);
  EXPECT_EQ(ULONG(info.ConnectionIndex), 3u);
  EXPECT_EQ(ULONG(info.ConnectionStatus), DeviceConnected);
  EXPECT_EQ(info.DeviceIsHub, 0);
  EXPECT_EQ(ULONG(info.DeviceDescriptor.idVendor), sim::FactoryVendorId);
  EXPECT_EQ(ULONG(info.DeviceDescriptor.idProduct), sim::FactoryProductId);
  BOOL ok = TRUE;
  // Port 5 lies past the four the descriptor reports, so the request itself fails.
  connection(hub, 5, &ok);
  EXPECT_FALSE(ok);  // the hub has four ports

  // The driver key shows only once Windows has set the drive up.
  std::string key;
  EXPECT_FALSE((portName<USB_NODE_CONNECTION_DRIVERKEY_NAME>(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 3, &key)));
  Sleep(30);
  ASSERT_TRUE((portName<USB_NODE_CONNECTION_DRIVERKEY_NAME>(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 3, &key)));
  EXPECT_EQ(key.rfind("{36FC9E60-C465-11CF-8056-444553540000}\\", 0), 0u) << key;

  // The device tree: the drive's node carries that key, its unit is its child.
  DEVINST dn = 0;
  ASSERT_EQ(CM_Locate_DevNodeA(&dn, const_cast<char*>("usb\\vid_1b8f&pid_0200\\USB1"), 0), CR_SUCCESS);
  EXPECT_EQ(property(dn, CM_DRP_DRIVER), key);
  EXPECT_EQ(property(dn, CM_DRP_SERVICE), "USBSTOR");
  DEVINST unit = 0, parent = 0, none = 0;
  ASSERT_EQ(CM_Get_Child(&unit, dn, 0), CR_SUCCESS);
  EXPECT_EQ(deviceId(unit), "USBSTOR\\DISK&VEN_NUVELLA&PROD_USB_FLASH_DISK&REV_1.00\\USB1&0");
  // The unit is the drive node's only child.
  EXPECT_EQ(CM_Get_Sibling(&none, unit, 0), CR_NO_SUCH_DEVNODE);
  ASSERT_EQ(CM_Get_Parent(&parent, dn, 0), CR_SUCCESS);
  EXPECT_EQ(deviceId(parent).rfind("USB\\ROOT_HUB\\", 0), 0u);

  // The registry holds the same key for the instance, and the unit's volume under its letter.
  DWORD type = 0;
  std::vector<uint8_t> value;
  ASSERT_TRUE(readValue("SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1b8f&Pid_0200\\USB1", "Driver", &type, &value));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(reinterpret_cast<char*>(value.data()), key.c_str());
  ASSERT_TRUE(readValue("SYSTEM\\MountedDevices", "\\DosDevices\\D:", &type, &value));
  EXPECT_EQ(type, REG_BINARY);
  std::vector<uint8_t> prefix;
  ASSERT_TRUE(readValue("SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_Nuvella&Prod_USB_Flash_Disk&Rev_1.00\\USB1&0",
                        "ParentIdPrefix", &type, &prefix));
  EXPECT_NE(utf16Text(value).find(reinterpret_cast<char*>(prefix.data())), std::string::npos) << utf16Text(value);
  CloseHandle(hub);
  CloseHandle(hcd);
}

// A slow hub: the drive's letters come at once, its own id (which holds the serial) only later.
TEST(Usb, ADrivesOwnIdShowsOnlyAfterTheSerialDelay) {
  TempRig rig(sim::WindowsVersion::XP);
  rig.machine().setSerialDelay(1500);
  rig.plug("KT8G", "SLOW1", {0, 1});
  DEVINST dn = 0, unit = 0;
  // The node can be found by its id before the serial delay ends; only reading the id back fails
  // until then.
  ASSERT_EQ(CM_Locate_DevNodeA(&dn, const_cast<char*>("USB\\VID_1B8F&PID_0200\\SLOW1"), 0), CR_SUCCESS);
  char id[256] = {};
  EXPECT_EQ(CM_Get_Device_IDA(dn, id, sizeof id, 0), CR_NO_SUCH_VALUE);
  ASSERT_EQ(CM_Get_Child(&unit, dn, 0), CR_SUCCESS);
  EXPECT_EQ(deviceId(unit), "USBSTOR\\DISK&VEN_NUVELLA&PROD_USB_FLASH_DISK&REV_1.00\\SLOW1&0") << "the unit is there";
  // The two sleeps bracket the 1500 ms boundary. At 1499 ms the id is still missing, and one
  // millisecond later it is there.
  Sleep(1499);
  EXPECT_EQ(CM_Get_Device_IDA(dn, id, sizeof id, 0), CR_NO_SUCH_VALUE);
  Sleep(1);
  ASSERT_EQ(CM_Get_Device_IDA(dn, id, sizeof id, 0), CR_SUCCESS);
  EXPECT_STREQ(id, "USB\\VID_1B8F&PID_0200\\SLOW1");

  // The delay is part of the rig: another process reads it back from rig.ini.
  std::string error;
  // A second Machine opened on the same folder sees the delay, stored as a ready time 1500 ms
  // after the drive's arrival.
  auto again = sim::Machine::open(rig.machine().folder(), &error);
  ASSERT_TRUE(again) << error;
  auto view = again->usbView();
  int node = view->nodeWithId("USB\\VID_1B8F&PID_0200\\SLOW1");
  ASSERT_GE(node, 0);
  EXPECT_EQ(view->nodes[size_t(node)].idReadyAtMs, again->drive("SLOW1")->arrivedAtMs + 1500);
}

TEST(Usb, ExternalHubsNestAndTheirNamesOpenThem) {
  TempRig rig;
  rig.machine().setDriverKeyDelay(0);
  std::string error;
  int outer = rig.machine().addHub({0, 2}, 7, &error);
  ASSERT_GE(outer, 2) << error;
  // The chain built here is: root port 2, then the outer hub's port 7, then the inner hub's port
  // 4, where the drive sits. The walk below follows it by names alone.
  int inner = rig.machine().addHub({outer, 7}, 4, &error);
  ASSERT_GE(inner, 0) << error;
  rig.plug("KT8G", "DEEP", {inner, 4});
  HANDLE hcd = openDevice("\\\\.\\HCD0");
  HANDLE root = openDevice("\\\\.\\" + rootHubName(hcd));
  USB_NODE_CONNECTION_INFORMATION info = connection(root, 2);
  EXPECT_EQ(info.DeviceIsHub, 1);
  EXPECT_EQ(ULONG(info.ConnectionStatus), DeviceConnected);
  std::string name;
  // A hub's name is read from its parent's port and opened like the controller's root hub.
  ASSERT_TRUE((portName<USB_NODE_CONNECTION_NAME>(root, IOCTL_USB_GET_NODE_CONNECTION_NAME, 2, &name)));
  HANDLE hub1 = openDevice("\\\\.\\" + name);
  ASSERT_NE(hub1, INVALID_HANDLE_VALUE);
  EXPECT_EQ(portCount(hub1), 7);
  // A port without a hub answers an empty name.
  ULONG actual = 0;
  EXPECT_FALSE((portName<USB_NODE_CONNECTION_NAME>(hub1, IOCTL_USB_GET_NODE_CONNECTION_NAME, 1, &name, &actual)));
  EXPECT_EQ(actual, offsetof(USB_NODE_CONNECTION_NAME, NodeName) + sizeof(WCHAR));
  ASSERT_TRUE((portName<USB_NODE_CONNECTION_NAME>(hub1, IOCTL_USB_GET_NODE_CONNECTION_NAME, 7, &name)));
  HANDLE hub2 = openDevice("\\\\.\\" + name);
  EXPECT_EQ(ULONG(connection(hub2, 4).DeviceDescriptor.idVendor), sim::FactoryVendorId);
  for (HANDLE h : {hub2, hub1, root, hcd}) CloseHandle(h);

  // Nested past USB's limit: the port shows a hub nested too deeply, and nothing behind it counts.
  int h = inner;
  // Counting the root hub as tier 1, outer is tier 2 and inner tier 3. This loop adds tiers 4 to
  // 6, each hub on port 1 of the one before. The hub added next would be tier 7.
  for (int tier = 4; tier <= 6; ++tier) h = rig.machine().addHub({h, 1}, 4, &error);
  // Adding the hub past the limit still succeeds; the limit shows only on the port of tier 6.
  int tooDeep = rig.machine().addHub({h, 1}, 4, &error);
  ASSERT_GE(tooDeep, 0) << error;
  rig.plug("KT8G", "LOST", {tooDeep, 1});
  for (auto& d : rig.machine().list())
    if (d.serial == "LOST") {
      // A drive behind that hub gets no letters, shown as "-".
      EXPECT_EQ(d.letters, "-");
    }
  auto view = rig.machine().usbView();
  const sim::UsbHubView* last = nullptr;
  for (auto& hv : view->hubs)
    if (hv.id == h) last = &hv;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->tier, 6);
  EXPECT_EQ(last->ports[0].status, sim::PortStatus::NestedTooDeeply);
}

TEST(Usb, HostControllerInterfacesOpenAsTheirControllers) {
  // Enumerates the host controllers through their device interfaces, as Windows 2000 callers do.
  TempRig rig(sim::WindowsVersion::Win2000);
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_USB_HOST_CONTROLLER, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  std::vector<std::string> roots;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  DWORD index = 0;
  for (; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HOST_CONTROLLER, index, &data); ++index) {
    DWORD required = 0;
    // The first detail call must fail with ERROR_INSUFFICIENT_BUFFER and report the required size.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint8_t> buf(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buf.data());
    // cbSize holds the size of the fixed structure, not of the buffer, as SetupAPI requires.
    detail->cbSize = sizeof *detail;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath).rfind("\\\\?\\pci#", 0), 0u) << detail->DevicePath;
    HANDLE c = openDevice(detail->DevicePath);
    ASSERT_NE(c, INVALID_HANDLE_VALUE) << detail->DevicePath;
    roots.push_back(rootHubName(c));
    CloseHandle(c);
  }
  // The loop ends on ERROR_NO_MORE_ITEMS after two interfaces. The first one gives the same root
  // hub as HCD0, so the interfaces come in controller order.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(index, 2u);
  HANDLE hcd0 = openDevice("\\\\.\\HCD0");
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], rootHubName(hcd0));
  CloseHandle(hcd0);
  SP_DEVICE_INTERFACE_DATA small{};
  // A cbSize smaller than the structure is rejected with ERROR_INVALID_USER_BUFFER.
  small.cbSize = 4;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_HOST_CONTROLLER, 0, &small));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // A second destroy of the same set fails, because the handle is gone.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

// The lookups of a window that shows the USB tree: a controller's driver key leads to its node's
// description, a port's driver key to the device's id and interface path.
TEST(Usb, DriverKeysLeadToDescriptionsIdsAndInterfacePaths) {
  TempRig rig;
  rig.machine().setDriverKeyDelay(0);
  rig.plug("KT8G", "TREE1", {0, 4});
  HANDLE hcd = openDevice("\\\\.\\HCD0");
  USB_HCD_DRIVERKEY_NAME probe{};
  DWORD n = 0;
  // The controller's driver key uses the same two-step pattern, and its name starts 4 bytes in,
  // after the length.
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_GET_HCD_DRIVERKEY_NAME, &probe, sizeof probe, &probe, sizeof probe, &n, nullptr));
  std::vector<uint8_t> buf(probe.ActualLength);
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_GET_HCD_DRIVERKEY_NAME, buf.data(), DWORD(buf.size()), buf.data(),
                              DWORD(buf.size()), &n, nullptr));
  std::string hcdKey = narrow(reinterpret_cast<WCHAR*>(buf.data() + 4), (buf.size() - 4) / sizeof(WCHAR));
  HANDLE root = openDevice("\\\\.\\" + rootHubName(hcd));
  std::string portKey;
  ASSERT_TRUE((portName<USB_NODE_CONNECTION_DRIVERKEY_NAME>(root, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, 4, &portKey)));

  // Over the whole tree, by driver key.
  std::string description, id;
  DEVINST rootNode = 0;
  // A null id locates the root of the device tree, so the walk covers every node.
  ASSERT_EQ(CM_Locate_DevNodeA(&rootNode, nullptr, 0), CR_SUCCESS);
  // Each node's driver key is compared with both keys. The controller's match gives a description,
  // and the port's match gives a device id.
  visitTree(rootNode, [&](DEVINST dn) {
    std::string driver = property(dn, CM_DRP_DRIVER);
    if (driver == hcdKey) description = property(dn, CM_DRP_DEVICEDESC);
    if (driver == portKey) id = deviceId(dn);
  });
  EXPECT_EQ(description, "Standard Universal PCI to USB Host Controller");
  EXPECT_EQ(id, "USB\\VID_1B8F&PID_0200\\TREE1");
  char paths[2048] = {};
  // The interface list is a multi-string. Comparing it with STREQ checks the first path only,
  // which is the sole USB device interface of this drive.
  ASSERT_EQ(CM_Get_Device_Interface_ListA(const_cast<GUID*>(&GUID_DEVINTERFACE_USB_DEVICE), id.data(), paths,
                                          sizeof paths, CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
            CR_SUCCESS);
  EXPECT_STREQ(paths, "\\\\?\\usb#vid_1b8f&pid_0200#tree1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  // Eight bytes cannot hold the path, so the call answers CR_BUFFER_SMALL.
  char small[8];
  EXPECT_EQ(CM_Get_Device_Interface_ListA(&GUID_DEVINTERFACE_USB_DEVICE, id.data(), small, sizeof small, 0),
            CR_BUFFER_SMALL);
  CloseHandle(root);
  CloseHandle(hcd);
}

// One Windows version's expected forms for the unit, with the test name taken from `label`.
struct FormCase {
  const char* label;
  sim::WindowsVersion windows;
  const char* relationStart;  // of the removable unit's first removal relation
  const char* mountedStart;   // of its mounted-device entry read as UTF-16 text; nullptr: the disk form
};

class UnitForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(UnitForms, RemovalRelationAndMountedDeviceFollowTheWindowsVersion) {
  TempRig rig(GetParam().windows);
  // The drive is plugged without a port and gets D: in every version; both checks below read D:.
  std::string serial = rig.plug("KT8G", "FORM1");
  std::string unitId = "USBSTOR\\DISK&VEN_NUVELLA&PROD_USB_FLASH_DISK&REV_1.00\\FORM1&0";
  std::string relation = firstRemovalRelation(unitId);
  EXPECT_EQ(relation.rfind(GetParam().relationStart, 0), 0u) << relation;
  DWORD type = 0;
  std::vector<uint8_t> value;
  ASSERT_TRUE(readValue("SYSTEM\\MountedDevices", "\\DosDevices\\D:", &type, &value));
  if (GetParam().mountedStart) {
    EXPECT_EQ(utf16Text(value).rfind(GetParam().mountedStart, 0), 0u) << utf16Text(value);
  } else {
    // In the disk form the relation names the signature in upper-case hex, for example
    // Signature1A2B3C4DOffset7E00Length.
    uint32_t signature = sim::unitDiskSignature(serial, 0);
    char text[64];
    std::snprintf(text, sizeof text, "Signature%XOffset7E00Length", signature);
    EXPECT_NE(relation.find(text), std::string::npos) << relation;
    // The value is 12 bytes: the 4-byte signature, then an offset whose low bytes 0x00, 0x7E read
    // little-endian as 0x7E00. That is the same offset the relation text names.
    ASSERT_EQ(value.size(), 12u);
    uint32_t stored = 0;
    std::memcpy(&stored, value.data(), 4);
    EXPECT_EQ(stored, signature);
    EXPECT_EQ(value[4], 0x00);
    EXPECT_EQ(value[5], 0x7E);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UnitForms,
    ::testing::Values(FormCase{"Xp", sim::WindowsVersion::XP, "STORAGE\\REMOVABLEMEDIA\\7&",
                               "\\??\\STORAGE#RemovableMedia#7&"},
                      FormCase{"Vista", sim::WindowsVersion::Vista,
                               "STORAGE\\VOLUME\\_??_USBSTOR#DISK&VEN_NUVELLA&PROD_USB_FLASH_DISK&REV_1.00#FORM1&0#",
                               "\\??\\USBSTOR#Disk&Ven_Nuvella&Prod_USB_Flash_Disk&Rev_1.00#FORM1&0#{53f56307"},
                      FormCase{"Win2000", sim::WindowsVersion::Win2000, "STORAGE\\Volume\\1&30a96598&0&Signature",
                               nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Usb, HubFaultsGiveBrokenAnswers) {
  TempRig rig;
  std::string error;
  // The external hub goes on port 1 of hub 0, the root hub of HCD0.
  int hub = rig.machine().addHub({0, 1}, 4, &error);
  ASSERT_TRUE(rig.machine().setHubFaults(0, "names=unterminated", &error)) << error;
  ASSERT_TRUE(rig.machine().setHubFaults(hub, "reports=9 loop=3 names=overlong", &error)) << error;
  HANDLE hcd = openDevice("\\\\.\\HCD0");
  // Unterminated: the record the probe asks for holds the name and nothing after it.
  USB_ROOT_HUB_NAME probe{};
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &probe, sizeof probe, &n, nullptr));
  // Filling the buffer with 0xEE would expose any byte the answer left unwritten.
  std::vector<uint8_t> buf(probe.ActualLength, 0xEE);
  ASSERT_TRUE(DeviceIoControl(hcd, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, buf.data(), DWORD(buf.size()), &n, nullptr));
  // With names=unterminated the whole buffer is written and its last unit is a character. `narrow`
  // still works because it stops by count.
  EXPECT_EQ(n, buf.size());
  EXPECT_NE(buf[buf.size() - sizeof(WCHAR)], 0);  // the last unit is a character
  std::string root = narrow(reinterpret_cast<WCHAR*>(buf.data() + 4), (buf.size() - 4) / sizeof(WCHAR));
  HANDLE rootHub = openDevice("\\\\.\\" + root);
  ASSERT_NE(rootHub, INVALID_HANDLE_VALUE) << root;
  // The external hub's own answers claim more than the buffer holds, it reports nine ports, and
  // its port 3 shows itself.
  rig.machine().setHubFaults(0, "", &error);
  std::string name;
  ASSERT_TRUE((portName<USB_NODE_CONNECTION_NAME>(rootHub, IOCTL_USB_GET_NODE_CONNECTION_NAME, 1, &name)));
  HANDLE ext = openDevice("\\\\.\\" + name);
  ASSERT_NE(ext, INVALID_HANDLE_VALUE);
  EXPECT_EQ(portCount(ext), 9);
  BOOL ok = TRUE;
  // The hub reports nine ports, but port 6 still fails, so the port count in its descriptor is not
  // the number it serves.
  connection(ext, 6, &ok);
  EXPECT_FALSE(ok);
  // With loop=3, port 3 answers as a hub.
  EXPECT_EQ(connection(ext, 3).DeviceIsHub, 1);
  std::vector<uint8_t> rec(64);
  reinterpret_cast<USB_NODE_CONNECTION_NAME*>(rec.data())->ConnectionIndex = 3;
  // With names=overlong the answer claims more than the 64-byte buffer, while the bytes returned
  // stay within it.
  ASSERT_TRUE(DeviceIoControl(ext, IOCTL_USB_GET_NODE_CONNECTION_NAME, rec.data(), 64, rec.data(), 64, &n, nullptr));
  EXPECT_GT(reinterpret_cast<USB_NODE_CONNECTION_NAME*>(rec.data())->ActualLength, 64u);
  EXPECT_LE(n, 64u);
  for (HANDLE h : {ext, rootHub, hcd}) CloseHandle(h);
}

TEST(Registry, SubKeysInNameOrderValuesWithSizesAndTheRigsOwnEntries) {
  TempRig rig;
  rig.plug("KT8G", "B2");
  rig.plug("KT8G", "A1");
  std::string error;
  // A name without `|` and the text "key" create an empty key. A `key|value` name writes a value,
  // and hex(1) writes raw bytes with type REG_SZ.
  ASSERT_TRUE(rig.machine().setRegistryEntry("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1b8f&Pid_0200\\0STALE",
                                             "key", &error))
      << error;
  ASSERT_TRUE(rig.machine().setRegistryEntry("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1b8f&Pid_0200\\A1|Driver",
                                             "hex(1):41 42", &error))
      << error;
  // An entry is refused without the HKLM root, and refused with an unknown value type.
  EXPECT_FALSE(rig.machine().setRegistryEntry("SYSTEM\\x|y", "sz:z", &error));
  EXPECT_FALSE(rig.machine().setRegistryEntry("HKLM\\x|y", "float:1", &error));
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1B8F&PID_0200", 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
  char name[128];
  std::vector<std::string> names;
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"0STALE", "A1", "B2"}));
  // A three-char buffer cannot hold "0STALE" and its terminator, so enumeration answers
  // ERROR_MORE_DATA.
  EXPECT_EQ(RegEnumKeyA(key, 0, name, 3), ERROR_MORE_DATA);
  HKEY sub;
  // Key and value names match regardless of case: "a1" opens A1, and "driver" reads Driver.
  ASSERT_EQ(RegOpenKeyExA(key, "a1", 0, KEY_READ, &sub), ERROR_SUCCESS);
  BYTE data[8];
  DWORD type = 0, size = 1;
  // A one-byte buffer gets ERROR_MORE_DATA, and `size` is set to the two bytes the value holds.
  EXPECT_EQ(RegQueryValueExA(sub, "Driver", nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 2u);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(sub, "driver", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "AB");  // no terminator, as written
  EXPECT_EQ(RegQueryValueExA(sub, "Missing", nullptr, &type, data, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(sub);
  RegCloseKey(key);
  // The handle is closed once already, so a second close fails.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\NoSuchKey", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // The entries stay with the rig.
  auto other = sim::Machine::open(rig.folder() + "/rig", &error);
  ASSERT_NE(other, nullptr) << error;
  EXPECT_NE(other->usbView()->registry.find("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1b8f&Pid_0200\\0stale"),
            nullptr);
}

// One conversion case. `defaulted` says whether the default character must be used, and `expected`
// has no terminator.
struct WideCase {
  const char* label;
  LANGID language;
  std::wstring text;
  std::string expected;
  bool defaulted;
};

class WideToAnsi : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideToAnsi, ConvertsIntoTheRigsCodePage) {
  TempRig rig;
  std::string error;
  const WideCase& c = GetParam();
  // Only a non-default language is written into rig.ini, and the conversion below then follows it.
  if (c.language != 0x0409) {
    std::string ini = rig.folder() + "/rig/rig.ini";
    ASSERT_EQ(RunCommand("sed -i 's/^language=.*/language=" + std::to_string(c.language) + "/' " + ShellQuote(ini)), 0);
  }
  int need = WideCharToMultiByte(CP_ACP, 0, c.text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(need, int(c.expected.size()) + 1);
  std::vector<char> out(static_cast<size_t>(need));
  BOOL used = FALSE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, c.text.c_str(), -1, out.data(), need, nullptr, &used), need);
  EXPECT_EQ(std::string(out.data()), c.expected);
  EXPECT_EQ(used, c.defaulted ? TRUE : FALSE);
  // One byte short of need, the conversion writes nothing useful, returns 0 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.text.c_str(), -1, out.data(), need - 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// A character outside the code page becomes '?' and sets the used-default flag. The Big5 case
// changes the rig's language, and its one character becomes two bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, WideToAnsi,
    ::testing::Values(WideCase{"Ascii", 0x0409, L"USB#ROOT_HUB#4&1&0", "USB#ROOT_HUB#4&1&0", false},
                      WideCase{"Latin", 0x0409, L"caf\u00e9", "caf\xe9", false},
                      WideCase{"NotInCodePage", 0x0409, L"a\u4e2db", "a?b", true},
                      WideCase{"Big5", 0x0404, L"\u4e2d", "\xa4\xa4", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
