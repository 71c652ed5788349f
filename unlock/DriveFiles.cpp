// Bounded reads of the files of the program's own drive.
#include "unlock/DriveFiles.h"

#include <cstdio>

#include "platform/windows.h"

namespace Sentrel {

namespace {

// The file's size as its folder records it; false for a missing file or a folder.
bool RecordedSize(const AnsiString& path, uint64_t* size) {
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  *size = uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  return true;
}

}  // namespace

DriveFile ReadDriveFile(const AnsiString& path, uint32_t limit, TMemoryStream* data) {
  data->Clear();
  uint64_t size = 0;
  if (!RecordedSize(path, &size)) return DriveFile::Missing;
  if (size > limit) return DriveFile::TooLong;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return DriveFile::Missing;
  // One byte more than the bound tells a file that grew since its folder was read.
  char buf[8192];
  DWORD n = 0;
  uint64_t total = 0;
  bool tooLong = false;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    total += n;
    if (total > limit) {
      tooLong = true;
      break;
    }
    data->Write(buf, int(n));
  }
  CloseHandle(h);
  data->Position = 0;
  if (!tooLong) return DriveFile::Read;
  data->Clear();
  return DriveFile::TooLong;
}

void LogDriveFileProblem(const AnsiString& text) { std::fprintf(stderr, "Sentrel: %s\n", text.c_str()); }

}  // namespace Sentrel
