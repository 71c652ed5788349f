// Sizes, field offsets and code values of the Win32 records and constants the programs rely on.
// Built with platform/'s headers here, and with the Windows SDK's by scripts/check-windows-headers.sh,
// so both declarations must agree (on x86-64, where a pointer is 8 bytes on both sides).
#include <cstddef>

#include "platform/setupapi.h"
#include "platform/usbioctl.h"
#include "platform/windows.h"
#include "platform/winreg.h"

namespace {

// A record that ends in a one-character name array: the fixed part, then one WCHAR.
template <class Record>
constexpr bool endsInOneWchar(size_t nameOffset) {
  // Holds only when no padding follows the name, so the size is exactly the fixed part plus one
  // WCHAR; a record carrying an n-character name and its terminator then takes the offset plus n +
  // 1 WCHARs.
  return sizeof(Record) == nameOffset + sizeof(WCHAR);
}

}  // namespace

// Pass-through records: the direct form carries a pointer where the buffered form has an offset.
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56);
// The offsets pin the layout. DataIn, one byte at 8, is followed by three bytes of padding before
// DataTransferLength at 12. TimeOutValue at 16 ends at 20, and the pointer DataBuffer is aligned
// up to 24. With a 4-byte pointer it would sit at 20, so these numbers hold for 64-bit builds
// only.
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36);
// The buffered form keeps the same 56 bytes because DataBufferOffset at 24 is a ULONG_PTR,
// pointer-sized like DataBuffer (checked below), so SenseInfoOffset and Cdb stay at 32 and 36 in
// both records.
static_assert(sizeof(SCSI_PASS_THROUGH) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 24);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 36);
static_assert(SCSI_IOCTL_DATA_OUT == 0 && SCSI_IOCTL_DATA_IN == 1 && SCSI_IOCTL_DATA_UNSPECIFIED == 2);
static_assert(sizeof(PREVENT_MEDIA_REMOVAL) == 1);  // its member is a BOOLEAN
// The fields before AdditionalParameters take 8 bytes; the one-byte array at 8 is padded from 9 up
// to 12 by the record's 4-byte alignment.
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12 && offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) == 8);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == 40);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == 12);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == 24);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == 28);
static_assert(StorageDeviceProperty == 0 && PropertyStandardQuery == 0 && BusTypeUsb == 7);

// Control codes are plain numbers passed through DeviceIoControl, so a program built against
// either header must send exactly the same value.
static_assert(IOCTL_SCSI_PASS_THROUGH == 0x4D004);
static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014);
static_assert(IOCTL_STORAGE_MEDIA_REMOVAL == 0x2D4804);
static_assert(IOCTL_STORAGE_EJECT_MEDIA == 0x2D4808);
static_assert(IOCTL_STORAGE_QUERY_PROPERTY == 0x2D1400);

// System and file records.
static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(FILETIME) == 8);
// cFileName fills the 260 bytes from 44 to 304; the alternate name and padding take the last 16
// bytes.
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);
static_assert(offsetof(WIN32_FIND_DATAA, cAlternateFileName) == 304);
static_assert(sizeof(GUID) == 16);
// The SCSI_PASS_THROUGH offsets above depend on ULONG_PTR being pointer-sized; DWORD and LONG stay
// 4 bytes even though the host's long is 8 on x86-64.
static_assert(sizeof(BOOLEAN) == 1 && sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG_PTR) == sizeof(void*));

// Device-interface enumeration.
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
// The size is cbSize's 4 bytes plus the one-char DevicePath at 4, which makes 5, rounded up to 8
// by the 4-byte alignment, so sizeof gives 8 here as it does with the SDK on x86-64.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4);
// Flags and return codes are compared bit for bit by the programs that test them, so each must
// equal the SDK's value.
static_assert(DIGCF_PRESENT == 0x02 && DIGCF_DEVICEINTERFACE == 0x10);
static_assert(CR_SUCCESS == 0x00 && CR_BUFFER_SMALL == 0x1A && CR_NO_SUCH_DEVNODE == 0x0D && CR_NO_SUCH_VALUE == 0x25);
static_assert(CM_DRP_DEVICEDESC == 0x01 && CM_DRP_DRIVER == 0x0A && CM_DRP_MFG == 0x0C);
static_assert(CM_GETIDLIST_FILTER_REMOVALRELATIONS == 0x8 && MAX_DEVICE_ID_LEN == 200);
static_assert(KEY_READ == 0x20019 && REG_SZ == 1 && REG_MULTI_SZ == 7);

// USB hub requests: packed records, the name answers one WCHAR after their fixed part.
static_assert(IOCTL_USB_GET_ROOT_HUB_NAME == 0x220408);
// The two requests share one code value.
static_assert(IOCTL_USB_GET_NODE_INFORMATION == 0x220408);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION == 0x22040C);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_NAME == 0x220414);
static_assert(IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME == 0x220420);
static_assert(IOCTL_GET_HCD_DRIVERKEY_NAME == 0x220424);
// The odd sizes 71, 35 and 11 prove one-byte packing, since any member wider than a byte would
// round its record up to an even size.
static_assert(sizeof(USB_HUB_DESCRIPTOR) == 71);
static_assert(sizeof(USB_NODE_INFORMATION) == 76);
static_assert(offsetof(USB_NODE_INFORMATION, u.HubInformation.HubDescriptor.bNumberOfPorts) == 6);
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idVendor) == 8);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idProduct) == 10);
static_assert(sizeof(USB_PIPE_INFO) == 11);
static_assert(sizeof(USB_NODE_CONNECTION_INFORMATION) == 35);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) == 4);
// The 18-byte device descriptor at 4 ends at 22, which leaves two bytes before DeviceIsHub at 24.
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceIsHub) == 24);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceAddress) == 25);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, NumberOfOpenPipes) == 27);
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus) == 31);
static_assert(offsetof(USB_ROOT_HUB_NAME, RootHubName) == 4 && endsInOneWchar<USB_ROOT_HUB_NAME>(4));
static_assert(offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName) == 4 && endsInOneWchar<USB_HCD_DRIVERKEY_NAME>(4));
static_assert(offsetof(USB_NODE_CONNECTION_NAME, NodeName) == 8 && endsInOneWchar<USB_NODE_CONNECTION_NAME>(8));
static_assert(offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName) == 8 &&
              endsInOneWchar<USB_NODE_CONNECTION_DRIVERKEY_NAME>(8));
