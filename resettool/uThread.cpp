// The worker thread ThFormat: the frame of a run, its step display and error texts, the disk sizes
// and initial table, the reset sequence of both grades, and the wait for the restarted drive.
#include "resettool/uThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Scsi_cmd.h"
#include "driveaccess/TableOwner.h"
#include "driveaccess/Uenum.h"
#include "driveaccess/Vendor_cmd.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"

using Fabreset::fmMain;
using Fabreset::fmSetup;
using Fabreset::TfmMain;

TCriticalSection* UiLock = nullptr;
TCriticalSection* LinkLock = nullptr;
TCriticalSection* IniLock = nullptr;

namespace {

std::atomic<int> liveWorkers{0};

// The unit's initialisation.
const bool locksMade = (CreateWorkerLocks(), true);

// Runs on the GUI thread and waits, in the order the worker asks.
template <typename F>
void OnGuiThread(F&& f) {
  if (InGuiThread()) f();
  else TThread::Synchronize(nullptr, std::forward<F>(f));
}

constexpr int MessageDeviceOpen = 500;
constexpr int MessageStatusUnreadable = 501;
constexpr int MessageFirstCommand = 501;       // + code, codes 1..9
constexpr int MessageFirstTableCommand = 511;  // + code - 0x10, codes 0x10..0x19

// The codes that landed after the first table, each with its own text, shown unformatted.
struct CodeText {
  int code;
  int message;
};
constexpr CodeText OwnTexts[] = {
    {ERR_NO_CHIP_ENABLE, 550},       {ERR_FLASH_UNKNOWN, 551},       {ERR_FLASH_MISMATCH, 552},
    {ERR_FLASH_DIFFERENT, 553},      {ERR_PART_LINE_MALFORMED, 568}, {ERR_PART_UNSUPPORTED, 569},
    {ERR_PATTERN_FILE_MISSING, 570}, {ERR_ECC_LIMIT_UNSET, 571},     {ERR_GEOMETRY_UNSUPPORTED, 572},
    {ERR_UNIT_WRITE, 573},           {ERR_UNIT_TOO_SMALL, 574},      {ERR_IMAGE_FILE_MISSING, 575},
    {ERR_IMAGE_TOO_BIG, 576},        {ERR_EXCEPTION, 577},           {ERR_WRONG_DRIVE, 578},
    {ERR_UNIT_TYPE, 579},            {ERR_UNIT_COUNT, MsgUnitCount},  {ERR_DEFECT_TABLE_FOREIGN, 580}, {ERR_START_GATE_TIMEOUT, MsgStartGateTimeout},
    {ERR_LINK_TIMEOUT, MsgLinkTimeout}, {ERR_READY_TIMEOUT, MsgReadyTimeout},
    {ERR_RESET_MODE, MsgResetMode},     {ERR_IMAGE_NOT_ISO, MsgImageNotIso},
    {ERR_IMAGE_SHORT, MsgImageShort},   {ERR_UNIT_TYPE_UNSET, MsgUnitTypeUnset},
    {ERR_DRIVE_GONE, MsgDriveGone},     {ERR_RUN_LOG_WRITE, MsgRunLogStopped},
    {0x1010, 554},                   {0x1011, 555},
};

// ---- Byte helpers of the initial table ----

void PutLe16(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

// Bytes outside printable ASCII become "?" before a text is widened to UTF-16.
char Printable(char c) { return c >= 0x20 && c <= 0x7E ? c : '?'; }

// A string descriptor: length byte from the text written (cut at maxChars), type 3, UTF-16LE
// characters; padTo characters in all (blank-padded) when padTo is not 0.
void PutDescriptor(uint8_t* at, const AnsiString& text, size_t maxChars, size_t padTo) {
  constexpr uint8_t StringDescriptorType = 3;
  size_t n = std::min(text.size(), maxChars);
  at[0] = uint8_t(2 * n + 2);
  at[1] = StringDescriptorType;
  for (size_t i = 0; i < std::max(n, padTo); ++i) {
    at[2 + 2 * i] = uint8_t(i < n ? Printable(text[i]) : ' ');
    at[3 + 2 * i] = 0;
  }
}

// A blank-padded INQUIRY text field, cut at its width.
void PutField(uint8_t* at, const AnsiString& text, size_t width) {
  std::memset(at, ' ', width);
  std::memcpy(at, text.data(), std::min(text.size(), width));
}

// The fixed bytes of a CdromRecord: the READ TOC answers of a one-track data disc. The controller
// serves them as they stand, so they stay byte for byte as it expects them, the lead-out that puts
// hours where the standard keeps 0 and counts 512-byte sectors as frames included.
constexpr uint8_t CdromTemplate[sizeof(CdromRecord)] = {
    0x00, 0x00, 0x00, 0x00,                                            // 0: last sector
    0x00, 0x12, 0x01, 0x01,                                            // 4: format 0, tracks 1..1
    0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,                    // 8: track 1 at 00:02:00
    0x00, 0x14, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00,                    // 16: lead-out
    0x00, 0x0A, 0x01, 0x01,                                            // 24: format 1, sessions 1..1
    0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,                    // 28: first track of the last session
    0x00, 0x2E, 0x01, 0x01,                                            // 36: format 2
    0x01, 0x14, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // 40: A0
    0x01, 0x14, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,  // 51: A1
    0x01, 0x14, 0x00, 0xA2, 0x00, 0x00, 0x00,                          // 62: A2
    0x00, 0x00, 0x00, 0x00,                                            // 69: lead-out start
    0x01, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,  // 73: point 1
};

constexpr int64_t SectorsPerMb = 2048;
constexpr int64_t SectorsPerKb = 2;
constexpr int CdRomTypeIndex = 1;
constexpr uint32_t CdFramesBeforeTrack1 = 150;
constexpr uint32_t ReadyPollMs = 1000;
constexpr uint32_t LinkPollMs = 1000;

}  // namespace

void CreateWorkerLocks() {
  if (UiLock) return;
  UiLock = new TCriticalSection;
  LinkLock = new TCriticalSection;
  IniLock = new TCriticalSection;
}

// ---- The run's mode and settings ----

void SelectResetMode(const ResetMode& mode) {
  bool down = mode.Grade == ResetGrade::Down;
  fmSetup->rbDGFW->Checked = down;
  fmSetup->rbNGFW->Checked = !down;
  (down ? fmSetup->cbDGMPType : fmSetup->cbNGMPType)->ItemIndex = mode.Type;
}

ResetMode SelectedResetMode() {
  ResetMode mode;
  mode.Grade = fmSetup->rbDGFW->Checked ? ResetGrade::Down : ResetGrade::Normal;
  mode.Type = (mode.Grade == ResetGrade::Down ? fmSetup->cbDGMPType : fmSetup->cbNGMPType)->ItemIndex;
  return mode;
}

RunSettings TakeRunSettings() {
  if (!fmSetup) throw Exception("The settings window is missing.");
  const Fabreset::TfmSetup& s = *fmSetup;
  RunSettings r;
  r.DebugLog = s.DebugLog;
  r.FileWithoutDiskSetting = s.FileWithoutDiskSetting;
  r.RamsDir = s.RamsDir;
  if (fmMain && fmMain->lbRamName) r.RamName = fmMain->lbRamName->Caption;
  if (fmMain && fmMain->lbMPFwVer) r.MpFwVersion = fmMain->lbMPFwVer->Caption;
  r.Mode = SelectedResetMode();
  r.BuildDfTable = s.cbBuildDFTable->Checked;
  r.DiskNumber = s.cbDiskNumber->ItemIndex;
  for (int n = 1; n <= MaxUnits; ++n) {
    auto unit = const_cast<Fabreset::TfmSetup&>(s).Unit(n);
    UnitSettings& u = r.Units[n - 1];
    u.Type = unit.type->ItemIndex;
    u.SizeMb = unit.size->Value;
    u.Vendor = unit.vendor->Text;
    u.Product = unit.product->Text;
    u.Revision = unit.revision->Text;
  }
  r.FixSizeMb = s.edFixSize->Value;
  r.ParamSizeKb = s.edParamSize->Value;
  r.VendorId = s.edVID->Value;
  r.ProductId = s.edPID->Value;
  r.VendorInfo = s.edVInfo->Text;
  r.ProductInfo = s.edPInfo->Text;
  r.ReserveBlock = s.edResBlock->Value;
  r.FlashSpeed = s.cbFlashSpeed->ItemIndex;
  r.LedIdle = s.cbLED1->ItemIndex;
  r.LedBusy = s.cbLED3->ItemIndex;
  return r;
}

void ShowStep(int32_t slot, int32_t step, int32_t max, int32_t pos) {
  AnsiString text;
  UiLock->Enter();
  text = FormattedMessage(MsgStep + step, {slot});
  UiLock->Leave();
  // The hand-over itself queues in order; the worker waits for it holding no lock of its own.
  fmMain->ShowSlotState(slot, TfmMain::ssBusy, text, max, pos);
}

AnsiString AdvanceSerial(const AnsiString& serial) {
  AnsiString next = serial;
  int carry = 1;
  for (size_t i = next.size(); i-- > 0 && carry;) {
    int c = uint8_t(next[i]) + carry;
    carry = 0;
    if (c >= 0x3A && c <= 0x80) {  // above "9" (a byte up to 0x7F, plus the carry)
      c = '0';
      carry = 1;
    }
    next[i] = char(c);
  }
  return next;
}

// ---- ThFormat ----

ThFormat::ThFormat(bool CreateSuspended) : TThread(CreateSuspended) { ++liveWorkers; }

ThFormat::~ThFormat() { --liveWorkers; }

int ThFormat::LiveWorkers() { return liveWorkers.load(); }

AnsiString ThFormat::ErrorText(int32_t code) {
  if (code >= 0x01 && code <= 0x09) return FormattedMessage(MessageFirstCommand + code, {code});
  if (code >= 0x10 && code <= 0x19) return FormattedMessage(MessageFirstTableCommand + code - 0x10, {code});
  if (code == ERR_PRE_IDENTIFY) return FormattedMessage(521, {code});
  if (code == ERR_ERASE_ALL) return FormattedMessage(522, {code});
  if (code == ERR_STATUS_UNREADABLE) return FormattedMessage(MessageStatusUnreadable, {code});
  if (code == 0x113) return FormattedMessage(530, {code});
  for (int c : {0x260, 0x261, 0x270, 0x271, 0x280, 0x281, 0x282, 0x290})
    if (code == c) return FormattedMessage(531, {code});
  if (code == 0x300 || code == 0x310 || code == 0x320) return FormattedMessage(532, {code});
  if (code == ERR_DEVICE_OPEN) return MessageText(MessageDeviceOpen);
  if (code == ERR_RAM_CODE_LOAD) return FormattedMessage(533, {code});
  if (code == ERR_MP_CODE_MISSING) return FormattedMessage(534, {code});
  if (code >= ERR_NO_CAPACITY && code <= ERR_LUN4_SIZE) return MessageText(556 + code - ERR_NO_CAPACITY);
  if (code >= 0x1026 && code <= 0x1029) return FormattedMessage(562, {code - 0x1025});
  if (code == ERR_NO_DISK_SETTING) return FormattedMessage(MsgNoDiskSetting, {Fabreset::ConfigFilePath(ConfigName)});
  if (code >= ERR_INQUIRY_TEXT && code <= ERR_INQUIRY_TEXT_LAST)
    return FormattedMessage(MsgInquiryText + (code - ERR_INQUIRY_TEXT) / 4, {(code - ERR_INQUIRY_TEXT) % 4 + 1});
  for (const CodeText& t : OwnTexts)
    if (t.code == code) return MessageText(t.message);
  return FormattedMessage(563, {code});
}

AnsiString ThFormat::FailureText() const {
  AnsiString serial = RestartedSerial();
  if (ErrorCode == ERR_LINK_TIMEOUT && !serial.empty()) return FormattedMessage(MsgLinkTimeoutOf, {serial});
  return ErrorText(ErrorCode);
}

HDEVICE& ThFormat::Slot() { return Devices[DeviceIndex]; }

void ThFormat::Log(const AnsiString& line) {
  if (DeviceLog) DeviceLog->Add(line, false);
}

void ThFormat::Execute() {
  ErrorCode = 0;
  try {
    StartRun();
    ErrorCode = WaitForStartGate() ? RunSequence() : ERR_START_GATE_TIMEOUT;
  } catch (const std::exception& e) {
    NoteException(e.what());
  } catch (...) {
    NoteException("unknown");
  }
  EndRun();
}

void ThFormat::StartRun() {
  OnGuiThread([this] { Settings = TakeRunSettings(); });
  // The log lies in the program folder (ExeDir), like every relative path of the tool.
  if (Settings.DebugLog)
    DeviceLog = std::make_unique<TLog>(ExeDir + FormatText("Device%dformat.log", {DeviceIndex}), false, true, false);
  else if (DeviceIndex == 0)
    DeviceLog = std::make_unique<TLog>(ExeDir, false, true, false);
  // Without the debug flag only slot 0 may have a log (the program folder's ".LOG"), so that two
  // workers never write one file.
  CodePath = Settings.RamsDir + Settings.RamName;
  CodeFile = CodePath + "\\" + Settings.MpFwVersion;
  Log("Current Dev : " + Slot().DevicePath);
  Log("MP Fw Code Path : " + CodePath);
  Log("MP Fw Code File : " + Settings.MpFwVersion);
  Log(AnsiString(39, '='));
  std::fill(std::begin(WorkFileDelete), std::end(WorkFileDelete), 0);
  SetCommandTrace(DeviceLog.get());
}

bool ThFormat::WaitForStartGate() {
  // The gate waits for the GUI thread, so its limit is the host's time, not the drive's.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartGateLimitMs);
  while (!fmMain->RunStarted.load()) {
    if (std::chrono::steady_clock::now() > deadline) {
      Log("Start gate closed too long.");
      return false;
    }
    Sleep(StartGatePollMs);
    std::this_thread::yield();
  }
  return true;
}

void ThFormat::EndRun() {
  SetCommandTrace(nullptr);
  // Each step is guarded, so that a failing one cannot leave the slot running or the run open; its
  // exception is logged and turns a pass into a failure.
  auto guarded = [this](auto&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      NoteException(e.what());
    } catch (...) {
      NoteException("unknown");
    }
  };
  int reported = -1;
  auto report = [&] {
    reported = ErrorCode;
    AnsiString failure;
    if (ErrorCode != 0) {
      failure = FailureText();
      Log("Mass Production fail(" + IntToHex(ErrorCode, 4) + ")");
    }
    // The status text comes first: the close of the run writes every slot's text into the run log.
    Slot().StatusText = ErrorCode ? FormattedMessage(MsgRunFailed, {failure}) : MessageText(MsgRunPassed);
    if (ErrorCode) fmMain->ShowSlotState(DeviceIndex, TfmMain::ssFail, failure, 100, 100);
  };
  guarded(report);
  guarded([&] { OnGuiThread([this] { fmMain->ForgetWorker(DeviceIndex, this); }); });
  // A pass that an end step turned into a failure is reported as that failure before the run closes.
  if (ErrorCode != reported) guarded(report);
  guarded([&] { fmMain->EndSlotRun(DeviceIndex); });
  guarded([&] { Log("DoFormat End"); });
  DeviceLog.reset();
}

