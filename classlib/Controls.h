// Controls: the visual components, each showing a Qt widget, with the class library's properties
// (Caption, Enabled, Visible, Left, Top, Width, Height, Hint, Font, Color, ...) and events.
#pragma once

#include <QPointer>
#include <functional>
#include <vector>

#include "classlib/Classes.h"
#include "classlib/Graphics.h"

class QObject;
class QWidget;
class QEvent;
class TWinControl;

namespace classlib_detail {
class WidgetEvents;
}

class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };

using TShiftState = unsigned;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssAlt = 2;
constexpr TShiftState ssCtrl = 4;
constexpr TShiftState ssLeft = 8;
constexpr TShiftState ssRight = 16;
constexpr TShiftState ssMiddle = 32;
constexpr TShiftState ssDouble = 64;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// Key: a virtual-key code; setting it to 0 swallows the key.
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
// Key: the typed character in the active code page; setting it to 0 swallows it.
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

constexpr WORD VK_BACK = 8;
constexpr WORD VK_TAB = 9;
constexpr WORD VK_RETURN = 13;
constexpr WORD VK_SHIFT = 16;
constexpr WORD VK_CONTROL = 17;
constexpr WORD VK_MENU = 18;
constexpr WORD VK_ESCAPE = 27;
constexpr WORD VK_SPACE = 32;
constexpr WORD VK_PRIOR = 33;
constexpr WORD VK_NEXT = 34;
constexpr WORD VK_END = 35;
constexpr WORD VK_HOME = 36;
constexpr WORD VK_LEFT = 37;
constexpr WORD VK_UP = 38;
constexpr WORD VK_RIGHT = 39;
constexpr WORD VK_DOWN = 40;
constexpr WORD VK_INSERT = 45;
constexpr WORD VK_DELETE = 46;
constexpr WORD VK_F1 = 112;  // VK_F1 + n - 1 for Fn, up to F12

// Win32 GetKeyState for the modifier keys VK_SHIFT, VK_CONTROL and VK_MENU as the window system
// reports them now: negative while the key is held, 0 otherwise (and for every other key).
int16_t GetKeyState(int virtualKey);

using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crNo = -18;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Modal results of forms and buttons (equal to the message-box answers IDOK .. IDNO).
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;

