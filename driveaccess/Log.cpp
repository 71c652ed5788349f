// TLog: file naming, banner and header lines, time stamps, file copy and hex dump over Win32 files.
#include "driveaccess/Log.h"

#include <cstdio>
#include <vector>

namespace {

// The first line of every newly created log file is built from this text in bannerLine.
const char* const Banner = "ORVANE_LOG";
const char* const LineEnd = "\r\n";
// The rig's locale writes the time fields with this separator.
constexpr char TimeSeparator = ':';
// AppendFile copies its source through one buffer of this many bytes, however large the source is.
constexpr DWORD CopyChunk = 65536;

// A path that does not exist yields INVALID_FILE_ATTRIBUTES and so counts as neither folder nor
// file.
bool isFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The running program's folder with its trailing backslash, or empty when it cannot be had.
std::string programFolder() {
  char module[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  // GetModuleFileNameA returns the buffer size when the path was cut short, so that result is
  // refused rather than used.
  if (n == 0 || n >= sizeof module) return {};
  std::string path(module, n);
  size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Up to and including the last backslash or colon.
size_t folderLength(const std::string& name) {
  // "C:run.txt" gives 2, keeping the drive with the folder; a bare "run.txt" gives 0.
  size_t cut = name.find_last_of("\\:");
  return cut == std::string::npos ? 0 : cut + 1;
}

std::string withLogExtension(const std::string& file) {
  // Only the last dot counts: "a.b.txt" becomes "a.b.LOG" and "run" becomes "run.LOG"; callers
  // pass the name without its folder, so a dot in a folder name is never cut.
  size_t dot = file.find_last_of('.');
  return (dot == std::string::npos ? file : file.substr(0, dot)) + ".LOG";
}

bool writeAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  // A short write counts as failure even when WriteFile itself succeeds.
  return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

}  // namespace

std::string LogTimeStamp(const SYSTEMTIME& t) {
  // Hour 0 shows as 12 AM, 12 as 12 PM, and 13 as 1 PM.
  unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "Log Time : %u/%u/%u,%s %02u%c%02u%c%02u", t.wYear, t.wMonth, t.wDay,
                t.wHour < 12 ? "AM" : "PM", hour12, TimeSeparator, unsigned(t.wMinute), TimeSeparator,
                unsigned(t.wSecond));
  return text;
}

static std::string currentTimeStamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LogTimeStamp(now);
}

TLog::TLog(const std::string& name, bool force, bool truncate, bool display) : Display(display) {
  size_t folderLen = folderLength(name);
  std::string folder = name.substr(0, folderLen);
  // With "D:\none\run.txt" and no D:\none, FileName becomes the program folder plus "run.LOG"; if
  // that folder cannot be found either, the name stays relative.
  if (folder.empty() || !isFolder(folder)) folder = programFolder();
  FileName = folder + withLogExtension(name.substr(folderLen));

  bool exists = isFile(FileName);
  // Enabled stays false, so every later write does nothing and returns true.
  if (!force && !exists) return;
  Enabled = true;
  // The file is deleted first (read-only cleared so the delete can succeed); the first WriteLine
  // then recreates it with the banner before the time line.
  if (truncate || !exists) {
    SetFileAttributesA(FileName.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(FileName.c_str());
    WriteLine(currentTimeStamp());
    WriteLine("");
  }
}

bool TLog::noted(bool written) {
  if (!written) WriteFailed = true;
  return written;
}

std::string TLog::bannerLine() const {
  std::string file = FileName.substr(folderLength(FileName));
  // The constructor always ends FileName in ".LOG", so dropping four characters leaves the bare
  // name: "C:\t\run.LOG" gives "run".
  return "#### " + std::string(Banner) + " : " + file.substr(0, file.size() - 4) + " ####" + LineEnd;
}

HANDLE TLog::openForAppend() const {
  // Two rounds: another program may create or delete the file between our two opens.
  for (int round = 0; round < 2; ++round) {
    HANDLE file = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      SetFilePointer(file, 0, nullptr, FILE_END);
      return file;
    }
    // Any error other than a missing file gives up at once.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return INVALID_HANDLE_VALUE;
    file = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (writeAll(file, bannerLine())) return file;
      CloseHandle(file);
      return INVALID_HANDLE_VALUE;
    }
    // ERROR_FILE_EXISTS means another program created the file after the first open failed, so the
    // next round opens it.
    if (GetLastError() != ERROR_FILE_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

bool TLog::WriteLine(const std::string& text) {
  if (!Enabled) return true;
  HANDLE file = openForAppend();
  if (file == INVALID_HANDLE_VALUE) return noted(false);
  // Each line is opened and closed on its own, so it is on disk before the next call, and other
  // programs may read the log between lines.
  bool written = writeAll(file, text + LineEnd);
  // A full disk may report itself only when the file is closed.
  written = CloseHandle(file) && written;
  return noted(written);
}

bool TLog::Add(const std::string& text, bool stamp) {
  if (Display) ShowOnScreen(text);
  // A stamped line is the LogTimeStamp text, a tab, "-->" and then the text.
  return WriteLine(stamp ? currentTimeStamp() + "\t-->" + text : text);
}

bool TLog::AppendFile(const std::string& path) {
  if (!Enabled || !isFile(path)) return true;
  // The source is opened first, so that one that cannot be read leaves the log as it was.
  HANDLE source = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return true;
  HANDLE log = openForAppend();
  if (log == INVALID_HANDLE_VALUE) {
    CloseHandle(source);
    return noted(false);
  }
  std::vector<char> buffer(CopyChunk);
  DWORD got = 0;
  bool written = true;
  // Copying stops at end of file (got 0), on a read error, or when a write fails.
  while (written && ReadFile(source, buffer.data(), CopyChunk, &got, nullptr) && got > 0)
    written = writeAll(log, std::string(buffer.data(), got));
  written = written && writeAll(log, LineEnd);
  CloseHandle(source);
  written = CloseHandle(log) && written;
  return noted(written);
}

bool TLog::HexDump(const std::string& title, const void* data, uint32_t length, bool stamp) {
  // With only Display on, Add still echoes each line while WriteLine writes nothing.
  if (!Enabled && !Display) return true;  // nothing would be written or shown
  bool written = Add("===============" + title + "===============", false);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // For a length of 20 there are two lines: offset 0 with 16 bytes and offset 16 with 4.
  for (uint32_t offset = 0; offset < length; offset += 16) {
    char field[16];
    std::snprintf(field, sizeof field, "%08Xh:", offset);
    std::string line = field;
    for (uint32_t i = offset; i < length && i < offset + 16; ++i) {
      std::snprintf(field, sizeof field, " %02X", bytes[i]);
      line += field;
    }
    written = Add(line, stamp) && written;
  }
  return written;
}

void TLog::ShowOnScreen(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.substr(0, 127).c_str());
  // Each line moves down 24; once past 640 the column moves 300 right, and once past 800 it
  // returns to 0.
  ScreenY += 24;
  if (ScreenY > 640) {
    ScreenY = 0;
    ScreenX += 300;
  }
  if (ScreenX > 800) ScreenX = 0;
}
