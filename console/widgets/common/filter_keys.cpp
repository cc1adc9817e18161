#include "console/widgets/common/filter_keys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

namespace cv {

FilterKeys::FilterKeys(QLineEdit* filter, QAbstractItemView* list, QTimer* pending,
                       QAbstractButton* accept)
    : QObject(filter), filter_(filter), list_(list), pending_(pending), accept_(accept) {
    filter_->installEventFilter(this);
}

void FilterKeys::ApplyPending() {
    if (pending_ != nullptr && pending_->isActive()) {
        pending_->stop();
        // The timer's own refill, run now rather than after the pause.
        QMetaObject::invokeMethod(pending_, "timeout", Qt::DirectConnection);
    }
}

bool FilterKeys::PickRow(bool onlyOrCurrent) {
    const QAbstractItemModel* model = list_->model();
    if (model == nullptr) {
        return false;
    }
    // A tree that filters by hiding rows shows only the rest.
    const auto* tree = qobject_cast<const QTreeView*>(list_);
    QModelIndex first;
    int shown = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        if (tree == nullptr || !tree->isRowHidden(r, QModelIndex())) {
            if (!first.isValid()) {
                first = model->index(r, 0);
            }
            ++shown;
        }
    }
    if (shown == 0) {
        return false;
    }
    QModelIndex row = list_->currentIndex();
    if (onlyOrCurrent) {
        // Enter picks what is unambiguous: the only row, or the one the
        // person made current; among several it guesses nothing.
        if (shown == 1) {
            row = first;
        } else if (!row.isValid() || !list_->selectionModel()->isSelected(row)) {
            return false;
        }
    } else if (!row.isValid()) {
        row = first;
    }
    list_->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    list_->scrollTo(row);
    return true;
}

bool FilterKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != filter_ || event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_PageDown:
            ApplyPending();
            if (PickRow(false)) {
                list_->setFocus(Qt::OtherFocusReason);
            }
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            ApplyPending();
            if (accept_ == nullptr) {
                // Nothing of ours to press: the dialog's default button
                // takes the Enter as before.
                PickRow(true);
                return false;
            }
            if (PickRow(true) && accept_->isEnabled()) {
                accept_->click();
            }
            return true;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace cv
