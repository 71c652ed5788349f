// The initial table byte for byte (expected bytes written from the table's layout by offset, not
// from the code), FlashFlags, the serial counter, and a rig drive restarted on the table.
#include <gtest/gtest.h>

#include <cstring>

#include "driveaccess/Vendor_cmd.h"
#include "tests/resettool/RunFixture.h"

namespace resettool_test {
namespace {

using Bytes = std::vector<uint8_t>;

void Be32(Bytes& t, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) t[at + i] = uint8_t(v >> (24 - 8 * i));
}
void Text16(Bytes& t, size_t at, const std::string& s, size_t pad) {
  for (size_t i = 0; i < std::max(s.size(), pad); ++i) t[at + 2 * i] = uint8_t(i < s.size() ? s[i] : ' ');
}
void Ascii(Bytes& t, size_t at, const std::string& s) { std::memcpy(&t[at], s.data(), s.size()); }
void Put(Bytes& t, size_t at, std::initializer_list<uint8_t> bytes) { std::copy(bytes.begin(), bytes.end(), t.begin() + at); }

// The fixed part of every table of these cases.
Bytes Common(uint32_t flash, uint32_t disk, uint32_t param, std::array<uint32_t, 4> luns) {
  Bytes t(2048, 0);
  Be32(t, 512, flash);
  Be32(t, 516, disk);
  Be32(t, 520, param);
  for (int n = 0; n < 4; ++n) Be32(t, 524 + 4 * n, luns[n]);
  for (int i = 540; i < 556; ++i) t[i] = 3;
  Put(t, 1028, {0x75, 0x19, 0x82, 0x13});  // 0x1975, 0x1382 little-endian
  Put(t, 1032, {2 * 3 + 2, 3});
  Text16(t, 1034, "USB", 20);
  Put(t, 1080, {2 * 12 + 2, 3});
  Text16(t, 1082, "Mass Storage", 20);
  Put(t, 1128, {2 * 10 + 2, 3});
  Text16(t, 1130, "SN00000099", 0);
  Put(t, 1450, {0x10, 0x00, 2, 1, 3, 22});  // reserved 16, speed 2, LED codes 1 and 3, serial length
  for (int i = 1456; i < 1536; ++i) t[i] = 0xFF;
  return t;
}

void Inquiry(Bytes& t, int unit, uint8_t type, const std::string& v, const std::string& p, const std::string& r) {
  size_t at = 1177 + 36 * size_t(unit);
  Put(t, at, {type, 0x80, 2, 2, 0x1F});
  Ascii(t, at + 8, v);
  Ascii(t, at + 16, p);
  Ascii(t, at + 32, r);
}

// A CdromRecord at offset at: its last sector and lead-out start (both given as their four bytes)
// in the fixed READ TOC answers of a one-track data disc.
void CdromRecordAt(Bytes& t, size_t at, std::array<uint8_t, 4> last, std::array<uint8_t, 4> leadOut) {
  std::copy(last.begin(), last.end(), t.begin() + long(at));
  Put(t, at + 4, {0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x14, 0xAA, 0x00});
  std::copy(leadOut.begin(), leadOut.end(), t.begin() + long(at) + 20);
  Put(t, at + 24, {0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2E, 0x01, 0x01});
  Put(t, at + 40, {0x01, 0x14, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
  Put(t, at + 51, {0x01, 0x14, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
  Put(t, at + 62, {0x01, 0x14, 0x00, 0xA2, 0x00, 0x00, 0x00});
  std::copy(leadOut.begin(), leadOut.end(), t.begin() + long(at) + 69);
  Put(t, at + 73, {0x01, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00});
}

// The offsets where two tables differ, for a readable failure.
std::string Differences(const Bytes& a, const Bytes& b) {
  std::string out;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) out += std::to_string(i) + ":" + std::to_string(a[i]) + "/" + std::to_string(b[i]) + " ";
  return out;
}

class InitialTableFixture : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    Fabreset::fmMain->Label13->Caption = "SN00000099";
    worker.DeviceIndex = 0;
    RunSettings& s = worker.Settings;
    s.VendorId = 0x31975;  // only the low 16 bits reach the table
    s.ProductId = 0x1382;
    s.VendorInfo = "USB";
    s.ProductInfo = "Mass Storage";
    s.ReserveBlock = 16;
    s.FlashSpeed = 2;
    s.LedIdle = 0;
    s.LedBusy = 1;
  }
  Bytes Build() {
    Bytes t(2048, 0xEE);
    EXPECT_EQ(worker.DoPrepareInitialTable(t.data()), 0);
    return t;
  }
  ThFormat worker{true};
};

TEST_F(InitialTableFixture, CdromAndRemovableUnit) {
  RunSettings& s = worker.Settings;
  s.DiskNumber = 1;
  s.Units[0] = {1, 8, "Lockwrdn", "CD Drive", "1.00"};
  s.Units[1] = {0, 0, "Nuvella", "Protected Area long text", "2.0"};
  worker.FlashSectors = 491520;
  worker.DiskSectors = 491520;
  worker.ParamSectors = 0;
  worker.LunSectors[0] = 16384;
  worker.LunSectors[1] = 475136;
  Bytes expected = Common(491520, 491520, 0, {16384, 475136, 0, 0});
  expected[1176] = 1;
  Inquiry(expected, 0, 5, "Lockwrdn", "CD Drive        ", "1.00");
  Inquiry(expected, 1, 0, "Nuvella ", "Protected Area l", "2.0 ");
  // CdromRecord of unit 1: last sector 16383, lead-out 16534 frames = 0 h 3 min 40 s 34 f.
  CdromRecordAt(expected, 1536, {0x00, 0x00, 0x3F, 0xFF}, {0x00, 0x03, 0x28, 0x22});
  Bytes built = Build();
  EXPECT_EQ(built, expected) << Differences(built, expected);
  // The serial was advanced for the next drive; the table holds the one taken.
  EXPECT_EQ(Fabreset::fmSetup->SerialValue, "SN00000100");
}

TEST_F(InitialTableFixture, FourRemovableUnitsWithLongAndUnprintableTexts) {
  RunSettings& s = worker.Settings;
  s.DiskNumber = 3;
  s.VendorInfo = "A Vendor Name Longer Than Twenty";
  s.ProductInfo = "Tab\there";
  Fabreset::fmMain->Label13->Caption = "123456789012345678901234567";  // 27 characters
  s.LedIdle = -1;  // no item: 0xFF as the Part's arithmetic gives
  for (int n = 0; n < 4; ++n) s.Units[n] = {0, 0, "V" + std::to_string(n), "P", "R"};
  worker.FlashSectors = worker.DiskSectors = 4000;
  worker.ParamSectors = 2048;
  for (int n = 0; n < 4; ++n) worker.LunSectors[n] = 488;
  Bytes expected = Common(4000, 4000, 2048, {488, 488, 488, 488});
  Put(expected, 1032, {2 * 20 + 2, 3});
  Text16(expected, 1034, "A Vendor Name Longer", 20);
  Put(expected, 1080, {2 * 8 + 2, 3});
  Text16(expected, 1082, "Tab?here", 20);
  Put(expected, 1128, {2 * 23 + 2, 3});
  Text16(expected, 1130, "12345678901234567890123", 0);
  expected[1453] = 0xFF;
  expected[1455] = 2 * 23 + 2;  // states the serial as written
  expected[1176] = 3;
  for (int n = 0; n < 4; ++n) Inquiry(expected, n, 0, "V" + std::to_string(n) + "      ", "P               ", "R   ");
  Bytes built = Build();
  EXPECT_EQ(built, expected) << Differences(built, expected);
}

// A CD-ROM type on unit 4 gets its record even when the table has one unit, from the size that unit
// never got (0): last sector FF FF FF FF, lead-out at 150 frames (0 h 0 min 2 s 0 f).
TEST_F(InitialTableFixture, CdromRecordOfAUnitBeyondTheCount) {
  RunSettings& s = worker.Settings;
  s.DiskNumber = 0;
  s.Units[0] = {0, 0, "Nuvella", "Disk", "1.00"};
  s.Units[3].Type = 1;
  worker.FlashSectors = worker.DiskSectors = 61440;
  worker.LunSectors[0] = 61440;
  Bytes expected = Common(61440, 61440, 0, {61440, 0, 0, 0});
  Inquiry(expected, 0, 0, "Nuvella ", "Disk            ", "1.00");
  CdromRecordAt(expected, 1788, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x02, 0x00});
  Bytes built = Build();
  EXPECT_EQ(built, expected) << Differences(built, expected);
}

TEST(FlashFlags, FromGeometry) {
  struct Case {
    int pages, pageSize, channels, option1, option2;
    uint8_t flags;
  } cases[] = {{128, 4096, 2, 4, 1, 0xA7}, {64, 2048, 1, 0, 0, 0x10}, {256, 8192, 1, 2, 0, 0xC2},
               {192, 4096, 1, 0, 1, 0xA1}, {64, 512, 2, 3, 2, 0x04}};
  for (const Case& c : cases) {
    FlashInfo info{};
    info.PagesPerBlock = c.pages;
    info.PageSize = c.pageSize;
    info.Channels = uint8_t(c.channels);
    info.PartOption1 = uint8_t(c.option1);
    info.PartOption2 = uint8_t(c.option2);
    ThFormat worker(true);
    worker.BuildFlashFlags(info);
    EXPECT_EQ(worker.FlashFlags, c.flags) << c.pages << " " << c.pageSize;
  }
}

TEST(SerialCounter, CountsLikeADecimalCounter) {
  const std::pair<const char*, const char*> cases[] = {
      {"0001", "0002"}, {"0009", "0010"}, {"A9", "00"}, {"999", "000"}, {"12Z", "130"}, {"", ""}, {"SN~", "000"}, {"SN8", "SN9"},
      // The last byte of 7-bit ASCII is above "9" too, carry and all; bytes beyond it only count up.
      {"1\x7F", "20"}, {"1\x80", "1\x81"}, {"\x7F\x7F", "00"}, {"A\xA4", "A\xA5"}, {"/", "0"}};
  for (auto& [from, to] : cases) EXPECT_EQ(AdvanceSerial(from), to) << from;
}

// A rig drive given the table through the whole normal-grade chain comes back with its identity.
TEST_F(InitialTableFixture, RigDriveComesBackWithTheTablesIdentity) {
  std::string serial = PlugAndOpen("KT2G");
  Fabreset::TfmSetup& s = *Fabreset::fmSetup;
  s.cbDiskNumber->ItemIndex = 1;
  s.edLun1Size->Value = 40;
  s.edLun1VInf->Text = "Lockwrdn";
  s.edLun1PInf->Text = "Public";
  s.edLun1Ver->Text = "3.10";
  s.edLun2VInf->Text = "Lockwrdn";
  s.edLun2PInf->Text = "Private";
  s.edLun2Ver->Text = "3.11";
  s.edParamSize->Value = 1024;
  EXPECT_EQ(Run({ResetGrade::Normal, ResetTypeScannedBefore}), "PASS") << Status();
  sim::Drive& d = *program.rig.machine().drive(serial);
  EXPECT_EQ(d.usb.vendorId, s.edVID->Value);
  EXPECT_EQ(d.usb.productId, s.edPID->Value);
  EXPECT_EQ(d.usb.serialNumber, serial);
  ASSERT_EQ(d.units.size(), 2u);
  EXPECT_EQ(d.units[0].firstSector, 2048u);
  EXPECT_EQ(d.units[0].sectorCount, 40u * 2048);
  EXPECT_EQ(d.units[1].sectorCount, 491520u - 2048 - 40 * 2048);
  EXPECT_EQ(d.units[0].product, "Public          ");
  EXPECT_EQ(d.units[1].revision, "3.11");
  EXPECT_NE(d.units[0].letter, 0);
}

}  // namespace
}  // namespace resettool_test
