// Forms, their modal loop and closing rules, and the application object.
#include "classlib/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <QTimer>
#include <QWidget>

#include "classlib/QtBridge.h"

// Exceptions handed here go through Application's HandleException: OnException when assigned, the
// error box otherwise.
void classlib_detail::ReportHandlerException(TObject* sender) { Application->HandleException(sender); }

// ---- TForm -------------------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TWinControl(owner) {
  visible_ = false;
  width_ = 320;
  height_ = 240;
  tabStop_ = false;
  auto* window = new QWidget(nullptr, Qt::Window);
  // The form, not Qt, decides the widget's lifetime: closing the window never deletes the widget
  // under a live form.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  AttachWidget(window);
  ApplyWindowFlags();
}

TForm::~TForm() {
  // A form freed while it is modal ends ShowModal's nested loop.
  if (modalLoop_) modalLoop_->quit();
  // The application drops its main form pointer, so Run and PlaceOnFirstShow never use a freed
  // form.
  Application->FormDestroyed(this);
}

void TForm::DoCreate() {
  if (OnCreate) classlib_detail::Guarded(this, [&] { OnCreate(this); });
}

void TForm::BeforeDestruction() {
  // destroyed_ makes OnDestroy run at most once, however many times BeforeDestruction is reached.
  if (destroyed_) return;
  destroyed_ = true;
  if (OnDestroy) classlib_detail::Guarded(this, [&] { OnDestroy(this); });
}

void TForm::ShowText() {
  if (QWidget* w = Widget()) w->setWindowTitle(classlib_detail::ToQString(text_));
}

void TForm::ApplyBounds() {
  QWidget* w = Widget();
  // syncingGeometry_ stops the Move and Resize events raised by move and resize from writing back
  // into the fields while they are being applied, and stops this from running again inside itself.
  if (!w || syncingGeometry_) return;
  syncingGeometry_ = true;
  w->move(left_, top_);
  // A border that does not size keeps the window at the size the code gives it.
  if (Sizeable()) {
    // A size fixed while the border did not size is lifted first; otherwise resize would stay
    // clamped to the old fixed size.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w->resize(width_, height_);
  } else {
    w->setFixedSize(width_, height_);
  }
  syncingGeometry_ = false;
}

bool TForm::Sizeable() const { return borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin; }

