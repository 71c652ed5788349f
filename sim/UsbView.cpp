// Builds Windows' view of the rig's USB: controller and hub names, ports, device nodes with their
// driver keys and removal relations, and the Enum and MountedDevices registry entries.
#include "sim/UsbView.h"

#include <cctype>
#include <cstdio>

#include "common/CaseFold.h"
#include "sim/Machine.h"

namespace sim {

namespace {

// Node ids are appended to this to give each node's Enum registry key.
const char* const EnumRoot = "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\";
const char* const MountedDevices = "HKLM\\SYSTEM\\MountedDevices";
// Explorer's record of the volumes it mounted for the user (Windows 2000 and later).
const char* const MountPoints2 = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";
// Interface class GUIDs, appended to interface paths and to the mounted-device names that addUnit
// builds.
const char* const HostControllerClass = "{3abf6f2d-71c4-462a-8a92-1e6861e6af27}";
const char* const HubClass = "{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
const char* const UsbDeviceClass = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* const DiskClass = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const char* const CdRomClass = "{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
const char* const RemovableMediaClass = "{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
// Setup class GUIDs, used as the first part of the unit and volume driver keys.
const char* const DiskDriverClass = "{4D36E967-E325-11CE-BFC1-08002BE10318}";
const char* const CdRomDriverClass = "{4D36E965-E325-11CE-BFC1-08002BE10318}";
const char* const VolumeDriverClass = "{71A27CDD-812A-11D0-BEC7-08002BE2092F}";
// The C: entry that build writes pairs this signature with UnitVolumeOffset.
constexpr uint32_t SystemDiskSignature = 0x5A8E5A8E;

// Driver key numbers: controllers from 0, root hubs from 10, external hubs from 50 + id; drives
// get theirs from the rig's counter, which starts above these.
constexpr uint32_t RootHubKeyBase = 10;
// With MaxHubId at 49, external hub keys run from 50 to 99.
constexpr uint32_t ExternalHubKeyBase = 50;

// 32-bit FNV-1a, so the same seed gives the same hashed id on every run.
uint32_t fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string upper(std::string s) { return UpperAscii(std::move(s)); }
std::string lower(std::string s) { return LowerAscii(std::move(s)); }

// Keeps the low 28 bits as lower-case hex without leading zeros: a hash of 0x9ABCDEF1 gives
// "abcdef1".
std::string hashText(const std::string& seed) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", fnv1a(seed) & 0x0FFFFFFF);
  return buf;
}

std::string replaced(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

// The interface path of a node, as the setup functions give it: \\?\ then the id in lower case
// with # for backslashes, then the interface class.
std::string interfacePath(const std::string& nodeId, const char* cls) {
  return "\\\\?\\" + lower(replaced(nodeId, '\\', '#')) + "#" + cls;
}

// Always passes both numbers; a format with one conversion ignores the second, and results longer
// than 63 characters are cut.
std::string formatted(const char* format, unsigned a, unsigned b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

// Windows builds a unit's id from its INQUIRY texts: trailing blanks go, other blanks and
// characters that an id cannot hold become _.
std::string idText(const std::string& inquiry) {
  // Example: "USB DISK 2.0    " gives "USB_DISK_2.0". Only trailing blanks are dropped; leading
  // blanks become _.
  std::string s = inquiry;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  for (char& c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ',' || c == '\\') c = '_';
  }
  return s;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  // Text that is empty or all blanks gives an empty string.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A USB serial makes the instance part of a device's id when every character may stand there.
bool usableSerial(const std::string& s) {
  // Takes 1 to 126 characters. A single blank, control, non-ASCII, comma or backslash character
  // rejects the serial, and instanceOf then uses its fallback.
  if (s.empty() || s.size() > 126) return false;
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == ',' || c == '\\')
      return false;
  return true;
}

// Twelve bytes: the signature, then the offset, each little-endian. Signature 0x11223344 with
// offset 0x7E00 gives 44 33 22 11 00 7E 00 00 00 00 00 00.
std::vector<uint8_t> diskEntry(uint32_t signature, uint64_t offset) {
  std::vector<uint8_t> v;
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(signature >> (8 * i)));
  for (int i = 0; i < 8; ++i) v.push_back(uint8_t(offset >> (8 * i)));
  return v;
}

// Fills one UsbView. Nodes form a tree by index, with node 0 as the device tree root and each node
// holding its parent, first child and next sibling; hubs, drives and controllers point back into
// nodes.
class Builder {
 public:
  Builder(const UsbViewInputs& in, UsbView& view) : in_(in), v_(view) {
    // Win98 and Win2000 set preXp_, Vista and Win7 set vistaOn_, and any other version sets
    // neither. addUnit chooses the mounted-device form from these flags.
    preXp_ = in.windows == WindowsVersion::Win98 || in.windows == WindowsVersion::Win2000;
    vistaOn_ = in.windows == WindowsVersion::Vista || in.windows == WindowsVersion::Win7;
  }

