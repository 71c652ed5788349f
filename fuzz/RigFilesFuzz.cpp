// Fuzz target (libFuzzer) of the rig's files: the state-file reader, a drive's state.ini and a rig's
// rig.ini. Whatever the reader accepts, the writer must write in a form it reads back unchanged.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "sim/Drive.h"
#include "sim/Machine.h"
#include "sim/StateFile.h"

namespace {

using fuzz::check;
using fuzz::scratch;
using fuzz::writeFile;

// The reader's result, written and read again, is the same file.
void stateFileRoundTrip(const std::string& text) {
  sim::StateFile f;
  if (!f.parse(text, "fuzz.ini", nullptr)) return;
  sim::StateFile back;
  std::string error;
  check(back.parse(f.text(), "again.ini", &error), "the writer's text does not parse");
  check(back.text() == f.text(), "a text changed on its way through the writer");
}

// A drive state the loader accepts is saved and loaded back unchanged, inside the rig's folder.
void driveState(const std::string& text) {
  std::string path = scratch() + "/drive/state.ini";
  writeFile(path, text);
  sim::Drive d;
  if (!sim::loadDrive(path, &d, nullptr)) return;
  check(sim::isPlainSerial(d.serial), "a serial that is no plain folder name was accepted");
  std::string error;
  check(sim::saveDrive(path, d, &error), "an accepted drive cannot be saved");
  sim::Drive again;
  check(sim::loadDrive(path, &again, &error), "a saved drive state does not load");
  check(sim::driveStateText(again) == sim::driveStateText(d), "a drive state changed on its way through its file");
}

// A rig that opens stays openable after a drive arrives on it (counters step on, files rewritten).
void rigFile(const std::string& text) {
  std::string folder = scratch() + "/rig";
  writeFile(folder + "/rig.ini", text);
  std::string error;
  auto m = sim::Machine::open(folder, &error);
  if (!m) return;
  m->list();
  m->plug("KT8G", "FUZZ1", sim::Port{-1, 0}, &error);
  m.reset();
  check(sim::Machine::open(folder, &error) != nullptr, "a rig the rig wrote does not open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::filesystem::remove_all(scratch() + "/drive");
  std::filesystem::remove_all(scratch() + "/rig");
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: stateFileRoundTrip(text); break;
    case 1: driveState(text); break;
    default: rigFile(text); break;
  }
  return 0;
}
