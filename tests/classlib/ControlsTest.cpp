// Controls: state shown in the widgets, clicks and their handlers, check and radio rules, edits,
// memos, combo and list boxes, progress bars, images, pages, trees, keys and errors in handlers.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTabWidget>
#include <QTreeWidget>

#include "classlib/ComCtrls.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include "classlib/ImgList.h"
#include "classlib/QtBridge.h"
#include "classlib/StdCtrls.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/RigFolder.h"

namespace {

void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at = {2, 2},
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // On a release the button just let go is no longer held, so the held set is empty; on a press it
  // holds only that button. For example, a release of Qt::LeftButton sends Qt::NoButton as held.
  Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  // The global position is mapped from the widget-local point, so handlers reading either position
  // see the same spot.
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, modifiers);
  // sendEvent delivers the event synchronously, so every handler it reaches has run before Mouse
  // returns and the test can check counts straight away.
  QCoreApplication::sendEvent(w, &e);
}

// A press and then a release at the default point (2, 2); the tests below expect the click to come
// on the release.
void LeftClick(QWidget* w) {
  Mouse(w, QEvent::MouseButtonPress, Qt::LeftButton);
  Mouse(w, QEvent::MouseButtonRelease, Qt::LeftButton);
}

// Only a KeyPress is sent, with no KeyRelease. The key code defaults to 0 for tests that care only
// about the inserted text; the key tests pass a real Qt key so OnKeyDown gets a code.
void Type(QWidget* w, const QString& text, int key = 0) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(w, &press);
}

// Controls on a form, and a count of the events they ran.
class ControlsTest : public testing::Test {
 protected:
  // Each control is created with the fixture's form as owner, so the form frees it. It goes into
  // the given parent, or into the form when no parent is passed.
  template <class T>
  T* Make(TWinControl* parent = nullptr) {
    auto* c = new T(&form);
    c->Parent = parent ? parent : &form;
    return c;
  }
  // The handler captures the counter's address, not its value, so the test reads the running count
  // after the events have fired.
  TNotifyEvent Count(int* n) {
    return [n](TObject*) { ++*n; };
  }
  // Owns every control that Make creates and is their default parent.
  TForm form{nullptr};
};

TEST_F(ControlsTest, StateShowsInTheWidget) {
  auto* panel = Make<TPanel>();
  auto* button = Make<TButton>(panel);
  button->SetBounds(10, 20, 75, 25);
  // Top replaces only the y of the earlier SetBounds, so the geometry reads (10, 30, 75, 25).
  button->Top = 30;
  EXPECT_EQ(button->Widget()->geometry(), QRect(10, 30, 75, 25));
  // A control placed on the panel has its Qt widget made a child of the panel's widget.
  EXPECT_EQ(button->Widget()->parentWidget(), panel->Widget());
  button->Caption = "START";
  EXPECT_EQ(static_cast<QPushButton*>(button->Widget())->text(), "START");
  button->Enabled = false;
  EXPECT_FALSE(button->Widget()->isEnabled());
  button->Visible = false;
  // isVisibleTo measures visibility relative to the form, so the check works while the form itself
  // has never been shown.
  EXPECT_FALSE(button->Widget()->isVisibleTo(form.Widget()));
  button->Show();
  EXPECT_TRUE(button->Widget()->isVisibleTo(form.Widget()));
  button->Hint = "press";
  EXPECT_EQ(button->Widget()->toolTip(), "");  // hints show only with ShowHint
  // Turning ShowHint on after Hint was set brings the stored hint into the tooltip.
  button->ShowHint = true;
  EXPECT_EQ(button->Widget()->toolTip(), "press");
  // Controls lists children by parent, apart from the form's Components ownership list; the panel
  // holds just the button.
  EXPECT_EQ(panel->ControlCount, 1);
  EXPECT_EQ(panel->Controls[0], button);

  button->Parent = &form;  // moving to another parent moves the widget
  EXPECT_EQ(button->Widget()->parentWidget(), form.Widget());
  // The old parent drops the control from its Controls list when it moves.
  EXPECT_EQ(panel->ControlCount, 0);
  // Making a control its own parent is refused with EInvalidOperation.
  EXPECT_THROW(panel->Parent = panel, EInvalidOperation);
}

// A control whose font colour is set keeps the platform's disabled look: the text of a disabled
// one is drawn otherwise than the same control's enabled text.
struct DisabledLookCase {
  // Used as the generated test's name.
  const char* name;
  // Builds the control on the given form and returns it; each call makes a fresh control.
  std::function<TControl*(TForm&)> make;
  // Set as the font colour on both the enabled and the disabled copy.
  TColor fontColour;
};

class DisabledLook : public testing::TestWithParam<DisabledLookCase> {};

TEST_P(DisabledLook, DiffersFromTheEnabledText) {
  TForm form{nullptr};
  // Indexed by the bool: shot[1] is the enabled control, shot[0] the disabled one.
  QImage shot[2];
  for (bool enabled : {true, false}) {
    TControl* c = GetParam().make(form);
    // The two copies stand at y 0 and y 40 on the same form, so they do not overlap.
    c->SetBounds(0, enabled ? 0 : 40, 90, 25);
    c->Font->Size = 12;
    c->Font->Color = GetParam().fontColour;
    c->Enabled = enabled;
    // grab() renders the widget into a pixmap even though the form is never shown.
    shot[enabled] = c->Widget()->grab().toImage();
  }
  // The font's colour is the enabled text's; the disabled text has the platform's own.
  const QColor wanted = classlib_detail::ToQColor(GetParam().fontColour, QApplication::palette());
  // Counts only exact matches with the wanted colour; blended edge pixels do not count, so a few
  // solid text pixels are enough to pass.
  auto pixelsOfTheFontColour = [&](const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == wanted;
    return n;
  };
  // The enabled text must show the font colour somewhere, while the disabled text must show none
  // of it.
  EXPECT_GT(pixelsOfTheFontColour(shot[1]), 0);
  EXPECT_EQ(pixelsOfTheFontColour(shot[0]), 0);
}

template <class T>
std::function<TControl*(TForm&)> Captioned() {
  // Each control gets the caption "WWWW", so there is always text to draw in the grab.
  return [](TForm& form) {
    auto* c = new T(&form);
    c->Parent = &form;
    c->Caption = "WWWW";
    return c;
  };
}

