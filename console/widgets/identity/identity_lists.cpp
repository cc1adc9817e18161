/*
 * Keeps two lists in step with the tenants and providers held in the session. Every action works
 * on the current row, hands the change to the manager of its list and then fills that list again
 * from the session, so the rows are never edited in place. A row's position is its index in the
 * session's collection, and the update and delete actions rely on that. Tenants are added and
 * renewed through a browser sign-in, providers through their dialog.
 */
#include "console/widgets/identity/identity_lists.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <tuple>

#include "console/client/console_session.h"
#include "console/widgets/common/action_runner.h"
#include "console/widgets/common/qt_texts.h"
#include "console/widgets/identity/oidc_provider_dialog.h"
#include "platform/text.h"

namespace cv {
namespace {

// Takes the length from the view, so the text need not end in a zero character. The bytes are read
// as UTF-8.
QString ListText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QTreeWidget* MakeList(const QStringList& columns, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Ids and dates show whole; the name takes what is left.
    list->header()->setStretchLastSection(false);
    // This sets every column, so the exception for column 0 has to follow it. That column must
    // already exist, which is why the labels are set first.
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    return list;
}

// A titled list with its three buttons below.
QWidget* ListGroup(QLabel*& title, const char* names[3], QTreeWidget* list, QPushButton* buttons[3],
                   QWidget* parent) {
    // Hands the title and the buttons back through its parameters. The index ties them together:
    // names[1] becomes the object name of buttons[1]. The layout moves the list from its first
    // parent into the group.
    auto* group = new QWidget(parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    title = new QLabel(group);
    layout->addWidget(title);
    layout->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        buttons[i] = new QPushButton(group);
        buttons[i]->setObjectName(QLatin1String(names[i]));
        row->addWidget(buttons[i]);
    }
    layout->addLayout(row);
    return group;
}

}  // namespace

// The members are built in the order the class declares them. http_ therefore gets its copy before
// graph_ takes the argument by move, and failures_ exists before the managers that are handed it.
// The managers work on the same session collections that the Fill methods read.
IdentityLists::IdentityLists(ConsoleSession& session, IdentityRequests& requests,
                             SignInBrowser& browser, std::string consoleClientId, HttpOptions http,
                             QWidget* parent)
    : QWidget(parent),
      session_(session),
      browser_(browser),
      consoleClientId_(std::move(consoleClientId)),
      http_(http),
      failures_(this),
      tenantManager_(session.tenants, {requests, failures_}),
      providerManager_(session.oidcProviders, {requests, failures_}),
      graph_(std::move(http)) {
    auto* layout = new QVBoxLayout(this);
    // Three columns each; RetranslateUi names them.
    tenants_ = MakeList(QStringList(3, QString()), this);
    providers_ = MakeList(QStringList(3, QString()), this);
    QPushButton* tenantButtons[3];
    QPushButton* providerButtons[3];
    const char* tenantNames[] = {"btnNewTenant", "btnUpdateTenant", "btnDeleteTenant"};
    const char* providerNames[] = {"btnNewOidc", "btnUpdateOidc", "btnDeleteOidc"};
    layout->addWidget(ListGroup(lblTenants_, tenantNames, tenants_, tenantButtons, this));
    layout->addWidget(ListGroup(lblProviders_, providerNames, providers_, providerButtons, this));
    // The positions follow the name arrays above: new, update, delete.
    newTenant_ = tenantButtons[0];
    newProvider_ = providerButtons[0];
    updateTenant_ = tenantButtons[1];
    deleteTenant_ = tenantButtons[2];
    updateProvider_ = providerButtons[1];
    deleteProvider_ = providerButtons[2];
    connect(tenantButtons[0], &QPushButton::clicked, this, [this] { NewTenant(); });
    connect(updateTenant_, &QPushButton::clicked, this, [this] { UpdateTenant(); });
    connect(deleteTenant_, &QPushButton::clicked, this, [this] { DeleteTenant(); });
    connect(providerButtons[0], &QPushButton::clicked, this, [this] { NewProvider(); });
    connect(updateProvider_, &QPushButton::clicked, this, [this] { UpdateProvider(); });
    connect(deleteProvider_, &QPushButton::clicked, this, [this] { DeleteProvider(); });
    // A double click does the same as the Update button, so UpdateTenant has to check for itself
    // that there is a row.
    connect(tenants_, &QTreeWidget::itemDoubleClicked, this, [this] { UpdateTenant(); });
    connect(providers_, &QTreeWidget::itemDoubleClicked, this, [this] { UpdateProvider(); });
    connect(tenants_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(providers_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // The captions are set before the rows go in, on buttons and columns that were created without
    // any text.
    RetranslateUi();
    FillTenants();
    FillProviders();
}

void IdentityLists::RetranslateUi() {
    tenants_->setHeaderLabels({Tr("idlOrganization"), Tr("idlTenantId"), Tr("idlValidatedOn")});
    providers_->setHeaderLabels({Tr("colName"), Tr("idlApplicationId"), Tr("idlValidatedOn")});
    lblTenants_->setText(Tr("idlTenants"));
    lblProviders_->setText(Tr("idlProviders"));
    // Both lists share the three captions, so each pass takes the buttons of one list.
    for (const auto& [add, update, remove] :
         {std::tuple{newTenant_, updateTenant_, deleteTenant_},
          std::tuple{newProvider_, updateProvider_, deleteProvider_}}) {
        add->setText(Tr("idlNew"));
        update->setText(Tr("idlUpdate"));
        remove->setText(Tr("acUserDelete"));
    }
}

// Rows are added in the order of the session's collection and must stay so: the third row is index
// 2 there, and UpdateTenant and DeleteTenant use the row number as that index. Sorting the widget
// would make them act on another tenant.
void IdentityLists::FillTenants() {
    tenants_->clear();
    for (std::size_t i = 0; i < session_.tenants.Count(); ++i) {
        const TAzureTenant& tenant = session_.tenants[i];
        auto* row = new QTreeWidgetItem(
            tenants_, {ListText(tenant.DisplayName()), ListText(tenant.TenantId()),
                       ListText(ValidatedOnText(tenant.LastAccessed()))});
        // Clearing lost the selection, so the tenant the connector currently points to is selected
        // again. If none matches, no row is selected.
        if (SameText(tenant.TenantId(), graph_.tenant_id)) {
            tenants_->setCurrentItem(row);
        }
    }
    // Needed for a list that ends up empty or without a selected row, where Update and Delete have
    // to be off.
    UpdateButtons();
}

// Keeps row and index equal, as FillTenants does, but selects nothing afterwards: the user picks a
// row again before the next update or delete.
void IdentityLists::FillProviders() {
    providers_->clear();
    for (std::size_t i = 0; i < session_.oidcProviders.Count(); ++i) {
        const TOidcProvider& provider = session_.oidcProviders[i];
        // The item adds itself to the list given as its parent, which owns it and deletes it at
        // the next clear().
        new QTreeWidgetItem(providers_,
                            {ListText(provider.FDisplayName), ListText(provider.FClientId),
                             ListText(ValidatedOnText(provider.FLastAccessed))});
    }
    UpdateButtons();
}

// A row can be current without being selected, for example after the selection was taken away, so
// both are tested. The actions read the current row, and the buttons make sure that it is also the
// one the user sees marked.
void IdentityLists::UpdateButtons() {
    const bool tenant = tenants_->currentItem() != nullptr && tenants_->currentItem()->isSelected();
    updateTenant_->setEnabled(tenant);
    deleteTenant_->setEnabled(tenant);
    const bool provider =
        providers_->currentItem() != nullptr && providers_->currentItem()->isSelected();
    updateProvider_->setEnabled(provider);
    deleteProvider_->setEnabled(provider);
}

// Anything but Yes, such as closing the box with Escape, counts as a refusal.
bool IdentityLists::ConfirmDelete() {
    return QMessageBox::question(this, QApplication::applicationDisplayName(),
                                 Tr("idlDeleteConfirm"),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Adding a tenant takes two steps: BeginNew gives a placeholder for the sign-in to work with, and
// FinishNew completes it with the organization that signed in. A sign-in that fails, is given up
// or throws ends in AbandonNew instead, so no placeholder stays behind.
void IdentityLists::NewTenant() {
    // The sign-in runs under the console's own application, so without its id there is nothing to
    // start.
    if (consoleClientId_.empty()) {
        QMessageBox::information(this, QApplication::applicationDisplayName(),
                                 Tr("idlNoEntraClient"));
        return;
    }
    RunAction(this, [&] {
        const auto placeholder = tenantManager_.BeginNew(consoleClientId_);
        SignedInOrganization organization;
        bool signedIn = false;
        // The connector is kept between sign-ins. Emptied here, LastError can only hold a text
        // from this attempt, and a sign-in that ends without one is passed over in silence below.
        graph_.LastError.clear();
        try {
            signedIn = SignInToTenant(graph_, *placeholder, browser_, organization);
        } catch (...) {
            // Only the placeholder is cleared away here; the exception travels on to RunAction.
            tenantManager_.AbandonNew();
            throw;
        }
        if (!signedIn) {
            tenantManager_.AbandonNew();
            if (!graph_.LastError.empty()) {
                QMessageBox::warning(this, QApplication::applicationDisplayName(),
                                     ListText(graph_.LastError));
            }
            return;
        }
        tenantManager_.FinishNew(organization, Now());
        FillTenants();
    });
}

void IdentityLists::UpdateTenant() {
    // With no current item the index is -1, and the method ends before the sign-in starts.
    const int index = tenants_->indexOfTopLevelItem(tenants_->currentItem());
    if (index < 0) {
        return;
    }
    RunAction(this, [&] {
        const auto tenant = session_.tenants.Item(static_cast<std::size_t>(index));
        SignedInOrganization organization;
        if (!SignInToTenant(graph_, *tenant, browser_, organization)) {
            QMessageBox::warning(this, QApplication::applicationDisplayName(),
                                 ListText(graph_.LastError));
            return;
        }
        // Reached only after a completed sign-in, so a failed one leaves the tenant and its date
        // as they were.
        tenantManager_.Renew(*tenant, organization, Now());
        FillTenants();
    });
}

void IdentityLists::DeleteTenant() {
    const int index = tenants_->indexOfTopLevelItem(tenants_->currentItem());
    // The row is checked first, so the question does not appear when there is nothing to delete.
    if (index < 0 || !ConfirmDelete()) {
        return;
    }
    tenantManager_.Delete(session_.tenants[static_cast<std::size_t>(index)]);
    FillTenants();
}

// The dialog writes to the new provider only when it is accepted. FinishNew is called in both
// cases and learns from the flag whether the provider is to be kept.
void IdentityLists::NewProvider() {
    const auto provider = providerManager_.BeginNew();
    const bool accepted = ShowOidcProviderDialog(this, *provider, true, browser_, http_);
    providerManager_.FinishNew(provider, accepted);
    FillProviders();
}

void IdentityLists::UpdateProvider() {
    const int index = providers_->indexOfTopLevelItem(providers_->currentItem());
    if (index < 0) {
        return;
    }
    const auto provider = session_.oidcProviders.Item(static_cast<std::size_t>(index));
    // On OK the dialog has already written the new values into the provider, and Update passes
    // them on. After a cancel nothing is sent, though the list is still filled again.
    if (ShowOidcProviderDialog(this, *provider, false, browser_, http_)) {
        providerManager_.Update(*provider);
    }
    FillProviders();
}

void IdentityLists::DeleteProvider() {
    // The row number serves as the index into the session's providers, as FillProviders laid them
    // out.
    const int index = providers_->indexOfTopLevelItem(providers_->currentItem());
    if (index < 0 || !ConfirmDelete()) {
        return;
    }
    providerManager_.Delete(session_.oidcProviders[static_cast<std::size_t>(index)]);
    FillProviders();
}

}  // namespace cv
