/*
 * Takes an Entra ID tenant or an OpenID Connect provider from sign-in through search and import to
 * the result rows. The shared CloudImportLogic works on whatever Directory and Link the two source
 * classes supply, so a successful SignIn has to precede a search or a run. RunImport reads the
 * complete set first, wraps it in a CloudImportSource that matches accounts by object id and
 * tenant, and lets ImportRun do the writing. The Entra side can also list server accounts whose
 * directory objects were deleted, and these go into the same run as not-found entries.
 */
#include "console/models/imports/cloud_import_wizard.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "common/model/groups.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/oidc/oidc_connector.h"
#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/exceptions.h"
#include "platform/machine_settings.h"
#include "platform/runtime_folder.h"
#include "platform/text.h"

namespace cv {
namespace {

// The run's view of a tenant or provider: objects are matched by their
// object id within this tenant or provider only (another one may issue the
// same ids), and written by the copy rules. The members were read with the
// set, so the run never reads.
class CloudImportSource final : public ImportSource {
  public:
    // Keeps pointers into the set instead of copies, so the set must outlive this source and must
    // not change meanwhile. The groups are listed first, and the records take over that order.
    CloudImportSource(CloudLink link, const CloudImportSet& set) : link_(std::move(link)) {
        for (const auto* list : {&set.groups, &set.users}) {
            for (const CloudImportSet::Item& item : *list) {
                // Keyed in lower case, as Entry looks it up, so a key in other letter case still
                // finds its object.
                entries_.emplace(LowerCaseAscii(item.entry.id), &item.entry);
                ImportRecord record;
                record.isGroup = item.entry.group;
                record.key = item.entry.id;
                record.name = item.entry.displayName;
                record.typeText = item.entry.resultTypeText;
                record.disabled = !item.entry.enabled;
                // An unknown parent list stays nullopt here and does not become an empty one.
                record.memberOf = item.memberOf;
                records_.push_back(std::move(record));
            }
        }
    }

    const std::vector<ImportRecord>& Records() const noexcept { return records_; }
    const CloudEntry* Entry(std::string_view key) const {
        const auto it = entries_.find(LowerCaseAscii(key));
        return it == entries_.end() ? nullptr : it->second;
    }

    std::shared_ptr<TCRVUserObject> FindUser(const TCRVUserObjects& users,
                                             std::string_view key) const override {
        return users.FindByAzureId(link_.tenantId, key);
    }
    std::shared_ptr<TCRVGroupObject> FindGroup(const TCRVGroupObjects& groups,
                                               std::string_view key) const override {
        return groups.FindByAzureId(link_.tenantId, key);
    }
    std::string KeyOf(const TCrvAdObject& account) const override {
        // An account of another tenant yields an empty key, so an equal object id there is not
        // mistaken for a match.
        return SameText(account.TenantId(), link_.tenantId) ? account.AzureId() : std::string();
    }
    bool Owns(const TCRVGroupObject& group) const override {
        // Both conditions are needed: the group must carry a directory id at all, and it must come
        // from this tenant or provider.
        return !group.AzureId().empty() && SameText(group.TenantId(), link_.tenantId);
    }
    void ApplyUser(const ImportRecord& record, TCRVUserObject& user, bool isNew) override {
        ApplyCloudUser(Required(record), link_, user);
        // Set at creation only, so a later import does not overwrite what has been changed on the
        // server since.
        if (isNew) {
            user.SetCannotChangePass(true);
        }
    }
    void ApplyGroup(const ImportRecord& record, TCRVGroupObject& group, bool isNew) override {
        ApplyCloudGroup(Required(record), link_, group);
        if (isNew) {
            group.SetCreated(Now());
        }
    }
    std::vector<ImportRecord> Members(const ImportRecord&) override { return {}; }

  private:
    // Raises for a key outside the set, so that no account is written from missing data.
    const CloudEntry& Required(const ImportRecord& record) const {
        const CloudEntry* entry = Entry(record.key);
        if (entry == nullptr) {
            throw Exception(ConsoleTextWith("impObjectNotRead", record.key));
        }
        return *entry;
    }