// A visual component. The control keeps its own state (the 8-bit text included) and shows it in its
// widget, converting texts at that boundary; the widget lives in its parent's widget while the
// control has a parent, and is hidden otherwise. Only the GUI thread may use a control.
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  Property<TControl, TWinControl*> Parent{this, &TControl::GetParent, &TControl::SetParent};
  // Caption and Text are one text, as in the class library.
  Property<TControl, AnsiString> Caption{this, &TControl::GetText, &TControl::SetText};
  Property<TControl, AnsiString> Text{this, &TControl::GetText, &TControl::SetText};
  Property<TControl, bool> Enabled{this, &TControl::GetEnabled, &TControl::SetEnabled};
  Property<TControl, bool> Visible{this, &TControl::GetVisible, &TControl::SetVisible};
  Property<TControl, int> Left{this, &TControl::GetLeft, &TControl::SetLeft};
  Property<TControl, int> Top{this, &TControl::GetTop, &TControl::SetTop};
  Property<TControl, int> Width{this, &TControl::GetWidth, &TControl::SetWidth};
  Property<TControl, int> Height{this, &TControl::GetHeight, &TControl::SetHeight};
  Property<TControl, int> ClientWidth{this, &TControl::GetWidth, &TControl::SetWidth};
  Property<TControl, int> ClientHeight{this, &TControl::GetHeight, &TControl::SetHeight};
  Property<TControl, AnsiString> Hint{this, &TControl::GetHint, &TControl::SetHint};
  Property<TControl, bool> ShowHint{this, &TControl::GetShowHint, &TControl::SetShowHint};
  ReadOnlyProperty<TControl, TFont*> Font{this, &TControl::GetFont};
  Property<TControl, TColor> Color{this, &TControl::GetColor, &TControl::SetColor};
  Property<TControl, TCursor> Cursor{this, &TControl::GetCursor, &TControl::SetCursor};

  TNotifyEvent OnClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  // The pointer came over the control / went off it (to another control or out of the window).
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  // Runs OnClick, whether the control is enabled or not.
  virtual void Click();
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  void SetBounds(int left, int top, int width, int height);
  void BringToFront();
  void Update();      // repaint what is invalid now
  void Repaint();
  void Refresh() { Repaint(); }

  // The control's widget; null once Qt has deleted it (with a parent widget that went first).
  QWidget* Widget() const;

 protected:
  // Each control's constructor creates its widget and hands it over here.
  void AttachWidget(QWidget* widget);
  // A part of the widget (an inner edit) whose events count as the control's too.
  void WatchPart(QObject* part);

  virtual AnsiString GetText() const { return text_; }
  // Stores a changed text and shows it (nothing when the text is the same).
  virtual void SetText(AnsiString text);
  // Shows text_ in the widget.
  virtual void ShowText() {}
  virtual void SetVisible(bool visible);
  // The parent changed (Parent already names the new one): the widget moves into the new parent's
  // widget.
  virtual void ParentChanged(TWinControl* oldParent);
  virtual void ApplyBounds();
  virtual void ApplyVisible();
  // An event of the widget, before the widget sees it; true swallows it.
  virtual bool WidgetEvent(QEvent* event);
  // Whether a left press and release inside the control is a click (buttons report their own).
  virtual bool ClicksOnMouseUp() const { return true; }
  // For controls whose widget does nothing with the mouse (labels, images, panels): the class
  // library's events run, and the widget's parent never sees the event, as on Windows.
  bool PassiveMouse(QEvent* event);
  virtual void ApplyColor();
  // Runs after the widget took a changed font.
  virtual void FontChanged() {}

  AnsiString text_;
  bool visible_ = true;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;

 private:
  friend class TWinControl;
  friend class classlib_detail::WidgetEvents;

  TWinControl* GetParent() const { return parent_; }
  void SetParent(TWinControl* parent);
  bool GetEnabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool GetVisible() const { return visible_; }
  int GetLeft() const { return left_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  int GetTop() const { return top_; }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  int GetWidth() const { return width_; }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  int GetHeight() const { return height_; }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  AnsiString GetHint() const { return hint_; }
  void SetHint(AnsiString v);
  bool GetShowHint() const { return showHint_; }
  void SetShowHint(bool v);
  TFont* GetFont() const { return font_.get(); }
  TColor GetColor() const { return color_; }
  void SetColor(TColor v);
  TCursor GetCursor() const { return cursor_; }
  void SetCursor(TCursor v);
  void ApplyHint();
  void ApplyFont();
  void ApplyCursor();
  bool HandleEvent(QEvent* event);

  QPointer<QWidget> widget_;
  QObject* events_ = nullptr;  // the widget's event filter, a child of the widget
  TWinControl* parent_ = nullptr;
  bool enabled_ = true;
  AnsiString hint_;
  bool showHint_ = false;
  std::unique_ptr<TFont> font_;
  TColor color_ = clDefault;
  TCursor cursor_ = crDefault;
  bool pressed_ = false;
};

// A control that can hold other controls and take the keyboard focus.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  // The child controls (those whose Parent is this control), in the order they got it.
  ReadOnlyProperty<TWinControl, int> ControlCount{this, &TWinControl::GetControlCount};
  ReadOnlyIndexedProperty<TWinControl, TControl*> Controls{this, &TWinControl::GetControl};
  Property<TWinControl, bool> TabStop{this, &TWinControl::GetTabStop, &TWinControl::SetTabStop};
  // Qt paints every widget double-buffered; kept for the class library's interface.
  Property<TWinControl, bool> DoubleBuffered{this, &TWinControl::GetDoubleBuffered, &TWinControl::SetDoubleBuffered};

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;

  // Visible and enabled, with every parent up to a visible form.
  bool CanFocus() const;
  bool Focused() const;
  // Raises EInvalidOperation "Cannot focus a disabled or invisible window" when CanFocus is false.
  void SetFocus();

  // The widget in which the child controls' widgets live.
  virtual QWidget* ClientWidget() const { return Widget(); }

 protected:
  bool WidgetEvent(QEvent* event) override;
  void ApplyTabStop();
  bool tabStop_ = true;

 private:
  friend class TControl;
  int GetControlCount() const { return int(controls_.size()); }
  TControl* GetControl(int index) const;
  bool GetTabStop() const { return tabStop_; }
  void SetTabStop(bool v);
  bool GetDoubleBuffered() const { return doubleBuffered_; }
  void SetDoubleBuffered(bool v) { doubleBuffered_ = v; }

  std::vector<TControl*> controls_;
  bool doubleBuffered_ = false;
};
