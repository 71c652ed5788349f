// The standard controls: buttons, labels, edits, memos, check boxes, radio buttons, combo boxes,
// list boxes and group boxes.
#pragma once

#include <functional>
#include <vector>

#include "classlib/Controls.h"
#include "classlib/Forms.h"

class QAbstractButton;
class QComboBox;
class QString;
class QLineEdit;
class QPlainTextEdit;
class QListWidget;

// The lines of a list control: a string list that tells its control about each change. Deleting an
// index outside the list changes nothing, as the list controls themselves do.
class TListItems : public TStrings {
 public:
  // Reset: an update changed the lines; its index is the last line when the update's last change
  // appended that line (not by assigning the lines as a whole), else -1.
  enum class Change { Inserted, Deleted, Replaced, Cleared, Reset };
  explicit TListItems(std::function<void(Change, int)> onChange) : onChange_(std::move(onChange)) {}

  void Insert(int index, const AnsiString& s) override;
  void Delete(int index) override;
  void Clear() override;
  const std::vector<AnsiString>& Lines() const { return lines_; }
  // Takes the lines the user edited in the widget, without telling the control.
  void TakeLines(std::vector<AnsiString> lines) { lines_ = std::move(lines); }
  // How LoadFromFile reads a file's bytes (a rich edit reads rich text); unset: as plain text.
  std::function<AnsiString(const std::string&)> FileReader;

 protected:
  AnsiString TextOfFile(const std::string& bytes) const override { return FileReader ? FileReader(bytes) : bytes; }
  void UpdateEnded() override;
  AnsiString Get(int index) const override;
  void Put(int index, AnsiString s) override;
  int GetCount() const override { return int(lines_.size()); }

 private:
  void Notify(Change change, int index);

  std::function<void(Change, int)> onChange_;
  std::vector<AnsiString> lines_;
  bool changedInUpdate_ = false;
  bool appendedLastInUpdate_ = false;
};

// A push button: its click (mouse, keyboard or Click()) sets the form's ModalResult when it has one,
// then runs OnClick.
class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);

  Property<TButton, int> ModalResult{this, &TButton::GetModalResult, &TButton::SetModalResult};
  void Click() override;

 protected:
  void ShowText() override;
  bool ClicksOnMouseUp() const override { return false; }

 private:
  int GetModalResult() const { return modalResult_; }
  void SetModalResult(int v) { modalResult_ = v; }
  int modalResult_ = mrNone;
};

// A text label (plain text; never rich text). With AutoSize it takes the size of its text.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner);

  Property<TLabel, TAlignment> Alignment{this, &TLabel::GetAlignment, &TLabel::SetAlignment};
  Property<TLabel, bool> AutoSize{this, &TLabel::GetAutoSize, &TLabel::SetAutoSize};
  Property<TLabel, bool> Transparent{this, &TLabel::GetTransparent, &TLabel::SetTransparent};
  Property<TLabel, bool> WordWrap{this, &TLabel::GetWordWrap, &TLabel::SetWordWrap};

 protected:
  void ShowText() override;
  void FontChanged() override { FitText(); }
  void ApplyColor() override;
  bool WidgetEvent(QEvent* event) override { return PassiveMouse(event); }

 private:
  TAlignment GetAlignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  bool GetAutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool GetTransparent() const { return transparent_; }
  void SetTransparent(bool v);
  bool GetWordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  void FitText();

  TAlignment alignment_ = taLeftJustify;
  bool autoSize_ = true;
  bool transparent_ = false;
  bool wordWrap_ = false;
};

