/*
 * Builds the dialogs that edit a server's settings and sends the accepted values to that server.
 * The main dialog works on a copy of the options: its pages bind widgets to fields of controls_,
 * loaders_ carries fields into widgets, and enables_ ties widgets to rules worked out from the
 * same fields. Only when the dialog is accepted does ShowServerOptionsDialog write the copy back
 * into session.options, from which RunServerOptions then makes the request. The certificate dialog
 * differs: on OK it writes into the option values it was given, even when opened from the main
 * dialog. RunOptionsAction is the entry point and picks the dialog and request for a menu action.
 */
#include "console/widgets/options/server_options_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <span>

#include "common/model/server_options_document.h"
#include "common/oidc/sign_in_window.h"
#include "common/passfile/utils.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/client/console_session.h"
#include "console/client/server_requests.h"
#include "console/models/options/certificate_check.h"
#include "console/models/shell/action_rules.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/program_options.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/widgets/common/action_host.h"
#include "console/widgets/common/edit_guard.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/identity/identity_lists.h"
#include "console/widgets/identity/oidc_provider_dialog.h"
#include "console/widgets/options/certificate_wizard_dialog.h"
#include "platform/exceptions.h"

namespace cv {
namespace {

// Qt's own captions of the buttons would stay in English.
void CaptionButtons(QDialogButtonBox* buttons) {
    // button() returns null for a button the box was not created with, so both OK and Cancel must
    // be in it.
    buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
}

// For dialogs that may close as soon as OK is pressed. A dialog that has to check its input first
// connects accepted itself, as ShowInstallCertificateDialog does. The box is a child of the dialog
// and is deleted with it, but the caller still has to place it in a layout.
QDialogButtonBox* DialogButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    CaptionButtons(buttons);
    return buttons;
}

// Choices shown in the console's language, one text key each.
QStringList Items(std::initializer_list<std::string_view> keys) {
    QStringList list;
    for (const std::string_view key : keys) {
        list << Tr(key);
    }
    return list;
}

// Choices that are names (languages in their own tongue, protocols, packages)
// and read the same in every language.
QStringList Names(std::span<const std::string_view> names) {
    QStringList list;
    for (const std::string_view name : names) {
        list << QStr(name);
    }
    return list;
}

// Day fraction to a time of day and back, to the second.
QTime DayTime(double fraction) {
    // Rounding comes first because a stored fraction is rarely exact: a third of a day may come
    // out just under 28800 seconds, and truncating would show 07:59 instead of 08:00. The
    // remainder then folds a full day back to midnight: 1.0 gives 86400, which becomes 0, while
    // 0.75 gives 64800, which is 18:00.
    const int seconds = static_cast<int>(std::lround(fraction * 86400.0)) % 86400;
    return QTime(0, 0).addSecs(seconds);
}
double DayFraction(QTime time) {
    // The result lies in [0, 1): 18:30 is 66600 seconds, about 0.7708. An invalid time gives 0,
    // since secsTo returns 0 for it.
    return QTime(0, 0).secsTo(time) / 86400.0;
}

// Builds the widgets of one page, each bound to a field of the controls:
// a change writes the field and re-runs the enable rules, a reload puts the
// field back into the widget.
class PageBuilder {
  public:
    // The builder is a local of each Build method, while the widgets it makes live on. So the
    // slots capture a copy of changed and a reference to the field, never the builder itself. The
    // fields and the loaders list must outlive the page; here both are members of the dialog.
    PageBuilder(QWidget* page, std::vector<std::function<void()>>& loaders,
                std::function<void()> changed)
        : page_(page),
          form_(new QFormLayout(page)),
          loaders_(loaders),
          changed_(std::move(changed)) {
        // Numbers and choices keep the width of what they hold; only text
        // boxes take the rest of the row.
        form_->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    }

    QFormLayout* Form() const noexcept { return form_; }
    QWidget* Page() const noexcept { return page_; }

