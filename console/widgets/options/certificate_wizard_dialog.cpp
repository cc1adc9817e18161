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
    auto* toggle = new QPushButton(QStringLiteral("Show"), row);
    toggle->setCheckable(true);
    QLineEdit* target = edit;
    QObject::connect(toggle, &QPushButton::toggled, row, [target, toggle](bool shown) {
        target->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        toggle->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    });
    layout->addWidget(edit, 1);
    layout->addWidget(toggle);
    return row;
}

constexpr const char* kCertificatePathFilters =
    "Certificates (*.crt *.pem);;Key files (*.key *.pem);;All files (*)";

// A path edit with its browse button, which fills it from a file dialog
// opened at the typed file.
QWidget* BrowseRow(QLineEdit* edit, const char* buttonName, const QString& filter,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), row);
    browse->setObjectName(QLatin1String(buttonName));
    QObject::connect(browse, &QPushButton::clicked, row, [edit, filter] {
        QString selected = filter;
        const QString file = QFileDialog::getOpenFileName(
            edit->window(), QString(), Q(BrowseStartPath(S(edit->text()))),
            QString::fromLatin1(kCertificatePathFilters), &selected);
        if (!file.isEmpty()) {
            edit->setText(file);
        }
    });
    layout->addWidget(edit, 1);
    layout->addWidget(browse);
    return row;
}

void BindText(QLineEdit* edit, std::string& field) {
    edit->setText(Q(field));
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     [&field](const QString& text) { field = S(text); });
}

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

