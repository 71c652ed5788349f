// Panels, images, bevels, splitters and timers.
#pragma once

#include <cstdint>

#include "classlib/Controls.h"
#include "classlib/Graphics.h"

class QLabel;
class QTimer;

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

// A panel holding other controls, with an optional centred caption.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* owner);

  Property<TPanel, TBevelCut> BevelOuter{this, &TPanel::GetBevelOuter, &TPanel::SetBevelOuter};
  Property<TPanel, TBevelCut> BevelInner{this, &TPanel::GetBevelInner, &TPanel::SetBevelInner};
  Property<TPanel, TAlignment> Alignment{this, &TPanel::GetAlignment, &TPanel::SetAlignment};

 protected:
  void ShowText() override;
  bool WidgetEvent(QEvent* event) override;

 private:
  TBevelCut GetBevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut v);
  TBevelCut GetBevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut v);
  TAlignment GetAlignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  void ApplyBevel();

  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  TAlignment alignment_ = taCenter;
  QLabel* caption_ = nullptr;  // a child of the panel's widget
};

// A picture on the window. Assigning Picture copies the other picture.
class TImage : public TControl {
 public:
  explicit TImage(TComponent* owner);
  ~TImage() override;

  Property<TImage, TPicture*> Picture{this, &TImage::GetPicture, &TImage::SetPicture};
  Property<TImage, bool> Center{this, &TImage::GetCenter, &TImage::SetCenter};
  Property<TImage, bool> Stretch{this, &TImage::GetStretch, &TImage::SetStretch};
  Property<TImage, bool> Transparent{this, &TImage::GetTransparent, &TImage::SetTransparent};
  Property<TImage, bool> AutoSize{this, &TImage::GetAutoSize, &TImage::SetAutoSize};

 protected:
  bool WidgetEvent(QEvent* event) override;

 private:
  TPicture* GetPicture() const { return picture_.get(); }
  void SetPicture(TPicture* p) { picture_->Assign(p); }
  bool GetCenter() const { return center_; }
  void SetCenter(bool v);
  bool GetStretch() const { return stretch_; }
  void SetStretch(bool v);
  bool GetTransparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; }
  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  void ShowPicture();

  std::unique_ptr<TPicture> picture_;
  int64_t shownImage_ = 0;  // the cache key of the image the widget shows, 0 for none
  bool center_ = false;
  bool stretch_ = false;
  bool transparent_ = false;
  bool autoSize_ = false;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

// A line or frame drawn for looks.
class TBevel : public TControl {
 public:
  explicit TBevel(TComponent* owner);

  Property<TBevel, TBevelShape> Shape{this, &TBevel::GetShape, &TBevel::SetShape};
  Property<TBevel, TBevelStyle> Style{this, &TBevel::GetStyle, &TBevel::SetStyle};

 protected:
  bool WidgetEvent(QEvent* event) override;

 private:
  TBevelShape GetShape() const { return shape_; }
  void SetShape(TBevelShape v);
  TBevelStyle GetStyle() const { return style_; }
  void SetStyle(TBevelStyle v);
  void ApplyShape();

  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

// A divider between controls; it only shows.
class TSplitter : public TControl {
 public:
  explicit TSplitter(TComponent* owner);
};

class TSteppedTimers;

// A timer on the GUI thread. It counts while Enabled and Interval > 0 (and OnTimer runs at each
// tick): turning Enabled on, or changing Interval, starts a new countdown; assigning the value it
// already has changes nothing; Interval 0 stops the ticks. Timers count on the event loop's clock,
// or on the rig's clock while a TSteppedTimers lives.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  Property<TTimer, bool> Enabled{this, &TTimer::GetEnabled, &TTimer::SetEnabled};
  Property<TTimer, int> Interval{this, &TTimer::GetInterval, &TTimer::SetInterval};
  TNotifyEvent OnTimer;

  // Milliseconds until the next tick; -1 when the timer is not counting.
  int RemainingTime() const;

 private:
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool v);
  int GetInterval() const { return interval_; }
  void SetInterval(int v);
  void Restart();
  void Tick();
  bool Counting() const { return enabled_ && interval_ > 0; }

  friend class TSteppedTimers;
  QTimer* timer_;
  bool* tickDestroyed_ = nullptr;  // set while OnTimer runs
  bool enabled_ = true;
  int interval_ = 1000;
  DWORD deadline_ = 0;    // stepped: the rig's tick count of the next tick
  uint64_t started_ = 0;  // stepped: when the countdown started, to order equal deadlines
};

// While one lives, every TTimer counts on the rig's clock (GetTickCount) and ticks only inside
// Advance, so that timed behaviour can be stepped through in order without waiting: each tick runs
// with the rig's clock at its deadline. One at a time, on the GUI thread; when it goes, the timers
// count on the event loop's clock again, each with a new countdown.
class TSteppedTimers {
 public:
  TSteppedTimers();
  ~TSteppedTimers();
  TSteppedTimers(const TSteppedTimers&) = delete;
  TSteppedTimers& operator=(const TSteppedTimers&) = delete;

  // Runs every tick due within the next ms milliseconds, earliest first (equal deadlines in the
  // order the countdowns started); the rig's clock ends ms later than it began.
  void Advance(DWORD ms);
  // Advances to the next tick due within limitMs and runs it; false (the clock unmoved) when none is.
  bool RunNextTick(DWORD limitMs);
};