    // Like the other makers here, this returns the widget without placing it: the caller adds it
    // to a layout, which also moves it to the right parent.
    QSpinBox* Spin(int& field, NumberRange range, const char* objectName) {
        auto* box = new QSpinBox(page_);
        box->setObjectName(QString::fromLatin1(objectName));
        // The range has to be set before any value: a new spin box stops at 99, so a larger port
        // number would be cut. A stored number outside the range is clamped when loaded, and if
        // that changes the box, the clamped number goes back into the field.
        box->setRange(range.min, range.max);
        loaders_.emplace_back([box, &field] { box->setValue(field); });
        // This signal fires for setValue as well as for typing, so a loader that changes the box
        // also runs changed().
        QObject::connect(box, &QSpinBox::valueChanged, box,
                         [changed = changed_, &field](int value) {
                             field = value;
                             changed();
                         });
        return box;
    }
    QCheckBox* Check(bool& field, const QString& text, const char* objectName) {
        auto* box = new QCheckBox(text, page_);
        box->setObjectName(QString::fromLatin1(objectName));
        loaders_.emplace_back([box, &field] { box->setChecked(field); });
        QObject::connect(box, &QCheckBox::toggled, box, [changed = changed_, &field](bool on) {
            field = on;
            changed();
        });
        return box;
    }
    // The field holds the row number, so the order of items is part of the stored meaning.
    // Inserting a choice in the middle of a list would shift the meaning of the values after it.
    QComboBox* Combo(int& field, const QStringList& items, const char* objectName) {
        auto* box = new QComboBox(page_);
        box->setObjectName(QString::fromLatin1(objectName));
        // The items go in before the signal is connected. Filling an empty box selects its first
        // row and emits currentIndexChanged, which would write 0 over the field before it was ever
        // loaded.
        box->addItems(items);
        loaders_.emplace_back([box, &field] { box->setCurrentIndex(field); });
        QObject::connect(box, &QComboBox::currentIndexChanged, box,
                         [changed = changed_, &field](int index) {
                             field = index;
                             changed();
                         });
        return box;
    }
    QLineEdit* Edit(std::string& field, const char* objectName) {
        auto* edit = new QLineEdit(page_);
        edit->setObjectName(QString::fromLatin1(objectName));
        loaders_.emplace_back([edit, &field] { edit->setText(QStr(field)); });
        // textEdited reports typing only, not setText, so loading does not echo into the field.
        // Code that sets the text itself must write the field as well, as Folder does.
        QObject::connect(edit, &QLineEdit::textEdited, edit,
                         [changed = changed_, &field](const QString& text) {
                             field = StdStr(text);
                             changed();
                         });
        return edit;
    }
    // An Edit that accepts digits only. The field stays a string and may become empty, because the
    // pattern matches zero digits too. The validator filters what is typed, not what the loader
    // puts in with setText.
    QLineEdit* Digits(std::string& field, const char* objectName) {
        QLineEdit* edit = Edit(field, objectName);
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        return edit;
    }
    // Works like Edit, for a field kept in a SecureString. The loader also shows a placeholder
    // sent by the server, as dots; as long as nobody types in the box, the field keeps exactly
    // what was loaded.
    QLineEdit* Password(SecureString& field, const char* objectName) {
        auto* edit = new QLineEdit(page_);
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setEchoMode(QLineEdit::Password);
        loaders_.emplace_back([edit, &field] { edit->setText(QStr(std::string_view(field))); });
        QObject::connect(edit, &QLineEdit::textEdited, edit,
                         [changed = changed_, &field](const QString& text) {
                             QByteArray utf8 = text.toUtf8();
                             // The field has to be set before the wipe, since the view points into
                             // the very bytes that fill() overwrites.
                             field = SecureString(std::string_view(utf8.constData(), utf8.size()));
                             utf8.fill('\0');
                             changed();
                         });
        return edit;
    }
    // Edits a time of day kept as a fraction of a day, for example 0.25 for 06:00. The box shows
    // hours and minutes only.
    QTimeEdit* Time(double& field, const char* objectName) {
        auto* edit = new QTimeEdit(page_);
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        loaders_.emplace_back([edit, &field] { edit->setTime(DayTime(field)); });
        // userTimeChanged follows changes made by setTime too, despite its name, so loading may
        // write the fraction back rounded to the second.
        QObject::connect(edit, &QTimeEdit::userTimeChanged, edit,
                         [changed = changed_, &field](QTime time) {
                             field = DayFraction(time);
                             changed();
                         });
        return edit;
    }
    // Radio buttons that set one integer field to their value.
    QRadioButton* Radio(int& field, int value, const QString& text, const char* objectName) {
        // Qt makes radio buttons exclusive among siblings, so the buttons of one field must end up
        // in the same container. They start out on the page and move when a layout of a group box
        // or row takes them.
        auto* button = new QRadioButton(text, page_);
        button->setObjectName(QString::fromLatin1(objectName));
        // Qt ignores an attempt to uncheck the checked button of an exclusive set. A reload from 1
        // to 2 therefore works through the second button: checking it is what unchecks the first.
        // If the field matches no button of a new page, none is checked.
        loaders_.emplace_back([button, &field, value] { button->setChecked(field == value); });
        QObject::connect(button, &QRadioButton::toggled, button,
                         [changed = changed_, &field, value](bool on) {
                             // A switch sends two signals, off from the old button and on from the
                             // new one. Only the second may write: going from 1 to 3, the off
                             // signal of button 1 must not put 1 back.
                             if (on) {
                                 field = value;
                                 changed();
                             }
                         });
        return button;
    }
    // A folder edit with a browse button.
    QWidget* Folder(std::string& field, const char* objectName) {
        // The caller gets the row, not the edit, so a rule registered for it would cover both the
        // edit and its button.
        auto* row = new QWidget(page_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        QLineEdit* edit = Edit(field, objectName);
        auto* browse = new QPushButton(QStringLiteral("..."), row);
        browse->setMaximumWidth(32);
        QObject::connect(browse, &QPushButton::clicked, edit, [edit, &field, changed = changed_] {
            const QString folder =
                QFileDialog::getExistingDirectory(edit, Tr("optSelectFolder"), edit->text());
            // Cancelling the folder dialog returns an empty string, and the old path stays.
            // Otherwise the field is written and changed() called by hand, because setText does
            // not emit the textEdited signal that Edit listens to.
            if (!folder.isEmpty()) {
                edit->setText(folder);
                field = StdStr(folder);
                changed();
            }
        });
        layout->addWidget(edit);
        layout->addWidget(browse);
        return row;
    }

  private:
    QWidget* page_;
    QFormLayout* form_;
    // A reference to the dialog's own list, shared by the builders of all pages, so that one
    // Reload reaches every bound widget.
    std::vector<std::function<void()>>& loaders_;
    std::function<void()> changed_;
};

// A row of widgets side by side.
QWidget* Row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    // Adding a widget to the layout makes the row its parent. Radio buttons passed together thus
    // become siblings and exclude each other. The stretch at the end keeps the widgets at the
    // left.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) {
        layout->addWidget(w);
    }
    layout->addStretch();
    return row;
}

QLabel* Label(std::string_view key, QWidget* parent) {
    return new QLabel(Tr(key), parent);
}

}  // namespace

// The order matters. controls_ is filled before Build, as the pages bind references to its fields;
// Build comes before Reload, which runs the loaders that Build registered; and the resize needs
// the finished tab bar. readOnly_ must be known by then as well, since both the caption and Build
// use it.
ServerOptionsDialog::ServerOptionsDialog(ConsoleSession& session,
                                         const TestMailRecipients& recipients,
                                         const IdentityServices& identity, QWidget* parent)
    : QDialog(parent),
      session_(session),
      controls_(LoadOptionsControls(session.options, session.sspiTargets, recipients)),
      readOnly_(session.serverInfo.mirrorRole == kMirrorRoleMirror) {
    setObjectName(QStringLiteral("frmServerOptions"));
    SetHelpKeyword(this, QStringLiteral("server-options"));
    // A server without a name of its own is shown by its address.
    const std::string server =
        !session.serverName.empty() ? session.serverName : session.serverInfo.address;
    setWindowTitle(QStr(ServerOptionsCaption(server, readOnly_)));
    Build(identity);
    Reload();
    // Wide enough for all ten tabs side by side.
    resize(std::max(width(), pages_->tabBar()->sizeHint().width() + 40), height());
}

// Copies controls_ into the widgets, in the order the pages registered their loaders. Call it
// after changing controls_ from outside the widgets.
void ServerOptionsDialog::Reload() {
    for (const auto& load : loaders_) {
        load();
    }
    // Needed even though widget signals already run the rules: a load that changes nothing emits
    // no signal. A field that is false, loaded into a fresh unchecked box, would otherwise leave
    // its dependent widgets enabled.
    ApplyEnables();
}

// Works out the rules from controls_ in one go, then applies them through pointers to members:
// seKeepAliveTime, for instance, takes the value of keepAliveBoxes. Each edit made through a
// PageBuilder widget ends up here. Enabling a widget changes no value, so this does not trigger
// itself again.
void ServerOptionsDialog::ApplyEnables() {
    const ServerOptionsEnables e = OptionsEnableRules(controls_);
    for (const auto& [widget, rule] : enables_) {
        widget->setEnabled(e.*rule);
    }
    // A row's caption is dimmed with the option it names: with the field,
    // or with every input of a field that is a row of several.
    for (QLabel* label : findChildren<QLabel*>()) {
        QWidget* field = label->buddy();
        if (field == nullptr) {
            continue;
        }
        bool enabled = field->isEnabled();
        if (enabled && field->layout() != nullptr) {
            const QList<QWidget*> inputs = field->findChildren<QWidget*>();
            enabled = inputs.isEmpty() ||
                      std::any_of(inputs.begin(), inputs.end(), [](const QWidget* input) {
                          return input->focusPolicy() != Qt::NoFocus && input->isEnabled();
                      });
        }
        label->setEnabled(enabled);
    }
}

