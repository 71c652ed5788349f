// Fuzz target (libFuzzer) of classlib's TIniFile: arbitrary bytes read as an INI file through the
// calls the programs make, then a write and its read-back, a key deletion and a section erase.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "classlib/IniFiles.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Paths.h"
#include "platform/Rig.h"
#include "sim/Machine.h"

namespace {

using fuzz::check;

// Every call rereads the file: the calls one key at a time go to the first few keys of the first
// few sections, which meets every kind of line without making a long input slow.
constexpr int MostSections = 4;
constexpr int MostKeys = 4;

// The file calls need a machine; one rig for the whole run.
void attachRig() {
  static bool attached = [] {
    std::string error;
    std::shared_ptr<sim::Machine> m = sim::Machine::create(fuzz::scratch() + "/rig", sim::WindowsVersion::XP, &error);
    check(m != nullptr, "no rig");
    platform::AttachMachine(m);
    return true;
  }();
  (void)attached;
}

std::string listed(TStrings& list, int i) { return list.Strings[i]; }

// What a program sees of the file: (section, key) in upper case -> the value of the first key line
// of that name, from one ReadSectionValues per section.
using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

Snapshot snapshot(const TIniFile& ini) {
  Snapshot seen;
  TStringList sections, values;
  ini.ReadSections(&sections);
  for (int s = 0; s < sections.Count; ++s) {
    std::string section = listed(sections, s);
    for (int other = 0; other < s; ++other)
      check(!SameText(listed(sections, other), section), "ReadSections lists a name twice");
    ini.ReadSectionValues(section, &values);
    for (int k = 0; k < values.Count; ++k)
      seen.emplace(std::make_pair(UpperCase(section), UpperCase(values.Names[k])), values.ValueFromIndex[k]);
  }
  return seen;
}

// The calls one section or key at a time agree with the snapshot.
void checkSingleCalls(const TIniFile& ini, const Snapshot& seen) {
  TStringList sections, keys, values;
  ini.ReadSections(&sections);
  for (int s = 0; s < sections.Count && s < MostSections; ++s) {
    std::string section = listed(sections, s);
    ini.ReadSection(section, &keys);
    ini.ReadSectionValues(section, &values);
    check(values.Count == keys.Count, "ReadSectionValues and ReadSection count different keys");
    check(ini.SectionExists(section) == (keys.Count > 0), "SectionExists disagrees with ReadSection");
    for (int k = 0; k < keys.Count; ++k)
      check(values.Names[k] == listed(keys, k), "ReadSectionValues names another key than ReadSection");
    for (int k = 0; k < keys.Count && k < MostKeys; ++k) {
      std::string key = listed(keys, k);
      check(ini.ValueExists(section, key), "a listed key does not exist");
      std::string value = ini.ReadString(section, key, "\x01no value");
      auto first = seen.find({UpperCase(section), UpperCase(key)});
      check(first != seen.end() && value == first->second, "ReadString reads another line than ReadSectionValues");
      check(value.size() <= 2047, "a value longer than a profile read gives");
      ini.ReadInteger(section, key, -1);
      ini.ReadBool(section, key, false);
    }
  }
}

// Another entry whose name ignores case the same way is the same entry.
bool sameEntry(const Snapshot::key_type& a, const std::string& section, const std::string& key) {
  return a.first == UpperCase(Trim(section)) && a.second == UpperCase(Trim(key));
}

void checkOthersUnchanged(const Snapshot& before, const Snapshot& after, const std::string& section,
                          const std::string& key, const char* what) {
  for (auto& [name, value] : before) {
    if (sameEntry(name, section, key)) continue;
    auto it = after.find(name);
    check(it != after.end() && it->second == value, what);
  }
}

// The entry the writes go to: the first listed key of a section with a name, or a new one.
std::pair<std::string, std::string> writeTarget(const TIniFile& ini) {
  TStringList sections, keys;
  ini.ReadSections(&sections);
  for (int s = 0; s < sections.Count && s < MostSections; ++s) {
    std::string section = listed(sections, s);
    if (Trim(section).empty()) continue;
    ini.ReadSection(section, &keys);
    if (keys.Count > 0) return {section, listed(keys, 0)};
    return {section, "FuzzKey"};
  }
  return {"Fuzz Section", "FuzzKey"};
}

void writeAndReadBack(TIniFile& ini, const Snapshot& before, const std::string& value) {
  auto [section, key] = writeTarget(ini);
  try {
    ini.WriteString(section, key, value);
    ini.UpdateFile();
  } catch (const EIniFileException&) {
    check(false, "a file the reader read cannot be written");
  }
  check(ini.ReadString(section, key, "\x01no value") == value, "a written value does not read back");
  Snapshot written = snapshot(ini);
  checkOthersUnchanged(before, written, section, key, "a write changed another entry");

  // A value cannot add lines, whatever it holds.
  TStringList sectionsBefore, sectionsAfter;
  ini.ReadSections(&sectionsBefore);
  ini.WriteString(section, key, value + "\r\n[Injected " + key + "]\nx=1\r");
  ini.ReadSections(&sectionsAfter);
  check(sectionsAfter.Text.get() == sectionsBefore.Text.get(), "a written value added a section");
  checkOthersUnchanged(written, snapshot(ini), section, key, "a value with line breaks changed another entry");

  TStringList keys, keysAfter;
  ini.ReadSection(section, &keys);
  ini.DeleteKey(section, key);
  ini.ReadSection(section, &keysAfter);
  check(keysAfter.Count == keys.Count - 1, "DeleteKey did not remove exactly one key line");

  ini.EraseSection(section);
  check(!ini.SectionExists(section) && !ini.ValueExists(section, key), "an erased section still has keys");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  attachRig();
  std::string host = fuzz::scratch() + "/fuzz.ini";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::writeFile(host, bytes);
  TIniFile ini(platform::WindowsPathOfHost(host));
  Snapshot before = snapshot(ini);
  checkSingleCalls(ini, before);
  // A plain value, with no blanks at its ends and no quotes around it, reads back as it was written.
  std::string value = "value " + std::to_string(size) + (size ? std::string(1, char('A' + data[0] % 26)) : "");
  writeAndReadBack(ini, before, value);
  return 0;
}
