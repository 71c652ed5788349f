// Unit volumes through CreateFileA and DeviceIoControl: sector I/O into units.img, faults, unplugging.
#include <gtest/gtest.h>

#include <fstream>
#include <cstring>
#include <vector>

#include "platform/windows.h"
#include "sim/Scsi.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// Fills n bytes with seed, seed+7, seed+14 and so on, wrapping at 256; seed 3 gives 3, 10, 17, …
// The bytes are not constant, so sectors written to the wrong place or in the wrong order differ
// from the expected data.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(PassThrough, WriteLandsInUnitsImageAtItsSector) {
  TempRig rig;
  std::string serial = rig.plug();
  HANDLE h = OpenVolume('D');
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto data = pattern(128 * 512, 3);
  // Writes 128 sectors of 512 bytes, 65536 bytes in all, starting at sector 1000.
  auto w = WriteSectors(h, 1000, 128, data.data());
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.scsiStatus, sim::StatusGood);

  std::string expected = rig.folder() + "/expected.bin";
  std::ofstream(expected, std::ios::binary).write(reinterpret_cast<char*>(data.data()), data.size());
  // cmp skips 1000 × 512 = 512000 bytes of the units image and compares the next 65536 with the
  // expected file. The data must therefore sit at byte offset sector × 512 in units.img.
  std::string cmp = "cmp -n " + std::to_string(data.size()) + " -i " + std::to_string(1000 * 512) + ":0 " +
                    ShellQuote(rig.unitsImage(serial)) + " " + ShellQuote(expected);
  std::string out;
  EXPECT_EQ(RunCommand(cmp, &out), 0) << out;

  std::vector<uint8_t> back(data.size());
  ASSERT_TRUE(ReadSectors(h, 1000, 128, back.data()).ok);
  EXPECT_EQ(back, data);
  CloseHandle(h);

  // The exported unit holds the same bytes at the same place, and nothing else.
  std::string exported = rig.folder() + "/export.img";
  std::string error;
  ASSERT_TRUE(rig.machine().exportUnit('D', exported, &error)) << error;
  // cmp stops at the end of the shorter file. If it reports EOF rather than a differing byte, one
  // file is a prefix of the other, so the exported unit matches the units image as far as both go.
  EXPECT_EQ(RunCommand("cmp " + ShellQuote(exported) + " " + ShellQuote(rig.unitsImage(serial)) + " 2>&1 | grep -q EOF"), 0);
  EXPECT_EQ(RunCommand("cmp -n " + std::to_string(data.size()) + " -i " + std::to_string(1000 * 512) + ":0 " +
                       ShellQuote(exported) + " " + ShellQuote(expected)), 0);
}

TEST(PassThrough, UnwrittenAndPastTheImageReadAsZeros) {
  TempRig rig;
  rig.plug();
  HANDLE h = OpenVolume('D');
  // The buffer is prefilled with 0xAA, so all zeros afterwards show the read filled every byte.
  // Sector 5,000,000 lies 2,560,000,000 bytes in, far past the empty image file.
  std::vector<uint8_t> buf(8 * 512, 0xAA);
  // The image file is empty; the unit is gigabytes long.
  ASSERT_TRUE(ReadSectors(h, 5'000'000, 8, buf.data()).ok);
  EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
  CloseHandle(h);
}

TEST(PassThrough, ReadCapacityAndInquiryDescribeTheFactoryUnit) {
  TempRig rig;
  rig.plug("KT8G");
  HANDLE h = OpenVolume('D');
  uint8_t cap[8] = {};
  // 0x25 is READ CAPACITY(10). Bytes 0–3 of the answer hold the last block address, big-endian,
  // and bytes 4–7 hold the block length.
  ASSERT_TRUE(SendCdb(h, {0x25}, true, cap, 8).ok);
  // Assembles the big-endian last block address. Adding one gives the sector count, which must
  // equal the drive's userSectors.
  uint32_t last = uint32_t(cap[0]) << 24 | cap[1] << 16 | cap[2] << 8 | cap[3];
  EXPECT_EQ(last + 1, rig.machine().drive(rig.machine().list()[0].serial)->userSectors);
  EXPECT_EQ(cap[6], 0x02);  // 512-byte blocks
  uint8_t inq[36] = {};
  // 0x12 is INQUIRY with a 36-byte allocation length. Bytes 8–35 are the vendor, product and
  // revision fields, compared here as one 28-character string.
  ASSERT_TRUE(SendCdb(h, {0x12, 0, 0, 0, 36}, true, inq, 36).ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 8), 28), "Nuvella USB Flash Disk  1.00");
  CloseHandle(h);
}

