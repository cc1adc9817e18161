#include "console/widgets/common/edit_guard.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "console/widgets/common/qt_texts.h"

namespace cv {
namespace {

void AddRows(QStringList& state, const QAbstractItemModel& model, const QModelIndex& parent) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        QString line;
        for (int column = 0; column < model.columnCount(parent); ++column) {
            const QModelIndex cell = model.index(row, column, parent);
            line += cell.data(Qt::DisplayRole).toString() + QLatin1Char('\t') +
                    cell.data(Qt::CheckStateRole).toString() + QLatin1Char('\t');
        }
        state << line;
        AddRows(state, model, model.index(row, 0, parent));
    }
}

}  // namespace

QStringList FormState(const QWidget& root) {
    QStringList state;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        // A combo box's own line edit and list are read through the box.
        if (qobject_cast<const QComboBox*>(widget->parentWidget()) != nullptr) {
            continue;
        }
        if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
            state << line->text();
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
            if (view->model() != nullptr) {
                AddRows(state, *view->model(), QModelIndex());
            }
        }
    }
    return state;
}

void EditGuard::Take(const QDialog& dialog) {
    taken_ = FormState(dialog);
}

bool EditGuard::Changed(const QDialog& dialog) const {
    return FormState(dialog) != taken_;
}

bool EditGuard::KeepOpen(QDialog& dialog) const {
    if (!Changed(dialog)) {
        return false;
    }
    QMessageBox box(QMessageBox::Question, Tr("AppTitle"), Tr("msgDiscardEdits"),
                    QMessageBox::Yes | QMessageBox::No, &dialog);
    box.setObjectName(QStringLiteral("msgDiscardEdits"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() != QMessageBox::Yes;
}

bool EditGuard::KeepsOpenOnKey(QDialog& dialog, QKeyEvent& event) const {
    if (event.key() != Qt::Key_Escape || event.modifiers() != Qt::NoModifier || !KeepOpen(dialog)) {
        return false;
    }
    event.accept();
    return true;
}

bool EditGuard::KeepsOpenOnClose(QDialog& dialog, QCloseEvent& event) const {
    if (!event.spontaneous() || !KeepOpen(dialog)) {
        return false;
    }
    event.ignore();
    return true;
}

}  // namespace cv
