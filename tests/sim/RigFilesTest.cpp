// The rig folder: state files, bad input in them, faults as text, and rereading another process's changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "sim/Faults.h"
#include "sim/Machine.h"
#include "sim/StateFile.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// The stream is a temporary, so the text is flushed and the file closed before the statement ends,
// and a read on the next line sees all of it; the binary mode keeps line feeds as written.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One malformed rig.ini and a fragment of the error expected when a rig folder holding it is
// opened.
struct BrokenCase {
  const char* name;
  const char* rigIni;
  const char* expected;  // part of the message, after the file name
};

class BrokenRig : public ::testing::TestWithParam<BrokenCase> {};

// Each case hands its whole rig.ini text and message fragment to the helper. Line numbers count
// from 1, so in "[rig]\nwindows xp\n" the line without an equals sign is ":2:".
TEST_P(BrokenRig, OpenNamesFileAndLine) { ExpectRigIniRefused(GetParam().rigIni, GetParam().expected); }

// Blank lines still count. In UnknownWindows the empty second line pushes the bad value to ":3:".
// The name lambda turns each case's name into the test name, so names must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenRig,
    ::testing::Values(BrokenCase{"NoEquals", "[rig]\nwindows xp\n", ":2: expected key=value"},
                      BrokenCase{"OpenSection", "[rig\nwindows=xp\n", ":1: malformed section"},
                      BrokenCase{"EmptySectionName", "[]\nwindows=xp\n", ":1: malformed section"},
                      BrokenCase{"BlankSectionName", "[rig]\n[ \t]\nwindows=xp\n", ":2: malformed section"},
                      BrokenCase{"KeyOutsideSection", "windows=xp\n", ":1: key outside"},
                      BrokenCase{"UnknownWindows", "[rig]\n\nwindows=3.11\n", ":3: [rig] windows"},
                      BrokenCase{"ControllersNotANumber", "[rig]\ncontrollers=two\n", ":2: [rig] controllers"},
                      BrokenCase{"DuplicateKey", "[rig]\nwindows=xp\nwindows=7\n", ":3: duplicate key"},
                      BrokenCase{"BadSerial", "[rig]\n[drives]\n../x=plugged\n", "not a drive serial"}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged or foreign drive state file: the rig names the file, the line and what is wrong.
struct DamagedStateCase {
  // Becomes the test name through the lambda at the end of the instantiation.
  const char* label;
  const char* line;         // the start of the line that is replaced
  const char* replacement;  // the whole line put in its place
  // A fragment that must appear somewhere in the error text after the file name.
  const char* message;
};

class DamagedDriveState : public ::testing::TestWithParam<DamagedStateCase> {};

// Plugs one drive, replaces one line of its state.ini on disk, then opens a fresh Machine on the
// same rig folder. The fresh machine must refuse, and the already running one must keep going.
TEST_P(DamagedDriveState, NamesItsFileAndLine) {
  TempRig rig;
  std::string serial = rig.plug();
  std::string state = rig.machine().driveFolder(serial) + "/state.ini";
  std::ifstream in(state);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Searching for a line feed before the key matches the key only at the start of a line. For the
  // same reason, the key cannot be on the first line of the file.
  size_t at = text.find(std::string("\n") + GetParam().line);
  ASSERT_NE(at, std::string::npos);
  // Steps past the line feed to the first character of the line being replaced.
  ++at;
  // The count runs up to the next line feed. On a last line with no line feed, find returns npos,
  // the count becomes huge, and replace clamps it to the end of the text.
  text.replace(at, text.find('\n', at) - at, GetParam().replacement);
  writeFile(state, text);
  std::string error;
  // The fresh open returns null and fills error. This differs from the running machine below,
  // which keeps its last good state.
  EXPECT_EQ(sim::Machine::open(rig.folder() + "/rig", &error), nullptr);
  // The path followed by a colon is where the line number comes next, as in the rig.ini cases.
  EXPECT_NE(error.find(state + ":"), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;

  // A machine that is already running keeps its last good state and reports the problem.
  EXPECT_NE(rig.machine().unitByLetter('D'), std::nullopt);
  // The running machine's lastError must carry the damaged file's path.
  EXPECT_NE(rig.machine().lastError().find(state), std::string::npos);
  // Nothing was written outside the rig folder.
  EXPECT_FALSE(std::filesystem::exists(rig.folder() + "/state.ini"));
}

// Each case picks a line by its key prefix and swaps in the whole replacement. For example,
// NotANumber turns the "sectors=" line into "sectors=lots", and OpenQuote leaves a quote unclosed
// in the vendor value.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedDriveState,
    ::testing::Values(DamagedStateCase{"NotANumber", "sectors=", "sectors=lots", "'lots' is not a number"},
                      DamagedStateCase{"SerialOutsideTheRig", "serial=", "serial=../..", "'../..' is not 1 to 64"},
                      DamagedStateCase{"SerialOfAnotherFolder", "serial=", "serial=OTHER", "not the folder's name"},
                      DamagedStateCase{"NegativeReturnTime", "return_at_ms=", "return_at_ms=-1", "return_at_ms"},
                      DamagedStateCase{"GenerationZero", "generation=", "generation=0", "generation"},
                      DamagedStateCase{"OpenQuote", "vendor=", "vendor=\"Nuvella ", "malformed quoted value"}),
    [](const auto& info) { return std::string(info.param.label); });

// The unit is pushed into the in-memory record only. The later addFault saves the whole drive,
// which is why loadDrive finds two units in the file.
TEST(RigFiles, DriveStateRoundTripsThroughItsFile) {
  TempRig rig;
  std::string serial = rig.plug("KT8G", "RT1");
  sim::Drive* d = rig.machine().drive(serial);
  // Vendor and product are padded with trailing blanks, 8 and 16 characters long here, and the
  // loaded copy must keep the padding.
  d->units.push_back(sim::Unit{sim::UnitType::CdRom, 100, 200, "Vend    ", "Product text    ", "2.00", 0});
  std::string error;
  // The status is given in hex. The save this call makes is what puts the unit above into
  // state.ini.
  ASSERT_TRUE(rig.machine().addFault(serial, "status=0x37@DD0308#3", &error)) << error;
  sim::Drive loaded;
  ASSERT_TRUE(sim::loadDrive(rig.machine().driveFolder(serial) + "/state.ini", &loaded, &error)) << error;
  // Comparing the serialized text checks every field at once, including ones the asserts below do
  // not name.
  EXPECT_EQ(sim::driveStateText(loaded), sim::driveStateText(*rig.machine().drive(serial)));
  ASSERT_EQ(loaded.units.size(), 2u);
  EXPECT_EQ(loaded.units[1].vendor, "Vend    ");  // trailing blanks survive
  ASSERT_EQ(loaded.faults.size(), 1u);
  // The canonical text writes the status in decimal, so 0x37 becomes 55, while the target and the
  // #3 suffix stay as given.
  EXPECT_EQ(sim::faultToText(loaded.faults[0]), "status=55@DD0308#3");
}

// Every state a drive can reach is saved in a form that a second process reads, saves again and
// hands back unchanged.
struct DriveStateCase {
  const char* label;
  // Puts the plugged drive into the state under test; it may also change files on disk through the
  // machine.
  void (*reach)(sim::Machine& m, sim::Drive& d);
  const char* listed;  // the drive's state as simctl lists it
};

class DriveStates : public ::testing::TestWithParam<DriveStateCase> {};

// Runs simctl list and simctl fault clear as separate processes. Afterwards both the file on disk
// and this machine's record must serialize to the text taken before.
TEST_P(DriveStates, SurviveASaveAndReloadInAnotherProcess) {
  TempRig rig;
  std::string serial = rig.plug("KT8G", "ST1");
  std::string error;
  GetParam().reach(rig.machine(), *rig.machine().drive(serial));
  // Captured after reach, so it holds the state under test rather than the freshly plugged one.
  std::string before = sim::driveStateText(*rig.machine().drive(serial));
  // Quoted because the temporary folder's path goes through a shell.
  std::string rigFolder = ShellQuote(rig.folder() + "/rig");
  std::string out;
  // SIMCTL_PATH names the command-line tool. RunCommand returns its exit status and puts its
  // output in out.
  ASSERT_EQ(RunCommand(std::string(SIMCTL_PATH) + " list " + rigFolder, &out), 0) << out;
  // The listing writes the serial followed by a tab, so "ST1\t" matches this drive's row only.
  EXPECT_NE(out.find("ST1\t"), std::string::npos) << out;
  EXPECT_NE(out.find(GetParam().listed), std::string::npos) << out;
  // "clear" reads the drive and writes it back, in that other process.
  ASSERT_EQ(RunCommand(std::string(SIMCTL_PATH) + " fault " + rigFolder + " ST1 clear", &out), 0) << out;
  sim::Drive reloaded;
  ASSERT_TRUE(sim::loadDrive(rig.machine().driveFolder(serial) + "/state.ini", &reloaded, &error)) << error;
  EXPECT_EQ(sim::driveStateText(reloaded), before);
  // This machine rereads what the other process wrote, so its record must also equal the text from
  // before.
  EXPECT_EQ(sim::driveStateText(*rig.machine().drive(serial)), before);
}

// The 600000 ms delays lie far beyond the test's run, so Away and Restarting are still in effect
// when simctl reads the files.
INSTANTIATE_TEST_SUITE_P(
    States, DriveStates,
    ::testing::Values(
        DriveStateCase{"Plugged", [](sim::Machine&, sim::Drive&) {}, "present\tD"},
        DriveStateCase{"Away", [](sim::Machine& m, sim::Drive& d) { m.leaveAndReturn(d, 600000); }, "away"},
        DriveStateCase{"Restarting", [](sim::Machine& m, sim::Drive& d) { m.restartInPlace(d, 600000); },
                       "present\tD"},
        DriveStateCase{"NeverReturning",
                       [](sim::Machine& m, sim::Drive& d) { m.leaveAndReturn(d, sim::NeverReturns); }, "away"},
        DriveStateCase{"Ejected", [](sim::Machine& m, sim::Drive&) { ASSERT_TRUE(m.ejectMedia(*m.unitByLetter('D'))); },
                       "present\tD"},
        DriveStateCase{"RemovalPrevented",
                       [](sim::Machine& m, sim::Drive&) { ASSERT_TRUE(m.setMediaRemoval(*m.unitByLetter('D'), true)); },
                       "present\tD"},
        DriveStateCase{"CountersAtTheTop",
                       [](sim::Machine& m, sim::Drive& d) {
                         const std::string serial = d.serial;  // d goes when the rig is reread
                         // Writes the rig file directly, bypassing the machine, to set its driver
                         // key counter to 4294967295, the largest 32-bit value.
                         std::string rigIni = m.folder() + "/rig.ini";
                         std::ifstream in(rigIni);
                         std::string text((std::istreambuf_iterator<char>(in)), {});
                         size_t at = text.find("driver_keys=");
                         text.replace(at, text.find('\n', at) - at, "driver_keys=4294967295");
                         // The read is finished, so the handle is closed before the same path is
                         // rewritten.
                         in.close();
                         writeFile(rigIni, text);
                         // Looked up again by serial, because the rewritten rig.ini makes the
                         // machine reread its drives.
                         sim::Drive* drive = m.drive(serial);
                         // Both counters are set to the largest signed 64-bit value and saved, so
                         // the next arrival and command start from the top.
                         drive->generation = INT64_MAX;
                         drive->commandCount = INT64_MAX;
                         m.saveDrive(*drive);
                         // The drive leaves and returns after 5 ms. Sleeping those 5 ms on the
                         // rig's clock, then refreshing, brings it back.
                         m.leaveAndReturn(*drive, 5);  // arrives again: every counter steps on
                         m.clock().sleepMs(5);
                         m.refresh();
                         drive = m.drive(serial);
                         ASSERT_TRUE(drive->present);
                         EXPECT_EQ(drive->generation, 2u);  // past the top, then the arrival
                         // The driver key is expected to stay at UINT32_MAX rather than wrap.
                         EXPECT_EQ(drive->driverKey, UINT32_MAX);
                         // A 16-byte command block of zeros, sent with no data buffer.
                         const uint8_t testUnitReady[16] = {};
                         sim::Command tur{testUnitReady, sim::Direction::Out, nullptr, 0};
                         m.execute(*m.unitByLetter('D'), tur);
                         // One command from INT64_MAX is expected to leave the count at 0.
                         EXPECT_EQ(m.drive(serial)->commandCount, 0u);
                         // Saved so the simctl run in the test body reads these counters from the
                         // file.
                         m.saveDrive(*m.drive(serial));
                       },
                       "present\tD"},
        DriveStateCase{"TextsWithQuotesAndBlanks",
                       [](sim::Machine& m, sim::Drive& d) {
                         // Quotes, an equals sign, backslashes, blanks at the ends and a line feed
                         // are all characters the state file writer has to carry through
                         // unchanged.
                         d.units[0].vendor = "\"a=b\" ";
                         d.units[0].product = " \\x\\n ";
                         d.usb.product = "line\nbreak";
                         m.saveDrive(d);
                       },
                       "present\tD"}),
    [](const auto& info) { return std::string(info.param.label); });

// What the writer writes, the reader reads back unchanged, whatever the text holds.
struct StateTextCase {
  const char* label;
  std::string key;
  std::string value;
};

class StateTexts : public ::testing::TestWithParam<StateTextCase> {};

// The second key "after" checks that the tricky value did not swallow or break the line that
// follows it.
TEST_P(StateTexts, RoundTripUnchanged) {
  sim::StateFile f;
  f.section("s").set(GetParam().key, GetParam().value);
  f.section("s").set("after", "1");
  sim::StateFile back;
  std::string error;
  // The name "t.ini" is used only in error messages; on failure the written text is printed too.
  ASSERT_TRUE(back.parse(f.text(), "t.ini", &error)) << error << "\n" << f.text();
  ASSERT_NE(back.find("s"), nullptr);
  EXPECT_EQ(back.find("s")->get(GetParam().key), GetParam().value) << f.text();
  EXPECT_EQ(back.find("s")->get("after"), "1") << f.text();
}

// In ControlBytes the literal is split after \x7F, so the hex escape does not take in the b. The
// explicit length of 6 keeps the embedded NUL and the c. HighBytes holds bytes above 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Texts, StateTexts,
    ::testing::Values(StateTextCase{"Plain", "key", "value"},
                      StateTextCase{"RegistryPathKeepsBackslashes", "HKLM\\Software\\X|Name", "sz:C:\\dir"},
                      StateTextCase{"EqualsInKey", "HKLM\\A=B|N=M", "sz:x=y"},
                      StateTextCase{"LineFeedInValue", "k", "sz:one\ntwo"},
                      StateTextCase{"LineFeedInKey", "HKLM\\A\nB", "key"},
                      StateTextCase{"CarriageReturn", "k", "a\rb"},
                      StateTextCase{"BlanksAtTheEnds", " k ", "  v\t"},
                      StateTextCase{"LeadingQuote", "\"k", "\"quoted\""},
                      StateTextCase{"BackslashBeforeQuote", "k", "\" \\\" \\"},
                      StateTextCase{"CommentAndSectionStarts", "#k", "[v]"},
                      StateTextCase{"SectionStartKey", "[k]", ";v"},
                      StateTextCase{"ControlBytes", "k", std::string("a\x01\x7F" "b\0c", 6)},
                      StateTextCase{"EmptyValue", "k", ""},
                      StateTextCase{"HighBytes", "k", "caf\xE9 \xA4\xA4"}),
    [](const auto& info) { return std::string(info.param.label); });