// One fault spec attached to the drive, plus how the single-sector READ(10) that follows must come
// back: the call's result and last error, and for completed calls the SCSI status and sense key.
struct FaultCase {
  const char* name;
  const char* spec;
  BOOL ok;
  DWORD lastError;
  UCHAR scsiStatus;
  uint8_t senseKey;
  bool countUnset = false;  // the call leaves the returned-byte count as the caller set it
};

class PassThroughFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PassThroughFault, ReachesTheCallerAsWindowsReportsIt) {
  const FaultCase& c = GetParam();
  TempRig rig;
  std::string serial = rig.plug();
  std::string error;
  // The fault is added to the drive by serial before the volume is opened. Its @28 part targets
  // opcode 0x28, READ(10); the 2A case shows other opcodes pass untouched.
  ASSERT_TRUE(rig.machine().addFault(serial, c.spec, &error)) << error;
  HANDLE h = OpenVolume('D');
  std::vector<uint8_t> buf(512);
  auto r = ReadSectors(h, 0, 1, buf.data());
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.lastError, c.lastError);
  // A failed call moved nothing; a completed one says how much.
  EXPECT_EQ(r.returned == NotReturned, c.countUnset) << r.returned;
  // A failed call must also report 0 bytes returned, not leave the count as it was.
  if (!c.ok) {
    EXPECT_EQ(r.returned, 0u);
  }
  // Status and sense key are only checked when the call itself completed.
  if (c.ok) {
    EXPECT_EQ(r.scsiStatus, c.scsiStatus);
    EXPECT_EQ(r.senseKey, c.senseKey);
  }
  CloseHandle(h);
}

