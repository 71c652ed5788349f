// The hidden USB tree window Fabreset::TForm1: the walk over controllers, hubs and ports, its tree
// and rows, and the serial number it hands to the main window.
#include "resettool/UnitUSB.h"

#include <cstddef>
#include <cstring>

#include "classlib/CodePage.h"
#include "platform/cfgmgr32.h"
#include "platform/usbioctl.h"
#include "resettool/uMain.h"

namespace Fabreset {

TForm1* Form1 = nullptr;

namespace {

constexpr size_t LookupBufferSize = 2048;  // configuration-manager answers
constexpr DWORD NodeInformationSize = 80;
constexpr DWORD ConnectionInformationSize = 420;
constexpr DWORD MaxDriverKeyAnswer = 4096;  // a length the answer cannot sensibly exceed
constexpr int MaxTreeSteps = 100000;        // a device tree is never this large

// Writes the port number into the first four bytes of a request buffer, where the hub requests
// below expect it.
void PutPort(uint8_t* buffer, ULONG port) { std::memcpy(buffer, &port, sizeof port); }

// Reads a 32-bit value at any offset through memcpy, so the answer buffer needs no alignment.
ULONG GetLength(const uint8_t* buffer, size_t offset) {
  ULONG value = 0;
  std::memcpy(&value, buffer + offset, sizeof value);
  return value;
}

// A zero-terminated wide name in the bytes of an answer, in the ANSI code page, cut to the window's
// name length.
AnsiString NameFromWide(const uint8_t* text, size_t bytes) {
  std::u16string wide;
  // Reads whole 16-bit characters only: with bytes = 5 it reads the characters at 0 and 2 and
  // stops, since 4 + 2 > 5; a zero character ends the name earlier.
  for (size_t at = 0; at + sizeof(WCHAR) <= bytes; at += sizeof(WCHAR)) {
    WCHAR c;
    std::memcpy(&c, text + at, sizeof c);
    if (c == 0) break;
    wide += char16_t(c);
  }
  AnsiString name = WideToAnsi(wide);
  // Longer names are cut to NameLength, so every name has the same bound as the window's fixed
  // answer buffers.
  if (name.size() > TForm1::NameLength) name.resize(TForm1::NameLength);
  return name;
}

std::optional<AnsiString> NodeProperty(DEVINST node, ULONG property) {
  char buffer[LookupBufferSize] = {};
  // One byte short of the zero-filled buffer, so the text stays terminated even when the answer
  // fills everything else; the call updates length to what it wrote.
  ULONG length = sizeof buffer - 1;
  if (CM_Get_DevNode_Registry_PropertyA(node, property, nullptr, buffer, &length, 0) != CR_SUCCESS) return std::nullopt;
  // The text ends at the first zero byte of the answer.
  return AnsiString(buffer);
}

// The next node of the whole device tree in depth-first order: child, sibling, or the next sibling
// of the nearest parent that has one. False at the end.
bool NextNode(DEVINST& node) {
  DEVINST next = 0;
  // Child first, then sibling, which gives depth-first order: a node's whole subtree comes before
  // its next sibling.
  if (CM_Get_Child(&next, node, 0) == CR_SUCCESS || CM_Get_Sibling(&next, node, 0) == CR_SUCCESS) {
    node = next;
    return true;
  }
  DEVINST up = node;
  // Climbs ancestor by ancestor until one has a sibling; reaching the root without one ends the
  // walk.
  while (CM_Get_Parent(&up, up, 0) == CR_SUCCESS) {
    if (CM_Get_Sibling(&next, up, 0) == CR_SUCCESS) {
      node = next;
      return true;
    }
  }
  return false;
}

// Runs visit on every node of the device tree until it returns true.
template <class Visit>
void WalkDeviceTree(Visit visit) {
  DEVINST node = 0;
  // The walk starts at the root node of the device tree.
  if (CM_Locate_DevNodeA(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return;
  // Caps the visits at MaxTreeSteps, so the walk ends there even if NextNode would go on.
  for (int step = 0; step < MaxTreeSteps; ++step) {
    if (visit(node) || !NextNode(node)) return;
  }
}

// The second part of a device id ("USB\VID_178C&PID_2002\SERIAL" gives "VID_178C&PID_2002").
AnsiString IdPart(const AnsiString& deviceId) {
  // Trace for "USB\VID_178C&PID_2002\SERIAL": first = 3, second = 21, substr(4, 17) gives
  // "VID_178C&PID_2002". With one backslash the rest of the id is taken; with none the result is
  // empty.
  size_t first = deviceId.find('\\');
  if (first == AnsiString::npos) return {};
  size_t second = deviceId.find('\\', first + 1);
  return deviceId.substr(first + 1, second == AnsiString::npos ? AnsiString::npos : second - first - 1);
}

// Whether the id's second part is "VID_vvvv&PID_pppp" for these IDs, ignoring case.
bool NamesIds(const AnsiString& deviceId, int vid, int pid) {
  // IntToHex pads each ID to four hex digits and SameText ignores case, so 0x178C and 0x2002 match
  // "vid_178c&pid_2002" as well.
  return SameText(IdPart(deviceId), "VID_" + IntToHex(vid, 4) + "&PID_" + IntToHex(pid, 4));
}

// Where the connection answer holds the device descriptor's IDs.
constexpr size_t VendorIdAt = offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) +
                              offsetof(USB_DEVICE_DESCRIPTOR, idVendor);
constexpr size_t ProductIdAt = offsetof(USB_NODE_CONNECTION_INFORMATION, DeviceDescriptor) +
                               offsetof(USB_DEVICE_DESCRIPTOR, idProduct);
// The offsets into the raw answer buffer depend on the platform structure layout; this assert
// fails the build if they move.
static_assert(VendorIdAt == 12 && ProductIdAt == 14);

// Assembles the value from two bytes, low byte first, so host byte order and alignment do not
// matter.
uint16_t GetLe16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

// The instance id that the lookups give when none was read.
const AnsiString NotFound = "0";

}  // namespace

// Builds the window's controls in code; its OnCreate handler, FormCreate, runs the first walk.
TForm1::TForm1(TComponent* owner) : TForm(owner) {
  Name = "Form1";
  ClientWidth = 1137;
  ClientHeight = 621;
  Position = poScreenCenter;
  cmdGetUSB = new TButton(this);
  cmdGetUSB->Name = "cmdGetUSB";
  cmdGetUSB->Parent = this;
  cmdGetUSB->SetBounds(8, 8, 75, 25);
  cmdGetUSB->Caption = "Get USB";
  cmdGetUSB->OnClick = Closure(this, &TForm1::cmdGetUSBClick);
  GroupBox1 = new TGroupBox(this);
  GroupBox1->Name = "GroupBox1";
  GroupBox1->Parent = this;
  GroupBox1->SetBounds(8, 40, 1121, 573);
  GroupBox1->Caption = "USB Port List";
  TreeView1 = new TTreeView(this);
  TreeView1->Name = "TreeView1";
  TreeView1->Parent = GroupBox1;
  TreeView1->SetBounds(2, 15, 600, 556);
  TreeView1->OnClick = Closure(this, &TForm1::TreeView1Click);
  Splitter1 = new TSplitter(this);
  Splitter1->Name = "Splitter1";
  Splitter1->Parent = GroupBox1;
  Splitter1->SetBounds(602, 15, 3, 556);
  ListBox1 = new TListBox(this);
  ListBox1->Name = "ListBox1";
  ListBox1->Parent = GroupBox1;
  ListBox1->SetBounds(605, 15, 514, 556);
  Label1 = new TLabel(this);
  Label1->Name = "Label1";
  Label1->Parent = this;
  Label1->SetBounds(96, 12, 0, 0);
  OnCreate = Closure(this, &TForm1::FormCreate);
  OnResize = Closure(this, &TForm1::FormResize);
}

// No hub stays open after the window is gone.
TForm1::~TForm1() { CloseHubHandles(); }

void TForm1::FormCreate(TObject*) {
  Caption = "Display USB  Version 1.08";
  cmdGetUSBClick(this);
}

void TForm1::CloseHubHandles() {
  // Closes every hub opened by the last walk, and nulls every row's HubHandle so no row keeps a
  // closed handle.
  for (const OpenedHub& hub : hubs_) CloseHandle(hub.handle);
  hubs_.clear();
  for (_USB_Device_Handle_Array& row : Rows) row.HubHandle = nullptr;
}

HANDLE TForm1::OpenHub(const AnsiString& name) {
  AnsiString path = "\\\\.\\" + name;
  HANDLE hub = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (hub == INVALID_HANDLE_VALUE) return nullptr;
  hubs_.push_back({hub, path});
  return hub;
}

AnsiString TForm1::HubPathOf(HANDLE hub) const {
  for (const OpenedHub& h : hubs_)
    if (h.handle == hub) return h.path;
  return {};
}

AnsiString TForm1::SerialAt(const AnsiString& hubPath, uint32_t port) const {
  for (const DevicePort& d : devicePorts_)
    if (d.port == port && d.hubPath == hubPath) return d.serial;
  return {};
}

bool TForm1::SawSerial(const AnsiString& serial) const {
  if (serial.empty()) return false;
  for (const DevicePort& d : devicePorts_)
    if (d.serial == serial) return true;
  return false;
}

void TForm1::cmdGetUSBClick(TObject*) {
  // Must come before the counters are reset: old rows still hold handles from the last walk.
  CloseHubHandles();
  NodeCount = 0;
  RowCount = 0;
  HubTier = 0;
  HostNumber = 0;
  serialFound_ = false;
  identityPending_ = false;
  devicePorts_.clear();
  TreeView1->Items->Clear();
  // Tries controllers HCD0 to HCD9 in turn; numbers that do not open are skipped.
  for (char digit = '0'; digit <= '9'; ++digit) {
    AnsiString name = AnsiString("\\\\.\\HCD") + digit;
    HANDLE controller = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (controller == INVALID_HANDLE_VALUE) continue;
    std::optional<AnsiString> key = GetHcdDriverKey(controller);
    std::optional<AnsiString> description = key ? FindHcdDescription(*key) : std::nullopt;
    // A controller without a description still gets a node, so its ports have a place in the tree.
    AddTreeNode("root", description ? *description : AnsiString("Host controller HCD") + digit, 0);
    // Nodes are counted in the order they are added, so the node just added has index NodeCount;
    // the root hub's node goes under it.
    ParentNode = NodeCount;
    ++NodeCount;
    ScanRootHub(controller);
    // Only the controller handle is closed here; hubs opened under it stay open in hubs_ until the
    // next walk.
    CloseHandle(controller);
  }
  TreeView1->ShowButtons = true;
  TreeView1->FullExpand();
  // Only a walk that found no matching drive clears Label13; one that found a drive has already
  // set it.
  if (!serialFound_ && fmMain) fmMain->Label13->Caption = "";
}

std::optional<AnsiString> TForm1::GetHcdDriverKey(HANDLE controller) {
  // Two calls: this small probe returns only the answer's total length in its first four bytes,
  // and the second call uses a buffer of exactly that size.
  uint8_t probe[8] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, probe, sizeof probe, probe, sizeof probe, &returned,
                       nullptr))
    return std::nullopt;
  ULONG length = GetLength(probe, 0);
  // A length of at most the probe size leaves no room for a name after the header, and anything
  // over MaxDriverKeyAnswer is refused.
  if (length <= sizeof probe || length > MaxDriverKeyAnswer) return std::nullopt;
  std::vector<uint8_t> answer(length);
  if (!DeviceIoControl(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, answer.data(), length, answer.data(), length,
                       &returned, nullptr))
    return std::nullopt;
  // The wide name follows the four-byte length.
  return NameFromWide(answer.data() + 4, length - 4);
}

