// The hidden USB tree window Fabreset::TForm1: its walk over host controllers, hubs and ports, the
// tree and port rows it records, and the serial number of the drive it finds for the main window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "classlib/ComCtrls.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"

namespace Fabreset {

class TForm1 : public TForm {
 public:
  // Rows of connected ports one walk records; further ports get a node but no row.
  static constexpr int RowCapacity = 20;
  // Nodes of one walk's tree; ports past this are not shown.
  static constexpr int NodeLimit = 512;
  // A root hub and at most five external hubs in a chain: the walk goes no deeper.
  static constexpr int MaxHubTier = 6;
  // The serial is the instance part of the device id, cut to this length.
  static constexpr size_t SerialLength = 100;
  // Controller and hub names as the ANSI code page holds them (terminator not counted).
  static constexpr size_t NameLength = 252;

  struct _USB_Device_Handle_Array {
    HANDLE HubHandle = nullptr;  // the hub the port belongs to; the window closes it at the next walk
    AnsiString NodeText;
    int32_t NodeIndex = 0;
    int32_t PortIndex = 0;  // from 1
    AnsiString InterfacePath;
    AnsiString SerialText;
    AnsiString Description;
    AnsiString Location;
  };

  // "0" in Description, Location or DeviceId means "not found".
  struct _USB_Device_Information {
    AnsiString Description;
    AnsiString Location;
    AnsiString DeviceId;
    AnsiString InterfacePath;
  };

  // Builds the (never shown) window; OnCreate is FormCreate.
  explicit TForm1(TComponent* owner);
  // Closes the hub handles of the last walk.
  ~TForm1() override;

  TButton* cmdGetUSB;
  TGroupBox* GroupBox1;
  TTreeView* TreeView1;
  TSplitter* Splitter1;
  TListBox* ListBox1;
  TLabel* Label1;

  // Walk state.
  int32_t NodeCount = 0;
  int32_t ParentNode = 0;
  int32_t RowCount = 0;
  int32_t HubTier = 0;
  int32_t HostNumber = 0;
  _USB_Device_Handle_Array Rows[RowCapacity];
  _USB_Device_Information DeviceInfo;
  // Answer buffers: the port (32 bits) and the length (32 bits), then the hub's wide name; the
  // length, then the controller's driver key or root hub name.
  uint8_t ConnectionName[520] = {};
  uint8_t HcdName[516] = {};

  // Sets the caption, then runs the first walk.
  void FormCreate(TObject* Sender);
  void FormResize(TObject*) {}
  void TreeView1Click(TObject*) {}
  // One walk: rebuilds TreeView1 and Rows and sets the main window's Label13 to the serial of the
  // first drive in walk order with the search IDs or the built-in pair, or clears it when there is
  // none. The drive poll then names slot 0's own drive there (SerialAt).
  void cmdGetUSBClick(TObject* Sender);
  // The serial of the device that the last walk met on that port of the hub opened as hubPath
  // ("\\.\" + its name), or empty when it met none there or found no description for it.
  AnsiString SerialAt(const AnsiString& hubPath, uint32_t port) const;
  // Whether the last walk met a device with this serial on any port.
  bool SawSerial(const AnsiString& serial) const;
  // Whether the last walk met a device of the search IDs or the built-in pair whose serial the
  // system could not give yet (its hub has not reported its driver key, or its device id cannot be
  // read): its identity is not complete, and a later walk will find it.
  bool IdentityPending() const { return identityPending_; }

  std::optional<AnsiString> GetHcdDriverKey(HANDLE controller);
  std::optional<AnsiString> FindHcdDescription(const AnsiString& driverKey);
  void ScanRootHub(HANDLE controller);
  void ScanPorts(HANDLE hub, uint8_t portCount);
  std::optional<AnsiString> GetPortDriverKey(HANDLE hub, ULONG port);
  void FillDeviceInformation(const AnsiString& driverKey);
  // kind "root": a top-level node (HostNumber + 1, HubTier 0); any other: a child of node parent.
  void AddTreeNode(const AnsiString& kind, const AnsiString& text, int32_t parent);
  // The part after the last separator (all of text without one), at most SerialLength characters.
  static AnsiString TextAfterLast(const AnsiString& text, const AnsiString& separator);
  // Whether a device id names the search IDs: its second part is "VID_vvvv&PID_pppp" for the
  // main window's edVID and edPID, ignoring case; empty edits never match.
  static bool MatchesSearchIds(const AnsiString& deviceId);
  // Whether it names the main window's built-in pair (Alt_VID, Alt_PID); a pair of zeros is off.
  static bool MatchesBuiltInPair(const AnsiString& deviceId);

 private:
  void CloseHubHandles();
  HANDLE OpenHub(const AnsiString& name);
  // The port's lookup: fills DeviceInfo; false when no description was found.
  bool LookUpPort(HANDLE hub, ULONG port);
  // A device port of the search IDs or the built-in pair, by the descriptor of its connection.
  static bool IsOurDevice(const uint8_t* connection);
  void ScanDevicePort(HANDLE hub, const uint8_t* connection, AnsiString label, int32_t port);
  void FillRow(HANDLE hub, const AnsiString& label, int32_t port);
  void ScanHubPort(HANDLE hub, const AnsiString& label, int32_t port);
  AnsiString PortLabel(int32_t port) const;

  struct OpenedHub {
    HANDLE handle;
    AnsiString path;
  };
  struct DevicePort {
    AnsiString hubPath;
    uint32_t port;
    AnsiString serial;
  };
  AnsiString HubPathOf(HANDLE hub) const;

  std::vector<OpenedHub> hubs_;         // every hub of the last walk, open until the next one
  std::vector<DevicePort> devicePorts_;  // every device port of the last walk with a description
  bool serialFound_ = false;
  bool identityPending_ = false;
  bool lastKeyRead_ = false;  // the last port lookup had a driver key
};

extern TForm1* Form1;

}  // namespace Fabreset