// The last argument names each case by its name field, so a failure reports, for instance, the
// ButtonInDarkRed case.
INSTANTIATE_TEST_SUITE_P(Cases, DisabledLook,
                         testing::Values(DisabledLookCase{"Button", Captioned<TButton>(), clWindowText},
                                         DisabledLookCase{"ButtonInDarkRed", Captioned<TButton>(), RGB(192, 0, 0)},
                                         DisabledLookCase{"Label", Captioned<TLabel>(), clWindowText},
                                         DisabledLookCase{"CheckBox", Captioned<TCheckBox>(), RGB(0, 0, 160)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, ClickRunsTheHandlerEvenWhenDisabled) {
  auto* button = Make<TButton>();
  int clicks = 0;
  button->OnClick = Count(&clicks);
  button->Enabled = false;
  // Click() from code runs OnClick even on a disabled button.
  button->Click();
  EXPECT_EQ(clicks, 1);
  static_cast<QPushButton*>(button->Widget())->click();  // the user cannot click a disabled button
  EXPECT_EQ(clicks, 1);
  button->Enabled = true;
  // Once the button is enabled again, the widget's click reaches OnClick, bringing the count to 2.
  static_cast<QPushButton*>(button->Widget())->click();
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, AnErrorInAHandlerEndsItWithTheErrorBox) {
  // Records each message box shown while it lives, with its text and flags, so the test can read
  // them from calls.
  testing_support::RecordedBoxes boxes;
  auto* button = Make<TButton>();
  button->OnClick = [](TObject*) { throw EFOpenError("Cannot open file Z:\\x\\WRITER0.BIN"); };
  // A click from the widget catches the handler's error at the widget's side and shows it in one
  // box instead of letting it escape.
  static_cast<QPushButton*>(button->Widget())->click();
  ASSERT_EQ(boxes.calls.size(), 1u);
  // The box text is the error's message with a full stop added at the end.
  EXPECT_EQ(boxes.calls[0].Text, "Cannot open file Z:\\x\\WRITER0.BIN.");
  // The box has an OK button and a stop icon.
  EXPECT_EQ(boxes.calls[0].Flags, MB_OK | MB_ICONSTOP);
  EXPECT_THROW(button->Click(), EFOpenError);  // a click by code lets the error through

  // Abort() leaves the handler through the error path too, but the box count stays at one.
  button->OnClick = [](TObject*) { Abort(); };
  static_cast<QPushButton*>(button->Widget())->click();
  EXPECT_EQ(boxes.calls.size(), 1u);  // EAbort is silent
}

TEST_F(ControlsTest, CheckBoxRunsOnClickWhenItsStateChanges) {
  auto* box = Make<TCheckBox>();
  int clicks = 0;
  box->OnClick = Count(&clicks);
  // Setting Checked from code runs OnClick when the state changes, just as the user's click does.
  box->Checked = true;
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(static_cast<QCheckBox*>(box->Widget())->isChecked());
  box->Checked = true;  // no change
  EXPECT_EQ(clicks, 1);
  static_cast<QCheckBox*>(box->Widget())->click();  // the user unchecks it
  EXPECT_FALSE(box->Checked);
  // The user's click updates Checked and runs OnClick once, bringing the count to 2.
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, RadioButtonsUncheckTheirSiblings) {
  auto* group = Make<TGroupBox>();
  auto* ng = Make<TRadioButton>(group);
  auto* dg = Make<TRadioButton>(group);
  // This button sits directly on the form, not in the group, so the group's buttons are not its
  // siblings.
  auto* elsewhere = Make<TRadioButton>();
  int ngClicks = 0, dgClicks = 0;
  ng->OnClick = Count(&ngClicks);
  dg->OnClick = Count(&dgClicks);
  // Checked first, so the test can show that checks inside the group leave it alone.
  elsewhere->Checked = true;
  ng->Checked = true;
  EXPECT_EQ(ngClicks, 1);
  // Checking dg unchecks ng both in Checked and in ng's Qt widget.
  dg->Checked = true;
  EXPECT_FALSE(ng->Checked);
  EXPECT_FALSE(static_cast<QRadioButton*>(ng->Widget())->isChecked());
  EXPECT_EQ(ngClicks, 1);  // becoming unchecked runs nothing
  EXPECT_EQ(dgClicks, 1);
  EXPECT_TRUE(elsewhere->Checked);  // another parent's button stays

  static_cast<QRadioButton*>(dg->Widget())->click();  // a click on the checked one keeps it
  EXPECT_TRUE(dg->Checked);
  EXPECT_TRUE(static_cast<QRadioButton*>(dg->Widget())->isChecked());
  static_cast<QRadioButton*>(ng->Widget())->click();
  // The user's click on ng moves the check back from dg and runs ng's OnClick once more.
  EXPECT_TRUE(ng->Checked);
  EXPECT_FALSE(dg->Checked);
  EXPECT_EQ(ngClicks, 2);
}

TEST_F(ControlsTest, EditRunsOnChangeForEveryChangeOfItsText) {
  auto* edit = Make<TEdit>();
  std::vector<std::string> seen;
  // The handler records Text at the moment OnChange runs, so seen shows the text after each
  // change.
  edit->OnChange = [&](TObject*) { seen.push_back(edit->Text); };
  edit->Text = "abc";
  // Setting the same text again runs nothing, so "abc" appears in seen only once.
  edit->Text = "abc";
  // The typed "d" is appended after "abc", giving "abcd" and a second OnChange.
  Type(edit->Widget(), "d");
  EXPECT_EQ(seen, (std::vector<std::string>{"abc", "abcd"}));
  EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->text(), "abcd");

  edit->MaxLength = 4;  // typing only
  // At four characters the typed "e" is refused, so the text stays "abcd".
  Type(edit->Widget(), "e");
  EXPECT_EQ(edit->Text.get(), "abcd");
  // Text set from code ignores MaxLength: all eight characters reach the widget.
  edit->Text = "abcdefgh";
  EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->text(), "abcdefgh");

  // A nonzero PasswordChar switches the line edit's echo mode to Password.
  edit->PasswordChar = '*';
  EXPECT_EQ(static_cast<QLineEdit*>(edit->Widget())->echoMode(), QLineEdit::Password);
}

TEST_F(ControlsTest, KeyEventsCanBeSwallowed) {
  auto* edit = Make<TEdit>();
  std::vector<WORD> downs;
  std::string pressed;
  // OnKeyDown gets key codes, not characters: Return arrives as VK_RETURN and the letters as
  // uppercase 'A' and 'X' though lowercase was typed.
  edit->OnKeyDown = [&](TObject*, WORD& key, TShiftState) { downs.push_back(key); };
  // OnKeyPress sees each character; setting it to 0 swallows it, so the edit never inserts it.
  edit->OnKeyPress = [&](TObject*, char& key) {
    pressed += key;
    if (key == 'x') key = 0;
  };
  // Return reaches both handlers but puts nothing into the single-line edit.
  Type(edit->Widget(), "\r", Qt::Key_Return);
  Type(edit->Widget(), "a", Qt::Key_A);
  Type(edit->Widget(), "x", Qt::Key_X);
  EXPECT_EQ(downs, (std::vector<WORD>{VK_RETURN, 'A', 'X'}));
  EXPECT_EQ(pressed, "\rax");
  // Only "a" is left: Return inserts nothing and the "x" was swallowed in OnKeyPress.
  EXPECT_EQ(edit->Text.get(), "a");
}

