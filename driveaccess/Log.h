// TLog: the line log of the reset tool, one text file that is opened and closed for every line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows.h"

// The text that starts a stamped line and the header line of a new log:
// "Log Time : 2010/6/17,PM 02:05:09".
std::string LogTimeStamp(const SYSTEMTIME& time);

// A log is switched on by the presence of its file: unless forced, it writes nothing when the file
// did not exist at construction. Nothing here throws: a write that cannot be made whole (no room on
// the disk, a file that cannot be opened) returns false and sets WriteFailed, which stays set; the
// next call still tries again. A log that is switched off writes nothing and reports no failure.
class TLog {
 public:
  // name: a path; its folder is used when it names an existing folder, else the program's folder.
  // The extension becomes ".LOG". force: write even when the file is missing (creating it).
  // truncate: start the file again now (banner, header line, empty line). display: echo Add's text.
  TLog(const std::string& name, bool force, bool truncate, bool display);

  // Appends text and CR LF; a missing file is created with its banner line first. False when the
  // log is on and the line was not written whole.
  bool WriteLine(const std::string& text);
  // Echoes (when Display), then writes text, after the time-stamp prefix when stamp is true; the
  // result of WriteLine.
  bool Add(const std::string& text, bool stamp);
  // Copies the whole of the file at path (opened for reading only) into the log, then CR LF. A
  // missing or unreadable source writes nothing and is no failure of the log; false when the log
  // is on and the copy was not written whole.
  bool AppendFile(const std::string& path);
  // A title line, then one line per 16 bytes: "00000010h: 0A 0B ..."; false when a line failed.
  bool HexDump(const std::string& title, const void* data, uint32_t length, bool stamp);
  // The on-screen echo. This platform has no screen device context, so the console's standard
  // error stands in for it; the drawing position still advances as on the screen.
  void ShowOnScreen(const std::string& text);

  std::string FileName;  // folder with trailing backslash + file name ending in ".LOG"
  bool Enabled = false;  // fixed by the constructor
  bool WriteFailed = false;  // a write of this log (the constructor's included) failed
  bool Display = false;
  int32_t ScreenX = 0;
  int32_t ScreenY = 0;

 private:
  std::string bannerLine() const;
  // Notes the outcome of one write: false sets WriteFailed.
  bool noted(bool written);
  // The log file opened at its end for appending; created with its banner line when missing.
  // INVALID_HANDLE_VALUE when neither works.
  HANDLE openForAppend() const;
};
