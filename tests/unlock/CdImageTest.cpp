// The CD image the build makes, read with isoinfo: the unlock program's files with Joliet names and
// the setup file that names the reset tool's default INQUIRY texts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"

using namespace testing_support;

namespace {

const std::string CdImage = std::string(LOCKWARDEN_PROGRAM_DIR) + "/ImageFiles/Image.iso";

TEST(CdImage, HoldsTheProgramItsSetupAndItsGuide) {
  std::string listing;
  ASSERT_EQ(RunCommand("isoinfo -J -f -i " + ShellQuote(CdImage), &listing), 0) << listing;
  EXPECT_NE(listing.find("/Sentrel.exe\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/setup.ini\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/Quick Guide.rtf\n"), std::string::npos) << listing;

  std::string setup;
  ASSERT_EQ(RunCommand("isoinfo -J -x /setup.ini -i " + ShellQuote(CdImage), &setup), 0);
  EXPECT_EQ(setup, "[setup]\r\nVender=USB NAND\r\nProduct=FLASH DISK\r\n");
  std::string guide;
  ASSERT_EQ(RunCommand("isoinfo -J -x '/Quick Guide.rtf' -i " + ShellQuote(CdImage), &guide), 0);
  EXPECT_EQ(guide.rfind("{\\rtf1", 0), 0u);
}

// The program on the CD is the executable itself, and the whole image stays small enough for a
// CD-ROM unit the tests lay out (a few megabytes outside sanitizer builds).
TEST(CdImage, CarriesAStrippedProgram) {
  std::string head;
  ASSERT_EQ(RunCommand("isoinfo -J -x /Sentrel.exe -i " + ShellQuote(CdImage) + " | head -c 4 | od -An -tx1", &head), 0);
  EXPECT_EQ(head, " 7f 45 4c 46\n");
  struct stat st;
  ASSERT_EQ(::stat(CdImage.c_str(), &st), 0);
  EXPECT_LT(uint64_t(st.st_size), uint64_t(CdUnitSectors) * 512);
}

}  // namespace