TEST_F(ControlsTest, MemoLinesAndText) {
  auto* memo = Make<TMemo>();
  int changes = 0;
  memo->OnChange = Count(&changes);
  // Each Add is a separate change, so two adds leave the count at 2.
  memo->Lines->Add("Success!");
  memo->Lines->Add("Please remove your USB flash drive.");
  // Lines->Text ends every line with CRLF, the last one included; the memo's Text joins them with
  // CRLF but adds no final break; the widget holds plain "\n" breaks.
  EXPECT_EQ(memo->Lines->Text.get(), "Success!\r\nPlease remove your USB flash drive.\r\n");
  EXPECT_EQ(memo->Text.get(), "Success!\r\nPlease remove your USB flash drive.");
  EXPECT_EQ(static_cast<QPlainTextEdit*>(memo->Widget())->toPlainText(), "Success!\nPlease remove your USB flash drive.");
  EXPECT_EQ(changes, 2);
  memo->Text = "one\r\ntwo\r\nthree";  // one change for the whole text
  EXPECT_EQ(changes, 3);
  // CRLF-separated text with no final break gives exactly three lines.
  EXPECT_EQ(memo->Lines->Count, 3);
  memo->Clear();
  EXPECT_EQ(memo->Lines->Count, 0);
  // Lines reads back from the widget, so text the user put there splits on "\n" into two lines.
  static_cast<QPlainTextEdit*>(memo->Widget())->setPlainText("typed\nby user");
  EXPECT_EQ(memo->Lines->Count, 2);
  EXPECT_EQ(memo->Lines->Strings[1].get(), "by user");
}

// A line added at the end is scrolled into view; lines that are set whole show from the top.
TEST_F(ControlsTest, MemoScrollsToALineAddedAtTheEnd) {
  auto* memo = Make<TMemo>();
  // Sixty pixels high, so eight lines overflow and give the scroll bar a range; the assert below
  // checks this before any scroll test.
  memo->SetBounds(0, 0, 120, 60);
  memo->ScrollBars = ssVertical;
  // The form is shown so the viewport has a real size for layout and scrolling.
  form.Show();
  auto* editor = static_cast<QPlainTextEdit*>(memo->Widget());
  QScrollBar* bar = editor->verticalScrollBar();
  memo->Text = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8";
  ASSERT_GT(bar->maximum(), 0) << "more lines than the memo shows";
  // Text set whole leaves the view at the top.
  EXPECT_EQ(bar->value(), 0);
  memo->Lines->Add("last");
  // A cursor at the document's end, whose rectangle must lie inside the viewport once the line is
  // added.
  QTextCursor end(editor->document());
  end.movePosition(QTextCursor::End);
  EXPECT_TRUE(editor->viewport()->rect().contains(editor->cursorRect(end))) << "the last line is in view";
  EXPECT_GT(bar->value(), 0);
  memo->Lines->Insert(0, "first");
  // An insert at the top brings the view back to the top.
  EXPECT_EQ(bar->value(), 0);
  // Hidden again so later tests start with the form hidden.
  form.Hide();
}

// What a memo showing more lines than fit shows after a change: its widget's text, where the view
// stands, and how often OnChange ran. Changes made in one update count once and end where their
// last change would have left the view alone; lines the widget holds already are not set again.
enum class View { Top, End };
struct MemoCase {
  const char* name;
  // Gets the memo and its widget, so a case can act like the user on the widget before changing
  // the lines.
  std::function<void(TMemo*, QPlainTextEdit*)> change;
  // The widget's text after the change, with "\n" breaks.
  QString shown;
  // Top means cursor at the start and scroll bar at 0; End means cursor at the end, scrolled down,
  // last line in view.
  View view;
  // How often OnChange ran during the change.
  int changes;
};

// The form given to the memo, with CRLF breaks and no final break.
const char* const EightLines = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8";
// What the widget holds for EightLines.
const QString EightShown = "1\n2\n3\n4\n5\n6\n7\n8";

// Moves the cursor to the end and scrolls to it, as a user reading the last line would.
void ScrollToTheEnd(QPlainTextEdit* editor) {
  editor->moveCursor(QTextCursor::End);
  editor->ensureCursorVisible();
}

// The Clear and the Adds happen inside one BeginUpdate/EndUpdate pair, so the memo takes them as
// one change, and since the last step is an Add the view ends at the end.
void ReplaceInOneUpdate(TMemo* memo, std::initializer_list<const char*> lines) {
  memo->Lines->BeginUpdate();
  memo->Lines->Clear();
  for (const char* line : lines) memo->Lines->Add(line);
  memo->Lines->EndUpdate();
}

class MemoChange : public ControlsTest, public ::testing::WithParamInterface<MemoCase> {};

