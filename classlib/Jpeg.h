// JPEG pictures: TJPEGImage, decoded with libjpeg into the image that pictures and controls show.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // A picture whose header declares more pixels than this is refused (EJPEG) before anything is
  // decoded or reserved for it; by default only the decoder's own side limit applies.
  void SetMaxPixels(uint64_t pixels);

  const QImage& Image() const { return *image_; }

 private:
  int GetWidth() const;
  int GetHeight() const;

  std::unique_ptr<QImage> image_;
  uint64_t maxPixels_;
};

namespace classlib_detail {

// Whether the bytes start like a JPEG file (the start-of-image marker FF D8 FF).
bool LooksLikeJpeg(const void* data, size_t size);
// Pictures of a window never need more; a bigger header is damage or a trap for memory.
constexpr int MaxJpegSide = 8192;

// Decodes a whole JPEG file into an RGB image. Returns false with the decoder's reason in *error
// (and *out untouched) when the data is no JPEG, is damaged or truncated, or is larger than
// MaxJpegSide pixels on a side or maxPixels in all; the sizes are checked on the header, before
// anything is decoded.
bool DecodeJpeg(const void* data, size_t size, QImage* out, std::string* error,
                uint64_t maxPixels = uint64_t(MaxJpegSide) * MaxJpegSide);

}  // namespace classlib_detail