    CloudLink link_;
    std::map<std::string, const CloudEntry*> entries_;
    std::vector<ImportRecord> records_;
};

}  // namespace

// --- shared ---

std::string CloudImportLogic::NextCaption() const {
    switch (card) {
        case CloudCard::Login:
            return ConsoleText("impSignIn");
        case CloudCard::Search:
            // Import is announced when the next press starts the run, Next when the not-found card
            // comes in between.
            return ConsoleText(notFound.empty() ? "impImport" : "impNext");
        case CloudCard::NotFound:
            return ConsoleText("impImport");
        case CloudCard::Progress:
            break;
    }
    return ConsoleText("impNext");
}

bool CloudImportLogic::NextEnabled() const {
    switch (card) {
        case CloudCard::Login:
            // A loginIndex of -1 stands for no choice.
            return loginIndex >= 0 && !importing;
        case CloudCard::Search:
            // Not-found entries alone are enough for a run, even with no row ticked.
            return CheckedCount() > 0 || !notFound.empty();
        case CloudCard::NotFound:
            return !notFound.empty();
        case CloudCard::Progress:
            break;
    }
    // Reached from the progress card, where the button is enabled for as long as the import runs.
    return importing;
}

void CloudImportLogic::CheckAll() {
    for (CloudSearchRow& row : rows) {
        row.checked = true;
    }
}

void CloudImportLogic::UncheckAll() {
    for (CloudSearchRow& row : rows) {
        row.checked = false;
    }
}

void CloudImportLogic::InvertChecks() {
    for (CloudSearchRow& row : rows) {
        row.checked = !row.checked;
    }
}

std::size_t CloudImportLogic::CheckedCount() const {
    std::size_t n = 0;
    for (const CloudSearchRow& row : rows) {
        n += row.checked ? 1 : 0;
    }
    return n;
}

// Copies the entries in list order, so the import works on its own data and not on rows.
std::vector<CloudEntry> CloudImportLogic::Ticked() const {
    std::vector<CloudEntry> ticked;
    for (const CloudSearchRow& row : rows) {
        if (row.checked) {
            ticked.push_back(row.entry);
        }
    }
    return ticked;
}

void CloudImportLogic::Search(std::string_view text, WaitDialog& wait, std::string_view waitText) {
    // Emptied before the sign-in check and the reads, so hits of an earlier search do not remain
    // beside a failed one.
    rows.clear();
    CloudDirectory* directory = Directory();
    if (directory == nullptr) {
        return;
    }
    WaitScope scope(wait);
    wait.Update(waitText, 0, 0);
    const auto take = [&](std::vector<CloudEntry> entries) {
        // The entries arrive by value and are moved into rows, unticked.
        for (CloudEntry& entry : entries) {
            rows.push_back({std::move(entry), false});
        }
    };
    // Groups are read first and so stand above the users; a provider without groups is not asked
    // for them.
    if (searchGroups && GroupsAvailable()) {
        take(directory->Groups(text));
    }
    if (searchUsers) {
        take(directory->Users(text));
    }
}

ImportOutcome CloudImportLogic::RunImport(ConsoleSession& session, ImportRequests& requests,
                                          WaitDialog& wait) {
    results.clear();
    CloudDirectory* directory = Directory();
    if (directory == nullptr) {
        throw Exception(ConsoleText("NotSignedIn"));
    }
    importing = true;
    // Resets importing on a normal return and on an exception alike, so a cancelled read does not
    // leave the wizard busy.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{importing};
    const WaitScope waiting(wait);
    std::size_t read = 0;
    const CloudImportSet set = ReadCloudImportSet(*directory, Ticked(), [&](const CloudEntry& e) {
        // The postfix increment shows how many objects came before this one: 0 at the first, 2 at
        // the third.
        wait.Update(ConsoleText("cloudReadingDirectory") + "\n" + e.displayName + "\n" +
                        ConsoleTextWith("cloudObjectsRead", std::to_string(read++)),
                    0, 0);
        // The exception leaves ReadCloudImportSet before ImportRun exists, so a cancel during
        // reading has written nothing.
        if (wait.Cancelled()) {
            throw EAbort();
        }
    });
    CloudImportSource source(Link(), set);
    std::vector<NotFoundEntry> entries;
    // The run gets a reduced copy of each row, made in the same order because the results are
    // matched up by position.
    for (const NotFoundListRow& row : notFound) {
        entries.push_back({row.group, row.id, row.action, row.done});
    }
    ImportRun run(session, requests, wait, source);
    const ImportOutcome outcome = run.Run(source.Records(), false, entries);
    // Copies the done marks back by index; this relies on entries keeping the order and length of
    // notFound.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        notFound[i].done = entries[i].done;
    }
    for (const ImportRow& row : run.Rows()) {
        CloudResultRow result{row.isGroup, row.name, row.typeText, row.key, {}, row.status};
        // A row whose key is not in the set, such as one for an object that was never read, keeps
        // an empty detail.
        if (const CloudEntry* entry = source.Entry(row.key)) {
            result.detail = entry->detail;
        }
        results.push_back(std::move(result));
    }
    return outcome;
}

