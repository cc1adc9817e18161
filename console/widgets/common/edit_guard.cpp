#include "console/widgets/common/edit_guard.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <algorithm>
#include <functional>

#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

// What the rows of a list or tree hold, by value: the rows that carry data
// (those without rows under them, and those with a tick), each with the
// cells of its column, in an order of their own. The order the person
// sorted the view in, and headings that only group its rows, are no edit.
void AddRows(QStringList& rows, const QAbstractItemModel& model, const QModelIndex& parent) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex first = model.index(row, 0, parent);
        if (model.rowCount(first) > 0) {
            AddRows(rows, model, first);
            if (!first.data(Qt::CheckStateRole).isValid()) {
                continue;
            }
        }
        QString line;
        for (int column = 0; column < model.columnCount(parent); ++column) {
            const QModelIndex cell = model.index(row, column, parent);
            line += cell.data(Qt::DisplayRole).toString() + QLatin1Char('\t') +
                    cell.data(Qt::CheckStateRole).toString() + QLatin1Char('\t');
        }
        rows << line;
    }
}

constexpr const char* kShowsOnly = "cvShowsOnly";

}  // namespace

QStringList FormState(const QWidget& root) {
    QStringList state;
    // In a fixed order while the dialog lives: the order of children
    // follows their stacking, which a page shown (raised) changes.
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    std::sort(widgets.begin(), widgets.end(), std::less<>());
    for (const QWidget* widget : widgets) {
        // A combo box's own line edit and list are read through the box.
        if (qobject_cast<const QComboBox*>(widget->parentWidget()) != nullptr) {
            continue;
        }
        if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
            // A masked secret is kept only as a number that shows a change
            // (text() shares the edit's buffer, it makes no copy).
            state << (line->echoMode() == QLineEdit::Normal ? line->text()
                                                            : QString::number(qHash(line->text())));
        } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
            state << plain->toPlainText();
        } else if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) {
            state << rich->toPlainText();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (button->isCheckable()) {
                state << QString::number(button->isChecked());
            }
        } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
            state << QString::number(combo->currentIndex()) + QLatin1Char('\t') +
                         combo->currentText();
        } else if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) {
            state << spin->text();
        } else if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
            // A header shows its view's model: the view reads it.
            if (view->model() != nullptr && !view->property(kShowsOnly).toBool() &&
                qobject_cast<const QHeaderView*>(view) == nullptr) {
                QStringList rows;
                AddRows(rows, *view->model(), QModelIndex());
                rows.sort();
                state << QString::number(rows.size()) << rows;
            }
        }
    }
    return state;
}

void ShowsOnly(QAbstractItemView& view) {
    view.setProperty(kShowsOnly, true);
}

QStringList EditGuard::State(const QDialog& dialog) const {
    QStringList state = FormState(dialog);
    if (values_) {
        state << values_();
    }
    return state;
}

void EditGuard::Take(const QDialog& dialog) {
    taken_ = State(dialog);
}

bool EditGuard::Changed(const QDialog& dialog) const {
    return State(dialog) != taken_;
}

namespace {

bool AgreesToDrop(QDialog& dialog) {
    QMessageBox box(QMessageBox::Question, Tr("AppTitle"), Tr("msgDiscardEdits"),
                    QMessageBox::Yes | QMessageBox::No, &dialog);
    box.setObjectName(QStringLiteral("msgDiscardEdits"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// True when the key was Escape on the edited dialog and the person kept it
// open (the event is then done).
bool KeepsEditedOpenOnKey(QDialog& dialog, QKeyEvent& event, bool edited) {
    if (event.key() != Qt::Key_Escape || event.modifiers() != Qt::NoModifier || !edited ||
        AgreesToDrop(dialog)) {
        return false;
    }
    event.accept();
    return true;
}

// True when the title bar closed the edited dialog and the person kept it
// open (the event is then ignored).
bool KeepsEditedOpenOnClose(QDialog& dialog, QCloseEvent& event, bool edited) {
    if (!event.spontaneous() || !edited || AgreesToDrop(dialog)) {
        return false;
    }
    event.ignore();
    return true;
}

}  // namespace

bool EditGuard::KeepsLostEdit(const QDialog& dialog, const ConsoleSession& session,
                              std::string_view objectName) const {
    if (dialog.result() == QDialog::Accepted || session.loggedIn || !session.connectionLost ||
        !Changed(dialog)) {
        return false;
    }
    QMessageBox box(QMessageBox::Warning, Tr("AppTitle"),
                    QStr(ConsoleTextWith("msgEditNotSaved", objectName)), QMessageBox::NoButton,
                    dialog.parentWidget());
    box.setObjectName(QStringLiteral("msgEditNotSaved"));
    box.setInformativeText(Tr("msgEditNotSavedKeep"));
    QPushButton* keep = box.addButton(Tr("btnKeepEdit"), QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("btnKeep"));
    QPushButton* discard = box.addButton(Tr("btnDiscardEdit"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("btnDiscard"));
    // Closing the box loses nothing: the editor opened again asks before
    // it drops the change.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == keep;
}

bool EditGuard::KeepsOpenOnKey(QDialog& dialog, QKeyEvent& event) const {
    return event.key() == Qt::Key_Escape && KeepsEditedOpenOnKey(dialog, event, Changed(dialog));
}

bool EditGuard::KeepsOpenOnClose(QDialog& dialog, QCloseEvent& event) const {
    return event.spontaneous() && KeepsEditedOpenOnClose(dialog, event, Changed(dialog));
}

EditWatch::EditWatch(QDialog& dialog) : QObject(&dialog), dialog_(dialog) {
    guard_.Take(dialog);
    dialog.installEventFilter(this);
}

EditWatch::EditWatch(QDialog& dialog, const bool& edited)
    : QObject(&dialog), dialog_(dialog), edited_(&edited) {
    dialog.installEventFilter(this);
}

EditWatch::EditWatch(QDialog& dialog, std::function<QStringList()> values)
    : QObject(&dialog), dialog_(dialog), guard_(std::move(values)) {
    guard_.Take(dialog);
    dialog.installEventFilter(this);
}

bool EditWatch::Changed() const {
    return edited_ != nullptr ? *edited_ : guard_.Changed(dialog_);
}

bool EditWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &dialog_) {
        // The controls are read only for the keys and closes that ask.
        if (event->type() == QEvent::KeyPress) {
            auto& key = static_cast<QKeyEvent&>(*event);
            return key.key() == Qt::Key_Escape && KeepsEditedOpenOnKey(dialog_, key, Changed());
        }
        if (event->type() == QEvent::Close) {
            auto& close = static_cast<QCloseEvent&>(*event);
            return close.spontaneous() && KeepsEditedOpenOnClose(dialog_, close, Changed());
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace cv
