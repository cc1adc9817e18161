/*
 * Builds the about dialog, with the program's name, picture, its own version and the server's, and
 * supplies the version text it shows. ShowAboutDialog makes the dialog and blocks until OK or a
 * click closes it.
 */
#include "console/widgets/shell/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "console/models/common/console_env.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

std::string GetVersionString() {
    // A version that cannot be read must not keep the dialog from opening, so the message takes
    // its place. It is copied into the returned string before the exception goes away.
    try {
        return GetExeVersionString();
    } catch (const std::exception& e) {
        return e.what();
    }
}

AboutDialog::AboutDialog(const QString& serverVersion, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    SetHelpKeyword(this, QStringLiteral("introduction"));
    setWindowTitle(Tr("frmAbout"));
    setAutoFillBackground(true);
    // Background and text colour are set as a pair: under a dark desktop theme, white alone would
    // leave light text on a white ground.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 16);
    layout->setSpacing(12);
    auto* title = new QLabel(QApplication::applicationDisplayName().toUpper(), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    // The title scales with the desktop's font: 10 points become 14.
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image5"));
    picture->setPixmap(ToolbarIcon("about").pixmap(96, 96));
    picture->setAlignment(Qt::AlignCenter);
    auto* version =
        new QLabel(Tr("VersionLabel").replace(QLatin1String("%s"), QStr(GetVersionString())), this);
    version->setObjectName(QStringLiteral("VersionLabel"));
    auto* server =
        new QLabel(Tr("LabelRegistrierung").replace(QLatin1String("%s"), serverVersion), this);
    server->setObjectName(QStringLiteral("LabelRegistrierung"));
    for (QLabel* label : {version, server}) {
        label->setAlignment(Qt::AlignCenter);
    }
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    layout->addWidget(title);
    layout->addWidget(picture);
    layout->addWidget(version);
    layout->addWidget(server);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

void AboutDialog::mousePressEvent(QMouseEvent* event) {
    // Labels pass a press they do not use on to their parent, so clicks on the texts and the
    // picture arrive here too; the OK button keeps its own.
    event->accept();
    accept();
}

void ShowAboutDialog(QWidget* parent, const std::string& serverVersion) {
    // The dialog lives on the stack, and exec returns only once it is closed.
    AboutDialog dialog(QStr(serverVersion), parent);
    dialog.exec();
}

}  // namespace cv
