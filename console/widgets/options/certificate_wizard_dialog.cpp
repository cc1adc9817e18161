/*
 * Walks the user through making or choosing a certificate authority and making a server
 * certificate, with a wizard model deciding the steps and this dialog drawing them. Edits write
 * straight into the model through change signals; the model in turn decides the visible card and
 * the state of the Back and Next buttons. Next hands the model a request object over the client,
 * then redraws from the model whether the step worked or threw. After the dialog is accepted, the
 * chosen installation is applied to the session's options and sent to the server, followed by an
 * offer to restart it.
 */
#include "console/widgets/options/certificate_wizard_dialog.h"
#include "console/client/console_requests.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/model/server_options_document.h"
#include "console/client/console_client.h"
#include "console/client/console_session.h"
#include "console/client/server_requests.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "platform/host_info.h"

namespace cv {
namespace {

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text) {
    return text.toStdString();
}

QLabel* CardHeading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    label->setFont(bold);
    return label;
}

QStringList CountryList() {
    QStringList codes;
    for (const std::string_view code : CountryCodes()) {
        codes.append(Q(code));
    }
    return codes;
}

// A password edit, masked until its button shows it.
QWidget* PasswordRow(QLineEdit*& edit, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit(row);
    edit->setEchoMode(QLineEdit::Password);
    auto* toggle = new QPushButton(Tr("certShow"), row);
    toggle->setCheckable(true);
    // The handler outlives this call, so it captures a copy of the pointer and not the reference
    // parameter.
    QLineEdit* target = edit;
    QObject::connect(toggle, &QPushButton::toggled, row, [target, toggle](bool shown) {
        target->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        toggle->setText(Tr(shown ? "certHide" : "certShow"));
    });
    layout->addWidget(edit, 1);
    layout->addWidget(toggle);
    return row;
}

QString CertificatePathFilters() {
    return Tr("certCertificatesFilter") + QStringLiteral(";;") + Tr("certKeyFilesFilter") +
           QStringLiteral(";;") + Tr("optAllFilesFilter");
}

// A path edit with its browse button, which fills it from a file dialog
// opened at the typed file.
QWidget* BrowseRow(QLineEdit* edit, const char* buttonName, const QString& filter,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browse = new QPushButton(Tr("certBrowse"), row);
    browse->setObjectName(QLatin1String(buttonName));
    // The starting path is worked out at each click, so it follows what is typed at that moment.
    // The filter passed in only preselects one entry; the dialog still offers the whole list.
    QObject::connect(browse, &QPushButton::clicked, row, [edit, filter] {
        QString selected = filter;
        const QString file = QFileDialog::getOpenFileName(edit->window(), QString(),
                                                          Q(BrowseStartPath(S(edit->text()))),
                                                          CertificatePathFilters(), &selected);
        // A cancelled dialog returns an empty name, and the typed path then stays.
        if (!file.isEmpty()) {
            edit->setText(file);
        }
    });
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return row;
}

// Ties an edit to a model field. The text is set before the connection is made, so the first fill
// does not write back. The handler keeps a reference to the field, which must stay at the same
// address for as long as the edit can signal.
void BindText(QLineEdit* edit, std::string& field) {
    edit->setText(Q(field));
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     [&field](const QString& text) { field = S(text); });
}

// One-way, unlike BindText: the edit is not filled from the field. The field receives the text as
// UTF-8 bytes, so its length can exceed the number of characters typed. The same lifetime rule
// holds for the reference.
void BindSecret(QLineEdit* edit, SecureString& field) {
    QObject::connect(edit, &QLineEdit::textChanged, edit, [&field](const QString& text) {
        const QByteArray bytes = text.toUtf8();
        field.assign(bytes.begin(), bytes.end());
    });
}

void SetLines(QPlainTextEdit* edit, const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines) {
        list.append(Q(line));
    }
    edit->setPlainText(list.join('\n'));
}

}  // namespace