// A bare fail gives ERROR_IO_DEVICE, while fail=31 gives error 31, ERROR_GEN_FAILURE. A check
// fault completes the call and passes its sense key, 3 here. status=0x37 turns into a failed call
// with ERROR_IO_DEVICE.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PassThroughFault,
    ::testing::Values(FaultCase{"CallFails", "fail@28", FALSE, ERROR_IO_DEVICE, 0, 0},
                      FaultCase{"CallFailsWithGivenError", "fail=31@28", FALSE, ERROR_GEN_FAILURE, 0, 0},
                      FaultCase{"CheckCondition", "check=030000@28", TRUE, 0, sim::StatusCheckCondition, 3},
                      FaultCase{"ControllerRefuses", "status=0x37@28", FALSE, ERROR_IO_DEVICE, 0, 0},
                      FaultCase{"Unplugged", "unplug@28", FALSE, ERROR_DEVICE_NOT_CONNECTED, 0, 0},
                      FaultCase{"NoByteCount", "nolength@28", TRUE, 0, sim::StatusGood, 0, true},
                      FaultCase{"OtherCommandUnaffected", "fail@2A", TRUE, 0, sim::StatusGood, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A slow command takes its time on the rig's clock and is then answered: as usual, or by another
// fault that hits it too.
TEST(PassThrough, ASlowCommandTakesItsTimeAndIsThenAnswered) {
  TempRig rig;
  std::string serial = rig.plug();
  std::string error;
  // Two faults hit READ(10). slow=250 delays every read by 250 ms of rig time, and the #2 status
  // fault refuses only the second read. So the loop expects the first read answered and the second
  // refused, each after 250 ms.
  ASSERT_TRUE(rig.machine().addFault(serial, "slow=250@28", &error)) << error;
  ASSERT_TRUE(rig.machine().addFault(serial, "status=0x37@28#2", &error)) << error;
  HANDLE h = OpenVolume('D');
  std::vector<uint8_t> buf(512);
  for (bool answered : {true, false}) {
    DWORD before = GetTickCount();
    EXPECT_EQ(ReadSectors(h, 0, 1, buf.data()).ok, answered);
    EXPECT_EQ(GetTickCount() - before, 250u);
  }
  DWORD before = GetTickCount();
  // WRITE(10) carries no fault, so it passes without moving the rig's clock.
  EXPECT_TRUE(WriteSectors(h, 0, 1, buf.data()).ok);
  EXPECT_EQ(GetTickCount() - before, 0u) << "other commands are not slowed";
  CloseHandle(h);
}

// A one-sector WRITE(10) in the buffered form (IOCTL_SCSI_PASS_THROUGH): the data sits in the
// record's own buffer, after the record.
struct BufferedWrite10 {
  SCSI_PASS_THROUGH record;
  uint8_t data[512];
};

// Length is the record's own size, and DataBufferOffset is where data sits inside the struct. The
// WRITE(10) CDB carries the address only in byte 5, so lba reaches sectors 0–255, and the transfer
// length of 1 goes in byte 8.
BufferedWrite10 MakeBufferedWrite10(uint8_t lba, const uint8_t* data, ULONG timeoutSeconds = 0) {
  BufferedWrite10 io{};
  io.record.Length = sizeof io.record;
  io.record.CdbLength = 10;
  io.record.DataIn = SCSI_IOCTL_DATA_OUT;
  io.record.DataTransferLength = 512;
  io.record.TimeOutValue = timeoutSeconds;
  io.record.DataBufferOffset = offsetof(BufferedWrite10, data);
  const uint8_t write10[10] = {0x2A, 0, 0, 0, 0, lba, 0, 0, 1, 0};
  std::memcpy(io.record.Cdb, write10, 10);
  std::memcpy(io.data, data, 512);
  return io;
}

// The request's TimeOutValue bounds a command on the rig's clock: past it the call fails with
// ERROR_SEM_TIMEOUT after exactly the limit, and the command is abandoned (nothing written).
struct TimeOutCase {
  const char* name;
  // Fault specs added in order before the write. Several of them can hit the same WRITE(10).
  std::vector<const char*> faults;
  ULONG timeoutSeconds;
  bool buffered;  // IOCTL_SCSI_PASS_THROUGH, the form of the unlock program's INQUIRY
  BOOL ok;
  DWORD lastError;
  // Rig milliseconds the call must take: the delay when it stays within the limit, otherwise
  // exactly timeoutSeconds × 1000.
  DWORD elapsedMs;
  friend void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.name; }
};

class TimeOut : public ::testing::TestWithParam<TimeOutCase> {};

TEST_P(TimeOut, FailsTheCallAtTheLimitAndAbandonsTheCommand) {
  const TimeOutCase& c = GetParam();
  TempRig rig;
  std::string serial = rig.plug();
  std::string error;
  for (const char* f : c.faults) ASSERT_TRUE(rig.machine().addFault(serial, f, &error)) << error;
  HANDLE h = OpenVolume('D');
  const std::vector<uint8_t> data = pattern(512, 0x31);
  DWORD before = GetTickCount();
  BOOL ok = FALSE;
  DWORD lastError = 0;
  // The buffered form goes straight through DeviceIoControl with the record built above. The other
  // form sends the same WRITE(10) to sector 5 through SendCdb.
  if (c.buffered) {
    BufferedWrite10 io = MakeBufferedWrite10(5, data.data(), c.timeoutSeconds);
    DWORD n = 0;
    ok = DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &io, sizeof io, &io, sizeof io, &n, nullptr);
    lastError = GetLastError();
  } else {
    auto r = SendCdb(h, {0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0}, false, const_cast<uint8_t*>(data.data()), 512,
                     c.timeoutSeconds);
    ok = r.ok;
    lastError = r.lastError;
  }
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(lastError, c.lastError);
  EXPECT_EQ(GetTickCount() - before, c.elapsedMs);
  // Faults are cleared before sector 5 is read back, so the check read is neither delayed nor
  // failed.
  ASSERT_TRUE(rig.machine().clearFaults(serial, &error)) << error;
  std::vector<uint8_t> back(512);
  ASSERT_TRUE(ReadSectors(h, 5, 1, back.data()).ok);
  // Sector 5 holds the written pattern only when the call succeeded. A timed-out write leaves it
  // different.
  EXPECT_EQ(back == data, bool(c.ok)) << "a timed-out command is not carried out";
  CloseHandle(h);
}

