#pragma once
// What an action did, said in the main window's status line: an action that
// ends without a dialog would otherwise leave the person guessing whether
// it ran. A list refill leaves the notice alone.

class QString;
class QWidget;

namespace cv {

// Shows the text in the status line of the main window that holds the
// widget (in red for a failure); nothing when no main window holds it.
void ShowStatusNotice(QWidget* widget, const QString& text, bool failure = false);

}  // namespace cv