std::optional<AnsiString> TForm1::GetPortDriverKey(HANDLE hub, ULONG port) {
  // The request holds the port in bytes 0 to 3, and the answer holds the length in bytes 4 to 7;
  // the same two-call pattern as GetHcdDriverKey.
  uint8_t probe[12] = {};
  PutPort(probe, port);
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, probe, sizeof probe, probe, sizeof probe,
                       &returned, nullptr))
    return std::nullopt;
  ULONG length = GetLength(probe, 4);
  if (length <= sizeof probe || length > MaxDriverKeyAnswer) return std::nullopt;
  std::vector<uint8_t> answer(length);
  PutPort(answer.data(), port);
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME, answer.data(), length, answer.data(), length,
                       &returned, nullptr))
    return std::nullopt;
  // Skips the port and the length, eight bytes in all.
  return NameFromWide(answer.data() + 8, length - 8);
}

std::optional<AnsiString> TForm1::FindHcdDescription(const AnsiString& driverKey) {
  std::optional<AnsiString> found;
  // Stops at the first node whose driver key matches; if that node has no description, the result
  // stays empty.
  WalkDeviceTree([&](DEVINST node) {
    std::optional<AnsiString> driver = NodeProperty(node, CM_DRP_DRIVER);
    if (!driver || *driver != driverKey) return false;
    found = NodeProperty(node, CM_DRP_DEVICEDESC);
    return true;
  });
  return found;
}

