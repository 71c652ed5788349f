// TInEXE: the carried file written to a path or a temporary file, and damaged carried data.
#include <gtest/gtest.h>

#include <cstdlib>

#include "classlib/InExe.h"
#include "classlib/SysUtils.h"
#include "tests/support/RigFolder.h"

namespace {

const std::string DefaultConfig =
    "[Disk Setting]\r\nFixSize=0\r\nLunNamber=0\r\n\r\n[Device Setting]\r\nVendorID=6645\r\nProductID=4994\r\n";

class InExeTest : public testing::Test {
 protected:
  // Points TMPDIR at the rig folder's host path, so the files Extract makes land where the tests
  // check for them. It keeps the old value, and whether there was one, for the destructor.
  InExeTest() {
    // The temporary folder of this test's rig, so that nothing is left in the host's.
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", dir.host("").c_str(), 1);
  }
  // Puts TMPDIR back as it was: the old value is set again, or the variable is removed if it was
  // unset before, so later tests see the host's own setting.
  ~InExeTest() override {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Hands the string's bytes to the carried object as its packed data. Every test calls this
  // before it saves or extracts.
  void Carry(const std::string& packed) {
    carried.SetPackedData(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
  }
  testing_support::RigFolder dir;
  TInEXE carried{nullptr};

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(InExeTest, WritesTheCarriedFileToAPath) {
  std::string packed = TInEXE::Pack(DefaultConfig);
  // The first two bytes of the packed data hold the unpacked size, low byte first, and this check
  // reads them that way.
  EXPECT_EQ(uint8_t(packed[0]) | uint8_t(packed[1]) << 8, int(DefaultConfig.size()));
  Carry(packed);
  carried.SaveToFile(dir.win("Default.ini"));
  EXPECT_EQ(dir.read("Default.ini"), DefaultConfig);
  // A path into a folder that does not exist raises EFCreateError.
  EXPECT_THROW(carried.SaveToFile(dir.win("no folder\\x.ini")), EFCreateError);
}

TEST_F(InExeTest, ExtractsToANewTemporaryFileAndReportsIt) {
  Carry(TInEXE::Pack(DefaultConfig));
  carried.FileExt = ".ini";
  // Before any extraction there is no file name to report.
  EXPECT_EQ(carried.GetFileName(), "");
  AnsiString first = carried.Extract();
  EXPECT_EQ(ExtractFilePath(first), dir.win(""));
  EXPECT_EQ(ExtractFileExt(first), ".ini");
  EXPECT_EQ(carried.GetFileName(), first);
  // Each Extract makes a new temporary file, so the second name differs from the first while the
  // first file stays.
  AnsiString second = carried.Extract();
  EXPECT_NE(second, first);
  EXPECT_EQ(dir.read(ExtractFileName(first)), DefaultConfig);
  ASSERT_TRUE(DeleteFile(second));
  // GetFileName follows the last file extracted, and it reports empty once that file has been
  // deleted.
  EXPECT_EQ(carried.GetFileName(), "");  // the file is gone
}

TEST_F(InExeTest, DamagedDataRaisesAndWritesNothing) {
  std::string packed = TInEXE::Pack(DefaultConfig);
  // Four damaged inputs: a string only two bytes long, the packed data cut short by five bytes,
  // and the packed data with its first four bytes replaced by two different values.
  for (const std::string& bad : {std::string("\x01\x00"), packed.substr(0, packed.size() - 5),
                                 std::string("\x05\x00\x00\x00", 4) + packed.substr(4),
                                 std::string("\xFF\xFF\xFF\xFF", 4) + packed.substr(4)}) {
    Carry(bad);
    EXPECT_THROW(carried.SaveToFile(dir.win("out.ini")), EInEXEError);
    // No partial output may be left behind after the error.
    EXPECT_FALSE(dir.exists("out.ini"));
  }
}

}  // namespace