  void build() {
    // The order matters. The root node must be index 0 before controllers attach to it, and drives
    // must be mapped to ports before hubs look them up. Registry edits come after everything
    // generated, so they override it. index runs last, once no vector grows.
    DeviceNode root;
    root.id = "HTREE\\ROOT\\0";
    v_.nodes.push_back(root);
    // Absent drives, and drives on ports of hubs that are not enumerated, get no node. Of two
    // present drives on one port, the later one replaces the earlier.
    for (const Drive* d : in_.drives)
      if (d->present && portEnumerated(*in_.hubs, d->port)) driveOnPort_[{d->port.hub, d->port.port}] = d;
    for (int k = 0; k < in_.controllers; ++k) addController(k);
    v_.registry.ensure(MountedDevices);
    RegistryValue system;
    system.type = RegBinary;
    system.data = diskEntry(SystemDiskSignature, UnitVolumeOffset);
    v_.registry.setValue(MountedDevices, "\\DosDevices\\C:", system);
    // Win98 gets no MountPoints2 key.
    if (in_.windows != WindowsVersion::Win98) v_.registry.ensure(MountPoints2);
    // Windows keeps the instance of a drive that is away, with its last driver key.
    for (const Drive* d : in_.drives)
      if (!d->present && d->driverKey) addDriveInstance(*d, instanceOf(*d, "5&" + hashText(d->serial) + "&0&0"));
    if (in_.registryEdits)
      for (auto& e : *in_.registryEdits) applyRegistryEdit(v_.registry, e);
    index();
  }

 private:
  // Appends node as the last child of parent by walking the sibling chain from the parent's first
  // child, and returns its index. The reference to the parent's child link is taken after
  // push_back, because push_back may move the vector's elements.
  int addNode(DeviceNode node, int parent) {
    int at = int(v_.nodes.size());
    node.parent = parent;
    v_.nodes.push_back(std::move(node));
    int& link = v_.nodes[parent].child;
    if (link < 0) {
      link = at;
    } else {
      int last = link;
      while (v_.nodes[last].sibling >= 0) last = v_.nodes[last].sibling;
      v_.nodes[last].sibling = at;
    }
    return at;
  }

  // Driver is always written, even when empty. Service and DeviceDesc are written only when set,
  // so an undescribed controller's key has no DeviceDesc.
  void addEnumKey(const std::string& nodeId, const DeviceNode& node) {
    std::string key = EnumRoot + nodeId;
    v_.registry.setText(key, "Driver", node.driver);
    if (!node.service.empty()) v_.registry.setText(key, "Service", node.service);
    if (!node.description.empty()) v_.registry.setText(key, "DeviceDesc", node.description);
  }

  void addController(int k) {
    DeviceNode n;
    // The id ends with 0xE8 + k in two hex digits: controller 0 gives E8, controller 1 gives E9.
    n.id = "PCI\\VEN_8086&DEV_24C2&SUBSYS_00000000&REV_02\\3&61AAA01&0&" + formatted("%02X", 0xE8 + k, 0);
    n.driver = usbDriverKey(uint32_t(k));
    n.service = "usbuhci";
    // Root hub k belongs to controller k; at throws std::out_of_range when hubs lacks that id.
    if (!in_.hubs->at(k).faults.undescribedController) n.description = "Standard Universal PCI to USB Host Controller";
    n.location = formatted("PCI bus 0, device 29, function %u", unsigned(k), 0);
    std::string path = interfacePath(n.id, HostControllerClass);
    n.interfaces.push_back({InterfaceClass::HostController, path});
    addEnumKey(n.id, n);
    UsbControllerView c;
    c.deviceName = "HCD" + std::to_string(k);
    // Drops the leading "\\?\" of the interface path.
    c.interfacePath = path.substr(4);
    c.driverKey = n.driver;
    c.node = addNode(std::move(n), 0);
    // Taken before addHub pushes the root hub, so it is the index the root hub receives.
    c.rootHub = int(v_.hubs.size());
    v_.controllers.push_back(c);
    // Drive addresses count again for each controller; the first drive behind it gets 2.
    address_ = 1;
    addHub(k, c.node, k, RootHubTier);
  }

