#include "console/widgets/common/filter_keys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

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
    if (model == nullptr || model->rowCount() == 0) {
        return false;
    }
    QModelIndex row = list_->currentIndex();
    if (onlyOrCurrent) {
        // Enter picks what is unambiguous: the only row, or the one the
        // person made current; among several it guesses nothing.
        if (model->rowCount() == 1) {
            row = model->index(0, 0);
        } else if (!row.isValid() || !list_->selectionModel()->isSelected(row)) {
            return false;
        }
    } else if (!row.isValid()) {
        row = model->index(0, 0);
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
            if (PickRow(true) && accept_ != nullptr && accept_->isEnabled()) {
                accept_->click();
            }
            return true;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace cv
