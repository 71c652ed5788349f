// The shell's open call: ShellExecuteA.
#pragma once

#include "platform/windows.h"

using HINSTANCE = void*;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

// Opens file (a program such as "explorer") with parameters. The rig has no shell: the request is
// recorded (platform::ShellRequests) and answers success, a value above 32.
HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