  // Adds a hub and, depth first in port order, everything behind it; returns its index in hubs.
  int addHub(int id, int parentNode, int controller, int tier) {
    const HubConfig& cfg = in_.hubs->at(id);
    DeviceNode n;
    UsbHubView h;
    if (!cfg.external()) {
      // The node id is in capitals, while the hub name keeps the prefix's lower-case hex.
      std::string prefix = "4&" + hashText("root hub " + std::to_string(id)) + "&0";
      n.id = "USB\\ROOT_HUB\\" + upper(prefix);
      n.driver = usbDriverKey(RootHubKeyBase + uint32_t(id));
      n.description = "USB Root Hub";
      h.name = "USB#ROOT_HUB#" + prefix + "#" + HubClass;
    } else {
      // The prefix hashes the parent node's id and adds the upstream port. The location numbers
      // hubs from 1, so hub 0 port 3 gives "Port_#0003.Hub_#0001".
      std::string prefix = "5&" + hashText(v_.nodes[parentNode].id) + "&0&" + std::to_string(cfg.upstream.port);
      std::string ids = formatted("VID_%04X&PID_%04X", cfg.vendorId, cfg.productId);
      n.id = "USB\\" + ids + "\\" + upper(prefix);
      n.driver = usbDriverKey(ExternalHubKeyBase + uint32_t(id));
      n.description = "Generic USB Hub";
      n.location = formatted("Port_#%04u.Hub_#%04u", unsigned(cfg.upstream.port), unsigned(cfg.upstream.hub + 1));
      h.name = "USB#" + ids + "#" + prefix + "#" + HubClass;
      h.vendorId = cfg.vendorId;
      h.productId = cfg.productId;
    }
    n.service = "usbhub";
    n.interfaces.push_back({InterfaceClass::Hub, "\\\\?\\" + lower(h.name)});
    addEnumKey(n.id, n);
    h.id = id;
    h.controller = controller;
    h.tier = tier;
    h.driverKey = n.driver;
    // A reports fault changes only the count reported; the port list still has the configured
    // number of ports.
    h.reportedPorts = cfg.faults.reportedPorts ? cfg.faults.reportedPorts : cfg.ports;
    h.names = cfg.faults.names;
    h.ports.resize(size_t(cfg.ports));
    h.node = addNode(std::move(n), parentNode);
    // The hub is pushed before its ports are filled, and each port is stored by index, because
    // portEntry can add hubs behind it and move v_.hubs.
    int at = int(v_.hubs.size());
    v_.hubs.push_back(std::move(h));
    for (int p = 1; p <= cfg.ports; ++p) {
      UsbPortView port = portEntry(at, id, p, controller, tier);  // may add hubs behind it
      v_.hubs[size_t(at)].ports[size_t(p - 1)] = port;
    }
    return at;
  }

  UsbPortView portEntry(int hubIndex, int hubId, int p, int controller, int tier) {
    UsbPortView port;
    // A hub on the port takes precedence over a drive, and the loop fault shows only on an
    // otherwise empty port. With none of these, the port keeps its defaults.
    int child = hubOnPort(*in_.hubs, {hubId, p});
    auto drive = driveOnPort_.find({hubId, p});
    // A hub at tier 6 with a child hub gives this case. The child is shown but not built: index
    // holds its hub id rather than an index into hubs, and nothing behind it appears.
    if (child >= 0 && tier + 1 > MaxHubTier) {
      port.kind = UsbPortView::Kind::TooDeep;
      port.index = child;
      port.status = PortStatus::NestedTooDeeply;
      port.vendorId = in_.hubs->at(child).vendorId;
      port.productId = in_.hubs->at(child).productId;
    } else if (child >= 0) {
      port.kind = UsbPortView::Kind::Hub;
      port.index = addHub(child, v_.hubs[size_t(hubIndex)].node, controller, tier + 1);
      port.status = PortStatus::Connected;
    } else if (drive != driveOnPort_.end()) {
      port.kind = UsbPortView::Kind::Drive;
      port.index = addDrive(*drive->second, v_.hubs[size_t(hubIndex)].node);
      port.status = PortStatus::Connected;
    } else if (in_.hubs->at(hubId).faults.loopPort == p) {
      port.kind = UsbPortView::Kind::Loop;
      port.index = hubIndex;
      port.status = PortStatus::Connected;
    }
    return port;
  }

  std::string instanceOf(const Drive& d, const std::string& fallback) const {
    return usableSerial(d.usb.serialNumber) ? d.usb.serialNumber : fallback;
  }