// Writers that save one file at once each replace it with a whole file of their own.
TEST(RigFiles, SavesOfOneFileAtOnceNeverMixOrFail) {
  TempFolder folder;
  const std::string path = folder.path() + "/state.ini";
  // 400 keys, each with a 100-byte value, give a file of more than 40,000 bytes.
  auto fileOf = [](char fill) {
    sim::StateFile f;
    // Large enough that a write of it takes several system calls' worth of time.
    for (int i = 0; i < 400; ++i) f.section("s").set("k" + std::to_string(i), std::string(100, fill));
    return f;
  };
  // Both files have the same keys and the same length and differ only in the fill character, so a
  // mixed file can be caught only by its content.
  const sim::StateFile a = fileOf('a'), b = fileOf('b');
  std::string error;
  ASSERT_TRUE(a.save(path, &error)) << error;
  // These are atomic because the two writer threads and the reading main thread all touch them.
  std::atomic<int> failedSaves{0}, writersDone{0};
  // Each writer saves 150 times with no error string, counting only failures.
  auto writer = [&](const sim::StateFile& f) {
    for (int i = 0; i < 150; ++i)
      if (!f.save(path, nullptr)) ++failedSaves;
    ++writersDone;
  };
  // std::cref lets both threads share the two const files rather than each thread getting its own
  // copy.
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  int reads = 0, badReads = 0;
  // The main thread keeps reading until both writers finish. A read counts as bad if the load
  // fails or the text matches neither a nor b.
  while (writersDone < 2) {
    sim::StateFile now;
    ++reads;
    // error keeps the message of the last failed load, for the report below.
    if (!now.load(path, &error) || (now.text() != a.text() && now.text() != b.text())) ++badReads;
  }
  first.join();
  second.join();
  EXPECT_EQ(failedSaves, 0);
  EXPECT_EQ(badReads, 0) << "of " << reads << " reads; " << error;
  std::vector<std::string> left;
  // Once all saves end, the folder must hold state.ini alone.
  for (auto& entry : std::filesystem::directory_iterator(folder.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"state.ini"}) << "no temporary file stays behind";
}

