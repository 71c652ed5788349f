// The standard controls over QPushButton, QLabel, QLineEdit, QPlainTextEdit, QCheckBox,
// QRadioButton, QComboBox, QListWidget and QGroupBox.
#include "classlib/StdCtrls.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStringDecoder>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QValidator>

#include "classlib/CodePage.h"
#include "classlib/QtBridge.h"
#include "classlib/SysUtils.h"

using classlib_detail::FromQString;
using classlib_detail::Guarded;
using classlib_detail::ToQString;

namespace {

// Lets typing change an edit's text only to texts its control accepts; texts set by code pass.
class TypingValidator : public QValidator {
 public:
  TypingValidator(const TEdit* edit, QObject* parent) : QValidator(parent), edit_(edit) {}
  // No Intermediate state: a text is either taken as typed or the keystroke is refused.
  State validate(QString& input, int&) const override { return edit_->AcceptsTyping(input) ? Acceptable : Invalid; }

 private:
  const TEdit* edit_;
};

// A control character (a pasted line break or tab, a NUL that would end the text for a C string)
// is no character of a password, whatever the code page holds.
bool HoldsControlCharacter(const QString& text) {
  // QString iterates UTF-16 units; codes below 0x20 and DEL (0x7F) count.
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Room a password edit's widget text has from the start, so that typing never moves the text to
// a larger buffer and leaves the smaller one, with the password so far, behind unwiped.
constexpr qsizetype PasswordRoom = 256;

QString EmptyPasswordText() {
  QString text;
  text.reserve(PasswordRoom);
  return text;
}

// The conversions of a password's text at the widget boundary, every buffer between wiped.
AnsiString PasswordFromQString(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  AnsiString ansi = Utf8ToAnsi(std::string_view(utf8.constData(), size_t(utf8.size())));
  // The UTF-8 copy is wiped once the conversion has read it.
  SecureZero(utf8.data(), size_t(utf8.size()));
  return ansi;
}

QString PasswordToQString(const AnsiString& text) {
  std::string utf8 = AnsiToUtf8(text);
  QString out = EmptyPasswordText();
  out.resize(std::max<qsizetype>(qsizetype(utf8.size()), PasswordRoom));  // no UTF-16 text is longer
  QStringDecoder decode(QStringDecoder::Utf8);
  // Decodes straight into out's own reserved storage, so no other QString ever holds the password.
  QChar* end = decode.appendToBuffer(out.data(), QByteArrayView(utf8.data(), qsizetype(utf8.size())));
  // Cut to the characters decoded: "é" is two UTF-8 bytes but one QChar.
  out.truncate(end - out.data());
  WipeText(utf8);
  return out;
}

// Overwrites the widget's text where it lies: text() shares the widget's own buffer.
void WipeWidgetText(QLineEdit* e) {
  QString shown = e->text();
  // An empty text may have no buffer to write over.
  if (shown.isEmpty()) return;
  SecureZero(const_cast<QChar*>(shown.constData()), size_t(shown.size()) * sizeof(QChar));
}

}  // namespace

// ---- TListItems --------------------------------------------------------------------------------

void TListItems::Insert(int index, const AnsiString& s) {
  // index may equal the count, which appends; anything else out of range goes to IndexError.
  if (index < 0 || index > int(lines_.size())) IndexError(index);
  lines_.insert(lines_.begin() + index, s);
  Notify(Change::Inserted, index);
}

void TListItems::Delete(int index) {
  // Unlike Insert, Get and Put, an index out of range is ignored here.
  if (index < 0 || index >= int(lines_.size())) return;
  lines_.erase(lines_.begin() + index);
  Notify(Change::Deleted, index);
}

void TListItems::Clear() {
  lines_.clear();
  // Notifies even when the list was already empty.
  Notify(Change::Cleared, -1);
}

void TListItems::Notify(Change change, int index) {
  // Outside an update every change goes to the owner at once.
  if (!Updating()) return onChange_(change, index);
  changedInUpdate_ = true;
  // Inside an update it only records that something changed and whether the latest change appended
  // the last line; replacing the whole list never counts as appending. Example: three lines added
  // at the end leave it true.
  appendedLastInUpdate_ = !ReplacingWhole() && change == Change::Inserted && index == int(lines_.size()) - 1;
}

void TListItems::UpdateEnded() {
  if (!changedInUpdate_) return;
  changedInUpdate_ = false;
  // One Reset for the whole update, carrying the last line's index when it was appended so that a
  // memo scrolls to it, else -1.
  onChange_(Change::Reset, appendedLastInUpdate_ ? int(lines_.size()) - 1 : -1);
}

AnsiString TListItems::Get(int index) const {
  if (index < 0 || index >= int(lines_.size())) IndexError(index);
  return lines_[size_t(index)];
}

void TListItems::Put(int index, AnsiString s) {
  if (index < 0 || index >= int(lines_.size())) IndexError(index);
  lines_[size_t(index)] = std::move(s);
  Notify(Change::Replaced, index);
}

// ---- TButton -----------------------------------------------------------------------------------

TButton::TButton(TComponent* owner) : TWinControl(owner) {
  width_ = 75;
  height_ = 25;
  auto* button = new QPushButton;
  // The button does not become a dialog's default button on taking focus.
  button->setAutoDefault(false);
  // The button is the connection's context, so the connection ends with it; a handler's exception
  // goes to the error box.
  QObject::connect(button, &QPushButton::clicked, button, [this] { Guarded(this, [&] { Click(); }); });
  AttachWidget(button);
}

void TButton::ShowText() {
  if (auto* b = static_cast<QPushButton*>(Widget())) b->setText(ToQString(text_));
}

void TButton::Click() {
  if (modalResult_ != mrNone) {
    // Walks up to the nearest TForm and sets its ModalResult before the base Click runs.
    for (TControl* c = this; c; c = c->Parent)
      if (auto* form = dynamic_cast<TForm*>(c)) {
        form->ModalResult = modalResult_;
        break;
      }
  }
  TWinControl::Click();
}

// ---- TLabel ------------------------------------------------------------------------------------

TLabel::TLabel(TComponent* owner) : TControl(owner) {
  auto* label = new QLabel;
  // Plain text, so markup in a caption shows literally.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  AttachWidget(label);
}

void TLabel::ShowText() {
  auto* label = static_cast<QLabel*>(Widget());
  if (!label) return;
  label->setText(ToQString(text_));
  FitText();
}

void TLabel::FitText() {
  auto* label = static_cast<QLabel*>(Widget());
  // Nothing is resized while AutoSize is off.
  if (!label || !autoSize_) return;
  QSize size = label->sizeHint();
  // At least 1 pixel each way, so an empty caption keeps a size.
  int w = std::max(size.width(), 1);
  int h = std::max(size.height(), 1);
  // A right-aligned label grows to the left, a centred one to both sides.
  int left = alignment_ == taRightJustify ? left_ + width_ - w : alignment_ == taCenter ? left_ + (width_ - w) / 2 : left_;
  SetBounds(left, top_, w, h);
}

void TLabel::SetAlignment(TAlignment v) {
  alignment_ = v;
  if (auto* label = static_cast<QLabel*>(Widget())) {
    Qt::Alignment h = v == taRightJustify ? Qt::AlignRight : v == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
    label->setAlignment(h | Qt::AlignTop);
  }
}

void TLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  FitText();
}

