// Panels, images and bevels over QFrame and QLabel; timers over QTimer or stepped on the rig's clock.
#include "classlib/ExtCtrls.h"

#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "classlib/QtBridge.h"

using classlib_detail::ToQString;

// ---- TPanel ------------------------------------------------------------------------------------

TPanel::TPanel(TComponent* owner) : TWinControl(owner) {
  width_ = 185;
  height_ = 41;
  tabStop_ = false;
  // The label is made a child of the frame before AttachWidget, while SetAlignment and ApplyBevel
  // below run only after it, since both return early when the control has no widget yet.
  auto* frame = new QFrame;
  caption_ = new QLabel(frame);
  caption_->setTextFormat(Qt::PlainText);
  // The caption lets the mouse through and is lowered below its siblings, so controls placed on
  // the panel stay above it and receive clicks; the panel's frame gets the pointer events on the
  // caption.
  caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  caption_->lower();
  AttachWidget(frame);
  SetAlignment(alignment_);
  ApplyBevel();
}

void TPanel::ShowText() {
  // ShowText can be reached before the constructor has made the label (caption_ is still null
  // then), so the text is set only once both the label and the widget exist.
  if (caption_ && Widget()) caption_->setText(ToQString(text_));
}

void TPanel::SetBevelOuter(TBevelCut v) {
  bevelOuter_ = v;
  ApplyBevel();
}

void TPanel::SetBevelInner(TBevelCut v) {
  bevelInner_ = v;
  ApplyBevel();
}

void TPanel::ApplyBevel() {
  auto* frame = static_cast<QFrame*>(Widget());
  if (!frame) return;
  // Only one cut can be drawn: a non-none inner cut wins over the outer one. For example, outer
  // bvRaised with inner bvLowered gives a sunken panel; bvSpace or bvNone on both gives no frame.
  TBevelCut shown = bevelInner_ != bvNone ? bevelInner_ : bevelOuter_;
  if (shown == bvLowered || shown == bvRaised) {
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(shown == bvLowered ? QFrame::Sunken : QFrame::Raised);
  } else {
    frame->setFrameShape(QFrame::NoFrame);
  }
}

void TPanel::SetAlignment(TAlignment v) {
  alignment_ = v;
  if (!caption_ || !Widget()) return;
  // taCenter, and any value other than the two justifications, centres the caption; vertically it
  // is always centred.
  Qt::Alignment h = v == taLeftJustify ? Qt::AlignLeft : v == taRightJustify ? Qt::AlignRight : Qt::AlignHCenter;
  caption_->setAlignment(h | Qt::AlignVCenter);
}

bool TPanel::WidgetEvent(QEvent* event) {
  // The label is kept covering the panel's whole rectangle, so its alignment places the text
  // relative to the panel; without this it would keep the size it had when created.
  if (event->type() == QEvent::Resize && caption_ && Widget()) caption_->setGeometry(Widget()->rect());
  // PassiveMouse gets the event first; the base handler sees it only when PassiveMouse does not
  // take it.
  return PassiveMouse(event) || TWinControl::WidgetEvent(event);
}

// ---- TImage ------------------------------------------------------------------------------------

TImage::TImage(TComponent* owner) : TControl(owner), picture_(std::make_unique<TPicture>()) {
  width_ = 105;
  height_ = 105;
  // The picture's change notice redraws the label; the destructor clears this callback so that no
  // change raised while the members are being torn down calls back into the image.
  picture_->OnChange = [this] { ShowPicture(); };
  auto* label = new QLabel;
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  AttachWidget(label);
}

TImage::~TImage() { picture_->OnChange = nullptr; }

void TImage::ShowPicture() {
  auto* label = static_cast<QLabel*>(Widget());
  if (!label) return;
  if (picture_->Empty()) {
    label->clear();
    // Clearing the key makes the next non-empty picture be set, even when it is the image shown
    // before the clear.
    shownImage_ = 0;
    return;
  }
  // AutoSize sizes the control to the picture only without Stretch; with Stretch the bounds stay
  // and setScaledContents scales the pixmap to them.
  if (autoSize_ && !stretch_) SetBounds(left_, top_, picture_->Width, picture_->Height);
  label->setScaledContents(stretch_);
  // A copy of the image shown (a slot's icon set again) shares its pixels and its key: the label
  // keeps its pixmap.
  const QImage& image = picture_->Image();
  if (image.cacheKey() == shownImage_) return;
  label->setPixmap(QPixmap::fromImage(image));
  shownImage_ = image.cacheKey();
}

