/*
 * Ties F1 to a page of the online help. A widget carries its keyword as a dynamic property;
 * HelpKeywordFor climbs from a window to the windows beneath it until it finds one, and
 * OpenHelpPage turns the result into a URL for the browser. F1 arrives by two routes that end in
 * the same lookup: a shortcut that SetHelpKeyword puts on a window, and an application-wide event
 * filter that steps aside where that shortcut exists.
 */
#include "console/widgets/common/help_keyword.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QVariant>
#include <QWidget>

#include "console/client/view_sink.h"
#include "console/models/common/console_texts.h"

namespace cv {
namespace {

constexpr const char* kHelpKeywordProperty = "helpKeyword";
constexpr const char* kHelpKeyName = "helpKey";
// The maker's help; "%1" is the keyword. German has pages of its own, every
// other language reads the English ones.
constexpr const char* kHelpPage = "https://help.dralmond.com/server18/en/%1";
constexpr const char* kHelpPageGerman = "https://help.dralmond.com/server18/de/%1";
// The help's first page, for a window nothing names a page for.
constexpr const char* kFirstPage = "introduction";

// Looks among direct children alone, so the shortcut of a dialog nested under this window does not
// count as the window's own.
bool HasHelpKey(const QWidget& window) {
    return window.findChild<QShortcut*>(QString::fromLatin1(kHelpKeyName),
                                        Qt::FindDirectChildrenOnly) != nullptr;
}

class HelpKeyEverywhere final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return false;
        }
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (key.key() != Qt::Key_F1 || key.modifiers() != Qt::NoModifier) {
            return false;
        }
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        // The window's own shortcut answers F1; opening a page here too would answer one key press
        // twice.
        if (HasHelpKey(*window)) {
            return false;
        }
        OpenHelpPage(HelpKeywordFor(*window));
        // Returning true ends the delivery, so the focused widget does not see this F1.
        return true;
    }
};

}  // namespace

QUrl HelpPageUrl(const QString& keyword) {
    const bool german = GetConsoleLanguage() == TextLanguage::German;
    // Encoding keeps the keyword within one path segment: "a/b" becomes "a%2Fb" before it replaces
    // "%1".
    return QUrl(QString::fromLatin1(german ? kHelpPageGerman : kHelpPage)
                    .arg(QString::fromUtf8(QUrl::toPercentEncoding(keyword))));
}

void NameHelpPage(QWidget& widget, const QString& keyword) {
    widget.setProperty(kHelpKeywordProperty, keyword);
}

void SetHelpKeyword(QWidget* widget, const QString& keyword) {
    NameHelpPage(*widget, keyword);
    // A second shortcut on the same key would make F1 ambiguous, and Qt then emits
    // activatedAmbiguously in place of activated. The object name set below is what this check
    // finds on a repeated call.
    if (!widget->isWindow() || HasHelpKey(*widget)) {
        return;
    }
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), widget);
    key->setObjectName(QString::fromLatin1(kHelpKeyName));
    key->setContext(Qt::WindowShortcut);
    // The widget is also the connection's context, so the captured pointer is not used once the
    // widget is gone.
    QObject::connect(key, &QShortcut::activated, widget,
                     [widget] { OpenHelpPage(HelpKeywordFor(*widget)); });
}

QString HelpKeywordOf(const QWidget& widget) {
    return widget.property(kHelpKeywordProperty).toString();
}

QString HelpKeywordFor(const QWidget& window) {
    // The parent's window() skips the plain widgets in between. A message box without a keyword,
    // opened from a button in a dialog named "users", goes box, dialog, and returns "users".
    for (const QWidget* w = &window; w != nullptr;
         w = w->parentWidget() != nullptr ? w->parentWidget()->window() : nullptr) {
        if (QString keyword = HelpKeywordOf(*w); !keyword.isEmpty()) {
            return keyword;
        }
    }
    return QString::fromLatin1(kFirstPage);
}

QString AreaHelpKeyword(ConsoleView view) {
    switch (view) {
        case ConsoleView::Databases:
            return QStringLiteral("databases");
        case ConsoleView::Users:
            return QStringLiteral("users");
        case ConsoleView::Groups:
            return QStringLiteral("groups");
        case ConsoleView::Alerts:
            return QStringLiteral("notifications");
        case ConsoleView::Log:
            return QStringLiteral("log");
        case ConsoleView::Permissions:
            return QStringLiteral("permissions");
        case ConsoleView::Reports:
            return QStringLiteral("reports");
        // The dashboard shares the general page returned after the switch.
        case ConsoleView::Dashboard:
            break;
    }
    return QStringLiteral("server-manager");
}

void AnswerHelpKeyEverywhere(QObject& owner) {
    // Without an application object there is nothing to filter, and no filter is created.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(new HelpKeyEverywhere(&owner));
    }
}

void OpenHelpPage(const QString& keyword) {
    QDesktopServices::openUrl(HelpPageUrl(keyword));
}

}  // namespace cv
