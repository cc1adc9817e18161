#pragma once
// The logic of the Entra ID and OpenID Connect import wizards, without
// widgets: the cards and their buttons, the tenant or provider list, the
// sign-in, the search list with its check boxes, and the Entra wizard's list
// of server accounts whose directory object was deleted. The Qt dialog only
// binds these to controls.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/oidc/http_client.h"
#include "console/models/identity/identity_management.h"
#include "console/models/imports/cloud_directory.h"
#include "console/models/imports/directory_import.h"
#include "platform/secure.h"

namespace cv {

struct ConsoleSession;
class MachineSettingsStore;
class SignInBrowser;
class TCVGraphConnector;
class TOidcConnector;
class WaitDialog;

enum class CloudCard { Login, Search, NotFound, Progress };

// A server account or group linked to a deleted directory object, held by
// its server id (the object itself may go with the next list reload).
struct NotFoundListRow {
    std::string id;
    bool group = false;
    std::string name;
    // Role names of a user, the group kind of a group.
    std::string type;
    std::string department;
    std::string description;
    std::string azureId;
    NotFoundAction action = NotFoundAction::Ignore;
    // Carried out by a run: a second run leaves it.
    bool done = false;
};

// One row of the results list.
struct CloudResultRow {
    bool group = false;
    std::string name;
    std::string type;
    std::string id;
    // UPN or mail (Entra ID), full name or description (OpenID Connect).
    std::string detail;
    std::string status;
};

struct CloudSearchRow {
    CloudEntry entry;
    bool checked = false;
};

// What both wizards share: the cards, the search list and the rules that
// enable the buttons.
class CloudImportLogic {
  public:
    virtual ~CloudImportLogic() = default;

    // The login list: one caption per tenant or provider.
    virtual std::vector<std::string> LoginItems() const = 0;
    // Whether the directory can list groups (a provider may not).
    virtual bool GroupsAvailable() const { return true; }
    // The directory of the last successful sign-in; null before one.
    virtual CloudDirectory* Directory() = 0;
    // How imported objects are linked; valid after a sign-in.
    virtual CloudLink Link() const = 0;

    CloudCard card = CloudCard::Login;
    int loginIndex = -1;
    bool searchUsers = true;
    bool searchGroups = false;
    std::vector<CloudSearchRow> rows;
    std::vector<NotFoundListRow> notFound;
    bool importing = false;
    // Once the Progress card was shown, Close ends the wizard with OK.
    bool progressShown = false;
    bool accessGranted = false;

    // Next's caption on the current card.
    std::string NextCaption() const;
    bool NextEnabled() const;
    bool CloseEnabled() const { return !importing; }
    bool BackEnabled() const { return CloseEnabled() && card != CloudCard::Login; }
    // The card Back shows.
    CloudCard BackCard() const {
        return card == CloudCard::NotFound ? CloudCard::Search
               : card == CloudCard::Login  ? CloudCard::Login
                                           : CloudCard::Search;
    }
    // The card Next shows after the Search card.
    CloudCard AfterSearch() const {
        return notFound.empty() ? CloudCard::Progress : CloudCard::NotFound;
    }

    void CheckAll();
    void UncheckAll();
    void InvertChecks();
    std::size_t CheckedCount() const;
    std::vector<CloudEntry> Ticked() const;

    // Empties the list, then reads the groups (when ticked and available)
    // and the users (when ticked) under the wait dialog. Rows of a read that
    // succeeded stay when a later one fails; the failure is raised.
    void Search(std::string_view text, WaitDialog& wait, std::string_view waitText);

    // The import: the ticked objects, their groups' members to any depth and
    // everyone's groups are read whole first (a read that fails raises before
    // any request); then the run adds or updates them, groups first, and
    // carries out the not-found actions. The results list is rebuilt.
    ImportOutcome RunImport(ConsoleSession& session, ImportRequests& requests, WaitDialog& wait);
    std::vector<CloudResultRow> results;
};

// The Entra ID wizard: tenants of the server, the administrator's browser
// sign-in with delegated access, deleted objects.
class EntraImportLogic final : public CloudImportLogic {
  public:
    // consoleClientId: the console's registered Entra application.
    EntraImportLogic(ConsoleSession& session, IdentityChanges requests, TCVGraphConnector& graph,
                     SignInBrowser& browser, std::string consoleClientId);