void TImage::SetCenter(bool v) {
  center_ = v;
  // center_ is stored even without a widget, but the label's alignment changes only when there is
  // one.
  if (auto* label = static_cast<QLabel*>(Widget())) label->setAlignment(v ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetStretch(bool v) {
  stretch_ = v;
  ShowPicture();
}

void TImage::SetAutoSize(bool v) {
  autoSize_ = v;
  ShowPicture();
}

bool TImage::WidgetEvent(QEvent* event) { return PassiveMouse(event); }

// ---- TBevel / TSplitter ------------------------------------------------------------------------

TBevel::TBevel(TComponent* owner) : TControl(owner) {
  width_ = 50;
  height_ = 50;
  AttachWidget(new QFrame);
  ApplyShape();
}

void TBevel::SetShape(TBevelShape v) {
  shape_ = v;
  ApplyShape();
}

void TBevel::SetStyle(TBevelStyle v) {
  style_ = v;
  ApplyShape();
}

void TBevel::ApplyShape() {
  auto* frame = static_cast<QFrame*>(Widget());
  if (!frame) return;
  switch (shape_) {
    case bsTopLine:
    case bsBottomLine: frame->setFrameShape(QFrame::HLine); break;
    case bsLeftLine:
    case bsRightLine: frame->setFrameShape(QFrame::VLine); break;
    case bsSpacer: frame->setFrameShape(QFrame::NoFrame); break;
    case bsBox: frame->setFrameShape(QFrame::Box); break;
    case bsFrame: frame->setFrameShape(QFrame::Panel); break;
  }
  // The shadow is set for every shape; with bsSpacer's NoFrame nothing is drawn.
  frame->setFrameShadow(style_ == bsLowered ? QFrame::Sunken : QFrame::Raised);
}

bool TBevel::WidgetEvent(QEvent* event) { return PassiveMouse(event); }

TSplitter::TSplitter(TComponent* owner) : TControl(owner) {
  width_ = 3;
  height_ = 100;
  AttachWidget(new QFrame);
}

// ---- TTimer ------------------------------------------------------------------------------------

namespace {
// The live timers, so that stepping can take them over and give them back.
std::vector<TTimer*>& LiveTimers() {
  // A function-local static is built on first use, so timers made during static initialisation
  // still find the list.
  static std::vector<TTimer*> timers;
  return timers;
}
// stepping is true only while a TSteppedTimers lives; countdownsStarted grows with each stepped
// countdown, giving started_ an order for equal deadlines.
bool stepping = false;
uint64_t countdownsStarted = 0;
}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(new QTimer) {
  classlib_detail::AssertGuiThread();
  // The timer is listed before Restart, so a timer made while stepping starts on the rig's clock
  // and can be picked by RunNextTick.
  LiveTimers().push_back(this);
  timer_->setTimerType(Qt::PreciseTimer);
  // timer_ is the connection's context, so the connection goes when the QTimer is deleted.
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Tick(); });
  // With the defaults (Enabled, Interval 1000) a new timer counts at once: its first tick comes
  // 1000 ms later unless it is disabled first.
  Restart();
}

TTimer::~TTimer() {
  auto& live = LiveTimers();
  // The timer leaves the list first, so neither RunNextTick nor the TSteppedTimers constructor or
  // destructor reaches a freed timer.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (tickDestroyed_) {
    // Freed by its own tick handler: the QTimer is still emitting and goes once that is over.
    *tickDestroyed_ = true;
    timer_->stop();
    timer_->disconnect();
    timer_->deleteLater();
  } else {
    delete timer_;
  }
}

