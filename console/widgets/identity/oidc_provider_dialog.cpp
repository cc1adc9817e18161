/*
 * Edits one identity provider through an OidcProviderForm that stands between the controls and the
 * provider. The constructor builds the pages, loads the form, shows it and only then connects the
 * controls, so from there on each edit goes straight into the form. Choosing another kind lets the
 * form change its values, and ShowForm brings them back to the screen. The two tests use the form
 * as it stands. The provider itself is written only by Apply, which ShowOidcProviderDialog calls
 * after OK.
 */
#include "console/widgets/identity/oidc_provider_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/client/console_client.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "platform/datetime.h"

namespace cv {
namespace {

QString ProviderText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ProviderString(const QString& text) {
    return text.toStdString();
}

// The choices are only suggestions: the box is editable, so a claim that is not among them can be
// typed in or loaded from a provider.
QComboBox* ClaimBox(std::string_view row, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    for (const std::string& choice : OidcProviderForm::ClaimChoices(row)) {
        box->addItem(ProviderText(choice));
    }
    return box;
}

}  // namespace

// The label starts empty and is remembered with its key, so RetranslateUi can give it its text.
// The field must already have its parent, because the label is created beside it.
QLabel* OidcProviderDialog::Caption(const char* key, QWidget* field) {
    auto* label = new QLabel(field->parentWidget());
    label->setBuddy(field);
    captions_.emplace_back(label, key);
    return label;
}

void OidcProviderDialog::RetranslateUi() {
    setWindowTitle(Tr("oidcTitle"));
    discovery_->setPlaceholderText(Tr("oidcDiscoveryHint"));
    clientTest_->setText(Tr("oidcTestClient"));
    serverTest_->setText(Tr("oidcTestServer"));
    // Covers only the labels made by Caption; every other control with a translated text needs its
    // own line here.
    for (const auto& [label, key] : captions_) {
        label->setText(Tr(key));
    }
    // The numbers follow the order of the addTab calls. A page hidden by ShowForm keeps its
    // number, so all three can be set at any time.
    pages_->setTabText(0, Tr("tabGeneral"));
    pages_->setTabText(1, Tr("DbAdvanced"));
    pages_->setTabText(2, Tr("oidcManagementApi"));
    ok_->setText(Tr("OK"));
    cancel_->setText(Tr("Cancel"));
}

OidcProviderDialog::OidcProviderDialog(TOidcProvider& provider, bool isNew, SignInBrowser& browser,
                                       HttpOptions http, QWidget* parent)
    : QDialog(parent), provider_(provider), browser_(browser), form_(std::move(http)) {
    setObjectName(QStringLiteral("frmOidcProvider"));
    SetHelpKeyword(this, QStringLiteral("server-options"));
    resize(630, 386);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_, 1);

    auto* general = new QWidget(pages_);
    auto* generalForm = new QFormLayout(general);
    kind_ = new QComboBox(general);
    for (const std::string& name : OidcProviderForm::KindNames()) {
        kind_->addItem(ProviderText(name));
    }
    discovery_ = new QLineEdit(general);
    redirect_ = new QLineEdit(general);
    clientId_ = new QLineEdit(general);
    name_ = new QLineEdit(general);
    clientTest_ = new QPushButton(general);
    generalForm->addRow(Caption("oidcProvider", kind_), kind_);
    generalForm->addRow(Caption("oidcDiscovery", discovery_), discovery_);
    generalForm->addRow(Caption("oidcRedirect", redirect_), redirect_);
    generalForm->addRow(Caption("oidcClientId", clientId_), clientId_);
    generalForm->addRow(Caption("oidcName", name_), name_);
    // The button's row has no caption, so it does not go through Caption.
    generalForm->addRow(QString(), clientTest_);
    pages_->addTab(general, QString());

