#pragma once
// Escape and the title bar's close button leave an edited dialog only after
// the person agreed to drop the changes. What the dialog's controls hold is
// taken when it is made and compared when it is about to close that way;
// its Cancel button, and a close the program asks for, drop them at once.
// When the lost connection closed it, the guard asks whether to keep the
// changes for after the next sign-in.

#include <QObject>
#include <QStringList>
#include <functional>
#include <string_view>
#include <utility>

class QAbstractItemView;
class QCloseEvent;
class QDialog;
class QEvent;
class QKeyEvent;
class QWidget;

namespace cv {

struct ConsoleSession;

// What the controls under the root hold, in an order fixed while they live
// (comparable only with the state of the same controls): texts of line
// and text edits, states of check and radio buttons, choices of combo boxes,
// values of spin and date boxes, and the rows of lists, trees and tables
// (by value: in an order of their own, whatever order they are shown in).
QStringList FormState(const QWidget& root);

// The view shows what its dialog does not edit (a list read from the server
// again on Refresh, a tree to move between pages): its rows are no edit.
void ShowsOnly(QAbstractItemView& view);

class EditGuard {
  public:
    EditGuard() = default;
    // For a dialog whose lists show one part of what it edits at a time
    // (marked ShowsOnly): what it edits, read by the function, stands for
    // them.
    explicit EditGuard(std::function<QStringList()> values) : values_(std::move(values)) {}

    // Takes what the dialog's controls hold now.
    void Take(const QDialog& dialog);
    bool Changed(const QDialog& dialog) const;
    // The dialog opened on changes not saved yet (an edit kept across a
    // reconnect): every close by Escape or the title bar asks.
    void MarkUnsaved() { taken_.clear(); }
    // After exec: true when the lost connection closed the changed dialog
    // and the administrator, told that the change to the object was not
    // saved, chose to keep it.
    bool KeepsLostEdit(const QDialog& dialog, const ConsoleSession& session,
                       std::string_view objectName) const;
    // For the dialog's keyPressEvent: true when the key was Escape on a
    // changed dialog and the person kept it open (the event is then done).
    bool KeepsOpenOnKey(QDialog& dialog, QKeyEvent& event) const;
    // For the dialog's closeEvent: true when the person kept it open (the
    // event is then ignored).
    bool KeepsOpenOnClose(QDialog& dialog, QCloseEvent& event) const;

  private:
    QStringList State(const QDialog& dialog) const;

    std::function<QStringList()> values_;
    QStringList taken_;
};

// The guard made on a dialog (which owns it) once its controls are filled:
// it watches the dialog's Escape and close, and tells the console's shell
// whether the dialog holds changes when the lost connection closes it.
class EditWatch final : public QObject {
    Q_OBJECT

  public:
    explicit EditWatch(QDialog& dialog);
    // For a dialog that follows its own changes (its controls also show what
    // it does not edit): the flag says whether it was edited.
    EditWatch(QDialog& dialog, const bool& edited);
    // For a dialog whose lists show one part of what it edits at a time.
    EditWatch(QDialog& dialog, std::function<QStringList()> values);

    bool Changed() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QDialog& dialog_;
    EditGuard guard_;
    const bool* edited_ = nullptr;
};

}  // namespace cv