void TLabel::SetTransparent(bool v) {
  transparent_ = v;
  if (QWidget* w = Widget()) {
    // The fill is turned off either way; an opaque label gets its colour back through ApplyColor.
    w->setAutoFillBackground(false);
    if (!v) ApplyColor();
  }
}

void TLabel::ApplyColor() {
  // A transparent label skips the colouring, however it is asked for.
  if (!transparent_) TControl::ApplyColor();
}

void TLabel::SetWordWrap(bool v) {
  wordWrap_ = v;
  if (auto* label = static_cast<QLabel*>(Widget())) label->setWordWrap(v);
  // Wrapping changes the size hint, so the label is fitted again.
  FitText();
}

// ---- TEdit -------------------------------------------------------------------------------------

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
  width_ = 121;
  height_ = 21;
  auto* edit = new QLineEdit;
  // Owned by the line edit as its Qt parent and deleted with it.
  edit->setValidator(new TypingValidator(this, edit));
  // textEdited fires only on the user's edits, not on setText.
  QObject::connect(edit, &QLineEdit::textEdited, edit, [this](const QString& t) {
    Guarded(this, [&] {
      if (!IsPasswordEdit()) return TextTyped(FromQString(t));
      AnsiString typed = PasswordFromQString(t);
      TextTyped(typed);
      // TextTyped has copied the text into text_, so the temporary copy is wiped.
      WipeText(typed);
    });
  });
  AttachWidget(edit);
}

