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
    UseConsoleLanguage(language);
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

QString ConsoleQtTranslator::translate(const char* context, const char* sourceText,
                                       const char* /*disambiguation*/, int /*n*/) const {
    struct QtText {
        std::string_view context;
        std::string_view source;
        std::string_view key;
    };
    static constexpr QtText kQtTexts[] = {
        {"QPlatformTheme", "OK", "OK"},
        {"QPlatformTheme", "Cancel", "Cancel"},
        {"QPlatformTheme", "&Yes", "qtYes"},
        {"QPlatformTheme", "&No", "qtNo"},
        {"QPlatformTheme", "Close", "qtClose"},
        {"QPlatformTheme", "Apply", "qtApply"},
        {"QPlatformTheme", "Save", "qtSave"},
        {"QPlatformTheme", "Open", "qtOpen"},
        {"QPlatformTheme", "Help", "btnHelp"},
        {"QPlatformTheme", "Retry", "qtRetry"},
        {"QPlatformTheme", "Ignore", "qtIgnore"},
        {"QPlatformTheme", "Abort", "qtAbort"},
        {"QPlatformTheme", "Discard", "qtDiscard"},
        {"QMessageBox", "Show Details...", "qtShowDetails"},
        {"QMessageBox", "Hide Details...", "qtHideDetails"},
        {"QLineEdit", "&Undo", "qtUndo"},
        {"QLineEdit", "&Redo", "qtRedo"},
        {"QLineEdit", "Cu&t", "qtCut"},
        {"QLineEdit", "&Copy", "qtCopy"},
        {"QLineEdit", "&Paste", "qtPaste"},
        {"QLineEdit", "Delete", "qtDelete"},
        {"QLineEdit", "Select All", "pwSelectAll"},
        {"QWidgetTextControl", "&Undo", "qtUndo"},
        {"QWidgetTextControl", "&Redo", "qtRedo"},
        {"QWidgetTextControl", "Cu&t", "qtCut"},
        {"QWidgetTextControl", "&Copy", "qtCopy"},
        {"QWidgetTextControl", "&Paste", "qtPaste"},
        {"QWidgetTextControl", "Delete", "qtDelete"},
        {"QWidgetTextControl", "Select All", "pwSelectAll"},
    };
    if (context == nullptr || sourceText == nullptr) {
        return {};
    }
    for (const QtText& text : kQtTexts) {
        if (text.context == context && text.source == sourceText) {
            return Tr(text.key);
        }
    }
    // Qt keeps its own English for the rest.
    return {};
}

QLocale ConsoleLocale(ConsoleLanguage language) {
    switch (language) {
        case ConsoleLanguage::German:
            return QLocale(QLocale::German, QLocale::Germany);
        case ConsoleLanguage::French:
            return QLocale(QLocale::French, QLocale::France);
        case ConsoleLanguage::Spanish:
            return QLocale(QLocale::Spanish, QLocale::Spain);
        case ConsoleLanguage::Dutch:
            return QLocale(QLocale::Dutch, QLocale::Netherlands);
        case ConsoleLanguage::English:
            break;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

void UseConsoleLanguage(ConsoleLanguage language) {
    SetConsoleLanguage(language);
    const QLocale locale = ConsoleLocale(GetConsoleLanguage());
    QLocale::setDefault(locale);
    // Windows made before keep the locale they were made with; their
    // children follow their window's.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->setLocale(locale);
    }
}

}  // namespace cv