void TForm1::FillDeviceInformation(const AnsiString& driverKey) {
  // Each field stays "0" unless a node with this driver key supplies it.
  DeviceInfo.Description = DeviceInfo.Location = DeviceInfo.DeviceId = "0";
  WalkDeviceTree([&](DEVINST node) {
    std::optional<AnsiString> driver = NodeProperty(node, CM_DRP_DRIVER);
    if (!driver || *driver != driverKey) return false;
    if (auto location = NodeProperty(node, CM_DRP_LOCATION_INFORMATION)) DeviceInfo.Location = *location;
    if (auto description = NodeProperty(node, CM_DRP_DEVICEDESC)) DeviceInfo.Description = *description;
    char id[LookupBufferSize] = {};
    if (CM_Get_Device_IDA(node, id, sizeof id - 1, 0) == CR_SUCCESS) {
      DeviceInfo.DeviceId = id;
      char paths[LookupBufferSize] = {};
      if (CM_Get_Device_Interface_ListA(&GUID_DEVINTERFACE_USB_DEVICE, id, paths, sizeof paths - 1,
                                        CM_GET_DEVICE_INTERFACE_LIST_PRESENT) == CR_SUCCESS)
        DeviceInfo.InterfacePath = paths;
    }
    return false;  // the whole tree, as the last match counts
  });
}