TEdit::~TEdit() {
  // A password edit wipes its text and the widget's before it goes.
  if (IsPasswordEdit()) ForgetText();
}

void TEdit::ForgetText() {
  // The model's copy is wiped first, then the widget's, with signals blocked so no change handler
  // sees the texts in between.
  WipeText(text_);
  QLineEdit* e = LineEdit();
  if (!e) return;
  QSignalBlocker quiet(e);
  // Lets AcceptsTyping pass the NUL texts below without counting them as records.
  forgetting_ = true;
  WipeWidgetText(e);
  e->setText(QString());  // ends the undo records' list; their memory stays as it was
  OverwriteUndoRecords(e);
  // Leaves the widget with the reserved buffer for the next typing.
  e->setText(EmptyPasswordText());
  forgetting_ = false;
}

// The widget keeps a record of every character typed, removed or refused (undo is off for a
// password, the records are not), in a list whose memory outlives its end: as many records of NUL
// characters as there may be are written over them.
void TEdit::OverwriteUndoRecords(QLineEdit* e) {
  constexpr size_t Chunk = 16000;  // below the widget's own length limit
  for (size_t left = undoRecords_; left > 0;) {
    // Each round writes n insert records and n delete records, 2n in all: for 40000 counted
    // records, the first round of 16000 leaves 8000, the second round of 8000 leaves 0.
    size_t n = std::min(left, Chunk);
    e->insert(QString(qsizetype(n), QChar(u'\0')));
    e->selectAll();
    e->del();  // one more record per character
    left -= std::min(left, 2 * n);
  }
  undoRecords_ = 0;
}

QLineEdit* TEdit::LineEdit() const { return static_cast<QLineEdit*>(Widget()); }

bool TEdit::AcceptsTyping(const QString& text) const {
  // While forgetting every text passes and nothing is counted.
  if (forgetting_) return true;
  // A change removes at most the text there is and inserts at most the text it makes.
  if (IsPasswordEdit()) undoRecords_ += text_.size() + size_t(text.size()) + 2;
  // Without the code-page rule only the length in QChars is limited; maxLength_ of 0 or less means
  // no limit.
  if (!codePageOnly_) return maxLength_ <= 0 || text.size() <= maxLength_;
  QByteArray utf8 = text.toUtf8();
  size_t bytes = 0;
  // A text with a control character or one the code page cannot hold is refused; bytes receives
  // its length in the code page for the limit below.
  bool held = !HoldsControlCharacter(text) && ConvertsLosslessly(std::string_view(utf8.constData(), size_t(utf8.size())), &bytes);
  // Wiped before any return, refused or not.
  SecureZero(utf8.data(), size_t(utf8.size()));
  if (!held) {
    ReportRefusal();
    return false;
  }
  // The limit counts code-page bytes, not QChars.
  return maxLength_ <= 0 || bytes <= size_t(maxLength_);
}

void TEdit::ReportRefusal() const {
  QLineEdit* e = LineEdit();
  // Only one report waits at a time: several refusals before the event loop runs give one
  // OnCodePageRefused.
  if (!e || refusalPending_) return;
  refusalPending_ = true;
  auto* self = const_cast<TEdit*>(this);
  // Runs from the event loop after validate has returned, with the widget as context, so it is
  // dropped if the widget is deleted first.
  QTimer::singleShot(0, e, [self] {
    // Cleared before the handler runs, so a refusal during the handler schedules a new report.
    self->refusalPending_ = false;
    Guarded(self, [&] {
      if (self->OnCodePageRefused) self->OnCodePageRefused(self);
    });
  });
}

