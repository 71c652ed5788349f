// Borderless forms moved by their background, and the pointer's enter and leave events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "classlib/ExtCtrls.h"
#include "classlib/Forms.h"
#include <string>
#include <vector>

namespace {

void SendMouse(QWidget* to, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
  QPointF local = to->mapFromGlobal(QPointF(global));
  Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(to, &e);
}

// Without a window system that runs the move, the form follows the pointer by itself until the left
// button comes up; the background sees none of those moves.
TEST(WindowMove, TheFormFollowsThePointerUntilTheButtonIsReleased) {
  TForm form(nullptr);
  form.BorderStyle = bsNone;
  form.FormStyle = fsStayOnTop;
  form.SetBounds(100, 80, 300, 200);
  TImage background(&form);
  background.Parent = &form;
  background.SetBounds(0, 0, 300, 200);
  int backgroundMoves = 0;
  background.OnMouseMove = [&](TObject*, TShiftState, int, int) { ++backgroundMoves; };
  form.Show();

  QWidget* w = background.Widget();
  EXPECT_EQ(form.Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0), 0);
  ASSERT_TRUE(form.Dragging());
  SendMouse(w, QEvent::MouseMove, {150, 100}, Qt::LeftButton);
  SendMouse(w, QEvent::MouseMove, {180, 90}, Qt::LeftButton);
  SendMouse(w, QEvent::MouseMove, {175, 120}, Qt::LeftButton);
  EXPECT_EQ(form.Left, 125);
  EXPECT_EQ(form.Top, 100);
  EXPECT_EQ(backgroundMoves, 0);

  SendMouse(w, QEvent::MouseButtonRelease, {175, 120}, Qt::NoButton);
  EXPECT_FALSE(form.Dragging());
  SendMouse(w, QEvent::MouseMove, {300, 300}, Qt::LeftButton);
  EXPECT_EQ(form.Left, 125);
  EXPECT_EQ(backgroundMoves, 1);

  // Other messages and other system commands move nothing.
  form.Perform(WM_SYSCOMMAND, 0xF060, 0);
  form.Perform(0x0010, SC_MOVE | HTCAPTION, 0);
  EXPECT_FALSE(form.Dragging());
}

TEST(WindowMove, AHiddenFormDoesNotMove) {
  TForm form(nullptr);
  form.Perform(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
  EXPECT_FALSE(form.Dragging());
}

TEST(PointerEvents, EnterAndLeaveReachTheControl) {
  TForm form(nullptr);
  TImage image(&form);
  image.Parent = &form;
  std::vector<std::string> seen;
  image.OnMouseEnter = [&](TObject* s) { seen.push_back(s == &image ? "enter" : "?"); };
  image.OnMouseLeave = [&](TObject* s) { seen.push_back(s == &image ? "leave" : "?"); };
  form.Show();
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(image.Widget(), &enter);
  QApplication::sendEvent(image.Widget(), &leave);
  EXPECT_EQ(seen, (std::vector<std::string>{"enter", "leave"}));
}

}  // namespace
