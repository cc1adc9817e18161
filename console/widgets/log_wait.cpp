/*
 * Wraps a modal progress dialog and the wait cursor for the lifetime of one object, turning each
 * reported step into a bar position and a go-on-or-stop answer.
 */
#include "console/widgets/log_wait.h"

#include <QApplication>
#include <QProgressDialog>

namespace cv {

LogWait::LogWait(QWidget* parent, const QString& text)
    : dialog_(std::make_unique<QProgressDialog>(text, QStringLiteral("Cancel"), 0, 1000, parent)) {
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(300);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    dialog_->setValue(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

LogWait::~LogWait() {
    QApplication::restoreOverrideCursor();
}

bool LogWait::Step(std::uint64_t done, std::uint64_t total) {
    if (total > 0) {
        // Scales to the bar's 0 to 1000 range: 250 of 500 gives 500. A zero total skips this,
        // avoiding a division by zero.
        dialog_->setValue(static_cast<int>(std::min<std::uint64_t>(done * 1000 / total, 1000)));
    }
    QApplication::processEvents();
    return !dialog_->wasCanceled();
}

}  // namespace cv