    std::vector<std::string> LoginItems() const override;
    CloudDirectory* Directory() override { return accessGranted ? &directory_ : nullptr; }
    CloudLink Link() const override;
    // The item of the tenant last used (by tenant id), else -1.
    int ItemOfTenant(std::string_view tenantId) const;

    // Signs in to the selected tenant (loginIndex), or to a new one: the
    // browser sign-in, the organisation read, the tenant sent to the server.
    // False when it failed, with the reason in Graph's LastError; a cancelled
    // browser sign-in raises EAbort. A new tenant whose sign-in failed
    // leaves nothing behind.
    bool SignIn(bool newTenant);
    // The tenant id of the last successful sign-in.
    const std::string& TenantId() const noexcept { return tenantId_; }

    // Fills the not-found list with the server objects linked to deleted
    // objects of this tenant, each starting with the action given (the
    // server's option for Entra ID). Raises with Graph's text.
    void ListDeletedObjects(NotFoundAction initial);
    // The action for the entries at these positions.
    void SetAction(const std::vector<std::size_t>& entries, NotFoundAction action);

  private:
    ConsoleSession& session_;
    TCVGraphConnector& graph_;
    SignInBrowser& browser_;
    std::string consoleClientId_;
    TenantManager tenants_;
    GraphCloudDirectory directory_;
    std::string tenantId_;
};

// The OpenID Connect wizard: providers of the server, an application token
// with the provider's client secret, no deleted objects.
class OidcImportLogic final : public CloudImportLogic {
  public:
    // cacheFolder: where the connectors keep discovery documents and key
    // sets; made private to this user (0700) before each sign-in.
    OidcImportLogic(ConsoleSession& session, IdentityChanges requests,
                    std::filesystem::path cacheFolder, HttpOptions http = {});
    ~OidcImportLogic() override;

    std::vector<std::string> LoginItems() const override;
    bool GroupsAvailable() const override;
    CloudDirectory* Directory() override { return accessGranted ? directory_.get() : nullptr; }
    CloudLink Link() const override;

    // A new provider for the provider dialog; FinishNew sends it (accepted)
    // or takes it out of the list again.
    std::shared_ptr<TOidcProvider> BeginNew() { return providers_.BeginNew(); }
    bool FinishNew(const std::shared_ptr<TOidcProvider>& provider, bool accepted);

    // The provider of the selected item; null when none is.
    std::shared_ptr<TOidcProvider> SelectedProvider() const;
    // The server never sends a provider's client secret: the wizard asks
    // for it when the provider has none at hand.
    bool NeedsClientSecret() const;
    // A connector of the provider's class with its settings and fresh
    // documents, and an application token. Raises Exception with the reason
    // (an unknown class, a class without a directory, the cache, discovery,
    // token). Each sign-in replaces the connector of the last one.
    void SignIn(const SecureString& clientSecret);
    TOidcConnector* Connector() noexcept { return connector_.get(); }

  private:
    ConsoleSession& session_;
    ProviderManager providers_;
    std::filesystem::path cacheFolder_;
    HttpOptions http_;
    std::unique_ptr<TOidcConnector> connector_;
    std::unique_ptr<OidcCloudDirectory> directory_;
    std::string providerId_;
};

// What the Entra ID wizard keeps between runs (section "Azure" of the
// console's registry): the tenant last signed in to and whether deleted
// objects are checked.
inline constexpr std::string_view kAzureImportKey = "Software\\Dralmond\\Corvane Server 18\\Azure";
struct EntraImportSettings {
    std::string tenantId;
    bool checkDeleted = true;
};
// Defaults when there is no store or it cannot be read.
EntraImportSettings LoadEntraImportSettings(const MachineSettingsStore* store);
// A store that cannot be written is passed over: the settings are a convenience.
void SaveEntraImportSettings(const MachineSettingsStore* store,
                             const EntraImportSettings& settings);

// The text keys of a provider kind without a connector and of the generic
// kind, which has no directory.
inline constexpr std::string_view kUnregisteredConnectorKey = "cloudUnregisteredConnector";
inline constexpr std::string_view kNoDirectoryConnectorKey = "cloudNoDirectoryConnector";

}  // namespace cv