TEST(RigFiles, AFailedSaveLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string path = folder.path() + "/state.ini";
  // With a folder at the target path, the final replace of the file cannot succeed.
  std::filesystem::create_directory(path);  // the rename over it fails
  sim::StateFile f;
  f.section("s").set("k", "v");
  std::string error;
  EXPECT_FALSE(f.save(path, &error));
  // The error starts with the path, followed by ": cannot replace".
  EXPECT_NE(error.find(path + ": cannot replace"), std::string::npos) << error;
  size_t entries = 0;
  // Counts every entry except the blocking folder itself; any other entry is a leftover.
  for (auto& entry : std::filesystem::directory_iterator(folder.path())) entries += entry.path() != path;
  EXPECT_EQ(entries, 0u);
}

TEST(RigFiles, RegistryEntriesWithLineBreaksAndEqualsSignsReadBack) {
  TempRig rig;
  std::string error;
  // The key holds an equals sign and ends in a blank. The value holds a line feed, an equals sign
  // and blanks at both ends.
  const std::string where = "HKLM\\Software\\A=B|Name ", spec = "sz: one\ntwo= ";
  ASSERT_TRUE(rig.machine().setRegistryEntry(where, spec, &error)) << error;
  std::string out;
  // Another process lists the rig before rig.ini is read back. The entry must still come back
  // exactly as set.
  ASSERT_EQ(RunCommand(std::string(SIMCTL_PATH) + " list " + ShellQuote(rig.folder() + "/rig"), &out), 0) << out;
  sim::StateFile f;
  ASSERT_TRUE(f.load(rig.folder() + "/rig/rig.ini", &error)) << error;
  ASSERT_NE(f.find("registry"), nullptr);
  EXPECT_EQ(f.find("registry")->get(where), spec);
}

