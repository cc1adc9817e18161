/*
 * Draws the dashboard as a stack of two cards, the sign-in card at index 0 and the server's status
 * tree at index 1, and picks one by the session's loggedIn flag. The constructor builds both,
 * fills the fields from the shell's last values and then sets the texts. A sign-in copies the
 * fields to the shell and to the flow's settings before ProcessLogin runs, and UpdateStatus then
 * draws the outcome. A typed password stays in its field until a sign-in succeeds, the list is
 * cleared or the view is shown again.
 */
#include "console/widgets/shell/session_views.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "console/client/console_session.h"
#include "console/models/common/console_env.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/shell/connection_problem.h"
#include "console/models/shell/console_shell.h"
#include "console/models/shell/dashboard_model.h"
#include "console/models/shell/navigation_model.h"
#include "console/models/shell/program_options.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/list_table_model.h"
#include "console/widgets/common/password_edit.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/common/text_fit.h"
#include "platform/user_desktop.h"

namespace cv {

DashboardView::DashboardView(ConsoleSession& session, ConsoleShell& shell, SignInFlow& signIn,
                             const MachineSettingsStore* registry, QWidget* parent)
    : BaseListView(shell.sidePanelOpen, parent),
      session_(session),
      shell_(shell),
      signIn_(signIn),
      registry_(registry) {
    setObjectName(QStringLiteral("frmDashboard"));
    // The stack must exist before CreateLoginCard, which parents its card to it. The sign-in card
    // is added first and so gets index 0, the number UpdateStatus and Card() count on.
    cards_ = new QStackedWidget(this);
    cards_->setObjectName(QStringLiteral("CardPanel1"));
    cards_->addWidget(CreateLoginCard());

    status_ = new QTreeWidget(cards_);
    status_->setObjectName(QStringLiteral("vtStatus"));
    status_->setColumnCount(2);
    status_->header()->resizeSection(0, ScaleToDpi(300, logicalDpiX()));
    status_->header()->setStretchLastSection(true);
    // This stops only the user from folding the groups; UpdateStatus still expands them by code.
    status_->setItemsExpandable(false);
    status_->setRootIsDecorated(false);
    status_->setAlternatingRowColors(true);
    status_->setSelectionMode(QAbstractItemView::NoSelection);
    status_->setFocusPolicy(Qt::NoFocus);
    cards_->addWidget(status_);

    CentreLayout()->addWidget(cards_, 1);
    SearchBox()->setEnabled(false);
    SetToolStripVisible(false);
    PopulateIdentityProviders();
    // The card's last values.
    edServer_->setText(QStr(shell_.serverAddress));
    edPort_->setText(QString::number(shell_.serverPort));
    edLogin_->setText(QStr(shell_.loginName));
    // The box has the entries 0 to 3, so a stored mode outside them is moved to the nearest one: 7
    // selects entry 3 instead of clearing the selection.
    cbAuthMode_->setCurrentIndex(std::clamp(static_cast<int>(shell_.loginMode), 0, 3));
    // Called directly, because the box already stands on entry 0 after it was filled: selecting 0
    // again emits no signal, and the rows would not be arranged for that mode.
    AuthModeChanged();
    // Needs every widget of both cards in place. The qualified name shows that this class's
    // version runs, as a virtual call in a constructor does not reach a derived class.
    DashboardView::RetranslateUi();
}

// Sets the texts again without touching what the user typed or chose. It ends in UpdateStatus
// because the title, the status line and the tree rows are texts made there.
void DashboardView::RetranslateUi() {
    BaseListView::RetranslateUi();
    status_->setHeaderLabels({Tr("colKey"), Tr("colValue")});
    lblLoginTitle_->setText(Tr("lblLoginTitle"));
    // The entries were added empty, and only their texts change here, so the selected mode
    // survives a change of language. The keys run from AuthMode0 to AuthMode3.
    for (int mode = 0; mode < cbAuthMode_->count(); ++mode) {
        cbAuthMode_->setItemText(mode, Tr("AuthMode" + std::to_string(mode)));
    }
    btnLogin_->setText(Tr("btnLogin"));
    // The sign-in card's hints too, so that a language switched while it is
    // shown leaves none of the previous language behind.
    edServer_->setPlaceholderText(Tr("edServer"));
    edPort_->setPlaceholderText(Tr("edPort"));
    edLogin_->setPlaceholderText(Tr("edLogin"));
    edPassword_->setPlaceholderText(Tr("edPassword"));
    cbIdentityProvider_->setPlaceholderText(Tr("cbIdentityProvider"));
    btnGetProviders_->setToolTip(Tr("btnGetProviders"));
    UpdateStatus();
}

// Builds the card's widgets, most of them still without texts, which RetranslateUi supplies. The
// handlers are connected last, so filling the mode box cannot call AuthModeChanged before the rows
// it shows and hides exist.
QWidget* DashboardView::CreateLoginCard() {
    auto* card = new QWidget(cards_);
    card->setObjectName(QStringLiteral("CardLogin"));
    auto* outer = new QGridLayout(card);
    // The panel stays centred however the card is sized.
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 1);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(2, 1);
    auto* panel = new QFrame(card);
    panel->setObjectName(QStringLiteral("pnlLogin"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setMinimumWidth(ScaleToDpi(360, logicalDpiX()));
    outer->addWidget(panel, 1, 1);
    auto* rows = new QVBoxLayout(panel);
    rows->setSpacing(ScaleToDpi(8, logicalDpiX()));
    rows->setContentsMargins(24, 20, 24, 20);

    lblLoginTitle_ = new QLabel(panel);
    QFont big = lblLoginTitle_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    lblLoginTitle_->setFont(big);
    lblLoginTitle_->setAlignment(Qt::AlignCenter);
    rows->addWidget(lblLoginTitle_);

    lblConnectionLost_ = new QLabel(panel);
    lblConnectionLost_->setObjectName(QStringLiteral("lblConnectionLost"));
    lblConnectionLost_->setWordWrap(true);
    lblConnectionLost_->setStyleSheet(QStringLiteral("color: #b00020;"));
    lblConnectionLost_->setVisible(false);
    rows->addWidget(lblConnectionLost_);

    auto* address = new QHBoxLayout;
    edServer_ = new QLineEdit(panel);
    edServer_->setObjectName(QStringLiteral("edServer"));
    edPort_ = new QLineEdit(panel);
    edPort_->setObjectName(QStringLiteral("edPort"));
    // The validator still lets the field be empty, so the port is read through PortOr with a
    // fallback.
    edPort_->setValidator(new QIntValidator(0, 65535, edPort_));
    edPort_->setMaximumWidth(ScaleToDpi(70, logicalDpiX()));
    address->addWidget(edServer_, 1);
    address->addWidget(new QLabel(QStringLiteral(":"), panel));
    address->addWidget(edPort_);
    rows->addLayout(address);

    cbAuthMode_ = new QComboBox(panel);
    cbAuthMode_->setObjectName(QStringLiteral("cbAuthMode"));
    // An entry's index is the mode's number: SignIn casts it to LoginMode and AuthModeChanged
    // passes it to LoginCardFor.
    for (int mode = 0; mode < 4; ++mode) {
        cbAuthMode_->addItem(QString());
    }
    rows->addWidget(cbAuthMode_);

    // The row and the edit are the same widget here, as they are for the password below. Hiding
    // the row therefore hides the edit itself, which the isVisible() tests in eventFilter and
    // showEvent rely on.
    layUserName_ = edLogin_ = new QLineEdit(panel);
    edLogin_->setObjectName(QStringLiteral("edLogin"));
    rows->addWidget(edLogin_);

    layPass_ = edPassword_ = new PasswordEdit(panel);
    edPassword_->setObjectName(QStringLiteral("edPassword"));
    rows->addWidget(edPassword_);

    layIdP_ = new QWidget(panel);
    auto* idp = new QHBoxLayout(layIdP_);
    idp->setContentsMargins(0, 0, 0, 0);
    cbIdentityProvider_ = new QComboBox(layIdP_);
    cbIdentityProvider_->setObjectName(QStringLiteral("cbIdentityProvider"));
    btnGetProviders_ = new QPushButton(QStringLiteral("…"), layIdP_);
    btnGetProviders_->setObjectName(QStringLiteral("btnGetProviders"));
    idp->addWidget(cbIdentityProvider_, 1);
    idp->addWidget(btnGetProviders_);
    rows->addWidget(layIdP_);

    btnLogin_ = new QPushButton(panel);
    btnLogin_->setObjectName(QStringLiteral("btnLogin"));
    btnLogin_->setDefault(true);
    rows->addSpacing(ScaleToDpi(6, logicalDpiX()));
    rows->addWidget(btnLogin_);

    connect(cbAuthMode_, &QComboBox::currentIndexChanged, this, [this] { AuthModeChanged(); });
    connect(cbIdentityProvider_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 means that nothing is selected; the remembered provider id is kept then.
        if (index >= 0) {
            signIn_.Settings().oidcId = StdStr(cbIdentityProvider_->itemData(index).toString());
        }
    });
    connect(btnGetProviders_, &QPushButton::clicked, this, [this] { DiscoverProviders(); });
    connect(btnLogin_, &QPushButton::clicked, this, [this] { SignIn(); });
    edLogin_->installEventFilter(this);
    edPassword_->installEventFilter(this);
    return card;
}

// Return or Enter in the name field moves to the password when that is shown and still empty; in a
// filled password field it clicks the sign-in button. Both return true, so the key goes no
// further; all else is left to the base class. click() does nothing on a disabled button, so a
// second Return cannot start another sign-in while SignIn holds it disabled.
bool DashboardView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == edLogin_ && edPassword_->text().isEmpty() && edPassword_->isVisible()) {
                edPassword_->setFocus();
                return true;
            }
            if (watched == edPassword_ && !edPassword_->text().isEmpty()) {
                btnLogin_->click();
                return true;
            }
        }
    }
    return BaseListView::eventFilter(watched, event);
}