TEST_P(MemoChange, ShowsItsLinesAndKeepsTheView) {
  const MemoCase& c = GetParam();
  auto* memo = Make<TMemo>();
  memo->SetBounds(0, 0, 120, 60);
  memo->ScrollBars = ssVertical;
  form.Show();
  auto* editor = static_cast<QPlainTextEdit*>(memo->Widget());
  // The first eight lines go in before OnChange is hooked, so the count covers only the case's own
  // change.
  memo->Text = EightLines;
  ASSERT_GT(editor->verticalScrollBar()->maximum(), 0) << "more lines than the memo shows";
  int changes = 0;
  // Counting starts here, after the first fill.
  memo->OnChange = Count(&changes);
  c.change(memo, editor);
  EXPECT_EQ(editor->toPlainText(), c.shown);
  QTextCursor cursor = editor->textCursor();
  QScrollBar* bar = editor->verticalScrollBar();
  // No case may leave a selection; the selectAll case must end with none.
  EXPECT_FALSE(cursor.hasSelection());
  if (c.view == View::Top) {
    EXPECT_TRUE(cursor.atStart());
    EXPECT_EQ(bar->value(), 0);
  } else {
    EXPECT_TRUE(cursor.atEnd());
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(editor->viewport()->rect().contains(editor->cursorRect())) << "the last line is in view";
  }
  EXPECT_EQ(changes, c.changes);
  // Hidden so the next case starts from a hidden form.
  form.Hide();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoChange,
    ::testing::Values(
        MemoCase{"AnUpdateEndingInAnAddShowsTheEnd",
                 [](TMemo* m, QPlainTextEdit*) {
                   // Nine lines replace eight in one update; the last step is an Add, so the view
                   // ends at the end with one change.
                   ReplaceInOneUpdate(m, {"a", "b", "c", "d", "e", "f", "g", "h", "i"});
                 },
                 "a\nb\nc\nd\ne\nf\ng\nh\ni", View::End, 1},
        MemoCase{"TheSameLinesAddedAgainShowTheEnd",
                 [](TMemo* m, QPlainTextEdit*) { ReplaceInOneUpdate(m, {"1", "2", "3", "4", "5", "6", "7", "8"}); },
                 EightShown, View::End, 1},
        MemoCase{"TheSameLinesAddedAgainBringTheEndBackIntoView",
                 [](TMemo* m, QPlainTextEdit* e) {
                   // The cursor goes to the end first, so after the scroll up it still stands
                   // there and the case can show the view coming back.
                   ScrollToTheEnd(e);
                   e->verticalScrollBar()->setValue(0);  // the user scrolled up; the cursor stayed at the end
                   ReplaceInOneUpdate(m, {"1", "2", "3", "4", "5", "6", "7", "8"});
                 },
                 EightShown, View::End, 1},
        MemoCase{"TheSameLinesAddedAgainEndASelection",
                 [](TMemo* m, QPlainTextEdit* e) {
                   e->selectAll();  // the cursor at the end, with the text selected
                   ReplaceInOneUpdate(m, {"1", "2", "3", "4", "5", "6", "7", "8"});
                 },
                 EightShown, View::End, 1},
        MemoCase{"TheSameLinesAssignedAgainShowFromTheTop",
                 [](TMemo* m, QPlainTextEdit* e) {
                   // Even from the end, lines set whole show from the top, though they equal what
                   // the widget holds.
                   ScrollToTheEnd(e);
                   // Text equal to what is shown still counts as one change.
                   m->Lines->Text = EightLines;
                 },
                 EightShown, View::Top, 1},
        MemoCase{"AnotherMemosSameLinesAssignedShowFromTheTop",
                 [](TMemo* m, QPlainTextEdit* e) {
                   ScrollToTheEnd(e);
                   // A separate string list with the same text, assigned through the Lines
                   // property.
                   TStringList same;
                   same.Text = EightLines;
                   m->Lines = &same;
                 },
                 EightShown, View::Top, 1},
        MemoCase{"AnUpdateEndingAtTheTopShowsFromTheTop",
                 [](TMemo* m, QPlainTextEdit* e) {
                   // Starts from the end so that ending at the top is a real move.
                   ScrollToTheEnd(e);
                   m->Lines->BeginUpdate();
                   m->Lines->Add("9");
                   // Inside the update the last change is an insert at the top, so the view ends
                   // at the top, with one change for the Add and the Insert.
                   m->Lines->Insert(0, "0");
                   m->Lines->EndUpdate();
                 },
                 "0\n" + EightShown + "\n9", View::Top, 1},
        MemoCase{"ALineAddedToTheSameLinesShowsTheEnd",
                 [](TMemo* m, QPlainTextEdit*) { m->Lines->Add("9"); }, EightShown + "\n9", View::End, 1},
        MemoCase{"LinesTheUserReplacedAreSetAgain",
                 [](TMemo* m, QPlainTextEdit* e) {
                   // setPlainText stands for the user's edit and runs OnChange by itself; setting
                   // the eight lines again is the second change, since the widget no longer holds
                   // them.
                   e->setPlainText("typed");  // as the user's edit
                   m->Lines->Text = EightLines;
                 },
                 EightShown, View::Top, 2},
        MemoCase{"AnUpdateWithoutChangeRunsNothing",
                 [](TMemo* m, QPlainTextEdit*) {
                   // An empty update runs no OnChange and leaves the view at the top.
                   m->Lines->BeginUpdate();
                   m->Lines->EndUpdate();
                 },
                 EightShown, View::Top, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class ComboBoxTest : public ControlsTest {
 protected:
  // Both handlers are hooked before the items are filled; the user-selection test expects its
  // counts to start from zero, so filling the items runs neither.
  void SetUp() override {
    combo = Make<TComboBox>();
    combo->OnChange = Count(&changes);
    combo->OnClick = Count(&clicks);
    // The "\n" breaks give three items, as the next test checks.
    combo->Items->Text = "Default\nFactory\nLine 2";
  }
  QComboBox* widget() const { return static_cast<QComboBox*>(combo->Widget()); }
  TComboBox* combo = nullptr;
  int changes = 0, clicks = 0;
};

TEST_F(ComboBoxTest, SelectingByCodeRunsNoHandler) {
  EXPECT_EQ(combo->Items->Count, 3);
  // A fresh box selects nothing.
  EXPECT_EQ(combo->ItemIndex, -1);
  combo->ItemIndex = 1;
  EXPECT_EQ(combo->Text.get(), "Factory");
  EXPECT_EQ(widget()->currentText(), "Factory");
  combo->ItemIndex = 7;  // outside the items: nothing selected
  EXPECT_EQ(combo->ItemIndex, -1);
  // Selecting outside the items also clears the shown text.
  EXPECT_EQ(combo->Text.get(), "");
  EXPECT_EQ(widget()->currentText(), "");
  // The items stay; only the selection went.
  EXPECT_EQ(widget()->count(), 3);
  combo->Text = "typed by code";  // an edit's text that names no item
  EXPECT_EQ(widget()->currentText(), "typed by code");
  // The typed text is shown but not added as an item.
  EXPECT_EQ(widget()->count(), 3);
  // Reset because setting Text from code runs OnChange, as the next test shows.
  changes = 0;
  combo->Style = csDropDownList;
  // ItemIndex set from code also selects in a drop-down list.
  combo->ItemIndex = 2;
  EXPECT_EQ(widget()->currentIndex(), 2);
  EXPECT_EQ(widget()->currentText(), "Line 2");
  // None of the ItemIndex assignments here ran a handler.
  EXPECT_EQ(changes + clicks, 0);
}

TEST_F(ComboBoxTest, UserSelectionAndTypingRunTheirHandlers) {
  // The index is set and activated is emitted by hand, which together stand for the user picking
  // item 2.
  widget()->setCurrentIndex(2);
  emit widget()->activated(2);
  EXPECT_EQ(combo->ItemIndex, 2);
  EXPECT_EQ(combo->Text.get(), "Line 2");
  // One pick runs OnClick and OnChange once each.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(changes, 1);
  Type(widget()->lineEdit(), "x");
  EXPECT_EQ(combo->Text.get(), "Line 2x");
  EXPECT_EQ(combo->ItemIndex, -1);
  EXPECT_EQ(changes, 2);
  combo->Text = "Factory";  // a text set by code runs OnChange and names its item
  // "Factory" matches item 1, so the selection follows the text.
  EXPECT_EQ(combo->ItemIndex, 1);
  EXPECT_EQ(changes, 3);
}

TEST_F(ComboBoxTest, ItemChangesKeepTheSelectionRight) {
  combo->ItemIndex = 2;
  // Deleting item 0 shifts the selected item from index 2 to 1.
  combo->Items->Delete(0);
  EXPECT_EQ(combo->ItemIndex, 1);
  combo->Items->Delete(-1);  // nothing to delete
  EXPECT_EQ(combo->Items->Count, 2);
  combo->Items->Delete(1);  // the selected item
  EXPECT_EQ(combo->ItemIndex, -1);
  EXPECT_EQ(combo->Text.get(), "Line 2");  // the box keeps its text
  combo->Text = "Default";
  // Clearing the items of an editable box keeps its text and leaves nothing selected.
  combo->Items->Clear();
  EXPECT_EQ(combo->Text.get(), "Default");
  EXPECT_EQ(widget()->currentText(), "Default");
  EXPECT_EQ(combo->ItemIndex, -1);
}

TEST_F(ComboBoxTest, ADropDownListShowsOnlyItsItems) {
  combo->Style = csDropDownList;
  combo->Text = "line 2";
  EXPECT_EQ(combo->ItemIndex, 2);
  EXPECT_EQ(combo->Text.get(), "Line 2");
  // A text naming no item is ignored in this style; the selection stays at 2.
  combo->Text = "not an item";
  EXPECT_EQ(combo->ItemIndex, 2);
  // Clearing the items empties the text in this style, unlike the editable box in the previous
  // test.
  combo->Items->Clear();
  EXPECT_EQ(combo->Text.get(), "");
}

TEST_F(ControlsTest, ListBoxSelection) {
  auto* list = Make<TListBox>();
  int clicks = 0;
  list->OnClick = Count(&clicks);
  list->Items->Add("a");
  list->Items->Add("b");
  // Selecting from code runs no OnClick.
  list->ItemIndex = 1;
  EXPECT_EQ(clicks, 0);
  // An insert before the selection shifts ItemIndex from 1 to 2.
  list->Items->Insert(0, "first");
  EXPECT_EQ(list->ItemIndex, 2);
  // Out of range selects nothing.
  list->ItemIndex = 5;
  EXPECT_EQ(list->ItemIndex, -1);
}

// ---- List controls: a changed line costs its widget one item ----

// What reaches a list control's widget: the rows its model gains and loses (a reset loses every row
// it had and gains every row it has, a changed row counts as one lost and one gained), or for a
// memo the characters its document gains and loses.
struct WidgetTraffic {
  // Long, since a memo's counts are characters and can run into tens of thousands for 3000 lines.
  long in = 0, out = 0;
};

// Each inserted or removed range counts first..last inclusive, so rows 5..7 count 3.
void WatchRows(QAbstractItemModel* model, WidgetTraffic* t) {
  QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                   [t](const QModelIndex&, int first, int last) { t->in += last - first + 1; });
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, model,
                   [t](const QModelIndex&, int first, int last) { t->out += last - first + 1; });
  // A changed range counts each of its rows both as gained and as lost.
  QObject::connect(model, &QAbstractItemModel::dataChanged, model,
                   [t](const QModelIndex& from, const QModelIndex& to) {
                     t->in += to.row() - from.row() + 1;
                     t->out += to.row() - from.row() + 1;
                   });
  // modelAboutToBeReset fires while the model still has its old rows, so out gets the old count;
  // modelReset then adds the new count to in.
  QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, model, [t, model] { t->out += model->rowCount(); });
  QObject::connect(model, &QAbstractItemModel::modelReset, model, [t, model] { t->in += model->rowCount(); });
}

