// Check build: the Windows SDK's registry declarations in place of platform/winreg.h.
#pragma once

#include "platform/windows.h"
#include <winreg.h>
