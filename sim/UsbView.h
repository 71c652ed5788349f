// What Windows sees of the rig's USB: host controllers, hubs and their ports, the device tree and
// the registry entries that go with them. Built from the rig's state as one immutable snapshot,
// so that it always agrees with what is plugged where.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/Drive.h"
#include "sim/Registry.h"
#include "sim/UsbTopology.h"

namespace sim {

enum class WindowsVersion;

// Port states as the hub driver reports them.
enum class PortStatus : uint32_t { NoDevice = 0, Connected = 1, NestedTooDeeply = 7 };

enum class InterfaceClass { HostController, Hub, UsbDevice };

struct DeviceNode {
  std::string id;  // instance id, as the configuration manager gives it
  int parent = -1, child = -1, sibling = -1;
  // Text properties; empty means the node lacks it.
  std::string driver, service, description, manufacturer, location;
  std::vector<std::string> removalRelations;
  std::vector<std::pair<InterfaceClass, std::string>> interfaces;  // paths with \\?\ prefix
  uint64_t idReadyAtMs = 0;  // the configuration manager gives the node's id from then on (rig clock)
};

struct UsbPortView {
  enum class Kind { Empty, Drive, Hub, TooDeep, Loop };
  Kind kind = Kind::Empty;
  int index = -1;  // Drive: into drives; Hub, Loop: into hubs; TooDeep: the hub's rig id
  PortStatus status = PortStatus::NoDevice;
  uint16_t vendorId = 0, productId = 0;  // TooDeep: the hub's descriptor
};

struct UsbHubView {
  int id = 0;          // the rig's hub id
  int controller = 0;  // index into controllers
  int tier = 1;
  std::string name;       // as a hub answers it and \\.\ + name opens it
  std::string driverKey;  // of its own device node
  uint16_t vendorId = 0, productId = 0;  // external hubs
  int reportedPorts = 0;  // what its node information says
  NameFault names = NameFault::None;
  std::vector<UsbPortView> ports;  // port p at p - 1
  int node = 0;
};

struct UsbDriveView {
  std::string serial;
  Port port;
  uint16_t vendorId = 0, productId = 0;
  std::string driverKey;      // as the hub and the registry give it
  uint64_t keyReadyAtMs = 0;  // the hub answers the driver key from then on (rig clock)
  uint16_t address = 0;
  int node = 0;
};

struct UsbControllerView {
  std::string deviceName;     // HCDn
  std::string interfacePath;  // without \\?\ prefix
  std::string driverKey;
  int rootHub = 0;  // index into hubs
  int node = 0;
};

struct UsbView {
  std::vector<UsbControllerView> controllers;
  std::vector<UsbHubView> hubs;
  std::vector<UsbDriveView> drives;
  std::vector<DeviceNode> nodes;  // [0] is the root of the device tree
  RegistryTree registry;

  // By the name \\.\NAME or \\?\NAME opens (prefix removed), ignoring case; nullptr when none.
  const UsbHubView* hubNamed(const std::string& name) const;
  const UsbControllerView* controllerNamed(const std::string& name) const;
  // Index of the node with that instance id (ignoring case), or -1.
  int nodeWithId(const std::string& id) const;

  std::map<std::string, int, CaseLess> hubByName, controllerByName, nodeById;
};

struct UsbViewInputs {
  WindowsVersion windows;
  int controllers = 2;
  const HubMap* hubs = nullptr;
  std::vector<const Drive*> drives;  // every drive the rig holds, present or away
  uint32_t driverKeyDelayMs = 0;
  uint32_t serialDelayMs = 0;  // a drive's own id (which holds its serial) shows this long after it arrived
  const std::vector<RegistryEdit>* registryEdits = nullptr;  // applied last
};

std::shared_ptr<const UsbView> buildUsbView(const UsbViewInputs& inputs);

// The USB driver key of a device instance number: {36FC9E60-C465-11CF-8056-444553540000}\0012.
std::string usbDriverKey(uint32_t number);
// The disk signature that Windows 98 and 2000 rigs give a removable unit's volume.
uint32_t unitDiskSignature(const std::string& serial, size_t unit);
// Where a unit's volume starts in the disk form of its mounted-device entry (bytes).
constexpr uint64_t UnitVolumeOffset = 0x7E00;

}  // namespace sim
