// Check build: the Windows SDK's USB hub requests and device-interface classes in place of platform/usbioctl.h.
#pragma once

#include "platform/windows.h"
#include <usbioctl.h>
#include <usbiodef.h>
