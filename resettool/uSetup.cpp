// The settings window Fabreset::TfmSetup and the configuration files.
#include "resettool/uSetup.h"

#include <cstring>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "classlib/Classes.h"
#include "classlib/Dialogs.h"
#include "classlib/IniFiles.h"
#include "driveaccess/Ucmdset.h"
#include "driveaccess/Umdes.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/uMain.h"

namespace Fabreset {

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
const char* const PartTableName = "HWConfig.INI";

constexpr int LabelWidth = 110;
constexpr int RowHeight = 24;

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

TLabel* PlaceLabel(TfmSetup* form, TWinControl* parent, int tag, const char* text, int left, int top) {
  TLabel* label = Place<TLabel>(form, parent, nullptr, left, top + 3, LabelWidth, 18, tag);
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
  edit->MaxLength = maxLength;
  return edit;
}

TEdit* PlaceEdit(TfmSetup* form, TWinControl* parent, const AnsiString& name, int left, int top, int width,
                 int maxLength) {
  TEdit* edit = Place<TEdit>(form, parent, name.c_str(), left, top, width, 21);
  edit->MaxLength = maxLength;
  return edit;
}

const AnsiString& LanguageText(TextSection section, int number) {
  static const AnsiString none;
  if (!ProgramStrings || number < 0 || number >= TProgramString::TextCount) return none;
  switch (section) {
    case TextSection::String: return ProgramStrings->String[number];
    case TextSection::Hint: return ProgramStrings->Hint[number];
    case TextSection::Message: return ProgramStrings->Message[number];
  }
  return none;
}

// A ConfigName that could leave IniFiles\ or ImageFiles\ is refused before it reaches a path;
// an empty one (a cleared configuration box) quietly when asked.
bool AcceptConfigName(TfmSetup* form, bool quietWhenEmpty) {
  if (IsPlainFileName(ConfigName)) return true;
  if (!(ConfigName.empty() && quietWhenEmpty))
    form->ShowWarningBox(LanguageText(TextSection::String, 200),
                         FormatText(LanguageText(TextSection::Message, MsgConfigNameRefused), {ConfigName}));
  return false;
}

AnsiString CarriedDefaultPath() { return fmMain ? fmMain->InEXE1->GetFileName() : AnsiString(); }

AnsiString ImageFolder() { return ExeDir + "ImageFiles\\" + ConfigName + "\\"; }

// A step of the load whose conversion error must not stop the rest of the load: the first such
// error is kept and raised once everything else is loaded.
class DeferredError {
 public:
  template <class Step>
  void Run(Step step) {
    try {
      step();
    } catch (const Exception&) {
      if (!first_) first_ = std::current_exception();
    }
  }
  void RaiseIfAny() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

void LoadModes(TfmSetup* form, const TIniFile& ini) {
  const char* s = "MP Setting";
  form->cbNGMPType->ItemIndex = ini.ReadInteger(s, "NGMPType", 0);
  form->cbDGMPType->ItemIndex = ini.ReadInteger(s, "DGMPType", 0);
  form->cbScanType->ItemIndex = ini.ReadInteger(s, "ScanType", 0);
  form->cbScanPattern->ItemIndex = ini.ReadInteger(s, "ScanPattern", 0);
  form->cbECC->ItemIndex = ini.ReadInteger(s, "ECC", 0);
  // Checking the button that was not checked runs its click handler.
  if (ini.ReadBool(s, "DGFW", true))
    form->rbDGFW->Checked = true;
  else
    form->rbNGFW->Checked = true;
}

void LoadFlash(TfmSetup* form, const TIniFile& ini, DeferredError& error) {
  const char* s = "Flash Setting";
  error.Run([&] { form->chkAuto->Checked = ini.ReadBool(s, "AutoDetect", true); });
  error.Run([&] {
    form->cbFlashVendor->ItemIndex = ini.ReadInteger(s, "FlashVendor", 0);
    form->cbFlashVendorChange(form);
  });
  error.Run([&] {
    form->cbFlashType->ItemIndex = ini.ReadInteger(s, "FlashType", 0);
    form->cbFlashTypeChange(form);
  });
  form->cbMemNumber->ItemIndex = ini.ReadInteger(s, "MemNumber", 0);
  form->cbFlashChannel->ItemIndex = ini.ReadInteger(s, "FlashChannel", 0);
  form->cbFlashSpeed->ItemIndex = ini.ReadInteger(s, "FlashSpeed", 0);
}

void LoadFormat(TfmSetup* form, const TIniFile& ini) {
  const char* s = "Format Setting";
  form->cbFlTest->ItemIndex = ini.ReadInteger(s, "FormatMode", 0);
  form->edResBlock->Value = ini.ReadInteger(s, "ReserveBlock", 0);
  form->edFixSize->Value = ini.ReadInteger(s, "FixSize", 0);
  form->edParamSize->Value = ini.ReadInteger(s, "ParamSize", 0);
}

void LoadUnit(TfmSetup* form, const TIniFile& ini, int n, bool boot) {
  const char* s = "Disk Setting";
  AnsiString lun = "Lun" + IntToStr(n);
  TfmSetup::UnitControls u = form->Unit(n);
  u.vendor->Text = ini.ReadString(s, lun + "VID", "USB NAND");
  u.product->Text = ini.ReadString(s, lun + "PID", "FLASH DISK");
  u.revision->Text = ini.ReadString(s, lun + "Ver", "2.00");
  u.label->Text = ini.ReadString(s, lun + "Lable", "");
  u.size->Value = ini.ReadInteger(s, lun + "Size", 0);
  u.type->ItemIndex = ini.ReadInteger(s, lun + "Type", 1);
  if (n == 1 && boot) {
    *u.path = ImageFolder() + "Boot.img";
    return;
  }
  *u.path = ImageFolder() + "FS" + IntToStr(n) + "\\";
  ForceDirectories(*u.path);  // a folder that cannot be made is not an error of the load
}

void LoadDisk(TfmSetup* form, const TIniFile& ini) {
  const char* s = "Disk Setting";
  form->cbDiskNumber->ItemIndex = ini.ReadInteger(s, "LunNamber", 0);
  form->cbDiskNumberChange(form);
  bool boot = ini.ReadBool(s, "BootFunction", false);
  form->chkBoot->Checked = boot;
  // Each stored size is set after the size chains that the units before it started.
  for (int n = 1; n <= 4; ++n) LoadUnit(form, ini, n, boot);
}

void LoadDevice(TfmSetup* form, const TIniFile& ini) {
  const char* s = "Device Setting";
  form->edVID->Text = IntToHex(ini.ReadInteger(s, "VendorID", 0), 4);
  form->edPID->Text = IntToHex(ini.ReadInteger(s, "ProductID", 0), 4);
  form->edVInfo->Text = ini.ReadString(s, "VendorInfo", "USB Mass");
  form->edPInfo->Text = ini.ReadString(s, "ProductInfo", "Storage");
  form->edVer->Text = ini.ReadString(s, "VersionInfo", "2.00");
}

void LoadLeds(TfmSetup* form, const TIniFile& ini) {
  form->cbLED1->ItemIndex = ini.ReadInteger("LED Setting", "LEDIdle", 0);
  form->cbLED3->ItemIndex = ini.ReadInteger("LED Setting", "LEDBusy", 0);
}

void LoadDebugFlag(TfmSetup* form, const TIniFile& ini) {
  const char* s = "External Setting";
  form->DebugLog = ini.ValueExists(s, "Debug") && ini.ReadString(s, "Debug", "") == DebugCode;
}

// The save list, in file order.
void WriteSettings(TfmSetup* form, TIniFile& ini) {
  const char* mp = "MP Setting";
  ini.WriteInteger(mp, "NGMPType", form->cbNGMPType->ItemIndex);
  ini.WriteInteger(mp, "DGMPType", form->cbDGMPType->ItemIndex);
  ini.WriteInteger(mp, "ScanType", form->cbScanType->ItemIndex);
  ini.WriteInteger(mp, "ScanPattern", form->cbScanPattern->ItemIndex);
  ini.WriteInteger(mp, "ECC", form->cbECC->ItemIndex);
  ini.WriteBool(mp, "DGFW", form->rbDGFW->Checked);
  const char* flash = "Flash Setting";
  ini.WriteBool(flash, "AutoDetect", form->chkAuto->Checked);
  ini.WriteInteger(flash, "FlashVendor", form->cbFlashVendor->ItemIndex);
  ini.WriteInteger(flash, "FlashType", form->cbFlashType->ItemIndex);
  ini.WriteInteger(flash, "MemNumber", form->cbMemNumber->ItemIndex);
  ini.WriteInteger(flash, "FlashChannel", form->cbFlashChannel->ItemIndex);
  ini.WriteInteger(flash, "FlashSpeed", form->cbFlashSpeed->ItemIndex);
  const char* format = "Format Setting";
  ini.WriteInteger(format, "FormatMode", form->cbFlTest->ItemIndex);
  ini.WriteInteger(format, "ReserveBlock", form->edResBlock->Value);
  ini.WriteInteger(format, "FixSize", form->edFixSize->Value);
  ini.WriteInteger(format, "ParamSize", form->edParamSize->Value);
  const char* disk = "Disk Setting";
  ini.WriteInteger(disk, "LunNamber", form->cbDiskNumber->ItemIndex);
  ini.WriteBool(disk, "BootFunction", form->chkBoot->Checked);
  for (int n = 1; n <= 4; ++n) {
    AnsiString lun = "Lun" + IntToStr(n);
    TfmSetup::UnitControls u = form->Unit(n);
    ini.WriteString(disk, lun + "VID", u.vendor->Text);
    ini.WriteString(disk, lun + "PID", u.product->Text);
    ini.WriteString(disk, lun + "Ver", u.revision->Text);
    ini.WriteString(disk, lun + "Lable", u.label->Text);
    ini.WriteInteger(disk, lun + "Size", u.size->Value);
    ini.WriteInteger(disk, lun + "Type", u.type->ItemIndex);
  }
  ini.WriteString("Serial Setting", "StartValue", form->edSN1->Text);
  const char* device = "Device Setting";
  ini.WriteInteger(device, "VendorID", StrToInt("0x" + AnsiString(form->edVID->Text)));
  ini.WriteInteger(device, "ProductID", StrToInt("0x" + AnsiString(form->edPID->Text)));
  ini.WriteString(device, "VendorInfo", form->edVInfo->Text);
  ini.WriteString(device, "ProductInfo", form->edPInfo->Text);
  ini.WriteString(device, "VersionInfo", form->edVer->Text);
  ini.WriteInteger("LED Setting", "LEDIdle", form->cbLED1->ItemIndex);
  ini.WriteInteger("LED Setting", "LEDBusy", form->cbLED3->ItemIndex);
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
  btnOK = Place<TButton>(this, this, "btnOK", 620, 416, 80, 25, 116);
  btnOK->Caption = "OK";
  btnCancel = Place<TButton>(this, this, "btnCancel", 706, 416, 80, 25, 117);
  btnCancel->Caption = "Cancel";
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  InstallIdentifySettings(&identificationReader_);
}

TfmSetup::~TfmSetup() { RemoveIdentifySettings(&identificationReader_); }

bool TfmSetup::IdentificationReader::AutoDetect() const { return form_.chkAuto->Checked; }
int TfmSetup::IdentificationReader::ExpectedChipEnables() const {
  return ChipEnablesOfMemNumber(form_.cbMemNumber->ItemIndex);
}
void TfmSetup::IdentificationReader::ManualFlashId(uint8_t out[6]) const {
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
  int x = 10 + LabelWidth, y = 42;
  PlaceLabel(this, gbFlash, 202, "Maker", 10, y);
  cbFlashVendor = PlaceList(this, gbFlash, "cbFlashVendor", 0, csDropDownList, {}, x, y, 250, false);
  cbFlashVendor->OnChange = [this](TObject* s) { cbFlashVendorChange(s); };
  PlaceLabel(this, gbFlash, 203, "Part", 10, y += RowHeight);
  cbFlashType = PlaceList(this, gbFlash, "cbFlashType", 0, csDropDownList, {}, x, y, 250, false);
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
  rbNGFW = Place<TRadioButton>(this, gbMP, "rbNGFW", 10, 18, 110, 20);
  rbNGFW->Caption = "Normal grade";
  rbNGFW->Checked = true;
  rbNGFW->OnClick = [this](TObject* s) { rbNGFWClick(s); };
  rbDGFW = Place<TRadioButton>(this, gbMP, "rbDGFW", 124, 18, 100, 20);
  rbDGFW->Caption = "Down grade";
  rbDGFW->OnClick = [this](TObject* s) { rbDGFWClick(s); };
  cbBuildDFTable = Place<TCheckBox>(this, gbMP, "cbBuildDFTable", 228, 18, 150, 20);
  cbBuildDFTable->Caption = "Normal Build DF Table";
  cbBuildDFTable->Checked = true;
  auto mpTypes = {MpTypeItems[0], MpTypeItems[1], MpTypeItems[2], MpTypeItems[3], MpTypeItems[4], MpTypeItems[5]};
  int x = 10 + LabelWidth, y = 42;
  PlaceLabel(this, gbMP, 301, "NG mode", 10, y);
  cbNGMPType = PlaceList(this, gbMP, "cbNGMPType", 302, csDropDown, mpTypes, x, y, 250, true);
  PlaceLabel(this, gbMP, 308, "DG mode", 10, y += RowHeight);
  cbDGMPType = PlaceList(this, gbMP, "cbDGMPType", 307, csDropDown, mpTypes, x, y, 250, false);
  PlaceLabel(this, gbMP, 303, "Scan mode", 10, y += RowHeight);
  cbScanType = PlaceList(this, gbMP, "cbScanType", 304, csDropDown, {StandardModeItem}, x, y, 250, false);
  PlaceLabel(this, gbMP, 305, "Scan pattern", 10, y += RowHeight);
  cbScanPattern = PlaceList(this, gbMP, "cbScanPattern", 306, csDropDown, {"Random", "Sequence", "55AA"}, x, y, 250,
                            false);
}

void TfmSetup::BuildFormatGroup() {
  gbFormat = Place<TGroupBox>(this, this, "gbFormat", 8, 356, 380, 90, 206);
  gbFormat->Caption = "Format";
  PlaceLabel(this, gbFormat, 207, "Format mode", 10, 16);
  cbFlTest = PlaceList(this, gbFormat, "cbFlTest", 208, csDropDownList, {HighLevelFormatItem, PhysicalScanItem},
                       10 + LabelWidth, 16, 250, false);
  Label12 = PlaceLabel(this, gbFormat, 209, "Reserved blocks", 10, 40);
  Label12->Name = "Label12";
  edResBlock = PlaceNumber(this, gbFormat, "edResBlock", etDecimal, 10 + LabelWidth, 40, 60);
  edResBlock->Enabled = false;
  PlaceLabel(this, gbFormat, 210, "Fixed MB", 190, 40);
  edFixSize = PlaceNumber(this, gbFormat, "edFixSize", etDecimal, 300, 40, 70);
  edFixSize->OnChange = [this](TObject* s) { edFixSizeChange(s); };
  PlaceLabel(this, gbFormat, 211, "Hidden KB", 10, 64);
  edParamSize = PlaceNumber(this, gbFormat, "edParamSize", etDecimal, 10 + LabelWidth, 64, 60);
  edParamSize->Enabled = false;
}

void TfmSetup::BuildDiskGroup() {
  gbDisk = Place<TGroupBox>(this, this, "gbDisk", 396, 8, 390, 220, 219);
  gbDisk->Caption = "Disk";
  PlaceLabel(this, gbDisk, 220, "Units", 10, 16);
  cbDiskNumber = PlaceList(this, gbDisk, "cbDiskNumber", 0, csDropDownList, {"1", "2", "3"}, 10 + LabelWidth, 16, 60,
                           true);
  cbDiskNumber->OnChange = [this](TObject* s) { cbDiskNumberChange(s); };
  chkBoot = Place<TCheckBox>(this, gbDisk, "chkBoot", 200, 18, 180, 20, 251);
  chkBoot->Caption = "Boot image";
  chkBoot->Enabled = false;
  PageControl1 = Place<TPageControl>(this, gbDisk, "PageControl1", 8, 42, 374, 172);
  TTabSheet** sheets[] = {&TabSheet1, &TabSheet2, &TabSheet3, &TabSheet4};
  const int sheetTags[] = {221, 222, 223, 250};
  for (int n = 1; n <= 4; ++n) {
    TTabSheet* sheet = new TTabSheet(this);
    sheet->Name = "TabSheet" + IntToStr(n);
    sheet->Tag = sheetTags[n - 1];
    sheet->Caption = "Lun" + IntToStr(n);
    sheet->PageControl = PageControl1;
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
  label->Enabled = n == 4;
  PlaceLabel(this, sheet, 228, "Size MB", 10, y += RowHeight);
  TumNumberEdit* size = PlaceNumber(this, sheet, (lun + "Size").c_str(), etDecimal, x, y, 80);
  PlaceLabel(this, sheet, 229, "Type", 10, y += RowHeight);
  AnsiString typeName = "cbLun" + IntToStr(n) + "Type";
  bool cdromItem = n == 1 || n == 4;
  TComboBox* type = cdromItem ? PlaceList(this, sheet, typeName.c_str(), n == 1 ? 230 : 252, csDropDownList,
                                          {RemovableItem, CdromItem}, x, y, 160, true)
                              : PlaceList(this, sheet, typeName.c_str(), 252, csDropDownList, {RemovableItem}, x, y,
                                          160, true);
  switch (n) {
    case 1:
      edLun1VInf = vendor, edLun1PInf = product, edLun1Ver = revision, edLun1Val = label;
      edLun1Size = size, cbLun1Type = type;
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
  gbDevice = Place<TGroupBox>(this, this, "gbDevice", 396, 232, 390, 126, 212);
  gbDevice->Caption = "Device";
  int x1 = 10 + LabelWidth, x2 = 200 + LabelWidth;
  PlaceLabel(this, gbDevice, 213, "Vendor ID", 10, 16);
  edVID = PlaceNumber(this, gbDevice, "edVID", etHexadecimal, x1, 16, 60, 4);
  PlaceLabel(this, gbDevice, 214, "Product ID", 200, 16);
  edPID = PlaceNumber(this, gbDevice, "edPID", etHexadecimal, x2, 16, 60, 4);
  PlaceLabel(this, gbDevice, 215, "Vendor text", 10, 40);
  edVInfo = PlaceEdit(this, gbDevice, "edVInfo", x1, 40, 70, 8);
  PlaceLabel(this, gbDevice, 216, "Product text", 200, 40);
  edPInfo = PlaceEdit(this, gbDevice, "edPInfo", x2, 40, 70, 16);
  PlaceLabel(this, gbDevice, 217, "Version", 10, 64);
  edVer = PlaceEdit(this, gbDevice, "edVer", x1, 64, 60, 4);
  PlaceLabel(this, gbDevice, 218, "Serial", 10, 88);
  edSN1 = PlaceNumber(this, gbDevice, "edSN1", etHexadecimal, x1, 88, 130, 14);
  PlaceLabel(this, gbDevice, 0, "Dec", x1 + 136, 88);
}

void TfmSetup::BuildLedGroup() {
  gbLED = Place<TGroupBox>(this, this, "gbLED", 396, 362, 390, 50, 231);
  gbLED->Caption = "LED";
  auto items = {LedItems[0], LedItems[1], LedItems[2], LedItems[3]};
  PlaceLabel(this, gbLED, 232, "Idle", 10, 18);
  cbLED1 = PlaceList(this, gbLED, "cbLED1", 237, csDropDownList, items, 70, 18, 110, false);
  PlaceLabel(this, gbLED, 234, "Busy", 196, 18);
  cbLED3 = PlaceList(this, gbLED, "cbLED3", 237, csDropDownList, items, 256, 18, 110, false);
}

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
  LoadFlashVendors(ExeDir + PartTableName);
  cbFlashVendor->ItemIndex = 0;
  cbFlashVendorChange(this);
  cbFlashVendor->ItemIndex = 0;
  cbFlashType->ItemIndex = 0;
  cbFlashTypeChange(this);
}

void TfmSetup::chkAutoClick(TObject*) {
  bool manual = !chkAuto->Checked;
  for (TComboBox* box : {cbFlashType, cbFlashVendor, cbMemNumber, cbFlashChannel, cbFlashSpeed}) box->Enabled = manual;
  cbFlashVendorChange(this);
}

void TfmSetup::rbNGFWClick(TObject*) {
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
  if (index >= 0 && index <= 2) {
    TabSheet2->TabVisible = index >= 1;
    TabSheet3->TabVisible = index >= 2;
    TabSheet4->TabVisible = false;
  }
  edLun1SizeChange(this);
}

int TfmSetup::RestOfDiskBefore(int n) {
  // 32-bit arithmetic of the stored values, wrapping like the form's integers do.
  int64_t rest = int64_t(edFixSize->Value) - edParamSize->Value / 1024;
  for (int k = 1; k < n; ++k) rest -= Unit(k).size->Value;
  return static_cast<int32_t>(static_cast<uint32_t>(rest));
}

void TfmSetup::edFixSizeChange(TObject*) {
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
  TIniFile(path).ReadSectionValues("Vendor List", lines.get());
  for (int i = 0; i < lines->Count; ++i) cbFlashVendor->Items->Add(lines->ValueFromIndex[i]);
}

void TfmSetup::LoadFlashTypes(const AnsiString& path, const AnsiString& maker) {
  cbFlashType->Items->Clear();
  if (!FileExists(path)) return;
  std::unique_ptr<TStringList> lines(new TStringList);
  TIniFile(path).ReadSectionValues(maker, lines.get());
  for (int i = 0; i < lines->Count; ++i) {
    AnsiString value = lines->ValueFromIndex[i];
    size_t comma = value.find(',');
    cbFlashType->Items->Add(comma == AnsiString::npos ? AnsiString() : value.substr(0, comma));
  }
  cbFlashType->ItemIndex = 0;
}

void TfmSetup::ParseFlashType(const AnsiString& path, const AnsiString& maker, int index) {
  if (!FileExists(path)) return;
  std::unique_ptr<TStringList> lines(new TStringList);
  TIniFile(path).ReadSectionValues(maker, lines.get());
  if (index < 0 || index >= lines->Count) return;
  PartLineFields fields = SplitPartLine(lines->ValueFromIndex[index]);
  for (int i = 0; i < 6; ++i) FlashId[i] = static_cast<uint8_t>(StrToInt(fields.Fields[1 + i]));
  // The folder becomes part of a path under Rams\: only one plain name is taken.
  RamName = IsPlainFileName(fields.FolderName) ? fields.FolderName : AnsiString();
  MpFwVersion = "";
}

// ---- Configuration files -----------------------------------------------------------------------

AnsiString ConfigFilePath(const AnsiString& name) { return ExeDir + "IniFiles\\" + name + ".ini"; }

void LoadSetupIni(TfmSetup* form, const AnsiString& path) {
  if (!AcceptConfigName(form, true)) return;
  // An empty source name (the carried file is gone too) reads every key as its default.
  TIniFile ini(FileExists(path) ? path : CarriedDefaultPath());
  form->RamsDir = ExeDir + "Rams\\";
  ForceDirectories(form->RamsDir);
  DeferredError flashError;
  LoadModes(form, ini);
  LoadFlash(form, ini, flashError);
  LoadFormat(form, ini);
  LoadDisk(form, ini);
  form->edSN1->Text = fmMain ? AnsiString(fmMain->Label13->Caption) : AnsiString();
  LoadDevice(form, ini);
  LoadLeds(form, ini);
  LoadDebugFlag(form, ini);
  flashError.RaiseIfAny();
}

void SaveSetupIni(TfmSetup* form, const AnsiString& path) {
  if (!AcceptConfigName(form, false)) return;
  // Written beside the file, then put in its place, so that a failure leaves the old file whole.
  AnsiString next = path + ".new";
  if (FileExists(path)) {
    if (!CopyFileA(path.c_str(), next.c_str(), FALSE)) CannotWrite(path);
  } else {
    DeleteFile(next);
  }
  try {
    TIniFile ini(next);
    WriteSettings(form, ini);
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

void TakeSerialFromMain(TfmSetup* form, const AnsiString&) {
  TThread::Synchronize(nullptr, [form] {
    form->SerialValue = fmMain ? AnsiString(fmMain->Label13->Caption) : AnsiString();
    form->edSN1->Text = form->SerialValue;
  });
}

void StoreSerialValue(TfmSetup*, const AnsiString&) {}

int ChipEnablesOfMemNumber(int itemIndex) {
  constexpr int ItemChipEnables[] = {0, 1, 2, 4};
  if (itemIndex < 0 || itemIndex >= int(std::size(ItemChipEnables))) return -1;
  return ItemChipEnables[itemIndex];
}

}  // namespace Fabreset
