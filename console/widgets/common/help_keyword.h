#pragma once
// Context help: a window or view carries a help keyword, and F1 opens the
// page of the online help that the keyword names, in the console's language.
// The main window's F1 asks the view it shows; a dialog answers F1 itself,
// since the main window's keys do not reach into a modal dialog.

#include <QString>
#include <QUrl>

class QWidget;

namespace cv {

// The help page of a keyword.
QUrl HelpPageUrl(const QString& keyword);

// Gives the widget its keyword; a window (a dialog) also gets F1, which
// reads the keyword when pressed, so that a dialog may change it as its
// pages change. Setting it again only changes the keyword.
void SetHelpKeyword(QWidget* widget, const QString& keyword);

// The widget's keyword; empty when it has none of its own (an object name
// names no help page).
QString HelpKeywordOf(const QWidget& widget);

// Opens the keyword's page in the system's browser.
void OpenHelpPage(const QString& keyword);

}  // namespace cv
