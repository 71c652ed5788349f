// Check build: the Windows SDK's own kernel32 declarations in place of platform/windows.h.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