void TForm1::AddTreeNode(const AnsiString& kind, const AnsiString& text, int32_t parent) {
  TTreeNodes* nodes = TreeView1->Items;
  // At NodeLimit nodes nothing more is added, root or child.
  if (nodes->Count >= NodeLimit) return;
  // A root node starts a new controller: HostNumber counts controllers from 1, and the tier starts
  // again at 0.
  if (kind == "root") {
    nodes->Add(nullptr, text);
    ++HostNumber;
    HubTier = 0;
    return;
  }
  // A parent index outside the tree adds nothing.
  if (parent < 0 || parent >= nodes->Count) return;
  nodes->AddChild(nodes->Item[parent], text);
}

void TForm1::ScanRootHub(HANDLE controller) {
  DWORD returned = 0;
  std::memset(HcdName, 0, sizeof HcdName);
  // Both calls answer into HcdName; the root hub name from the second call overwrites the driver
  // key, and only the name is read.
  if (!DeviceIoControl(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, HcdName, sizeof HcdName, HcdName, sizeof HcdName,
                       &returned, nullptr) ||
      !DeviceIoControl(controller, IOCTL_USB_GET_ROOT_HUB_NAME, HcdName, sizeof HcdName, HcdName, sizeof HcdName,
                       &returned, nullptr))
    return;
  // Skips the four-byte length before the root hub's wide name.
  HANDLE hub = OpenHub(NameFromWide(HcdName + 4, sizeof HcdName - 4));
  if (!hub) return;
  uint8_t information[NodeInformationSize] = {};
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_INFORMATION, information, sizeof information, information,
                       sizeof information, &returned, nullptr))
    return;
  AddTreeNode("child", "RootHub", ParentNode);
  ParentNode = NodeCount;
  ++NodeCount;
  ++HubTier;
  // ScanPorts takes byte 6 of the node answer as the hub's port count.
  ScanPorts(hub, information[6]);
}

AnsiString TForm1::PortLabel(int32_t port) const {
  // With HostNumber 2, HubTier 1 and port 3 the label is "Port:[2.1.3]".
  return "Port:[" + IntToStr(HostNumber) + "." + IntToStr(HubTier) + "." + IntToStr(port) + "]";
}