void TEdit::SetText(AnsiString text) {
  if (!IsPasswordEdit()) {
    // The same text changes nothing and runs no OnChange.
    if (text == text_) return;
    TWinControl::SetText(std::move(text));
    return Change();
  }
  classlib_detail::AssertGuiThread();
  // Compared before anything is wiped.
  bool same = text == text_;
  if (!same) {
    // The old text is wiped from the model and the widget before the new one is shown.
    ForgetText();
    text_.assign(text);  // into the wiped buffer: no copy is left behind by a move
    ShowText();
  }
  // The parameter is wiped whether or not the text changed.
  WipeText(text);
  // OnChange runs only after the copy is wiped.
  if (!same) Change();
}

void TEdit::ShowText() {
  QLineEdit* e = LineEdit();
  if (!e) return;
  if (!IsPasswordEdit()) return e->setText(ToQString(text_));
  // The widget's old text is overwritten before setText replaces it.
  WipeWidgetText(e);
  e->setText(text_.empty() ? EmptyPasswordText() : PasswordToQString(text_));
}

void TEdit::TextTyped(const AnsiString& text) {
  // A typed text equal to the current one runs no OnChange.
  if (text == text_) return;
  if (IsPasswordEdit()) WipeText(text_);  // keeps the buffer: the new text is copied over the old
  text_ = text;
  Change();
}

void TEdit::Change() {
  if (OnChange) OnChange(this);
}

void TEdit::SetReadOnly(bool v) {
  readOnly_ = v;
  if (QLineEdit* e = LineEdit()) e->setReadOnly(v);
}

void TEdit::SetPasswordChar(char v) {
  passwordChar_ = v;
  QLineEdit* e = LineEdit();
  if (!e) return;
  // A password edit made while empty gives the widget its reserved buffer before typing starts.
  if (v && text_.empty()) e->setText(EmptyPasswordText());
  e->setEchoMode(v ? QLineEdit::Password : QLineEdit::Normal);
  // The mask shows the edit's own character, not the style's dot.
  e->setStyleSheet(v ? QString("QLineEdit { lineedit-password-character: %1; }").arg(int(static_cast<unsigned char>(v)))
                     : QString());
}

void TEdit::SetBorderStyle(TBorderStyle v) {
  borderStyle_ = v;
  // bsNone shows no frame; every other style shows one.
  if (QLineEdit* e = LineEdit()) e->setFrame(v != bsNone);
}

// ---- TMemo -------------------------------------------------------------------------------------

TMemo::TMemo(TComponent* owner)
    : TWinControl(owner), lines_(std::make_unique<TListItems>([this](TListItems::Change change, int index) {
        // Every change of the lines, by code or as a whole, reaches LinesChanged.
        LinesChanged(change, index);
      })) {
  width_ = 185;
  height_ = 89;
  auto* editor = new QPlainTextEdit;
  QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [this] {
    // showing_ is set while code writes to the widget, so only the user's edits reach UserEdited.
    if (!showing_) Guarded(this, [&] { UserEdited(); });
  });
  AttachWidget(editor);
  // Applies the default scroll bars to the new widget.
  SetScrollBars(scrollBars_);
}

TMemo::~TMemo() = default;

QPlainTextEdit* TMemo::Editor() const { return static_cast<QPlainTextEdit*>(Widget()); }

AnsiString TMemo::GetText() const {
  AnsiString text;
  const auto& lines = lines_->Lines();
  // Lines joined by CRLF: {"a", "b"} gives "a\r\nb"; no lines gives an empty text.
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  return text;
}

void TMemo::SetText(AnsiString text) {
  // The same text changes nothing and runs no notification.
  if (text == GetText()) return;
  lines_->Text = text;
}

bool TMemo::ShowLines() {
  QPlainTextEdit* editor = Editor();
  const auto& lines = lines_->Lines();
  // Returns false when the widget already shows exactly these lines, true when it set them anew.
  if (!editor || lines == shown_) return false;
  QString text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The widget separates lines by '\n'.
    if (i) text += '\n';
    text += ToQString(lines[i]);
  }
  showing_ = true;
  editor->setPlainText(text);
  showing_ = false;
  // shown_ mirrors the widget's lines, so later one-line changes find their block by index.
  shown_ = lines;
  return true;
}

