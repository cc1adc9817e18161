/*
 * Runs one wizard dialog for importing users and groups from Entra ID or an OpenID Connect
 * provider. The logic object holds the state (current card, found rows, not-found accounts,
 * results); the dialog copies it into widgets with the Fill methods and writes clicks and ticks
 * back. Next moves from Login through Search, and Not Found where the logic asks for it, to
 * Progress, where StartImport runs the import. A non-null entra_ selects the Entra ID behaviour, a
 * null one the OpenID Connect behaviour through oidc_. The two entry functions at the end refresh
 * the lists, build the logic and run the dialog modally.
 */
#include "console/widgets/imports/cloud_import_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/oidc/graph_connector.h"
#include "console/client/console_session.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/check_menu.h"
#include "console/widgets/common/help_keyword.h"
#include "console/widgets/common/icons.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/identity/oidc_provider_dialog.h"
#include "console/widgets/imports/user_csv_wizard.h"
#include "console/widgets/imports/wizard_buttons.h"

namespace cv {
namespace {

constexpr int kUserImage = 61;
constexpr int kGroupImage = 103;
// ConsoleIcon indexes. The login list uses this one for both tenants and providers.
constexpr int kTenantImage = 65;
// Where a tree row keeps the index of its logic row.
constexpr int kRowRole = Qt::UserRole + 1;

// Builds a flat, read-only list with the look shared by the wizard's three lists. Column 3 gets
// its own width, so a caller must pass at least four columns; the callers here pass five.
QTreeWidget* MakeList(const char* name, const QStringList& columns, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setRootIsDecorated(false);
    // Lets Qt measure one row and reuse its height, so the rows must stay equally high.
    list->setUniformRowHeights(true);
    list->setHeaderLabels(columns);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->header()->setSectionResizeMode(QHeaderView::Interactive);
    list->header()->resizeSection(0, 200);
    list->header()->resizeSection(3, 200);
    return list;
}

// Gives the cell texts in column order: name, type, id, detail, status. A change here must match
// the headers given to MakeList. The result flag picks resultTypeText instead of typeText; the
// search list passes false.
QStringList EntryTexts(const CloudEntry& entry, bool result, const std::string& status) {
    return {QStr(entry.displayName), QStr(result ? entry.resultTypeText : entry.typeText),
            QStr(entry.id), QStr(entry.detail), QStr(status)};
}

}  // namespace

// With entra null, logic must be an OidcImportLogic: the cast otherwise leaves oidc_ null, and
// SignIn and NewItem dereference it. For Entra ID both arguments refer to the same object.
// services_ is a copy, but its reference members still point to the caller's objects, which must
// outlive the dialog.
CloudImportDialog::CloudImportDialog(CloudImportLogic& logic, EntraImportLogic* entra,
                                     const CloudImportServices& services, QWidget* parent)
    : QDialog(parent),
      logic_(logic),
      entra_(entra),
      oidc_(dynamic_cast<OidcImportLogic*>(&logic)),
      services_(services) {
    setObjectName(entra_ != nullptr ? QStringLiteral("frmImportAzure")
                                    : QStringLiteral("frmImportOidc"));
    SetHelpKeyword(this, QStringLiteral("users"));
    setWindowTitle(Tr(entra_ != nullptr ? "cloudEntraTitle" : "cloudOidcTitle"));
    resize(900, 600);
    auto* layout = new QVBoxLayout(this);
    // ShowCard uses the CloudCard value as the page index, so the cards must be added in the order
    // of that enum.
    cards_ = new QStackedWidget(this);
    cards_->addWidget(MakeLoginCard());
    cards_->addWidget(MakeSearchCard());
    cards_->addWidget(MakeNotFoundCard());
    cards_->addWidget(MakeProgressCard());
    layout->addWidget(cards_, 1);
    // The buttons and the four cards must exist before FillLogin, because it ends in
    // UpdateActions, which touches widgets on several cards as well as the buttons.
    const WizardButtons row = AddWizardButtons(*this, *layout);
    btnBack_ = row.back;
    btnNext_ = row.next;
    btnClose_ = row.close;
    FillLogin();
    ShowCard(CloudCard::Login);
}

QWidget* CloudImportDialog::MakeLoginCard() {
    auto* card = new QWidget(cards_);
    card->setObjectName(QStringLiteral("tsLogin"));
    auto* v = new QVBoxLayout(card);
    v->addWidget(
        WizardTitle(Tr(entra_ != nullptr ? "cloudEntraSignIn" : "cloudOidcConnect"), card));
    auto* intro = new QLabel(Tr(entra_ != nullptr ? "cloudEntraIntro" : "cloudOidcIntro"), card);
    intro->setWordWrap(true);
    v->addWidget(intro);
    v->addSpacing(12);
    v->addWidget(new QLabel(Tr(entra_ != nullptr ? "cloudTenant" : "cloudProvider"), card));
    auto* row = new QHBoxLayout();
    cbLogin_ = new QComboBox(card);
    cbLogin_->setObjectName(entra_ != nullptr ? QStringLiteral("cbTenants")
                                              : QStringLiteral("cbProviders"));
    cbLogin_->setMinimumWidth(420);
    btnNewTenant_ = new QPushButton(Tr("cloudNew"), card);
    btnNewTenant_->setObjectName(QStringLiteral("btnNewTenant"));
    row->addWidget(cbLogin_, 1);
    row->addWidget(btnNewTenant_);
    v->addLayout(row);
    // chkCheckDeleted_ stays null in the OpenID Connect wizard, so code that reads it has to test
    // entra_ first.
    if (entra_ != nullptr) {
        chkCheckDeleted_ = new QCheckBox(Tr("impCheckDeleted"), card);
        chkCheckDeleted_->setObjectName(QStringLiteral("chkCheckDeleted"));
        chkCheckDeleted_->setChecked(true);
        v->addWidget(chkCheckDeleted_);
    }
    v->addStretch(1);
    connect(cbLogin_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // FillLogin's own changes must not come back as a choice. With loginIndex 2, clearing the
        // box would report -1 and adding the first item 0, and the stored 2 would be lost.
        if (!filling_) {
            logic_.loginIndex = index;
            UpdateActions();
        }
    });
    connect(btnNewTenant_, &QPushButton::clicked, this,
            [this] { RunAction(this, [&] { NewItem(); }); });
    return card;
}