// Arranges the card for the selected mode. userEnabled has three states: false puts the logon
// user's name into the field and locks it, true unlocks it, and unset leaves both its text and its
// state alone.
void DashboardView::AuthModeChanged() {
    const LoginCardLayout card = LoginCardFor(cbAuthMode_->currentIndex());
    layUserName_->setVisible(card.userRow);
    layPass_->setVisible(card.passwordRow);
    layIdP_->setVisible(card.providerRow);
    // An unset value does not compare equal to false, so the name is replaced only where the mode
    // explicitly locks the field.
    if (card.userEnabled == false) {
        edLogin_->setText(QStr(GetLogonUserName()));
    }
    if (card.userEnabled) {
        edLogin_->setEnabled(*card.userEnabled);
    }
}

void DashboardView::PopulateIdentityProviders() {
    // Without the blocker the first added item would become current, and the handler would write
    // its id over the remembered one before ChooseProvider reads it. As the handler stays silent,
    // the chosen id is stored by hand below.
    const QSignalBlocker quiet(cbIdentityProvider_);
    cbIdentityProvider_->clear();
    std::vector<ProviderChoice> choices;
    for (const TOidcProvider& provider : session_.signInProviders) {
        // The choices and the box are filled in step, so an index into one is also the row in the
        // other.
        choices.push_back({provider.FId, provider.FDisplayName});
        cbIdentityProvider_->addItem(QStr(provider.FDisplayName), QStr(provider.FId));
    }
    if (const auto chosen =
            ChooseProvider(choices, signIn_.Settings().oidcId, shell_.identityProvider)) {
        cbIdentityProvider_->setCurrentIndex(static_cast<int>(*chosen));
        signIn_.Settings().oidcId = choices[*chosen].id;
    }
}