// A full host disk is the rig's: another machine on the folder reads it back from rig.ini, and it
// holds for that folder only, up to its last byte.
TEST(RigFiles, AFullHostDiskReadsBackInAnotherProcess) {
  TempRig rig;
  TempFolder logs;
  // 100 bytes already in the folder count toward the limit set next.
  writeFile(logs.path() + "/old.log", std::string(100, 'x'));
  // With a limit of 150 and 100 bytes used, 50 more bytes fit exactly and 51 do not.
  rig.machine().setHostDiskFull(logs.path(), 150);
  auto other = sim::Machine::open(rig.folder() + "/rig", nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->hostWriteFits(logs.path() + "/new.log", 50));
  EXPECT_FALSE(other->hostWriteFits(logs.path() + "/new.log", 51));
  EXPECT_FALSE(other->hostWriteFits(logs.path() + "/day/new.log", 51)) << "a folder inside it";
  // The sibling path shares the folder's name as a string prefix but is another folder, so the
  // limit does not reach it.
  EXPECT_TRUE(other->hostWriteFits(logs.path() + "-other/new.log", 1000)) << "a folder beside it";
  // An empty path with 0 lifts the limit, and the other machine sees this without being reopened.
  rig.machine().setHostDiskFull("", 0);
  EXPECT_TRUE(other->hostWriteFits(logs.path() + "/new.log", 1000));
}

