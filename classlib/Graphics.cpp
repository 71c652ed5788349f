// Fonts and pictures.
#include "classlib/Graphics.h"

#include <QImage>
#include <cmath>

#include "classlib/Jpeg.h"

namespace {
constexpr int PixelsPerInch = 96;

// JPEG goes through libjpeg (a damaged one is refused with the decoder's reason); other formats
// through Qt's readers.
bool ReadPicture(const void* data, int size, QImage* image, std::string* error) {
  // Only a non-empty buffer reaches a decoder, so an empty file always fails here and LoadFromFile
  // reports it without a decoder's reason.
  if (size > 0 && classlib_detail::LooksLikeJpeg(data, size_t(size)))
    return classlib_detail::DecodeJpeg(data, size_t(size), image, error);
  return size > 0 && image->loadFromData(static_cast<const uchar*>(data), size);
}
}  // namespace

// Every setter stores its value first and then calls this, so Changed stays true from the first
// set on and OnChange always sees the new value.
void TFont::Notify() {
  changed_ = true;
  if (OnChange) OnChange();
}

void TFont::SetColor(TColor v) {
  color_ = v;
  Notify();
}

// The absolute value lets a positive cell height and a negative character height both give a size:
// the default -11 gives 11 * 72 / 96 = 8.25, rounded to 8 points.
int TFont::GetSize() const { return int(std::lround(std::abs(height_) * 72.0 / PixelsPerInch)); }

void TFont::SetSize(int points) {
  // The height is stored as a negative character height: 10 points give 10 * 96 / 72 = 13.33,
  // stored as -13.
  height_ = -int(std::lround(points * double(PixelsPerInch) / 72.0));
  Notify();
}

void TFont::SetHeight(int pixels) {
  height_ = pixels;
  Notify();
}

void TFont::SetName(AnsiString v) {
  name_ = std::move(v);
  Notify();
}

void TFont::SetStyle(TFontStyles v) {
  style_ = v;
  Notify();
}


TPicture::TPicture() : image_(std::make_unique<QImage>()) {}
TPicture::~TPicture() = default;

void TPicture::Notify() {
  if (OnChange) OnChange();
}

int TPicture::GetWidth() const { return image_->width(); }
int TPicture::GetHeight() const { return image_->height(); }
bool TPicture::Empty() const { return image_->isNull(); }

void TPicture::LoadFromFile(const AnsiString& fileName) {
  TMemoryStream data;
  data.LoadFromFile(fileName);
  QImage image;
  std::string error;
  // Decoding into a local image means a failed read leaves the held picture as it was and calls no
  // OnChange.
  if (!ReadPicture(data.Memory(), int(data.Size.get()), &image, &error))
    throw EInvalidGraphic("Cannot read the picture in " + fileName + (error.empty() ? "" : ": " + error));
  SetImage(image);
}

void TPicture::Assign(const TPicture* other) {
  // Assigning a picture to itself returns at once and fires no OnChange.
  if (other == this) return;
  SetImage(other ? *other->image_ : QImage());
}

void TPicture::Assign(const TJPEGImage* jpeg) { SetImage(jpeg ? jpeg->Image() : QImage()); }

void TPicture::Clear() { SetImage(QImage()); }

// LoadFromFile, both Assign overloads and Clear all pass through here, so each of them calls
// OnChange exactly once.
void TPicture::SetImage(const QImage& image) {
  *image_ = image;
  Notify();
}
