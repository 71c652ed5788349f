// simctl: creates rigs, plugs and unplugs drives, injects faults, lists drives and exports units.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/Faults.h"
#include "sim/Flash.h"
#include "sim/Machine.h"
#include "sim/Profiles.h"
#include "sim/StateFile.h"
#include "sim/UsbTopology.h"

namespace {

// Text printed by the help and --help verbs; each verb's own usage error repeats its line from
// here.
constexpr const char* Usage =
    "usage:\n"
    "  simctl create RIG [--windows 98|2000|xp|vista|7]\n"
    "  simctl parts\n"
    "  simctl plug RIG PROFILE [--serial S] [--port HUB:N]\n"
    "  simctl hub RIG HUB:N PORTS        plug an external hub into port N of hub HUB; prints its id\n"
    "  simctl hubs RIG                   one line per hub: id, port it is plugged into, ports\n"
    "  simctl unplug RIG SERIAL\n"
    "  simctl list RIG\n"
    "  simctl export RIG LETTER FILE\n"
    "  simctl fault RIG SERIAL SPEC      (simctl fault --help lists SPECs)\n"
    "  simctl defects RIG SERIAL [SEED BAD-BLOCKS BAD-PAGES WEAK-PAGES [MAX-BITS]]\n";

// Exit status 2 marks a malformed command line. Most such checks run before any rig is opened, so
// a bad command leaves the rig untouched.
int badUse(const std::string& message) {
  std::fprintf(stderr, "simctl: %s\n", message.c_str());
  return 2;
}

// Exit status 1 marks a command that was well formed but failed on the rig; both helpers prefix
// the message with "simctl: " on stderr.
int failed(const std::string& message) {
  std::fprintf(stderr, "simctl: %s\n", message.c_str());
  return 1;
}

// Options after the positional arguments: --name value.
bool takeOption(std::vector<std::string>& args, const std::string& name, std::string* value, std::string* error) {
  // The option may stand anywhere in args, and only its first occurrence is taken. Removing the
  // name and its value lets the caller count what is left as positionals, so a repeated option
  // remains and trips that count check. An absent option returns true with *value unchanged, which
  // keeps the caller's default (such as "xp").
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    // An option given as the last argument has no value to take and is an error.
    if (i + 1 >= args.size()) {
      *error = name + " needs a value";
      return false;
    }
    *value = args[i + 1];
    args.erase(args.begin() + i, args.begin() + i + 2);
    return true;
  }
  return true;
}

// Callers treat a null result as failure and report the error text filled in by the open.
std::unique_ptr<sim::Machine> openRig(const std::string& folder, std::string* error) {
  return sim::Machine::open(folder, error);
}