// --- Entra ID ---

EntraImportLogic::EntraImportLogic(ConsoleSession& session, IdentityChanges requests,
                                   TCVGraphConnector& graph, SignInBrowser& browser,
                                   std::string consoleClientId)
    : session_(session),
      graph_(graph),
      browser_(browser),
      consoleClientId_(std::move(consoleClientId)),
      tenants_(session.tenants, requests),
      directory_(graph) {
    // Scopes have to be in place before the first sign-in, as they are part of what is asked for
    // there. Directory.Read.All covers reading users and groups, and offline_access makes the
    // platform issue a refresh token.
    graph_.AddScope("Directory.Read.All");
    graph_.AddScope("offline_access");
}

// One item per tenant in the order of the session's list, because loginIndex is used directly as
// an index into that list.
std::vector<std::string> EntraImportLogic::LoginItems() const {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < session_.tenants.Count(); ++i) {
        const TAzureTenant& tenant = session_.tenants[i];
        items.push_back(tenant.DisplayName() + " (" + tenant.TenantId() + ")");
    }
    return items;
}

// Gives -1 for an empty or unknown id, which as loginIndex means no choice. The loop runs to the
// end, so the last match would count.
int EntraImportLogic::ItemOfTenant(std::string_view tenantId) const {
    int found = -1;
    for (std::size_t i = 0; i < session_.tenants.Count(); ++i) {
        if (!tenantId.empty() && SameText(session_.tenants[i].TenantId(), tenantId)) {
            found = static_cast<int>(i);
        }
    }
    return found;
}

CloudLink EntraImportLogic::Link() const {
    return {tenantId_, amEntraId};
}

// Returns false with the reason in LastError, which stays empty when no tenant was chosen;
// exceptions of the sign-in pass through. For a new tenant, BeginNew must be followed by either
// FinishNew or AbandonNew, and the failing paths below see to the latter.
bool EntraImportLogic::SignIn(bool newTenant) {
    accessGranted = false;
    graph_.LastError.clear();
    std::shared_ptr<TAzureTenant> tenant;
    if (newTenant) {
        if (consoleClientId_.empty()) {
            graph_.LastError = ConsoleText("cloudEntraNotConfigured");
            return false;
        }
        tenant = tenants_.BeginNew(consoleClientId_);
    } else if (loginIndex >= 0 && static_cast<std::size_t>(loginIndex) < session_.tenants.Count()) {
        tenant = session_.tenants.Item(static_cast<std::size_t>(loginIndex));
    } else {
        return false;
    }
    SignedInOrganization organization;
    bool signedIn = false;
    try {
        signedIn = SignInToTenant(graph_, *tenant, browser_, organization);
    } catch (...) {
        // The begun tenant is given up here too, since an exception bypasses the check on signedIn
        // further down.
        if (newTenant) {
            tenants_.AbandonNew();
        }
        throw;
    }
    if (!signedIn) {
        if (newTenant) {
            tenants_.AbandonNew();
        }
        return false;
    }
    if (newTenant) {
        tenant = tenants_.FinishNew(organization, Now());
    } else if (!tenants_.Renew(*tenant, organization, Now())) {
        // The sign-in reached another organisation than the tenant chosen:
        // its objects must not be linked to this tenant.
        if (!SameText(organization.id, tenant->TenantId())) {
            // Only a differing id ends the sign-in. When Renew reports false although the ids
            // agree, the sign-in still counts.
            graph_.LastError = ConsoleTextWith("cloudOtherTenant", organization.id);
            return false;
        }
    }
    // The server keeps the tokens it was sent; the console's copy is not
    // needed after the update.
    if (tenant) {
        tenant->SetAccessToken({});
        tenant->SetRefreshToken({});
        // Looked up again by id, because a new tenant may have been added to the list since the
        // choice was made.
        loginIndex = ItemOfTenant(organization.id);
    }
    // The id comes from the organization that answered; Link and the deleted-object lookup rely on
    // it from here on.
    tenantId_ = organization.id;
    accessGranted = true;
    return true;
}