// With a 10 s limit, a delay of 9999 or 10000 ms passes, while 10001 fails after exactly 10000 ms.
// Two 6000 ms delays add up to 12000 and fail at 10000. A check condition does not keep a 30000 ms
// delay from failing at the 20 s limit.
INSTANTIATE_TEST_SUITE_P(
    Limits, TimeOut,
    ::testing::Values(TimeOutCase{"WithinTheLimit", {"slow=9999@2A"}, 10, false, TRUE, 0, 9999},
                      TimeOutCase{"AtTheLimit", {"slow=10000@2A"}, 10, false, TRUE, 0, 10000},
                      TimeOutCase{"PastTheLimit", {"slow=10001@2A"}, 10, false, FALSE, ERROR_SEM_TIMEOUT, 10000},
                      TimeOutCase{"TwoDelaysPastTheLimitTogether", {"slow=6000@2A", "slow=6000@2A"}, 10, false, FALSE,
                                  ERROR_SEM_TIMEOUT, 10000},
                      TimeOutCase{"PastTheLimitWhateverElseHitsIt", {"check@2A", "slow=30000@2A"}, 20, false, FALSE,
                                  ERROR_SEM_TIMEOUT, 20000},
                      TimeOutCase{"BufferedFormPastItsLimit", {"slow=5000@2A"}, 2, true, FALSE, ERROR_SEM_TIMEOUT,
                                  2000},
                      TimeOutCase{"OtherCommandsUnaffected", {"slow=5000@28"}, 2, false, TRUE, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// DD 04 answers for the command just before it: once, and never for an older refusal.
TEST(PassThrough, StatusCommandAnswersForTheLastCommand) {
  TempRig rig;
  std::string serial = rig.plug();
  std::string error;
  // The faults refuse the second WRITE(10) with status 0x37 and the fourth with 0x38. The fifth
  // fails the whole call with error 31.
  ASSERT_TRUE(rig.machine().addFault(serial, "status=0x37@2A#2", &error)) << error;
  ASSERT_TRUE(rig.machine().addFault(serial, "status=0x38@2A#4", &error)) << error;
  ASSERT_TRUE(rig.machine().addFault(serial, "fail=31@2A#5", &error)) << error;
  HANDLE h = OpenVolume('D');
  std::vector<uint8_t> buf(512);
  // Sends DD 04 with a 512-byte read and returns the first byte, the status it reports.
  auto lastStatus = [&] {
    uint8_t status[512] = {};
    EXPECT_TRUE(SendCdb(h, {0xDD, 0x04}, true, status, 512).ok);
    return status[0];
  };
  EXPECT_TRUE(WriteSectors(h, 0, 1, buf.data()).ok);   // first write passes
  EXPECT_FALSE(WriteSectors(h, 0, 1, buf.data()).ok);  // the second is refused
  EXPECT_EQ(lastStatus(), 0x37);
  // The status is given only once: a second DD 04 right after the first reports 0x00.
  EXPECT_EQ(lastStatus(), 0x00);
  // A refusal that nobody read, then a command that succeeds.
  EXPECT_TRUE(WriteSectors(h, 0, 1, buf.data()).ok);
  EXPECT_FALSE(WriteSectors(h, 0, 1, buf.data()).ok);
  // After the unread 0x38 refusal, this TEST UNIT READY (opcode 0x00) becomes the last command. DD
  // 04 therefore reports 0x00, not 0x38.
  EXPECT_TRUE(SendCdb(h, {0x00}, false, nullptr, 0).ok);
  EXPECT_EQ(lastStatus(), 0x00);
  // ... or one that fails another way: it has no status of its own.
  EXPECT_FALSE(WriteSectors(h, 0, 1, buf.data()).ok);
  EXPECT_EQ(lastStatus(), 0x00);
  CloseHandle(h);
}

// Eject and media removal are the drive's state: an ejected unit has no medium until it is plugged
// in again; the media-removal record is one byte.
TEST(PassThrough, EjectedUnitIsNotReadyUntilPluggedInAgain) {
  TempRig rig;
  std::string serial = rig.plug();
  HANDLE h = OpenVolume('D');
  DWORD returned = 0;
  PREVENT_MEDIA_REMOVAL prevent{};
  prevent.PreventMediaRemoval = TRUE;
  // The record passed is one byte, the PreventMediaRemoval flag. The drive's unit 0 keeps that
  // flag in its state.
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 1, nullptr, 0, &returned, nullptr));
  EXPECT_TRUE(rig.machine().drive(serial)->units[0].removalPrevented);
  prevent.PreventMediaRemoval = FALSE;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 1, nullptr, 0, &returned, nullptr));
  EXPECT_FALSE(rig.machine().drive(serial)->units[0].removalPrevented);
  // A zero-length media-removal record is refused.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_MEDIA_REMOVAL, &prevent, 0, nullptr, 0, &returned, nullptr));

  EXPECT_TRUE(SendCdb(h, {0x00}, false, nullptr, 0).ok);
  // After the eject, TEST UNIT READY, READ(10) and READ CAPACITY still complete as calls. Each
  // returns CHECK CONDITION with NOT READY and medium not present.
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr));
  std::vector<uint8_t> buf(512);
  for (auto r : {SendCdb(h, {0x00}, false, nullptr, 0), ReadSectors(h, 0, 1, buf.data()),
                 SendCdb(h, {0x25}, true, buf.data(), 8)}) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.scsiStatus, sim::StatusCheckCondition);
    EXPECT_EQ(r.senseKey, sim::SenseNotReady);
    EXPECT_EQ(r.asc, sim::AscMediumNotPresent);
  }
  EXPECT_EQ(SendCdb(h, {0x12}, true, buf.data(), 36).scsiStatus, sim::StatusGood);  // INQUIRY still answers
  CloseHandle(h);

  std::string error;
  ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
  // Unplugging and plugging the same serial again brings the medium back, so TEST UNIT READY
  // answers Good on a fresh handle.
  ASSERT_EQ(rig.plug("KT8G", serial), serial);
  h = OpenVolume('D');
  auto ready = SendCdb(h, {0x00}, false, nullptr, 0);
  EXPECT_EQ(ready.scsiStatus, sim::StatusGood);
  CloseHandle(h);
  // A handle of a drive that has gone answers neither call.
  h = OpenVolume('D');
  // The handle was opened while the drive was present, and the drive is then unplugged under it.
  ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(h);
}