// args is taken by value because each verb consumes it: the verb and then its options are erased,
// and the positional count is checked on what remains.
int run(std::vector<std::string> args) {
  if (args.empty()) return badUse("missing verb (simctl --help lists them)");
  std::string verb = args[0];
  args.erase(args.begin());
  std::string error;

  if (verb == "--help" || verb == "help") {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (verb == "parts") {
    if (!args.empty()) return badUse("parts takes no arguments");
    for (auto& p : sim::partProfiles())
      std::printf("%s\tid %s\tce 0x%02X\t%u blocks x %u pages x %u+%u bytes\t%u sectors\n", p.name.c_str(),
                  sim::hexBytes(p.flashId.data(), 6).c_str(), p.ceMap, p.blocks, p.pagesPerBlock, p.pageSize,
                  p.spareSize, p.userSectors);
    return 0;
  }
  if (verb == "create") {
    // This default is used when --windows is not given.
    std::string windows = "xp";
    if (!takeOption(args, "--windows", &windows, &error)) return badUse(error);
    if (args.size() != 1) return badUse("usage: simctl create RIG [--windows 98|2000|xp|vista|7]");
    sim::WindowsVersion v;
    if (!sim::parseWindowsVersion(windows, &v)) return badUse("--windows takes 98, 2000, xp, vista or 7");
    if (!sim::Machine::create(args[0], v, &error)) return failed(error);
    return 0;
  }
  if (verb == "plug") {
    std::string serial, portText;
    // Both options are removed before the count check. Because of the short circuit, error holds
    // the message of the first option that failed.
    if (!takeOption(args, "--serial", &serial, &error) || !takeOption(args, "--port", &portText, &error))
      return badUse(error);
    if (args.size() != 2) return badUse("usage: simctl plug RIG PROFILE [--serial S] [--port HUB:N]");
    // This value is passed to plug unchanged when --port is absent.
    sim::Port port{-1, 0};
    if (!portText.empty() && !sim::parsePortText(portText, &port)) return badUse("--port takes HUB:N, such as 0:2");
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    std::string plugged = m->plug(args[1], serial, port, &error);
    if (plugged.empty()) return failed(error);
    std::printf("%s\n", plugged.c_str());
    return 0;
  }
  if (verb == "hub") {
    if (args.size() != 3) return badUse("usage: simctl hub RIG HUB:N PORTS");
    sim::Port upstream;
    if (!sim::parsePortText(args[1], &upstream)) return badUse("HUB:N is a hub and a port, such as 0:2");
    int64_t ports = 0;
    // The port count is range-checked before the rig is opened, so 0 or a count above MaxHubPorts
    // exits with 2 without touching it.
    if (!sim::parseInteger(args[2], &ports) || ports < 1 || ports > sim::MaxHubPorts)
      return badUse("PORTS is a number from 1 to " + std::to_string(sim::MaxHubPorts));
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    int id = m->addHub(upstream, int(ports), &error);
    if (id < 0) return failed(error);
    std::printf("%d\n", id);
    return 0;
  }
  if (verb == "hubs") {
    if (args.size() != 1) return badUse("usage: simctl hubs RIG");
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    // An external hub shows the port it hangs from as HUB:N; any other hub shows "root".
    for (auto& h : m->hubs())
      std::printf("%d\t%s\t%d\n", h.id, h.external() ? sim::portText(h.upstream).c_str() : "root", h.ports);
    return 0;
  }
  if (verb == "unplug") {
    if (args.size() != 2) return badUse("usage: simctl unplug RIG SERIAL");
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    return m->unplug(args[1], &error) ? 0 : failed(error);
  }
  if (verb == "list") {
    if (args.size() != 1) return badUse("usage: simctl list RIG");
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    for (auto& d : m->list())
      std::printf("%s\t%d:%d\t%s\t%s\n", d.serial.c_str(), d.port.hub, d.port.port, d.present ? "present" : "away",
                  d.letters.c_str());
    // Every drive that could be listed is printed first; an error the machine recorded while
    // listing then turns the exit status into 1.
    if (!m->lastError().empty()) return failed(m->lastError());
    return 0;
  }
  if (verb == "export") {
    if (args.size() != 3) return badUse("usage: simctl export RIG LETTER FILE");
    std::string letter = args[1];
    // Both "D" and "D:" are accepted, and a lower-case letter is upper-cased at the call, so "e:"
    // becomes 'E'.
    if (letter.size() == 2 && letter[1] == ':') letter.resize(1);
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
      return badUse("LETTER is a drive letter, such as D");
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    return m->exportUnit(char(std::toupper(static_cast<unsigned char>(letter[0]))), args[2], &error) ? 0 : failed(error);
  }
  if (verb == "fault") {
    if (args.size() == 1 && args[0] == "--help") {
      std::fputs(sim::faultHelp(), stdout);
      return 0;
    }
    if (args.size() != 3) return badUse("usage: simctl fault RIG SERIAL SPEC (simctl fault --help)");
    sim::Fault probe;
    // The spec is parsed here only so that a bad one exits with 2 before the rig is opened.
    // addFault receives the text itself, and "clear" skips parsing.
    if (args[2] != "clear" && !sim::parseFault(args[2], &probe, &error)) return badUse(error);
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    bool ok = args[2] == "clear" ? m->clearFaults(args[1], &error) : m->addFault(args[1], args[2], &error);
    return ok ? 0 : failed(error);
  }
  if (verb == "defects") {
    // Without counts it prints the drive's defect map; with them it seeds a new one (counts per chip enable).
    if (args.size() != 2 && args.size() != 6 && args.size() != 7)
      return badUse("usage: simctl defects RIG SERIAL [SEED BAD-BLOCKS BAD-PAGES WEAK-PAGES [MAX-BITS]]");
    // args[2] onward fill numbers[0] onward. With six arguments, numbers[4] keeps its default of 4
    // as MAX-BITS. The INT32_MAX bound keeps the uint32_t casts below from changing any value.
    int64_t numbers[5] = {0, 0, 0, 0, 4};
    for (size_t i = 2; i < args.size(); ++i)
      if (!sim::parseInteger(args[i], &numbers[i - 2]) || numbers[i - 2] < 0 || numbers[i - 2] > INT32_MAX)
        return badUse("'" + args[i] + "' is not a count");
    auto m = openRig(args[0], &error);
    if (!m) return failed(error);
    sim::Drive* d = m->drive(args[1]);
    if (!d) return failed("no drive " + args[1] + " is plugged in");
    auto geometry = sim::flashGeometry(*d);
    if (!geometry) return failed("drive " + args[1] + " has no flash geometry");
    // Only the forms with counts seed a new defect map and save the drive. Both forms then print
    // the seed and the map, so a seeding run shows what it made.
    if (args.size() > 2) {
      sim::seedDefects(d->flash, *geometry, uint64_t(numbers[0]),
                       {uint32_t(numbers[1]), uint32_t(numbers[2]), uint32_t(numbers[3]), uint32_t(numbers[4])});
      if (!m->saveDrive(*d)) return failed(m->lastError());
    }
    std::printf("seed 0x%llX\n", static_cast<unsigned long long>(d->flash.seed));
    for (auto& defect : d->flash.defects) std::printf("%s\n", sim::defectText(defect).c_str());
    return 0;
  }
  // Any verb not matched above ends here with exit status 2.
  return badUse("unknown verb '" + verb + "' (simctl --help lists the verbs)");
}

}  // namespace

// argv[0], the program name, is dropped, so run sees the verb first.
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
