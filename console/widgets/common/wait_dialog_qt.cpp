/*
 * Keeps a single modal window up while batches run, nested ones included, and turns a cancel into
 * the session's abort flag. The outermost Show builds the window, each Update redraws it and lets
 * waiting events in, and the Hide that matches the first Show destroys it. The flag belongs to the
 * session, so a cancel can still be read once the window is gone.
 */
#include "console/widgets/common/wait_dialog_qt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/client/console_session.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

// Escape and the window's close button cancel like the Cancel button; the
// dialog itself closes only when the flow hides it.
class QtWaitDialog::Window final : public QDialog {
  public:
    Window(QWidget* parent, ConsoleSession& session) : QDialog(parent), session_(session) {}
    void reject() override { Cancel(); }
    void Cancel() {
        // The flag is set before events run, so code reached from those events already sees the
        // cancel.
        session_.abortRequested = true;
        QApplication::processEvents();
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        Cancel();
    }

  private:
    ConsoleSession& session_;
};

QtWaitDialog::QtWaitDialog(QWidget* mainWindow, ConsoleSession& session)
    : mainWindow_(mainWindow), session_(session) {}

QtWaitDialog::~QtWaitDialog() = default;

void QtWaitDialog::Show() {
    // Only the call that finds the depth at 0 builds a window. Show, Show, Hide, Hide counts 1, 2,
    // 1, 0, so an inner batch reuses the outer one's window, and its return here also keeps it
    // from clearing a cancel already made.
    if (depth_++ > 0) {
        return;
    }
    session_.abortRequested = false;
    window_ = std::make_unique<Window>(mainWindow_, session_);
    Window& w = *window_;
    w.setObjectName(QStringLiteral("frmProgress"));
    w.setWindowTitle(Tr("AppTitle"));
    w.setWindowModality(Qt::ApplicationModal);
    w.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* rows = new QVBoxLayout(&w);
    auto* title = new QLabel(Tr("AppTitle"), &w);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    title->setFont(big);
    rows->addWidget(title);
    message_ = new QLabel(Tr("waitPleaseWait"), &w);
    message_->setObjectName(QStringLiteral("Label2"));
    message_->setMinimumWidth(360);
    rows->addWidget(message_);
    bar_ = new QProgressBar(&w);
    bar_->setObjectName(QStringLiteral("ProgressBar1"));
    // An empty range makes Qt draw a busy bar, since no count is known before the first update.
    bar_->setRange(0, 0);
    rows->addWidget(bar_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &w);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::rejected, &w, [&w] { w.Cancel(); });
    rows->addWidget(buttons);
    w.setFixedSize(w.sizeHint());
    w.show();
    QApplication::processEvents();
}

void QtWaitDialog::Update(std::string_view text, int position, int max) noexcept {
    if (!window_) {
        return;
    }
    try {
        // An empty text leaves the last message standing, so a caller can move the bar alone.
        if (!text.empty()) {
            message_->setText(QStr(text));
        }
        if (max <= 0) {
            bar_->setRange(0, 0);
        } else {
            bar_->setRange(0, max);
            bar_->setValue(position);
        }
        window_->repaint();
        // Input too: this is where a Cancel press is seen.
        QApplication::processEvents();
        // The events just processed may have ended in Hide, so the window is tested again. It is
        // only hidden here: the depth still counts, and the matching Hide destroys it.
        if (session_.abortRequested && window_) {
            window_->hide();
        }
    } catch (...) {
        // A failed repaint must not end the batch it reports on.
    }
}

void QtWaitDialog::Hide() noexcept {
    // A Hide without a Show must not take the depth below 0.
    if (depth_ == 0 || --depth_ > 0) {
        return;
    }
    window_.reset();
    // The window owned both widgets and has deleted them, so the pointers must not outlive it.
    message_ = nullptr;
    bar_ = nullptr;
}

bool QtWaitDialog::Cancelled() const noexcept {
    return session_.abortRequested;
}

QWidget* QtWaitDialog::PromptParent() const noexcept {
    // After a cancel the window still exists but is hidden, so existence alone is not enough to
    // make it a question's parent.
    return window_ && window_->isVisible() ? static_cast<QWidget*>(window_.get()) : mainWindow_;
}

QDialog* QtWaitDialog::Dialog() const noexcept {
    return window_.get();
}

}  // namespace cv