// Tabs appear in the order of these calls. The Azure and OpenID Connect pages must come after
// identities_ is created, because they take their lists out of it.
void ServerOptionsDialog::Build(const IdentityServices& identity) {
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pcOptions"));
    layout->addWidget(pages_);
    BuildGeneralPage();
    BuildConnectionsPage();
    BuildLoggingPage();
    BuildBackupsPage();
    BuildAdditionalPage();
    BuildEmailPage();
    BuildTwoFactorPage();
    BuildDirectoryPage();
    // The two lists change the server at once, as their buttons are used;
    // each goes to its own page.
    identities_ = new IdentityLists(session_, identity.requests, identity.browser,
                                    identity.consoleClientId, identity.http, this);
    if (!identity.entraAuthority.empty()) {
        // An empty authority leaves the address that the Graph object already has.
        identities_->Graph().IdentityAddress = identity.entraAuthority;
    }
    // The object stays a child of the dialog but sits in no layout, so unhidden it would be drawn
    // over the dialog's corner. Its two lists become visible again once the pages take them over
    // as their own children.
    identities_->setVisible(false);
    BuildAzurePage();
    BuildOidcPage();

    QDialogButtonBox* buttons = DialogButtons(this);
    layout->addWidget(buttons);
    if (readOnly_) {
        // A mirror takes its options from its principal.
        for (int i = 0; i < pages_->count(); ++i) {
            // Disabling the pages rather than the tab widget keeps the tabs usable, so the
            // settings can still be read. ApplyEnables runs later and may enable single widgets,
            // but a child of a disabled page stays disabled.
            pages_->widget(i)->setEnabled(false);
        }
        // Cancel is left as the way out, so nothing edited here can reach the save step.
        buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    }
}

// Returns an empty page; the PageBuilder made on it installs the form layout.
QWidget* ServerOptionsDialog::AddPage(std::string_view titleKey) {
    auto* widget = new QWidget(pages_);
    pages_->addTab(widget, Tr(titleKey));
    return widget;
}

void ServerOptionsDialog::Enable(QWidget* widget, bool ServerOptionsEnables::*rule) {
    // The pair has no effect until the next ApplyEnables. For widgets registered while building,
    // that is the Reload at the end of the constructor.
    enables_.emplace_back(widget, rule);
}

