// Named devices of the rig (\\.\NAME besides the unit volumes): the USB host controllers (\\.\HCDn
// or their interface paths) and the hubs, with the hub driver's control requests.
//
// Entry points: OpenNamedDevice NamedDeviceControl, which answer IOCTL_USB_GET_ROOT_HUB_NAME and
// IOCTL_GET_HCD_DRIVERKEY_NAME on a controller; IOCTL_USB_GET_NODE_INFORMATION,
// IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, IOCTL_USB_GET_NODE_CONNECTION_NAME and
// IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME on a hub.
#include "platform/Devices.h"

#include <algorithm>
#include <cstring>

#include "platform/Rig.h"
#include "platform/usbioctl.h"
#include "sim/Machine.h"

namespace platform {

namespace {

// A name that claims a record longer than it returned claims this much more than the buffer.
constexpr DWORD OverlongClaim = 64;

// Sets the thread's last error and returns FALSE, so every failing request can end in a single
// return of its result.
BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// METHOD_BUFFERED: the input arrives in the buffer the answer is written to.
void takeInput(LPVOID in, DWORD inSize, LPVOID out, DWORD outSize) {
  // Each request reads its input from the output buffer, so the input is copied there first, at
  // most outSize bytes; when the caller already passed one buffer for both, nothing needs moving.
  if (in && out && in != out) std::memmove(out, in, std::min(inSize, outSize));
}

// Writes a name answer: a record whose name (WCHAR units) starts at nameOffset, preceded by its 32-bit
// ActualLength. As much of the name as fits is copied.
BOOL answerName(const std::string& name, DWORD nameOffset, sim::NameFault fault, LPVOID out, DWORD outSize,
                LPDWORD returned) {
  // With the Unterminated fault, the name is written without its trailing zero unit and
  // ActualLength does not count one.
  bool terminated = fault != sim::NameFault::Unterminated;
  DWORD units = DWORD(name.size()) + (terminated ? 1 : 0);
  // Example: name "HUB1" at nameOffset 4 gives 5 units and an ActualLength of 4 + 2 × 5 = 14
  // bytes.
  DWORD actual = nameOffset + DWORD(sizeof(WCHAR)) * units;
  // Overlong claims at least 64 bytes more than the caller's buffer, so a caller that reallocates
  // to ActualLength still gets a record that claims to be too long.
  if (fault == sim::NameFault::Overlong) actual = std::max(actual, outSize + OverlongClaim);
  auto* bytes = static_cast<uint8_t*>(out);
  // ActualLength is the 32-bit field just before the name. Callers have already checked that
  // outSize covers the record's header, so nameOffset never exceeds outSize here.
  std::memcpy(bytes + nameOffset - 4, &actual, 4);
  // With the example above and outSize 10, (10 − 4) / 2 = 3 units fit: "HUB" with no terminator,
  // and *returned is 10. The call still succeeds, and the caller sees the cut by comparing
  // ActualLength with what it got.
  DWORD fits = std::min<DWORD>(units, (outSize - nameOffset) / sizeof(WCHAR));
  for (DWORD i = 0; i < fits; ++i) {
    // Each byte of the name is widened to one WCHAR with no code-page conversion. Positions past
    // the name give the terminating zero.
    WCHAR c = i < name.size() ? WCHAR(static_cast<unsigned char>(name[i])) : 0;
    std::memcpy(bytes + nameOffset + sizeof(WCHAR) * i, &c, sizeof c);
  }
  if (returned) *returned = nameOffset + DWORD(sizeof(WCHAR)) * fits;
  SetLastError(0);
  return TRUE;
}

BOOL controllerControl(const sim::UsbView& view, const sim::UsbControllerView& c, DWORD code, LPVOID out,
                       DWORD outSize, LPDWORD returned) {
  // This single size check comes before both controller requests and guards answerName's header
  // write.
  if (!out || outSize < sizeof(USB_ROOT_HUB_NAME)) return fail(ERROR_INVALID_PARAMETER);
  const sim::UsbHubView& root = view.hubs[size_t(c.rootHub)];
  switch (code) {
    case IOCTL_USB_GET_ROOT_HUB_NAME:
      // A name fault set on the root hub shapes this answer. The controller's driver key below is
      // always answered without a fault.
      return answerName(root.name, offsetof(USB_ROOT_HUB_NAME, RootHubName), root.names, out, outSize, returned);
    case IOCTL_GET_HCD_DRIVERKEY_NAME:
      return answerName(c.driverKey, offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName), sim::NameFault::None, out,
                        outSize, returned);
    default: return fail(ERROR_INVALID_FUNCTION);
  }
}

BOOL nodeInformation(const sim::UsbHubView& hub, LPVOID out, DWORD outSize, LPDWORD returned) {
  if (!out || outSize < sizeof(USB_NODE_INFORMATION)) return fail(ERROR_INVALID_PARAMETER);
  USB_NODE_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  info.NodeType = UsbHub;
  USB_HUB_DESCRIPTOR& d = info.u.HubInformation.HubDescriptor;
  d.bDescriptorLength = 9;
  d.bDescriptorType = 0x29;
  // The port count the hub reports is capped at sim::MaxHubPorts, so a larger reportedPorts never
  // reaches the descriptor's byte.
  d.bNumberOfPorts = UCHAR(std::min(hub.reportedPorts, sim::MaxHubPorts));
  d.bPowerOnToPowerGood = 50;
  // Only hubs below the root tier are marked bus-powered.
  info.u.HubInformation.HubIsBusPowered = hub.tier > sim::RootHubTier;
  std::memcpy(out, &info, sizeof info);
  if (returned) *returned = sizeof info;
  SetLastError(0);
  return TRUE;
}

// Class 9 marks a hub. Only drives get string indices (1, 2 and 3) for manufacturer, product and
// serial; hubs report none.
USB_DEVICE_DESCRIPTOR descriptor(uint16_t vendorId, uint16_t productId, bool hub) {
  USB_DEVICE_DESCRIPTOR d;
  std::memset(&d, 0, sizeof d);
  d.bLength = sizeof d;
  d.bDescriptorType = 1;
  d.bcdUSB = 0x0200;
  d.bDeviceClass = hub ? 9 : 0;
  d.bMaxPacketSize0 = 64;
  d.idVendor = vendorId;
  d.idProduct = productId;
  d.bcdDevice = 0x0100;
  d.iManufacturer = hub ? 0 : 1;
  d.iProduct = hub ? 0 : 2;
  d.iSerialNumber = hub ? 0 : 3;
  d.bNumConfigurations = 1;
  return d;
}

USB_PIPE_INFO pipe(UCHAR address, UCHAR attributes, USHORT packet) {
  USB_PIPE_INFO p;
  std::memset(&p, 0, sizeof p);
  p.EndpointDescriptor.bLength = sizeof p.EndpointDescriptor;
  p.EndpointDescriptor.bDescriptorType = 5;
  p.EndpointDescriptor.bEndpointAddress = address;
  p.EndpointDescriptor.bmAttributes = attributes;
  p.EndpointDescriptor.wMaxPacketSize = packet;
  return p;
}

// The port a connection request names, or nullptr (with the last error) when the hub has no such
// port.
const sim::UsbPortView* requestedPort(const sim::UsbHubView& hub, LPVOID out, DWORD outSize, DWORD minSize) {
  // The request's ULONG ConnectionIndex sits at the start of the output buffer, put there by
  // takeInput.
  if (!out || outSize < minSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ULONG index = 0;
  std::memcpy(&index, out, sizeof index);
  // Ports are numbered from 1. On a 4-port hub, index 4 gives ports[3], while 0 or 5 fails with
  // ERROR_INVALID_PARAMETER.
  if (index < 1 || index > hub.ports.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &hub.ports[index - 1];
}

BOOL connectionInformation(const sim::UsbView& view, const sim::UsbHubView& hub, LPVOID out, DWORD outSize,
                           LPDWORD returned) {
  const sim::UsbPortView* port = requestedPort(hub, out, outSize, sizeof(USB_NODE_CONNECTION_INFORMATION));
  if (!port) return FALSE;
  USB_NODE_CONNECTION_INFORMATION info;
  // Keeps the caller's index, clears the whole record, then writes the index back, so the answer
  // echoes the port that was asked for.
  std::memcpy(&info, out, sizeof info);
  ULONG index = info.ConnectionIndex;
  std::memset(&info, 0, sizeof info);
  info.ConnectionIndex = index;
  info.ConnectionStatus = USB_CONNECTION_STATUS(port->status);
  std::vector<USB_PIPE_INFO> pipes;
  using Kind = sim::UsbPortView::Kind;
  if (port->kind == Kind::Drive) {
    const sim::UsbDriveView& d = view.drives[size_t(port->index)];
    info.DeviceDescriptor = descriptor(d.vendorId, d.productId, false);
    info.DeviceAddress = d.address;
    // A drive shows two bulk endpoints (IN 0x81 and OUT 0x02) with 512-byte packets.
    pipes = {pipe(0x81, 2, 512), pipe(0x02, 2, 512)};
  } else if (port->kind == Kind::Hub || port->kind == Kind::Loop) {
    const sim::UsbHubView& h = view.hubs[size_t(port->index)];
    info.DeviceDescriptor = descriptor(h.vendorId, h.productId, true);
    info.DeviceIsHub = 1;
    // A hub's address comes from its id: hub 3 answers 103. It gets a single interrupt IN
    // endpoint.
    info.DeviceAddress = USHORT(100 + h.id);
    pipes = {pipe(0x81, 3, 1)};
  } else if (port->kind == Kind::TooDeep) {
    info.DeviceDescriptor = descriptor(port->vendorId, port->productId, true);
    info.DeviceIsHub = 1;
  }
  if (port->kind != Kind::Empty && port->kind != Kind::TooDeep) info.CurrentConfigurationValue = 1;
  info.NumberOfOpenPipes = ULONG(pipes.size());
  auto* bytes = static_cast<uint8_t*>(out);
  std::memcpy(bytes, &info, sizeof info);
  DWORD used = sizeof info;
  // Only whole pipe records that fit are appended. With room for one, a drive returns one record
  // while NumberOfOpenPipes still says 2, and *returned counts the bytes actually written.
  for (auto& p : pipes) {
    if (outSize - used < sizeof p) break;
    std::memcpy(bytes + used, &p, sizeof p);
    used += sizeof p;
  }
  if (returned) *returned = used;
  SetLastError(0);
  return TRUE;
}

BOOL connectionName(const sim::UsbView& view, const sim::UsbHubView& hub, LPVOID out, DWORD outSize,
                    LPDWORD returned) {
  const sim::UsbPortView* port = requestedPort(hub, out, outSize, sizeof(USB_NODE_CONNECTION_NAME));
  if (!port) return FALSE;
  using Kind = sim::UsbPortView::Kind;
  bool isHub = port->kind == Kind::Hub || port->kind == Kind::Loop;
  // Only hubs and loops have a node name. Drives and empty ports answer an empty name, which is
  // just its terminator unless the hub's name fault says otherwise.
  std::string name = isHub ? view.hubs[size_t(port->index)].name : std::string();
  return answerName(name, offsetof(USB_NODE_CONNECTION_NAME, NodeName), hub.names, out, outSize, returned);
}

BOOL connectionDriverKey(const sim::UsbView& view, const sim::UsbHubView& hub, LPVOID out, DWORD outSize,
                         LPDWORD returned) {
  const sim::UsbPortView* port = requestedPort(hub, out, outSize, sizeof(USB_NODE_CONNECTION_DRIVERKEY_NAME));
  if (!port) return FALSE;
  using Kind = sim::UsbPortView::Kind;
  std::string key;
  switch (port->kind) {
    case Kind::Empty:
    // Ports with no set-up device fail outright instead of answering an empty key.
    case Kind::TooDeep: return fail(ERROR_DEVICE_NOT_CONNECTED);
    case Kind::Drive: {
      // While Windows is still setting the drive up, the answer holds no name.
      const sim::UsbDriveView& d = view.drives[size_t(port->index)];
      // The key appears only once the machine clock reaches keyReadyAtMs; before that the name is
      // empty.
      if (CurrentMachine().clock().nowMs() >= d.keyReadyAtMs) key = d.driverKey;
      break;
    }
    case Kind::Hub:
    case Kind::Loop: key = view.hubs[size_t(port->index)].driverKey; break;
  }
  return answerName(key, offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName), hub.names, out, outSize,
                    returned);
}

BOOL hubControl(const sim::UsbView& view, const sim::UsbHubView& hub, DWORD code, LPVOID out, DWORD outSize,
                LPDWORD returned) {
  switch (code) {
    case IOCTL_USB_GET_NODE_INFORMATION: return nodeInformation(hub, out, outSize, returned);
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION: return connectionInformation(view, hub, out, outSize, returned);
    case IOCTL_USB_GET_NODE_CONNECTION_NAME: return connectionName(view, hub, out, outSize, returned);
    case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: return connectionDriverKey(view, hub, out, outSize, returned);
    default: return fail(ERROR_INVALID_FUNCTION);
  }
}

}  // namespace

std::shared_ptr<HandleObject> OpenNamedDevice(const std::string& name) {
  // Opening only checks that the name exists in the current USB view. The handle keeps just the
  // name, and each control request looks it up again in the view of that moment.
  auto view = CurrentMachine().usbView();
  if (!view->controllerNamed(name) && !view->hubNamed(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto device = std::make_shared<DeviceObject>();
  device->name = name;
  return device;
}

BOOL NamedDeviceControl(DeviceObject& device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                        DWORD outSize, LPDWORD returned) {
  // Cleared first so that every failing path reports zero bytes.
  if (returned) *returned = 0;
  auto view = CurrentMachine().usbView();
  // Must come before dispatch, because connection requests read their port index from the output
  // buffer.
  takeInput(inBuffer, inSize, outBuffer, outSize);
  // Controller names are matched before hub names; a name matching both is treated as a
  // controller.
  if (const sim::UsbControllerView* c = view->controllerNamed(device.name))
    return controllerControl(*view, *c, code, outBuffer, outSize, returned);
  if (const sim::UsbHubView* hub = view->hubNamed(device.name))
    return hubControl(*view, *hub, code, outBuffer, outSize, returned);
  // The hub went away with the device it sat on.
  return fail(ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace platform
