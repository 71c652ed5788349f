// The configuration manager's device tree: nodes, their relations, properties and device ids.
#pragma once

#include "platform/windows.h"

using DEVINST = DWORD;
using PDEVINST = DEVINST*;
using CONFIGRET = DWORD;
using DEVINSTID_A = LPSTR;

constexpr CONFIGRET CR_SUCCESS = 0x00;
constexpr CONFIGRET CR_INVALID_POINTER = 0x03;
constexpr CONFIGRET CR_INVALID_FLAG = 0x04;
constexpr CONFIGRET CR_INVALID_DEVNODE = 0x05;
constexpr CONFIGRET CR_NO_SUCH_DEVNODE = 0x0D;
constexpr CONFIGRET CR_BUFFER_SMALL = 0x1A;
constexpr CONFIGRET CR_INVALID_DATA = 0x1F;
constexpr CONFIGRET CR_NO_SUCH_VALUE = 0x25;

constexpr ULONG CM_LOCATE_DEVNODE_NORMAL = 0x0;

// Properties of a node (CM_Get_DevNode_Registry_PropertyA); all are texts here.
constexpr ULONG CM_DRP_DEVICEDESC = 0x01;
constexpr ULONG CM_DRP_SERVICE = 0x05;
constexpr ULONG CM_DRP_DRIVER = 0x0A;
constexpr ULONG CM_DRP_MFG = 0x0C;
constexpr ULONG CM_DRP_LOCATION_INFORMATION = 0x0E;

constexpr ULONG CM_GETIDLIST_FILTER_NONE = 0x0;
constexpr ULONG CM_GETIDLIST_FILTER_REMOVALRELATIONS = 0x8;

constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x0;

constexpr ULONG MAX_DEVICE_ID_LEN = 200;

// An empty or missing id locates the root of the tree; ids compare ignoring case.
CONFIGRET CM_Locate_DevNodeA(PDEVINST node, DEVINSTID_A deviceId, ULONG flags);
// CR_NO_SUCH_DEVNODE when the node has no such relative; CR_INVALID_DEVNODE for a node that is
// gone.
CONFIGRET CM_Get_Child(PDEVINST child, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST node, ULONG flags);
CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags);
// A text property with its terminator; *length is the buffer size in, the bytes stored (or, with
// CR_BUFFER_SMALL, needed) out. CR_NO_SUCH_VALUE when the node lacks the property.
CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST node, ULONG property, PULONG type, PVOID buffer, PULONG length,
                                            ULONG flags);
// The node's id. A buffer of exactly the id's length gets it without terminator (CR_SUCCESS), a
// shorter one as much as fits (CR_BUFFER_SMALL).
CONFIGRET CM_Get_Device_IDA(DEVINST node, LPSTR buffer, ULONG length, ULONG flags);
// With CM_GETIDLIST_FILTER_REMOVALRELATIONS: the ids removed together with the device named by
// filter, each with its terminator, then one more; *length in characters, that final one included.
CONFIGRET CM_Get_Device_ID_List_SizeA(PULONG length, LPCSTR filter, ULONG flags);
CONFIGRET CM_Get_Device_ID_ListA(LPCSTR filter, LPSTR buffer, ULONG length, ULONG flags);
// The device's interface paths of one class in the same list form.
CONFIGRET CM_Get_Device_Interface_ListA(const GUID* interfaceClass, DEVINSTID_A deviceId, LPSTR buffer, ULONG length,
                                        ULONG flags);