void TMemo::ShowLineChange(TListItems::Change change, int index) {
  QPlainTextEdit* editor = Editor();
  if (!editor) return;
  const auto& lines = lines_->Lines();
  QTextDocument* document = editor->document();
  const size_t at = size_t(index);
  showing_ = true;
  // A change made by code leaves nothing to undo, as a text set anew does.
  bool undo = document->isUndoRedoEnabled();
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document);
  QTextBlock block = document->findBlockByNumber(index);
  switch (change) {
    case TListItems::Change::Inserted:
      // An empty document still has one block, so the first line goes into it rather than a new
      // one.
      if (shown_.empty()) {
        cursor.insertText(ToQString(lines[at]));  // into the empty document's one block
      } else if (at == shown_.size()) {
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(ToQString(lines[at]));
      } else {
        // Inserted before the line at index: its text and a break push the old line down.
        cursor.setPosition(block.position());
        cursor.insertText(ToQString(lines[at]));
        cursor.insertBlock();
      }
      shown_.insert(shown_.begin() + index, lines[at]);
      break;
    case TListItems::Change::Deleted:
      // The line with the line break before it (the last line) or after it (any other).
      if (at + 1 < shown_.size()) {
        // From the line's start to the next line's start, its break included.
        cursor.setPosition(block.position());
        cursor.setPosition(block.next().position(), QTextCursor::KeepAnchor);
      } else {
        // The last line is taken from the break before it to the end; a sole line at 0 is taken
        // from position 0.
        cursor.setPosition(at == 0 ? 0 : block.position() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      }
      cursor.removeSelectedText();
      shown_.erase(shown_.begin() + index);
      break;
    default:
      // Replaced: block.length() counts the block's separator, so one is taken off and the break
      // is kept.
      cursor.setPosition(block.position());
      cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
      cursor.insertText(ToQString(lines[at]));
      shown_[at] = lines[at];
      break;
  }
  // The widget's own undo setting returns after the change.
  document->setUndoRedoEnabled(undo);
  showing_ = false;
}

void TMemo::LinesChanged(TListItems::Change change, int index) {
  // A line counts as appended when an insert or a Reset lands on the last index, as UpdateEnded
  // reports one.
  bool atEnd = index >= 0 && index == int(lines_->Lines().size()) - 1;
  bool appended = atEnd && (change == TListItems::Change::Inserted || change == TListItems::Change::Reset);
  // One changed line changes one line of the widget; lines set whole are set anew when they differ.
  bool oneLine = change == TListItems::Change::Inserted || change == TListItems::Change::Deleted ||
                 change == TListItems::Change::Replaced;
  bool setAnew = false;
  if (oneLine)
    ShowLineChange(change, index);
  else
    setAnew = ShowLines();
  if (QPlainTextEdit* editor = Editor()) {
    // As the class library's memo does, a line added at the end is scrolled into view; the text it
    // holds already, set again, shows as a new text does: from the top, nothing selected.
    if (appended || !setAnew) {
      QTextCursor cursor = editor->textCursor();
      // The cursor moves only when it is not already there with nothing selected.
      bool there = !cursor.hasSelection() && (appended ? cursor.atEnd() : cursor.atStart());
      if (!there) editor->moveCursor(appended ? QTextCursor::End : QTextCursor::Start);
      editor->ensureCursorVisible();
    }
  }
  // OnChange runs for every notification, even one that left the widget as it was.
  if (OnChange) OnChange(this);
}

void TMemo::UserEdited() {
  // The user's text is split on '\n'; an empty text gives no lines rather than one empty line, and
  // "a\n" gives "a" and an empty line.
  QString text = Editor()->toPlainText();
  std::vector<AnsiString> lines;
  if (!text.isEmpty())
    for (const QString& line : text.split('\n')) lines.push_back(FromQString(line));
  // shown_ takes the lines first, so it matches the widget before the list changes.
  shown_ = lines;
  lines_->TakeLines(std::move(lines));
  if (OnChange) OnChange(this);
}

