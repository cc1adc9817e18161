// Lines the text check must report end in "flagged"; the others hold the
// literals a widget may carry.
#include "console/widgets/common/qt_texts.h"

void Captions(QWidget* parent, QLabel* label, QComboBox* box, QAction* action) {
    label->setText(QStringLiteral("Open log"));  // flagged
    label->setText(Tr("acLogOpen"));
    label->setToolTip(tr("Refresh"));                                             // flagged
    box->addItem(QString::fromLatin1("Default"));                                 // flagged
    auto* ok = new QPushButton("&Cancel", parent);                                // flagged
    QMessageBox::warning(parent, Tr("IDS_10"), QStringLiteral("Are you sure?"));  // flagged
    const char* captions[] = {"New...", "btnNew"};                                // flagged
    label->setText(QStringLiteral("Select the file:"));                           // flagged
    label->setText(QStringLiteral("First line\nsecond line"));                    // flagged
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setObjectName(
        QString::fromLatin1("btnAdd").replace(QLatin1String("Add"), QLatin1String("Delete")));
    label->setStyleSheet(QStringLiteral("color: red;"));
    action->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    action->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    const QString filter = QStringLiteral("*.csv");
    const QString format = QStringLiteral("%1 (%2)");
    const QString url = QStringLiteral("https://help.example.com/%1");
    const QString host = QStringLiteral("pool.ntp.org");
    const QString kind = QStringLiteral("PNG");
    const char quote = '"';
    static_assert(sizeof(quote) == 1, "a char holds one byte");
}