// A one-line edit. OnChange runs whenever the text changes, typed or set. MaxLength limits typing
// only; PasswordChar (not 0) masks what is shown and makes it a password edit: its text, the class
// library's copy and the widget's, is overwritten in place before it is cleared or replaced (and
// when the edit goes), the widget keeps no undo record of it, and no conversion leaves a copy.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* owner);
  ~TEdit() override;

  Property<TEdit, bool> ReadOnly{this, &TEdit::GetReadOnly, &TEdit::SetReadOnly};
  Property<TEdit, int> MaxLength{this, &TEdit::GetMaxLength, &TEdit::SetMaxLength};
  Property<TEdit, char> PasswordChar{this, &TEdit::GetPasswordChar, &TEdit::SetPasswordChar};
  Property<TEdit, TBorderStyle> BorderStyle{this, &TEdit::GetBorderStyle, &TEdit::SetBorderStyle};
  // True: typing keeps the text to what the active code page holds. A change that would bring a
  // character that becomes '?' (or another character) in the 8-bit text, or a control character
  // (below 0x20, or 0x7F: a pasted line break, a NUL), is refused whole, and
  // OnCodePageRefused runs from the event loop after it (once for the refusals made before the
  // loop runs again); MaxLength then counts the text's bytes in the code page, as an edit of 8-bit
  // text does. Texts set by code are not checked.
  Property<TEdit, bool> CodePageOnly{this, &TEdit::GetCodePageOnly, &TEdit::SetCodePageOnly};
  TNotifyEvent OnChange;
  TNotifyEvent OnCodePageRefused;

  void Clear() { Text = ""; }
  // The text's length in bytes, without a copy of the text.
  int GetTextLen() const { return int(text_.size()); }

  // Whether typing may turn the text into this one.
  virtual bool AcceptsTyping(const QString& text) const;

 protected:
  void SetText(AnsiString text) override;
  void ShowText() override;
  // The user changed the text in the widget.
  virtual void TextTyped(const AnsiString& text);
  void Change();
  QLineEdit* LineEdit() const;

 private:
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  int GetMaxLength() const { return maxLength_; }
  void SetMaxLength(int v) { maxLength_ = v; }
  char GetPasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char v);
  TBorderStyle GetBorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v);
  bool GetCodePageOnly() const { return codePageOnly_; }
  void SetCodePageOnly(bool v) { codePageOnly_ = v; }
  // OnCodePageRefused, run from the event loop once the refused change is over.
  void ReportRefusal() const;
  bool IsPasswordEdit() const { return passwordChar_ != 0; }
  // Wipes the text in place, here and in the widget with the widget's undo records, and empties both.
  void ForgetText();
  void OverwriteUndoRecords(QLineEdit* e);

  bool codePageOnly_ = false;
  mutable size_t undoRecords_ = 0;  // an upper bound of the undo records the widget may hold
  bool forgetting_ = false;
  mutable bool refusalPending_ = false;
  bool readOnly_ = false;
  int maxLength_ = 0;
  char passwordChar_ = 0;
  TBorderStyle borderStyle_ = bsSingle;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A multi-line edit. Lines->Text ends every line with CR LF; Text joins the lines with CR LF.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner);
  ~TMemo() override;

  // Assigning copies the lines.
  Property<TMemo, TStrings*> Lines{this, &TMemo::GetLines, &TMemo::SetLines};
  Property<TMemo, bool> ReadOnly{this, &TMemo::GetReadOnly, &TMemo::SetReadOnly};
  Property<TMemo, bool> WordWrap{this, &TMemo::GetWordWrap, &TMemo::SetWordWrap};
  Property<TMemo, TScrollStyle> ScrollBars{this, &TMemo::GetScrollBars, &TMemo::SetScrollBars};
  TNotifyEvent OnChange;

  void Clear() { lines_->Clear(); }

 protected:
  TListItems* MemoLines() const { return lines_.get(); }
  AnsiString GetText() const override;
  void SetText(AnsiString text) override;

 private:
  TStrings* GetLines() const { return lines_.get(); }
  void SetLines(TStrings* lines) { lines_->Assign(lines); }
  bool GetReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool GetWordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  TScrollStyle GetScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle v);
  QPlainTextEdit* Editor() const;
  // Sets the widget's text to the lines unless it holds them already; whether it set it.
  bool ShowLines();
  // The widget's one line that an insert, delete or replace of a line changed.
  void ShowLineChange(TListItems::Change change, int index);
  // The widget shows the lines; a line appended at the end is scrolled into view, any other change
  // shows from the top.
  void LinesChanged(TListItems::Change change, int index);
  void UserEdited();

  std::unique_ptr<TListItems> lines_;
  std::vector<AnsiString> shown_;  // the lines the widget holds
  bool readOnly_ = false;
  bool wordWrap_ = true;
  TScrollStyle scrollBars_ = ssNone;
  bool showing_ = false;
};

