// The settings window Fabreset::TfmSetup and the configuration files.
#include "resettool/uSetup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/Dialogs.h"
#include "classlib/IniFiles.h"
#include "driveaccess/Ucmdset.h"
#include "driveaccess/Uenum.h"
#include "driveaccess/Umdes.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/uMain.h"

namespace Fabreset {

// Stays null until the settings window is created, and every helper that reaches it checks it
// first.
TfmSetup* fmSetup = nullptr;

namespace {

// The built-in item texts (code page 950), which the language file's lists replace.
const char* const MpTypeItems[] = {
    "\xA5\xFE\xB7\x73\xA8\x7D\xAB\x7E",          // new, good parts
    "\xB1\xBD\xB4\x79\xB9\x4C",                  // scanned before
    "\xA7\x43\xB6\xA5\xB1\xBD\xB4\x79+MP",       // low-level scan, then production
    "Erase ALL",
    "\xA7\x43\xB6\xA5\xB1\xBD\xB4\x79",          // low-level scan
    "\xB6\x71\xB2\xA3\xB9\x4C",                  // produced before
};
// Item 0 of the chip count, channel and speed lists. ChipEnablesOfMemNumber maps this item to 0.
const char* const DefaultItem = "[\xC0\x71\xBB\x7B]";                // [default]
const char* const StandardModeItem = "\xBC\xD0\xB7\xC7\xBC\xD2\xA6\xA1";  // standard mode
const char* const HighLevelFormatItem = "\xB0\xAA\xB6\xA5\xAE\xE6\xA6\xA1\xA4\xC6";
const char* const PhysicalScanItem = "\xB9\xEA\xC5\xE9\xBA\xCF\xBA\xD0\xB1\xBD\xB4\x79";
const char* const RemovableItem = "\xA8\xF8\xB0\xA3\xA6\xA1\xBA\xCF\xBA\xD0";  // removable disk
const char* const CdromItem = "\xA5\xFA\xBA\xD0\xBE\xF7";                      // CD-ROM drive
const char* const LedItems[] = {
    "\xC3\xF6\xB3\xAC",                  // off
    "\xBA\x43\xB3\x74\xB0\x7B\xC3\x7B",  // slow blink
    "\xA7\xD6\xB3\x74\xB0\x7B\xC3\x7B",  // fast blink
    "\xAB\xF9\xC4\xF2\xB6\x7D\xB1\xD2",  // always on
};

// The debug code of External Setting / Debug that names the per-device debug log.
const char* const DebugCode = "KQTW";
// The part table, read from the program folder, supplies the vendor list, each vendor's part types
// and the fields of each part line.
const char* const PartTableName = "HWConfig.INI";

// Controls that follow a label start at x = 10 + 125 = 135, and rows are 24 pixels apart.
constexpr int LabelWidth = 125;
constexpr int RowHeight = 24;

// Each control is owned by the form and placed in its parent, with the given bounds and tag. A
// null name leaves the control unnamed, which is how the labels are created.
template <class T>
T* Place(TfmSetup* form, TWinControl* parent, const char* name, int left, int top, int width, int height,
         int tag = 0) {
  T* c = new T(form);
  if (name) c->Name = name;
  c->Parent = parent;
  c->SetBounds(left, top, width, height);
  c->Tag = tag;
  return c;
}

TLabel* PlaceLabel(TfmSetup* form, TWinControl* parent, int tag, const char* text, int left, int top,
                   int width = LabelWidth) {
  // The label sits 3 pixels lower and is 18 high, so its text lines up with a 21-pixel control
  // placed at the same top.
  TLabel* label = Place<TLabel>(form, parent, nullptr, left, top + 3, width, 18, tag);
  label->Caption = text;
  return label;
}

void SetItems(TComboBox* box, std::initializer_list<const char*> items) {
  box->Items->Clear();
  for (const char* item : items) box->Items->Add(item);
}

TComboBox* PlaceList(TfmSetup* form, TWinControl* parent, const char* name, int tag, TComboBoxStyle style,
                     std::initializer_list<const char*> items, int left, int top, int width, bool enabled) {
  TComboBox* box = Place<TComboBox>(form, parent, name, left, top, width, 21, tag);
  box->Style = style;
  SetItems(box, items);
  box->Enabled = enabled;
  return box;
}

TumNumberEdit* PlaceNumber(TfmSetup* form, TWinControl* parent, const char* name, TNumberEditType base, int left,
                           int top, int width, int maxLength = 0) {
  TumNumberEdit* edit = Place<TumNumberEdit>(form, parent, name, left, top, width, 21);
  edit->EditType = base;
  // The default maxLength of 0 sets MaxLength to 0, which the VCL treats as no length limit.
  edit->MaxLength = maxLength;
  return edit;
}

TEdit* PlaceEdit(TfmSetup* form, TWinControl* parent, const AnsiString& name, int left, int top, int width,
                 int maxLength) {
  TEdit* edit = Place<TEdit>(form, parent, name.c_str(), left, top, width, 21);
  edit->MaxLength = maxLength;
  return edit;
}

// A ConfigName that could leave IniFiles\ or ImageFiles\ is refused with a warning before it
// reaches a path.
bool AcceptConfigName(TfmSetup* form) {
  // A name that fails IsPlainFileName shows a warning box, and the caller stops before any path is
  // built from it.
  if (IsPlainFileName(ConfigName)) return true;
  form->ShowWarningBox(LanguageText(TextSection::String, 200),
                       FormatText(LanguageText(TextSection::Message, MsgConfigNameRefused), {ConfigName}));
  return false;
}

// The file that InEXE1 extracted serves as the fallback source when the configuration's own file
// is missing. Without a main window, the source name is empty.
AnsiString CarriedDefaultPath() { return fmMain ? fmMain->InEXE1->GetFileName() : AnsiString(); }

// A ConfigName of "A" gives ExeDir + "ImageFiles\\A\\", always ending in a backslash.
AnsiString ImageFolder() { return ExeDir + "ImageFiles\\" + ConfigName + "\\"; }

// A step of the load whose conversion error must not stop the rest of the load: the first such
// error is kept and raised once everything else is loaded.
class DeferredError {
 public:
  // Only Exception and its subclasses are caught; any other exception leaves the load at once.
  template <class Step>
  void Run(Step step) {
    try {
      step();
    } catch (const Exception&) {
      // Only the first error is kept; later errors of the same load are dropped.
      if (!first_) first_ = std::current_exception();
    }
  }
  void RaiseIfAny() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

// ---- The configuration keys --------------------------------------------------------------------

// How a key's value is held in the window.
enum class Holder {
  ItemIndex,  // a combo box's item index (integer)
  Checked,    // a check box's state (boolean)
  Grade,      // DGFW: true checks rbDGFW, false rbNGFW (boolean)
  Value,      // a number edit's Value (integer)
  Text,       // an edit's text
  HexId,      // a USB ID: stored as an integer, shown as upper-case hexadecimal of 4 digits or more
  Serial,     // StartValue: written from edSN1; a load shows the main window's serial instead
};

// One key of a configuration file, where the window holds it and its default on read. A load and
// a save walk the same table in its order, which is the file's order.
struct ConfigKey {
  // The file section the key is read from and written to.
  const char* section;
  AnsiString name;
  Holder holder;
  // Looks the control up on the given form whenever the key is used, so the table can be built
  // once and shared by every load and save.
  std::function<TControl*(TfmSetup&)> control;
  int number = 0;                    // default of the integer and boolean holders
  const char* text = "";             // default of the text holder
  // Called with the key's unit number, after the control has its value.
  void (*afterLoad)(TfmSetup&, int unit) = nullptr;  // the handler a load runs after setting it
  int unit = 0;
};

// A static_cast with no check: the key's Holder must match the real type of its control.
template <class C>
C& As(TControl* control) {
  return *static_cast<C*>(control);
}

void FlashVendorLoaded(TfmSetup& form, int) { form.cbFlashVendorChange(&form); }
void FlashTypeLoaded(TfmSetup& form, int) { form.cbFlashTypeChange(&form); }
void DiskNumberLoaded(TfmSetup& form, int) { form.cbDiskNumberChange(&form); }

// A unit's content: the boot image for unit 1 when BootFunction is set, else its FS folder, made
// when missing (a folder that cannot be made is not an error of the load). A ConfigName that names
// no configuration (empty) has no content folders.
void UnitLoaded(TfmSetup& form, int n) {
  // Refers to the form's own LunNPath member for unit n, so the form sees the change directly.
  AnsiString& path = *form.Unit(n).path;
  if (ConfigName.empty()) {
    path.clear();
    return;
  }
  // For example, unit 1 with chkBoot checked gets ImageFolder() + "Boot.img", a file, and no
  // folder is made for it.
  if (n == 1 && form.chkBoot->Checked) {
    path = ImageFolder() + "Boot.img";
    return;
  }
  // For example, unit 2 gives ImageFolder() + "FS2\\", which is made if it does not exist.
  path = ImageFolder() + "FS" + IntToStr(n) + "\\";
  ForceDirectories(path);
}

// Captures a pointer to a member, so the control is read from whichever form the key is used on.
template <class C>
std::function<TControl*(TfmSetup&)> Field(C* TfmSetup::*member) {
  return [member](TfmSetup& form) -> TControl* { return form.*member; };
}

const char* const DiskSettingSection = "Disk Setting";

std::vector<ConfigKey> BuildConfigKeys() {
  const char* mp = "MP Setting";
  const char* flash = "Flash Setting";
  const char* format = "Format Setting";
  const char* disk = DiskSettingSection;
  const char* device = "Device Setting";
  const char* led = "LED Setting";
  using H = Holder;
  // Order matters on load. FlashVendorLoaded reloads the type list before FlashType sets its
  // stored index and parses it. FixSize and DiskNumber start the size chain, which the later
  // LunNSize keys overwrite. BootFunction comes before the Lun types, so UnitLoaded sees it.
  std::vector<ConfigKey> keys = {
      {mp, "NGMPType", H::ItemIndex, Field(&TfmSetup::cbNGMPType)},
      {mp, "DGMPType", H::ItemIndex, Field(&TfmSetup::cbDGMPType)},
      {mp, "ScanType", H::ItemIndex, Field(&TfmSetup::cbScanType)},
      {mp, "ScanPattern", H::ItemIndex, Field(&TfmSetup::cbScanPattern)},
      {mp, "ECC", H::ItemIndex, Field(&TfmSetup::cbECC)},
      {mp, "DGFW", H::Grade, Field(&TfmSetup::rbDGFW), 1},
      {flash, "AutoDetect", H::Checked, Field(&TfmSetup::chkAuto), 1},
      {flash, "FlashVendor", H::ItemIndex, Field(&TfmSetup::cbFlashVendor), 0, "", FlashVendorLoaded},
      {flash, "FlashType", H::ItemIndex, Field(&TfmSetup::cbFlashType), 0, "", FlashTypeLoaded},
      {flash, "MemNumber", H::ItemIndex, Field(&TfmSetup::cbMemNumber)},
      {flash, "FlashChannel", H::ItemIndex, Field(&TfmSetup::cbFlashChannel)},
      {flash, "FlashSpeed", H::ItemIndex, Field(&TfmSetup::cbFlashSpeed)},
      {format, "FormatMode", H::ItemIndex, Field(&TfmSetup::cbFlTest)},
      {format, "ReserveBlock", H::Value, Field(&TfmSetup::edResBlock)},
      {format, "FixSize", H::Value, Field(&TfmSetup::edFixSize)},  // starts the size chain
      {format, "ParamSize", H::Value, Field(&TfmSetup::edParamSize)},
      {disk, "LunNamber", H::ItemIndex, Field(&TfmSetup::cbDiskNumber), 0, "", DiskNumberLoaded},
      {disk, "BootFunction", H::Checked, Field(&TfmSetup::chkBoot), 0},
  };
  // Each unit's stored size is set after the size chains that the units before it started, so
  // all four end as stored.
  for (int n = 1; n <= 4; ++n) {
    AnsiString lun = "Lun" + IntToStr(n);
    // Builds a control getter for unit n from a pick that chooses one member of UnitControls.
    auto unit = [n](auto pick) { return [n, pick](TfmSetup& form) -> TControl* { return pick(form.Unit(n)); }; };
    keys.push_back({disk, lun + "VID", H::Text, unit([](auto u) { return u.vendor; }), 0, "USB NAND"});
    keys.push_back({disk, lun + "PID", H::Text, unit([](auto u) { return u.product; }), 0, "FLASH DISK"});
    keys.push_back({disk, lun + "Ver", H::Text, unit([](auto u) { return u.revision; }), 0, "2.00"});
    keys.push_back({disk, lun + "Lable", H::Text, unit([](auto u) { return u.label; }), 0, ""});
    keys.push_back({disk, lun + "Size", H::Value, unit([](auto u) { return u.size; })});
    // The type defaults to item 1. Because UnitLoaded runs after it, the unit's content path is
    // chosen from the type, BootFunction and ConfigName as they are now.
    keys.push_back({disk, lun + "Type", H::ItemIndex, unit([](auto u) { return u.type; }), 1, "", UnitLoaded, n});
  }
  std::vector<ConfigKey> rest = {
      {"Serial Setting", "StartValue", H::Serial, Field(&TfmSetup::edSN1)},
      {device, "VendorID", H::HexId, Field(&TfmSetup::edVID)},
      {device, "ProductID", H::HexId, Field(&TfmSetup::edPID)},
      {device, "VendorInfo", H::Text, Field(&TfmSetup::edVInfo), 0, "USB Mass"},
      {device, "ProductInfo", H::Text, Field(&TfmSetup::edPInfo), 0, "Storage"},
      {device, "VersionInfo", H::Text, Field(&TfmSetup::edVer), 0, "2.00"},
      {led, "LEDIdle", H::ItemIndex, Field(&TfmSetup::cbLED1)},
      {led, "LEDBusy", H::ItemIndex, Field(&TfmSetup::cbLED3)},
  };
  // The serial, device and LED keys follow the unit keys, both in the file and in the load order.
  keys.insert(keys.end(), rest.begin(), rest.end());
  return keys;
}

const std::vector<ConfigKey>& ConfigKeys() {
  // Built on the first call and then reused, in the same order, by every load and save.
  static const std::vector<ConfigKey> keys = BuildConfigKeys();
  return keys;
}

void LoadKey(TfmSetup& form, const TCustomIniFile& ini, const ConfigKey& key) {
  TControl* control = key.control(form);
  switch (key.holder) {
    case Holder::ItemIndex:
      // The integer is taken as the item index without a range check.
      As<TComboBox>(control).ItemIndex = ini.ReadInteger(key.section, key.name, key.number);
      break;
    case Holder::Checked:
      As<TCheckBox>(control).Checked = ini.ReadBool(key.section, key.name, key.number != 0);
      break;
    case Holder::Grade:
      // Checking the button that was not checked runs its click handler.
      (ini.ReadBool(key.section, key.name, key.number != 0) ? form.rbDGFW : form.rbNGFW)->Checked = true;
      break;
    case Holder::Value:
      As<TumNumberEdit>(control).Value = ini.ReadInteger(key.section, key.name, key.number);
      break;
    case Holder::Text:
      As<TEdit>(control).Text = ini.ReadString(key.section, key.name, key.text);
      break;
    case Holder::HexId:
      // For example, a stored 4660 shows as "1234". A missing key gives the default 0, which shows
      // as "0000".
      As<TEdit>(control).Text = IntToHex(ini.ReadInteger(key.section, key.name, key.number), 4);
      break;
    case Holder::Serial:
      // The file's value is not read: the edit shows the main window's Label13 caption, or empty
      // text without a main window.
      As<TEdit>(control).Text = fmMain ? AnsiString(fmMain->Label13->Caption) : AnsiString();
      break;
  }
  // Runs after the value is set, so handlers such as FlashTypeLoaded work on the loaded index.
  if (key.afterLoad) key.afterLoad(form, key.unit);
}

void SaveKey(TfmSetup& form, TIniFile& ini, const ConfigKey& key) {
  TControl* control = key.control(form);
  switch (key.holder) {
    case Holder::ItemIndex:
      ini.WriteInteger(key.section, key.name, As<TComboBox>(control).ItemIndex);
      break;
    case Holder::Checked:
      ini.WriteBool(key.section, key.name, As<TCheckBox>(control).Checked);
      break;
    case Holder::Grade:
      // DGFW is written from rbDGFW alone: true for down grade, false for normal grade.
      ini.WriteBool(key.section, key.name, As<TRadioButton>(control).Checked);
      break;
    case Holder::Value:
      ini.WriteInteger(key.section, key.name, As<TumNumberEdit>(control).Value);
      break;
    case Holder::Text:
    case Holder::Serial:
      // StartValue is saved from edSN1's text, even though a load fills it from the main window.
      ini.WriteString(key.section, key.name, As<TEdit>(control).Text);
      break;
    case Holder::HexId:
      // The text is read as hexadecimal: "1234" is stored as 4660. Text that is not hexadecimal
      // makes StrToInt raise.
      ini.WriteInteger(key.section, key.name, StrToInt("0x" + AnsiString(As<TEdit>(control).Text)));
      break;
  }
}

void LoadDebugFlag(TfmSetup* form, const TCustomIniFile& ini) {
  const char* s = "External Setting";
  // The flag is set only when the key exists and its value equals DebugCode exactly; every other
  // value clears it.
  form->DebugLog = ini.ValueExists(s, "Debug") && ini.ReadString(s, "Debug", "") == DebugCode;
}

[[noreturn]] void CannotWrite(const AnsiString& path) { throw EIniFileException("Unable to write to " + path); }

}  // namespace

// ---- The window --------------------------------------------------------------------------------

TfmSetup::TfmSetup(TComponent* owner) : TForm(owner) {
  Name = "fmSetup";
  Tag = 200;
  Position = poScreenCenter;
  BorderStyle = bsDialog;
  BorderIcons = 0;
  ClientWidth = 794;
  ClientHeight = 450;
  BuildFlashGroup();
  BuildModeGroup();
  BuildFormatGroup();
  BuildDiskGroup();
  BuildDeviceGroup();
  BuildLedGroup();
  btnOK = Place<TButton>(this, this, "btnOK", 620, 418, 80, 25, 116);
  btnOK->Caption = "OK";
  btnCancel = Place<TButton>(this, this, "btnCancel", 706, 418, 80, 25, 117);
  btnCancel->Caption = "Cancel";
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnDestroy = [this](TObject* sender) { FormDestroy(sender); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  edResBlock->OnExit = [this](TObject* s) { edResBlockExit(s); };
  // The reader is registered for the form's whole life and removed in the destructor, so
  // identification reads this window's controls only while it exists.
  InstallIdentifySettings(&identificationReader_);
}

TfmSetup::~TfmSetup() { RemoveIdentifySettings(&identificationReader_); }

// Each reader method reads the live control state at the time of the call, not a copy taken at
// load.
bool TfmSetup::IdentificationReader::AutoDetect() const { return form_.chkAuto->Checked; }
int TfmSetup::IdentificationReader::ExpectedChipEnables() const {
  // Item 0 ([default]) gives 0, items 1..3 give 1, 2 and 4, and no selection gives -1.
  return ChipEnablesOfMemNumber(form_.cbMemNumber->ItemIndex);
}
void TfmSetup::IdentificationReader::ManualFlashId(uint8_t out[6]) const {
  // Copies the six FlashId bytes that ParseFlashType last set.
  std::memcpy(out, form_.FlashId, sizeof form_.FlashId);
}
int TfmSetup::IdentificationReader::EccLimit() const { return form_.cbECC->ItemIndex; }
bool TfmSetup::IdentificationReader::DownGrade() const { return form_.rbDGFW->Checked; }
std::string TfmSetup::IdentificationReader::RamsDir() const { return form_.RamsDir; }

void TfmSetup::BuildFlashGroup() {
  gbFlash = Place<TGroupBox>(this, this, "gbFlash", 8, 8, 380, 200, 201);
  gbFlash->Caption = "Flash";
  chkAuto = Place<TCheckBox>(this, gbFlash, "chkAuto", 10, 18, 250, 20, 205);
  chkAuto->Caption = "Auto detect";
  chkAuto->Checked = true;
  chkAuto->OnClick = [this](TObject* s) { chkAutoClick(s); };
  // The rows fall at y 42, 66, 90, 114, 138 and 162 for Maker, Part, Chip count, Channels, Speed
  // and ECC.
  int x = 10 + LabelWidth, y = 42;
  PlaceLabel(this, gbFlash, 202, "Maker", 10, y);
  cbFlashVendor = PlaceList(this, gbFlash, "cbFlashVendor", 0, csDropDownList, {}, x, y, 235, false);
  cbFlashVendor->OnChange = [this](TObject* s) { cbFlashVendorChange(s); };
  PlaceLabel(this, gbFlash, 203, "Part", 10, y += RowHeight);
  cbFlashType = PlaceList(this, gbFlash, "cbFlashType", 0, csDropDownList, {}, x, y, 235, false);
  cbFlashType->OnChange = [this](TObject* s) { cbFlashTypeChange(s); };
  PlaceLabel(this, gbFlash, 204, "Chip count", 10, y += RowHeight);
  cbMemNumber = PlaceList(this, gbFlash, "cbMemNumber", 242, csDropDownList, {DefaultItem, "1", "2", "4"}, x, y, 120,
                          false);
  PlaceLabel(this, gbFlash, 239, "Channels", 10, y += RowHeight);
  cbFlashChannel = PlaceList(this, gbFlash, "cbFlashChannel", 240, csDropDown, {DefaultItem, "Single", "Dual"}, x, y,
                             120, false);
  PlaceLabel(this, gbFlash, 241, "Speed", 10, y += RowHeight);
  cbFlashSpeed = PlaceList(this, gbFlash, "cbFlashSpeed", 238, csDropDownList,
                           {DefaultItem, "20 MHz", "30 MHz", "40 MHz"}, x, y, 120, false);
  PlaceLabel(this, gbFlash, 253, "ECC", 10, y += RowHeight);
  cbECC = PlaceList(this, gbFlash, "cbECC", 0, csDropDownList, {"0x00", "0x01", "0x02", "0x03"}, x, y, 120, true);
  // Identification may run before a configuration is loaded: no limit of -1, no unknown count.
  cbECC->ItemIndex = 0;
  cbMemNumber->ItemIndex = 0;
}

void TfmSetup::BuildModeGroup() {
  gbMP = Place<TGroupBox>(this, this, "gbMP", 8, 212, 380, 140, 300);
  gbMP->Caption = "MP";
  rbNGFW = Place<TRadioButton>(this, gbMP, "rbNGFW", 10, 18, 105, 20);
  rbNGFW->Caption = "Normal grade";
  // Normal grade starts checked, with down grade and its list off, which matches rbNGFWClick.
  rbNGFW->Checked = true;
  rbNGFW->OnClick = [this](TObject* s) { rbNGFWClick(s); };
  rbDGFW = Place<TRadioButton>(this, gbMP, "rbDGFW", 115, 18, 95, 20);
  rbDGFW->Caption = "Down grade";
  rbDGFW->OnClick = [this](TObject* s) { rbDGFWClick(s); };
  cbBuildDFTable = Place<TCheckBox>(this, gbMP, "cbBuildDFTable", 210, 18, 166, 20);
  cbBuildDFTable->Caption = "Normal Build DF Table";
  cbBuildDFTable->Checked = true;
  // Both the NG and DG lists offer the same six items in the same order, so a stored index means
  // the same mode in either list.
  auto mpTypes = {MpTypeItems[0], MpTypeItems[1], MpTypeItems[2], MpTypeItems[3], MpTypeItems[4], MpTypeItems[5]};
  int x = 10 + LabelWidth, y = 42;
  PlaceLabel(this, gbMP, 301, "NG mode", 10, y);
  cbNGMPType = PlaceList(this, gbMP, "cbNGMPType", 302, csDropDown, mpTypes, x, y, 235, true);
  PlaceLabel(this, gbMP, 308, "DG mode", 10, y += RowHeight);
  cbDGMPType = PlaceList(this, gbMP, "cbDGMPType", 307, csDropDown, mpTypes, x, y, 235, false);
  PlaceLabel(this, gbMP, 303, "Scan mode", 10, y += RowHeight);
  cbScanType = PlaceList(this, gbMP, "cbScanType", 304, csDropDown, {StandardModeItem}, x, y, 235, false);
  PlaceLabel(this, gbMP, 305, "Scan pattern", 10, y += RowHeight);
  cbScanPattern = PlaceList(this, gbMP, "cbScanPattern", 306, csDropDown, {"Random", "Sequence", "55AA"}, x, y, 235,
                            false);
}

void TfmSetup::BuildFormatGroup() {
  gbFormat = Place<TGroupBox>(this, this, "gbFormat", 8, 356, 380, 90, 206);
  gbFormat->Caption = "Format";
  int x = 10 + LabelWidth;
  PlaceLabel(this, gbFormat, 207, "Format mode", 10, 16);
  cbFlTest = PlaceList(this, gbFormat, "cbFlTest", 208, csDropDownList, {HighLevelFormatItem, PhysicalScanItem}, x, 16,
                       235, false);
  Label12 = PlaceLabel(this, gbFormat, 209, "Reserved blocks", 10, 40);
  Label12->Name = "Label12";
  edResBlock = PlaceNumber(this, gbFormat, "edResBlock", etDecimal, x, 40, 60);
  edResBlock->Enabled = false;
  PlaceLabel(this, gbFormat, 211, "Hidden KB", 200, 40, 110);
  edParamSize = PlaceNumber(this, gbFormat, "edParamSize", etDecimal, 310, 40, 60);
  edParamSize->Enabled = false;
  PlaceLabel(this, gbFormat, 210, "Fixed MB", 10, 64);
  edFixSize = PlaceNumber(this, gbFormat, "edFixSize", etDecimal, x, 64, 60);
  // Editing Fixed MB starts the size chain, which gives unit 1 everything that the hidden area
  // leaves.
  edFixSize->OnChange = [this](TObject* s) { edFixSizeChange(s); };
}

void TfmSetup::BuildDiskGroup() {
  gbDisk = Place<TGroupBox>(this, this, "gbDisk", 396, 8, 390, 228, 219);
  gbDisk->Caption = "Disk";
  PlaceLabel(this, gbDisk, 220, "Units", 10, 16);
  // Item indices 0..2 stand for 1..3 units, which ValidateLunSizes and cbDiskNumberChange turn
  // into counts.
  cbDiskNumber = PlaceList(this, gbDisk, "cbDiskNumber", 0, csDropDownList, {"1", "2", "3"}, 10 + LabelWidth, 16, 60,
                           true);
  cbDiskNumber->OnChange = [this](TObject* s) { cbDiskNumberChange(s); };
  chkBoot = Place<TCheckBox>(this, gbDisk, "chkBoot", 200, 18, 180, 20, 251);
  chkBoot->Caption = "Boot image";
  chkBoot->Enabled = false;
  PageControl1 = Place<TPageControl>(this, gbDisk, "PageControl1", 8, 42, 374, 180);
  TTabSheet** sheets[] = {&TabSheet1, &TabSheet2, &TabSheet3, &TabSheet4};
  const int sheetTags[] = {221, 222, 223, 250};
  for (int n = 1; n <= 4; ++n) {
    TTabSheet* sheet = new TTabSheet(this);
    sheet->Name = "TabSheet" + IntToStr(n);
    sheet->Tag = sheetTags[n - 1];
    sheet->Caption = "Lun" + IntToStr(n);
    sheet->PageControl = PageControl1;
    // Only Lun1's tab starts visible. cbDiskNumberChange shows tabs 2 and 3 as needed, and tab 4
    // stays hidden.
    sheet->TabVisible = n == 1;
    *sheets[n - 1] = sheet;
    BuildUnitSheet(n, sheet);
  }
}

void TfmSetup::BuildUnitSheet(int n, TTabSheet* sheet) {
  AnsiString lun = "edLun" + IntToStr(n);
  int x = 10 + LabelWidth, y = 6;
  PlaceLabel(this, sheet, 224, "Vendor", 10, y);
  TEdit* vendor = PlaceEdit(this, sheet, lun + "VInf", x, y, 120, 8);
  PlaceLabel(this, sheet, 225, "Product", 10, y += RowHeight);
  TEdit* product = PlaceEdit(this, sheet, lun + "PInf", x, y, 160, 16);
  PlaceLabel(this, sheet, 226, "Revision", 10, y += RowHeight);
  TEdit* revision = PlaceEdit(this, sheet, lun + "Ver", x, y, 60, 4);
  PlaceLabel(this, sheet, 227, "Label", 10, y += RowHeight);
  TEdit* label = PlaceEdit(this, sheet, lun + "Val", x, y, 120, 11);
  // The label edit is enabled only for unit 4.
  label->Enabled = n == 4;
  PlaceLabel(this, sheet, 228, "Size MB", 10, y += RowHeight);
  TumNumberEdit* size = PlaceNumber(this, sheet, (lun + "Size").c_str(), etDecimal, x, y, 80);
  PlaceLabel(this, sheet, 229, "Type", 10, y += RowHeight);
  AnsiString typeName = "cbLun" + IntToStr(n) + "Type";
  // Units 1 and 4 offer the CD-ROM drive as item 1, which CheckCdromImage tests for unit 1. Units
  // 2 and 3 offer only the removable disk.
  bool cdromItem = n == 1 || n == 4;
  TComboBox* type = cdromItem ? PlaceList(this, sheet, typeName.c_str(), n == 1 ? 230 : 252, csDropDownList,
                                          {RemovableItem, CdromItem}, x, y, 160, true)
                              : PlaceList(this, sheet, typeName.c_str(), 252, csDropDownList, {RemovableItem}, x, y,
                                          160, true);
  switch (n) {
    case 1:
      edLun1VInf = vendor, edLun1PInf = product, edLun1Ver = revision, edLun1Val = label;
      edLun1Size = size, cbLun1Type = type;
      // Each size change recomputes the next unit. Unit 4 gets no handler, so the chain ends
      // there.
      size->OnChange = [this](TObject* s) { edLun1SizeChange(s); };
      break;
    case 2:
      edLun2VInf = vendor, edLun2PInf = product, edLun2Ver = revision, edLun2Val = label;
      edLun2Size = size, cbLun2Type = type;
      size->OnChange = [this](TObject* s) { edLun2SizeChange(s); };
      break;
    case 3:
      edLun3VInf = vendor, edLun3PInf = product, edLun3Ver = revision, edLun3Val = label;
      edLun3Size = size, cbLun3Type = type;
      size->OnChange = [this](TObject* s) { edLun3SizeChange(s); };
      break;
    default:
      edLun4VInf = vendor, edLun4PInf = product, edLun4Ver = revision, edLun4Val = label;
      edLun4Size = size, cbLun4Type = type;
      break;
  }
}

void TfmSetup::BuildDeviceGroup() {
  gbDevice = Place<TGroupBox>(this, this, "gbDevice", 396, 240, 390, 116, 212);
  gbDevice->Caption = "Device";
  constexpr int Left = 10, Right = 190, Width = 90;
  PlaceLabel(this, gbDevice, 213, "Vendor ID", Left, 16, Width);
  edVID = PlaceNumber(this, gbDevice, "edVID", etHexadecimal, Left + Width, 16, 60, 4);
  PlaceLabel(this, gbDevice, 214, "Product ID", Right, 16, Width);
  edPID = PlaceNumber(this, gbDevice, "edPID", etHexadecimal, Right + Width, 16, 60, 4);
  PlaceLabel(this, gbDevice, 215, "Vendor text", Left, 40, Width);
  edVInfo = PlaceEdit(this, gbDevice, "edVInfo", Left + Width, 40, 85, 8);
  PlaceLabel(this, gbDevice, 216, "Product text", Right, 40, Width);
  edPInfo = PlaceEdit(this, gbDevice, "edPInfo", Right + Width, 40, 100, 16);
  PlaceLabel(this, gbDevice, 217, "Version", Left, 64, Width);
  edVer = PlaceEdit(this, gbDevice, "edVer", Left + Width, 64, 60, 4);
  PlaceLabel(this, gbDevice, 218, "Serial", Left, 88, 120);
  edSN1 = PlaceNumber(this, gbDevice, "edSN1", etHexadecimal, Left + 120, 88, 130, 14);
  PlaceLabel(this, gbDevice, 0, "Dec", Left + 256, 88, 40);
}

void TfmSetup::BuildLedGroup() {
  gbLED = Place<TGroupBox>(this, this, "gbLED", 396, 360, 390, 50, 231);
  gbLED->Caption = "LED";
  auto items = {LedItems[0], LedItems[1], LedItems[2], LedItems[3]};
  PlaceLabel(this, gbLED, 232, "Idle", 10, 18, 95);
  cbLED1 = PlaceList(this, gbLED, "cbLED1", 237, csDropDownList, items, 105, 18, 85, false);
  PlaceLabel(this, gbLED, 234, "Busy", 198, 18, 95);
  cbLED3 = PlaceList(this, gbLED, "cbLED3", 237, csDropDownList, items, 293, 18, 85, false);
}

// Any n other than 1..3 gives unit 4's controls and path.
TfmSetup::UnitControls TfmSetup::Unit(int n) {
  switch (n) {
    case 1: return {edLun1VInf, edLun1PInf, edLun1Ver, edLun1Val, edLun1Size, cbLun1Type, &Lun1Path};
    case 2: return {edLun2VInf, edLun2PInf, edLun2Ver, edLun2Val, edLun2Size, cbLun2Type, &Lun2Path};
    case 3: return {edLun3VInf, edLun3PInf, edLun3Ver, edLun3Val, edLun3Size, cbLun3Type, &Lun3Path};
    default: return {edLun4VInf, edLun4PInf, edLun4Ver, edLun4Val, edLun4Size, cbLun4Type, &Lun4Path};
  }
}

void TfmSetup::ShowWarningBox(const AnsiString& caption, const AnsiString& text) {
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

// ---- Handlers ----------------------------------------------------------------------------------

void TfmSetup::FormCreate(TObject*) {
  if (ProgramStrings) ProgramStrings->ApplyStrings(this, false, "");
  try {
    // Fills the vendor list, then selects the first vendor and loads its types. The indices are
    // set again afterwards so that the first type is parsed.
    LoadFlashVendors(ExeDir + PartTableName);
    cbFlashVendor->ItemIndex = 0;
    cbFlashVendorChange(this);
    cbFlashVendor->ItemIndex = 0;
    cbFlashType->ItemIndex = 0;
    cbFlashTypeChange(this);
  } catch (const EConvertError& e) {
    // A part line that does not convert: with empty lists no later load meets it again, so it is
    // reported here once and the program goes on without a manual part choice.
    cbFlashVendor->Items->Clear();
    cbFlashType->Items->Clear();
    Application->ShowException(&e);
  }
}

void TfmSetup::FormDestroy(TObject*) {
  // The window's texts that could name a drive or a path go with it.
  SerialValue.clear();
  Lun1Path.clear();
  Lun2Path.clear();
  Lun3Path.clear();
  Lun4Path.clear();
}

bool TfmSetup::CheckReservedBlocks() {
  // An odd count turns the label and the edit red and warns; an even count restores the normal
  // colour. For example, 5 is refused and 6 is accepted.
  bool even = edResBlock->Value % 2 == 0;
  TColor colour = even ? clWindowText : clRed;
  Label12->Font->Color = colour;
  edResBlock->Font->Color = colour;
  if (even) return true;
  ShowWarningBox(LanguageText(TextSection::Message, MsgWarningCaption),
                 LanguageText(TextSection::Message, MsgReservedBlocksOdd));
  if (edResBlock->CanFocus()) edResBlock->SetFocus();
  return false;
}

bool TfmSetup::ValidateLunSizes() {
  int index = cbDiskNumber->ItemIndex;
  if (index < 0) return true;
  // For example, FixSize 1000 and ParamSize 2048 count 2 MB as used. Units of 600 and 400 then
  // bring the total to 1002, which exceeds 1000 and is refused. The message number is offset by
  // the unit count.
  int units = std::min(index + 1, 4);
  const AnsiString& caption = LanguageText(TextSection::String, 200);
  int64_t used = edParamSize->Value / 1024;
  int zeros = 0;
  for (int n = 1; n <= units; ++n) {
    int size = Unit(n).size->Value;
    used += size;
    if (size == 0) ++zeros;
  }
  // A FixSize of 0 or less skips the capacity check.
  if (edFixSize->Value > 0 && used > edFixSize->Value) {
    ShowWarningBox(caption, LanguageText(TextSection::Message, MsgUnitsOverCapacity + units));
    return false;
  }
  // A size of 0 takes the rest of the disk: one such unit is allowed.
  if (units >= 2 && zeros >= 2) {
    ShowWarningBox(caption, LanguageText(TextSection::Message, MsgTwoZeroSizes));
    return false;
  }
  return true;
}

bool TfmSetup::CheckCdromImage() {
  constexpr int CdromItem = 1;
  if (cbLun1Type->ItemIndex != CdromItem) return true;
  bool boot = chkBoot->Checked;
  // Lun1Path is set before the existence check, so it names the image even when the check fails.
  Lun1Path = ExeDir + (boot ? "ImageFiles\\Boot.img" : "ImageFiles\\Image.iso");
  const AnsiString& caption = LanguageText(TextSection::String, 200);
  if (!FileExists(Lun1Path)) {
    ShowWarningBox(caption, LanguageText(TextSection::Message, boot ? MsgBootImageMissing : MsgIsoImageMissing));
    return false;
  }
  constexpr uint64_t Megabyte = 1048576;
  int size = edLun1Size->Value;  // 0 takes the rest of the disk: no size check
  // For example, a 734527488-byte image divides to 700 (whole MB) + 1 = 701; a size of 700 is
  // refused and 701 is accepted.
  if (size != 0 && uint64_t(size) < GetFileSize64(Lun1Path) / Megabyte + 1) {
    ShowWarningBox(caption, LanguageText(TextSection::Message, MsgLun1BelowImage));
    return false;
  }
  return true;
}

void TfmSetup::btnOKClick(TObject*) {
  // The checks run in this order and stop at the first failure, each showing its own warning.
  if (!CheckReservedBlocks() || !ValidateLunSizes() || !CheckCdromImage()) return;
  // The capacity text must be a number (the conversion error box otherwise) before anything is saved.
  StrToInt(edFixSize->Text);
  if (!SaveSetupIni(this, ConfigFilePath(ConfigName))) return;
  ShowSettingsInMainWindow(this);
  if (fmMain) {
    TStrings* names = fmMain->ComboBox1->Items;
    int found = -1;
    // The name is matched case-insensitively, and the first match is reused.
    for (int i = 0; i < names->Count && found < 0; ++i)
      if (SameText(names->Strings[i], ConfigName)) found = i;
    if (found < 0) found = names->Add(ConfigName);
    // Selecting by code runs no ComboBox1Change.
    fmMain->ComboBox1->ItemIndex = found;
    fmMain->LastDriveMask = 0;
  }
  Close();
}

void TfmSetup::btnCancelClick(TObject*) {
  // Cancel discards the window's edits by reloading the saved file. ComboBox1Change then loads the
  // configuration again or marks it as pending.
  try {
    LoadSetupIni(this, ConfigFilePath(ConfigName));
    if (fmMain) fmMain->ComboBox1Change(fmMain);
  } catch (...) {
    // The reload's error (a bad part line) is shown, but Cancel still leaves the window.
    if (fmMain) fmMain->LastDriveMask = 0;
    Close();
    // The window is already closed when the reload's error goes on to its handler.
    throw;
  }
  if (fmMain) fmMain->LastDriveMask = 0;
  Close();
}

void TfmSetup::edResBlockExit(TObject*) { CheckReservedBlocks(); }

void TfmSetup::chkAutoClick(TObject*) {
  bool manual = !chkAuto->Checked;
  // Unchecking Auto detect enables the five part boxes, and the type list is reloaded for the
  // current vendor.
  for (TComboBox* box : {cbFlashType, cbFlashVendor, cbMemNumber, cbFlashChannel, cbFlashSpeed}) box->Enabled = manual;
  cbFlashVendorChange(this);
}

void TfmSetup::rbNGFWClick(TObject*) {
  // Each radio handler clears the other button and enables only the list of its own grade. The DF
  // table check applies to normal grade only.
  rbDGFW->Checked = false;
  cbNGMPType->Enabled = true;
  cbDGMPType->Enabled = false;
  cbBuildDFTable->Enabled = true;
}

void TfmSetup::rbDGFWClick(TObject*) {
  rbNGFW->Checked = false;
  cbDGMPType->Enabled = true;
  cbNGMPType->Enabled = false;
  cbBuildDFTable->Enabled = false;
}

void TfmSetup::cbFlashVendorChange(TObject*) {
  LoadFlashTypes(ExeDir + PartTableName, cbFlashVendor->Text);
  cbFlashTypeChange(this);
}

void TfmSetup::cbFlashTypeChange(TObject*) {
  ParseFlashType(ExeDir + PartTableName, cbFlashVendor->Text, cbFlashType->ItemIndex);
}

void TfmSetup::cbDiskNumberChange(TObject*) {
  int index = cbDiskNumber->ItemIndex;
  // Indices 0..2 set tabs 2 and 3; any other index leaves the tabs unchanged. The size chain
  // restarts in every case.
  if (index >= 0 && index <= 2) {
    TabSheet2->TabVisible = index >= 1;
    TabSheet3->TabVisible = index >= 2;
    TabSheet4->TabVisible = false;
  }
  // Starting at edLun1SizeChange keeps unit 1's size and recomputes units 2 to 4.
  edLun1SizeChange(this);
}

int TfmSetup::RestOfDiskBefore(int n) {
  // 32-bit arithmetic of the stored values, wrapping like the form's integers do.
  int64_t rest = int64_t(edFixSize->Value) - edParamSize->Value / 1024;
  for (int k = 1; k < n; ++k) rest -= Unit(k).size->Value;
  return static_cast<int32_t>(static_cast<uint32_t>(rest));
}

void TfmSetup::edFixSizeChange(TObject*) {
  // Each step fills the next unit with what is left and calls the following step: Fix, then Lun1,
  // Lun2, Lun3 and finally Lun4.
  edLun1Size->Value = RestOfDiskBefore(1);
  edLun1SizeChange(this);
}

void TfmSetup::edLun1SizeChange(TObject*) {
  edLun2Size->Value = RestOfDiskBefore(2);
  edLun2SizeChange(this);
}

void TfmSetup::edLun2SizeChange(TObject*) {
  edLun3Size->Value = RestOfDiskBefore(3);
  edLun3SizeChange(this);
}

void TfmSetup::edLun3SizeChange(TObject*) { edLun4Size->Value = RestOfDiskBefore(4); }

// ---- Flash-part lists --------------------------------------------------------------------------

void TfmSetup::LoadFlashVendors(const AnsiString& path) {
  cbFlashVendor->Items->Clear();
  cbFlashType->Items->Clear();
  if (!FileExists(path)) return;
  std::unique_ptr<TStringList> lines(new TStringList);
  // The value after "=" on each line of the vendor list becomes one item.
  TIniFile(path).ReadSectionValues("Vendor List", lines.get());
  // One update: the box takes the whole list at once.
  cbFlashVendor->Items->BeginUpdate();
  for (int i = 0; i < lines->Count; ++i) cbFlashVendor->Items->Add(lines->ValueFromIndex[i]);
  cbFlashVendor->Items->EndUpdate();
}

void TfmSetup::LoadFlashTypes(const AnsiString& path, const AnsiString& maker) {
  cbFlashType->Items->Clear();
  if (!FileExists(path)) return;
  std::unique_ptr<TStringList> lines(new TStringList);
  TMemIniFile(path).ReadSectionValues(maker, lines.get());
  cbFlashType->Items->BeginUpdate();
  for (int i = 0; i < lines->Count; ++i) {
    AnsiString value = lines->ValueFromIndex[i];
    size_t comma = value.find(',');
    // A line without a comma adds an empty item, so item i stays line i, which ParseFlashType
    // relies on when it indexes the section.
    cbFlashType->Items->Add(comma == AnsiString::npos ? AnsiString() : value.substr(0, comma));
  }
  cbFlashType->Items->EndUpdate();
  cbFlashType->ItemIndex = 0;
}

void TfmSetup::ParseFlashType(const AnsiString& path, const AnsiString& maker, int index) {
  if (!FileExists(path)) return;
  std::unique_ptr<TStringList> lines(new TStringList);
  TIniFile(path).ReadSectionValues(maker, lines.get());
  // An index out of range, or a missing part table, leaves FlashId, RamName and MpFwVersion as
  // they were.
  if (index < 0 || index >= lines->Count) return;
  PartLineFields fields = SplitPartLine(lines->ValueFromIndex[index]);
  // Fields 1 to 6 become the six ID bytes, keeping the low 8 bits of each. A field that is not a
  // number raises EConvertError, which FormCreate or the load's DeferredError receives.
  for (int i = 0; i < 6; ++i) FlashId[i] = static_cast<uint8_t>(StrToInt(fields.Fields[1 + i]));
  // The folder becomes part of a path under Rams\: only one plain name is taken.
  RamName = IsPlainFileName(fields.FolderName) ? fields.FolderName : AnsiString();
  MpFwVersion = "";
}

// ---- Configuration files -----------------------------------------------------------------------

AnsiString ConfigFilePath(const AnsiString& name) { return ExeDir + "IniFiles\\" + name + ".ini"; }

void LoadSetupIni(TfmSetup* form, const AnsiString& path) {
  // An empty name (a cleared configuration box) names no file: it loads the carried default.
  if (!ConfigName.empty() && !AcceptConfigName(form)) return;
  // The own file is used only when a name is set and its file exists; in every other case the
  // extracted default is read.
  bool ownFile = !ConfigName.empty() && FileExists(path);
  // An empty source name (the carried file is gone too) reads every key as its default.
  TMemIniFile ini(ownFile ? path : CarriedDefaultPath());
  // Records the own file's path when it lacks the Disk Setting section; otherwise it stays empty.
  // A save to that path clears it.
  form->FileWithoutDiskSetting = ownFile && !ini.SectionExists(DiskSettingSection) ? path : AnsiString();
  form->RamsDir = ExeDir + "Rams\\";
  ForceDirectories(form->RamsDir);
  // A key whose handler fails (a part line that does not convert) does not stop the rest: the
  // first error is raised once everything is loaded.
  DeferredError error;
  // Each key loads in table order, and an error from one key skips only that key.
  for (const ConfigKey& key : ConfigKeys()) error.Run([&] { LoadKey(*form, ini, key); });
  // The debug flag is read before the deferred error is raised, so it is set even when a key
  // failed.
  LoadDebugFlag(form, ini);
  error.RaiseIfAny();
}

// Builds the new content in path + ".new" and then moves it over path, so path changes only on a
// complete write. With keepOtherKeys, the copy keeps keys the table does not hold. Every failure
// removes the ".new" file, and a file error becomes "Unable to write to" path.
void ReplaceIniFile(const AnsiString& path, bool keepOtherKeys, const std::function<void(TIniFile&)>& write) {
  AnsiString next = path + ".new";
  if (keepOtherKeys && FileExists(path)) {
    if (!CopyFileA(path.c_str(), next.c_str(), FALSE)) CannotWrite(path);
  } else {
    DeleteFile(next);
    // A stale ".new" file or folder that cannot be deleted stops the save before anything is
    // written.
    if (FileExists(next) || DirectoryExists(next)) CannotWrite(path);
  }
  try {
    TIniFile ini(next);
    write(ini);
  } catch (const EIniFileException&) {
    DeleteFile(next);
    CannotWrite(path);
  } catch (...) {
    DeleteFile(next);
    throw;
  }
  if (!MoveFileExA(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFile(next);
    CannotWrite(path);
  }
}

bool SaveSetupIni(TfmSetup* form, const AnsiString& path) {
  if (!AcceptConfigName(form)) return false;
  ReplaceIniFile(path, true, [form](TIniFile& ini) {
    for (const ConfigKey& key : ConfigKeys()) SaveKey(*form, ini, key);
  });
  if (path == form->FileWithoutDiskSetting) form->FileWithoutDiskSetting.clear();  // it holds every key now
  return true;
}

void ShowSettingsInMainWindow(TfmSetup* form) {
  if (!fmMain) return;
  fmMain->lbVID->Caption = form->edVID->Text;
  fmMain->lbPID->Caption = form->edPID->Text;
  fmMain->lbVINFO->Caption = form->edVInfo->Text;
  fmMain->lbPINFO->Caption = form->edPInfo->Text;
  AnsiString fixSize = form->edFixSize->Text;
  int megabytes = 0;
  // For example, "512" shows as "512 MB", while "0" or text that is not a number shows as "Auto".
  fmMain->lbFixSize->Caption = TryStrToInt(fixSize, megabytes) && megabytes != 0 ? fixSize + " MB" : AnsiString("Auto");
  fmMain->lbVERINFO->Caption = form->edVer->Text;
  // In auto-detect mode identification fills them per drive.
  bool manual = !form->chkAuto->Checked;
  fmMain->lbRamName->Caption = manual ? form->RamName : AnsiString();
  fmMain->lbMPFwVer->Caption = manual ? form->MpFwVersion : AnsiString();
}

void TakeSerialFromMain(TfmSetup* form, const AnsiString&) {
  // Runs on the GUI thread through Synchronize, copying the main window's Label13 caption into
  // SerialValue and edSN1.
  TThread::Synchronize(nullptr, [form] {
    form->SerialValue = fmMain ? AnsiString(fmMain->Label13->Caption) : AnsiString();
    form->edSN1->Text = form->SerialValue;
  });
}

void StoreSerialValue(TfmSetup*, const AnsiString&) {}

int ChipEnablesOfMemNumber(int itemIndex) {
  constexpr int ItemChipEnables[] = {0, 1, 2, 4};
  // For example, item 3 gives 4; an index of -1 or 4 gives -1.
  if (itemIndex < 0 || itemIndex >= int(std::size(ItemChipEnables))) return -1;
  return ItemChipEnables[itemIndex];
}

}  // namespace Fabreset
