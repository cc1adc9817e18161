#include "console/widgets/common/help_keyword.h"

#include <QDesktopServices>
#include <QKeySequence>
#include <QShortcut>
#include <QVariant>
#include <QWidget>

#include "console/models/common/console_texts.h"

namespace cv {
namespace {

constexpr const char* kHelpKeywordProperty = "helpKeyword";
constexpr const char* kHelpKeyName = "helpKey";
// The maker's help; "%1" is the keyword. German has pages of its own, every
// other language reads the English ones.
constexpr const char* kHelpPage = "https://help.dralmond.com/server18/en/%1";
constexpr const char* kHelpPageGerman = "https://help.dralmond.com/server18/de/%1";

}  // namespace

QUrl HelpPageUrl(const QString& keyword) {
    const bool german = GetConsoleLanguage() == TextLanguage::German;
    return QUrl(QString::fromLatin1(german ? kHelpPageGerman : kHelpPage)
                    .arg(QString::fromUtf8(QUrl::toPercentEncoding(keyword))));
}

void SetHelpKeyword(QWidget* widget, const QString& keyword) {
    widget->setProperty(kHelpKeywordProperty, keyword);
    if (!widget->isWindow() ||
        widget->findChild<QShortcut*>(QString::fromLatin1(kHelpKeyName),
                                      Qt::FindDirectChildrenOnly) != nullptr) {
        return;
    }
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), widget);
    key->setObjectName(QString::fromLatin1(kHelpKeyName));
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, widget,
                     [widget] { OpenHelpPage(HelpKeywordOf(*widget)); });
}

QString HelpKeywordOf(const QWidget& widget) {
    return widget.property(kHelpKeywordProperty).toString();
}

void OpenHelpPage(const QString& keyword) {
    QDesktopServices::openUrl(HelpPageUrl(keyword));
}

}  // namespace cv
