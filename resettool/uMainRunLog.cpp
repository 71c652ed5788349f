// The main window's run log: its file name by the run's start time, and what it holds.
#include "resettool/uMain.h"

#include <chrono>
#include <cstdio>

#include "resettool/TextNumbers.h"
#include "resettool/uMainShared.h"
#include "resettool/uSetup.h"

namespace Fabreset {

namespace {

AnsiString TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

}  // namespace

SYSTEMTIME SecondsLater(const SYSTEMTIME& t, int seconds) {
  using namespace std::chrono;
  sys_days day = sys_days(year{t.wYear} / month{t.wMonth} / std::chrono::day{t.wDay});
  sys_seconds at = day + hours{t.wHour} + minutes{t.wMinute} + std::chrono::seconds{t.wSecond + seconds};
  day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss<std::chrono::seconds> time{at - day};
  SYSTEMTIME later = t;
  later.wYear = WORD(int(date.year()));
  later.wMonth = WORD(unsigned(date.month()));
  later.wDay = WORD(unsigned(date.day()));
  later.wDayOfWeek = WORD(weekday{day}.c_encoding());
  later.wHour = WORD(time.hours().count());
  later.wMinute = WORD(time.minutes().count());
  later.wSecond = WORD(time.seconds().count());
  return later;
}

AnsiString RunLogFileName(const SYSTEMTIME& t) {
  int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
  AnsiString day = IntToStr(int(t.wYear)) + TwoDigits(t.wMonth) + TwoDigits(t.wDay);
  return ExeDir + "LogFiles\\" + day + "\\" + (t.wHour < 12 ? "AM" : "PM") + TwoDigits(hour12) +
         TwoDigits(t.wMinute) + TwoDigits(t.wSecond) + ".Log";
}

bool TfmMain::OpenRunLog() {
  GetLocalTime(&LastRunLogTime);
  // The second pass of a reset may start within the second the first pass started, and its log
  // would truncate the first one's: a run takes the next second whose log does not exist yet.
  for (int tries = 1; tries < MaxRunLogNameTries && FileExists(ChangeFileExt(RunLogFileName(LastRunLogTime), ".LOG"));
       ++tries)
    LastRunLogTime = SecondsLater(LastRunLogTime, 1);
  AnsiString name = RunLogFileName(LastRunLogTime);
  AnsiString folder = ExtractFilePath(name);
  if (!DirectoryExists(folder)) ForceDirectories(folder);
  // A log whose folder cannot be made would land in the program folder itself: the run is refused
  // as when its log cannot be written at all.
  if (!DirectoryExists(folder)) return false;
  RunLog = new TLog(name, true, true, false);
  bool written = FileExists(RunLog->FileName);
  written = written && RunLog->Add("======IniFile is" + ConfigName + "======", false);
  written = written && RunLog->AppendFile(ConfigFilePath(ConfigName));
  written = written && RunLog->Add("===================================", false);
  written = written && RunLog->Add("Firmware Dir = " + AnsiString(lbRamName->Caption), false);
  written = written && RunLog->Add("MP Firmware Ver = " + AnsiString(lbMPFwVer->Caption), false);
  written = written && RunLog->Add("", false);
  // A disk without room leaves a log cut short (an empty file, a header without its end): such a
  // file would read as a pass that never ended, so it goes too.
  if (!written || RunLog->WriteFailed) {
    if (FileExists(RunLog->FileName)) DeleteFile(RunLog->FileName);
    delete RunLog;
    RunLog = nullptr;
    return false;
  }
  return true;
}

bool TfmMain::LogSlotOutcome(int32_t slot, const AnsiString& status) {
  // A worker started without the run control (no run log open) has nothing to write into.
  if (!RunLog || slot < 0 || slot >= ActiveSlotCount) return true;
  OutcomeLogged[slot] = AddOutcomeLine(slot, status);
  return OutcomeLogged[slot];
}

bool TfmMain::AddOutcomeLine(int32_t slot, const AnsiString& status) {
  return RunLog->Add("Device " + IntToStr(slot) + " Status = " + status, false);
}

bool TfmMain::CloseRunLog() {
  // Every pass that ended writes its outcome, passed or failed, also when its drive holds no handle
  // any more (closed at the end of the pass, or gone after a restart that never came back): a log
  // without it is a pass that did not end.
  bool written = true;
  if (RunLog)
    for (int32_t slot = 0; slot < ActiveSlotCount; ++slot)
      if ((Devices[slot].hDevice || StartedThisRun[slot]) && !OutcomeLogged[slot])
        written = AddOutcomeLine(slot, Devices[slot].StatusText) && written;
  for (bool& started : StartedThisRun) started = false;
  for (bool& logged : OutcomeLogged) logged = false;
  delete RunLog;
  RunLog = nullptr;
  RunStarted = 0;
  RunOpen = 0;
  if (RunFailed) Button2->Enabled = true;
  return written;
}

}  // namespace Fabreset