void TForm::ApplyWindowFlags() {
  QWidget* w = Widget();
  if (!w) return;
  Qt::WindowFlags flags = Qt::Window;
  if (borderStyle_ == bsNone) flags |= Qt::FramelessWindowHint;
  if (borderStyle_ == bsDialog || borderStyle_ == bsToolWindow || borderStyle_ == bsSizeToolWin)
    flags |= Qt::Dialog;
  if (formStyle_ == fsStayOnTop) flags |= Qt::WindowStaysOnTopHint;
  // A borderless window gets no title or button hints.
  if (borderStyle_ != bsNone) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_ & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (borderIcons_ & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
    if (borderIcons_ & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
  }
  // setWindowFlags hides a visible window, so it is shown again when it was visible.
  bool wasVisible = w->isVisible();
  w->setWindowFlags(flags);
  if (wasVisible) w->show();
}

void TForm::SetBorderStyle(TFormBorderStyle v) {
  borderStyle_ = v;
  ApplyWindowFlags();
  // The new border may switch between fixed and sizeable, which ApplyBounds applies.
  ApplyBounds();
}

void TForm::SetBorderIcons(TBorderIcons v) {
  borderIcons_ = v;
  ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle v) {
  formStyle_ = v;
  ApplyWindowFlags();
}

void TForm::PlaceOnFirstShow() {
  if (shown_) return;
  shown_ = true;
  // Placement happens only on the first show; poDesigned and poDefault keep Left and Top as given.
  if (position_ == poDesigned || position_ == poDefault) return;
  QRect area;
  TForm* main = Application->MainForm;
  // The main form's area is used only when there is a main form other than this one with a widget;
  // otherwise the primary screen's available area. For example, an area 0,0 1920x1040 with a
  // 320x240 form gives Left 800, Top 400.
  if ((position_ == poMainFormCenter || position_ == poOwnerFormCenter) && main && main != this && main->Widget())
    area = main->Widget()->geometry();
  else if (QScreen* screen = QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  // Without a screen or a sized main form the position is kept.
  if (area.isEmpty()) return;
  left_ = area.x() + (area.width() - width_) / 2;
  top_ = area.y() + (area.height() - height_) / 2;
  ApplyBounds();
}

void TForm::SetVisible(bool v) {
  if (v == visible_) return;
  QWidget* w = Widget();
  // modal_ is still true here during ShowModal, so hiding sets mrCancel, which quits the nested
  // loop.
  if (!v && modal_ && modalResult_ == mrNone) SetModalResult(mrCancel);  // a hidden modal form ends its loop
  visible_ = v;
  if (v) {
    PlaceOnFirstShow();
    if (OnShow) classlib_detail::Guarded(this, [&] { OnShow(this); });
    // visible_ is checked again because OnShow may have hidden the form.
    if (w && visible_) {
      w->show();
      w->raise();
    }
  } else {
    if (w) w->hide();
    if (OnHide) classlib_detail::Guarded(this, [&] { OnHide(this); });
  }
}

void TForm::Show() {
  SetVisible(true);
  // Raised even when already visible, since SetVisible returns early then.
  if (QWidget* w = Widget()) w->raise();
}

void TForm::SetModalResult(int v) {
  modalResult_ = v;
  // Setting mrNone does not end the loop.
  if (modalLoop_ && v != mrNone) modalLoop_->quit();
}

int TForm::ShowModal() {
  if (visible_ || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  QWidget* w = Widget();
  modal_ = true;
  modalResult_ = mrNone;
  // ApplicationModal blocks input to every other window while the form is modal.
  if (w) w->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  modalLoop_ = &loop;
  // EndModal restores the form on every way out, exceptions included; modal_ is cleared before
  // SetVisible(false), so hiding does not overwrite ModalResult with mrCancel.
  struct EndModal {
    TForm* form;
    ~EndModal() {
      form->modalLoop_ = nullptr;
      form->modal_ = false;
      form->SetVisible(false);
      if (QWidget* w = form->Widget()) w->setWindowModality(Qt::NonModal);
    }
  } end{this};
  Show();
  // Waits until a result is set; CloseModal may refuse it, resetting mrNone, and the loop waits
  // again. Terminate ends the loop with the result as it stands.
  while (!Application->Terminated) {
    if (modalResult_ == mrNone) {
      loop.exec();
      continue;
    }
    if (CloseModal()) break;
  }
  return modalResult_;
}

// Whether the modal form may end with its ModalResult; OnClose can keep it open (caNone).
bool TForm::CloseModal() {
  // OnClose is called only when OnCloseQuery agrees, with Action starting at caHide.
  TCloseAction action = CloseQuery() ? caHide : caNone;
  if (action != caNone && OnClose) OnClose(this, action);
  if (action == caNone) {
    modalResult_ = mrNone;
    return false;
  }
  // With caFree the form is released later; EndModal hides it first.
  if (action == caFree) Release();
  return true;
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Close() {
  // A modal form only sets its result; CloseModal, run by ShowModal, then asks OnCloseQuery and
  // OnClose.
  if (modal_) {
    SetModalResult(mrCancel);
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = caHide;
  if (OnClose) OnClose(this, action);
  if (action == caNone) return;
  // For the main form any action other than caNone ends the application; caFree does not release
  // it.
  if (Application->MainForm == this)
    Application->Terminate();
  else if (action == caFree)
    Release();
  else
    Hide();
}

void TForm::Release() {
  // The deferred call checks that the widget still exists; if it has gone by then, Free is not
  // called again.
  QPointer<QWidget> alive = Widget();
  // A zero-delay single shot runs after the current event has been handled, so the form is not
  // freed inside its own handler.
  QTimer::singleShot(0, QCoreApplication::instance(), [this, alive] {
    if (alive) Free();
  });
}

bool TForm::WidgetEvent(QEvent* event) {
  QWidget* w = Widget();
  switch (event->type()) {
    case QEvent::Close:
      // The window system's close button: the class library's Close decides.
      event->ignore();
      Close();
      return true;
    case QEvent::Move:
      // Only a visible window's position is recorded, and not while ApplyBounds is moving it.
      if (w && w->isVisible() && !syncingGeometry_) {
        left_ = w->x();
        top_ = w->y();
      }
      return false;
    case QEvent::Resize:
      if (w && !syncingGeometry_) {
        width_ = w->width();
        height_ = w->height();
      }
      // OnResize runs for every resize, including those ApplyBounds makes.
      if (OnResize) OnResize(this);
      return false;
    default: return TWinControl::WidgetEvent(event);
  }
}

// ---- Moving a form by its background ------------------------------------------------------------

namespace {

// Follows the pointer for a move the window system does not run itself: every pointer move moves
// the form by as much as the pointer went since the move before, until the left button comes up.
class PointerDrag : public QObject {
 public:
  // The window owns the watch, so it goes with the window; the filter is application-wide so
  // pointer events on any widget are seen.
  PointerDrag(TForm* form, QWidget* window) : QObject(window), form_(form) { qApp->installEventFilter(this); }
  ~PointerDrag() override { qApp->removeEventFilter(this); }

  bool Following() const { return !done_; }

  bool eventFilter(QObject*, QEvent* event) override {
    if (done_) return false;
    switch (event->type()) {
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // A move without the left button means the release was missed: the drag ends.
        if (!(e->buttons() & Qt::LeftButton)) return End();
        QPoint now = e->globalPosition().toPoint();
        // The first move only records the starting point.
        if (started_) {
          QPoint step = now - last_;
          // For example, last (100,100) and now (104,97) move the form 4 right and 3 up.
          if (!step.isNull()) form_->SetBounds(form_->Left + step.x(), form_->Top + step.y(), form_->Width, form_->Height);
        }
        started_ = true;
        last_ = now;
        // Moves taken by the drag are kept from the widgets.
        return true;
      }
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) return End();
        return false;
      default: return false;
    }
  }

 private:
  bool End() {
    done_ = true;
    // deleteLater, not delete, because End runs inside the event filter; done_ keeps Dragging
    // false until the object goes.
    deleteLater();
    // The ending event still reaches its widget.
    return false;
  }

  TForm* form_;
  QPoint last_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace

intptr_t TForm::Perform(UINT msg, uintptr_t wParam, intptr_t) {
  // The low four bits carry HTCAPTION and the rest SC_MOVE: 0xF012 gives 0xF010 and 2.
  if (msg != WM_SYSCOMMAND || (wParam & 0xFFF0) != SC_MOVE || (wParam & 0x000F) != HTCAPTION) return 0;
  QWidget* w = Widget();
  // Only one move at a time, and only for a visible form.
  if (!w || !visible_ || Dragging()) return 0;
  // The window system's own move is used when it starts; the pointer watch is only the fallback.
  if (QWindow* window = w->windowHandle(); window && window->startSystemMove()) return 0;
  drag_ = new PointerDrag(this, w);
  return 0;
}

bool TForm::Dragging() const {
  // drag_ becomes null once the watch is deleted.
  auto* drag = static_cast<PointerDrag*>(drag_.data());
  return drag && drag->Following();
}

void ReleaseCapture() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

// ---- TApplication ------------------------------------------------------------------------------

namespace {
// Application points at this one static instance.
TApplication applicationInstance;
}
TApplication* const Application = &applicationInstance;

TApplication::TApplication() : TComponent(nullptr) {}

// At exit, after main, Qt's own globals may be gone already: forms left now are not freed (programs
// call Shutdown at the end of main).
TApplication::~TApplication() { AbandonComponents(); }

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) {
    // QApplication keeps references to these for its whole life.
    static int argc = 1;
    static char name[] = "lockwarden";
    static char* argv[] = {name, nullptr};
    ownedApp_ = new QApplication(argc, argv);
  }
  // Closing the last window does not quit; only Terminate ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
}

int TApplication::Run() {
  // A Terminate before Run skips both the show and the loop.
  if (mainForm_ && showMainForm_ && !terminated_) mainForm_->Show();
  if (!terminated_) QCoreApplication::exec();
  return exitCode_;
}

void TApplication::Terminate() {
  terminated_ = true;
  // terminated_ is set too, so Run skips exec when this comes before the loop starts.
  QCoreApplication::exit(exitCode_);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
void TApplication::ProcessMessagesExceptInput() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, UINT flags) {
  return ShowMessageBox(text, caption.empty() ? GetTitle() : caption, flags);
}

void TApplication::ShowException(const Exception* e) {
  AnsiString message = e->Message;
  // A full stop is added when the last byte compares above '.': "Disk full" becomes "Disk full.",
  // while a message ending in '.', '!' or a space stays.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  ShowMessageBox(message, GetTitle(), MB_OK | MB_ICONSTOP);
}

void TApplication::HandleException(TObject* sender) {
  std::exception_ptr current = std::current_exception();
  // Outside a catch block there is nothing to report.
  if (!current) return;
  auto report = [&](Exception& e) {
    if (OnException)
      OnException(sender, &e);
    else
      ShowException(&e);
  };
  try {
    std::rethrow_exception(current);
  } catch (EAbort&) {
  } catch (Exception& e) {
    report(e);
  } catch (std::exception& e) {
    // Exceptions from outside the class library are reported with their what() text.
    Exception wrapped(e.what());
    report(wrapped);
  } catch (...) {
    // An exception of unknown type gets an empty message.
    Exception wrapped("");
    report(wrapped);
  }
}

void TApplication::Shutdown() {
  // The forms go first, so their OnDestroy runs while the QApplication still exists.
  DestroyComponents();
  mainForm_ = nullptr;
  if (ownedApp_) {
    TThread::CheckSynchronize();
    delete ownedApp_;
    ownedApp_ = nullptr;
  }
}

AnsiString TApplication::GetExeName() const {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // n equal to the buffer size means the path was cut short, so the result is empty.
  return n > 0 && n < sizeof path ? AnsiString(path, n) : AnsiString();
}

AnsiString TApplication::GetTitle() const {
  if (!title_.empty()) return title_;
  // Without a title, the file name without its extension: a path ending in "tool.exe" gives
  // "tool".
  return ChangeFileExt(ExtractFileName(GetExeName()), "");
}

void PostQuitMessage(int exitCode) {
  // The code is stored before Terminate, which passes it to the event loop's exit.
  Application->SetExitCode(exitCode);
  Application->Terminate();
}