// One of the three list controls, with what its widget shows and selects.
struct ListControl {
  // The control's string list, through which every case makes its change.
  TStrings* items = nullptr;
  std::function<QStringList()> shown;
  std::function<void(int)> select;             // ItemIndex := i (not for a memo)
  std::function<std::pair<int, int>()> index;  // ItemIndex and the widget's selected row
  bool countsCharacters = false;               // a memo: its traffic counts characters
  WidgetTraffic traffic;
};

// The order must match the kinds table in ListTrafficName, which indexes it by the enum's integer
// value.
enum class Kind { ComboBox, ListBox, Memo };

// The upper bound is exclusive: Numbered("L", 0, 3) gives L0, L1, L2, and from >= to gives an
// empty list.
QStringList Numbered(const char* prefix, int from, int to) {
  QStringList lines;
  for (int i = from; i < to; ++i) lines << QString("%1%2").arg(prefix).arg(i);
  return lines;
}

struct ListCase {
  const char* name;
  int before;                         // the list holds L0 .. L(before-1), item 3 selected when there is one
  std::function<void(TStrings*)> change;
  QStringList shown;                  // the widget's lines after the change
  QStringList added;                  // the lines the widget takes
  QStringList removed;                // the lines the widget lets go of
  int selected;                       // ItemIndex after the change
};

// Adds one line at a time, so each Add is a separate change unless the caller wraps it in an
// update.
void AddNumbered(TStrings* items, const char* prefix, int from, int to) {
  for (int i = from; i < to; ++i) items->Add(prefix + std::to_string(i));
}

