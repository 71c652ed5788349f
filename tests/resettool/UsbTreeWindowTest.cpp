// The USB tree window on the rig: the tree it draws, its rows, the serial it finds for slot 0, its
// exact ID match and its bounds.
#include <gtest/gtest.h>

#include "resettool/UnitUSB.h"
#include "resettool/uMain.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/RigFolder.h"

namespace {

using Fabreset::fmMain;
using Fabreset::Form1;
using testing_support::ProgramFolder;
using testing_support::RecordedBoxes;
using testing_support::RunCommand;
using testing_support::ShellQuote;

// The members folder and boxes are built before the constructor body, so ExeDir and the box hook
// are in place before the forms exist; the forms are freed in reverse order of creation.
class UsbTreeWindow : public testing::Test {
 protected:
  UsbTreeWindow() {
    fmMain = new Fabreset::TfmMain(nullptr);
    // The search IDs are set to the drives' IDs so every plugged drive matches by default.
    fmMain->edVID->Value = sim::FactoryVendorId;  // the factory-fresh drives' IDs
    fmMain->edPID->Value = sim::FactoryProductId;
    Form1 = new Fabreset::TForm1(nullptr);
  }
  ~UsbTreeWindow() override {
    FreeAndNil(Form1);
    FreeAndNil(fmMain);
  }
  std::string Rig() const { return ShellQuote(folder.rig.folder() + "/rig"); }
  void Simctl(const std::string& args) {
    std::string out;
    // ASSERT inside a void helper only leaves the helper, so the test goes on after a failed
    // command.
    ASSERT_EQ(RunCommand(std::string(SIMCTL_PATH) + " " + args, &out), 0) << args << ": " << out;
  }
  // In port, the first number names a hub: 0 and 1 are the root hubs of the two controllers (drawn
  // as [1.1.x] and [2.1.x]) and 2 the first added hub (drawn as [1.2.x]); the second number is the
  // port.
  void Plug(const std::string& serial, const std::string& port) {
    Simctl("plug " + Rig() + " KT2G --serial " + serial + " --port " + port);
  }
  void Walk() {
    folder.rig.machine().clock().sleepMs(1000);  // every drive has settled
    // The button's click handler is called directly with the form as its sender.
    Form1->cmdGetUSBClick(Form1);
  }
  std::vector<std::string> Nodes() const {
    std::vector<std::string> texts;
    TTreeNodes* nodes = Form1->TreeView1->Items;
    for (int i = 0; i < nodes->Count; ++i) {
      TTreeNode* node = nodes->Item[i];
      // Each node is indented by one space per tree level: controllers at level 0, root hubs at 1,
      // ports at 2 and deeper.
      texts.push_back(std::string(node->Level, ' ') + std::string(node->Text));
    }
    return texts;
  }
  // The serial found for slot 0 is read back from this caption.
  std::string Serial() const { return fmMain->Label13->Caption; }

