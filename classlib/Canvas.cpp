// Drawing on bitmaps through QPainter.
#include "classlib/Canvas.h"

#include <QApplication>
#include <algorithm>
#include <QImage>
#include <QPainter>

#include "classlib/QtBridge.h"

using classlib_detail::ToQColor;

// Paint draws on a copy of the bitmap's image and stores the copy back only after the painter has
// finished. The brush and pen set here therefore apply to every shape that draw adds, and a null
// image skips drawing altogether.
template <class Draw>
void TCanvas::Paint(Draw&& draw) {
  QImage image = bitmap_.Image();
  if (image.isNull()) return;
  {
    // The painter lives in its own block so that it is destroyed, and its drawing finished, before
    // SetImage takes the image.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPalette palette = QApplication::palette();
    if (brush_.Style == bsClear)
      painter.setBrush(Qt::NoBrush);
    else
      painter.setBrush(ToQColor(brush_.Color, palette));
    if (pen_.Style == psClear)
      painter.setPen(Qt::NoPen);
    else
      painter.setPen(QPen(ToQColor(pen_.Color, palette), pen_.Width));
    draw(painter);
  }
  bitmap_.SetImage(image);
}

void TCanvas::Ellipse(int left, int top, int right, int bottom) {
  // Right and bottom lie outside the shape, so the size is right - left by bottom - top; (10, 10,
  // 30, 20) draws a 20 x 10 ellipse.
  Paint([&](QPainter& p) { p.drawEllipse(left, top, right - left, bottom - top); });
}

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height) { SetSize(width, height); }

void TBitmap::SetSize(int width, int height) {
  // Negative sizes become 0, and an image of zero width or height is null, so Paint then draws
  // nothing.
  QImage image(std::max(width, 0), std::max(height, 0), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  SetImage(image);
}