  // Example: vendor 0x0A1B gives "Vid_0a1b" before Vista and "VID_0A1B" on Vista and Win7. Device
  // node ids always use capitals.
  std::string vidPidKey(const Drive& d) const {
    // Windows XP and earlier name these keys in mixed case, later versions in capitals.
    return formatted(vistaOn_ ? "VID_%04X&PID_%04X" : "Vid_%04x&Pid_%04x", d.usb.vendorId, d.usb.productId);
  }

  // Used both for drives on a port and for drives that are away, so an away drive with a usable
  // serial keeps the key it had when connected.
  void addDriveInstance(const Drive& d, const std::string& instance) {
    std::string key = EnumRoot + std::string("USB\\") + vidPidKey(d) + "\\" + instance;
    v_.registry.setText(key, "Driver", usbDriverKey(d.driverKey));
    v_.registry.setText(key, "Service", "USBSTOR");
  }

  int addDrive(const Drive& d, int hubNode) {
    // Without a usable serial, the instance depends on the hub node and the port, so moving the
    // drive gives it another instance.
    std::string instance = instanceOf(d, "5&" + hashText(v_.nodes[hubNode].id) + "&0&" + std::to_string(d.port.port));
    DeviceNode n;
    n.id = "USB\\" + formatted("VID_%04X&PID_%04X", d.usb.vendorId, d.usb.productId) + "\\" + instance;
    std::string key = usbDriverKey(d.driverKey);
    // The lowerCaseDrivers fault lowers only the node's driver property; the Enum key and
    // dv.driverKey keep capitals.
    n.driver = in_.hubs->at(d.port.hub).faults.lowerCaseDrivers ? lower(key) : key;
    n.service = "USBSTOR";
    n.description = "USB Mass Storage Device";
    n.manufacturer = "Compatible USB storage device";
    n.location = formatted("Port_#%04u.Hub_#%04u", unsigned(d.port.port), unsigned(d.port.hub + 1));
    n.interfaces.push_back({InterfaceClass::UsbDevice, interfacePath(n.id, UsbDeviceClass)});
    // idReadyAtMs stays 0 when there is no serial delay.
    n.idReadyAtMs = in_.serialDelayMs ? d.arrivedAtMs + in_.serialDelayMs : 0;
    addDriveInstance(d, instance);
    UsbDriveView dv;
    dv.serial = d.serial;
    dv.port = d.port;
    dv.vendorId = d.usb.vendorId;
    dv.productId = d.usb.productId;
    dv.driverKey = key;
    dv.keyReadyAtMs = d.arrivedAtMs + in_.driverKeyDelayMs;
    // Pre-increment, so the first drive after addController's reset gets address 2.
    dv.address = uint16_t(++address_);
    dv.node = addNode(std::move(n), hubNode);
    for (size_t i = 0; i < d.units.size(); ++i) addUnit(d, i, instance, dv.node);
    v_.drives.push_back(dv);
    return int(v_.drives.size() - 1);
  }

