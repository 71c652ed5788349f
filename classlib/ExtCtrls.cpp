// Panels, images and bevels over QFrame and QLabel; timers over QTimer.
#include "classlib/ExtCtrls.h"

#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include "classlib/QtBridge.h"

using classlib_detail::ToQString;

// ---- TPanel ------------------------------------------------------------------------------------

TPanel::TPanel(TComponent* owner) : TWinControl(owner) {
  width_ = 185;
  height_ = 41;
  tabStop_ = false;
  auto* frame = new QFrame;
  caption_ = new QLabel(frame);
  caption_->setTextFormat(Qt::PlainText);
  caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
  caption_->lower();
  AttachWidget(frame);
  SetAlignment(alignment_);
  ApplyBevel();
}

void TPanel::ShowText() {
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
  Qt::Alignment h = v == taLeftJustify ? Qt::AlignLeft : v == taRightJustify ? Qt::AlignRight : Qt::AlignHCenter;
  caption_->setAlignment(h | Qt::AlignVCenter);
}

bool TPanel::WidgetEvent(QEvent* event) {
  if (event->type() == QEvent::Resize && caption_ && Widget()) caption_->setGeometry(Widget()->rect());
  return PassiveMouse(event) || TWinControl::WidgetEvent(event);
}

// ---- TImage ------------------------------------------------------------------------------------

TImage::TImage(TComponent* owner) : TControl(owner), picture_(std::make_unique<TPicture>()) {
  width_ = 105;
  height_ = 105;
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
    return;
  }
  if (autoSize_ && !stretch_) SetBounds(left_, top_, picture_->Width, picture_->Height);
  label->setScaledContents(stretch_);
  label->setPixmap(QPixmap::fromImage(picture_->Image()));
}

void TImage::SetCenter(bool v) {
  center_ = v;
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
  frame->setFrameShadow(style_ == bsLowered ? QFrame::Sunken : QFrame::Raised);
}

bool TBevel::WidgetEvent(QEvent* event) { return PassiveMouse(event); }

TSplitter::TSplitter(TComponent* owner) : TControl(owner) {
  width_ = 3;
  height_ = 100;
  AttachWidget(new QFrame);
}

// ---- TTimer ------------------------------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner), timer_(new QTimer) {
  classlib_detail::AssertGuiThread();
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
    if (!OnTimer) return;
    bool destroyed = false;
    tickDestroyed_ = &destroyed;
    classlib_detail::Guarded(this, [&] { OnTimer(this); });
    if (!destroyed) tickDestroyed_ = nullptr;
  });
  Restart();
}

TTimer::~TTimer() {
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

void TTimer::Restart() {
  if (enabled_ && interval_ > 0)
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
  if (v < 0) v = 0;
  if (v == interval_) return;
  interval_ = v;
  Restart();
}

int TTimer::RemainingTime() const { return timer_->isActive() ? timer_->remainingTime() : -1; }