void TTimer::Tick() {
  if (!OnTimer) return;
  bool destroyed = false;
  // tickDestroyed_ points at a local flag for the length of OnTimer; if the handler frees this
  // timer, the destructor sets the flag, and Tick must then not touch any member.
  tickDestroyed_ = &destroyed;
  classlib_detail::Guarded(this, [&] { OnTimer(this); });
  if (!destroyed) tickDestroyed_ = nullptr;
}

void TTimer::Restart() {
  if (stepping) {
    timer_->stop();
    // The QTimer is stopped and the deadline counts on the rig's clock, even for a timer that is
    // not counting (RunNextTick skips those). For example, at tick count 5000 with Interval 250,
    // the deadline is 5250.
    deadline_ = GetTickCount() + DWORD(interval_);
    started_ = ++countdownsStarted;
    return;
  }
  if (Counting())
    timer_->start(interval_);
  else
    timer_->stop();
}

void TTimer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Restart();
}

void TTimer::SetInterval(int v) {
  // A negative interval is clamped to 0, which stops the ticks; assigning -5 to a timer already at
  // 0 changes nothing.
  if (v < 0) v = 0;
  if (v == interval_) return;
  interval_ = v;
  Restart();
}

int TTimer::RemainingTime() const {
  // The signed difference works across the DWORD tick count wrapping; an overdue deadline gives 0
  // (deadline 5250 at 5300: -50, so 0).
  if (stepping) return Counting() ? std::max(0, int32_t(deadline_ - GetTickCount())) : -1;
  return timer_->isActive() ? timer_->remainingTime() : -1;
}

// ---- TSteppedTimers ----------------------------------------------------------------------------

TSteppedTimers::TSteppedTimers() {
  classlib_detail::AssertGuiThread();
  // Only one may live, since its destructor clears the one shared flag.
  if (stepping) throw EInvalidOperation("The timers are stepped already");
  stepping = true;
  // Every live timer moves onto the rig's clock with a new countdown that starts now.
  for (TTimer* t : LiveTimers()) t->Restart();
}

TSteppedTimers::~TSteppedTimers() {
  // The flag is cleared before Restart, so each timer goes back to its QTimer with a full new
  // interval.
  stepping = false;
  for (TTimer* t : LiveTimers()) t->Restart();
}

bool TSteppedTimers::RunNextTick(DWORD limitMs) {
  TTimer* next = nullptr;
  DWORD now = GetTickCount();
  for (TTimer* t : LiveTimers()) {
    if (!t->Counting()) continue;
    // Overdue timers count as due now (0), so they run before any later one.
    int32_t due = int32_t(t->deadline_ - now);
    if (due < 0) due = 0;
    if (DWORD(due) > limitMs) continue;
    // The earliest due wins; for equal deadlines the countdown started first wins (started_
    // lower).
    if (!next || due < int32_t(next->deadline_ - now) ||
        (t->deadline_ == next->deadline_ && t->started_ < next->started_))
      next = t;
  }
  if (!next) return false;
  int32_t wait = int32_t(next->deadline_ - now);
  // Waits out the gap to the deadline, so the tick runs with the rig's clock at its deadline.
  if (wait > 0) Sleep(DWORD(wait));
  // The next countdown starts at this tick; a handler that restarts the timer sets its own.
  next->deadline_ = GetTickCount() + DWORD(next->interval_);
  next->started_ = ++countdownsStarted;
  // The tick may free next or restart it, so nothing here touches next after the call.
  next->Tick();
  return true;
}

void TSteppedTimers::Advance(DWORD ms) {
  // The end is fixed once; each round passes only the time left, so ticks due after the end stay
  // for a later Advance.
  DWORD end = GetTickCount() + ms;
  // When a handler runs past the end, the difference goes negative and is clamped to 0: only ticks
  // already due still run. For example, Advance(1000) at 5000 with Interval 250 runs ticks at
  // 5250, 5500, 5750 and 6000 (due 0 against a 0 limit).
  while (RunNextTick(DWORD(std::max<int32_t>(0, int32_t(end - GetTickCount()))))) {
  }
  int32_t rest = int32_t(end - GetTickCount());
  // Waits out the rest, so the clock ends ms after it began even when the last tick came earlier.
  if (rest > 0) Sleep(DWORD(rest));
}