QWidget* CloudImportDialog::MakeSearchCard() {
    auto* card = new QWidget(cards_);
    card->setObjectName(QStringLiteral("tsSearch"));
    auto* v = new QVBoxLayout(card);
    v->addWidget(WizardTitle(Tr("cloudSearchTitle"), card));
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(Tr("gpName"), card));
    edtName_ = new QLineEdit(card);
    edtName_->setObjectName(QStringLiteral("edtName"));
    auto* btnSearch = new QPushButton(Tr("acSearch"), card);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    auto* btnClear = new QPushButton(Tr("impClear"), card);
    btnClear->setObjectName(QStringLiteral("btnSearchClear"));
    chkUsers_ = new QCheckBox(Tr("IDS_96"), card);
    chkUsers_->setObjectName(QStringLiteral("chkUsers"));
    chkGroups_ = new QCheckBox(Tr("IDS_93"), card);
    chkGroups_->setObjectName(QStringLiteral("chkGroups"));
    row->addWidget(edtName_, 1);
    row->addWidget(btnSearch);
    row->addWidget(btnClear);
    row->addWidget(chkUsers_);
    row->addWidget(chkGroups_);
    v->addLayout(row);
    vtSearch_ = MakeList("vtSearch",
                         {Tr("colName"), Tr("colType"), Tr("impColObjectId"),
                          Tr(entra_ != nullptr ? "impColUpn" : "colFullName"), Tr("colStatus")},
                         card);
    // The user can re-sort this list, so a row's position on screen says nothing about its index
    // in logic_.rows; kRowRole carries that index.
    vtSearch_->setSortingEnabled(true);
    vtSearch_->sortByColumn(0, Qt::AscendingOrder);
    vtSearch_->setContextMenuPolicy(Qt::CustomContextMenu);
    v->addWidget(vtSearch_, 1);
    // Search lets EAbort through, so Enter and the button both start it inside RunAction instead
    // of calling it straight from the slot.
    connect(edtName_, &QLineEdit::returnPressed, this,
            [this] { RunAction(this, [&] { Search(); }); });
    connect(btnSearch, &QPushButton::clicked, this, [this] { RunAction(this, [&] { Search(); }); });
    // The check marks live in logic_.rows, so clearing the rows drops them too. The user and group
    // boxes keep their state.
    connect(btnClear, &QPushButton::clicked, this, [this] {
        edtName_->clear();
        logic_.rows.clear();
        FillSearch();
        edtName_->setFocus();
    });
    connect(chkUsers_, &QCheckBox::toggled, this, [this](bool on) { logic_.searchUsers = on; });
    connect(chkGroups_, &QCheckBox::toggled, this, [this](bool on) { logic_.searchGroups = on; });
    connect(vtSearch_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // FillSearch sets the icon before kRowRole, and each such change is signalled. For a
        // second item the missing role would read as 0, and row 0 would take over the new item's
        // unchecked state.
        if (filling_) {
            return;
        }
        const auto index = item->data(0, kRowRole).toULongLong();
        if (index < logic_.rows.size()) {
            logic_.rows[index].checked = item->checkState(0) == Qt::Checked;
        }
        UpdateActions();
    });
    // The menu changes the logic's rows, not the items, so the list is rebuilt afterwards. Closing
    // the menu without a choice leaves the list, its selection and its scroll position untouched.
    connect(vtSearch_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        switch (ExecCheckMenu(vtSearch_, at)) {
            case CheckMenuChoice::CheckAll:
                logic_.CheckAll();
                break;
            case CheckMenuChoice::UncheckAll:
                logic_.UncheckAll();
                break;
            case CheckMenuChoice::Invert:
                logic_.InvertChecks();
                break;
            case CheckMenuChoice::None:
                return;
        }
        FillSearch();
    });
    return card;
}

