// The file calls on X:\... paths of USB units, answered through the unit's file view.
#pragma once

#include "platform/Paths.h"
#include "platform/windows.h"

namespace platform {

// Each takes a path that MapPath gave Kind::UnitFile and behaves like its Win32 namesake, setting
// the last error. A unit file opens for reading only: the handle reads a copy of the file's bytes
// taken at the open.
HANDLE UnitCreateFile(const MappedPath& path, DWORD access, DWORD share, DWORD disposition);
BOOL UnitDeleteFile(const MappedPath& path);
BOOL UnitCreateDirectory(const MappedPath& path);
BOOL UnitRemoveDirectory(const MappedPath& path);
DWORD UnitGetFileAttributes(const MappedPath& path);
BOOL UnitSetFileAttributes(const MappedPath& path, DWORD attributes);
// folder is the folder part of the pattern, pattern its last component (wildcards).
HANDLE UnitFindFirstFile(const MappedPath& folder, const std::string& pattern, WIN32_FIND_DATAA* data);

}  // namespace platform
