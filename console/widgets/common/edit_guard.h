#pragma once
// Escape and the title bar's close button leave an edited dialog only after
// the person agreed to drop the changes. What the dialog's controls hold is
// taken when it is made and compared when it is about to close that way;
// its Cancel button, and a close the program asks for, drop them at once.

#include <QStringList>

class QCloseEvent;
class QDialog;
class QKeyEvent;
class QWidget;

namespace cv {

// What the controls under the root hold, in a fixed order: texts of line
// and text edits, states of check and radio buttons, choices of combo boxes,
// values of spin and date boxes, and the rows of lists, trees and tables.
QStringList FormState(const QWidget& root);

class EditGuard {
  public:
    // Takes what the dialog's controls hold now.
    void Take(const QDialog& dialog);
    bool Changed(const QDialog& dialog) const;
    // For the dialog's keyPressEvent: true when the key was Escape on a
    // changed dialog and the person kept it open (the event is then done).
    bool KeepsOpenOnKey(QDialog& dialog, QKeyEvent& event) const;
    // For the dialog's closeEvent: true when the person kept it open (the
    // event is then ignored).
    bool KeepsOpenOnClose(QDialog& dialog, QCloseEvent& event) const;

  private:
    bool KeepOpen(QDialog& dialog) const;

    QStringList taken_;
};

}  // namespace cv
