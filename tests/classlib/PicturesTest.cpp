// JPEG pictures through libjpeg: files an independent encoder (ImageMagick) wrote, damaged files,
// and pictures shown by images.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "classlib/ExtCtrls.h"
#include "classlib/Jpeg.h"
#include "tests/support/RigFolder.h"

namespace {

using testing_support::RigFolder;
using testing_support::RunCommand;
using testing_support::ShellQuote;

// Two colour halves, so that a decoder that swaps channels, rows or halves is caught.
void MakeJpeg(const RigFolder& folder, const std::string& name, const std::string& options) {
  // Makes a 40x30 picture whose left half (x 0 to 19) is rgb(200,30,60) and right half (x 20 to
  // 39) is rgb(10,200,20). The options come before the output name, so they set how it is encoded.
  std::string command = "convert -size 40x30 xc:'rgb(200,30,60)' -fill 'rgb(10,200,20)' -draw 'rectangle 20,0 39,29' " +
                        options + " " + ShellQuote(folder.host(name));
  ASSERT_EQ(RunCommand(command), 0) << command;
}

// Each channel may be off by up to 8, to allow for JPEG's loss.
void ExpectNear(QRgb pixel, int r, int g, int b) {
  EXPECT_NEAR(qRed(pixel), r, 8);
  EXPECT_NEAR(qGreen(pixel), g, 8);
  EXPECT_NEAR(qBlue(pixel), b, 8);
}

// options are passed to the encoder. gray switches the check to the levels ImageMagick reads back,
// as no fixed grey values are expected here.
struct JpegCase {
  const char* name;
  const char* options;
  bool gray;
};

class JpegFiles : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegFiles, DecodeToTheColoursAndSizeTheEncoderWrote) {
  RigFolder folder;
  MakeJpeg(folder, "p.jpg", GetParam().options);
  TJPEGImage jpeg;
  jpeg.LoadFromFile(folder.win("p.jpg"));
  ASSERT_EQ(jpeg.Width, 40);
  ASSERT_EQ(jpeg.Height, 30);
  TPicture picture;
  picture.LoadFromFile(folder.win("p.jpg"));
  // A TPicture loading the same file must hold the same image as the TJPEGImage.
  EXPECT_EQ(picture.Image(), jpeg.Image());
  if (GetParam().gray) {
    // The grey levels as ImageMagick itself reads them back.
    std::string levels;
    // The fx expressions read the red channel at (5,5) and (34,25), scaled to 0 to 255 and
    // rounded.
    ASSERT_EQ(RunCommand("convert " + ShellQuote(folder.host("p.jpg")) +
                             " -format '%[fx:int(255*p{5,5}.r+0.5)] %[fx:int(255*p{34,25}.r+0.5)]' info:",
                         &levels),
              0);
    int left = -1, right = -1;
    ASSERT_EQ(std::sscanf(levels.c_str(), "%d %d", &left, &right), 2) << levels;
    ExpectNear(jpeg.Image().pixel(5, 5), left, left, left);
    ExpectNear(jpeg.Image().pixel(34, 25), right, right, right);
    // The halves must differ by more than 40 levels, so a decoder that lost the two halves still
    // fails.
    EXPECT_GT(std::abs(left - right), 40);
  } else {
    // (5,5) lies in the left half and (34,25) in the right half.
    ExpectNear(jpeg.Image().pixel(5, 5), 200, 30, 60);
    ExpectNear(jpeg.Image().pixel(34, 25), 10, 200, 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, JpegFiles,
                         testing::Values(JpegCase{"baseline", "-quality 95", false},
                                         JpegCase{"progressive", "-quality 95 -interlace JPEG", false},
                                         JpegCase{"subsampled", "-quality 95 -sampling-factor 2x2", false},
                                         JpegCase{"gray", "-quality 95 -colorspace Gray", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged file is refused with the decoder's reason, and the picture keeps what it showed.
TEST(Jpeg, DamagedFilesAreRefusedAndTheOldPictureStays) {
  RigFolder folder;
  MakeJpeg(folder, "good.jpg", "-quality 95");
  std::string good = folder.read("good.jpg");

  std::string huge = good;
  size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the baseline frame marker come two length bytes and one precision byte, so sof+5 and
  // sof+6 are the height, high byte first.
  huge[sof + 5] = char(0xEA), huge[sof + 6] = char(0x60);  // 60000 lines

  struct Damage {
    const char* name;
    std::string bytes;
  } damages[] = {
      {"truncated in the scan", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 20)},
      {"start marker then noise", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, '\x5A')},
      {"too many lines", huge},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    folder.write("bad.jpg", d.bytes);
    TJPEGImage jpeg;
    // The good file is loaded first, so the width check after the failed load shows that the old
    // picture stayed.
    jpeg.LoadFromFile(folder.win("good.jpg"));
    EXPECT_THROW(jpeg.LoadFromFile(folder.win("bad.jpg")), EJPEG);
    EXPECT_EQ(jpeg.Width, 40);

    TPicture picture;
    picture.LoadFromFile(folder.win("good.jpg"));
    try {
      picture.LoadFromFile(folder.win("bad.jpg"));
      ADD_FAILURE() << "no error";
    } catch (const EInvalidGraphic& e) {
      // rfind with position 0 is 0 only when the message begins with this prefix. The decoder's
      // reason follows the colon.
      EXPECT_EQ(e.Message.rfind("Cannot read the picture in " + folder.win("bad.jpg") + ": ", 0), 0u) << e.Message;
    }
    EXPECT_EQ(picture.Width, 40);
  }
  // A missing file raises EFOpenError, not EJPEG.
  EXPECT_THROW(TJPEGImage().LoadFromFile(folder.win("missing.jpg")), EFOpenError);
}

// A pixel bound refuses a picture on its header: one of exactly the bound's pixels loads, one
// pixel more is refused with its size, and the picture held before stays.
TEST(Jpeg, APixelBoundRefusesALargerPictureOnItsHeader) {
  RigFolder folder;
  MakeJpeg(folder, "p.jpg", "-quality 95");  // 40 x 30
  struct Bound {
    uint64_t pixels;
    bool loads;
  } bounds[] = {{40 * 30, true}, {40 * 30 - 1, false}, {1, false}};
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.pixels);
    TJPEGImage jpeg;
    jpeg.SetMaxPixels(b.pixels);
    if (b.loads) {
      jpeg.LoadFromFile(folder.win("p.jpg"));
      EXPECT_EQ(jpeg.Width, 40);
      continue;
    }
    try {
      jpeg.LoadFromFile(folder.win("p.jpg"));
      ADD_FAILURE() << "no error";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Message, "JPEG error: picture of 40x30 pixels is too large");
    }
    // The object was fresh, so the picture it held before was empty, and it must stay empty.
    EXPECT_TRUE(jpeg.Empty());
  }
}

TEST(Jpeg, AnImageShowsTheDecodedPicture) {
  RigFolder folder;
  MakeJpeg(folder, "p.jpg", "-quality 95");
  TImage image(nullptr);
  // AutoSize makes the image take the picture's 40x30 size.
  image.AutoSize = true;
  image.Picture->LoadFromFile(folder.win("p.jpg"));
  EXPECT_EQ(image.Width, 40);
  EXPECT_EQ(image.Height, 30);
  // The image's widget is a QLabel, and its pixmap is what is shown.
  auto* label = qobject_cast<QLabel*>(image.Widget());
  ASSERT_NE(label, nullptr);
  QImage shown = label->pixmap().toImage();
  ASSERT_EQ(shown.size(), QSize(40, 30));
  ExpectNear(shown.pixel(34, 25), 10, 200, 20);

  TJPEGImage jpeg;
  jpeg.LoadFromFile(folder.win("p.jpg"));
  TImage other(nullptr);
  // Assign gives the picture the JPEG's image, so the picture's size follows.
  other.Picture->Assign(&jpeg);
  EXPECT_EQ(other.Picture->Width, 40);
}

}  // namespace
