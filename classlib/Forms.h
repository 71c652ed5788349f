// Forms (windows) and the application object Application: start-up, form creation, the
// message loop, message boxes and the class library's error box.
#pragma once

#include <functional>

#include "classlib/Controls.h"
#include "classlib/Dialogs.h"

class QApplication;
class QEventLoop;
class QObject;
class QWidget;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
using TExceptionEvent = std::function<void(TObject* Sender, Exception* E)>;

enum TPosition { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;  // bsNone or bsSingle for other controls
enum TFormStyle { fsNormal, fsStayOnTop };
using TBorderIcons = unsigned;

// The window messages a form answers through Perform.
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr uintptr_t SC_MOVE = 0xF010;
constexpr uintptr_t HTCAPTION = 2;  // SC_MOVE | HTCAPTION: move as if the caption were dragged
constexpr TBorderIcons biSystemMenu = 1;
constexpr TBorderIcons biMinimize = 2;
constexpr TBorderIcons biMaximize = 4;

// A window. Left and Top are screen positions; Width and Height are the window's client size (the
// frame is the window system's). A form starts hidden. OnCreate runs once the form is constructed
// (CreateForm calls DoCreate); OnDestroy runs when it is freed through its owner or Free. Exceptions
// in OnCreate, OnShow and OnDestroy end up in the error box, as in the class library.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;

  Property<TForm, TPosition> Position{this, &TForm::GetPosition, &TForm::SetPosition};
  Property<TForm, TFormBorderStyle> BorderStyle{this, &TForm::GetBorderStyle, &TForm::SetBorderStyle};
  Property<TForm, TBorderIcons> BorderIcons{this, &TForm::GetBorderIcons, &TForm::SetBorderIcons};
  Property<TForm, TFormStyle> FormStyle{this, &TForm::GetFormStyle, &TForm::SetFormStyle};
  // Setting a non-zero value while the form is modal ends ShowModal with it.
  Property<TForm, int> ModalResult{this, &TForm::GetModalResult, &TForm::SetModalResult};

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnResize;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  void Show();
  // Shows the form and runs a nested loop until ModalResult is set (Close sets mrCancel, after
  // OnClose agrees); returns ModalResult. Raises EInvalidOperation for a visible form.
  int ShowModal();
  // OnCloseQuery, then OnClose (Action caHide); the main form ends the application, others hide
  // (caFree: freed later, caNone: stay). A modal form sets ModalResult to mrCancel instead.
  void Close();
  bool CloseQuery();
  // Frees the form once the current event has been handled.
  void Release();
  void DoCreate();
  void BeforeDestruction() override;
  // A window message to the form; returns 0. WM_SYSCOMMAND with SC_MOVE | HTCAPTION starts the
  // window system's move loop: the form follows the pointer until the left button is released (the
  // form moves itself where the window system has no move loop). Other messages do nothing.
  intptr_t Perform(UINT msg, uintptr_t wParam, intptr_t lParam);
  // Whether a move started by Perform is still following the pointer.
  bool Dragging() const;

 protected:
  void SetVisible(bool visible) override;
  void ApplyBounds() override;
  void ApplyVisible() override {}
  void ShowText() override;
  bool WidgetEvent(QEvent* event) override;

 private:
  TPosition GetPosition() const { return position_; }
  void SetPosition(TPosition v) { position_ = v; }
  TFormBorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle v);
  TBorderIcons GetBorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons v);
  TFormStyle GetFormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle v);
  int GetModalResult() const { return modalResult_; }
  void SetModalResult(int v);
  void ApplyWindowFlags();
  // bsSizeable and bsSizeToolWin: the user may size the window.
  bool Sizeable() const;
  void PlaceOnFirstShow();
  bool CloseModal();

  TPosition position_ = poDesigned;
  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  TFormStyle formStyle_ = fsNormal;
  int modalResult_ = mrNone;
  bool modal_ = false;
  QEventLoop* modalLoop_ = nullptr;
  bool shown_ = false;
  bool destroyed_ = false;
  bool syncingGeometry_ = false;
  QPointer<QObject> drag_;  // the pointer watch of a move the form makes itself
};

// The application: owner of the forms created with CreateForm, the first of which is the main form.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Makes the QApplication (unless one exists).
  void Initialize();
  // Creates a form owned by the application, stores it in *reference, then runs its OnCreate.
  template <class T>
  void CreateForm(T** reference) {
    T* form = new T(this);
    *reference = form;
    if (!mainForm_) mainForm_ = form;
    form->DoCreate();
  }
  // Shows the main form (when ShowMainForm) and runs the message loop until Terminate; returns the
  // exit code (PostQuitMessage's, 0 otherwise).
  int Run();
  void Terminate();
  void ProcessMessages();
  // The same without keyboard and mouse input, which waits for the message loop: windows paint
  // and timers run while a long step of a handler goes on, and no click starts another one.
  void ProcessMessagesExceptInput();
  // A message box with the application's title when caption is empty; returns IDOK .. IDNO.
  int MessageBox(const AnsiString& text, const AnsiString& caption, UINT flags = MB_OK);
  // The class library's error box: the message (with a full stop added when it ends in a letter or
  // digit) under the application's title, with the stop icon.
  void ShowException(const Exception* e);
  // Inside a catch block: OnException, or the error box (EAbort stays silent).
  void HandleException(TObject* sender);
  // Frees the forms (their OnDestroy runs) and then the QApplication that Initialize made. Programs
  // call it at the end of main (forms left at exit are never freed).
  void Shutdown();
  void SetExitCode(int code) { exitCode_ = code; }
  // A form tells the application that it is going away.
  void FormDestroyed(const TForm* form) {
    if (mainForm_ == form) mainForm_ = nullptr;
  }

  Property<TApplication, AnsiString> Title{this, &TApplication::GetTitle, &TApplication::SetTitle};
  ReadOnlyProperty<TApplication, AnsiString> ExeName{this, &TApplication::GetExeName};
  ReadOnlyProperty<TApplication, TForm*> MainForm{this, &TApplication::GetMainForm};
  ReadOnlyProperty<TApplication, bool> Terminated{this, &TApplication::GetTerminated};
  Property<TApplication, bool> ShowMainForm{this, &TApplication::GetShowMainForm, &TApplication::SetShowMainForm};
  TExceptionEvent OnException;

 private:
  AnsiString GetTitle() const;
  void SetTitle(AnsiString v) { title_ = std::move(v); }
  AnsiString GetExeName() const;
  TForm* GetMainForm() const { return mainForm_; }
  bool GetTerminated() const { return terminated_; }
  bool GetShowMainForm() const { return showMainForm_; }
  void SetShowMainForm(bool v) { showMainForm_ = v; }

  AnsiString title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool showMainForm_ = true;
  int exitCode_ = 0;
  QApplication* ownedApp_ = nullptr;
};

extern TApplication* const Application;

// Ends the message loop once the current event is handled; Run returns exitCode.
void PostQuitMessage(int exitCode);
// Lets go of the mouse: the control that took it with a press no longer gets the pointer's events.
void ReleaseCapture();