TEST(RigFiles, ChangesOfAnotherProcessAreReread) {
  TempRig rig;
  // Opened before the drive is plugged, so everything below reaches it only through the shared
  // folder.
  auto other = sim::Machine::open(rig.folder() + "/rig", nullptr);
  ASSERT_NE(other, nullptr);
  std::string serial = rig.plug();
  // No explicit refresh is called; the lookup itself must show the drive plugged by the first
  // machine.
  EXPECT_NE(other->unitByLetter('D'), std::nullopt);
  std::string error;
  ASSERT_TRUE(other->addFault(serial, "fail@28", &error));
  // The fault was written by the other machine, and this one reads it back.
  EXPECT_EQ(rig.machine().drive(serial)->faults.size(), 1u);
  ASSERT_TRUE(rig.machine().unplug(serial, &error));
  // The unplug made here must make drive D disappear on the other machine as well.
  EXPECT_EQ(other->unitByLetter('D'), std::nullopt);
}

// Another process changes one state file of a rig with two drives; this machine sees the change,
// whichever file it is, and the other drive stays as it was. A file rewritten in place is seen
// each time, also twice in a row at the same length within one tick of the file clock.
struct OneFileCase {
  const char* name;
  // Changes the rig in rigFolder from outside machine m: drives a and b are plugged.
  std::function<void(sim::Machine& m, const std::string& rigFolder, const std::string& a, const std::string& b)>
      change;
  // Runs after change and checks both drives on this machine.
  std::function<void(sim::Machine& m, const std::string& a, const std::string& b)> expect;
};