// Built for OpenID Connect as well, though only Entra ID fills it: the page index of the Progress
// card and UpdateActions depend on it being there.
QWidget* CloudImportDialog::MakeNotFoundCard() {
    auto* card = new QWidget(cards_);
    card->setObjectName(QStringLiteral("tsNotFound"));
    auto* v = new QVBoxLayout(card);
    v->addWidget(WizardTitle(Tr("cloudNotFoundTitle"), card));
    auto* intro = new QLabel(Tr("cloudNotFoundIntro"), card);
    intro->setWordWrap(true);
    v->addWidget(intro);
    // Sorting stays off here because SetNotFoundAction takes an item's position as its index in
    // logic_.notFound.
    lvUsers_ = MakeList("lvUsers",
                        {Tr("colName"), Tr("colType"), Tr("colDepartment"), Tr("colDescription"),
                         Tr("impColAction")},
                        card);
    lvUsers_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->addWidget(lvUsers_, 1);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    // The loop index is cast to NotFoundAction, so these names must follow the order of its
    // values: index 2 joins btnDelete to the action with value 2.
    const char* names[] = {"btnIgnore", "btnDisable", "btnDelete"};
    for (int i = 0; i < 3; ++i) {
        const auto action = static_cast<NotFoundAction>(i);
        actionButtons_[i] = new QPushButton(QStr(NotFoundActionText(action)), card);
        actionButtons_[i]->setObjectName(QLatin1String(names[i]));
        row->addWidget(actionButtons_[i]);
        connect(actionButtons_[i], &QPushButton::clicked, this,
                [this, action] { SetNotFoundAction(action); });
    }
    v->addLayout(row);
    connect(lvUsers_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    return card;
}

QWidget* CloudImportDialog::MakeProgressCard() {
    auto* card = new QWidget(cards_);
    card->setObjectName(QStringLiteral("tsProgress"));
    auto* v = new QVBoxLayout(card);
    v->addWidget(WizardTitle(Tr("impResultsTitle"), card));
    lblOutcome_ = new QLabel(card);
    lblOutcome_->setObjectName(QStringLiteral("lblOutcome"));
    lblOutcome_->setWordWrap(true);
    v->addWidget(lblOutcome_);
    vtImport_ = MakeList(
        "vtImport",
        {Tr("colName"), Tr("colType"), Tr("impColObjectId"), Tr("impColUpn"), Tr("colStatus")},
        card);
    v->addWidget(vtImport_, 1);
    return card;
}

// Rebuilds the tenant or provider list and puts the selection back from logic_.loginIndex. An
// index past the end becomes -1, no selection. The OpenID Connect wizard then falls back to the
// first entry if there is one: with two providers, 5 becomes -1 and then 0, while with two tenants
// it stays -1.
void CloudImportDialog::FillLogin() {
    filling_ = true;
    cbLogin_->clear();
    for (const std::string& caption : logic_.LoginItems()) {
        cbLogin_->addItem(ConsoleIcon(kTenantImage), QStr(caption));
    }
    if (logic_.loginIndex >= cbLogin_->count()) {
        logic_.loginIndex = -1;
    }
    if (oidc_ != nullptr && logic_.loginIndex < 0 && cbLogin_->count() > 0) {
        logic_.loginIndex = 0;
    }
    cbLogin_->setCurrentIndex(logic_.loginIndex);
    filling_ = false;
    // The index handler was muted during the fill, so the buttons are brought up to date here.
    UpdateActions();
}

// Rebuilds the search list from logic_.rows, check marks included. Sorting is off while items are
// added so they don't move at each change; turning it on again sorts by the column and order the
// header still shows.
void CloudImportDialog::FillSearch() {
    filling_ = true;
    vtSearch_->setSortingEnabled(false);
    vtSearch_->clear();
    for (std::size_t i = 0; i < logic_.rows.size(); ++i) {
        const CloudSearchRow& row = logic_.rows[i];
        auto* item =
            new QTreeWidgetItem(vtSearch_, EntryTexts(row.entry, false, row.entry.searchStatus));
        item->setIcon(0, ConsoleIcon(row.entry.group ? kGroupImage : kUserImage));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
        // After sorting, the item finds its row by this index. If row 0 is Beta and row 1 is
        // Alpha, Alpha is shown first but still carries 1.
        item->setData(0, kRowRole, static_cast<qulonglong>(i));
    }
    vtSearch_->setSortingEnabled(true);
    filling_ = false;
    UpdateActions();
}

void CloudImportDialog::FillNotFound() {
    lvUsers_->clear();
    for (const NotFoundListRow& entry : logic_.notFound) {
        auto* item = new QTreeWidgetItem(
            lvUsers_, {QStr(entry.name), QStr(entry.type), QStr(entry.department),
                       QStr(entry.description), QStr(NotFoundActionText(entry.action))});
        item->setIcon(0, ConsoleIcon(entry.group ? kGroupImage : kUserImage));
    }
    UpdateActions();
}

// Every change of the visible page goes through here. logic_.card is set first because
// UpdateActions asks the logic for the caption and enabled states without passing a card. Showing
// Progress also sets the flag that Imported() returns.
void CloudImportDialog::ShowCard(CloudCard card) {
    logic_.card = card;
    cards_->setCurrentIndex(static_cast<int>(card));
    if (card == CloudCard::Progress) {
        logic_.progressShown = true;
    }
    UpdateActions();
}

// Copies the logic's state to the buttons and boxes; call it after any change to the card, the
// rows, the login choice or the not-found selection. setChecked signals only a real change, so the
// toggled handlers cause no loop.
void CloudImportDialog::UpdateActions() {
    btnNext_->setText(QStr(logic_.NextCaption()));
    btnNext_->setEnabled(logic_.NextEnabled());
    btnBack_->setEnabled(logic_.BackEnabled());
    btnClose_->setEnabled(logic_.CloseEnabled());
    const bool selected = !lvUsers_->selectedItems().isEmpty();
    for (QPushButton* button : actionButtons_) {
        button->setEnabled(selected);
    }
    chkUsers_->setChecked(logic_.searchUsers);
    // When groups are not available, a ticked box is unticked here, and its toggled handler then
    // sets logic_.searchGroups to false as well.
    chkGroups_->setChecked(logic_.searchGroups && logic_.GroupsAvailable());
    chkGroups_->setEnabled(logic_.GroupsAvailable());
}

// open() returns at once, unlike exec(), so the caller goes on while the message is still showing.
// The box deletes itself when closed.
void CloudImportDialog::Warn(const QString& text) {
    lastError_ = text;
    auto* box = new QMessageBox(QMessageBox::Warning, Tr("AppTitle"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Returns true when signed in, and false when the secret prompt was cancelled or the provider's
// sign-in failed with a warning; EAbort passes to the caller. newTenant matters only for Entra ID.
bool CloudImportDialog::SignIn(bool newTenant) {
    if (entra_ != nullptr) {
        // A cancelled browser sign-in ends silently (EAbort).
        const bool signedIn = entra_->SignIn(newTenant);
        // Signing in can change the tenants and the selected index, so the list is rebuilt whether
        // or not it succeeded.
        FillLogin();
        return signedIn;
    }
    SecureString secret;
    if (oidc_->NeedsClientSecret()) {
        // ok tells Cancel from an empty entry: OK with nothing typed still goes on to the sign-in.
        bool ok = false;
        QString typed = QInputDialog::getText(this, windowTitle(), Tr("cloudClientSecret"),
                                              QLineEdit::Password, QString(), &ok);
        if (!ok) {
            return false;
        }
        secret = SecureString(StdStr(typed));
        typed.fill(QLatin1Char(' '));
    }
    try {
        oidc_->SignIn(secret);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        Warn(QStr(e.what()));
        return false;
    }
    return true;
}

// For Entra ID, signs in to a new tenant and moves straight on to the search: the card is set to
// Login so that Next takes its Login branch, which skips a second sign-in once access is granted.
// For OpenID Connect, edits a new provider in its own dialog.
void CloudImportDialog::NewItem() {
    if (entra_ != nullptr) {
        if (SignIn(true)) {
            logic_.card = CloudCard::Login;
            Next();
        }
        return;
    }
    const auto provider = oidc_->BeginNew();
    const bool accepted =
        ShowOidcProviderDialog(this, *provider, true, services_.browser, services_.http);
    // Called after Cancel too, with accepted false, so that each BeginNew is closed by the logic
    // before the list is rebuilt.
    oidc_->FinishNew(provider, accepted);
    FillLogin();
}

// Each way out refills the list first, so after a failure or a cancel it still shows what
// logic_.rows holds. Ticks are stored by index into those rows, so the two must not drift apart.
void CloudImportDialog::Search() {
    std::string waitText =
        ConsoleText(entra_ != nullptr ? "cloudQueryingEntra" : "cloudQueryingOidc");
    try {
        logic_.Search(StdStr(edtName_->text()), services_.wait, waitText);
    } catch (const EAbort&) {
        FillSearch();
        throw;
    } catch (const std::exception& e) {
        FillSearch();
        Warn(QStr(e.what()));
        return;
    }
    FillSearch();
}

// Moves on from the current card. A failed or cancelled sign-in leaves the wizard on Login. From
// Progress, Next starts the import again.
void CloudImportDialog::Next() {
    switch (logic_.card) {
        case CloudCard::Login: {
            // After a new tenant's sign-in the wizard is already signed in.
            if (!logic_.accessGranted || entra_ == nullptr) {
                if (!SignIn(false)) {
                    return;
                }
            }
            ShowCard(CloudCard::Search);
            // The search card is already showing, so a failure to list the deleted objects gives a
            // warning but doesn't stop the wizard. entra_ is tested first because the box is null
            // without it.
            if (entra_ != nullptr && chkCheckDeleted_->isChecked()) {
                try {
                    entra_->ListDeletedObjects(
                        static_cast<NotFoundAction>(services_.session.options.AzureSyncAction));
                } catch (const EAbort&) {
                    throw;
                } catch (const std::exception& e) {
                    Warn(QStr(e.what()));
                }
                FillNotFound();
            }
            FillSearch();
            edtName_->setFocus();
            break;
        }
        case CloudCard::Search:
            // The logic decides whether there is anything to settle on the Not Found card; if not,
            // Search falls through to the import.
            if (logic_.AfterSearch() == CloudCard::NotFound) {
                ShowCard(CloudCard::NotFound);
                break;
            }
            [[fallthrough]];
        case CloudCard::NotFound:
        case CloudCard::Progress:
            // The card is shown before the run because StartImport may send the wizard back to Not
            // Found when the user declines the deletions.
            ShowCard(CloudCard::Progress);
            StartImport();
            break;
    }
    UpdateActions();
}

// From Search it returns to Login and withdraws the granted access, so another tenant can be
// chosen and signed in to. From other cards the logic names the target.
void CloudImportDialog::Back() {
    if (!logic_.BackEnabled()) {
        return;
    }
    const CloudCard back = logic_.BackCard();
    if (logic_.card == CloudCard::Search) {
        // Back on the Login card signs in again with Next.
        logic_.accessGranted = false;
        ShowCard(CloudCard::Login);
        return;
    }
    ShowCard(back);
}

// Applies one action to the selected accounts, translating the items to indexes into
// logic_.notFound. The texts are read back from the logic afterwards, so the column shows what it
// really stored. Only column 4 is rewritten, which keeps the selection for another click.
void CloudImportDialog::SetNotFoundAction(NotFoundAction action) {
    if (entra_ == nullptr) {
        return;
    }
    std::vector<std::size_t> chosen;
    for (QTreeWidgetItem* item : lvUsers_->selectedItems()) {
        chosen.push_back(static_cast<std::size_t>(lvUsers_->indexOfTopLevelItem(item)));
    }
    entra_->SetAction(chosen, action);
    for (const std::size_t i : chosen) {
        lvUsers_->topLevelItem(static_cast<int>(i))
            ->setText(4, QStr(NotFoundActionText(logic_.notFound[i].action)));
    }
}

// Also used after a cancelled or failed run, when it shows whatever results the logic had
// collected by then.
void CloudImportDialog::FillResults() {
    vtImport_->clear();
    for (const CloudResultRow& row : logic_.results) {
        auto* item = new QTreeWidgetItem(vtImport_, {QStr(row.name), QStr(row.type), QStr(row.id),
                                                     QStr(row.detail), QStr(row.status)});
        item->setIcon(0, ConsoleIcon(row.group ? kGroupImage : kUserImage));
    }
}

void CloudImportDialog::ShowOutcome(const QString& text) {
    lblOutcome_->setText(text);
}

// Confirms deletions, runs the import and shows its results. Old results are cleared first so that
// a repeated run doesn't show them beside its own outcome.
void CloudImportDialog::StartImport() {
    logic_.results.clear();
    FillResults();
    ShowOutcome(QString());
    std::size_t deletes = 0;
    for (const NotFoundListRow& row : logic_.notFound) {
        // Counts deletions still to be made; the && is evaluated before the ?:. Rows of Delete not
        // done, Delete done and Disable add 1, 0 and 0, so the question names 1.
        deletes += row.action == NotFoundAction::Delete && !row.done ? 1 : 0;
    }
    // No is the default button. Any answer but Yes returns to the Not Found card before RunImport
    // is called, so nothing has been sent yet.
    if (deletes > 0 &&
        QMessageBox::warning(this, Tr("AppTitle"), Tr("cloudConfirmDeletes").arg(deletes),
                             QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes) {
        ShowCard(CloudCard::NotFound);
        return;
    }
    ImportOutcome outcome;
    try {
        outcome = logic_.RunImport(services_.session, services_.requests, services_.wait);
    } catch (const EAbort&) {
        FillResults();
        ShowOutcome(Tr("cloudCancelled"));
        UpdateActions();
        throw;
    } catch (const std::exception& e) {
        // A read of the directory failed before the first request.
        FillResults();
        ShowOutcome(Tr("cloudNothingImported") + QStr(e.what()));
        UpdateActions();
        Warn(QStr(e.what()));
        return;
    }
    FillResults();
    // The first arg fills the lowest-numbered marker and the second the next, so the order must
    // stay read, then written.
    QString summary = Tr("impObjectsReadWritten").arg(outcome.read).arg(outcome.written);
    // RunImport can also report a cancel in its outcome instead of throwing; the counts are then
    // shown with a note added.
    if (outcome.cancelled) {
        summary += Tr("cloudCancelledWritten");
    }
    ShowOutcome(summary);
    UpdateActions();
    // Shows one message at most: the import's own error comes before one from handling the
    // not-found accounts.
    if (!outcome.error.empty()) {
        Warn(QStr(outcome.error));
    } else if (!outcome.notFoundError.empty()) {
        Warn(QStr(outcome.notFoundError));
    }
}

// The graph connector, the failures object and the logic are declared before the dialog, so they
// outlive it. Returns true only if the dialog was accepted and had reached the Progress card.
bool ShowImportAzureDialog(QWidget* parent, const CloudImportServices& services) {
    // Matching works on the server's lists as they are now.
    services.requests.Refresh(nsGroups);
    TCVGraphConnector graph(services.http);
    if (!services.entraAuthority.empty()) {
        graph.IdentityAddress = services.entraAuthority;
    }
    QtIdentityFailures failures(parent);
    EntraImportLogic logic(services.session, {services.identity, failures}, graph, services.browser,
                           services.entraClientId);
    EntraImportSettings settings = LoadEntraImportSettings(services.registry);
    // Must be set before the dialog is built, because its constructor fills the login list and
    // selects this index.
    logic.loginIndex = logic.ItemOfTenant(settings.tenantId);
    CloudImportDialog dialog(logic, &logic, services, parent);
    // The constructor ticks the box, so the saved choice is applied afterwards.
    dialog.CheckDeletedBox()->setChecked(settings.checkDeleted);
    const bool imported = dialog.exec() == QDialog::Accepted && dialog.Imported();
    // The settings are saved even when the wizard was cancelled. With no tenant signed in the id
    // is empty, and the one saved earlier is kept.
    if (!logic.TenantId().empty()) {
        settings.tenantId = logic.TenantId();
    }
    settings.checkDeleted = dialog.CheckDeletedBox()->isChecked();
    SaveEntraImportSettings(services.registry, settings);
    return imported;
}

// Passing null for entra selects the OpenID Connect wizard. It neither loads nor saves settings
// here.
bool ShowImportOidcDialog(QWidget* parent, const CloudImportServices& services) {
    services.requests.Refresh(nsGroups);
    QtIdentityFailures failures(parent);
    OidcImportLogic logic(services.session, {services.identity, failures}, services.cacheFolder,
                          services.http);
    CloudImportDialog dialog(logic, nullptr, services, parent);
    return dialog.exec() == QDialog::Accepted && dialog.Imported();
}

}  // namespace cv