void TMemo::SetReadOnly(bool v) {
  readOnly_ = v;
  if (QPlainTextEdit* e = Editor()) e->setReadOnly(v);
}

void TMemo::SetWordWrap(bool v) {
  wordWrap_ = v;
  if (QPlainTextEdit* e = Editor()) e->setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TMemo::SetScrollBars(TScrollStyle v) {
  scrollBars_ = v;
  QPlainTextEdit* e = Editor();
  if (!e) return;
  bool h = v == ssHorizontal || v == ssBoth, vert = v == ssVertical || v == ssBoth;
  // Each bar is always shown or always hidden, never as needed.
  e->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  e->setVerticalScrollBarPolicy(vert ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// ---- TCheckBox / TRadioButton ------------------------------------------------------------------

TButtonControl::TButtonControl(TComponent* owner, QAbstractButton* button, int width, int height)
    : TWinControl(owner) {
  width_ = width;
  height_ = height;
  AttachWidget(button);
}

QAbstractButton* TButtonControl::Button() const { return static_cast<QAbstractButton*>(Widget()); }

void TButtonControl::ShowText() {
  if (QAbstractButton* b = Button()) b->setText(ToQString(text_));
}

void TButtonControl::ShowChecked() {
  if (QAbstractButton* b = Button()) b->setChecked(checked_);
}

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner, new QCheckBox, 97, 17) {
  QObject::connect(Button(), &QAbstractButton::clicked, Button(),
                   [this](bool checked) { Guarded(this, [&] { SetChecked(checked); }); });
}

void TCheckBox::SetChecked(bool v) {
  // Setting the same state runs no Click.
  if (v == checked_) return;
  checked_ = v;
  ShowChecked();
  Click();
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner, new QRadioButton, 113, 17) {
  Button()->setAutoExclusive(false);  // the class library's sibling rule applies instead
  QObject::connect(Button(), &QAbstractButton::clicked, Button(), [this] {
    Guarded(this, [&] {
      if (checked_)
        ShowChecked();  // a click on the checked button leaves it checked
      else
        SetChecked(true);
    });
  });
}

void TRadioButton::SetChecked(bool v) {
  if (v == checked_) return;
  checked_ = v;
  ShowChecked();
  // Unchecking touches no sibling and runs no Click.
  if (!v) return;
  if (TWinControl* parent = Parent) {
    // Siblings of the same parent are unchecked through Checked; being turned off, none of them
    // runs Click.
    for (int i = 0; i < parent->ControlCount; ++i)
      if (auto* sibling = dynamic_cast<TRadioButton*>(parent->Controls[i]); sibling && sibling != this)
        sibling->Checked = false;
  }
  Click();
}

namespace {

// Every line of a list as the widget's texts, in one list, so that a widget takes them at once.
QStringList ToQStrings(const std::vector<AnsiString>& lines) {
  QStringList texts;
  // Reserved for every line up front.
  texts.reserve(qsizetype(lines.size()));
  for (const auto& line : lines) texts.append(ToQString(line));
  return texts;
}

}  // namespace

// ---- TComboBox ---------------------------------------------------------------------------------

TComboBox::TComboBox(TComponent* owner)
    : TWinControl(owner),
      items_(std::make_unique<TListItems>([this](TListItems::Change c, int i) { ItemsChanged(c, i); })) {
  width_ = 145;
  height_ = 21;
  auto* combo = new QComboBox;
  // Text typed into an editable box is never added to the items.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // activated fires only on the user's choice, not on setCurrentIndex.
  QObject::connect(combo, &QComboBox::activated, combo, [this](int i) { Guarded(this, [&] { UserSelected(i); }); });
  AttachWidget(combo);
  // Makes the widget editable as the default style needs, connecting its inner edit.
  SetStyle(style_);
}

TComboBox::~TComboBox() = default;

QComboBox* TComboBox::Combo() const { return static_cast<QComboBox*>(Widget()); }

void TComboBox::SetStyle(TComboBoxStyle v) {
  style_ = v;
  if (QComboBox* combo = Combo()) {
    bool wasEditable = combo->isEditable();
    combo->setEditable(Editable());
    if (Editable() && !wasEditable) ConnectEditor();  // each time Qt makes a new inner edit
  }
  // A drop-down list's text is always the selected item or empty.
  if (!Editable()) text_ = itemIndex_ >= 0 ? items_->Lines()[size_t(itemIndex_)] : AnsiString();
  ShowItems();
}

void TComboBox::ConnectEditor() {
  QLineEdit* editor = Combo()->lineEdit();
  if (!editor) return;
  WatchPart(editor);
  // The user's typing goes to UserTyped; edits by code do not fire textEdited.
  QObject::connect(editor, &QLineEdit::textEdited, editor,
                   [this](const QString& t) { Guarded(this, [&] { UserTyped(FromQString(t)); }); });
}

int TComboBox::IndexOfExact(const AnsiString& text) const {
  const auto& lines = items_->Lines();
  // Exact comparison; the first match wins, -1 when none.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return int(i);
  return -1;
}

void TComboBox::ShowItems() {
  QComboBox* combo = Combo();
  if (!combo) return;
  showing_ = true;
  // Clearing and filling emit no signals, so no selection handler runs.
  QSignalBlocker block(combo);
  combo->clear();
  combo->addItems(ToQStrings(items_->Lines()));
  showing_ = false;
  ShowSelection();
}

void TComboBox::ShowItemChange(TListItems::Change change, int index) {
  QComboBox* combo = Combo();
  if (!combo) return;
  showing_ = true;
  {
    QSignalBlocker block(combo);
    if (change == TListItems::Change::Inserted)
      combo->insertItem(index, ToQString(items_->Lines()[size_t(index)]));
    else if (change == TListItems::Change::Deleted)
      combo->removeItem(index);
    else
      combo->setItemText(index, ToQString(items_->Lines()[size_t(index)]));
  }
  showing_ = false;
  ShowSelection();
}

void TComboBox::ShowSelection() {
  QComboBox* combo = Combo();
  if (!combo) return;
  showing_ = true;
  QSignalBlocker block(combo);
  // -1 clears the selection.
  combo->setCurrentIndex(itemIndex_);
  // An editable box may show a text that matches no item.
  if (Editable()) combo->setEditText(ToQString(text_));
  showing_ = false;
}

void TComboBox::ItemsChanged(TListItems::Change change, int index) {
  switch (change) {
    case TListItems::Change::Inserted:
      // An insertion at or before the selection moves it down: selected 2, an insert at 1 or 2
      // makes it 3.
      if (itemIndex_ >= index) ++itemIndex_;
      break;
    case TListItems::Change::Deleted:
      // Deleting the selected item clears the selection; deleting one before it moves it up.
      if (index == itemIndex_)
        itemIndex_ = -1;
      else if (index < itemIndex_)
        --itemIndex_;
      break;
    case TListItems::Change::Replaced:
      // A replaced selected item gives the text its new line.
      if (index == itemIndex_) text_ = items_->Lines()[size_t(index)];
      break;
    case TListItems::Change::Cleared:
    case TListItems::Change::Reset: itemIndex_ = -1; break;
  }
  // A drop-down list without a selection shows no text.
  if (itemIndex_ < 0 && !Editable()) text_.clear();
  // One changed line changes one item of the widget; lines changed as a whole show anew, once.
  if (change == TListItems::Change::Cleared || change == TListItems::Change::Reset)
    ShowItems();
  else
    ShowItemChange(change, index);
}

void TComboBox::SetItemIndex(int index) {
  // Any index out of range clears the selection: 5 among 3 items gives -1.
  if (index < -1 || index >= items_->Count) index = -1;
  itemIndex_ = index;
  // The text follows the selection, in an editable box too.
  text_ = index >= 0 ? items_->Lines()[size_t(index)] : AnsiString();
  ShowSelection();
}

void TComboBox::SetText(AnsiString text) {
  if (text == text_) return;
  if (Editable()) {
    text_ = std::move(text);
    // An editable box takes any text; the selection follows an exact match, else -1.
    itemIndex_ = IndexOfExact(text_);
  } else {
    int i = items_->IndexOf(text);
    // A text that no item has changes nothing and runs no OnChange.
    if (i < 0) return;  // a drop-down list shows only its items
    itemIndex_ = i;
    text_ = items_->Lines()[size_t(i)];
  }
  ShowSelection();
  Change();
}

void TComboBox::UserSelected(int index) {
  if (index < 0 || index >= items_->Count) return;
  // Choosing the selected item still counts when the typed text differs from it: "ab" typed, then
  // item "abc" at the same index chosen.
  bool changed = index != itemIndex_ || text_ != items_->Lines()[size_t(index)];
  itemIndex_ = index;
  text_ = items_->Lines()[size_t(index)];
  if (!changed) return;
  // Click runs before Change.
  Click();
  Change();
}

void TComboBox::UserTyped(const AnsiString& text) {
  if (text == text_) return;
  text_ = text;
  // Typing an item's exact text selects it; any other text clears the selection.
  itemIndex_ = IndexOfExact(text_);
  Change();
}

void TComboBox::Change() {
  if (OnChange) OnChange(this);
}

// ---- TListBox ----------------------------------------------------------------------------------

TListBox::TListBox(TComponent* owner)
    : TWinControl(owner),
      items_(std::make_unique<TListItems>([this](TListItems::Change c, int i) { ItemsChanged(c, i); })) {
  width_ = 121;
  height_ = 97;
  auto* list = new QListWidget;
  QObject::connect(list, &QListWidget::currentRowChanged, list, [this](int row) {
    // Row changes made by code are ignored; the user's set the index and run Click.
    if (showing_) return;
    itemIndex_ = row;
    Guarded(this, [&] { Click(); });
  });
  AttachWidget(list);
}

TListBox::~TListBox() = default;

QListWidget* TListBox::List() const { return static_cast<QListWidget*>(Widget()); }

void TListBox::ShowItems() {
  QListWidget* list = List();
  if (!list) return;
  showing_ = true;
  list->clear();
  list->addItems(ToQStrings(items_->Lines()));
  showing_ = false;
  ShowSelection();
}

void TListBox::ShowItemChange(TListItems::Change change, int index) {
  QListWidget* list = List();
  if (!list) return;
  showing_ = true;
  if (change == TListItems::Change::Inserted)
    list->insertItem(index, ToQString(items_->Lines()[size_t(index)]));
  else if (change == TListItems::Change::Deleted)
    delete list->takeItem(index);
  else
    list->item(index)->setText(ToQString(items_->Lines()[size_t(index)]));
  showing_ = false;
  ShowSelection();
}

void TListBox::ShowSelection() {
  QListWidget* list = List();
  if (!list) return;
  showing_ = true;
  list->setCurrentRow(itemIndex_);
  showing_ = false;
}

void TListBox::ItemsChanged(TListItems::Change change, int index) {
  bool whole = change == TListItems::Change::Cleared || change == TListItems::Change::Reset;
  // Clearing, resetting or deleting the selected item clears the selection; other deletions before
  // it move it up, insertions at or before it move it down.
  if (whole || (change == TListItems::Change::Deleted && index == itemIndex_))
    itemIndex_ = -1;
  else if (change == TListItems::Change::Deleted && index < itemIndex_)
    --itemIndex_;
  else if (change == TListItems::Change::Inserted && itemIndex_ >= index)
    ++itemIndex_;
  // As in the combo box: one item for a changed line, the whole list once for lines set whole.
  if (whole)
    ShowItems();
  else
    ShowItemChange(change, index);
}

void TListBox::SetItemIndex(int index) {
  // Any index out of range clears the selection.
  if (index < -1 || index >= items_->Count) index = -1;
  itemIndex_ = index;
  ShowSelection();
}

// ---- TGroupBox ---------------------------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) {
  width_ = 185;
  height_ = 105;
  // A group box is no tab stop.
  tabStop_ = false;
  AttachWidget(new QGroupBox);
}

void TGroupBox::ShowText() {
  if (auto* g = static_cast<QGroupBox*>(Widget())) g->setTitle(ToQString(text_));
}

bool TGroupBox::WidgetEvent(QEvent* event) { return PassiveMouse(event) || TWinControl::WidgetEvent(event); }