// An exception is a failure of its own, with its text in the log.
void ThFormat::NoteException(const char* what) {
  if (ErrorCode == 0) ErrorCode = ERR_EXCEPTION;
  Log(AnsiString("Exception: ") + what);
}

// ---- Disk sizes ----

int ThFormat::DoSetDiskSize() {
  Log("[DoSetDiskSize...]");
  const int64_t capacity = int64_t(Slot().Capacity);
  const int64_t fixedDisk = int64_t(Settings.FixSizeMb) * SectorsPerMb;
  int64_t disk = fixedDisk != 0 ? fixedDisk : capacity;
  // A fixed size above the flash, or any size beyond 32 bits, has no capacity behind it.
  if (disk <= 0 || disk > UINT32_MAX || (fixedDisk != 0 && capacity != 0 && fixedDisk > capacity))
    return ERR_NO_CAPACITY;
  DiskSectors = uint32_t(disk);
  const int64_t param = int64_t(Settings.ParamSizeKb) * SectorsPerKb;
  if (param < 0 || param > disk) return ERR_PARAM_AREA_TOO_BIG;
  ParamSectors = uint32_t(param);

  int index = Settings.DiskNumber;
  int count = index >= 0 && index < MaxUnits ? index + 1 : 1;
  auto fixed = [&](int n) { return int64_t(Settings.Units[n].SizeMb) * SectorsPerMb; };
  int64_t used = param;
  for (int n = 0; n < count; ++n) {
    int64_t size = fixed(n);
    if (size == 0 && index >= 0 && index < MaxUnits) {
      int64_t later = 0;
      for (int m = n + 1; m < count; ++m) later += std::max<int64_t>(fixed(m), 0);
      size = disk - used - later;
    }
    if (size <= 0 || used + size > disk) return ERR_LUN1_SIZE + n;
    LunSectors[n] = uint32_t(size);
    used += size;
  }
  Log("[DoSetDiskSize End]");
  return 0;
}