  // Example: unit 1 of instance ABC gives the instance "ABC&1", and driverKey 3 gives driver
  // number 3 * 8 + 1 = 25, written "\0025".
  void addUnit(const Drive& d, size_t i, const std::string& instance, int driveNode) {
    const Unit& u = d.units[i];
    bool cd = u.type == UnitType::CdRom;
    std::string deviceKey = std::string(cd ? "CdRom" : "Disk") + "&Ven_" + idText(u.vendor) + "&Prod_" +
                            idText(u.product) + "&Rev_" + idText(u.revision);
    std::string unitInstance = instance + "&" + std::to_string(i);
    DeviceNode n;
    // The node id is in capitals, while the Enum key built in enumKey keeps deviceKey's case.
    n.id = "USBSTOR\\" + upper(deviceKey) + "\\" + unitInstance;
    char driver[80];
    std::snprintf(driver, sizeof driver, "%s\\%04u", cd ? CdRomDriverClass : DiskDriverClass,
                  unsigned(d.driverKey * 8 + i));
    n.driver = driver;
    n.service = cd ? "cdrom" : "disk";
    n.description = trimmed(u.vendor) + " " + trimmed(u.product) + " USB Device";
    std::string prefix = "7&" + hashText(n.id + "#" + std::to_string(d.driverKey)) + "&0";
    std::string enumKey = EnumRoot + std::string("USBSTOR\\") + deviceKey + "\\" + unitInstance;
    v_.registry.setText(enumKey, "Driver", n.driver);
    v_.registry.setText(enumKey, "Service", n.service);
    v_.registry.setText(enumKey, "ParentIdPrefix", prefix);

    RegistryValue mounted;
    mounted.type = RegBinary;
    std::string volume;
    // A CD-ROM unit gets only its device path and no volume node. Disk units take the preXp_ form,
    // the vistaOn_ form, or otherwise the removable-media form.
    if (cd) {
      mounted.data = utf16Bytes("\\??\\USBSTOR#" + deviceKey + "#" + unitInstance + "#" + CdRomClass);
    } else if (preXp_) {
      uint64_t bytes = uint64_t(u.sectorCount) * SectorSize;
      // Length is the unit's bytes after UnitVolumeOffset, or 0 when the unit is no larger than
      // that offset.
      uint64_t length = bytes > UnitVolumeOffset ? bytes - UnitVolumeOffset : 0;
      uint32_t signature = unitDiskSignature(d.serial, i);
      char text[128];
      std::snprintf(text, sizeof text, "STORAGE\\Volume\\1&30a96598&0&Signature%XOffset%llXLength%llX", signature,
                    static_cast<unsigned long long>(UnitVolumeOffset), static_cast<unsigned long long>(length));
      volume = text;
      mounted.data = diskEntry(signature, UnitVolumeOffset);
    } else if (vistaOn_) {
      volume = "STORAGE\\VOLUME\\_??_USBSTOR#" + upper(deviceKey) + "#" + upper(unitInstance) + "#" + upper(DiskClass);
      mounted.data = utf16Bytes("\\??\\USBSTOR#" + deviceKey + "#" + unitInstance + "#" + DiskClass);
    } else {
      volume = "STORAGE\\REMOVABLEMEDIA\\" + upper(prefix) + "&RM";
      mounted.data = utf16Bytes("\\??\\STORAGE#RemovableMedia#" + prefix + "&RM#" + RemovableMediaClass);
    }
    // The volume node hangs under the unit node, and the unit lists it as a removal relation.
    if (!volume.empty()) n.removalRelations.push_back(volume);
    int unitNode = addNode(std::move(n), driveNode);
    if (!volume.empty()) {
      DeviceNode vol;
      vol.id = volume;
      std::snprintf(driver, sizeof driver, "%s\\%04u", VolumeDriverClass, unsigned(d.driverKey * 8 + i));
      vol.driver = driver;
      vol.description = "Generic volume";
      addNode(std::move(vol), unitNode);
    }
    // Only units with a letter get a MountedDevices value.
    if (u.letter) v_.registry.setValue(MountedDevices, std::string("\\DosDevices\\") + u.letter + ":", mounted);
  }

  // Runs after every push, so the stored indices stay valid. emplace keeps the first index when a
  // name repeats, and a controller can be found by its device name or by its interface path.
  void index() {
    for (size_t i = 0; i < v_.hubs.size(); ++i) v_.hubByName.emplace(v_.hubs[i].name, int(i));
    for (size_t i = 0; i < v_.controllers.size(); ++i) {
      v_.controllerByName.emplace(v_.controllers[i].deviceName, int(i));
      v_.controllerByName.emplace(v_.controllers[i].interfacePath, int(i));
    }
    for (size_t i = 0; i < v_.nodes.size(); ++i) v_.nodeById.emplace(v_.nodes[i].id, int(i));
  }

  const UsbViewInputs& in_;
  UsbView& v_;
  bool preXp_ = false, vistaOn_ = false;
  int address_ = 1;
  std::map<std::pair<int, int>, const Drive*> driveOnPort_;
};

}  // namespace

// The number is padded to four digits: 10 gives "...\0010". Numbers above 9999 print in full.
std::string usbDriverKey(uint32_t number) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{36FC9E60-C465-11CF-8056-444553540000}\\%04u", number);
  return buf;
}

// A hash of 0 becomes 1, so a signature is never 0.
uint32_t unitDiskSignature(const std::string& serial, size_t unit) {
  uint32_t s = fnv1a(serial + "#" + std::to_string(unit));
  return s ? s : 1;
}

const UsbHubView* UsbView::hubNamed(const std::string& name) const {
  auto it = hubByName.find(name);
  // Returns nullptr for an unknown name; otherwise a pointer into hubs, held by the view.
  return it == hubByName.end() ? nullptr : &hubs[size_t(it->second)];
}

const UsbControllerView* UsbView::controllerNamed(const std::string& name) const {
  auto it = controllerByName.find(name);
  return it == controllerByName.end() ? nullptr : &controllers[size_t(it->second)];
}

int UsbView::nodeWithId(const std::string& id) const {
  auto it = nodeById.find(id);
  return it == nodeById.end() ? -1 : it->second;
}

// The Builder fills the view once; callers receive it only as const.
std::shared_ptr<const UsbView> buildUsbView(const UsbViewInputs& inputs) {
  auto view = std::make_shared<UsbView>();
  Builder(inputs, *view).build();
  return view;
}

}  // namespace sim
