// Inside the class library only: the widget boundary, where 8-bit texts become QStrings and back,
// colours become QColors, and event handlers run with the class library's error box.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include "classlib/CodePage.h"
#include "classlib/Graphics.h"

namespace classlib_detail {

inline QString ToQString(const AnsiString& text) { return QString::fromUtf8(AnsiToUtf8(text)); }
inline AnsiString FromQString(const QString& text) { return Utf8ToAnsi(text.toUtf8().toStdString()); }

// A colour; system colours take the palette's colour of the matching role.
QColor ToQColor(TColor color, const QPalette& palette);

// Shows the exception being handled in the class library's error box (or passes it to
// Application->OnException); call only inside a catch block.
void ReportHandlerException(TObject* sender);

// Runs an event handler from Qt's event dispatch: an exception ends the handler with the error box
// and never reaches Qt.
template <class F>
void Guarded(TObject* sender, F&& handler) {
  try {
    handler();
  } catch (...) {
    ReportHandlerException(sender);
  }
}

// Asserts the rule that only the GUI thread touches widgets.
void AssertGuiThread();

}  // namespace classlib_detail