class OneFileChanged : public ::testing::TestWithParam<OneFileCase> {};

// Replaces text by another of the same length in a file, writing it in place.
void rewriteInPlace(const std::string& path, const std::string& from, const std::string& to) {
  // Binary mode keeps the bytes exact, so the replacement lands at the same offset when written
  // back.
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.find(from);
  // An ASSERT here returns from this helper only, not from the test that called it.
  ASSERT_NE(at, std::string::npos) << path;
  text.replace(at, from.size(), to);
  // Opening for both reading and writing does not truncate. Since the text keeps its length, the
  // write overwrites the bytes in place and the file's size stays the same.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.write(text.data(), std::streamsize(text.size()));
}

// The exit status is ignored; callers expect the output to be empty.
std::string simctlFault(const std::string& rigFolder, const std::string& serial) {
  std::string out;
  RunCommand(std::string(SIMCTL_PATH) + " fault " + ShellQuote(rigFolder) + " " + serial + " fail@28", &out);
  return out;
}

// Plugs FIRST before SECOND, so the two cases below reach the first and the last drive's file.
TEST_P(OneFileChanged, IsSeenAndTheRestStays) {
  TempRig rig;
  std::string a = rig.plug("KT2G", "FIRST"), b = rig.plug("KT2G", "SECOND");
  ASSERT_EQ(rig.machine().list().size(), 2u);
  GetParam().change(rig.machine(), rig.folder() + "/rig", a, b);
  GetParam().expect(rig.machine(), a, b);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OneFileChanged,
    ::testing::Values(
        OneFileCase{"RigIniRewrittenInPlace",
                    [](sim::Machine&, const std::string& rig, const std::string&, const std::string&) {
                      // The replacement has the same length, so only bytes in the middle of
                      // rig.ini change.
                      rewriteInPlace(rig + "/rig.ini", "language=0x409", "language=0x404");
                    },
                    [](sim::Machine& m, const std::string& a, const std::string& b) {
                      EXPECT_EQ(m.languageId(), 0x404);
                      // Rereading rig.ini must not disturb either drive's state.
                      EXPECT_TRUE(m.drive(a)->faults.empty() && m.drive(b)->faults.empty());
                    }},
        OneFileCase{"FirstDrivesStateReplaced",
                    [](sim::Machine&, const std::string& rig, const std::string& a, const std::string&) {
                      EXPECT_EQ(simctlFault(rig, a), "");
                    },
                    [](sim::Machine& m, const std::string& a, const std::string& b) {
                      EXPECT_EQ(m.drive(a)->faults.size(), 1u);
                      EXPECT_TRUE(m.drive(b)->faults.empty());
                    }},
        OneFileCase{"LastDrivesStateReplaced",
                    [](sim::Machine&, const std::string& rig, const std::string&, const std::string& b) {
                      EXPECT_EQ(simctlFault(rig, b), "");
                    },
                    [](sim::Machine& m, const std::string& a, const std::string& b) {
                      EXPECT_TRUE(m.drive(a)->faults.empty());
                      EXPECT_EQ(m.drive(b)->faults.size(), 1u);
                    }},
        OneFileCase{"DriveStateRewrittenInPlaceTwice",
                    [](sim::Machine& m, const std::string& rig, const std::string&, const std::string& b) {
                      std::string state = rig + "/drives/" + b + "/state.ini";
                      rewriteInPlace(state, "revision=1.00", "revision=2.00");
                      // The lookup forces a read of the first edit. The ASSERT inside this lambda
                      // ends only the lambda, so expect still runs.
                      ASSERT_EQ(m.drive(b)->units[0].revision, "2.00");  // read between the two edits
                      // Records the access and modification times left by the first edit.
                      struct stat first {};
                      ASSERT_EQ(::stat(state.c_str(), &first), 0);
                      rewriteInPlace(state, "revision=2.00", "revision=3.00");
                      // Within one tick of a coarse file clock: the file's stamp stays as it was.
                      const timespec times[2] = {first.st_atim, first.st_mtim};
                      // Restoring the stamps means the second edit leaves size and times exactly
                      // as they were after the first. Even so, expect still wants 3.00.
                      ASSERT_EQ(::utimensat(AT_FDCWD, state.c_str(), times, 0), 0);
                    },
                    [](sim::Machine& m, const std::string& a, const std::string& b) {
                      // The untouched drive keeps its original revision.
                      EXPECT_EQ(m.drive(a)->units[0].revision, "1.00");
                      EXPECT_EQ(m.drive(b)->units[0].revision, "3.00");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A drive's record taken from the machine stays the drive's while another process changes the rig.
TEST(RigFiles, ADrivesRecordOutlivesRereadsOfTheRig) {
  TempRig rig;
  std::string serial = rig.plug();
  // This pointer is kept across the rereads below and compared after each one.
  sim::Drive* d = rig.machine().drive(serial);
  const std::string simctl = std::string(SIMCTL_PATH) + " ", folder = ShellQuote(rig.folder() + "/rig");
  std::string out;
  // Plugging through simctl rewrites rig.ini from the other process.
  ASSERT_EQ(RunCommand(simctl + "plug " + folder + " KT2G", &out), 0) << out;  // rig.ini rewritten
  // Listing here makes this machine notice the second drive.
  ASSERT_EQ(rig.machine().list().size(), 2u);
  // The reread of rig.ini must not move or replace the first drive's record.
  EXPECT_EQ(rig.machine().drive(serial), d);
  // Only the drive's state.ini is changed this time.
  ASSERT_EQ(RunCommand(simctl + "fault " + folder + " " + serial + " fail@28", &out), 0) << out;  // state.ini
  rig.machine().refresh();
  EXPECT_EQ(rig.machine().drive(serial), d);
  EXPECT_EQ(d->serial, serial);
  EXPECT_EQ(d->faults.size(), 1u) << "the reread updates the record in place";
}

struct FaultSpecCase {
  const char* spec;
  bool valid;
  // Expected faultToText output for valid specs; empty for the invalid ones.
  const char* canonical;
};

class FaultSpec : public ::testing::TestWithParam<FaultSpecCase> {};

// A valid spec must print back in canonical form, and a rejected one must be quoted in the error.
TEST_P(FaultSpec, ParsesOrExplains) {
  sim::Fault f;
  std::string error;
  bool ok = sim::parseFault(GetParam().spec, &f, &error);
  EXPECT_EQ(ok, GetParam().valid) << error;
  if (ok) {
    EXPECT_EQ(sim::faultToText(f), GetParam().canonical);
  } else {
    EXPECT_NE(error.find(GetParam().spec), std::string::npos);
  }
}

// Targets are printed in upper case, so "dd0305" becomes "DD0305". Bare names gain a value in the
// canonical form, for example "late" becomes "late=10000" and "slow@DD0202" becomes
// "slow=1000@DD0202".
INSTANTIATE_TEST_SUITE_P(
    Specs, FaultSpec,
    ::testing::Values(FaultSpecCase{"fail", true, "fail=1117"}, FaultSpecCase{"fail=31@28", true, "fail=31@28"},
                      FaultSpecCase{"check@dd0305", true, "check=030000@DD0305"},
                      FaultSpecCase{"check=052400", true, "check=052400"},
                      FaultSpecCase{"status=0x37@DD0308#3", true, "status=55@DD0308#3"},
                      FaultSpecCase{"unplug@DD05", true, "unplug@DD05"}, FaultSpecCase{"nocomeback", true, "nocomeback"},
                      FaultSpecCase{"nolength@F10602", true, "nolength@F10602"},
                      FaultSpecCase{"late", true, "late=10000"}, FaultSpecCase{"slow@DD0202", true, "slow=1000@DD0202"},
                      FaultSpecCase{"flashid=9BD35195", true, "flashid=9BD35195"},
                      FaultSpecCase{"status", false, ""}, FaultSpecCase{"status=300", false, ""},
                      FaultSpecCase{"explode", false, ""}, FaultSpecCase{"fail@D", false, ""},
                      FaultSpecCase{"fail#0", false, ""}, FaultSpecCase{"flashid=", false, ""}));

TEST(RigFiles, RestartThatLeavesUsbComesBackOnTheRigsClock) {
  TempRig rig;
  std::string serial = rig.plug();
  sim::Drive* d = rig.machine().drive(serial);
  auto before = rig.machine().unitByLetter('D');
  // The drive leaves at once and is due back 3000 ms later on the rig's own clock.
  rig.machine().leaveAndReturn(*d, 3000);
  EXPECT_EQ(rig.machine().unitByLetter('D'), std::nullopt);
  // At 2999 ms the drive is still gone.
  rig.machine().clock().sleepMs(2999);
  EXPECT_EQ(rig.machine().unitByLetter('D'), std::nullopt);
  // The one remaining millisecond reaches exactly 3000, and the drive is back.
  rig.machine().clock().sleepMs(1);
  auto after = rig.machine().unitByLetter('D');
  ASSERT_NE(after, std::nullopt);
  // The returned unit carries a new generation.
  EXPECT_NE(after->generation, before->generation);
  // The unit seen before the restart no longer counts as connected.
  EXPECT_FALSE(rig.machine().isConnected(*before));

  std::string error;
  // With nocomeback added, the next return is not expected to happen.
  ASSERT_TRUE(rig.machine().addFault(serial, "nocomeback", &error));
  rig.machine().leaveAndReturn(*rig.machine().drive(serial), 10);
  // Far past the 10 ms delay, the drive is still absent.
  rig.machine().clock().sleepMs(1'000'000);
  EXPECT_EQ(rig.machine().unitByLetter('D'), std::nullopt);
}

}  // namespace
