// Named devices other than unit volumes (\\.\NAME): opened and controlled through these two hooks.
#pragma once

#include <memory>
#include <string>

#include "platform/Handles.h"

namespace platform {

// nullptr with the last error set when no such device exists.
std::shared_ptr<HandleObject> OpenNamedDevice(const std::string& name);
BOOL NamedDeviceControl(DeviceObject& device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                        DWORD outSize, LPDWORD returned);

}  // namespace platform
