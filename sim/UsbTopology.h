// The rig's USB hubs: root hubs of the host controllers and external hubs on their ports, their
// nesting by USB's tier rules, and how they are written in rig.ini.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/Drive.h"

namespace sim {

class StateFile;

// USB tiers: a root hub is tier 1; Windows enumerates hubs up to tier 6 (five external hubs in a
// chain) and reports a hub further down as nested too deeply, with nothing behind it.
constexpr int RootHubTier = 1;
constexpr int MaxHubTier = 6;
constexpr int MaxHubPorts = 255;  // bNumberOfPorts is one byte
constexpr int MaxHubId = 49;      // hub ids are 0..49; the root hubs come first

// What a hub does wrong (bad input for the programs that walk it).
enum class NameFault { None, Unterminated, Overlong };
struct HubFaults {
  int reportedPorts = 0;  // node information claims this many ports (0: as many as it has)
  int loopPort = 0;       // this port shows a hub that is this hub itself (0: none)
  // Names that this hub answers (and, on a root hub, its controller's answer of the root hub's
  // name): without terminator, or claiming a record longer than the caller's buffer.
  NameFault names = NameFault::None;
  // The device tree gives the driver property of the devices on its ports in lower case, while
  // the hub and the registry give their driver keys in capitals.
  bool lowerCaseDrivers = false;
  // On a root hub: its host controller's device node has no description.
  bool undescribedController = false;
  bool any() const {
    return reportedPorts || loopPort || names != NameFault::None || lowerCaseDrivers || undescribedController;
  }
};
// "reports=8 loop=2 names=unterminated driver=lower hcd=nodesc"; empty text for no fault. false with
// a message.
bool parseHubFaults(const std::string& text, HubFaults* faults, std::string* error);
std::string hubFaultsText(const HubFaults& faults);

struct HubConfig {
  int id = 0;
  Port upstream{-1, 0};  // external hubs: the port it is plugged into; root hubs: hub -1
  int ports = 4;
  uint16_t vendorId = 0x05E3;  // external hubs' device descriptor
  uint16_t productId = 0x0608;
  HubFaults faults;
  bool external() const { return upstream.hub >= 0; }
};

using HubMap = std::map<int, HubConfig>;

// Root hubs 0..controllers-1 with rootPorts ports each.
HubMap rootHubs(int controllers, int rootPorts);
// The hub's tier (1 for a root hub), or 0 when its upstream chain does not end at a root hub.
int hubTier(const HubMap& hubs, int id);
// A hub Windows enumerates: its chain reaches a root hub within MaxHubTier tiers.
bool hubEnumerated(const HubMap& hubs, int id);
// A port that exists on an enumerated hub.
bool portEnumerated(const HubMap& hubs, Port port);
// The external hub plugged into port, or -1.
int hubOnPort(const HubMap& hubs, Port port);

// Reads the [hubN] sections of rig.ini into hubs (which holds the root hubs already): external hubs
// with upstream=H:P and ports=N, and faults of any hub. false with "FILE:LINE: what".
bool loadHubs(const StateFile& file, HubMap* hubs, std::string* error);
void saveHubs(StateFile& file, const HubMap& hubs);

bool parsePortText(const std::string& text, Port* port);
std::string portText(Port port);

}  // namespace sim