// ---- Initial table ----

void ThFormat::BuildFlashFlags(const FlashInfo& info) {
  uint8_t flags = 0;
  if (info.PagesPerBlock == 128 || info.PagesPerBlock == 192 || info.PagesPerBlock == 256) flags |= 0x80;
  if (info.PageSize == 8192) flags |= 0x40;
  if (info.PageSize == 4096) flags |= 0x20;
  if (info.PageSize == 2048) flags |= 0x10;
  if (info.Channels == 2) flags |= 0x04;
  if (info.PartOption1 == 2 || info.PartOption1 == 4) flags |= 0x02;
  if (info.PartOption2 == 1) flags |= 0x01;
  FlashFlags = flags;
}

void ThFormat::ConfigCDRW(uint8_t* area, int32_t unit, uint32_t sectors) {
  Log("ConfigCDRW...");
  auto* record = reinterpret_cast<CdromRecord*>(area + sizeof(CdromRecord) * size_t(unit));
  std::memcpy(record, CdromTemplate, sizeof CdromTemplate);
  PutBe32(record->LastSector, sectors - 1);
  FramesToHmsf(sectors + CdFramesBeforeTrack1, record->LeadOutStart);
  FramesToHmsf(sectors + CdFramesBeforeTrack1, record->PointA2Start);
  Log("ConfigCDRW End");
}

