// Bitmaps drawn through their canvas: size, transparency, brush and pen, the bounding rectangle.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "classlib/Canvas.h"

namespace {

QColor Pixel(const TBitmap& b, int x, int y) { return b.Image().pixelColor(x, y); }

TEST(Canvas, ABitmapStartsTransparentAtItsSize) {
  TBitmap b(32, 20);
  EXPECT_EQ(b.Width, 32);
  EXPECT_EQ(b.Height, 20);
  for (auto [x, y] : {std::pair{0, 0}, {16, 10}, {31, 19}}) EXPECT_EQ(Pixel(b, x, y).alpha(), 0) << x << "," << y;
  b.SetSize(8, 8);
  EXPECT_EQ(b.Width, 8);
  TBitmap empty;
  empty.Canvas->Ellipse(0, 0, 4, 4);  // nothing to draw on: no effect, no crash
  EXPECT_TRUE(empty.Empty());
}

TEST(Canvas, AnEllipseFillsItsRectangleWithTheBrushAndOutlinesItWithThePen) {
  struct Case {
    const char* name;
    TBrushStyle brush;
    TPenStyle pen;
    QColor centre;  // at (16, 16)
    bool outlined;  // (2, 16), under the 4-pixel pen on the left edge, has the pen's colour
  } cases[] = {
      {"filled, no outline", bsSolid, psClear, QColor(200, 40, 40), false},
      {"outline only", bsClear, psSolid, QColor(0, 0, 0, 0), true},
      {"both", bsSolid, psSolid, QColor(200, 40, 40), true},
  };
  for (const Case& c : cases) {
    TBitmap b(32, 32);
    b.Canvas->Brush->Color = RGB(200, 40, 40);
    b.Canvas->Brush->Style = c.brush;
    b.Canvas->Pen->Color = clBlue;
    b.Canvas->Pen->Style = c.pen;
    b.Canvas->Pen->Width = 4;
    b.Canvas->Ellipse(2, 2, 30, 30);
    EXPECT_EQ(Pixel(b, 16, 16).rgba(), c.centre.rgba()) << c.name;
    EXPECT_EQ(Pixel(b, 2, 16) == QColor(0, 0, 255), c.outlined) << c.name;
    // The corners lie outside the ellipse.
    EXPECT_EQ(Pixel(b, 0, 0).alpha(), 0) << c.name;
    EXPECT_EQ(Pixel(b, 31, 31).alpha(), 0) << c.name;
  }
}

}  // namespace