// Builds the six cards once, in the order the model numbers them, because ShowModel passes the
// model's card number directly to the stack as an index. Inserting or moving a card here means
// changing that numbering too. The handlers refer to fields of wizard_, so that member must not be
// replaced by another object.
CertificateWizardDialog::CertificateWizardDialog(ConsoleClient& client, std::string_view serverName,
                                                 QWidget* parent)
    : QDialog(parent), client_(client) {
    setObjectName(QStringLiteral("frmCertificateTools"));
    SetHelpKeyword(this, QStringLiteral("server-certificate"));
    setWindowTitle(Tr("certTitle"));
    resize(620, 470);
    auto* layout = new QVBoxLayout(this);
    cards_ = new QStackedWidget(this);
    layout->addWidget(cards_, 1);

    // Card 0.
    auto* welcome = new QWidget(cards_);
    auto* welcomeLayout = new QVBoxLayout(welcome);
    welcomeLayout->addWidget(CardHeading(Tr("certWelcome"), welcome));
    auto* intro = new QLabel(Tr("certIntro"), welcome);
    intro->setWordWrap(true);
    welcomeLayout->addWidget(intro);
    auto* newCA = new QRadioButton(Tr("certNewCA"), welcome);
    auto* useCA = new QRadioButton(Tr("certUseCA"), welcome);
    newCA->setObjectName(QStringLiteral("rbNewCA"));
    useCA->setObjectName(QStringLiteral("rbUseCA"));
    // Both buttons are set from the model before the handler is connected. One handler is enough:
    // radio buttons under the same parent exclude each other, so picking the new authority
    // unchecks this one and signals false.
    useCA->setChecked(wizard_.useExistingCA);
    newCA->setChecked(!wizard_.useExistingCA);
    connect(useCA, &QRadioButton::toggled, this, [this](bool on) { wizard_.useExistingCA = on; });
    welcomeLayout->addWidget(newCA);
    welcomeLayout->addWidget(useCA);
    welcomeLayout->addStretch(1);
    cards_->addWidget(welcome);

    // Cards 1 and 2.
    wizard_.ca.country = UserCountry();
    wizard_.server.country = wizard_.ca.country;
    cards_->addWidget(SubjectPage(Tr("certCAProperties"), wizard_.ca, caEdits_,
                                  CertificateWizard::kCAYearsMin, CertificateWizard::kCAYearsMax));
    caEdits_.country->setObjectName(QStringLiteral("cbCountryCA"));
    auto* existing = new QWidget(cards_);
    auto* existingLayout = new QVBoxLayout(existing);
    existingLayout->addWidget(CardHeading(Tr("certSelectCA"), existing));
    existingLayout->addWidget(new QLabel(Tr("certNeedPemKeys"), existing));
    auto* existingForm = new QFormLayout;
    rootCertificate_ = new QLineEdit(existing);
    rootKey_ = new QLineEdit(existing);
    BindText(rootCertificate_, wizard_.rootCertificate);
    BindText(rootKey_, wizard_.rootKey);
    // Qt runs slots in the order they were connected. BindText came first, so the model already
    // holds the new path when the buttons are worked out from it.
    for (QLineEdit* path : {rootCertificate_, rootKey_}) {
        connect(path, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    }
    rootCertificate_->setObjectName(QStringLiteral("edtCertificate"));
    rootKey_->setObjectName(QStringLiteral("edtKeyFile"));
    existingForm->addRow(Tr("certPublicKeyPath"),
                         BrowseRow(rootCertificate_, "btnBrowseCertificate",
                                   Tr("certCertificatesFilter"), existing));
    existingForm->addRow(Tr("certPrivateKeyPath"), BrowseRow(rootKey_, "btnBrowseKeyFile",
                                                             Tr("certKeyFilesFilter"), existing));
    // PasswordRow creates the edit and stores it in rootPassword_, so the binding has to come
    // after this row.
    existingForm->addRow(Tr("upPassword"), PasswordRow(rootPassword_, existing));
    BindSecret(rootPassword_, wizard_.rootPassword);
    existingLayout->addLayout(existingForm);
    existingLayout->addStretch(1);
    cards_->addWidget(existing);

    // Card 3.
    cards_->addWidget(SubjectPage(Tr("certServerProperties"), wizard_.server, serverEdits_,
                                  CertificateWizard::kServerYearsMin,
                                  CertificateWizard::kServerYearsMax));
    serverEdits_.country->setObjectName(QStringLiteral("cbCountry"));

    // Card 4.
    auto* names = new QWidget(cards_);
    auto* namesLayout = new QVBoxLayout(names);
    namesLayout->addWidget(CardHeading(Tr("certNamesHeading"), names));
    namesLayout->addWidget(new QLabel(Tr("certDomainNames"), names));
    domains_ = new QPlainTextEdit(names);
    // Tab moves on to the next control, as from every other field.
    domains_->setTabChangesFocus(true);
    namesLayout->addWidget(domains_);
    namesLayout->addWidget(new QLabel(Tr("certServerAddresses"), names));
    addresses_ = new QPlainTextEdit(names);
    // Tab moves on to the next control, as from every other field.
    addresses_->setTabChangesFocus(true);
    namesLayout->addWidget(addresses_);
    // The lists are filled before their handlers are connected, since those call UpdateButtons and
    // the buttons are not created until further down. As no signal reaches the model yet, the two
    // assignments below copy the initial text into it by hand.
    SetLines(domains_, DefaultDomainNames(serverName));
    SetLines(addresses_, LocalAddresses());
    wizard_.domains = S(domains_->toPlainText());
    wizard_.addresses = S(addresses_->toPlainText());
    connect(domains_, &QPlainTextEdit::textChanged, this, [this] {
        wizard_.domains = S(domains_->toPlainText());
        UpdateButtons();
    });
    connect(addresses_, &QPlainTextEdit::textChanged, this, [this] {
        wizard_.addresses = S(addresses_->toPlainText());
        UpdateButtons();
    });
    cards_->addWidget(names);

    // Card 5.
    auto* done = new QWidget(cards_);
    auto* doneLayout = new QVBoxLayout(done);
    doneLayout->addWidget(CardHeading(Tr("certCompleted"), done));
    auto* note = new QLabel(Tr("certReadLog"), done);
    note->setWordWrap(true);
    doneLayout->addWidget(note);
    log_ = new QPlainTextEdit(done);
    log_->setObjectName(QStringLiteral("memLog"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    doneLayout->addWidget(log_, 1);
    auto* asMain = new QCheckBox(Tr("certInstallMain"), done);
    auto* asRest = new QCheckBox(Tr("certInstallRest"), done);
    connect(asMain, &QCheckBox::toggled, this, [this](bool on) { wizard_.installAsMain = on; });
    connect(asRest, &QCheckBox::toggled, this, [this](bool on) { wizard_.installAsRest = on; });
    doneLayout->addWidget(asMain);
    doneLayout->addWidget(asRest);
    cards_->addWidget(done);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    back_ = new QPushButton(Tr("certBack"), this);
    // Created without a caption; UpdateButtons takes it from the model, as it can differ from step
    // to step.
    next_ = new QPushButton(this);
    next_->setDefault(true);
    auto* cancel = new QPushButton(Tr("Cancel"), this);
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, [this] { PressBack(); });
    connect(next_, &QPushButton::clicked, this, [this] { PressNext(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Needs both buttons to exist, and gives them their first state before the dialog is shown.
    UpdateButtons();
}

// Builds one subject card, used for both the authority and the server, which differ in the form,
// the set of edits and the range of years. The form is captured by reference in the handlers and
// so has to outlive the page's signals. The edits are handed back through the struct for the
// caller to name.
QWidget* CertificateWizardDialog::SubjectPage(const QString& title, CertificateSubjectForm& form,
                                              SubjectEdits& edits, int minYears, int maxYears) {
    auto* page = new QWidget(cards_);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(CardHeading(title, page));
    auto* grid = new QFormLayout;
    edits.commonName = new QLineEdit(page);
    edits.organization = new QLineEdit(page);
    edits.unit = new QLineEdit(page);
    edits.city = new QLineEdit(page);
    edits.province = new QLineEdit(page);
    edits.email = new QLineEdit(page);
    BindText(edits.commonName, form.commonName);
    BindText(edits.organization, form.organization);
    BindText(edits.unit, form.organizationalUnit);
    BindText(edits.city, form.locality);
    BindText(edits.province, form.state);
    BindText(edits.email, form.email);
    // Connected after BindText, so the model sees the new name before the buttons are refreshed.
    // The other fields of this page do not trigger a refresh.
    connect(edits.commonName, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    edits.country = new QComboBox(page);
    edits.country->addItems(CountryList());
    // A country missing from the list gives index -1, which leaves the box with no selection. The
    // form keeps its value, because the handler is connected only afterwards.
    edits.country->setCurrentIndex(edits.country->findText(Q(form.country)));
    connect(edits.country, &QComboBox::currentTextChanged, this,
            [&form](const QString& text) { form.country = S(text); });
    edits.years = new QSpinBox(page);
    edits.years->setRange(minYears, maxYears);
    edits.years->setValue(form.years);
    QSpinBox* years = edits.years;
    // The lambda holds its own copy of the pointer, since it is copied into the handler below and
    // runs long after this method returns. A value of 1 takes the singular suffix, 2 or more the
    // plural.
    const auto yearsSuffix = [years](int value) {
        years->setSuffix(Tr(value == 1 ? "certYearSuffix" : "certYearsSuffix"));
    };
    // Called once by hand, because setting the first value came before the connection.
    yearsSuffix(form.years);
    connect(years, &QSpinBox::valueChanged, this, [&form, yearsSuffix](int value) {
        form.years = value;
        yearsSuffix(value);
    });
    grid->addRow(Tr("certCommonName"), edits.commonName);
    grid->addRow(Tr("certOrganization"), edits.organization);
    grid->addRow(Tr("certUnit"), edits.unit);
    grid->addRow(Tr("certCity"), edits.city);
    grid->addRow(Tr("certProvince"), edits.province);
    grid->addRow(Tr("certCountry"), edits.country);
    grid->addRow(Tr("certValidFor"), edits.years);
    grid->addRow(Tr("certEmail"), edits.email);
    // PasswordRow assigns edits.password, so the placeholder and the binding must follow this
    // line.
    grid->addRow(Tr("upPassword"), PasswordRow(edits.password, page));
    edits.password->setPlaceholderText(Tr("certEmptyPassword"));
    BindSecret(edits.password, form.password);
    layout->addLayout(grid);
    layout->addStretch(1);
    return page;
}

// Brings the screen in line with the model after a step. The root paths and password, the log and
// the card are rewritten; the subject and name edits are not, so a step that changed those fields
// would also need them refreshed here.
void CertificateWizardDialog::ShowModel() {
    rootCertificate_->setText(Q(wizard_.rootCertificate));
    rootKey_->setText(Q(wizard_.rootKey));
    // The conversion makes a separate string first. If setting it signals a change, BindSecret
    // assigns to the very field the view points into, and the copy keeps that from reading its own
    // target.
    rootPassword_->setText(
        Q(std::string_view(wizard_.rootPassword.data(), wizard_.rootPassword.size())));
    log_->setPlainText(Q(wizard_.LogText()));
    cards_->setCurrentIndex(wizard_.CurrentCard());
    UpdateButtons();
}

// Takes the state from the model alone, so it can be called after any edit or step, provided both
// buttons exist.
void CertificateWizardDialog::UpdateButtons() {
    back_->setEnabled(wizard_.CanGoBack());
    next_->setEnabled(wizard_.CanGoNext());
    next_->setText(Q(wizard_.NextCaption()));
}

void CertificateWizardDialog::PressNext() {
    // On the last step the button closes the dialog with Accepted, which is what the caller tests
    // before installing anything.
    if (wizard_.Finishing()) {
        accept();
        return;
    }
    // Keeps the button from being pressed again during the step. Both ways out go through
    // ShowModel, whose UpdateButtons sets its state again from the model.
    next_->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        ConsoleRequests requests(client_);
        wizard_.Advance(requests);
    } catch (const std::exception& e) {
        // The cursor comes back before the message box opens, so the user does not answer it under
        // a wait cursor. Each override needs exactly one restore, hence one on this path and one
        // after the block.
        QGuiApplication::restoreOverrideCursor();
        // The model is shown after a failure too, so the card and log match wherever the step left
        // it, and the user can try again from there.
        ShowModel();
        QMessageBox::warning(this, QApplication::applicationDisplayName(), Q(e.what()));
        return;
    }
    QGuiApplication::restoreOverrideCursor();
    ShowModel();
}

void CertificateWizardDialog::PressBack() {
    wizard_.Back();
    ShowModel();
}

// Returns false when the dialog was dismissed and true when the wizard was finished, whether or
// not anything was installed or the server restarted.
bool ShowCertificateToolsDialog(QWidget* parent, ConsoleClient& client, ConsoleSession& session,
                                std::string_view serverName) {
    CertificateWizardDialog dialog(client, serverName, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // A reference into the dialog, valid because the dialog object lives until this function
    // returns, even though it is already closed.
    const CertificateWizard& wizard = dialog.Model();
    if (!wizard.InstallChosen()) {
        return true;
    }
    // The choices go into the session's options first, as the settings sent next are generated
    // from those options.
    wizard.ApplyInstallChoices(session.options);
    SetServerOptions(client, GenerateSSLOptions(session.options));
    // Lets pending events, such as repaints after the dialog closed, run before the question
    // opens.
    QCoreApplication::processEvents();
    // Only Yes restarts the server. With No, the options have been sent and the function still
    // returns true.
    if (QMessageBox::warning(parent, QApplication::applicationDisplayName(),
                             Tr("IDS_166") + QStringLiteral("\n") + Tr("IDS_167"),
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        // The server goes before it answers; the connection check notices.
        RestartServer(client);
    }
    return true;
}

}  // namespace cv
