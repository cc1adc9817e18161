#include "console/widgets/common/qt_texts.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "console/models/common/console_texts.h"

namespace cv {

QString Tr(std::string_view key) {
    return QStr(ConsoleText(key));
}

void ApplyConsoleLanguage(ConsoleLanguage language) {
    SetConsoleLanguage(language);
    LoadStrings();
    // A window with a parent hears of the change through that parent, so it
    // is told once; a window closed by a handler on the way is skipped.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->parentWidget() == nullptr) {
            windows.append(window);
        }
    }
    for (const QPointer<QWidget>& window : windows) {
        if (!window.isNull()) {
            QEvent change(QEvent::LanguageChange);
            QCoreApplication::sendEvent(window.data(), &change);
        }
    }
}

}  // namespace cv
