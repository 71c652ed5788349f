// Check build: the Windows SDK's configuration-manager declarations in place of platform/cfgmgr32.h.
#pragma once

#include "platform/windows.h"
#include <cfgmgr32.h>
