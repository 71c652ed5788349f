// Reading the files of the program's own drive (setup.ini, the guide, the windows' pictures), each
// within a bound of its own.
#pragma once

#include <cstdint>

#include "classlib/Classes.h"

namespace Sentrel {

// The most the program reads of each file of its drive; a longer file is damaged.
constexpr uint32_t MaxSetupFileBytes = 4096;          // setup.ini: one section of two short keys
constexpr uint32_t MaxGuideFileBytes = 1024 * 1024;   // Quick Guide.rtf
constexpr uint32_t MaxPictureFileBytes = 1024 * 1024;  // one picture of the skinned windows
// The most pixels a picture of the skinned windows may declare: 16 times the largest one (the
// unlock window's 750 x 350), 12 MiB decoded. A small file can declare far more; it is damaged.
constexpr uint64_t MaxPicturePixels = 2048 * 2048;

enum class DriveFile {
  Read,     // data holds the whole file
  Missing,  // no such file (or a folder of that name)
  TooLong,  // longer than the bound: not read
};

// Reads the file at path (a Windows path) into data when it is at most limit bytes long. Its size is
// looked up in its folder before the file is opened, so that nothing is read or reserved for a
// longer one; a file that turns out longer when read counts as TooLong all the same. data is empty
// unless the result is Read.
DriveFile ReadDriveFile(const AnsiString& path, uint32_t limit, TMemoryStream* data);

// A part of the program that could not be loaded from the drive: one line on the standard error
// stream; the program goes on without it.
void LogDriveFileProblem(const AnsiString& text);

}  // namespace Sentrel