// Needs a completed SignIn, since it reads with that connection and matches by tenantId_. A
// deleted object is listed only if the server has an account linked to it, and a failed read
// raises.
void EntraImportLogic::ListDeletedObjects(NotFoundAction initial) {
    notFound.clear();
    const auto add = [&](const TCrvAdObject& object, bool group) {
        NotFoundListRow entry;
        // The server's own ID, which the run works with; the directory's id goes into azureId.
        entry.id = object.ID();
        entry.group = group;
        entry.name = object.Name();
        entry.type = GetRolesString(object);
        entry.department = object.Department();
        entry.description = object.Description();
        entry.azureId = object.AzureId();
        entry.action = initial;
        notFound.push_back(std::move(entry));
    };
    if (!graph_.GetDeletedGroups()) {
        throw Exception(graph_.LastError);
    }
    for (const auto& deleted : graph_.DeletedGroups) {
        // Only this tenant's links: another tenant or a provider may use the
        // same object ids.
        if (const auto group = session_.groups.FindByAzureId(tenantId_, deleted->id)) {
            add(*group, true);
        }
    }
    if (!graph_.GetDeletedUsers()) {
        throw Exception(graph_.LastError);
    }
    for (const auto& deleted : graph_.DeletedUsers) {
        if (const auto user = session_.users.FindByAzureId(tenantId_, deleted->id)) {
            add(*user, false);
        }
    }
    // Groups come before users, and within each kind the names are compared case-sensitively:
    // group Zeta, user Bob and user adam end up in just that order.
    std::stable_sort(notFound.begin(), notFound.end(),
                     [](const NotFoundListRow& a, const NotFoundListRow& b) {
                         if (a.group != b.group) {
                             return a.group;
                         }
                         return a.name < b.name;
                     });
}

void EntraImportLogic::SetAction(const std::vector<std::size_t>& entries, NotFoundAction action) {
    for (const std::size_t i : entries) {
        // Positions beyond the list are skipped, so a selection that has become too long does no
        // harm.
        if (i < notFound.size()) {
            notFound[i].action = action;
        }
    }
}

EntraImportSettings LoadEntraImportSettings(const MachineSettingsStore* store) {
    EntraImportSettings settings;
    if (store == nullptr) {
        return settings;
    }
    try {
        settings.tenantId = store->Read(kAzureImportKey, "tenant_id").value_or("");
        // A missing value counts as "1", so the check is on by default. Text that does not begin
        // with a number is read as 0 and turns it off.
        const std::string check = store->Read(kAzureImportKey, "chkCheckDeleted").value_or("1");
        settings.checkDeleted = std::strtol(check.c_str(), nullptr, 10) != 0;
    } catch (const std::exception&) {
        // Returns fresh defaults and not the partly filled settings, so a tenant id read before
        // the failure is dropped with the rest.
        return {};
    }
    return settings;
}

void SaveEntraImportSettings(const MachineSettingsStore* store,
                             const EntraImportSettings& settings) {
    if (store == nullptr) {
        return;
    }
    // Saving is best effort: a failed write is swallowed and the settings are simply not
    // remembered. The two values are written separately, so the first may be stored without the
    // second.
    try {
        store->Write(kAzureImportKey, "tenant_id", settings.tenantId);
        store->Write(kAzureImportKey, "chkCheckDeleted", settings.checkDeleted ? "1" : "0");
    } catch (const std::exception&) {
    }
}

// --- OpenID Connect ---

OidcImportLogic::OidcImportLogic(ConsoleSession& session, IdentityChanges requests,
                                 std::filesystem::path cacheFolder, HttpOptions http)
    : session_(session),
      providers_(session.oidcProviders, requests),
      cacheFolder_(std::move(cacheFolder)),
      http_(std::move(http)) {}

OidcImportLogic::~OidcImportLogic() = default;

std::vector<std::string> OidcImportLogic::LoginItems() const {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < session_.oidcProviders.Count(); ++i) {
        items.push_back(session_.oidcProviders[i].FDisplayName);
    }
    return items;
}

