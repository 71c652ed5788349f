// Check build: the Windows SDK's setup and configuration-manager declarations in place of platform/setupapi.h.
#pragma once

#include "platform/windows.h"
#include <setupapi.h>
#include <cfgmgr32.h>
