#pragma once
// Context help: a window or view carries a help keyword, and F1 opens the
// page of the online help that the keyword names, in the console's language.
// The main window's F1 asks the view it shows; a dialog answers F1 itself,
// since the main window's keys do not reach into a modal dialog. A window
// without a keyword of its own (a message box, a file dialog) opens the page
// of the window it was opened over.

#include <QString>
#include <QUrl>

#include "console/client/view_sink.h"

class QObject;
class QWidget;

namespace cv {

// The help page of a keyword.
QUrl HelpPageUrl(const QString& keyword);

// Gives the widget its keyword; a window (a dialog) also gets F1, which
// reads the keyword when pressed, so that a dialog may change it as its
// pages change. Setting it again only changes the keyword.
void SetHelpKeyword(QWidget* widget, const QString& keyword);
// Gives the widget its keyword without a key of its own: for a window whose
// F1 is an action of its menus.
void NameHelpPage(QWidget& widget, const QString& keyword);

// The widget's keyword; empty when it has none of its own (an object name
// names no help page).
QString HelpKeywordOf(const QWidget& widget);
// The keyword F1 opens in the window: its own, else that of the window it
// was opened over, and so on; the help's first page when none has one.
QString HelpKeywordFor(const QWidget& window);

// The page of each view of the main window: the area it shows.
QString AreaHelpKeyword(ConsoleView view);

// From now on F1 in any window without a key of its own (message boxes,
// file and input dialogs, dialogs made without a keyword) opens the page
// HelpKeywordFor names. Ends with the owner.
void AnswerHelpKeyEverywhere(QObject& owner);

// Opens the keyword's page in the system's browser.
void OpenHelpPage(const QString& keyword);

}  // namespace cv