class ListTraffic : public ControlsTest, public ::testing::WithParamInterface<std::tuple<Kind, ListCase>> {
 protected:
  // Builds the chosen control with its accessors and hooks the widget's counters to traffic_, the
  // fixture's own record.
  ListControl Control(Kind kind) {
    ListControl c;
    switch (kind) {
      case Kind::ComboBox: {
        auto* combo = Make<TComboBox>();
        auto* widget = static_cast<QComboBox*>(combo->Widget());
        c.items = combo->Items;
        c.shown = [widget] {
          QStringList l;
          for (int i = 0; i < widget->count(); ++i) l << widget->itemText(i);
          return l;
        };
        c.select = [combo](int i) { combo->ItemIndex = i; };
        // Every call also checks that the box's widget shows the box's Text.
        c.index = [combo, widget] {
          EXPECT_EQ(widget->currentText(), classlib_detail::ToQString(combo->Text)) << "the box shows its text";
          return std::pair<int, int>(combo->ItemIndex, widget->currentIndex());
        };
        // Row counting goes through the combo's item model.
        WatchRows(widget->model(), &traffic_);
        break;
      }
      case Kind::ListBox: {
        auto* list = Make<TListBox>();
        auto* widget = static_cast<QListWidget*>(list->Widget());
        c.items = list->Items;
        c.shown = [widget] {
          QStringList l;
          for (int i = 0; i < widget->count(); ++i) l << widget->item(i)->text();
          return l;
        };
        c.select = [list](int i) { list->ItemIndex = i; };
        // For a list box the widget's selected row is its current row.
        c.index = [list, widget] { return std::pair<int, int>(list->ItemIndex, widget->currentRow()); };
        WatchRows(widget->model(), &traffic_);
        break;
      }
      case Kind::Memo: {
        auto* memo = Make<TMemo>();
        auto* widget = static_cast<QPlainTextEdit*>(memo->Widget());
        c.items = memo->Lines;
        c.shown = [widget] {
          QString text = widget->toPlainText();
          // An empty document still has one block; it maps to no lines, since splitting "" would
          // give one empty line.
          return text.isEmpty() && widget->document()->blockCount() == 1 ? QStringList() : text.split('\n');
        };
        // A memo has no select or index, so the test skips the selection check and compares
        // character counts.
        c.countsCharacters = true;
        auto* t = &traffic_;
        // Each contentsChange reports the characters one edit removed and added.
        QObject::connect(widget->document(), &QTextDocument::contentsChange, widget, [t](int, int removed, int added) {
          t->in += added;
          t->out += removed;
        });
        break;
      }
    }
    return c;
  }
  WidgetTraffic traffic_;
};

// The characters a memo's document takes for these lines: each line with one line break, and the
// end of the document that the change reports with them.
long Characters(const QStringList& lines) {
  long n = 0;
  for (const QString& line : lines) n += line.size() + 1;
  return n ? n + 1 : 0;
}

TEST_P(ListTraffic, TakesOnlyTheLinesThatChanged) {
  // The case is copied out of the parameter tuple.
  auto [kind, c] = GetParam();
  ListControl control = Control(kind);
  // The first lines go in joined with CRLF; before = 0 gives empty text.
  control.items->Text = Numbered("L", 0, c.before).join("\r\n").toStdString();
  // Item 3 is selected only when the control can select and has at least four lines; otherwise
  // nothing is selected.
  if (control.select && c.before > 3) control.select(3);
  // The widget must show the first lines before any counting starts.
  ASSERT_EQ(control.shown(), Numbered("L", 0, c.before));
  // Reset, so the first fill does not count.
  traffic_ = {};
  c.change(control.items);
  EXPECT_EQ(control.shown(), c.shown);
  if (control.countsCharacters) {
    // For a memo the counts are upper bounds: taking fewer characters than a full rewrite of the
    // added and removed lines passes.
    EXPECT_LE(traffic_.in, Characters(c.added));
    EXPECT_LE(traffic_.out, Characters(c.removed));
  } else {
    // For a list, rows gained and lost must match the case exactly; a replaced line counts one of
    // each, as dataChanged or as a remove and an insert.
    EXPECT_EQ(traffic_.in, c.added.size());
    EXPECT_EQ(traffic_.out, c.removed.size());
    // Both ItemIndex and the widget's selected row must equal the case's selection.
    EXPECT_EQ(control.index(), std::pair(c.selected, c.selected));
  }
}

// Names join the control kind and the case, such as ComboBox_AddsToAnEmptyList.
std::string ListTrafficName(const testing::TestParamInfo<std::tuple<Kind, ListCase>>& info) {
  static const char* const kinds[] = {"ComboBox", "ListBox", "Memo"};
  return std::string(kinds[int(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name;
}

// Each case's last number is the selection after the change, starting from 3: an insert at or
// before 3 moves it to 4, an insert at 4 leaves 3, a delete before 3 moves it to 2, and deleting
// item 3 or clearing drops it to -1.
INSTANTIATE_TEST_SUITE_P(
    Changes, ListTraffic,
    ::testing::Combine(
        ::testing::Values(Kind::ComboBox, Kind::ListBox, Kind::Memo),
        ::testing::Values(
            ListCase{"AddsToAnEmptyList", 0, [](TStrings* l) { AddNumbered(l, "n", 0, 2000); }, Numbered("n", 0, 2000),
                     Numbered("n", 0, 2000), {}, -1},
            ListCase{"AddsToAFullList", 2000, [](TStrings* l) { AddNumbered(l, "L", 2000, 3000); },
                     Numbered("L", 0, 3000), Numbered("L", 2000, 3000), {}, 3},
            ListCase{"InsertsInTheMiddle", 6, [](TStrings* l) { l->Insert(2, "mid"); },
                     {"L0", "L1", "mid", "L2", "L3", "L4", "L5"}, {"mid"}, {}, 4},
            ListCase{"InsertsAtTheTop", 6, [](TStrings* l) { l->Insert(0, "top"); },
                     {"top", "L0", "L1", "L2", "L3", "L4", "L5"}, {"top"}, {}, 4},
            ListCase{"InsertsAfterTheSelection", 6, [](TStrings* l) { l->Insert(4, "x"); },
                     {"L0", "L1", "L2", "L3", "x", "L4", "L5"}, {"x"}, {}, 3},
            ListCase{"DeletesInTheMiddle", 6, [](TStrings* l) { l->Delete(2); }, {"L0", "L1", "L3", "L4", "L5"}, {},
                     {"L2"}, 2},
            ListCase{"DeletesTheSelection", 6, [](TStrings* l) { l->Delete(3); }, {"L0", "L1", "L2", "L4", "L5"}, {},
                     {"L3"}, -1},
            ListCase{"DeletesTheLast", 6, [](TStrings* l) { l->Delete(5); }, {"L0", "L1", "L2", "L3", "L4"}, {},
                     {"L5"}, 3},
            ListCase{"DeletesTheOnlyLine", 1, [](TStrings* l) { l->Delete(0); }, {}, {}, {"L0"}, -1},
            ListCase{"ReplacesALine", 6, [](TStrings* l) { l->Strings[1] = "new"; },
                     {"L0", "new", "L2", "L3", "L4", "L5"}, {"new"}, {"L1"}, 3},
            ListCase{"ClearsThenAdds", 6,
                     [](TStrings* l) {
                       l->Clear();
                       // Clearing lets all six lines go, the Add takes one, and the selection is
                       // gone.
                       l->Add("x");
                     },
                     {"x"}, {"x"}, Numbered("L", 0, 6), -1},
            // Lines changed in one update or set whole show anew, once.
            ListCase{"AddsInOneUpdate", 6,
                     [](TStrings* l) {
                       // The two adds made in one update make the widget take all eight lines anew
                       // and drop the selection.
                       l->BeginUpdate();
                       AddNumbered(l, "L", 6, 8);
                       l->EndUpdate();
                     },
                     Numbered("L", 0, 8), Numbered("L", 0, 8), Numbered("L", 0, 6), -1},
            ListCase{"SetsTheTextWhole", 6, [](TStrings* l) { l->Text = "p\r\nq"; }, {"p", "q"}, {"p", "q"},
                     Numbered("L", 0, 6), -1})),
    ListTrafficName);

TEST_F(ControlsTest, ProgressBarKeepsItsPositionInRange) {
  auto* bar = Make<TProgressBar>();
  bar->Max = 100;
  // The position is clamped to Max: 150 becomes 100.
  bar->Position = 150;
  EXPECT_EQ(bar->Position, 100);
  // Lowering Max pulls an out-of-range position down with it: 100 becomes 40.
  bar->Max = 40;
  EXPECT_EQ(bar->Position, 40);
  // Below the bottom the position clamps to 0.
  bar->Position = -3;
  EXPECT_EQ(bar->Position, 0);
  bar->Position = 25;
  // The widget mirrors the position and the range.
  EXPECT_EQ(static_cast<QProgressBar*>(bar->Widget())->value(), 25);
  EXPECT_EQ(static_cast<QProgressBar*>(bar->Widget())->maximum(), 40);
}

TEST_F(ControlsTest, LabelsShowPlainTextAndFitIt) {
  auto* label = Make<TLabel>();
  label->Caption = "<b>SN:</b>";
  auto* q = static_cast<QLabel*>(label->Widget());
  // The caption is shown as plain text, so the markup appears literally rather than as bold.
  EXPECT_EQ(q->textFormat(), Qt::PlainText);
  int narrow = label->Width;
  label->Caption = "a much longer serial number text";
  // With AutoSize, the default here, a longer caption widens the label.
  EXPECT_GT(label->Width, narrow);
  label->AutoSize = false;
  label->Width = 20;
  label->Caption = "another long text that does not fit";
  // With AutoSize off, the width stays at 20 whatever the caption's length.
  EXPECT_EQ(label->Width, 20);
}

// A click on a label or image is the control's alone: its parent sees no mouse event.
TEST_F(ControlsTest, PassiveControlsClickOnMouseUpAndKeepTheEventToThemselves) {
  auto* panel = Make<TPanel>();
  auto* image = Make<TImage>(panel);
  int clicks = 0, panelDowns = 0;
  std::vector<std::pair<TMouseButton, TShiftState>> downs;
  image->OnClick = Count(&clicks);
  image->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int, int) { downs.emplace_back(b, s); };
  panel->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++panelDowns; };
  // Press and release with the left button give one OnClick and the first OnMouseDown.
  LeftClick(image->Widget());
  EXPECT_EQ(clicks, 1);
  // A right press with Shift held reaches OnMouseDown as mbRight with ssShift, but runs no click.
  Mouse(image->Widget(), QEvent::MouseButtonPress, Qt::RightButton, {2, 2}, Qt::ShiftModifier);
  Mouse(image->Widget(), QEvent::MouseButtonRelease, Qt::RightButton);
  EXPECT_EQ(clicks, 1);  // only the left button clicks
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[1].first, mbRight);
  EXPECT_TRUE(downs[1].second & ssShift);
  // The panel under the image saw no mouse down.
  EXPECT_EQ(panelDowns, 0);
  image->Enabled = false;
  // Click() from code runs even on a disabled image.
  image->Click();
  EXPECT_EQ(clicks, 2);
}

