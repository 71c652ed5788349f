// Message boxes: the test hook, or a modal QMessageBox with the Win32 button sets and answers.
#include "classlib/Dialogs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "classlib/Forms.h"
#include "classlib/QtBridge.h"

namespace {

// While this holds a function, ShowMessageBox returns its answer and never builds a box; setting
// an empty function brings the real box back.
TMessageBoxHook messageBoxHook;

struct BoxButton {
  QMessageBox::StandardButton button;
  int answer;
};

// Only the low four bits choose the set; MB_OK and any value past MB_RETRYCANCEL give OK alone.
// For example, MB_YESNO | MB_ICONQUESTION is 0x24, whose low bits 0x04 give Yes and No.
std::vector<BoxButton> ButtonsOf(UINT flags) {
  switch (flags & 0x0F) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
  }
}

// Bits 4 to 7 choose the icon; any other value in them shows none.
QMessageBox::Icon IconOf(UINT flags) {
  switch (flags & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int ShowRealBox(const AnsiString& text, const AnsiString& caption, UINT flags) {
  using classlib_detail::ToQString;
  QMessageBox box(IconOf(flags), ToQString(caption), ToQString(text));
  box.setTextFormat(Qt::PlainText);
  if (flags & (MB_TOPMOST | MB_SYSTEMMODAL)) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  std::vector<BoxButton> buttons = ButtonsOf(flags);
  std::vector<std::pair<QAbstractButton*, int>> answers;
  for (auto& b : buttons) answers.emplace_back(box.addButton(b.button), b.answer);
  // Bits 8 to 11 index the buttons in the order added: MB_DEFBUTTON2 (0x100) gives index 1, the
  // second button. An index past the set leaves Qt's own default.
  size_t defaultIndex = (flags >> 8) & 0x0F;
  if (defaultIndex < answers.size()) box.setDefaultButton(static_cast<QPushButton*>(answers[defaultIndex].first));
  // As on Windows, closing the box answers Cancel when there is one, and OK in a box of OK alone.
  int closedAnswer = buttons.size() == 1 ? buttons[0].answer : IDCANCEL;
  // When no button carries closedAnswer (Yes/No has no Cancel), no escape button is set.
  for (auto& [button, answer] : answers)
    if (answer == closedAnswer) box.setEscapeButton(button);
  box.exec();
  // A box closed without any of these buttons clicked falls through to closedAnswer.
  for (auto& [button, answer] : answers)
    if (box.clickedButton() == button) return answer;
  return closedAnswer;
}

// The first set wholly present in the order below wins: mbYes | mbNo | mbOK gives MB_YESNO, and
// mbOK | mbRetry gives MB_OK. mtCustom adds no icon bits.
UINT FlagsOf(TMsgDlgType type, TMsgDlgButtons buttons) {
  auto has = [&](TMsgDlgButtons b) { return (buttons & b) == b; };
  UINT set = has(mbYesNoCancel)        ? MB_YESNOCANCEL
             : has(mbYesNo)            ? MB_YESNO
             : has(mbAbortRetryIgnore) ? MB_ABORTRETRYIGNORE
             : has(mbRetry | mbCancel) ? MB_RETRYCANCEL
             : has(mbOKCancel)         ? MB_OKCANCEL
                                       : MB_OK;
  UINT icon = type == mtWarning        ? MB_ICONWARNING
              : type == mtError        ? MB_ICONERROR
              : type == mtInformation  ? MB_ICONINFORMATION
              : type == mtConfirmation ? MB_ICONQUESTION
                                       : 0;
  return set | icon;
}

AnsiString CaptionOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    default: return Application->Title;
  }
}

}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) { messageBoxHook = std::move(hook); }

// A worker thread reruns this call on the GUI thread through Synchronize and waits, so the hook
// and the box run only there. Without an application instance the call stays on the calling
// thread.
int ShowMessageBox(const AnsiString& text, const AnsiString& caption, UINT flags) {
  if (!InGuiThread() && QCoreApplication::instance()) {
    int answer = 0;
    TThread::Synchronize(nullptr, [&] { answer = ShowMessageBox(text, caption, flags); });
    return answer;
  }
  if (messageBoxHook) return messageBoxHook(TMessageBoxCall{text, caption, flags});
  return ShowRealBox(text, caption, flags);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  return ShowMessageBox(text ? text : "", caption ? caption : "Error", type);
}

void ShowMessage(const AnsiString& message) { ShowMessageBox(message, Application->Title, MB_OK); }

// The answers IDOK .. IDNO equal mrOk .. mrNo, so the result passes through unchanged; the help
// context is not used.
int MessageDlg(const AnsiString& message, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  return ShowMessageBox(message, CaptionOf(type), FlagsOf(type, buttons));
}