CertificateWizardDialog::CertificateWizardDialog(ConsoleClient& client, ConsoleSession& session,
                                                 std::string_view serverName, QWidget* parent)
    : QDialog(parent), client_(client), session_(session) {
    setObjectName(QStringLiteral("frmCertificateTools"));
    setWindowTitle(QStringLiteral("Create Server Certificate"));
    resize(620, 470);
    auto* layout = new QVBoxLayout(this);
    cards_ = new QStackedWidget(this);
    layout->addWidget(cards_, 1);

    // Card 0.
    auto* welcome = new QWidget(cards_);
    auto* welcomeLayout = new QVBoxLayout(welcome);
    welcomeLayout->addWidget(
        CardHeading(QStringLiteral("Welcome to the Create Server Certificate Wizard."), welcome));
    auto* intro = new QLabel(
        QStringLiteral("The server certificate is signed by a root certificate authority (CA). "
                       "You need the root CA's public and private keys (and its password, if "
                       "any) on the server, or you can create a self-signed root CA now."),
        welcome);
    intro->setWordWrap(true);
    welcomeLayout->addWidget(intro);
    auto* newCA =
        new QRadioButton(QStringLiteral("Create a self-signed root certificate"), welcome);
    auto* useCA =
        new QRadioButton(QStringLiteral("Use an existing root certificate (recommended)"), welcome);
    newCA->setObjectName(QStringLiteral("rbNewCA"));
    useCA->setObjectName(QStringLiteral("rbUseCA"));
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
    cards_->addWidget(SubjectPage(QStringLiteral("Root CA Certificate Properties"), wizard_.ca,
                                  caEdits_, CertificateWizard::kCAYearsMin,
                                  CertificateWizard::kCAYearsMax));
    caEdits_.country->setObjectName(QStringLiteral("cbCountryCA"));
    auto* existing = new QWidget(cards_);
    auto* existingLayout = new QVBoxLayout(existing);
    existingLayout->addWidget(
        CardHeading(QStringLiteral("Select an existing root CA certificate"), existing));
    existingLayout->addWidget(new QLabel(
        QStringLiteral("You need both public and private keys in PEM format."), existing));
    auto* existingForm = new QFormLayout;
    rootCertificate_ = new QLineEdit(existing);
    rootKey_ = new QLineEdit(existing);
    BindText(rootCertificate_, wizard_.rootCertificate);
    BindText(rootKey_, wizard_.rootKey);
    for (QLineEdit* path : {rootCertificate_, rootKey_}) {
        connect(path, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    }
    rootCertificate_->setObjectName(QStringLiteral("edtCertificate"));
    rootKey_->setObjectName(QStringLiteral("edtKeyFile"));
    existingForm->addRow(QStringLiteral("Path to the public key file on the server:"),
                         BrowseRow(rootCertificate_, "btnBrowseCertificate",
                                   QStringLiteral("Certificates (*.crt *.pem)"), existing));
    existingForm->addRow(QStringLiteral("Path to the private key file on the server:"),
                         BrowseRow(rootKey_, "btnBrowseKeyFile",
                                   QStringLiteral("Key files (*.key *.pem)"), existing));
    existingForm->addRow(QStringLiteral("Password:"), PasswordRow(rootPassword_, existing));
    BindSecret(rootPassword_, wizard_.rootPassword);
    existingLayout->addLayout(existingForm);
    existingLayout->addStretch(1);
    cards_->addWidget(existing);

    // Card 3.
    cards_->addWidget(SubjectPage(QStringLiteral("Server certificate properties"), wizard_.server,
                                  serverEdits_, CertificateWizard::kServerYearsMin,
                                  CertificateWizard::kServerYearsMax));
    serverEdits_.country->setObjectName(QStringLiteral("cbCountry"));

    // Card 4.
    auto* names = new QWidget(cards_);
    auto* namesLayout = new QVBoxLayout(names);
    namesLayout->addWidget(CardHeading(QStringLiteral("Domain Names and IP Addresses"), names));
    namesLayout->addWidget(new QLabel(QStringLiteral("Domain names:"), names));
    domains_ = new QPlainTextEdit(names);
    namesLayout->addWidget(domains_);
    namesLayout->addWidget(new QLabel(QStringLiteral("Server addresses:"), names));
    addresses_ = new QPlainTextEdit(names);
    namesLayout->addWidget(addresses_);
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
    doneLayout->addWidget(CardHeading(QStringLiteral("Wizard completed"), done));
    auto* note = new QLabel(QStringLiteral("Read the log below and install the root certificate "
                                           "on the client computers."),
                            done);
    note->setWordWrap(true);
    doneLayout->addWidget(note);
    log_ = new QPlainTextEdit(done);
    log_->setObjectName(QStringLiteral("memLog"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    doneLayout->addWidget(log_, 1);
    auto* asMain = new QCheckBox(QStringLiteral("Install as the main server certificate"), done);
    auto* asRest = new QCheckBox(QStringLiteral("Install as the REST server certificate"), done);
    connect(asMain, &QCheckBox::toggled, this, [this](bool on) { wizard_.installAsMain = on; });
    connect(asRest, &QCheckBox::toggled, this, [this](bool on) { wizard_.installAsRest = on; });
    doneLayout->addWidget(asMain);
    doneLayout->addWidget(asRest);
    cards_->addWidget(done);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    back_ = new QPushButton(QStringLiteral("< &Back"), this);
    next_ = new QPushButton(this);
    next_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(back_, &QPushButton::clicked, this, [this] { PressBack(); });
    connect(next_, &QPushButton::clicked, this, [this] { PressNext(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    UpdateButtons();
}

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
    BindText(edits.city, form.city);
    BindText(edits.province, form.province);
    BindText(edits.email, form.email);
    connect(edits.commonName, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    edits.country = new QComboBox(page);
    edits.country->addItems(CountryList());
    edits.country->setCurrentIndex(edits.country->findText(Q(form.country)));
    connect(edits.country, &QComboBox::currentTextChanged, this,
            [&form](const QString& text) { form.country = S(text); });
    edits.years = new QSpinBox(page);
    edits.years->setRange(minYears, maxYears);
    edits.years->setValue(form.years);
    QSpinBox* years = edits.years;
    const auto yearsSuffix = [years](int value) {
        years->setSuffix(value == 1 ? QStringLiteral(" year") : QStringLiteral(" years"));
    };
    yearsSuffix(form.years);
    connect(years, &QSpinBox::valueChanged, this, [&form, yearsSuffix](int value) {
        form.years = value;
        yearsSuffix(value);
    });
    grid->addRow(QStringLiteral("Common name:"), edits.commonName);
    grid->addRow(QStringLiteral("Organization:"), edits.organization);
    grid->addRow(QStringLiteral("Organizational unit:"), edits.unit);
    grid->addRow(QStringLiteral("City:"), edits.city);
    grid->addRow(QStringLiteral("State or province:"), edits.province);
    grid->addRow(QStringLiteral("Country:"), edits.country);
    grid->addRow(QStringLiteral("Valid for:"), edits.years);
    grid->addRow(QStringLiteral("E-mail:"), edits.email);
    grid->addRow(QStringLiteral("Password:"), PasswordRow(edits.password, page));
    edits.password->setPlaceholderText(
        QStringLiteral("Empty: the private key is written without a password"));
    BindSecret(edits.password, form.password);
    layout->addLayout(grid);
    layout->addStretch(1);
    return page;
}

void CertificateWizardDialog::ShowModel() {
    rootCertificate_->setText(Q(wizard_.rootCertificate));
    rootKey_->setText(Q(wizard_.rootKey));
    rootPassword_->setText(
        Q(std::string_view(wizard_.rootPassword.data(), wizard_.rootPassword.size())));
    log_->setPlainText(Q(wizard_.LogText()));
    cards_->setCurrentIndex(wizard_.CurrentCard());
    UpdateButtons();
}

void CertificateWizardDialog::UpdateButtons() {
    back_->setEnabled(wizard_.CanGoBack());
    next_->setEnabled(wizard_.CanGoNext());
    next_->setText(Q(wizard_.NextCaption()));
}

void CertificateWizardDialog::PressNext() {
    if (wizard_.Finishing()) {
        accept();
        return;
    }
    next_->setEnabled(false);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        ConsoleRequests requests(client_);
        wizard_.Advance(requests);
    } catch (const std::exception& e) {
        QGuiApplication::restoreOverrideCursor();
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

bool ShowCertificateToolsDialog(QWidget* parent, ConsoleClient& client, ConsoleSession& session,
                                std::string_view serverName) {
    CertificateWizardDialog dialog(client, session, serverName, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const CertificateWizard& wizard = dialog.Model();
    if (!wizard.InstallChosen()) {
        return true;
    }
    wizard.ApplyInstallChoices(session.options);
    SetServerOptions(client, GenerateSSLOptions(session.options));
    QCoreApplication::processEvents();
    if (QMessageBox::warning(parent, QApplication::applicationDisplayName(),
                             QStringLiteral("Changes you made will be only applied after the "
                                            "server restart.\nDo you want to restart the server "
                                            "now?"),
                             QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        // The server goes before it answers; the connection check notices.
        RestartServer(client);
    }
    return true;
}

}  // namespace cv