bool TForm1::LookUpPort(HANDLE hub, ULONG port) {
  // Nothing of the previous port may stay in this port's row.
  DeviceInfo.Description = DeviceInfo.Location = DeviceInfo.DeviceId = "0";
  DeviceInfo.InterfacePath.clear();
  std::optional<AnsiString> key = GetPortDriverKey(hub, port);
  // Set before the early return; ScanDevicePort reads it to tell a port with no driver key from
  // one with a key but no description.
  lastKeyRead_ = key.has_value();
  if (!key) return false;
  FillDeviceInformation(*key);
  // Success means a description was found; the device id may still be "0".
  return DeviceInfo.Description != "0";
}

void TForm1::FillRow(HANDLE hub, const AnsiString& label, int32_t port) {
  // Once RowCapacity rows are filled, later ports get no row.
  if (RowCount >= RowCapacity) return;
  _USB_Device_Handle_Array& row = Rows[RowCount++];
  row.HubHandle = hub;
  row.NodeText = label;
  // The index this port's tree node takes, since each caller adds that node after FillRow without
  // adding another in between.
  row.NodeIndex = NodeCount;
  row.PortIndex = port;
  row.InterfacePath = DeviceInfo.InterfacePath;
  // The serial is the part of the device id after its last backslash, or "0" when no id was read.
  row.SerialText = TextAfterLast(DeviceInfo.DeviceId, "\\");
  row.Description = DeviceInfo.Description;
  row.Location = DeviceInfo.Location;
}

void TForm1::ScanPorts(HANDLE hub, uint8_t portCount) {
  // Ports are numbered from 1, and the loop stops once NodeCount reaches NodeLimit.
  for (int32_t port = 1; port <= portCount && NodeCount < NodeLimit; ++port) {
    uint8_t connection[ConnectionInformationSize] = {};
    PutPort(connection, ULONG(port));
    DWORD returned = 0;
    // A port whose connection cannot be read counts as empty.
    bool read = DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, connection, sizeof connection,
                                connection, sizeof connection, &returned, nullptr);
    // The port counts as connected only when the read worked and byte 31 of the answer is 1.
    bool connected = read && connection[31] == 1;
    AnsiString label = PortLabel(port);
    if (!connected) {
      AddTreeNode("child", label, ParentNode);
      ++NodeCount;
    } else if (connection[24] != 0) {
      ScanHubPort(hub, label, port);
    } else {
      ScanDevicePort(hub, connection, label, port);
    }
  }
}

bool TForm1::IsOurDevice(const uint8_t* connection) {
  if (!fmMain) return false;
  uint16_t vid = GetLe16(connection + VendorIdAt), pid = GetLe16(connection + ProductIdAt);
  // Both edits must be non-empty, and each value is cut to 16 bits before it is compared with the
  // descriptor's IDs.
  bool search = !AnsiString(fmMain->edVID->Text).empty() && !AnsiString(fmMain->edPID->Text).empty() &&
                vid == uint16_t(int(fmMain->edVID->Value)) && pid == uint16_t(int(fmMain->edPID->Value));
  // A pair of zeros turns the built-in pair off.
  bool builtIn = !(fmMain->Alt_VID == 0 && fmMain->Alt_PID == 0) && vid == fmMain->Alt_VID && pid == fmMain->Alt_PID;
  return search || builtIn;
}