TEST(PassThrough, UnknownCommandAnswersIllegalRequest) {
  TempRig rig;
  rig.plug();
  HANDLE h = OpenVolume('D');
  // 0xEE 0x01 is not a command the drive knows. The call still completes, with CHECK CONDITION and
  // sense key 5, ILLEGAL REQUEST.
  auto r = SendCdb(h, {0xEE, 0x01}, true, nullptr, 0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.scsiStatus, sim::StatusCheckCondition);
  EXPECT_EQ(r.senseKey, 0x05);
  CloseHandle(h);
}

TEST(PassThrough, HandleOfUnpluggedUnitFailsEveryLaterCall) {
  TempRig rig;
  std::string serial = rig.plug();
  HANDLE h = OpenVolume('D');
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string error;
  ASSERT_TRUE(rig.machine().unplug(serial, &error));
  std::vector<uint8_t> buf(512);
  // The failure repeats on every later call, not just the first.
  for (int i = 0; i < 2; ++i) {
    auto r = ReadSectors(h, 0, 1, buf.data());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.lastError, ERROR_DEVICE_NOT_CONNECTED);
  }
  // Plugging the same drive in again does not revive the old handle.
  ASSERT_FALSE(rig.machine().plug("KT8G", serial, {-1, 0}, &error).empty()) << error;
  // The old handle stays dead after the re-plug, though CloseHandle still succeeds on it.
  EXPECT_FALSE(ReadSectors(h, 0, 1, buf.data()).ok);
  EXPECT_TRUE(CloseHandle(h));
  // Q: has no drive, so opening its volume fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(OpenVolume('Q'), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A stream of commands looks at the rig's files sparingly; a fault set between two commands, by
