// TImageList: a numbered set of small pictures of equal size.
#pragma once

#include <memory>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/Graphics.h"

class QImage;

class TImageList : public TComponent {
 public:
  explicit TImageList(TComponent* owner);
  ~TImageList() override;

  // The size of the pictures; Add scales a picture of another size to it.
  Property<TImageList, int> Width{this, &TImageList::GetWidth, &TImageList::SetWidth};
  Property<TImageList, int> Height{this, &TImageList::GetHeight, &TImageList::SetHeight};
  ReadOnlyProperty<TImageList, int> Count{this, &TImageList::GetCount};

  // Returns the new picture's index.
  int Add(const TPicture* picture);
  int AddImage(const QImage& image);
  // Copies picture index into target; false (target unchanged) for an index outside the list.
  bool GetBitmap(int index, TPicture* target) const;
  void Clear();

 private:
  int GetWidth() const { return width_; }
  void SetWidth(int v) { width_ = v; }
  int GetHeight() const { return height_; }
  void SetHeight(int v) { height_ = v; }
  int GetCount() const { return int(images_.size()); }

  int width_ = 16, height_ = 16;
  std::vector<std::unique_ptr<TPicture>> images_;
};