bool OidcImportLogic::FinishNew(const std::shared_ptr<TOidcProvider>& provider, bool accepted) {
    const bool added = providers_.FinishNew(provider, accepted);
    // The choice goes to the first provider whether or not the new one was accepted, and to -1
    // when the list is empty.
    loginIndex = session_.oidcProviders.Count() > 0 ? 0 : -1;
    return added;
}

bool OidcImportLogic::GroupsAvailable() const {
    // Before a sign-in there is no connector to ask, and groups count as available.
    return connector_ == nullptr || connector_->DisplayName() != "Auth0";
}

CloudLink OidcImportLogic::Link() const {
    return {providerId_, amOidc};
}

// Null when nothing is chosen or the index lies past the end, for instance after the list has
// become shorter.
std::shared_ptr<TOidcProvider> OidcImportLogic::SelectedProvider() const {
    if (loginIndex < 0 || static_cast<std::size_t>(loginIndex) >= session_.oidcProviders.Count()) {
        return nullptr;
    }
    return session_.oidcProviders.Item(static_cast<std::size_t>(loginIndex));
}

// True when a provider is chosen but has no stored secret; the caller then has to obtain one and
// pass it to SignIn.
bool OidcImportLogic::NeedsClientSecret() const {
    const auto provider = SelectedProvider();
    return provider != nullptr && provider->FClientSecret.empty();
}

// Reports failures by raising, unlike the Entra sign-in with its false result. The new connector
// stays local until configuration and token are there, so a failure leaves no connector, no
// directory and accessGranted false.
void OidcImportLogic::SignIn(const SecureString& clientSecret) {
    accessGranted = false;
    // The directory holds a reference to the connector, so it goes first.
    directory_.reset();
    connector_.reset();
    const auto provider = SelectedProvider();
    if (provider == nullptr) {
        throw Exception(ConsoleText("cloudNoProvider"));
    }
    std::unique_ptr<TOidcConnector> connector = MakeOidcConnector(provider->FProviderName, http_);
    if (connector == nullptr) {
        throw Exception(ConsoleText(kUnregisteredConnectorKey));
    }
    // The generic class answers no directory read.
    if (connector->DisplayName() == "OIDC") {
        throw Exception(ConsoleText(kNoDirectoryConnectorKey));
    }
    connector->DiscoveryEndpoint = provider->FDiscoveryEndpoint;
    connector->ClientId = provider->FClientId;
    // A secret passed in takes precedence over the stored one, which is used when the argument is
    // empty.
    connector->ClientSecret = clientSecret.empty() ? provider->FClientSecret : clientSecret;
    connector->RedirectURI = provider->FRedirectURI;
    connector->BaseAPI = provider->FBaseAPI;
    // Another local user must not be able to plant a discovery document or
    // key set between the deletion and the fetch.
    PrepareRuntimeFolder(cacheFolder_);
    // Files are named after the connector class, not the provider: "Auth0" gives auth0_config.json
    // and auth0_keys.json. Two providers of one class share them, which is another reason to
    // delete them before loading.
    const std::string stem = LowerCaseAscii(connector->DisplayName());
    connector->ConfigFile = cacheFolder_ / (stem + "_config.json");
    connector->PublicKeysFile = cacheFolder_ / (stem + "_keys.json");
    for (const auto& file : {connector->ConfigFile, connector->PublicKeysFile}) {
        std::error_code error;
        // A file that does not exist is no error for remove, so a first sign-in gets through; one
        // that cannot be deleted ends the sign-in instead of being reused.
        std::filesystem::remove(file, error);
        if (error) {
            throw Exception(error.message());
        }
    }
    // The token is requested only after the configuration has loaded; LastError then belongs to
    // whichever step failed.
    if (!connector->LoadConfig() || !connector->GetApplicationToken()) {
        throw Exception(connector->LastError);
    }
    // Stored first, because the directory is bound to the object behind connector_ and
    // GroupsAvailable asks it below.
    connector_ = std::move(connector);
    directory_ = std::make_unique<OidcCloudDirectory>(*connector_);
    providerId_ = provider->FId;
    if (!GroupsAvailable()) {
        // Turned off but not on again: a later sign-in at a provider with groups leaves the choice
        // as it is.
        searchGroups = false;
    }
    accessGranted = true;
}

}  // namespace cv
