// Drawing of the class library: TBitmap, a picture the program paints, with its TCanvas, TBrush and TPen.
#pragma once

#include "classlib/Graphics.h"

class TBitmap;

enum TBrushStyle { bsSolid, bsClear };
enum TPenStyle { psSolid, psClear };

// What fills the shapes a canvas draws.
class TBrush : public TObject {
 public:
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// What outlines them.
class TPen : public TObject {
 public:
  TColor Color = clBlack;
  TPenStyle Style = psSolid;
  int Width = 1;
};

// Draws on its bitmap. Shapes take the class library's bounding rectangle (left and top inside,
// right and bottom outside) and are drawn with smoothed edges. System colours are taken from the
// application's palette.
class TCanvas : public TObject {
 public:
  explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}

  TBrush* const Brush = &brush_;
  TPen* const Pen = &pen_;

  void Ellipse(int left, int top, int right, int bottom);

 private:
  template <class Draw>
  void Paint(Draw&& draw);

  TBitmap& bitmap_;
  TBrush brush_;
  TPen pen_;
};

// A picture of its own size that the program draws through Canvas; transparent until drawn on.
class TBitmap : public TPicture {
 public:
  TBitmap();
  TBitmap(int width, int height);

  // Resizes to width x height pixels, all transparent.
  void SetSize(int width, int height);

  TCanvas* const Canvas = &canvas_;

 private:
  TCanvas canvas_{*this};
};