  ProgramFolder folder;
  RecordedBoxes boxes;
};

TEST_F(UsbTreeWindow, DrawsControllersHubsAndPortsAndTakesTheFirstDrivesSerial) {
  Plug("TREE0A", "0:3");
  Simctl("hub " + Rig() + " 0:2 4");  // hub 2
  Plug("TREE0C", "2:4");
  Plug("TREE0B", "1:1");
  Walk();
  std::vector<std::string> nodes = Nodes();
  // 16 nodes: controller and root hub (2), its four ports, the added hub's four ports, then the
  // second controller and root hub (2) with four ports. The added hub's ports (indices 4 to 7)
  // come right after the port it hangs on.
  ASSERT_EQ(nodes.size(), 2u + 4 + 4 + 2 + 4) << testing::PrintToString(nodes);
  EXPECT_EQ(nodes[1], " RootHub");
  EXPECT_EQ(nodes[2], "  Port:[1.1.1]");
  // rfind(prefix, 0) == 0 is a starts-with test; the hub's description follows the prefix.
  EXPECT_EQ(nodes[3].rfind("  Port:[1.1.2]Hub connected : ", 0), 0u) << nodes[3];
  EXPECT_EQ(nodes[7].rfind("   Port:[1.2.4]", 0), 0u) << nodes[7];
  // The last nine characters are the space and the serial in parentheses.
  EXPECT_EQ(nodes[7].substr(nodes[7].size() - 9), " (TREE0C)");
  EXPECT_EQ(nodes[8].rfind("  Port:[1.1.3]", 0), 0u) << nodes[8];
  EXPECT_EQ(nodes[8].substr(nodes[8].size() - 9), " (TREE0A)");
  EXPECT_NE(nodes[10][0], ' ') << "the second controller";
  EXPECT_EQ(nodes[11], " RootHub");
  EXPECT_EQ(nodes[12].rfind("  Port:[2.1.1]", 0), 0u) << nodes[12];
  EXPECT_EQ(nodes[13], "  Port:[2.1.2]");

  // One row per connected port in walk order: the hub, the drive behind it, then the others.
  ASSERT_EQ(Form1->RowCount, 4);
  // Row 0 is the hub on port 2; row 1's NodeIndex of 7 is the tree index of [1.2.4].
  EXPECT_EQ(Form1->Rows[0].PortIndex, 2);
  EXPECT_EQ(Form1->Rows[1].SerialText, "TREE0C");
  EXPECT_EQ(Form1->Rows[1].NodeIndex, 7);
  EXPECT_EQ(Form1->Rows[2].SerialText, "TREE0A");
  EXPECT_EQ(Form1->Rows[3].SerialText, "TREE0B");
  EXPECT_NE(Form1->Rows[1].InterfacePath, "");
  // The drive that becomes slot 0 is the first in walk order, behind the hub.
  EXPECT_EQ(Serial(), "TREE0C");
}

TEST_F(UsbTreeWindow, AControllerWithoutADescriptionGetsAPlaceholderNode) {
  std::string error;
  // The fault takes the description away from the first controller.
  ASSERT_TRUE(folder.rig.machine().setHubFaults(0, "hcd=nodesc", &error)) << error;
  Plug("TREE2A", "0:2");
  Walk();
  std::vector<std::string> nodes = Nodes();
  // Two controllers, each drawn as controller, root hub and four ports.
  ASSERT_EQ(nodes.size(), 2u * (2 + 4)) << testing::PrintToString(nodes);
  EXPECT_EQ(nodes[0], "Host controller HCD0");
  EXPECT_EQ(nodes[1], " RootHub") << "the root hub hangs under the placeholder";
  EXPECT_EQ(nodes[2], "  Port:[1.1.1]") << "its ports count as the first controller's";
  EXPECT_EQ(nodes[3].rfind("  Port:[1.1.2]", 0), 0u) << nodes[3];
  EXPECT_EQ(nodes[6], "Standard Universal PCI to USB Host Controller");
  EXPECT_EQ(nodes[8], "  Port:[2.1.1]");
  // The undescribed controller is still counted, so two hosts are found.
  EXPECT_EQ(Form1->HostNumber, 2);
  EXPECT_EQ(Serial(), "TREE2A") << "a drive behind it is still found";
}

TEST_F(UsbTreeWindow, MatchesTheSearchIdsExactlyAndClearsTheSerialWithoutADrive) {
  Plug("TREE1A", "0:1");
  struct Case {
    const char* name;
    int vid, pid;
    const char* vidText;  // set after the value; nullptr keeps it
    bool matches;
  } cases[] = {
      {"the drive's IDs", sim::FactoryVendorId, sim::FactoryProductId, nullptr, true},
      {"another product", sim::FactoryVendorId, sim::FactoryProductId + 1, nullptr, false},
      {"a product that is a prefix of the drive's", sim::FactoryVendorId, sim::FactoryProductId >> 4, nullptr, false},
      {"IDs swapped", sim::FactoryProductId, sim::FactoryVendorId, nullptr, false},
      {"an empty vendor edit", sim::FactoryVendorId, sim::FactoryProductId, "", false},
  };
  // A product shifted right by 4 loses its last hex digit, so 0x1234 would give 0x123, whose text
  // is a prefix of the drive's ID; exact matching must reject it.
  for (const Case& c : cases) {
    fmMain->edVID->Value = c.vid;
    fmMain->edPID->Value = c.pid;
    if (c.vidText) fmMain->edVID->Text = c.vidText;
    // The caption is reset before each walk, so a non-match has to actively clear it to pass.
    fmMain->Label13->Caption = "earlier";
    Walk();
    EXPECT_EQ(Serial(), c.matches ? "TREE1A" : "") << c.name;
  }
}

TEST_F(UsbTreeWindow, KeepsTwentyRowsAndClosesItsHubHandles) {
  // Three hubs of seven ports, all taken: 24 connected ports.
  for (int hub = 0; hub < 3; ++hub) {
    // Hubs on ports 1 to 3 of the first root hub become hubs 2, 3 and 4, each with seven drives.
    Simctl("hub " + Rig() + " 0:" + std::to_string(hub + 1) + " 7");
    for (int port = 1; port <= 7; ++port)
      Plug("ROW" + std::to_string(hub) + std::to_string(port), std::to_string(2 + hub) + ":" + std::to_string(port));
  }
  Walk();
  // Walk order fills row 0 with hub 2, rows 1 to 7 with ROW01 to ROW07, row 8 with hub 3, rows 9
  // to 15 with its drives, row 16 with hub 4 and rows 17 to 19 with ROW21 to ROW23; the last four
  // ports get no row.
  EXPECT_EQ(Form1->RowCount, Fabreset::TForm1::RowCapacity);
  EXPECT_EQ(Form1->Rows[19].SerialText, "ROW23");
  EXPECT_EQ(Serial(), "ROW01");
  // The handle is copied out before the form is freed, so it can be tested afterwards.
  HANDLE hub = Form1->Rows[19].HubHandle;
  ASSERT_NE(hub, nullptr);
  FreeAndNil(Form1);
  // CloseHandle fails on a handle that is already closed, so false shows that freeing the form
  // closed it.
  EXPECT_FALSE(CloseHandle(hub)) << "the window closed its hub handles";
}

}  // namespace
