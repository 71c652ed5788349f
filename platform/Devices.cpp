// Named devices of the rig (\\.\NAME): none yet besides the unit volumes.
#include "platform/Devices.h"

namespace platform {

std::shared_ptr<HandleObject> OpenNamedDevice(const std::string& name) {
  (void)name;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

BOOL NamedDeviceControl(DeviceObject& device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                        DWORD outSize, LPDWORD returned) {
  (void)device, (void)code, (void)inBuffer, (void)inSize, (void)outBuffer, (void)outSize;
  if (returned) *returned = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

}  // namespace platform