// Sets the pattern for the pages below: a builder whose changes run ApplyEnables, a short name for
// controls_, and one Enable call for each widget that depends on another setting. The lambdas may
// keep references into c because it names a member, not a local.
void ServerOptionsDialog::BuildGeneralPage() {
    PageBuilder p(AddPage("tabGeneral"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    f->addRow(Label("optServerLanguage", p.Page()),
              p.Combo(c.language, Names(option_names::kLanguages), "cbLanguage"));
    f->addRow(Label("optClientsPort", p.Page()), p.Spin(c.portNumber, kPort, "sePortNumber"));
    f->addRow(Label("optServerManagerPort", p.Page()), p.Spin(c.portSrvMan, kPort, "sePortSrvMan"));
    QCheckBox* ssl = p.Check(c.useServerSSL, Tr("optUseServerSsl"), "chkUseServerSSL");
    // Shows the state only. No rule is registered for this box, so ApplyEnables never turns it on;
    // the certificate is changed through the button beside it. The REST box below works the same
    // way.
    ssl->setEnabled(false);
    auto* install = new QPushButton(Tr("optInstallCertificate"), p.Page());
    install->setObjectName(QStringLiteral("btnInstallCertificate"));
    f->addRow(Row(p.Page(), {ssl, install}));
    f->addRow(Label("optInternetProtocol", p.Page()),
              p.Combo(c.ipv, Names(option_names::kIpVersions), "cbServerIPV"));
    f->addRow(p.Check(c.keepAlive, Tr("optKeepAlive"), "chkKeepAlive"));
    QSpinBox* kaTime = p.Spin(c.keepAliveMinutes, kKeepAlive, "seKeepAliveTime");
    QSpinBox* kaInterval = p.Spin(c.keepAliveInterval, kKeepAlive, "seKeepAliveInterval");
    Enable(kaTime, &E::keepAliveBoxes);
    Enable(kaInterval, &E::keepAliveBoxes);
    f->addRow(Label("optKeepAliveTime", p.Page()), kaTime);
    f->addRow(Label("optKeepAliveInterval", p.Page()), kaInterval);
    f->addRow(Label("optServerName", p.Page()), p.Edit(c.serverName, "edtServerName"));
    f->addRow(Label("optStorageFolder", p.Page()), p.Folder(c.storageDir, "edtStorageFolder"));
    QCheckBox* rest = p.Check(c.useSSLforREST, Tr("optUseRestSsl"), "chkUseSSLforREST");
    rest->setEnabled(false);
    auto* installRest = new QPushButton(Tr("optInstallCertificate"), p.Page());
    installRest->setObjectName(QStringLiteral("btnInstallCertificateREST"));
    f->addRow(Row(p.Page(), {rest, installRest}));
    f->addRow(Label("optOriginUrl", p.Page()), p.Edit(c.accessOrigin, "edtAccessOrigin"));
    f->addRow(Label("optPortNumber", p.Page()), p.Spin(c.portREST, kPort, "sePortREST"));
    for (auto [button, clientPort] : {std::pair{install, true}, std::pair{installRest, false}}) {
        const bool forClient = clientPort;
        connect(button, &QPushButton::clicked, this, [this, forClient] {
            // The new paths go straight into session_.options and not through controls_, so
            // comparing the controls cannot reveal the change. The flag records it for the restart
            // question. Once set it stays set, even if the certificate dialog is opened again and
            // nothing is changed.
            if (ShowInstallCertificateDialog(this, session_.options, forClient)) {
                certificateChanged_ = true;
            }
        });
    }
}

void ServerOptionsDialog::BuildConnectionsPage() {
    PageBuilder p(AddPage("optPageConnections"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    auto* mode = new QGroupBox(Tr("optNewConnection"), p.Page());
    auto* modeLayout = new QVBoxLayout(mode);
    // The position in this array is the stored value: 0 is optDenyNew, 1 is optCloseExisting and 2
    // is optAllowMultiple.
    const std::string_view modes[] = {"optDenyNew", "optCloseExisting", "optAllowMultiple"};
    for (int i = 0; i < 3; ++i) {
        modeLayout->addWidget(p.Radio(c.disconnectMode, i, Tr(modes[i]), "rgDisconnectMode"));
    }
    f->addRow(mode);
    QSpinBox* interval =
        p.Spin(c.autoDisconnectInterval, kAutoDisconnect, "seAutoDisconnectClientsInterval");
    Enable(interval, &E::autoDisconnectBoxes);
    // The check box takes the label side of the row, so it acts as the caption of the number it
    // switches.
    f->addRow(p.Check(c.autoDisconnect, Tr("optAutoDisconnect"), "chkAutoDisconnectClients"),
              interval);
    QCheckBox* closeDb = p.Check(c.closeDBbyDisconnect, Tr("optCloseDb"), "chkCloseDBbyDisconnect");
    Enable(closeDb, &E::autoDisconnectBoxes);
    f->addRow(closeDb);
    auto* auth = new QGroupBox(Tr("optSupportedAuth"), p.Page());
    auto* authLayout = new QVBoxLayout(auth);
    authLayout->addWidget(p.Check(c.useCredentials, Tr("optUseCredentials"), "chkUseCredentials"));
    authLayout->addWidget(p.Check(c.useSingleSignOn, Tr("optUseSso"), "chkUseSingleSignOn"));
    authLayout->addWidget(p.Check(c.useAzure, Tr("optAzureAd"), "chkUseAzureAD"));
    authLayout->addWidget(p.Check(c.useOidc, Tr("optOpenIdConnect"), "chkUseOidc"));
    f->addRow(auth);
    auto* clients = new QGroupBox(Tr("optSupportedClients"), p.Page());
    auto* clientsLayout = new QGridLayout(clients);
    // Platform names read the same in every language; only the web
    // client is described.
    const std::pair<bool*, QString> kinds[] = {
        {&c.supportWindows, QStr(option_names::kWindows)},
        {&c.supportWindowsCE, QStr(option_names::kWindowsCE)},
        {&c.supportAndroid, QStr(option_names::kAndroid)},
        {&c.supportMacOS, QStr(option_names::kMacOS)},
        {&c.supportWebClient, Tr("optWebClient")},
        {&c.supportIOS, QStr(option_names::kIOS)}};
    int i = 0;
    for (const auto& [field, text] : kinds) {
        // Fills the grid three to a row: the fourth entry, i = 3, goes to row 1, column 0. The
        // array is local, but Check binds the field behind the pointer, which belongs to
        // controls_.
        clientsLayout->addWidget(p.Check(*field, text, "chkSupport"), i / 3, i % 3);
        ++i;
    }
    f->addRow(clients);
}

void ServerOptionsDialog::BuildLoggingPage() {
    PageBuilder p(AddPage("optPageLogging"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    f->addRow(Label("optLogsFolder", p.Page()), p.Folder(c.logsFolder, "edtLogsFolder"));
    f->addRow(Label("optMaxFileSize", p.Page()), p.Spin(c.maxLogSize, kMaxLogSize, "seMaxLogSize"));
    // The row number is stored, so 2 means optDaily and 4 means optMonthly.
    f->addRow(Label("optNewLogFile", p.Page()),
              p.Combo(c.newLogFile,
                      Items({"optLogSameFile", "optLogEveryStart", "optDaily", "optWeekly",
                             "optMonthly"}),
                      "cbNewLogFile"));
    // These two are bound by hand because they share one bool, while Radio writes an integer.
    auto* never = new QRadioButton(Tr("optNever"), p.Page());
    never->setObjectName(QStringLiteral("rbLogNeverDelete"));
    auto* keep = new QRadioButton(Tr("optKeepLatest"), p.Page());
    keep->setObjectName(QStringLiteral("rbLogKeepLast"));
    // Setting both buttons matters on a reload to false: Qt refuses to uncheck keep while it is
    // the checked one, and it is checking never that releases it.
    loaders_.emplace_back([never, keep, &c] {
        keep->setChecked(c.logKeepLastOn);
        never->setChecked(!c.logKeepLastOn);
    });
    // One connection is enough. Choosing never unchecks keep, since both sit in the same row, and
    // that arrives here as toggled(false).
    connect(keep, &QRadioButton::toggled, this, [this, &c](bool on) {
        c.logKeepLastOn = on;
        ApplyEnables();
    });
    QSpinBox* keepLast = p.Spin(c.logKeepLast, kLogKeepLast, "seLogKeepLast");
    Enable(keepLast, &E::logKeepLast);
    f->addRow(Label("optDeleteOldLogs", p.Page()), Row(p.Page(), {never, keep, keepLast}));
    f->addRow(p.Check(c.sysLog, Tr("optSysLog"), "chkSysLog"));
    QLineEdit* address = p.Edit(c.sysLogAddress, "edtSysLogAddress");
    QLineEdit* port = p.Digits(c.sysLogPort, "edtSysLogPort");
    QComboBox* protocol =
        p.Combo(c.sysLogProtocol, Names(option_names::kSysLogProtocols), "cbSysLogProtocol");
    QComboBox* format =
        p.Combo(c.sysLogFormat, Names(option_names::kSysLogFormats), "cbSysLogFormat");
    // The casts give the braced list a single element type; line edits and combo boxes mixed would
    // not compile in a range-based for.
    for (QWidget* w : {static_cast<QWidget*>(address), static_cast<QWidget*>(port),
                       static_cast<QWidget*>(protocol), static_cast<QWidget*>(format)}) {
        Enable(w, &E::sysLogBoxes);
    }
    f->addRow(Label("optServer", p.Page()), Row(p.Page(), {address, port}));
    f->addRow(Label("optProtocol", p.Page()), protocol);
    f->addRow(Label("optLogFormat", p.Page()), format);
}

void ServerOptionsDialog::BuildBackupsPage() {
    PageBuilder p(AddPage("optPageBackups"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    f->addRow(Label("optBackupFolder", p.Page()), p.Folder(c.backupsFolder, "edtBackupFolder"));
    f->addRow(p.Check(c.autoBackup, Tr("optEveryStartup"), "ckbAutoBackup"));
    // The stored values start at 1, so weekly is 3. With a field of 0, all four buttons start
    // unchecked.
    f->addRow(Row(p.Page(), {p.Radio(c.backupRegular, 1, Tr("optHourly"), "rbBackupHourly"),
                             p.Radio(c.backupRegular, 2, Tr("optDaily"), "rbBackupDaily"),
                             p.Radio(c.backupRegular, 3, Tr("optWeekly"), "rbBackupWeekly"),
                             p.Radio(c.backupRegular, 4, Tr("optMonthly"), "rbBackupMonthly")}));
    QSpinBox* hours = p.Spin(c.backupHours, kBackupHours, "seBackupHours");
    QTimeEdit* from = p.Time(c.backupFrom, "dtBackupFrom");
    QTimeEdit* to = p.Time(c.backupTo, "dtBackupTo");
    // The interval and both ends of the daily time window depend on one rule and are switched
    // together.
    for (QWidget* w :
         {static_cast<QWidget*>(hours), static_cast<QWidget*>(from), static_cast<QWidget*>(to)}) {
        Enable(w, &E::hourlyBoxes);
    }
    f->addRow(
        Label("optEveryHours", p.Page()),
        Row(p.Page(), {hours, Label("optFrom", p.Page()), from, Label("optTo", p.Page()), to}));
    QSpinBox* months = p.Spin(c.deleteOldBackups, kDeleteOldBackups, "seDeleteOldBackup");
    Enable(months, &E::deleteOldBackups);
    f->addRow(p.Check(c.deleteOldBackupsOn, Tr("optDeleteOldBackups"), "chkDeleteOldBackup"),
              months);
    QSpinBox* limit = p.Spin(c.limitBackups, kLimitBackups, "seLimitNumberBackups");
    Enable(limit, &E::limitBackups);
    f->addRow(p.Check(c.limitBackupsOn, Tr("optLimitBackups"), "chkLimitNumberBackups"), limit);
    f->addRow(Label("optBackupLog", p.Page()), p.Edit(c.backupLog, "edtBackupLog"));
}

void ServerOptionsDialog::BuildAdditionalPage() {
    PageBuilder p(AddPage("optPageAdditional"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    f->addRow(Label("optLockTimeout", p.Page()),
              p.Spin(c.lockEntryTimeout, kLockEntryTimeout, "seLockEntryTimeout"));
    f->addRow(p.Check(c.autoCreatePrivateDB, Tr("optAutoCreatePrivate"), "chkAutoCreatePrivateDB"));
    f->addRow(p.Check(c.autoDeletePrivateDB, Tr("optAutoDeletePrivate"), "chkAutoDeletePrivateDB"));
    f->addRow(p.Check(c.failedLoginsOn, Tr("optFailedLogins"), "chkFailedLogins"));
    QSpinBox* failed = p.Spin(c.failedLogins, kFailedLogins, "seFailedLogins");
    Enable(failed, &E::failedLogins);
    f->addRow(Label("optLoginAttempts", p.Page()), failed);
    f->addRow(p.Check(c.ipCheckerOn, Tr("optIpChecker"), "chkIpChecker"));
    QSpinBox* attempts = p.Spin(c.ipLoginAttempts, kIpLoginAttempts, "seIpLoginAttempts");
    QSpinBox* within = p.Spin(c.ipLoginInterval, kIpLoginInterval, "seIpLoginInterval");
    QSpinBox* unblock = p.Spin(c.ipUnblockAfter, kIpUnblockAfter, "seIpUnblockAfter");
    // One rule covers all three numbers of the IP check, which make sense only together.
    for (QSpinBox* w : {attempts, within, unblock}) {
        Enable(w, &E::ipChecker);
    }
    // The same caption is used twice on this page: the box further up edits failedLogins, this one
    // ipLoginAttempts.
    f->addRow(Label("optLoginAttempts", p.Page()), attempts);
    f->addRow(Label("optWithinMinutes", p.Page()), within);
    f->addRow(Label("optUnblockAfter", p.Page()), unblock);
}

void ServerOptionsDialog::BuildEmailPage() {
    PageBuilder p(AddPage("optPageEmail"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    f->addRow(Label("optEmailAddress", p.Page()), p.Edit(c.senderEmail, "edtSenderEmail"));
    f->addRow(Label("optSenderName", p.Page()), p.Edit(c.senderName, "edtSenderName"));
    f->addRow(Label("optAddress", p.Page()), p.Edit(c.smtpServer, "edtSMTPServer"));
    f->addRow(Label("optPort", p.Page()), p.Digits(c.smtpPort, "edtSMTPPort"));
    f->addRow(p.Check(c.smtpAuth, Tr("optSmtpAuth"), "chkSMTP"));
    QLineEdit* account = p.Edit(c.smtpAccount, "edtSMTPAccount");
    QLineEdit* password = p.Password(c.smtpPassword, "edtSMTPPassword");
    Enable(account, &E::smtpCredentials);
    Enable(password, &E::smtpCredentials);
    f->addRow(Label("optAccount", p.Page()), account);
    f->addRow(Label("upPassword", p.Page()), password);
    f->addRow(p.Check(c.useSSL, Tr("optUseSsl"), "chkUseSSL"));
    // The position of each key is the stored level: 0 for optNoTls up to 3 for optExplicitTls.
    QComboBox* tls =
        p.Combo(c.useTLS, Items({"optNoTls", "optImplicitTls", "optRequireTls", "optExplicitTls"}),
                "cbUseTLS");
    QComboBox* version = p.Combo(c.sslVersion, Names(option_names::kSslVersions), "cbUseTLS2");
    Enable(tls, &E::tlsCombos);
    Enable(version, &E::tlsCombos);
    f->addRow(Label("optTlsLevel", p.Page()), tls);
    f->addRow(Label("optProtocol", p.Page()), version);
    // Built by hand because Combo stores a row number, while this box has to yield the text
    // itself, including an address that is not in the list.
    auto* recipient = new QComboBox(p.Page());
    recipient->setObjectName(QStringLiteral("cbRecipient"));
    recipient->setEditable(true);
    // Room for a whole address.
    recipient->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    recipient->setMinimumContentsLength(28);
    loaders_.emplace_back([recipient, &c] {
        recipient->clear();
        for (const std::string& r : c.recentRecipients) {
            recipient->addItem(QStr(r));
        }
        recipient->setEditText(QStr(c.recipient));
    });
    connect(recipient, &QComboBox::editTextChanged, this,
            [&c](const QString& text) { c.recipient = StdStr(text); });
    auto* test = new QPushButton(Tr("optSendTestMail"), p.Page());
    test->setObjectName(QStringLiteral("btnTestSMTP"));
    f->addRow(Label("optRecipient", p.Page()), Row(p.Page(), {recipient, test}));
    // Sends the test with the settings as they stand in the dialog, saved or not. Both checks
    // return before anything is sent, so a bad address or an unknown password costs only a
    // message.
    connect(test, &QPushButton::clicked, this, [this, test, recipient, &c] {
        const std::string to = StdStr(recipient->currentText().trimmed());
        if (!IsValidEmail(to)) {
            QMessageBox::warning(this, windowTitle(), Tr("optInvalidEmail"));
            recipient->setFocus();
            return;
        }
        // Only matters when the mail server wants a login; without smtpAuth the test goes ahead
        // whatever the password field holds.
        if (c.smtpAuth && std::string_view(c.smtpPassword) == kServerSecretPlaceholder) {
            // The stored password stays on the server; the console cannot use it.
            QMessageBox::warning(this, windowTitle(), Tr("optTestMailPassword"));
            return;
        }
        // SendTestMail returns only with its result, so the window does not react meanwhile; the
        // cursor shows the wait. It is restored before any message box opens, as the override
        // would apply to that box too.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        test->setEnabled(false);
        const TestMailResult result = SendTestMail(MailSettingsOf(c), to);
        QApplication::restoreOverrideCursor();
        test->setEnabled(true);
        if (!result.sent) {
            QMessageBox::warning(this, windowTitle(),
                                 Tr("optTestMailError").arg(QStr(result.message)));
            return;
        }
        QMessageBox::information(this, windowTitle(), Tr("optTestMailSent").arg(QStr(to)));
        // Avoids a duplicate row. findText compares whole texts and minds the case by default, so
        // the same address in other capitals counts as new.
        if (recipient->findText(QStr(to)) < 0) {
            recipient->insertItem(0, QStr(to));
        }
        // The list belongs to controls_, so the address outlasts this dialog only if the dialog is
        // accepted.
        RememberRecipient(c.recentRecipients, to);
    });
}

void ServerOptionsDialog::BuildTwoFactorPage() {
    PageBuilder p(AddPage("optPage2FA"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    f->addRow(p.Check(c.twoFactorEnabled, Tr("opt2FAEnable"), "chkTwoFactorEnabled"));
    auto* modes = new QGroupBox(Tr("opt2FAMode"), p.Page());
    auto* modesLayout = new QVBoxLayout(modes);
    // The three modes are stored as 0, 1 and 2, in the order shown.
    modesLayout->addWidget(p.Radio(c.twoFactorMode, 0, Tr("opt2FATotp"), "chkTwoFactorTOTPMode"));
    modesLayout->addWidget(p.Radio(c.twoFactorMode, 1, Tr("opt2FAEmail"), "chkTwoFactorEmailMode"));
    modesLayout->addWidget(p.Radio(c.twoFactorMode, 2, Tr("opt2FAFido2"), "chkTwoFactorFido2Mode"));
    QCheckBox* trust = p.Check(c.tokenExpiryOn, Tr("opt2FATrust"), "chkTwoFactorTokenExpiry");
    QSpinBox* trustBox = p.Spin(c.tokenExpiry, kTokenExpiry, "seTwoFactorTokenExpiry");
    modesLayout->addWidget(Row(modes, {trust, trustBox}));
    QSpinBox* code = p.Spin(c.codeExpiry, kCodeExpiry, "seTwoFactorCodeExpiry");
    modesLayout->addWidget(Row(modes, {Label("opt2FACodeExpiry", modes), code}));
    // Two levels of rules meet here. While the group is disabled everything in it is disabled too,
    // whatever the rules for trustBox and code say; those two count only once the group is
    // enabled.
    Enable(modes, &E::twoFactorModes);
    Enable(trustBox, &E::tokenExpiry);
    Enable(code, &E::codeExpiry);
    f->addRow(modes);
}

void ServerOptionsDialog::BuildDirectoryPage() {
    PageBuilder p(AddPage("optPageAD"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    // Stores the row number, so 0 is impIgnore, 1 is impDisable and 2 is acUserDelete. The Azure
    // page uses the same three choices for its own field.
    f->addRow(Label("optAdNotFound", p.Page()),
              p.Combo(c.adSyncAction, Items({"impIgnore", "impDisable", "acUserDelete"}),
                      "cbADSyncAction"));
    QSpinBox* interval = p.Spin(c.autoSyncIntervalAD, kSyncInterval, "seAutoSyncIntervalAD");
    Enable(interval, &E::autoSyncADInterval);
    f->addRow(p.Check(c.autoSyncAD, Tr("optAutoSyncAd"), "chkAutoSyncAD"),
              Row(p.Page(), {interval, Label("optMinutesShort", p.Page())}));
    f->addRow(Label("optProtocol", p.Page()),
              p.Combo(c.adProtocol, Names(option_names::kAdProtocols), "cbADProtocol"));
    f->addRow(Label("optSspiMode", p.Page()),
              p.Combo(c.sspiPackage, Names(option_names::kSspiPackages), "cbSSPIPackage"));
    auto* spn = new QComboBox(p.Page());
    spn->setObjectName(QStringLiteral("cbSSPITarget"));
    spn->setEditable(true);
    loaders_.emplace_back([spn, &c] {
        spn->clear();
        for (const std::string& t : c.sspiTargets) {
            spn->addItem(QStr(t));
        }
        spn->setEditText(QStr(c.sspiTarget));
    });
    connect(spn, &QComboBox::editTextChanged, this,
            [&c](const QString& text) { c.sspiTarget = StdStr(text); });
    f->addRow(Label("optSpn", p.Page()), spn);
}

void ServerOptionsDialog::BuildAzurePage() {
    PageBuilder p(AddPage("optAzureAd"), loaders_, [this] { ApplyEnables(); });
    ServerOptionsControls& c = controls_;
    using E = ServerOptionsEnables;
    using namespace option_ranges;
    QFormLayout* f = p.Form();
    // Takes the whole panel around the list, not only the list. Adding it to the form moves it
    // from the hidden identities_ to this page. What is done in it does not pass through
    // controls_, so Cancel does not take it back.
    QWidget* tenants = identities_->TenantList()->parentWidget();
    tenants->setObjectName(QStringLiteral("lvAzureTenants"));
    f->addRow(tenants);
    QSpinBox* interval = p.Spin(c.autoSyncIntervalAzure, kSyncInterval, "seAutoSyncIntervalAzure");
    Enable(interval, &E::autoSyncAzureInterval);
    f->addRow(p.Check(c.autoSyncAzure, Tr("optAutoSyncAzure"), "chkAutoSyncAzure"), interval);
    f->addRow(Label("optAzureNotFound", p.Page()),
              p.Combo(c.azureSyncAction, Items({"impIgnore", "impDisable", "acUserDelete"}),
                      "cbAzureSyncAction"));
}

// Nothing on this page is bound to controls_: the builder only supplies the form, and the panel is
// moved over as on the Azure page.
void ServerOptionsDialog::BuildOidcPage() {
    PageBuilder p(AddPage("optOpenIdConnect"), loaders_, [this] { ApplyEnables(); });
    QWidget* providers = identities_->ProviderList()->parentWidget();
    providers->setObjectName(QStringLiteral("lvOidcProviders"));
    p.Form()->addRow(providers);
}

// Returns false on Cancel and then leaves recipients and restartNeeded as they were. On true, the
// edits are in session.options but nothing has been sent yet; that is the caller's part.
bool ShowServerOptionsDialog(QWidget* parent, ConsoleSession& session,
                             TestMailRecipients& recipients, const IdentityServices& identity,
                             bool& restartNeeded) {
    ServerOptionsDialog dialog(session, recipients, identity, parent);
    const std::shared_ptr<TCRVUserObject> me = session.users.FindByID(session.myId);
    new EditWatch(dialog);
    // The same dialog object is run again after a No, which is why the edits are still in its
    // widgets.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        // No goes back to the settings as they were edited.
        const std::string warning =
            SecondFactorLockOutWarning(session.options, dialog.Controls(), me.get());
        // An empty warning ends the loop without a question. No is the default button, so pressing
        // Enter by habit leads back to the settings instead of accepting the risk.
        if (warning.empty() || QMessageBox::warning(&dialog, dialog.windowTitle(), QStr(warning),
                                                    QMessageBox::Yes | QMessageBox::No,
                                                    QMessageBox::No) == QMessageBox::Yes) {
            break;
        }
    }
    // The save must stay on the left of the ||. With CertificateChanged() first, a changed
    // certificate would end the evaluation there, and the options would never be saved.
    restartNeeded =
        SaveOptionsControls(dialog.Controls(), session.options, recipients).restartRequired ||
        dialog.CertificateChanged();
    return true;
}

// Edits one of two sets of values: the client port's or the REST port's. The result tells whether
// a value changed, not whether OK was pressed, so OK with no edits returns false and callers send
// nothing.
bool ShowInstallCertificateDialog(QWidget* parent, ServerOptionValues& values, bool forClientPort) {
    // References, so the writes at the end land in the caller's values. Until then the widgets
    // hold their own copies, and Cancel leaves everything as it was.
    std::string& cert = forClientPort ? values.SSLCertFile : values.SSLCertFileREST;
    std::string& key = forClientPort ? values.SSLKeyFile : values.SSLKeyFileREST;
    SecureString& password =
        forClientPort ? values.SSLKeyFilePassword : values.SSLKeyFilePasswordREST;

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmInstallCertificate"));
    SetHelpKeyword(&dialog, QStringLiteral("server-options"));
    dialog.setWindowTitle(Tr("optInstallCertificate"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(Tr("optInstallCertHeading"), &dialog);
    layout->addWidget(heading);
    auto* form = new QFormLayout();
    layout->addLayout(form);
    const QString pemFilter = Tr("optPemFilter");
    const QString filter = Tr("optPfxFilter") + QStringLiteral(";;") + pemFilter +
                           QStringLiteral(";;") + Tr("optAllFilesFilter");
    // Builds a path edit with its browse button. The path is meant for the server, as the tooltip
    // says, while the file dialog browses the computer the console runs on; a path that exists
    // only on the server has to be typed.
    const auto pathRow = [&](QLineEdit* edit, const QString& hint) {
        edit->setToolTip(hint + QStringLiteral(" ") + Tr("optServerPathHint"));
        auto* browse = new QPushButton(QStringLiteral("..."), &dialog);
        browse->setMaximumWidth(32);
        QObject::connect(browse, &QPushButton::clicked, &dialog,
                         [&dialog, edit, filter, pemFilter] {
                             // Goes in as the filter chosen at first, PEM, even though the PFX
                             // filter is listed before it.
                             QString selected = pemFilter;
                             const QString file = QFileDialog::getOpenFileName(
                                 &dialog, QString(), edit->text(), filter, &selected);
                             if (!file.isEmpty()) {
                                 edit->setText(file);
                             }
                         });
        return Row(&dialog, {edit, browse});
    };
    auto* certEdit = new QLineEdit(QStr(cert), &dialog);
    certEdit->setObjectName(QStringLiteral("edtCertificate"));
    certEdit->setMinimumWidth(320);
    auto* keyEdit = new QLineEdit(QStr(key), &dialog);
    keyEdit->setObjectName(QStringLiteral("edtKeyFile"));
    keyEdit->setMinimumWidth(320);
    auto* passwordEdit = new QLineEdit(QStr(std::string_view(password)), &dialog);
    passwordEdit->setObjectName(QStringLiteral("edtPassword"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(Tr("optCertPath"), pathRow(certEdit, Tr("optCertPathHint")));
    form->addRow(Tr("optKeyPath"), pathRow(keyEdit, Tr("optKeyPathHint")));
    form->addRow(Tr("upPassword"), passwordEdit);
    // DialogButtons is not used here, since it would close the dialog on OK before the files are
    // checked.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    CaptionButtons(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Files this computer can read are checked before they go to the server.
    QObject::connect(
        buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, certEdit, keyEdit, passwordEdit] {
            QByteArray secret = passwordEdit->text().toUtf8();
            // The server's placeholder stands for a password this
            // console does not know: nothing to check with.
            const bool known =
                std::string_view(secret.constData(), secret.size()) != kServerSecretPlaceholder;
            // With the placeholder in the box the files are not read at all. Otherwise a right
            // certificate and key would be reported as wrong, only because the console does not
            // know their password.
            const CertificateCheck check =
                !known ? CertificateCheck{}
                       : CheckCertificateFiles(StdStr(certEdit->text()), StdStr(keyEdit->text()),
                                               std::string_view(secret.constData(), secret.size()));
            // Comes after the check, which reads the password through a view of these bytes.
            secret.fill('\0');
            if (!check.error.empty()) {
                QMessageBox::warning(&dialog, dialog.windowTitle(), QStr(check.error));
                // Returning without accept() keeps the dialog open with its entries, ready to be
                // corrected.
                return;
            }
            dialog.accept();
        });
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    // Only the certificate path is required; the key path and the password may stay empty.
    const auto update = [ok, certEdit] { ok->setEnabled(!certEdit->text().isEmpty()); };
    // textChanged and not textEdited, because browsing fills the edit with setText, and OK has to
    // follow that as well.
    QObject::connect(certEdit, &QLineEdit::textChanged, &dialog, update);
    // Sets the state for the text the edit started with, which was there before the connection.
    update();
    new EditWatch(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Each value is compared before it is written. Typing the same path again leaves this false; a
    // new key path alone makes it true.
    bool changed = false;
    if (const std::string text = StdStr(certEdit->text()); text != cert) {
        cert = text;
        changed = true;
    }
    if (const std::string text = StdStr(keyEdit->text()); text != key) {
        key = text;
        changed = true;
    }
    QByteArray utf8 = passwordEdit->text().toUtf8();
    // A box still showing the server's placeholder equals the stored value, so the password is
    // neither replaced nor counted as a change.
    if (const std::string_view text(utf8.constData(), utf8.size());
        text != std::string_view(password)) {
        password = SecureString(text);
        changed = true;
    }
    // Has to wait until the view above has been compared and stored.
    utf8.fill('\0');
    return changed;
}

// Returns true on every OK, whether or not something was edited, and writes to mirror only then.
bool ShowMirrorSettingsDialog(QWidget* parent, MirrorSettingsValues& mirror) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmMirrorSettings"));
    SetHelpKeyword(&dialog, QStringLiteral("server-mirroring"));
    dialog.setWindowTitle(Tr("acMirrorSettings"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout();
    layout->addLayout(form);
    auto* role = new QComboBox(&dialog);
    role->setObjectName(QStringLiteral("cbMirrorStatus"));
    role->addItems(Items({"optNoMirroring", "optPrincipal", "optMirror"}));
    // The row number is the role: 0 for none, 1 for principal, 2 for mirror. A value outside that
    // range, such as 5, is shown as 0 and is also stored as 0 if the user presses OK.
    role->setCurrentIndex(mirror.mirrorRole >= 0 && mirror.mirrorRole <= 2 ? mirror.mirrorRole : 0);
    form->addRow(Tr("optServerRole"), role);
    auto* group = new QGroupBox(Tr("optMirrorAddresses"), &dialog);
    auto* groupForm = new QFormLayout(group);
    const auto endpoint = [&](const std::string& address, int port, const char* name) {
        auto* edit = new QLineEdit(QStr(address), group);
        edit->setObjectName(QString::fromLatin1(name) + Tr("edServer"));
        edit->setPlaceholderText(Tr("edServer"));
        auto* spin = new QSpinBox(group);
        spin->setObjectName(QString::fromLatin1(name) + Tr("edPort"));
        // The range must come before the value, as a new spin box would cut any port above 99.
        spin->setRange(option_ranges::kMirrorPorts.min, option_ranges::kMirrorPorts.max);
        spin->setValue(port);
        spin->setToolTip(Tr("edPort"));
        return std::pair{edit, spin};
    };
    const auto principalRow = endpoint(mirror.principalAddress, mirror.principalPort, "principal");
    const auto mirrorRow = endpoint(mirror.mirrorAddress, mirror.mirrorPort, "mirror");
    QLineEdit* principal = principalRow.first;
    QSpinBox* principalPort = principalRow.second;
    QLineEdit* mirrorEdit = mirrorRow.first;
    QSpinBox* mirrorPort = mirrorRow.second;
    auto* principalLabel = new QLabel(Tr("optPrincipalLabel"), group);
    auto* mirrorLabel = new QLabel(Tr("optMirrorLabel"), group);
    groupForm->addRow(principalLabel, Row(group, {principal, principalPort}));
    groupForm->addRow(mirrorLabel, Row(group, {mirrorEdit, mirrorPort}));
    form->addRow(group);
    // For reading only: the text is not copied back into mirror.
    auto* status = new QPlainTextEdit(QStr(mirror.mirrorStatus), &dialog);
    status->setObjectName(QStringLiteral("memStatus"));
    status->setReadOnly(true);
    form->addRow(Tr("IDS_14"), status);
    layout->addWidget(DialogButtons(&dialog));
    // Both addresses matter for either role, so they are switched together and only index 0 dims
    // them. Capturing by value copies the pointers; the widgets belong to the dialog, which is
    // still there when the slot runs.
    const auto update = [=](int index) {
        for (QWidget* w :
             {static_cast<QWidget*>(principal), static_cast<QWidget*>(principalPort),
              static_cast<QWidget*>(mirrorEdit), static_cast<QWidget*>(mirrorPort),
              static_cast<QWidget*>(principalLabel), static_cast<QWidget*>(mirrorLabel)}) {
            w->setEnabled(index > 0);
        }
    };
    QObject::connect(role, &QComboBox::currentIndexChanged, &dialog, update);
    // The role was selected before the connection was made, so the first state has to be set by
    // hand.
    update(role->currentIndex());
    new EditWatch(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // The addresses and ports are stored for role 0 as well: switching mirroring off dims them but
    // does not clear them.
    mirror.mirrorRole = role->currentIndex();
    mirror.principalAddress = StdStr(principal->text());
    mirror.principalPort = principalPort->value();
    mirror.mirrorAddress = StdStr(mirrorEdit->text());
    mirror.mirrorPort = mirrorPort->value();
    return true;
}

namespace {

// Runs the options dialog, then does three things in a fixed order: keep the mail recipients, send
// the options, offer a restart. A failure in the first is only reported; a failure to send skips
// the restart.
void RunServerOptions(ActionHost& host) {
    ConsoleClient& client = host.Client();
    ConsoleSession& session = client.Session();
    ProgramOptions& options = host.Options();
    bool restart = false;
    // Copies of the console's own settings. They go back only after the dialog is accepted, so
    // Cancel leaves options untouched.
    TestMailRecipients recipients{options.recentEmails, options.emailTestRecipient};
    ConsoleRequests requests(client);
    const SignInSettings& signIn = host.SignIn().Settings();
    const IdentityServices identity{requests, host.Browser(), signIn.entraClientId, signIn.http,
                                    signIn.entraAuthority};
    if (!ShowServerOptionsDialog(host.Window(), session, recipients, identity, restart)) {
        return;
    }
    // The recipients are the console's own: kept whatever the server says
    // to the options, and a settings file that cannot be written does not
    // hold the options back.
    options.recentEmails = std::move(recipients.recent);
    options.emailTestRecipient = std::move(recipients.last);
    try {
        // Has its own try block so that a failure here does not jump past the request below.
        host.SaveOptions();
    } catch (const std::exception& e) {
        QMessageBox::warning(host.Window(), Tr("AppTitle"), QStr(e.what()));
    }
    try {
        // session.options already holds the accepted edits at this point, so the request is made
        // from it and not from the dialog.
        SetServerOptions(client, GenerateServerOptions(session.options));
        QCoreApplication::processEvents();
        // Reached only if the request did not throw: a restart is not offered for options that the
        // server refused.
        if (restart && QMessageBox::warning(
                           host.Window(), Tr("AppTitle"), Tr("IDS_166") + "\n" + Tr("IDS_167"),
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
            // The server goes down at once; its reply never comes.
            RestartServer(client);
        }
    } catch (const EAbort&) {
        // An abort goes on to the caller without a message and without fetching the server's data
        // again.
        throw;
    } catch (const std::exception& e) {
        // The refused edits are still in session.options, which is why the error message is
        // followed by a fresh load from the server.
        QMessageBox::warning(host.Window(), Tr("AppTitle"), QStr(e.what()));
        QCoreApplication::processEvents();
        // The server's copy replaces what it refused; a dead connection
        // ends here without a second message.
        try {
            client.GetAllInfo();
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

// Runs the dialog behind one of the options actions. An action not listed here does nothing.
// Except for the server options, which report their own errors, exceptions from the requests pass
// to the caller.
void RunOptionsAction(ActionHost& host, MainAction action) {
    using enum MainAction;
    ConsoleClient& client = host.Client();
    ConsoleSession& session = client.Session();
    switch (action) {
        case acServerOptions:
            RunServerOptions(host);
            break;
        case acMirrorSettings: {
            // Asked from the server each time rather than taken from the session, so the dialog
            // opens with the current role and status.
            MirrorSettingsValues mirror = GetMirrorSettings(client);
            if (ShowMirrorSettingsDialog(host.Window(), mirror)) {
                SetMirrorSettings(client, mirror);
            }
            break;
        }
        case acInstallCertificate:
            // Opened from the menu, the dialog stands alone: the certificate values are sent right
            // away, and only if one of them changed. The last argument picks the client port's
            // set.
            if (ShowInstallCertificateDialog(host.Window(), session.options, true)) {
                SetServerOptions(client, GenerateSSLOptions(session.options));
            }
            break;
        case acInstallCertificateREST:
            // The same dialog on the REST port's set, sent with the request made for those values.
            if (ShowInstallCertificateDialog(host.Window(), session.options, false)) {
                SetServerOptions(client, GenerateRestCertificateOptions(session.options));
            }
            break;
        case acCertificateTools:
            // The result is not used, so no options are sent from here once the wizard closes.
            ShowCertificateToolsDialog(host.Window(), client, session, host.Shell().serverAddress);
            break;
        default:
            break;
    }
}

}  // namespace cv