TEST_F(ControlsTest, ImagesLoadPicturesAndCopyThem) {
  // A temporary folder; host() gives the path the test writes with Qt, win() the form of the same
  // file that LoadFromFile takes.
  testing_support::RigFolder dir;
  QImage picture(30, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(dir.host("icon.png"))));
  auto* source = Make<TImage>();
  auto* target = Make<TImage>();
  source->Picture->LoadFromFile(dir.win("icon.png"));
  EXPECT_EQ(source->Picture->Width, 30);
  target->Picture = source->Picture;  // a copy of the other's picture
  EXPECT_EQ(target->Picture->Height, 20);
  // The target's widget shows the copied picture as a pixmap.
  EXPECT_FALSE(static_cast<QLabel*>(target->Widget())->pixmap().isNull());
  // A missing file raises EFOpenError.
  EXPECT_THROW(source->Picture->LoadFromFile(dir.win("missing.png")), EFOpenError);
  dir.write("bad.png", "not a picture");
  // A file that is not a picture raises EInvalidGraphic.
  EXPECT_THROW(source->Picture->LoadFromFile(dir.win("bad.png")), EInvalidGraphic);
  EXPECT_EQ(source->Picture->Width, 30);  // a failed load keeps the picture

  TImageList icons(&form);
  icons.Width = 32;
  icons.Height = 32;
  // The first image added gets index 0.
  EXPECT_EQ(icons.Add(source->Picture), 0);
  EXPECT_TRUE(icons.GetBitmap(0, target->Picture));
  // GetBitmap gives the list's 32-pixel size, not the 30×20 source.
  EXPECT_EQ(target->Picture->Width, 32);
  // An index past the end returns false.
  EXPECT_FALSE(icons.GetBitmap(9, target->Picture));
}

// Each picture assigned shows, whether it is a copy of the one shown (a slot's icon set again) or not.
TEST_F(ControlsTest, AnImageShowsEveryPictureAssigned) {
  TImageList icons(&form);
  icons.Width = 32;
  icons.Height = 32;
  // Two solid 32×32 icons, red-ish at 0 and green-ish at 1.
  for (QRgb colour : {qRgb(200, 40, 40), qRgb(40, 160, 60)}) {
    TPicture icon;
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(colour);
    icon.SetImage(image);
    icons.Add(&icon);
  }
  auto* image = Make<TImage>();
  auto* label = static_cast<QLabel*>(image->Widget());
  // Samples the centre pixel of the shown 32×32 icon.
  auto shownColour = [&] { return label->pixmap().toImage().pixel(16, 16); };
  // The same index twice in a row must still show, since each pass assigns a fresh copy of the
  // same icon.
  for (int index : {0, 0, 1, 1, 0}) {
    TPicture picture;
    ASSERT_TRUE(icons.GetBitmap(index, &picture));
    image->Picture = &picture;
    EXPECT_EQ(shownColour(), index == 0 ? qRgb(200, 40, 40) : qRgb(40, 160, 60)) << "icon " << index;
  }
  // A cleared picture leaves the widget with no pixmap.
  image->Picture->Clear();
  EXPECT_TRUE(label->pixmap().isNull());
  TPicture first;
  icons.GetBitmap(0, &first);
  image->Picture = &first;  // the picture shown before it was cleared
  EXPECT_EQ(shownColour(), qRgb(200, 40, 40));
}