// another machine of this process or by simctl in another process, still hits the next one.
TEST(PassThrough, FaultSetBetweenCommandsHitsTheNextOne) {
  TempRig rig;
  std::string serial = rig.plug();
  HANDLE h = OpenVolume('D');
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> buf(512);
  ASSERT_TRUE(ReadSectors(h, 0, 1, buf.data()).ok);
  // A second Machine opened on the same rig folder within this process adds the fault. The
  // handle's own machine must see it on the very next command.
  auto other = sim::Machine::open(rig.folder() + "/rig", nullptr);
  ASSERT_NE(other, nullptr);
  std::string error;
  ASSERT_TRUE(other->addFault(serial, "fail=31@28", &error)) << error;
  auto r = ReadSectors(h, 0, 1, buf.data());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.lastError, ERROR_GEN_FAILURE);

  // rig.fault goes through simctl in another process. clear removes the fault, then fail@28 with
  // no error number yields ERROR_IO_DEVICE.
  auto simctlFault = [&](const std::string& spec) { rig.fault(serial, spec); };
  simctlFault("clear");
  EXPECT_TRUE(ReadSectors(h, 0, 1, buf.data()).ok);
  simctlFault("fail@28");
  r = ReadSectors(h, 0, 1, buf.data());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.lastError, ERROR_IO_DEVICE);
  EXPECT_TRUE(CloseHandle(h));
}

TEST(PassThrough, MalformedRecordsAreRefused) {
  TempRig rig;
  rig.plug();
  HANDLE h = OpenVolume('D');
  SCSI_PASS_THROUGH_DIRECT r{};
  r.Length = 44;  // a record of another layout
  r.CdbLength = 16;
  DWORD n;
  // A Length other than sizeof(SCSI_PASS_THROUGH_DIRECT) is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  r.Length = sizeof r;
  r.DataTransferLength = 512;  // data without a buffer
  // r was zero-initialised, so its DataBuffer is null while 512 bytes are asked for, and the call
  // is refused.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &n, nullptr));
  CloseHandle(h);
}

TEST(PassThrough, BufferedFormCarriesDataInsideTheRecordBuffer) {
  TempRig rig;
  rig.plug();
  HANDLE h = OpenVolume('D');
  const std::vector<uint8_t> data(512, 0x5C);
  // Writes 512 bytes of 0x5C to sector 7 through the buffered form, then reads them back through
  // the direct form.
  BufferedWrite10 io = MakeBufferedWrite10(7, data.data());
  DWORD n;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &io, sizeof io, &io, sizeof io, &n, nullptr));
  std::vector<uint8_t> back(512);
  ASSERT_TRUE(ReadSectors(h, 7, 1, back.data()).ok);
  EXPECT_EQ(back, std::vector<uint8_t>(512, 0x5C));
  io.record.DataBufferOffset = sizeof io;  // pointing past the buffer
  // An offset equal to the whole input size leaves no room for the data, so the call fails.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &io, sizeof io, &io, sizeof io, &n, nullptr));
  CloseHandle(h);
}

}  // namespace