// Asks the server named in the fields for its providers, with kDiscoveryPort standing in for an
// empty port. Nothing is written to the shell here, so the last sign-in values stay. When the call
// returns false the box keeps its present entries.
void DashboardView::DiscoverProviders() {
    btnGetProviders_->setEnabled(false);
    const std::string port = std::to_string(PortOr(StdStr(edPort_->text()), kDiscoveryPort));
    if (signIn_.GetOidcProviders(StdStr(edServer_->text()), port)) {
        PopulateIdentityProviders();
    }
    btnGetProviders_->setEnabled(true);
}

// Signs in with the card's fields. They reach the shell and the flow's settings before the
// attempt, so they are remembered for this run even when it fails; the registry gets them only
// after a success.
void DashboardView::SignIn() {
    btnLogin_->setEnabled(false);
    const int mode = cbAuthMode_->currentIndex();
    shell_.loginMode = static_cast<LoginMode>(mode);
    shell_.serverAddress = StdStr(edServer_->text());
    // With 8443 as the last port, an empty field gives 8443 again, while a typed 9000 replaces it
    // and becomes the fallback for the next attempt.
    shell_.serverPort =
        PortOr(StdStr(edPort_->text()), static_cast<std::uint16_t>(shell_.serverPort));
    shell_.loginName = StdStr(edLogin_->text());
    shell_.identityProvider = StdStr(cbIdentityProvider_->currentText());
    signIn_.Settings().loginMode = mode;
    signIn_.Settings().defaultPort = static_cast<std::uint16_t>(shell_.serverPort);
    SecureString password = edPassword_->Secret();
    // The last port stands in for an empty port field.
    const std::string port = std::to_string(shell_.serverPort);
    // UpdateStatus builds the signed-in line from this name, so it is set before the session can
    // become signed in.
    shell_.signedInName = shell_.loginName;
    try {
        if (signIn_.ProcessLogin(shell_.serverAddress, port, shell_.loginName, password)) {
            // Only a success wipes the password here; after a refused sign-in it stays in the
            // field for another try.
            edPassword_->Wipe();
            if (registry_ != nullptr) {
                // The card's values are a convenience: failing to keep them
                // does not undo the sign-in.
                try {
                    SaveLoginSettings(*registry_, shell_);
                } catch (const std::exception&) {
                }
            }
        }
    } catch (...) {
        // The button must work again before the exception goes on to the caller, or no further
        // attempt could be made from it.
        btnLogin_->setEnabled(true);
        throw;
    }
    btnLogin_->setEnabled(true);
    // Reached after a success and after a plain refusal alike; the session's flag, not the result
    // above, decides which card shows.
    UpdateStatus();
}

