// Lines the text check must report end in "flagged"; the others hold the
// literals a widget may carry.
#include "console/widgets/common/qt_texts.h"

// The unconditional #error at the end stops a compile, so these lines serve as text to be read,
// not as code to be built.
void Captions(QWidget* parent, QLabel* label, QComboBox* box, QAction* action) {
    label->setText(QStringLiteral("Open log"));  // flagged
    label->setText(Tr("acLogOpen"));
    // Lower-case tr is given the English words themselves, while Tr above is given a text key, so
    // this one is reported.
    label->setToolTip(tr("Refresh"));                                             // flagged
    box->addItem(QString::fromLatin1("Default"));                                 // flagged
    auto* ok = new QPushButton("&Cancel", parent);                                // flagged
    QMessageBox::warning(parent, Tr("IDS_10"), QStringLiteral("Are you sure?"));  // flagged
    const char* captions[] = {"New...", "btnNew"};                                // flagged
    label->setText(QStringLiteral("Select the file:"));                           // flagged
    label->setText(QStringLiteral("First line\nsecond line"));                    // flagged
    ok->setObjectName(QStringLiteral("btnOk"));
    // Add and Delete would read as captions by themselves; here they turn btnAdd into the object
    // name btnDelete.
    ok->setObjectName(
        QString::fromLatin1("btnAdd").replace(QLatin1String("Add"), QLatin1String("Delete")));
    label->setStyleSheet(QStringLiteral("color: red;"));
    action->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    action->setIcon(QIcon::fromTheme(QStringLiteral("document-open")));
    // One capitalised word, just like Default above, but it names an icon theme, so the word's
    // shape alone cannot decide.
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    const QString filter = QStringLiteral("*.csv");
    const QString format = QStringLiteral("%1 (%2)");
    const QString url = QStringLiteral("https://help.example.com/%1");
    const QString host = QStringLiteral("pool.ntp.org");
    const QString kind = QStringLiteral("PNG");
    // A reader that took this quote for the start of a string would misjudge the literals after
    // it.
    const char quote = '"';
    static_assert(sizeof(quote) == 1, "a char holds one byte");
}

void Joined(QWidget* window, QLabel* label, const std::string& kind, int count) {
    window->setWindowTitle(window->windowTitle() + QStringLiteral(" - [Read-Only]"));  // flagged
    label->setText(QString::number(count) + " entries");                               // flagged
    label->setText("Error " + QString::number(count));                                 // flagged
    label->setText(Tr("Eff" + std::to_string(count)));
    const std::string filter = "(objectClass=" + kind + ")";
    const std::string option = "--lines=" + std::to_string(count);
    const std::string file = kind + "/config.ini";
    const std::string cell = "<td class=\"mono\">" + kind + "</td>";
    // The single digit separator must not be read as an opening character quote, or "Limit
    // reached" below could be swallowed and go unreported.
    const int limit = 100'000;
    const int mask = 0xFF'FF'FF;
    label->setText(QStringLiteral("Limit reached"));  // flagged
    const std::string settings = "Software\\Maker\\Settings";
    // not translated: each language is named in its own tongue
    constexpr const char* languages[] = {"English", "Deutsch"};
    // The exemption written above the language list ends with that statement, so a further
    // language name is reported again.
    const char* after = "Nederlands";  // flagged
}

#error "VERSION must be defined by the build"
