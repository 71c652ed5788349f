// Colours, fonts and pictures of the class library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "classlib/Classes.h"

class QImage;
class TJPEGImage;

// 0x00BBGGRR, or a system colour (0x80000000 | COLOR_ index).
using TColor = int32_t;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) { return TColor(r | (g << 8) | (b << 16)); }

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

constexpr TColor SystemColor(int index) { return TColor(0x80000000u | unsigned(index)); }
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);
constexpr TColor clMenuBar = SystemColor(30);
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

using TFontStyles = unsigned;
constexpr TFontStyles fsBold = 1;
constexpr TFontStyles fsItalic = 2;
constexpr TFontStyles fsUnderline = 4;
constexpr TFontStyles fsStrikeOut = 8;

// The font of a control. Height is in pixels (negative: the character height, as the class library
// stores it); Size in points at 96 pixels per inch; changing one changes the other.
class TFont : public TObject {
 public:
  TFont() = default;

  Property<TFont, TColor> Color{this, &TFont::GetColor, &TFont::SetColor};
  Property<TFont, int> Size{this, &TFont::GetSize, &TFont::SetSize};
  Property<TFont, int> Height{this, &TFont::GetHeight, &TFont::SetHeight};
  Property<TFont, AnsiString> Name{this, &TFont::GetName, &TFont::SetName};
  Property<TFont, TFontStyles> Style{this, &TFont::GetStyle, &TFont::SetStyle};

  // False until a property was set: the control then shows its parent's font.
  bool Changed() const { return changed_; }
  // For the owning control.
  std::function<void()> OnChange;

 private:
  TColor GetColor() const { return color_; }
  void SetColor(TColor v);
  int GetSize() const;
  void SetSize(int points);
  int GetHeight() const { return height_; }
  void SetHeight(int pixels);
  AnsiString GetName() const { return name_; }
  void SetName(AnsiString v);
  TFontStyles GetStyle() const { return style_; }
  void SetStyle(TFontStyles v);
  void Notify();

  TColor color_ = clWindowText;
  int height_ = -11;
  AnsiString name_ = "MS Sans Serif";
  TFontStyles style_ = 0;
  bool changed_ = false;
};

// "Cannot read the picture in <file>" and the like.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// A picture held in memory, read from a BMP, PNG, JPEG or GIF file or stream (JPEG through libjpeg).
class TPicture : public TObject {
 public:
  TPicture();
  ~TPicture() override;

  ReadOnlyProperty<TPicture, int> Width{this, &TPicture::GetWidth};
  ReadOnlyProperty<TPicture, int> Height{this, &TPicture::GetHeight};

  // Windows path; EFOpenError when the file cannot be opened, EInvalidGraphic when it holds no picture.
  void LoadFromFile(const AnsiString& fileName);
  void Assign(const TPicture* other);
  void Assign(const TJPEGImage* jpeg);
  void Clear();
  bool Empty() const;

  const QImage& Image() const { return *image_; }
  void SetImage(const QImage& image);
  // For the owning control.
  std::function<void()> OnChange;

 private:
  int GetWidth() const;
  int GetHeight() const;
  void Notify();

  std::unique_ptr<QImage> image_;
};
