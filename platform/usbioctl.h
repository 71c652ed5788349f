// USB host-controller and hub control requests, their records and the USB device-interface classes.
#pragma once

#include <cstddef>

#include "platform/windows.h"

// Device-interface classes.
inline constexpr GUID GUID_DEVINTERFACE_USB_HOST_CONTROLLER = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
inline constexpr GUID GUID_DEVINTERFACE_USB_HUB = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

constexpr DWORD FILE_DEVICE_USB = 0x22;
constexpr DWORD USB_GET_NODE_INFORMATION = 258;
constexpr DWORD HCD_GET_ROOT_HUB_NAME = 258;
constexpr DWORD USB_GET_NODE_CONNECTION_INFORMATION = 259;
constexpr DWORD USB_GET_NODE_CONNECTION_NAME = 261;
constexpr DWORD USB_GET_NODE_CONNECTION_DRIVERKEY_NAME = 264;
constexpr DWORD HCD_GET_DRIVERKEY_NAME = 265;

// One code serves both: sent to a host controller it answers the root hub's name, sent to a hub
// that hub's node information.
constexpr DWORD IOCTL_USB_GET_ROOT_HUB_NAME =
    CtlCode(FILE_DEVICE_USB, HCD_GET_ROOT_HUB_NAME, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_USB_GET_NODE_INFORMATION =
    CtlCode(FILE_DEVICE_USB, USB_GET_NODE_INFORMATION, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION =
    CtlCode(FILE_DEVICE_USB, USB_GET_NODE_CONNECTION_INFORMATION, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_NAME =
    CtlCode(FILE_DEVICE_USB, USB_GET_NODE_CONNECTION_NAME, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME =
    CtlCode(FILE_DEVICE_USB, USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_GET_HCD_DRIVERKEY_NAME =
    CtlCode(FILE_DEVICE_USB, HCD_GET_DRIVERKEY_NAME, METHOD_BUFFERED, FILE_ANY_ACCESS);

enum USB_HUB_NODE : ULONG { UsbHub = 0, UsbMIParent = 1 };

enum USB_CONNECTION_STATUS : ULONG {
  NoDeviceConnected = 0,
  DeviceConnected = 1,
  DeviceFailedEnumeration = 2,
  DeviceGeneralFailure = 3,
  DeviceCausedOvercurrent = 4,
  DeviceNotEnoughPower = 5,
  DeviceNotEnoughBandwidth = 6,
  DeviceHubNestedTooDeeply = 7,
  DeviceInLegacyHub = 8,
};

// The records travel packed, as the hub driver lays them out (sizes: platform/RecordLayouts.cpp).
#pragma pack(push, 1)

struct USB_HUB_DESCRIPTOR {
  UCHAR bDescriptorLength;
  UCHAR bDescriptorType;
  UCHAR bNumberOfPorts;
  USHORT wHubCharacteristics;
  UCHAR bPowerOnToPowerGood;
  UCHAR bHubControlCurrent;
  UCHAR bRemoveAndPowerMask[64];
};

struct USB_HUB_INFORMATION {
  USB_HUB_DESCRIPTOR HubDescriptor;
  UCHAR HubIsBusPowered;
};

struct USB_MI_PARENT_INFORMATION {
  ULONG NumberOfInterfaces;
};

struct USB_NODE_INFORMATION {
  USB_HUB_NODE NodeType;
  union {
    USB_HUB_INFORMATION HubInformation;
    USB_MI_PARENT_INFORMATION MiParentInformation;
  } u;
};

struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};

struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};

struct USB_PIPE_INFO {
  USB_ENDPOINT_DESCRIPTOR EndpointDescriptor;
  ULONG ScheduleOffset;
};

// Followed by NumberOfOpenPipes USB_PIPE_INFO records, as many as the caller's buffer holds.
struct USB_NODE_CONNECTION_INFORMATION {
  ULONG ConnectionIndex;  // in: the port, from 1
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  UCHAR CurrentConfigurationValue;
  UCHAR LowSpeed;
  UCHAR DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  USB_CONNECTION_STATUS ConnectionStatus;
};

// Name answers: ActualLength is the size in bytes of the whole record that the name needs,
// terminator included; a smaller buffer gets as much of the name as fits.
struct USB_ROOT_HUB_NAME {
  ULONG ActualLength;
  WCHAR RootHubName[1];
};

struct USB_HCD_DRIVERKEY_NAME {
  ULONG ActualLength;
  WCHAR DriverKeyName[1];
};

struct USB_NODE_CONNECTION_NAME {
  ULONG ConnectionIndex;  // in: the port
  ULONG ActualLength;
  WCHAR NodeName[1];
};

struct USB_NODE_CONNECTION_DRIVERKEY_NAME {
  ULONG ConnectionIndex;  // in: the port
  ULONG ActualLength;
  WCHAR DriverKeyName[1];
};

#pragma pack(pop)
