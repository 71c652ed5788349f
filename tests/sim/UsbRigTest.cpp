// The rig's USB: external hubs in rig.ini and through simctl, driver keys per arrival, and the view
// Windows has of it following what is plugged where.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/Machine.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// Same helper as in SimctlTest: paths must be passed through ShellQuote.
int simctl(const std::string& args, std::string* out = nullptr) { return RunCommand(std::string(SIMCTL_PATH) + " " + args, out); }

// expected is a fragment that must appear in the error message.
struct HubIniCase {
  const char* name;
  const char* sections;  // appended to a valid [rig] section with two controllers
  const char* expected;
};

class BrokenHubs : public ::testing::TestWithParam<HubIniCase> {};

TEST_P(BrokenHubs, OpenNamesFileLineAndKey) {
  ExpectRigIniRefused(std::string("[rig]\nwindows=xp\ncontrollers=2\n\n") + GetParam().sections, GetParam().expected);
}

// In the Loop case, hub2 hangs on hub 3 and hub3 on hub 2. The last argument names each test
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenHubs,
    ::testing::Values(HubIniCase{"Loop", "[hub2]\nupstream=3:1\n[hub3]\nupstream=2:1\n", "the hubs above it form a loop"},
                      HubIniCase{"NoSuchUpstream", "[hub2]\nupstream=7:1\n", ":6: [hub2] upstream: no port 7:1"},
                      HubIniCase{"PortOutOfRange", "[hub2]\nupstream=0:5\n", "no port 0:5"},
                      HubIniCase{"TwoHubsOnAPort", "[hub2]\nupstream=0:1\n[hub3]\nupstream=0:1\n", "holds another hub"},
                      HubIniCase{"RootHubWithUpstream", "[hub1]\nupstream=0:1\n", "[hub1] upstream: a root hub"},
                      HubIniCase{"BadFaults", "[hub0]\nfaults=explode\n", "[hub0] faults: hub fault 'explode'"},
                      HubIniCase{"TooManyPorts", "[hub2]\nupstream=0:1\nports=300\n", "[hub2] ports"},
                      HubIniCase{"BadId", "[hubX]\n", "a hub section is [hubN]"},
                      HubIniCase{"BadRegistryEntry", "[registry]\nSYSTEM\\x|y=sz:z\n", "the path starts with HKLM\\"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbRig, HubsAndTheirFaultsStayWithTheRig) {
  TempRig rig;
  std::string error;
  // A 7-port hub goes on root hub 1, port 4. It gets id 2 because ids 0 and 1 are the root hubs,
  // and the next hub added gets 3.
  int outer = rig.machine().addHub({1, 4}, 7, &error);
  EXPECT_EQ(outer, 2) << error;
  int inner = rig.machine().addHub({outer, 7}, 2, &error);
  EXPECT_EQ(inner, 3) << error;
  // The faults are given in one order but read back as "reports=9 names=overlong driver=lower",
  // because hubFaultsText writes its own order.
  ASSERT_TRUE(rig.machine().setHubFaults(inner, "driver=lower names=overlong reports=9", &error)) << error;
  ASSERT_TRUE(rig.machine().setHubFaults(1, "hcd=nodesc", &error)) << error;
  // Every refusal returns -1. Here the port already holds the inner hub, port 8 is past the 7
  // ports, and 0 ports is not allowed.
  EXPECT_EQ(rig.machine().addHub({outer, 7}, 2, &error), -1);  // taken
  EXPECT_EQ(rig.machine().addHub({outer, 8}, 2, &error), -1);  // no such port
  EXPECT_EQ(rig.machine().addHub({0, 1}, 0, &error), -1);
  rig.plug("KT8G", "ONHUB", {inner, 2});
  std::string none;
  // A failed plug returns an empty serial. Port 3 is past the inner hub's 2 ports.
  EXPECT_TRUE(rig.machine().plug("KT8G", "X", {inner, 3}, &none).empty());
  EXPECT_TRUE(rig.machine().plug("KT8G", "X", {outer, 7}, &none).empty());  // the hub sits there

  // Reopening from the folder proves that the hubs, their faults and the drive's port were saved.
  // hubs() holds four entries, two root and two added, indexed by id.
  auto other = sim::Machine::open(rig.folder() + "/rig", &error);
  ASSERT_NE(other, nullptr) << error;
  auto hubs = other->hubs();
  ASSERT_EQ(hubs.size(), 4u);
  EXPECT_EQ(hubs[3].upstream.hub, outer);
  EXPECT_EQ(hubs[3].upstream.port, 7);
  EXPECT_EQ(hubs[3].ports, 2);
  EXPECT_EQ(sim::hubFaultsText(hubs[3].faults), "reports=9 names=overlong driver=lower");
  EXPECT_EQ(sim::hubFaultsText(hubs[1].faults), "hcd=nodesc");
  EXPECT_EQ(other->list()[0].port.hub, inner);
}

TEST(UsbRig, FirstFreePortMovesOnToExternalHubs) {
  TempRig rig;
  std::string error;
  int hub = rig.machine().addHub({0, 1}, 2, &error);
  // The ninth drive lands on the added hub's port 2. The root ports are filled first, then the
  // hub's ports in order.
  for (int i = 0; i < 9; ++i) rig.plug();
  auto drives = rig.machine().list();
  ASSERT_EQ(drives.size(), 9u);
  EXPECT_EQ(drives[8].port.hub, hub);
  EXPECT_EQ(drives[8].port.port, 2);
  // {-1, 0} leaves the port to the rig, which now has none left.
  EXPECT_TRUE(rig.machine().plug("KT8G", "", {-1, 0}, &error).empty());
  EXPECT_EQ(error, "no free port");
}

// Each arrival is a new device to Windows: a new driver key; a new identity gives new nodes and
// registry entries; the letters in the registry are those the rig gave.
TEST(UsbRig, ViewFollowsTheDriveThroughItsRestart) {
  TempRig rig(sim::WindowsVersion::Vista);
  std::string serial = rig.plug("KT8G", "RS1", {0, 2});
  auto view = rig.machine().usbView();
  ASSERT_EQ(view->drives.size(), 1u);
  std::string firstKey = view->drives[0].driverKey;
  // nodeWithId gives a node's index, or a negative value when no node has that id.
  EXPECT_GE(view->nodeWithId("USB\\VID_1B8F&PID_0200\\RS1"), 0);

  sim::Drive* d = rig.machine().drive(serial);
  // The drive gets a new identity and a CD-ROM unit placed before its existing units, then leaves
  // for 1000 ms of the rig's clock.
  d->usb.vendorId = 0x1D50;
  d->usb.productId = 0x6019;
  d->usb.serialNumber = "NEW0001";
  sim::Unit cd;
  cd.type = sim::UnitType::CdRom;
  cd.product = "USB CD-ROM      ";
  cd.sectorCount = 2048;
  d->units.insert(d->units.begin(), cd);
  rig.machine().leaveAndReturn(*d, 1000);
  view = rig.machine().usbView();
  // While the drive is away, Windows sees no drive: port 2 (index 1) is empty and D: has no
  // mounted-device entry.
  EXPECT_TRUE(view->drives.empty());
  EXPECT_EQ(view->hubs[0].ports[1].kind, sim::UsbPortView::Kind::Empty);
  EXPECT_EQ(view->registry.find("HKLM\\SYSTEM\\MountedDevices")->values.count("\\DosDevices\\D:"), 0u);

  // Moving the rig's clock on by 1000 ms brings the drive back on port 2, but as a new device. It
  // has a new driver key, and no node keeps its old identity.
  rig.machine().clock().sleepMs(1000);
  view = rig.machine().usbView();
  ASSERT_EQ(view->drives.size(), 1u);
  EXPECT_EQ(view->drives[0].port.port, 2);
  EXPECT_NE(view->drives[0].driverKey, firstKey);
  EXPECT_LT(view->nodeWithId("USB\\VID_1B8F&PID_0200\\RS1"), 0);
  int node = view->nodeWithId("USB\\VID_1D50&PID_6019\\NEW0001");
  ASSERT_GE(node, 0);
  EXPECT_EQ(view->nodes[size_t(node)].driver, view->drives[0].driverKey);
  const auto* instance = view->registry.find("HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1D50&PID_6019\\NEW0001");
  ASSERT_NE(instance, nullptr);
  // The Driver value is one byte longer than the key, for its terminating zero.
  EXPECT_EQ(instance->values.at("Driver").data.size(), view->drives[0].driverKey.size() + 1);
  const auto& mounted = view->registry.find("HKLM\\SYSTEM\\MountedDevices")->values;
  // Every unit has a letter, and MountedDevices holds exactly one entry for each.
  for (auto& u : rig.machine().drive(serial)->units) {
    ASSERT_NE(u.letter, 0);
    EXPECT_EQ(mounted.count(std::string("\\DosDevices\\") + u.letter + ":"), 1u) << u.letter;
  }
}

TEST(UsbRig, SimctlPlugsHubsAndDrivesBehindThem) {
  TempFolder tmp;
  std::string rig = ShellQuote(tmp.path() + "/rig");
  std::string out;
  ASSERT_EQ(simctl("create " + rig, &out), 0) << out;
  // The hub verb takes hub:port and a port count, and prints the new hub's id.
  ASSERT_EQ(simctl("hub " + rig + " 0:3 7", &out), 0) << out;
  EXPECT_EQ(out, "2\n");
  ASSERT_EQ(simctl("hub " + rig + " 2:7 4", &out), 0) << out;
  EXPECT_EQ(out, "3\n");
  ASSERT_EQ(simctl("plug " + rig + " KT8G --serial H1 --port 3:4", &out), 0) << out;
  ASSERT_EQ(simctl("list " + rig, &out), 0) << out;
  EXPECT_NE(out.find("H1\t3:4\tpresent\tD"), std::string::npos) << out;
  ASSERT_EQ(simctl("hubs " + rig, &out), 0) << out;
  // Each row is id, upstream (or "root") and port count.
  EXPECT_EQ(out, "0\troot\t4\n1\troot\t4\n2\t0:3\t7\n3\t2:7\t4\n");
  // Status 1 covers 0:3 holding a hub, 3:4 holding drive H1 and no hub 9. Status 2 covers a port
  // count of 0, a missing count and an unreadable port.
  for (auto [args, status] : std::vector<std::pair<std::string, int>>{{"hub " + rig + " 0:3 4", 1},
                                                                     {"hub " + rig + " 3:4 4", 1},
                                                                     {"hub " + rig + " 9:1 4", 1},
                                                                     {"hub " + rig + " 0:1 0", 2},
                                                                     {"hub " + rig + " 0:1", 2},
                                                                     {"hub " + rig + " x 4", 2}}) {
    EXPECT_EQ(simctl(args, &out), status) << args << ": " << out;
    EXPECT_EQ(out.rfind("simctl: ", 0), 0u) << out;
  }
}

}  // namespace