int ThFormat::DoPrepareInitialTable(uint8_t* bytes) {
  Log("[DoPrepareInitialTable...]");
  ShowStep(DeviceIndex, 25, 4, 0);
  auto& t = *reinterpret_cast<InitialTable*>(bytes);
  std::memset(bytes, 0, sizeof(InitialTable));
  std::memset(t.Threes, 3, sizeof t.Threes);
  PutBe32(t.FlashSectors, FlashSectors);
  PutBe32(t.DiskSectors, DiskSectors);
  PutBe32(t.ParamSectors, ParamSectors);
  for (int n = 0; n < MaxUnits; ++n) PutBe32(t.LunSectors[n], LunSectors[n]);

  constexpr size_t SerialChars = 23, TextChars = 20;
  AnsiString serial;
  {
    THeldLock held(IniLock);
    OnGuiThread([&] {
      Fabreset::TakeSerialFromMain(fmSetup, Fabreset::ConfigFilePath(ConfigName));
      serial = fmSetup->SerialValue;
    });
    PutDescriptor(reinterpret_cast<uint8_t*>(&t.Serial), serial, SerialChars, 0);
    AnsiString next = AdvanceSerial(serial);
    OnGuiThread([&] {
      fmSetup->SerialValue = next;
      Fabreset::StoreSerialValue(fmSetup, Fabreset::ConfigFilePath(ConfigName));
    });
  }
  ShowStep(DeviceIndex, 25, 4, 1);

  PutLe16(t.VendorId, uint32_t(Settings.VendorId) & 0xFFFF);
  PutLe16(t.ProductId, uint32_t(Settings.ProductId) & 0xFFFF);
  PutDescriptor(reinterpret_cast<uint8_t*>(&t.VendorText), Settings.VendorInfo, TextChars, TextChars);
  PutDescriptor(reinterpret_cast<uint8_t*>(&t.ProductText), Settings.ProductInfo, TextChars, TextChars);
  ShowStep(DeviceIndex, 25, 4, 2);

  t.UnitCountLess1 = uint8_t(Settings.DiskNumber);
  int count = Settings.DiskNumber >= 0 && Settings.DiskNumber < MaxUnits ? Settings.DiskNumber + 1 : 1;
  for (int n = 0; n < count; ++n) {
    const UnitSettings& u = Settings.Units[n];
    InquiryRecord& q = t.Inquiry[n];
    q.DeviceType = u.Type == CdRomTypeIndex ? 5 : 0;
    q.Removable = 0x80;
    q.Version = 2;
    q.ResponseFormat = 2;
    q.AdditionalLength = 0x1F;
    PutField(q.Vendor, u.Vendor, sizeof q.Vendor);
    PutField(q.Product, u.Product, sizeof q.Product);
    PutField(q.Revision, u.Revision, sizeof q.Revision);
  }

  PutLe16(t.ReservedBlocks, uint32_t(Settings.ReserveBlock) & 0xFFFF);
  t.FlashSpeed = uint8_t(Settings.FlashSpeed);
  t.LedIdle = uint8_t(2 * Settings.LedIdle + 1);
  t.LedBusy = uint8_t(2 * Settings.LedBusy + 1);
  t.SerialLength = t.Serial.Length;  // the serial as written, not the text before the cut
  std::memset(t.Fill, 0xFF, sizeof t.Fill);
  ShowStep(DeviceIndex, 25, 4, 3);

  for (int n = 0; n < MaxUnits; ++n)
    if (Settings.Units[n].Type == CdRomTypeIndex)
      ConfigCDRW(reinterpret_cast<uint8_t*>(t.Cdrom), n, LunSectors[n]);
  ShowStep(DeviceIndex, 25, 4, 4);
  Log("[DoPrepareInitialTable End]");
  return 0;
}

// ---- The reset sequence ----

namespace {

// The USB serial of the device on a hub port: the last part of its instance id; empty when the
// port holds none.
AnsiString SerialOnPort(const UsbDriveRow& row, const UsbIds& ids) {
  std::string hubName(row.HubName, strnlen(row.HubName, sizeof row.HubName));
  HANDLE hub = CreateFileA(hubName.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hub == INVALID_HANDLE_VALUE) return {};
  std::string key = GetDriverKeyName(hub, row.Port);
  CloseHandle(hub);
  return UsbSerialOfDriverKey(ids.vid, ids.pid, key, nullptr);
}

// bar (s, m, p) of the sequence.
void Bar(int32_t slot, int32_t step, int32_t max, int32_t pos) { ShowStep(slot, step, max, pos); }

}  // namespace

int ThFormat::RunSequence() {
  if (int code = CommonStart()) return code;
  return Settings.Mode.Grade == ResetGrade::Down ? DownGrade() : NormalGrade();
}