// What a check box and a radio button share: a caption beside a check mark that shows Checked;
// each kind says what setting Checked does.
class TButtonControl : public TWinControl {
 public:
  Property<TButtonControl, bool> Checked{this, &TButtonControl::GetChecked, &TButtonControl::SetChecked};

 protected:
  // Takes the button widget (a QCheckBox or QRadioButton) and the class library's default size.
  TButtonControl(TComponent* owner, QAbstractButton* button, int width, int height);
  void ShowText() override;
  bool ClicksOnMouseUp() const override { return false; }
  virtual void SetChecked(bool v) = 0;
  void ShowChecked();
  QAbstractButton* Button() const;
  bool checked_ = false;

 private:
  bool GetChecked() const { return checked_; }
};

// A check box; setting Checked to a new value runs OnClick, as a click of the user does.
class TCheckBox : public TButtonControl {
 public:
  explicit TCheckBox(TComponent* owner);

 private:
  void SetChecked(bool v) override;
};

// A radio button. Becoming checked (by the user or by setting Checked) unchecks the radio buttons
// with the same parent and runs OnClick; becoming unchecked runs nothing.
class TRadioButton : public TButtonControl {
 public:
  explicit TRadioButton(TComponent* owner);

 private:
  void SetChecked(bool v) override;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

// A combo box. ItemIndex -1 means no selection; setting it selects by code and runs no handler (an
// index outside the items selects nothing and empties the text). A selection by the user runs
// OnClick and then OnChange; typing, or setting Text to a new value, runs OnChange, and the item
// index then names the item equal to the text, or -1. Clearing the items keeps the typed text.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;

  // Assigning copies the lines.
  Property<TComboBox, TStrings*> Items{this, &TComboBox::GetItems, &TComboBox::SetItems};
  Property<TComboBox, int> ItemIndex{this, &TComboBox::GetItemIndex, &TComboBox::SetItemIndex};
  Property<TComboBox, TComboBoxStyle> Style{this, &TComboBox::GetStyle, &TComboBox::SetStyle};
  TNotifyEvent OnChange;

 protected:
  void SetText(AnsiString text) override;
  void ShowText() override { ShowItems(); }
  bool ClicksOnMouseUp() const override { return false; }

 private:
  TStrings* GetItems() const { return items_.get(); }
  void SetItems(TStrings* items) { items_->Assign(items); }
  int GetItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);
  TComboBoxStyle GetStyle() const { return style_; }
  void SetStyle(TComboBoxStyle v);
  bool Editable() const { return style_ != csDropDownList; }
  int IndexOfExact(const AnsiString& text) const;
  QComboBox* Combo() const;
  void ConnectEditor();
  void ShowItems();
  // The widget's one item that an insert, delete or replace of a line changed, then the selection.
  void ShowItemChange(TListItems::Change change, int index);
  // Shows the item index and the text, over the items the widget holds already.
  void ShowSelection();
  void ItemsChanged(TListItems::Change change, int index);
  void UserSelected(int index);
  void UserTyped(const AnsiString& text);
  void Change();

  std::unique_ptr<TListItems> items_;
  int itemIndex_ = -1;
  TComboBoxStyle style_ = csDropDown;
  bool showing_ = false;
};

// A list box; a selection by the user runs OnClick; setting ItemIndex runs nothing.
class TListBox : public TWinControl {
 public:
  explicit TListBox(TComponent* owner);
  ~TListBox() override;

  Property<TListBox, TStrings*> Items{this, &TListBox::GetItems, &TListBox::SetItems};
  Property<TListBox, int> ItemIndex{this, &TListBox::GetItemIndex, &TListBox::SetItemIndex};

 protected:
  bool ClicksOnMouseUp() const override { return false; }

 private:
  TStrings* GetItems() const { return items_.get(); }
  void SetItems(TStrings* items) { items_->Assign(items); }
  int GetItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);
  QListWidget* List() const;
  void ShowItems();
  // The widget's one item that an insert, delete or replace of a line changed, then the selection.
  void ShowItemChange(TListItems::Change change, int index);
  void ShowSelection();
  void ItemsChanged(TListItems::Change change, int index);

  std::unique_ptr<TListItems> items_;
  int itemIndex_ = -1;
  bool showing_ = false;
};

// A framed group of controls with a caption.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* owner);

 protected:
  void ShowText() override;
  bool WidgetEvent(QEvent* event) override;
};
