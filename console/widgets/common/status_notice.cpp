#include "console/widgets/common/status_notice.h"

#include <QMainWindow>
#include <QStatusBar>

namespace cv {

namespace {

// Long enough to be read after a dialog closes over the window.
constexpr int kNoticeMilliseconds = 30000;

}  // namespace

void ShowStatusNotice(QWidget* widget, const QString& text, bool failure) {
    // A dialog over the main window has a window of its own: go up.
    QMainWindow* window = nullptr;
    for (QWidget* w = widget; w != nullptr && window == nullptr; w = w->parentWidget()) {
        window = qobject_cast<QMainWindow*>(w);
    }
    if (window == nullptr) {
        return;
    }
    QStatusBar* bar = window->statusBar();
    // A style sheet, since the console's own sheet would hide a palette.
    bar->setStyleSheet(failure ? QStringLiteral("QStatusBar { color: #c00000; }") : QString());
    bar->showMessage(text, kNoticeMilliseconds);
}

}  // namespace cv
