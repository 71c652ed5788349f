// JPEG pictures: TJPEGImage, decoded with libjpeg into the image that pictures and controls show.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "classlib/Graphics.h"

// A JPEG picture that cannot be read: "JPEG error: <the decoder's reason>".
class EJPEG : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

// A JPEG picture held decoded. Loading replaces the picture only when the whole file decodes
// without a warning; a damaged or truncated file raises EJPEG and leaves the old picture.
class TJPEGImage : public TObject {
 public:
  TJPEGImage();
  ~TJPEGImage() override;

  ReadOnlyProperty<TJPEGImage, int> Width{this, &TJPEGImage::GetWidth};
  ReadOnlyProperty<TJPEGImage, int> Height{this, &TJPEGImage::GetHeight};

  // Windows path; EFOpenError when the file cannot be opened, EJPEG when it is no readable JPEG.
  void LoadFromFile(const AnsiString& fileName);
  // The stream from its position to its end.
  void LoadFromStream(TStream* stream);
  void LoadFromMemory(const void* data, size_t size);
  bool Empty() const;

  const QImage& Image() const { return *image_; }

 private:
  int GetWidth() const;
  int GetHeight() const;

  std::unique_ptr<QImage> image_;
};

namespace classlib_detail {

// Whether the bytes start like a JPEG file (the start-of-image marker FF D8 FF).
bool LooksLikeJpeg(const void* data, size_t size);
// Decodes a whole JPEG file into an RGB image. Returns false with the decoder's reason in *error
// (and *out untouched) when the data is no JPEG, is damaged or truncated, or is larger than
// MaxJpegSide pixels on a side.
bool DecodeJpeg(const void* data, size_t size, QImage* out, std::string* error);

// Pictures of a window never need more; a bigger header is damage or a trap for memory.
constexpr int MaxJpegSide = 8192;

}  // namespace classlib_detail
