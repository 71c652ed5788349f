// Hub nesting and the [hubN] sections of rig.ini.
#include "sim/UsbTopology.h"

#include <sstream>

#include "sim/StateFile.h"

namespace sim {

namespace {

// Gives the word that parseHubFaults accepts; None gives "none", which hubFaultsText never writes
// because it skips None.
const char* nameFaultText(NameFault f) {
  switch (f) {
    case NameFault::Unterminated: return "unterminated";
    case NameFault::Overlong: return "overlong";
    default: return "none";
  }
}

}  // namespace

// Starts from a fresh HubFaults, so kinds left out are cleared, and writes out only when every
// word is valid. Empty text gives no faults, and a kind given twice keeps its last value. Example:
// "reports=8 names=overlong" sets reportedPorts 8 and names Overlong.
bool parseHubFaults(const std::string& text, HubFaults* out, std::string* error) {
  HubFaults f;
  std::istringstream in(text);
  std::string word;
  // Captures word by reference, so the message names the word that failed.
  auto fail = [&](const std::string& what) {
    if (error) *error = "hub fault '" + word + "': " + what;
    return false;
  };
  while (in >> word) {
    size_t eq = word.find('=');
    std::string kind = word.substr(0, eq);
    // A word without '=' gets an empty value, so a bare "driver" fails with "takes lower".
    std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    int64_t n = 0;
    if (kind == "reports" || kind == "loop") {
      // parseInteger also takes 0x, so "loop=0x10" sets port 16. 0 is refused because 0 means no
      // fault in HubFaults.
      if (!parseInteger(value, &n) || n < 1 || n > MaxHubPorts) return fail("takes a port count or port from 1 to 255");
      (kind == "reports" ? f.reportedPorts : f.loopPort) = int(n);
    } else if (kind == "driver") {
      if (value != "lower") return fail("takes lower");
      f.lowerCaseDrivers = true;
    } else if (kind == "names") {
      if (value == "unterminated") f.names = NameFault::Unterminated;
      else if (value == "overlong") f.names = NameFault::Overlong;
      else return fail("takes unterminated or overlong");
    } else if (kind == "hcd") {
      if (value != "nodesc") return fail("takes nodesc");
      f.undescribedController = true;
    } else {
      return fail("not one of reports=N, loop=PORT, names=unterminated|overlong, driver=lower, hcd=nodesc");
    }
  }
  *out = f;
  return true;
}

// Writes the fields in a fixed order and leaves out zero and false ones. No faults give empty
// text, and parseHubFaults reads the text back into equal fields.
std::string hubFaultsText(const HubFaults& f) {
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
  if (f.reportedPorts) add("reports=" + std::to_string(f.reportedPorts));
  if (f.loopPort) add("loop=" + std::to_string(f.loopPort));
  if (f.names != NameFault::None) add(std::string("names=") + nameFaultText(f.names));
  if (f.lowerCaseDrivers) add("driver=lower");
  if (f.undescribedController) add("hcd=nodesc");
  return out;
}

HubMap rootHubs(int controllers, int rootPorts) {
  HubMap hubs;
  for (int i = 0; i < controllers; ++i) {
    HubConfig h;
    h.id = i;
    h.ports = rootPorts;
    hubs.emplace(i, h);
  }
  return hubs;
}

// Counts tiers while following upstream links. Example: root 0, hub 5 on 0:3 and hub 7 on 5:1.
// hubTier(7) looks at 7 with tier 1, then 5 with tier 2, and returns 3 at root 0. A missing hub
// anywhere on the way gives 0.
int hubTier(const HubMap& hubs, int id) {
  int tier = 1;
  // A chain longer than the number of hubs has met a hub twice.
  for (size_t steps = 0; steps <= hubs.size(); ++steps, ++tier) {
    auto it = hubs.find(id);
    if (it == hubs.end()) return 0;
    if (!it->second.external()) return tier;
    id = it->second.upstream.hub;
  }
  return 0;
}

// A loop or a missing hub gives tier 0 and fails the lower bound. A sixth external hub in a chain
// reaches tier 7 and fails the upper one.
bool hubEnumerated(const HubMap& hubs, int id) {
  int tier = hubTier(hubs, id);
  return tier >= RootHubTier && tier <= MaxHubTier;
}

bool portEnumerated(const HubMap& hubs, Port port) {
  auto it = hubs.find(port.hub);
  return it != hubs.end() && port.port >= 1 && port.port <= it->second.ports && hubEnumerated(hubs, port.hub);
}

// Scans in id order and returns the lowest id on the port; loadHubs relies on this to reject a
// second hub there. Root hubs never match.
int hubOnPort(const HubMap& hubs, Port port) {
  for (auto& [id, h] : hubs)
    if (h.external() && h.upstream.hub == port.hub && h.upstream.port == port.port) return id;
  return -1;
}

// Example: "0:3" gives hub 0, port 3. A missing colon, a hub outside 0..255 or a port outside
// 1..255 fails and leaves port untouched.
bool parsePortText(const std::string& text, Port* port) {
  size_t colon = text.find(':');
  int64_t hub = 0, n = 0;
  if (colon == std::string::npos || !parseInteger(text.substr(0, colon), &hub) ||
      !parseInteger(text.substr(colon + 1), &n) || hub < 0 || hub > 255 || n < 1 || n > 255)
    return false;
  *port = {int(hub), int(n)};
  return true;
}

std::string portText(Port port) { return std::to_string(port.hub) + ":" + std::to_string(port.port); }

// Works on a copy and stores it only after every section and every link has passed, so a failure
// leaves hubs as it was. Links are checked in a second pass because a hub may name one whose
// section comes later.
bool loadHubs(const StateFile& file, HubMap* hubs, std::string* error) {
  HubMap out = *hubs;
  for (const StateSection* s : file.sectionsWithPrefix("hub")) {
    StateReader r(file, s);
    int64_t id = -1;
    // The text after "hub" is the id: "hub12" gives 12, while "hub" or "hubx" fails.
    if (!parseInteger(s->name().substr(3), &id) || id < 0 || id > MaxHubId) {
      r.fail("", "a hub section is [hubN] with N from 0 to " + std::to_string(MaxHubId));
      if (error) *error = r.error();
      return false;
    }
    // A root hub keeps its fixed ports and upstream and only takes faults here. Any other id
    // starts from HubConfig's defaults.
    bool root = out.count(int(id)) && !out[int(id)].external();
    HubConfig h = root ? out[int(id)] : HubConfig{};
    h.id = int(id);
    if (!root) {
      std::string up = r.text("upstream");
      if (!parsePortText(up, &h.upstream)) r.fail("upstream", "'" + up + "' is not HUB:PORT, such as 0:3");
      h.ports = int(r.integer("ports", 1, MaxHubPorts, 4));
      h.vendorId = uint16_t(r.integer("vendor_id", 0, 0xFFFF, h.vendorId));
      h.productId = uint16_t(r.integer("product_id", 0, 0xFFFF, h.productId));
    } else if (s->has("upstream") || s->has("ports")) {
      r.fail(s->has("upstream") ? "upstream" : "ports", "a root hub sits on its controller with fixed ports");
    }
    std::string why;
    if (!parseHubFaults(r.text("faults"), &h.faults, &why)) r.fail("faults", why);
    // The reader keeps its first failure, so every field is read and the first problem is the one
    // reported.
    if (!r.ok()) {
      if (error) *error = r.error();
      return false;
    }
    out[h.id] = h;
  }
  // The external hubs must hang from existing ports, one per port, in a chain that ends at a root.
  for (auto& [id, h] : out) {
    if (!h.external()) continue;
    const StateSection* s = file.find("hub" + std::to_string(id));
    StateReader r(file, s);
    // parsePortText already made the port at least 1, so only the upper bound is checked here. A
    // chain deeper than MaxHubTier is accepted; it only shows as not enumerated.
    auto up = out.find(h.upstream.hub);
    if (up == out.end() || h.upstream.port > up->second.ports)
      r.fail("upstream", "no port " + portText(h.upstream));
    else if (hubOnPort(out, h.upstream) != id)
      r.fail("upstream", "port " + portText(h.upstream) + " holds another hub");
    else if (hubTier(out, id) == 0)
      r.fail("upstream", "the hubs above it form a loop");
    if (!r.ok()) {
      if (error) *error = r.error();
      return false;
    }
  }
  *hubs = std::move(out);
  return true;
}

// Root hubs without faults get no section, and a root hub with faults gets only its faults line,
// which is all that loadHubs accepts for one.
void saveHubs(StateFile& file, const HubMap& hubs) {
  for (auto& [id, h] : hubs) {
    if (!h.external() && !h.faults.any()) continue;
    auto& s = file.section("hub" + std::to_string(id));
    if (h.external()) {
      s.set("upstream", portText(h.upstream));
      s.setInt("ports", h.ports);
      s.setHex("vendor_id", h.vendorId);
      s.setHex("product_id", h.productId);
    }
    if (h.faults.any()) s.set("faults", hubFaultsText(h.faults));
  }
}

}  // namespace sim