    auto* advanced = new QWidget(pages_);
    auto* advancedForm = new QFormLayout(advanced);
    userIdClaim_ = ClaimBox(OidcProviderForm::kUserIdRow, advanced);
    userNameClaim_ = ClaimBox(OidcProviderForm::kUserNameRow, advanced);
    mappingRow_ = new QWidget(advanced);
    advancedForm->addRow(Caption("oidcMapping", mappingRow_), mappingRow_);
    advancedForm->addRow(Caption("oidcUserIdRow", userIdClaim_), userIdClaim_);
    advancedForm->addRow(Caption("oidcUserNameRow", userNameClaim_), userNameClaim_);
    auto* responses = new QWidget(advanced);
    auto* responseRow = new QHBoxLayout(responses);
    responseRow->setContentsMargins(0, 0, 0, 0);
    // These three captions are protocol values and are therefore not translated.
    code_ = new QCheckBox(QStringLiteral("code"), responses);
    idToken_ = new QCheckBox(QStringLiteral("id_token"), responses);
    token_ = new QCheckBox(QStringLiteral("token"), responses);
    responseRow->addWidget(code_);
    responseRow->addWidget(idToken_);
    responseRow->addWidget(token_);
    responseRow->addStretch(1);
    advancedForm->addRow(Caption("oidcResponseType", responses), responses);
    scopes_ = new QPlainTextEdit(advanced);
    // Tab moves on to the next control, as from every other field.
    scopes_->setTabChangesFocus(true);
    advancedForm->addRow(Caption("oidcScopes", scopes_), scopes_);
    pages_->addTab(advanced, QString());

    management_ = new QWidget(pages_);
    auto* managementForm = new QFormLayout(management_);
    secret_ = new QLineEdit(management_);
    secret_->setEchoMode(QLineEdit::Password);
    baseApi_ = new QLineEdit(management_);
    serverTest_ = new QPushButton(management_);
    managementForm->addRow(Caption("oidcSecret", secret_), secret_);
    managementForm->addRow(Caption("oidcBaseApi", baseApi_), baseApi_);
    managementForm->addRow(QString(), serverTest_);
    pages_->addTab(management_, QString());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The order matters: the labels exist by now, the form is loaded before it is shown, and the
    // handlers are connected last, so the first filling sets off none of them.
    RetranslateUi();
    form_.Load(provider, isNew);
    ShowForm();

    // Ties a line edit to one string of the form. The captured reference is bound to the form's
    // member and not to the helper's parameter, so it stays valid after the helper returns, for as
    // long as the dialog lives.
    const auto text = [this](QLineEdit* edit, std::string& field) {
        connect(edit, &QLineEdit::textChanged, this, [this, &field](const QString& value) {
            field = ProviderString(value);
            // The text may decide whether the form can be accepted, so the OK button is brought up
            // to date with each change.
            UpdateActions();
        });
    };
    text(name_, form_.displayName);
    text(discovery_, form_.discoveryEndpoint);
    text(redirect_, form_.redirectUri);
    text(clientId_, form_.clientId);
    text(baseApi_, form_.baseApi);
    // The claims and scopes are only stored; the OK button is not worked out again for them.
    connect(userIdClaim_, &QComboBox::currentTextChanged, this,
            [this](const QString& value) { form_.userIdClaim = ProviderString(value); });
    connect(userNameClaim_, &QComboBox::currentTextChanged, this,
            [this](const QString& value) { form_.userNameClaim = ProviderString(value); });
    connect(scopes_, &QPlainTextEdit::textChanged, this,
            [this] { form_.scopes = ProviderString(scopes_->toPlainText()); });
    const auto bit = [this](QCheckBox* box, TResponseType type) {
        connect(box, &QCheckBox::toggled, this, [this, type](bool on) {
            // Each type has one bit, at the position of its enumerator. For a type of value 1 the
            // mask is 2: switching it on turns 5 into 7, and switching it off turns 7 back into 5.
            // The other bits stay as they are.
            const auto mask = static_cast<std::uint8_t>(1u << type);
            form_.responseTypes = static_cast<std::uint8_t>(on ? (form_.responseTypes | mask)
                                                               : (form_.responseTypes & ~mask));
        });
    };
    bit(code_, rtCode);
    bit(idToken_, rtIdToken);
    bit(token_, rtToken);
    // textEdited fires only for the user's typing, not for text set by the program, so the form
    // gets a new secret only when one is really entered.
    connect(secret_, &QLineEdit::textEdited, this, [this](const QString& value) {
        // Kept in a variable because the view below points into its memory.
        const QByteArray bytes = value.toUtf8();
        form_.SetClientSecret(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    });
    connect(kind_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // ShowForm moves this box too. Without the check, that would choose the kind a second time
        // and start another ShowForm inside the running one.
        if (!filling_) {
            form_.SelectKind(index);
            ShowForm();
        }
    });
    connect(clientTest_, &QPushButton::clicked, this, [this] { ShowTestResult(RunClientTest()); });
    connect(serverTest_, &QPushButton::clicked, this, [this] { ShowTestResult(RunServerTest()); });
}

