// Parsing, printing and matching of injected faults.
#include "sim/Faults.h"

#include <cstdio>
#include <cstring>

#include "sim/StateFile.h"

namespace sim {

namespace {

// One row per kind: the name used in a spec and the value a fault gets when the spec has no
// =VALUE.
struct KindName {
  Fault::Kind kind;
  const char* name;
  uint32_t defaultValue;
};
// All ten kinds appear here once each, so parseFault can look a name up by text and faultToText
// can look it up by kind.
constexpr KindName KindNames[] = {
    {Fault::Kind::Fail, "fail", 1117},       {Fault::Kind::Check, "check", 0x030000},
    {Fault::Kind::Status, "status", 0},      {Fault::Kind::Unplug, "unplug", 0},
    {Fault::Kind::NoComeback, "nocomeback", 0}, {Fault::Kind::Late, "late", 10000},
    {Fault::Kind::FlashId, "flashid", 0},    {Fault::Kind::Stranger, "stranger", 0},
    {Fault::Kind::Slow, "slow", 1000},
    {Fault::Kind::NoLength, "nolength", 0},
};

// Splits the run into pairs and hands them to parseHexBytes with spaces between them, e.g.
// "DD0308" becomes "DD 03 08 ". An odd length is rejected before splitting, and out is cleared
// first, so that failure leaves it empty.
bool parseHexRun(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  if (text.size() % 2) return false;
  std::string spaced;
  for (size_t i = 0; i < text.size(); i += 2) spaced += text.substr(i, 2) + " ";
  return parseHexBytes(spaced, out);
}

// The reverse of parseHexRun: two upper-case digits per byte with no separator, e.g. {0xDD, 0x03}
// gives "DD03". buf holds two digits and the terminator.
std::string hexRun(const std::vector<uint8_t>& bytes) {
  std::string out;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

}  // namespace

// A prefix compare that reads match.size() bytes of cdb, so the caller's block must be at least
// that long (parseFault allows up to 16).
bool Fault::matches(const uint8_t* cdb) const {
  return match.empty() || std::memcmp(cdb, match.data(), match.size()) == 0;
}

// seen counts only matching commands and is raised before the test. With occurrence 3, the third
// match hits and every later one misses. With occurrence 0, every match hits.
bool Fault::hits(const uint8_t* cdb) {
  if (!matches(cdb)) return false;
  ++seen;
  return occurrence == 0 || seen == occurrence;
}

// Suffixes are cut from the right: #N, then @CDB, then =VALUE, and what is left must be a kind
// name. For "status=0x37@DD0308#3" the result is occurrence 3, match DD 03 08, value "0x37" and
// kind status. The result is built in a local Fault, so on failure *fault is left unchanged.
bool parseFault(const std::string& spec, Fault* fault, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = "bad fault '" + spec + "': " + what;
    return false;
  };
  std::string rest = spec;
  Fault f;
  if (size_t hash = rest.find('#'); hash != std::string::npos) {
    int64_t n = 0;
    // 0 is refused because occurrence 0 means every matching command. The count must also fit in
    // 32 bits.
    if (!parseInteger(rest.substr(hash + 1), &n) || n < 1 || n > 0xFFFFFFFF) return fail("#N needs a count of 1 or more");
    f.occurrence = static_cast<uint32_t>(n);
    rest.resize(hash);
  }
  if (size_t at = rest.find('@'); at != std::string::npos) {
    if (!parseHexRun(rest.substr(at + 1), &f.match) || f.match.empty() || f.match.size() > 16)
      return fail("@CDB needs 1 to 16 hex bytes");
    rest.resize(at);
  }
  std::string value;
  if (size_t eq = rest.find('='); eq != std::string::npos) {
    value = rest.substr(eq + 1);
    rest.resize(eq);
  }
  const KindName* kind = nullptr;
  // The compare is exact and case-sensitive. With no break, the last matching row wins.
  for (auto& k : KindNames)
    if (rest == k.name) kind = &k;
  if (!kind) return fail("unknown kind '" + rest + "'");
  f.kind = kind->kind;
  // The default is set first, so a kind given without =VALUE keeps its table value. A value given
  // to unplug, nocomeback, stranger or nolength is still parsed and stored, but faultToText does
  // not print it.
  f.value = kind->defaultValue;
  if (f.kind == Fault::Kind::FlashId) {
    if (!parseHexRun(value, &f.bytes) || f.bytes.empty() || f.bytes.size() > 25)
      return fail("flashid needs 1 to 25 hex bytes");
  } else if (!value.empty()) {
    int64_t v = 0;
    // Check values are always read as hex, so "030000" gives 0x030000. Other kinds are read as
    // parseInteger takes them.
    bool hex = f.kind == Fault::Kind::Check;
    if (hex ? !parseInteger("0x" + value, &v) : !parseInteger(value, &v)) return fail("bad value '" + value + "'");
    if (v < 0 || v > 0xFFFFFFFF || (f.kind == Fault::Kind::Status && (v < 1 || v > 255)))
      return fail("value out of range");
    f.value = static_cast<uint32_t>(v);
  } else if (f.kind == Fault::Kind::Status) {
    return fail("status needs a value from 1 to 255");
  }
  *fault = f;
  return true;
}

// Gives the spec form parseFault reads back. Check is printed as six hex digits and other values
// in decimal, so status 0x37 with @DD0308#3 prints "status=55@DD0308#3", which parses to the same
// fault. seen is not written.
std::string faultToText(const Fault& f) {
  std::string out;
  for (auto& k : KindNames)
    if (k.kind == f.kind) out = k.name;
  char buf[16];
  switch (f.kind) {
    case Fault::Kind::FlashId: out += "=" + hexRun(f.bytes); break;
    case Fault::Kind::Check: std::snprintf(buf, sizeof buf, "=%06X", f.value); out += buf; break;
    case Fault::Kind::Unplug:
    case Fault::Kind::NoComeback:
    case Fault::Kind::Stranger:
    case Fault::Kind::NoLength: break;
    default: out += "=" + std::to_string(f.value); break;
  }
  if (!f.match.empty()) out += "@" + hexRun(f.match);
  if (f.occurrence) out += "#" + std::to_string(f.occurrence);
  return out;
}

const char* faultHelp() {
  return "simctl fault RIG SERIAL SPEC   (SPEC 'clear' removes every fault)\n"
         "SPEC = KIND[=VALUE][@CDB][#N]\n"
         "  fail[=ERR]        the pass-through call fails with last error ERR (default 1117)\n"
         "  check[=KKAAQQ]    the call succeeds with CHECK CONDITION, sense key/ASC/ASCQ (default 030000)\n"
         "  status=S          the controller refuses the command; DD 04 then answers S (1..255)\n"
         "  unplug            the drive leaves USB during the command\n"
         "  nocomeback        after a restart that leaves USB the drive never returns\n"
         "  late[=MS]         after a restart that leaves USB the drive returns MS later (default 10000)\n"
         "  flashid=HEX       DD 01 answers these bytes (flash ID, then chip-enable map)\n"
         "  stranger          after a restart that leaves USB the drive comes back as another device\n"
         "  slow[=MS]         the command takes MS longer on the rig's clock (default 1000), then runs;\n"
         "                    past the request's TimeOutValue the call fails (121) at that limit and\n"
         "                    the command is not run\n"
         "  nolength          the call succeeds but leaves the returned byte count unset\n"
         "  @CDB              only commands whose block starts with these hex bytes, e.g. @DD0308\n"
         "  #N                only the Nth such command\n"
         "examples: fail@DD0305   status=0x37@DD0308#3   check@28   fail@DD04   unplug@DD05\n";
}

}  // namespace sim