void TForm1::ScanDevicePort(HANDLE hub, const uint8_t* connection, AnsiString label, int32_t port) {
  bool described = LookUpPort(hub, ULONG(port));
  if (described) {
    AnsiString serial = TextAfterLast(DeviceInfo.DeviceId, "\\");
    label += DeviceInfo.Description + " (" + serial + ")";
    // A device whose id cannot be read yet has no serial to give: it is not taken for one.
    if (DeviceInfo.DeviceId != NotFound) {
      // Only ports with both a description and a device id are recorded for SerialAt and
      // SawSerial.
      devicePorts_.push_back({HubPathOf(hub), uint32_t(port), serial});
      // Matches on the device id text; IsOurDevice below uses the descriptor instead, for devices
      // whose id is not readable yet.
      bool ours = MatchesSearchIds(DeviceInfo.DeviceId) || MatchesBuiltInPair(DeviceInfo.DeviceId);
      // The first matching drive in walk order sets Label13; later ones do not change it.
      if (!serialFound_ && ours && fmMain) {
        fmMain->Label13->Caption = serial;
        serialFound_ = true;
      }
    }
  }
  // Still being set up: no driver key from the hub yet, or a node found without its id.
  bool settingUp = !lastKeyRead_ || (described && DeviceInfo.DeviceId == NotFound);
  // Only set here, and cleared only when the next walk starts.
  if (settingUp && IsOurDevice(connection)) identityPending_ = true;
  // A port without a description still gets a row and a node, with the "0" values LookUpPort
  // preset.
  FillRow(hub, label, port);
  AddTreeNode("child", label, ParentNode);
  ++NodeCount;
}

void TForm1::ScanHubPort(HANDLE hub, const AnsiString& portLabel, int32_t port) {
  AnsiString label = portLabel + "Hub connected : ";
  if (LookUpPort(hub, ULONG(port)))
    label += DeviceInfo.Description + " (" + TextAfterLast(DeviceInfo.DeviceId, "\\") + ")";
  FillRow(hub, label, port);
  // Same request layout as the driver key: the port in the first four bytes.
  std::memset(ConnectionName, 0, sizeof ConnectionName);
  PutPort(ConnectionName, ULONG(port));
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_NAME, ConnectionName, sizeof ConnectionName, ConnectionName,
                       sizeof ConnectionName, &returned, nullptr)) {
    // Without a connection name the hub cannot be opened, so it gets a node marked with the error
    // and none of its ports are walked.
    AddTreeNode("child", label + " *** ERROR *** Node connection name not returned", ParentNode);
    ++NodeCount;
    return;
  }
  // The index of the hub's own node, the parent of its ports.
  int32_t hubNode = NodeCount;
  AddTreeNode("child", label, ParentNode);
  ++NodeCount;
  // Root hub ports are at tier 1; a hub met at tier MaxHubTier is shown but its ports are not
  // walked.
  if (HubTier >= MaxHubTier) return;
  // Skips the port and the length, eight bytes, before the hub's wide name.
  HANDLE child = OpenHub(NameFromWide(ConnectionName + 8, sizeof ConnectionName - 8));
  if (!child) return;
  uint8_t information[NodeInformationSize] = {};
  if (!DeviceIoControl(child, IOCTL_USB_GET_NODE_INFORMATION, information, sizeof information, information,
                       sizeof information, &returned, nullptr)) {
    // The error node goes under the hub's own node.
    AddTreeNode("child", label + " *** ERROR *** Node information not returned", hubNode);
    ++NodeCount;
    return;
  }
  // Saved and restored around the nested walk, so ports after this hub go back under the same
  // parent at the same tier.
  int32_t savedParent = ParentNode;
  int32_t savedTier = HubTier;
  ParentNode = hubNode;
  ++HubTier;
  ScanPorts(child, information[6]);
  ParentNode = savedParent;
  HubTier = savedTier;
}

AnsiString TForm1::TextAfterLast(const AnsiString& text, const AnsiString& separator) {
  // An empty separator or a text without it gives the whole text.
  size_t at = separator.empty() ? AnsiString::npos : text.rfind(separator);
  AnsiString tail = at == AnsiString::npos ? text : text.substr(at + separator.size());
  if (tail.size() > SerialLength) tail.resize(SerialLength);
  return tail;
}

bool TForm1::MatchesSearchIds(const AnsiString& deviceId) {
  // Needs the main window and both edits non-empty; otherwise nothing matches the search IDs.
  if (!fmMain || AnsiString(fmMain->edVID->Text).empty() || AnsiString(fmMain->edPID->Text).empty()) return false;
  return NamesIds(deviceId, int(fmMain->edVID->Value), int(fmMain->edPID->Value));
}

bool TForm1::MatchesBuiltInPair(const AnsiString& deviceId) {
  if (!fmMain || (fmMain->Alt_VID == 0 && fmMain->Alt_PID == 0)) return false;
  return NamesIds(deviceId, fmMain->Alt_VID, fmMain->Alt_PID);
}

}  // namespace Fabreset