// Copies the whole form into the controls, at the start and after a change of kind. filling_
// quiets the kind box and the blockers quiet the others, so a value being shown is not written
// back into the form it was just read from.
void OidcProviderDialog::ShowForm() {
    filling_ = true;
    kind_->setCurrentIndex(form_.KindIndex());
    kind_->setEnabled(form_.KindSelectable());
    // The blockers last until the end of the method, so a control added to the form belongs in
    // this list as well.
    const QSignalBlocker blockName(name_), blockDiscovery(discovery_), blockRedirect(redirect_),
        blockClient(clientId_), blockApi(baseApi_), blockId(userIdClaim_),
        blockUser(userNameClaim_), blockScopes(scopes_), blockCode(code_), blockIdToken(idToken_),
        blockToken(token_);
    name_->setText(ProviderText(form_.displayName));
    discovery_->setText(ProviderText(form_.discoveryEndpoint));
    redirect_->setText(ProviderText(form_.redirectUri));
    clientId_->setText(ProviderText(form_.clientId));
    baseApi_->setText(ProviderText(form_.baseApi));
    userIdClaim_->setCurrentText(ProviderText(form_.userIdClaim));
    userNameClaim_->setCurrentText(ProviderText(form_.userNameClaim));
    scopes_->setPlainText(ProviderText(form_.scopes));
    // Tests the bit that the check box's handler sets: with the value 5, the types at positions 0
    // and 2 are ticked and the one at position 1 is not.
    code_->setChecked((form_.responseTypes & (1u << rtCode)) != 0);
    idToken_->setChecked((form_.responseTypes & (1u << rtIdToken)) != 0);
    token_->setChecked((form_.responseTypes & (1u << rtToken)) != 0);
    // The secret is never put into its field; only the form's hint for it is shown, as a
    // placeholder.
    secret_->setPlaceholderText(ProviderText(form_.SecretPlaceholder()));
    // The page is looked up by its widget, so this line does not depend on the order of the tabs.
    pages_->setTabVisible(pages_->indexOf(management_), form_.ManagementVisible());
    filling_ = false;
    // With the signals blocked, no handler has done this during the filling.
    UpdateActions();
}

void OidcProviderDialog::UpdateActions() {
    ok_->setEnabled(form_.CanAccept());
}

// Meant to be called once the dialog is accepted, since it overwrites the caller's provider. The
// time set here is what the provider list shows in its last column.
void OidcProviderDialog::Apply() {
    form_.Save(provider_);
    provider_.FLastAccessed = Now();
}

// Tries the values now in the form, so a provider can be tested before it is saved. Override
// cursors form a stack, and each one set has to be restored once.
ProviderTestResult OidcProviderDialog::RunClientTest() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ProviderTestResult result = form_.TestClientLogin(browser_);
    QGuiApplication::restoreOverrideCursor();
    return result;
}

// Works like RunClientTest, but the form needs no browser for this login.
ProviderTestResult OidcProviderDialog::RunServerTest() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ProviderTestResult result = form_.TestServerLogin();
    QGuiApplication::restoreOverrideCursor();
    return result;
}

// Both outcomes show the text of the result; only the kind of box and its title differ.
void OidcProviderDialog::ShowTestResult(const ProviderTestResult& result) {
    if (result.ok) {
        QMessageBox::information(this, Tr("oidcConnected"), ProviderText(result.text));
    } else {
        QMessageBox::warning(this, QApplication::applicationDisplayName(),
                             ProviderText(result.text));
    }
}

void QtIdentityFailures::Show(std::string_view text) {
    ShowActionFailure(parent_, text);
}

bool ShowOidcProviderDialog(QWidget* parent, TOidcProvider& provider, bool isNew,
                            SignInBrowser& browser, HttpOptions http) {
    OidcProviderDialog dialog(provider, isNew, browser, std::move(http), parent);
    // On any other end the form is dropped with the dialog, and the provider keeps the values it
    // came with.
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Has to happen while the dialog still exists, as the edited values live in its form.
    dialog.Apply();
    return true;
}

}  // namespace cv