TEST_F(ControlsTest, PageControlTabs) {
  auto* pages = Make<TPageControl>();
  TTabSheet* sheets[3];
  // Setting PageControl appends each sheet as the next page, so the sheets get indexes 0, 1 and 2.
  for (auto*& s : sheets) {
    s = new TTabSheet(&form);
    s->PageControl = pages;
  }
  sheets[1]->Caption = "Lun 2";
  // A hidden tab still counts in PageCount and keeps its PageIndex.
  sheets[2]->TabVisible = false;
  auto* tabs = static_cast<QTabWidget*>(pages->Widget());
  EXPECT_EQ(pages->PageCount, 3);
  EXPECT_EQ(sheets[2]->PageIndex, 2);
  EXPECT_EQ(tabs->tabText(1), "Lun 2");
  EXPECT_FALSE(tabs->isTabVisible(2));
  auto* edit = Make<TEdit>(sheets[1]);
  // A control placed on a sheet sits inside that sheet's widget.
  EXPECT_TRUE(sheets[1]->Widget()->isAncestorOf(edit->Widget()));

  int changes = 0;
  pages->OnChange = Count(&changes);
  // Setting ActivePage from code runs no OnChange.
  pages->ActivePage = sheets[1];
  EXPECT_EQ(pages->ActivePageIndex, 1);
  EXPECT_EQ(changes, 0);
  tabs->setCurrentIndex(0);  // as the user's click does
  EXPECT_EQ(changes, 1);
  // Deleting a sheet removes its page, and the later sheets move down: sheet 1 becomes index 0.
  delete sheets[0];
  EXPECT_EQ(pages->PageCount, 2);
  EXPECT_EQ(sheets[1]->PageIndex, 0);
}

TEST_F(ControlsTest, TreeNodesCountDepthFirst) {
  auto* tree = Make<TTreeView>();
  TTreeNodes* nodes = tree->Items;
  TTreeNode* hc0 = nodes->Add(nullptr, "Host controller 0");
  TTreeNode* root = nodes->AddChild(hc0, "RootHub");
  nodes->AddChild(root, "Port:[1.1.1]");
  TTreeNode* hub = nodes->AddChild(root, "Port:[1.1.2] Hub connected");
  nodes->AddChild(hub, "Port:[1.2.1]");
  nodes->AddChild(root, "Port:[1.1.3]");
  // Add with a node adds a sibling of that node, here a second top-level node.
  nodes->Add(hc0, "Host controller 1");
  // Depth-first order: hc0 0, root 1, Port 1.1.1 2, hub 3, Port 1.2.1 4, Port 1.1.3 5, Host
  // controller 1 6; seven in all.
  EXPECT_EQ(nodes->Count, 7);
  EXPECT_EQ(nodes->Item[4]->Text.get(), "Port:[1.2.1]");
  EXPECT_EQ(nodes->Item[5]->Text.get(), "Port:[1.1.3]");
  EXPECT_EQ(hub->AbsoluteIndex, 3);
  // Level counts from 0 at the top: hc0 0, root 1, hub 2.
  EXPECT_EQ(hub->Level, 2);
  // Count holds only direct children: three ports under root.
  EXPECT_EQ(root->Count, 3);
  tree->FullExpand();
  EXPECT_TRUE(hub->Expanded);
  // Only hc0 and its sibling are top-level items in the widget.
  EXPECT_EQ(static_cast<QTreeWidget*>(tree->Widget())->topLevelItemCount(), 2);
  nodes->Clear();
  EXPECT_EQ(nodes->Count, 0);
  // Item on an empty list throws rather than returning null.
  EXPECT_THROW(nodes->Item[0], EInvalidOperation);
}

struct RtfCase {
  const char* name;
  const char* rtf;
  const char* text;
};

class RichText : public testing::TestWithParam<RtfCase> {};

// Each case's expected text is compared byte for byte with RtfToText's result.
TEST_P(RichText, KeepsOnlyTheDocumentsText) { EXPECT_EQ(RtfToText(GetParam().rtf), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Documents, RichText,
    testing::Values(
        RtfCase{"paragraphs", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Step 1\\par Step 2\\par}", "Step 1\nStep 2\n"},
        RtfCase{"escapes", "{\\rtf1 a\\{b\\}c\\\\d\\tab e}", "a{b}c\\d\te"},
        RtfCase{"hidden_groups", "{\\rtf1{\\colortbl;\\red255;}{\\*\\generator Word;}x{\\info{\\title T}}y}", "xy"},
        RtfCase{"hex_bytes", "{\\rtf1\\ansicpg950 \\'b5\\'6e\\'a4\\'4a}", "\xB5\x6E\xA4\x4A"},
        RtfCase{"unicode_with_fallback", "{\\rtf1\\uc1 caf\\u233?!}", "caf\xE9!"},
        RtfCase{"plain_file", "no rich text here", "no rich text here"},
        RtfCase{"unclosed", "{\\rtf1 {\\b bold", "bold"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, RichEditLoadsARichTextFile) {
  testing_support::RigFolder dir;
  dir.write("Quick Guide.rtf", "{\\rtf1\\ansi Plug in the drive.\\par Type the password.\\par}");
  auto* guide = Make<TRichEdit>();
  guide->Lines->LoadFromFile(dir.win("Quick Guide.rtf"));
  // The file's two \par breaks give two lines.
  EXPECT_EQ(guide->Lines->Count, 2);
  EXPECT_EQ(guide->Lines->Strings[1].get(), "Type the password.");
  guide->PlainText = true;
  // With PlainText on, the file is read as it stands; having no line breaks, it is one line.
  guide->Lines->LoadFromFile(dir.win("Quick Guide.rtf"));
  EXPECT_EQ(guide->Lines->Count, 1);
  EXPECT_THROW(guide->Lines->LoadFromFile(dir.win("missing.rtf")), EFOpenError);
}

// Freeing a parent before the children it holds leaves the children usable; nothing dangles.
TEST_F(ControlsTest, AParentMayGoBeforeItsChildren) {
  auto* group = new TGroupBox(&form);
  group->Parent = &form;
  auto* edit = Make<TEdit>(group);
  // Deleting the group leaves the edit's Parent null; the edit is still owned by the form, which
  // frees it later.
  delete group;
  EXPECT_EQ(static_cast<TWinControl*>(edit->Parent), nullptr);
  edit->Text = "still here";
  // A parentless control can be given a parent again, and its widget moves under the form's.
  edit->Parent = &form;
  EXPECT_EQ(edit->Widget()->parentWidget(), form.Widget());
}

}  // namespace
