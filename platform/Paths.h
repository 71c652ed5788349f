// How Windows paths reach the rig: Z:\ is the host root, C:\ the rig's system drive, \\.\X: a unit volume.
#pragma once

#include <string>

namespace platform {

struct MappedPath {
  enum class Kind {
    Host,      // a host file or folder: host holds its path
    Volume,    // \\.\X: : letter
    Device,    // \\.\NAME : device holds NAME
    UnitFile,  // X:\... on a USB unit: letter, and host holds the path inside the unit (with /)
    Invalid,
  };
  Kind kind = Kind::Invalid;
  std::string host;
  std::string device;
  char letter = 0;
};

// Maps a Windows path. Each host component that does not exist with its exact case is looked up
// ignoring case; a component that does not exist at all is kept as written.
MappedPath MapPath(const char* windowsPath);
// The Windows form of a host path (Z:\...).
std::string WindowsPathOfHost(const std::string& hostPath);

}  // namespace platform
