/*
 * Turns exceptions thrown while an event is delivered into a message box, so none of them unwinds
 * through Qt's event loop.
 */
#include "console/widgets/common/action_runner.h"

#include <QApplication>
#include <QMessageBox>

#include "console/widgets/common/console_application.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

void ShowActionFailure(QWidget* parent, std::string_view message) noexcept {
    try {
        QMessageBox::critical(parent, QApplication::applicationDisplayName(),
                              message.empty() ? Tr("unknownFailure") : QStr(message));
    } catch (...) {
        // Nowhere left to show it; the action has ended either way.
    }
}

bool ConsoleApplication::notify(QObject* receiver, QEvent* event) {
    // Stays false when the handler throws, so Qt then sees the event as not handled.
    bool handled = false;
    RunAction(activeWindow(), [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace cv