int DashboardView::Card() const {
    return cards_->currentIndex();
}

void DashboardView::ClearList() {
    // The status rows are not touched here; UpdateStatus clears them itself. What has to go is the
    // typed password.
    edPassword_->Wipe();
}

void DashboardView::showEvent(QShowEvent* event) {
    // The dashboard has no side actions, so its panel stays hidden; the
    // panel's open state belongs to the other views and stays as it was.
    BaseListView::showEvent(event);
    AuthModeChanged();
    edPassword_->Wipe();
    UpdateStatus();
    // UpdateStatus has to come before this, as it decides which card is visible. The first empty
    // field that can be used takes the focus: with server, port and name filled in, that is the
    // password just wiped. While the status card shows, none of the fields is visible and the
    // focus stays where it is.
    for (QLineEdit* edit : {edServer_, edPort_, edLogin_, static_cast<QLineEdit*>(edPassword_)}) {
        if (edit->text().isEmpty() && edit->isVisible() && edit->isEnabled()) {
            edit->setFocus();
            break;
        }
    }
}

// Redraws the whole view from the session, so it can be called at any time and as often as needed.
// Signed out, it returns after preparing the sign-in card; signed in, it rebuilds the tree from
// nothing.
void DashboardView::UpdateStatus() {
    const ConsoleSession& s = session_;
    if (!s.loggedIn) {
        cards_->setCurrentIndex(0);
        SetHelpKeyword(this, QStringLiteral("login-to-server"));
        SetTitle(Tr("IDS_7").toUpper(), ConsoleIcon(119));
        // The one flag picks the text and is also handed on as the second argument, which is false
        // for the signed-in line below.
        SetStatus(Tr(shell_.noLoginSection ? "IDS_16" : "IDS_8"), shell_.noLoginSection);
        lblConnectionLost_->setText(
            s.connectionLost
                ? QStr(ConnectionLostText(shell_.serverAddress,
                                          static_cast<std::uint16_t>(shell_.serverPort)))
                : QString());
        lblConnectionLost_->setVisible(s.connectionLost);
        // Drops the rows of the connection that ended, so that the hidden tree keeps none of them.
        status_->clear();
        return;
    }
    cards_->setCurrentIndex(1);
    SetHelpKeyword(this, QStringLiteral("server-manager"));
    SetTitle(QStr(DashboardHeader(s)), ConsoleIcon(119));
    SetStatus(QStr(SignedInLine(shell_.signedInName)), false);
    // Painting is off while the tree is emptied and refilled, which avoids flicker; it must be
    // turned on again at the end or the tree would stay frozen.
    status_->setUpdatesEnabled(false);
    status_->clear();
    for (const StatusGroup& group : DashboardStatus(s, updatesStatus_)) {
        // Giving the tree as parent adds the item at once. Spanning and expanding are settings of
        // the view and take effect only for an item that is already in it.
        auto* top = new QTreeWidgetItem(status_, {QStr(group.caption)});
        QFont bold = top->font(0);
        bold.setBold(true);
        top->setFont(0, bold);
        top->setFirstColumnSpanned(true);
        for (const StatusRow& row : group.rows) {
            auto* child = new QTreeWidgetItem(top, {QStr(row.caption), QStr(row.value)});
            // The tool tip shows the full value where the column is too narrow for it.
            child->setToolTip(1, QStr(row.value));
            if (row.isWarning) {
                child->setForeground(0, QColor(Qt::red));
                child->setForeground(1, QColor(Qt::red));
            }
        }
        top->setExpanded(true);
    }
    status_->setUpdatesEnabled(true);
}

}  // namespace cv
