// Image lists.
#include "classlib/ImgList.h"

#include <QImage>

TImageList::TImageList(TComponent* owner) : TComponent(owner) {}

TImageList::~TImageList() { Clear(); }

int TImageList::Add(const TPicture* picture) { return AddImage(picture ? picture->Image() : QImage()); }

int TImageList::AddImage(const QImage& image) {
  auto copy = std::make_unique<TPicture>();
  // A null image is kept null but still takes an index. Any other size is stretched without
  // keeping its aspect ratio: 32x24 becomes 16x16 at the default size.
  bool fits = image.isNull() || (image.width() == width_ && image.height() == height_);
  copy->SetImage(fits ? image : image.scaled(width_, height_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  images_.push_back(std::move(copy));
  // The index is the picture's position, so after Clear the next Add returns 0.
  return int(images_.size()) - 1;
}

bool TImageList::GetBitmap(int index, TPicture* target) const {
  if (index < 0 || index >= int(images_.size()) || !target) return false;
  // Assign copies the stored image into target and fires target's OnChange.
  target->Assign(images_[size_t(index)].get());
  return true;
}

void TImageList::Clear() { images_.clear(); }