namespace {

bool IsPrintableAscii(const AnsiString& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

int ThFormat::CheckUnits() {
  // A count outside the unit box (a LunNamber of 3 or more leaves it without a selection) would
  // reach the table as a count byte the drive cannot honour.
  if (Settings.DiskNumber < 0 || Settings.DiskNumber >= UnitCountChoices) return ERR_UNIT_COUNT;
  int count = Settings.DiskNumber + 1;
  for (int n = 0; n < count; ++n) {
    const UnitSettings& u = Settings.Units[n];
    // A type without a selection would lay the unit out as a disk while the table calls it neither.
    if (u.Type != 0 && u.Type != CdRomTypeIndex) return ERR_UNIT_TYPE_UNSET;
    // Only the first unit can be laid out as a CD-ROM; a later one would be left without content.
    if (n > 0 && u.Type == CdRomTypeIndex) return ERR_UNIT_TYPE;
    // The INQUIRY fields carry bytes, cut at their widths: other texts would reach the drive cut
    // inside a character.
    const AnsiString* fields[] = {&u.Vendor, &u.Product, &u.Revision};
    for (int f = 0; f < 3; ++f)
      if (!IsPrintableAscii(*fields[f])) return ERR_INQUIRY_TEXT + 4 * f + n;
  }
  return 0;
}

// The CD image must exist and be an ISO 9660 volume before anything is sent, and fit the first
// unit before anything is written to the disk.
int ThFormat::CheckImageFile(bool sizeKnown) {
  if (Settings.Units[0].Type != CdRomTypeIndex) return 0;
  WorkFiles[1] = ExeDir + "ImageFiles\\" + "Image.iso";
  if (!FileExists(WorkFiles[1])) return ERR_IMAGE_FILE_MISSING;
  if (int code = CheckCdImage(WorkFiles[1])) return code;
  if (!sizeKnown) return 0;
  uint64_t bytes = GetFileSize64(WorkFiles[1]);
  return (bytes + SectorSize - 1) / SectorSize > LunSectors[0] ? ERR_IMAGE_TOO_BIG : 0;
}

namespace {

// The types whose sequence reaches the unit step, and the normal grade's type 2, whose second run
// does: what that run will write is checked before the first one erases the drive.
bool LeadsToUnitStep(const ResetMode& mode) {
  if (mode.Grade == ResetGrade::Normal)
    return mode.Type == ResetTypeNewFlash || mode.Type == ResetTypeScannedBefore ||
           mode.Type == ResetTypeScanThenMp || mode.Type == ResetTypeLowLevelScan;
  return mode.Type == ResetTypeNewFlash || mode.Type == ResetTypeScanThenMp || mode.Type == ResetTypeEraseAll;
}

}  // namespace

int ThFormat::CommonStart() {
  FlashInfoCopy = Slot().FlashInfo;
  // The owner of the defect tables is the drive this worker holds, not what a window shows.
  const UsbDriveRow& row = UsbDriveTable[Slot().DriveRow];
  Settings.UsbSerial = SerialOnPort(row, {row.Vid, row.Pid});
  BuildFlashFlags(FlashInfoCopy);
  if (!FileExists(CodeFile)) return ERR_MP_CODE_MISSING;
  // A mode box without that item (a language file's list too short) leaves the grade no mode.
  if (Settings.Mode.Type < 0 || Settings.Mode.Type >= ResetTypeCount) return ERR_RESET_MODE;
  // Every unit setting of such a file reads as its default, which lays out a drive nobody asked for.
  if (!Settings.FileWithoutDiskSetting.empty()) return ERR_NO_DISK_SETTING;
  if (LeadsToUnitStep(Settings.Mode)) {
    if (int code = CheckUnits()) return code;
    if (int code = CheckImageFile(false)) return code;
  }
  HANDLE h = Slot().hDevice;
  if (!LoadRamCode(h, CodeFile, 0)) return ERR_RAM_CODE_LOAD;
  Log("Flash Initial...");
  if (!FlashInitial(h, FlashInfoCopy)) return ERR_FLASH_INITIAL;
  if (LeadsToUnitStep(Settings.Mode))
    if (int code = CheckLayout()) return code;
  return 0;
}

// The flash size is known once the flash is initialised, before anything is erased: the units the
// set-up chain will lay out, and the CD image of the first, must fit it now, by the chain's own rule.
int ThFormat::CheckLayout() {
  Log("Get Flash Size...");
  if (int code = PrepareUnits()) return code;
  if (int code = DoSetDiskSize()) return code;
  return CheckImageFile(true);
}

// The owner of the tables this run makes and sends: the drive's flash and its USB serial.
namespace {
TableOwner OwnerOf(const FlashInfo& info, const AnsiString& serial) {
  TableOwner owner;
  std::memcpy(owner.FlashId, info.IdBytes, sizeof owner.FlashId);
  owner.UsbSerial = serial;
  return owner;
}
}  // namespace

int ThFormat::Built(int code, const AnsiString& tablePath) {
  if (code) return code;
  return SaveTableOwner(tablePath, OwnerOf(FlashInfoCopy, Settings.UsbSerial)) ? 0 : ERR_DBT_FILE_MISSING;
}

int ThFormat::CheckOwner(const AnsiString& tablePath) {
  return CheckTableOwner(tablePath, OwnerOf(FlashInfoCopy, Settings.UsbSerial));
}

int ThFormat::NormalGrade() {
  HANDLE h = Slot().hDevice;
  const AnsiString letters = Slot().DriveLetters;
  const int ceCount = FlashInfoCopy.CeCount;
  const int channels = FlashInfoCopy.Channels;
  const int slot = DeviceIndex;
  auto dbt = [&](int ce) { return DbtFilePath(CodePath, letters, ce); };
  auto dpt = [&](int ce) { return DptFilePath(CodePath, letters, ce); };
  auto buildDbt = [&](int ce) {
    if (channels == 1) {
      Log("Build Single DBT...");
      return Built(BuildSingleDbt(h, letters, CodePath, ce, FlashInfoCopy), dbt(ce));
    }
    Log("Build Dual DBT...");
    return Built(BuildDualDbt(h, letters, CodePath, ce, FlashInfoCopy), dbt(ce));
  };
  auto writeDbt = [&](int ce) {
    if (int code = CheckOwner(dbt(ce))) return code;
    if (channels == 1) return WriteDbtFile(h, letters, CodePath, ce);
    return WriteDualDbtFile(h, letters, CodePath, ce);
  };
  switch (Settings.Mode.Type) {
    case ResetTypeNewFlash:
      for (int ce = 0; ce < ceCount; ++ce) {
        if (channels != 1 && channels != 2) continue;
        if (Settings.BuildDfTable) {
          Bar(slot, 6, 10, 2);
          if (int code = buildDbt(ce)) return code;
          Bar(slot, 6, 10, 3);
          Log(channels == 1 ? "Write Single DBT..." : "Write Dual DBT...");
          if (int code = writeDbt(ce)) return code;
        } else {
          Log(channels == 1 ? "Write Single DBT..." : "Write Dual DBT...");
          if (int code = writeDbt(ce)) return code;
          Bar(slot, 6, 10, 3);
        }
      }
      if (int code = SetUpChainN()) return code;
      break;
    case ResetTypeScannedBefore:
      Bar(slot, 10, 10, 2);
      Log("Search Sys Block and Erase All...");
      if (int code = SearchSysBlockAndEraseAll(h)) return code;
      if (int code = SetUpChainN()) return code;
      break;
    case ResetTypeScanThenMp:
      Bar(slot, 2, 10, 4);
      Log("Erase All...");
      if (!EraseAll(h)) return ERR_ERASE_ALL;
      Bar(slot, 2, 10, 6);
      FlashInitialForErase(h, FlashInfoCopy);
      break;
    case ResetTypeEraseAll:
      for (int ce = 0; ce < ceCount; ++ce) {
        if (channels != 1 && channels != 2) continue;
        Bar(slot, 6, 10, 4);
        if (int code = buildDbt(ce)) return code;
      }
      FlashInitialForErase(h, FlashInfoCopy);
      break;
    case ResetTypeLowLevelScan:
      Bar(slot, 2, 2, 0);
      Log("Erase All...");
      if (!EraseAll(h)) return ERR_ERASE_ALL;
      Bar(slot, 2, 2, 1);
      Bar(slot, 5, 2, 0);
      Log("Write Patton...");
      if (int code = WritePattern(h, letters, CodePath, FlashInfoCopy)) return code;
      Bar(slot, 5, 2, 1);
      Bar(slot, 7, 3, 0);
      for (int ce = 0; ce < ceCount; ++ce) {
        Log("Build DPT...");
        if (int code = Built(BuildDpt(h, letters, CodePath, ce, FlashInfoCopy), dpt(ce))) return code;
        Bar(slot, 7, 3, 1);
        Log("Build DBT...");
        if (int code = Built(BuildDbtFromDpt(letters, CodePath, ce, FlashInfoCopy), dbt(ce))) return code;
        Bar(slot, 7, 3, 2);
      }
      Bar(slot, 2, 2, 0);
      Log("Erase All...");
      if (!EraseAll(h)) return ERR_ERASE_ALL;
      Bar(slot, 2, 2, 1);
      Bar(slot, 3, 3, 0);
      for (int ce = 0; ce < ceCount; ++ce) {
        Log("Write DBT...");
        if (int code = CheckOwner(dbt(ce))) return code;
        if (int code = WriteDbtFile(h, letters, CodePath, ce)) return code;
        Bar(slot, 3, 3, 1);
      }
      if (int code = SetUpChainN()) return code;
      break;
    default: break;
  }
  return EndOfGrade();
}

int ThFormat::DownGrade() {
  HANDLE h = Slot().hDevice;
  const AnsiString letters = Slot().DriveLetters;
  const int ceCount = FlashInfoCopy.CeCount;
  const int slot = DeviceIndex;
  switch (Settings.Mode.Type) {
    case ResetTypeNewFlash:
    case ResetTypeScannedBefore:
      Bar(slot, 2, 10, 1);
      Log("Erase All...");
      if (!EraseAll(h)) return ERR_ERASE_ALL;
      Bar(slot, 5, 10, 2);
      Log("Write Patton...");
      if (int code = WritePattern(h, letters, CodePath, FlashInfoCopy)) return code;
      Bar(slot, 7, 10, 3);
      for (int ce = 0; ce < ceCount; ++ce) {
        Log("Build DPT...");
        if (int code = Built(BuildDpt(h, letters, CodePath, ce, FlashInfoCopy), DptFilePath(CodePath, letters, ce)))
          return code;
        Log("Build DBT...");
        if (int code = Built(BuildDbtFromDpt(letters, CodePath, ce, FlashInfoCopy), DbtFilePath(CodePath, letters, ce)))
          return code;
      }
      Bar(slot, 2, 10, 4);
      Log("Erase All...");
      if (!EraseAll(h)) return ERR_ERASE_ALL;
      Bar(slot, 3, 10, 5);
      for (int ce = 0; ce < ceCount; ++ce) {
        Log("Write DBT...");
        if (int code = CheckOwner(DbtFilePath(CodePath, letters, ce))) return code;
        if (int code = WriteDbtFile(h, letters, CodePath, ce)) return code;
        Log("Write DPT...");
        if (int code = CheckOwner(DptFilePath(CodePath, letters, ce))) return code;
        if (int code = WriteDptFile(h, letters, CodePath, ce, FlashInfoCopy)) return code;
      }
      if (Settings.Mode.Type == ResetTypeNewFlash)
        if (int code = SetUpChainD()) return code;
      break;
    case ResetTypeScanThenMp:
      if (int code = SetUpChainD()) return code;
      break;
    case ResetTypeEraseAll:
      Bar(slot, 10, 10, 2);
      Log("Search Sys Block and Erase All...");
      if (SearchSysBlockAndEraseAll(h) != 0) return ERR_ERASE_ALL;
      Bar(slot, 10, 10, 5);
      if (int code = SetUpChainD()) return code;
      break;
    default: break;
  }
  return EndOfGrade();
}

// Flash size, disk sizes and the image check, common to both set-up chains.
int ThFormat::PrepareUnits() {
  uint32_t sizeMb = 0;
  if (int code = GetFlashSize(Slot().hDevice, sizeMb)) return code;
  FlashSectors = sizeMb << 11;
  Slot().Capacity = FlashSectors;
  return 0;
}

int ThFormat::SetUpChainN() {
  HANDLE h = Slot().hDevice;
  const int slot = DeviceIndex;
  Bar(slot, 8, 10, 4);
  Log("Get Flash Size...");
  if (int code = PrepareUnits()) return code;
  Log("Prepare File System...");
  if (int code = DoSetDiskSize()) return code;
  if (int code = CheckImageFile(true)) return code;
  Bar(slot, 8, 10, 5);
  Log("Assign SYSandVU...");
  if (int code = AssignSysAndVU(h)) return code;
  Bar(slot, 8, 10, 6);
  Log("Write ZoneTable...");
  if (int code = WriteZoneTable(h)) return code;
  Log("Do Initial Table...");
  if (int code = DoPrepareInitialTable(reinterpret_cast<uint8_t*>(&Table))) return code;
  Bar(slot, 8, 10, 7);
  Log("Write InitialTable...");
  if (int code = WriteInitialTable(h, reinterpret_cast<const uint8_t*>(&Table))) return code;
  Bar(slot, 8, 10, 8);
  Log("Write Syndrome...");
  if (int code = WriteSyndrome(h, CodeFile)) return code;
  Log("Write Bank Code...");
  Bar(slot, 9, 10, 9);
  if (int code = WriteBankCode(h, CodeFile)) return code;
  Log("Jump BankCode...");
  if (int code = JumpBankCode(h)) return code;
  if (int code = DoWaitReset(0)) return code;
  return UnitStep();
}

int ThFormat::SetUpChainD() {
  HANDLE h = Slot().hDevice;
  const int slot = DeviceIndex;
  Bar(slot, 8, 9, 0);
  Log("Arrange VU...");
  if (int code = ArrangeVU(h)) return code;
  Log("Get Flash Size...");
  if (int code = PrepareUnits()) return code;
  Bar(slot, 8, 9, 1);
  Log("Prepare File System...");
  if (int code = DoSetDiskSize()) return code;
  if (int code = CheckImageFile(true)) return code;
  Bar(slot, 8, 9, 2);
  Log("Set Card size...");
  if (int code = SetCardSize(h, FlashSectors)) return code;
  Bar(slot, 8, 9, 3);
  Log("Assign SYSandVU...");
  if (int code = AssignSysAndVU(h)) return code;
  Bar(slot, 8, 9, 4);
  Log("Write ZoneTable...");
  if (int code = WriteZoneTable(h)) return code;
  Bar(slot, 8, 9, 5);
  Log("Do Initial Table...");
  if (int code = DoPrepareInitialTable(reinterpret_cast<uint8_t*>(&Table))) return code;
  Bar(slot, 8, 9, 6);
  Log("Write InitialTable...");
  if (int code = WriteInitialTable(h, reinterpret_cast<const uint8_t*>(&Table))) return code;
  Bar(slot, 8, 9, 7);
  Log("Write Syndrome...");
  if (int code = WriteSyndrome(h, CodeFile)) return code;
  Bar(slot, 8, 9, 8);
  Log("Write Bank Code...");
  Bar(slot, 9, 2, 0);
  if (int code = WriteBankCode(h, CodeFile)) return code;
  Bar(slot, 9, 2, 1);
  Log("Jump BankCode...");
  if (int code = JumpBankCode(h)) return code;
  if (int code = DoWaitReady()) return code;
  return UnitStep();
}

int ThFormat::WriteRemovableUnit(int unit, uint32_t start) {
  HANDLE h = Slot().hDevice;
  AnsiString n = std::to_string(unit);
  Log("FDISK...(Lun" + n + ")");
  if (int code = WriteMbr(h, LunSectors[unit], start, FlashFlags)) return code;
  Log("Format...(Lun" + n + ")");
  return WriteFatBoot(h, LunSectors[unit], start, FlashFlags);
}

int ThFormat::UnitStep() {
  WorkFiles[1] = ExeDir + "ImageFiles\\" + "Image.iso";
  if (Settings.Units[0].Type == 0) {
    if (int code = WriteRemovableUnit(0, ParamSectors)) return code;
  } else if (int code = WriteImageFile(Slot().hDevice, WorkFiles[1], LunSectors[0], ParamSectors)) {
    return code;
  }
  uint32_t start = ParamSectors;
  for (int unit = 1; unit <= 2 && Settings.DiskNumber >= unit; ++unit) {
    start += LunSectors[unit - 1];
    if (int code = WriteRemovableUnit(unit, start)) return code;
  }
  return 0;
}

int ThFormat::EndOfGrade() {
  HDEVICE& slot = Slot();
  if (slot.hDevice) CloseHandle(slot.hDevice);
  slot.hDevice = nullptr;  // closed: nobody uses or closes it again
  int state = -1;
  const int type = Settings.Mode.Type;
  if (Settings.Mode.Grade == ResetGrade::Normal) {
    if (type == ResetTypeNewFlash || type == ResetTypeScannedBefore || type == ResetTypeLowLevelScan)
      state = TfmMain::ssSuccess;
    else if (type == ResetTypeScanThenMp) state = TfmMain::ssSecondRun;
    else if (type == ResetTypeEraseAll) state = TfmMain::ssEraseDone;
  } else {
    if (type == ResetTypeNewFlash || type == ResetTypeScanThenMp || type == ResetTypeEraseAll)
      state = TfmMain::ssSuccess;
    else if (type == ResetTypeScannedBefore) state = TfmMain::ssScanDone;
  }
  // The reset's end is shown only once the run log holds it.
  if (state == TfmMain::ssSuccess) {
    bool logged = false;
    OnGuiThread([&] { logged = fmMain->LogSlotOutcome(DeviceIndex, MessageText(MsgRunPassed)); });
    if (!logged) return ERR_RUN_LOG_WRITE;
  }
  if (state >= 0) fmMain->ShowSlotState(DeviceIndex, state, "", 100, 100);
  return 0;
}

// ---- Waiting for the restarted drive ----

namespace {

constexpr uint8_t InquiryOpcode = 0x12;
constexpr uint32_t InquiryLength = 36;

bool ReadInquiry(HANDLE device, InquiryRecord* record) {
  VendorCdb cdb{};
  cdb[0] = InquiryOpcode;
  cdb[4] = InquiryLength;
  return PassThroughIn(InquiryLength, cdb, record, device);
}

AnsiString DescriptorText(const uint8_t* descriptor) {
  AnsiString text;
  for (int i = 0; i + 2 < descriptor[0]; i += 2) text += char(descriptor[2 + i]);
  return text;
}

}  // namespace

AnsiString ThFormat::RestartedSerial() const {
  AnsiString serial = DescriptorText(reinterpret_cast<const uint8_t*>(&Table.Serial));
  return serial.empty() ? Settings.UsbSerial : serial;
}

int ThFormat::CheckRestartedDrive(HANDLE device) {
  const UsbDriveRow& row = UsbDriveTable[Slot().DriveRow];
  UsbIds ids{uint16_t(Settings.VendorId), uint16_t(Settings.ProductId)};
  InquiryRecord inquiry{};
  bool answered = ReadInquiry(device, &inquiry);
  AnsiString onPort = SerialOnPort(row, ids);
  if (onPort.empty()) {
    Log("Restarted drive: gone from its port.");
    return ERR_DRIVE_GONE;
  }
  if (!answered) {
    Log("Restarted drive: no answer to INQUIRY.");
    return ERR_WRONG_DRIVE;
  }
  const InquiryRecord& expected = Table.Inquiry[0];
  bool sameUnit = std::memcmp(inquiry.Vendor, expected.Vendor, sizeof inquiry.Vendor) == 0 &&
                  std::memcmp(inquiry.Product, expected.Product, sizeof inquiry.Product) == 0 &&
                  std::memcmp(inquiry.Revision, expected.Revision, sizeof inquiry.Revision) == 0;
  AnsiString serial = DescriptorText(reinterpret_cast<const uint8_t*>(&Table.Serial));
  // A drive without a serial in its table keeps the one it had; only the IDs and texts then count.
  bool sameSerial = serial.empty() || onPort == serial;
  if (!sameUnit) Log("Restarted drive: INQUIRY texts differ.");
  if (!sameSerial) Log("Restarted drive: serial differs.");
  return sameUnit && sameSerial ? 0 : ERR_WRONG_DRIVE;
}

int ThFormat::DoWaitReset(int32_t seconds) {
  Log("");
  Log("DoWaitReset ...");
  for (int k = 1; k <= seconds; ++k) {
    ShowStep(DeviceIndex, 26, seconds, k);
    Sleep(1000);
  }
  Log("Wait over ...");
  HDEVICE& slot = Slot();
  UsbDriveRow& row = UsbDriveTable[slot.DriveRow];
  UsbIds expected{uint16_t(Settings.VendorId), uint16_t(Settings.ProductId)};
  // Only the drive restarted counts: by its serial, so that a drive of the same make put into the
  // port meanwhile is never opened, let alone written.
  const std::string serial = DescriptorText(reinterpret_cast<const uint8_t*>(&Table.Serial));
  // A worker without a log of its own checks the link into one that is switched off, made only then
  // (making a log looks for its file).
  std::unique_ptr<TLog> quiet;
  if (!DeviceLog) {
    quiet = std::make_unique<TLog>("", false, false, false);
    quiet->Enabled = false;
  }
  TLog& log = DeviceLog ? *DeviceLog : *quiet;
  bool back = false;
  for (int pass = 0; pass < LinkPollLimit && !back; ++pass) {
    Log("CheckLink fail.");
    ShowStep(DeviceIndex, 26, 20, 20);
    Sleep(LinkPollMs);
    {
      THeldLock held(LinkLock);
      back = CheckLink(row, expected, serial, log) != 0;
    }
    // A drive still answering on its old handle has not restarted yet.
    if (back && slot.hDevice && TestUnitReady(slot.hDevice)) back = false;
  }
  // The old handle belongs to the drive before its restart; it is dead or about to be replaced.
  if (slot.hDevice) CloseHandle(slot.hDevice);
  slot.hDevice = nullptr;
  if (!back) {
    Log("CheckLink timed out.");
    return ERR_LINK_TIMEOUT;
  }
  Log("CheckLink over...");
  AnsiString letters(row.Letters, strnlen(row.Letters, sizeof row.Letters));
  AnsiString path = AnsiString("\\\\.\\") + letters.substr(0, 1) + ":";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Log("Reopen Device Fail.");
    return SerialOnPort(row, expected).empty() ? ERR_DRIVE_GONE : ERR_DEVICE_OPEN;
  }
  Log("CreateFile over...");
  if (int code = CheckRestartedDrive(h)) {
    CloseHandle(h);
    Log(code == ERR_DRIVE_GONE ? "Reopened drive went away." : "Reopened drive is not the drive restarted.");
    return code;
  }
  slot.hDevice = h;
  slot.DriveLetters = letters;
  slot.DevicePath = path;
  Log("DoWaitReset End.");
  Log("");
  return 0;
}

int ThFormat::DoWaitReady() {
  HANDLE h = Slot().hDevice;
  for (int pass = 0; pass < ReadyPollLimit; ++pass) {
    if (pass) Sleep(ReadyPollMs);
    if (TestUnitReady(h)) return 0;
  }
  Log("Ready wait timed out.");
  return ERR_READY_TIMEOUT;
}
