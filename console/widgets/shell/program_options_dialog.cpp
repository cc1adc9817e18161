/*
 * Runs a modal dialog for two settings, the interface language and whether the server's
 * certificate is checked. The widgets start from the caller's options and are read back only after
 * OK, so Cancel leaves the options as they were. Saving them and switching the language is left to
 * the caller.
 */
#include "console/widgets/shell/program_options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/models/shell/program_options.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"

namespace cv {

bool ShowProgramOptionsDialog(QWidget* parent, ProgramOptions& options) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmOptions"));
    SetHelpKeyword(&dialog, QStringLiteral("program-options"));
    dialog.setWindowTitle(Tr("frmOptions"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* tabs = new QTabWidget(&dialog);
    auto* general = new QWidget(tabs);
    tabs->addTab(general, Tr("tabGeneral"));
    auto* pages = new QVBoxLayout(general);

    auto* ui = new QGroupBox(Tr("grpUserInterface"), general);
    auto* uiForm = new QFormLayout(ui);
    auto* language = new QComboBox(ui);
    language->setObjectName(QStringLiteral("cbLanguage"));
    // The position in this list is the stored number less one: langEnglish is 1, langDutch is 5. A
    // new language belongs at the end, or numbers already saved would change their meaning.
    for (const char* name :
         {"langEnglish", "langGerman", "langFrench", "langSpanish", "langDutch"}) {
        language->addItem(Tr(name));
    }
    // Language 2 selects index 1, langGerman. A 0 gives index -1, which selects nothing, and comes
    // back as 0 on OK.
    language->setCurrentIndex(options.language - 1);
    uiForm->addRow(Tr("lblLanguage"), language);
    pages->addWidget(ui);

    auto* tls = new QGroupBox(Tr("grpSsl"), general);
    auto* tlsLayout = new QVBoxLayout(tls);
    auto* verify = new QCheckBox(Tr("chkSSLVerifyPeer"), tls);
    verify->setObjectName(QStringLiteral("chkSSLVerifyPeer"));
    verify->setChecked(options.verifyPeer);
    tlsLayout->addWidget(verify);
    pages->addWidget(tls);
    pages->addStretch(1);

    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    options.language = language->currentIndex() + 1;
    options.verifyPeer = verify->isChecked();
    return true;
}

}  // namespace cv
