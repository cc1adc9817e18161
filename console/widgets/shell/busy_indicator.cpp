/*
 * Keeps the window painting during a network wait and offers Cancel when the wait grows long. Idle
 * runs repeatedly during a wait and WaitEnded closes it; since_ holds the start in between.
 */
#include "console/widgets/shell/busy_indicator.h"

#include <QApplication>
#include <QProgressDialog>

#include "console/client/console_client.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

BusyIdleHook::~BusyIdleHook() {
    // The box is null here if its parent has already deleted it.
    delete box_.data();
}

void BusyIdleHook::Idle() {
    const auto now = std::chrono::steady_clock::now();
    // Only the first call of a wait sets the start: with calls at 0, 480 and 530 ms, the third
    // shows the box.
    if (!since_) {
        since_ = now;
    }
    if (box_.isNull() && client_ != nullptr && now - *since_ >= kBusyBoxDelay) {
        ShowBox();
    }
    // The box is application-modal: with it up, the only input that reaches
    // a window is its own, so a click cannot start a second request.
    QCoreApplication::processEvents(
        box_.isNull() ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents, 50);
}

void BusyIdleHook::ShowBox() {
    QWidget* parent = QApplication::activeModalWidget();
    if (parent == nullptr) {
        parent = window_.data();
    }
    auto* box = new QProgressDialog(parent);
    box->setObjectName(QStringLiteral("BusyBox"));
    box->setWindowTitle(Tr("IDS_10"));
    box->setLabelText(Tr("busyWaiting").arg(QString::fromStdString(client_->Peer())));
    box->setMinimumWidth(box->fontMetrics().averageCharWidth() * 52);
    box->setCancelButtonText(Tr("busyCancel"));
    box->setRange(0, 0);
    box->setMinimumDuration(0);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setWindowModality(Qt::ApplicationModal);
    ConsoleClient* client = client_;
    QObject::connect(box, &QProgressDialog::canceled, box, [client] { client->Cancel(); });
    box_ = box;
    box->show();
}

void BusyIdleHook::WaitEnded() noexcept {
    since_.reset();
    if (QProgressDialog* box = box_.data()) {
        // Cancel may lead here from the box's own signal, so the box is deleted later.
        box_ = nullptr;
        box->hide();
        box->deleteLater();
    }
}

}  // namespace cv
