// TControl and TWinControl: state, parent and child widgets, and the translation of widget events
// into the class library's events.
#include "classlib/Controls.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cassert>

#include "classlib/Forms.h"
#include "classlib/QtBridge.h"

namespace classlib_detail {

// Hands the widget's events to its control before the widget sees them.
class WidgetEvents : public QObject {
 public:
  // control_ is not owned. ~TControl deletes this filter before the widget, so the filter never
  // calls into a destroyed control.
  explicit WidgetEvents(TControl* control, QObject* parent) : QObject(parent), control_(control) {}
  bool eventFilter(QObject*, QEvent* event) override {
    bool swallow = false;
    // Returning true stops the event at the filter, so the widget never gets it; the control's
    // HandleEvent decides, run through Guarded.
    Guarded(control_, [&] { swallow = control_->HandleEvent(event); });
    return swallow;
  }

 private:
  TControl* control_;
};

// Before a QCoreApplication exists, any thread passes. Afterwards the caller must be on the GUI
// thread, and this is checked only where assert is compiled in.
void AssertGuiThread() { assert(!QCoreApplication::instance() || InGuiThread()); }

QColor ToQColor(TColor color, const QPalette& palette) {
  // A set top bit marks a system colour whose low byte picks a palette role. Indexes not listed
  // fall back to the Button colour.
  if (uint32_t(color) & 0x80000000u) {
    switch (color & 0xFF) {
      case 5: return palette.color(QPalette::Base);
      case 8: return palette.color(QPalette::Text);
      case 13: return palette.color(QPalette::Highlight);
      case 14: return palette.color(QPalette::HighlightedText);
      case 17: return palette.color(QPalette::PlaceholderText);
      case 18: return palette.color(QPalette::ButtonText);
      case 23: return palette.color(QPalette::ToolTipText);
      case 24: return palette.color(QPalette::ToolTipBase);
      default: return palette.color(QPalette::Button);
    }
  }
  // Otherwise the low byte is red, the next is green and the next is blue: 0x00336699 gives red
  // 153, green 102, blue 51.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

}  // namespace classlib_detail

using classlib_detail::ToQColor;

namespace {

// Keyboard modifiers and held mouse buttons fold into one flag set. Other buttons and the Meta key
// add nothing.
TShiftState ShiftOf(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (modifiers & Qt::ShiftModifier) s |= ssShift;
  if (modifiers & Qt::AltModifier) s |= ssAlt;
  if (modifiers & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// Only left, right and middle map; any other button returns false, and the callers then ignore the
// event.
bool ButtonOf(Qt::MouseButton b, TMouseButton* out) {
  switch (b) {
    case Qt::LeftButton: *out = mbLeft; return true;
    case Qt::RightButton: *out = mbRight; return true;
    case Qt::MiddleButton: *out = mbMiddle; return true;
    default: return false;
  }
}

// The virtual-key code of a Qt key, or 0 for a key without one here.
WORD VirtualKeyOf(int key) {
  // Letters map to their uppercase character code and digits to their character: Qt::Key_C gives
  // 'C' and Qt::Key_7 gives '7'. Qt::Key_F5 gives VK_F1 + 4.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return WORD('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return WORD('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return WORD(VK_F1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    // The main Return key and the keypad Enter key both give VK_RETURN.
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

// Cursors without a match here fall back to the arrow.
Qt::CursorShape CursorShapeOf(TCursor c) {
  switch (c) {
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crNo: return Qt::ForbiddenCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

}  // namespace

// Answers only Shift, Ctrl and Alt, from the modifiers held at the moment of the call. A held key
// gives the top bit 0x8000; any other key always reads 0.
int16_t GetKeyState(int virtualKey) {
  Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  Qt::KeyboardModifier wanted;
  switch (virtualKey) {
    case VK_SHIFT: wanted = Qt::ShiftModifier; break;
    case VK_CONTROL: wanted = Qt::ControlModifier; break;
    case VK_MENU: wanted = Qt::AltModifier; break;
    default: return 0;
  }
  return (held & wanted) ? int16_t(0x8000) : 0;
}

// ---- TControl ----------------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {
  // Each change to the font reapplies it to the widget. The lambda captures this, and font_ is
  // destroyed with the control.
  font_->OnChange = [this] { ApplyFont(); };
}

TControl::~TControl() {
  // Owned components go first, while this control is still whole. Then it leaves its parent's
  // list, so the parent keeps no dangling pointer.
  DestroyComponents();
  if (parent_) {
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (widget_) {
    // No event of the dying widget may reach the half-destroyed control.
    widget_->removeEventFilter(events_);
    delete events_;
    delete widget_.data();
  }
}

QWidget* TControl::Widget() const { return widget_.data(); }

// Pushes the control's stored state to the new widget. The filter is made a child of the widget.
void TControl::AttachWidget(QWidget* widget) {
  classlib_detail::AssertGuiThread();
  widget_ = widget;
  events_ = new classlib_detail::WidgetEvents(this, widget);
  widget->installEventFilter(events_);
  widget->setMouseTracking(true);
  // Only a control that never got a size takes the widget's size hint, at least 1x1. Controls that
  // set width_ and height_ in their constructors keep them.
  if (width_ == 0 && height_ == 0) {
    QSize hint = widget->sizeHint();
    width_ = std::max(hint.width(), 1);
    height_ = std::max(hint.height(), 1);
  }
  ApplyBounds();
  widget->setEnabled(enabled_);
  ApplyHint();
  ApplyCursor();
  ShowText();
  // Visibility is applied last, so the widget appears only once its geometry, enabled state, hint,
  // cursor and text are in place.
  ApplyVisible();
}

void TControl::WatchPart(QObject* part) {
  // Sends events of extra objects, such as inner parts of a widget, through the same handler.
  // Before AttachWidget there is no filter, and the call does nothing.
  if (events_) part->installEventFilter(events_);
}

void TControl::SetParent(TWinControl* parent) {
  // Setting the same parent again does nothing and does not call ParentChanged.
  if (parent == parent_) return;
  // Walks up from the new parent. Finding this control there means the move would make a cycle,
  // such as parenting a panel to its own child.
  for (TControl* p = parent; p; p = p->parent_)
    if (p == this) throw EInvalidOperation("A control cannot be a parent of itself");
  TWinControl* old = parent_;
  if (old) {
    auto& list = old->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  parent_ = parent;
  if (parent_) parent_->controls_.push_back(this);
  // The lists are updated first, so the ParentChanged hook already sees the new parent_ and
  // receives the old one.
  ParentChanged(old);
}

void TControl::ParentChanged(TWinControl*) {
  if (!widget_) return;
  // QWidget::setParent hides the widget, so ApplyVisible must run again after it. ApplyBounds
  // places the widget in the new parent's client widget.
  widget_->setParent(parent_ ? parent_->ClientWidget() : nullptr);
  ApplyBounds();
  ApplyVisible();
}

void TControl::SetText(AnsiString text) {
  classlib_detail::AssertGuiThread();
  // Equal text returns early, so ShowText runs only on a real change.
  if (text == text_) return;
  text_ = std::move(text);
  ShowText();
}

void TControl::SetEnabled(bool v) {
  classlib_detail::AssertGuiThread();
  enabled_ = v;
  if (widget_) widget_->setEnabled(v);
}

void TControl::SetVisible(bool v) {
  classlib_detail::AssertGuiThread();
  visible_ = v;
  ApplyVisible();
}

void TControl::ApplyVisible() {
  // A control without a parent stays hidden, because a parentless widget that is shown becomes a
  // top-level window.
  if (widget_) widget_->setVisible(visible_ && parent_);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  classlib_detail::AssertGuiThread();
  left_ = left;
  top_ = top;
  // Negative sizes are stored as 0; left and top may be negative.
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  ApplyBounds();
}

void TControl::ApplyBounds() {
  if (widget_) widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::SetHint(AnsiString v) {
  hint_ = std::move(v);
  ApplyHint();
}

void TControl::SetShowHint(bool v) {
  showHint_ = v;
  ApplyHint();
}

void TControl::ApplyHint() {
  // With ShowHint false the tooltip is cleared, while hint_ is kept for later.
  if (widget_) widget_->setToolTip(showHint_ ? classlib_detail::ToQString(hint_) : QString());
}

void TControl::SetColor(TColor v) {
  color_ = v;
  ApplyColor();
}

void TControl::ApplyColor() {
  // clDefault and clNone leave the platform palette in place.
  if (!widget_ || color_ == clDefault || color_ == clNone) return;
  QPalette p = widget_->palette();
  QColor c = ToQColor(color_, p);
  // Window, Base and Button are all set, because plain, input and button widgets paint their
  // backgrounds with different roles. autoFillBackground makes a plain widget paint Window at all.
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Base, c);
  p.setColor(QPalette::Button, c);
  widget_->setPalette(p);
  widget_->setAutoFillBackground(true);
}

void TControl::ApplyFont() {
  // A font that was never changed leaves the widget's platform font alone.
  if (!widget_ || !font_->Changed()) return;
  QFont f = widget_->font();
  f.setFamily(classlib_detail::ToQString(font_->Name));
  // The height's sign is dropped and it is used as a pixel size: -12 and 12 both give 12 px, and 0
  // gives 1.
  f.setPixelSize(std::max(1, std::abs(font_->Height.get())));
  TFontStyles style = font_->Style;
  f.setBold(style & fsBold);
  f.setItalic(style & fsItalic);
  f.setUnderline(style & fsUnderline);
  f.setStrikeOut(style & fsStrikeOut);
  widget_->setFont(f);
  QPalette p = widget_->palette();
  QColor c = ToQColor(font_->Color, p);
  // The disabled group keeps the platform's colours, so that a disabled control looks disabled.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      p.setColor(group, role, c);
  widget_->setPalette(p);
  // The FontChanged hook runs after the widget has the new font and colours.
  FontChanged();
}

void TControl::SetCursor(TCursor v) {
  cursor_ = v;
  ApplyCursor();
}

void TControl::ApplyCursor() {
  if (!widget_) return;
  // crDefault unsets the cursor, so the widget falls back to its own default or its parent's
  // cursor.
  if (cursor_ == crDefault)
    widget_->unsetCursor();
  else
    widget_->setCursor(CursorShapeOf(cursor_));
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::BringToFront() {
  if (widget_) widget_->raise();
}

// Update and Repaint both paint at once through repaint().
void TControl::Update() {
  if (widget_) widget_->repaint();
}

void TControl::Repaint() {
  if (widget_) widget_->repaint();
}

bool TControl::HandleEvent(QEvent* event) { return WidgetEvent(event); }

// Runs the base mouse handling (OnMouseDown, OnMouseUp, OnClick and OnMouseMove) but swallows
// presses, releases, double-clicks and moves, so the widget itself never reacts to them. Other
// events keep the base result.
bool TControl::PassiveMouse(QEvent* event) {
  bool handled = TControl::WidgetEvent(event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: return true;
    default: return handled;
  }
}

bool TControl::WidgetEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      TMouseButton button;
      // Presses of other buttons are ignored. Every mouse case returns false, so the widget still
      // sees the event.
      if (!ButtonOf(e->button(), &button)) return false;
      TShiftState shift = ShiftOf(e->modifiers(), e->buttons());
      if (event->type() == QEvent::MouseButtonDblClick) shift |= ssDouble;
      // pressed_ records a left press on this control, so a later release counts as a click only
      // after a press here.
      if (button == mbLeft) pressed_ = true;
      // Positions are in the widget's own coordinates.
      QPoint pos = e->position().toPoint();
      if (OnMouseDown) OnMouseDown(this, button, shift, pos.x(), pos.y());
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      TMouseButton button;
      if (!ButtonOf(e->button(), &button)) return false;
      QPoint pos = e->position().toPoint();
      // A click needs a left release after a left press here, a control whose ClicksOnMouseUp is
      // true, and a release point inside the widget. Dragging out before releasing cancels the
      // click.
      bool click = button == mbLeft && pressed_ && ClicksOnMouseUp() && widget_ && widget_->rect().contains(pos);
      if (button == mbLeft) pressed_ = false;
      // OnMouseUp runs before OnClick.
      if (OnMouseUp) OnMouseUp(this, button, ShiftOf(e->modifiers(), e->buttons()), pos.x(), pos.y());
      if (click) Click();
      return false;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      QPoint pos = e->position().toPoint();
      if (OnMouseMove) OnMouseMove(this, ShiftOf(e->modifiers(), e->buttons()), pos.x(), pos.y());
      return false;
    }
    case QEvent::Enter:
      if (OnMouseEnter) OnMouseEnter(this);
      return false;
    case QEvent::Leave:
      if (OnMouseLeave) OnMouseLeave(this);
      return false;
    default: return false;
  }
}

// ---- TWinControl -------------------------------------------------------------------------------

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  // Owned components go first; the loop then handles the children still listed.
  DestroyComponents();
  // Children owned elsewhere keep their widgets: they leave this one before it goes.
  for (TControl* c : controls_) {
    // Clearing parent_ keeps the child's destructor from editing this list. Hiding and unparenting
    // its widget keeps Qt from deleting it together with this widget.
    c->parent_ = nullptr;
    if (c->widget_) {
      c->widget_->hide();
      c->widget_->setParent(nullptr);
    }
  }
}

TControl* TWinControl::GetControl(int index) const {
  // Throws for any index outside 0 .. count-1.
  if (index < 0 || index >= int(controls_.size())) throw EInvalidOperation("Control index out of bounds (" + IntToStr(index) + ")");
  return controls_[size_t(index)];
}

void TWinControl::SetTabStop(bool v) {
  tabStop_ = v;
  ApplyTabStop();
}

void TWinControl::ApplyTabStop() {
  QWidget* w = Widget();
  // A widget with NoFocus is never made focusable here. Otherwise TabStop chooses focus by Tab and
  // click, or by click only.
  if (w && w->focusPolicy() != Qt::NoFocus) w->setFocusPolicy(tabStop_ ? Qt::StrongFocus : Qt::ClickFocus);
}

// Every control from this one up must be visible and enabled, and the chain must reach a form; a
// control outside any form cannot take focus.
bool TWinControl::CanFocus() const {
  const TControl* c = this;
  for (; c; c = c->parent_) {
    if (!c->visible_ || !c->enabled_) return false;
    if (dynamic_cast<const TForm*>(c)) return true;
  }
  return false;
}

bool TWinControl::Focused() const { return Widget() && Widget()->hasFocus(); }

void TWinControl::SetFocus() {
  // Throws, rather than doing nothing, when CanFocus is false.
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  Widget()->setFocus(Qt::OtherFocusReason);
}

bool TWinControl::WidgetEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* e = static_cast<QKeyEvent*>(event);
      TShiftState shift = ShiftOf(e->modifiers(), Qt::NoButton);
      // OnKeyDown runs only for keys that VirtualKeyOf maps; any other key reaches OnKeyPress
      // alone.
      if (WORD key = VirtualKeyOf(e->key()); key && OnKeyDown) {
        OnKeyDown(this, key, shift);
        if (key == 0) return true;
      }
      AnsiString typed = classlib_detail::FromQString(e->text());
      // OnKeyPress runs only when the key typed exactly one byte of text. Arrows and other keys
      // without text give an empty string and skip it.
      if (typed.size() == 1 && OnKeyPress) {
        char c = typed[0];
        OnKeyPress(this, c);
        if (c == 0) return true;
      }
      return false;
    }
    case QEvent::KeyRelease: {
      auto* e = static_cast<QKeyEvent*>(event);
      // Key releases have no OnKeyPress counterpart; only mapped keys reach OnKeyUp.
      if (WORD key = VirtualKeyOf(e->key()); key && OnKeyUp) {
        OnKeyUp(this, key, ShiftOf(e->modifiers(), Qt::NoButton));
        if (key == 0) return true;
      }
      return false;
    }
    // Focus changes run OnEnter and OnExit and still pass on to the widget.
    case QEvent::FocusIn:
      if (OnEnter) OnEnter(this);
      return false;
    case QEvent::FocusOut:
      if (OnExit) OnExit(this);
      return false;
    // Mouse and hover events fall through to TControl's handling.
    default: return TControl::WidgetEvent(event);
  }
}
