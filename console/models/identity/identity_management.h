#pragma once
// Adding, renewing and deleting the server's Entra ID tenants and identity
// providers from the console. Each change goes to the server at once with
// its own request; the console's copies change only as the server agreed,
// and the next full reload brings the server's lists anyway.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/model/azure_tenants.h"
#include "common/model/oidc_providers.h"
#include "console/client/identity_requests.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/secure.h"

namespace cv {

class SignInBrowser;
class TCVGraphConnector;

// Where a failed identity change is shown: the Qt layer in a message box, the
// tests in a record. A lost connection shows nothing.
class IdentityFailures {
  public:
    virtual ~IdentityFailures() = default;
    virtual void Show(std::string_view text) = 0;
};

// The identity changes as the lists and wizards send them: one request
// each; a failure is shown and reported as false, never raised.
struct IdentityChanges {
    IdentityRequests& requests;
    IdentityFailures& failures;
    // Runs the call on the requests.
    template <class Call>
    bool Send(Call call) const {
        try {
            call(requests);
            return true;
        } catch (const EAbort&) {
            return false;
        } catch (const std::exception& e) {
            failures.Show(e.what());
            return false;
        }
    }
};

bool AddOidc(const IdentityChanges& changes, const TOidcProvider& provider);
bool UpdateOidc(const IdentityChanges& changes, const TOidcProvider& provider);
bool DeleteOidc(const IdentityChanges& changes, const TOidcProvider& provider);
bool AddTenant(const IdentityChanges& changes, const TAzureTenant& tenant);
bool UpdateTenant(const IdentityChanges& changes, const TAzureTenant& tenant);
bool DeleteTenant(const IdentityChanges& changes, const TAzureTenant& tenant);

// "Validated on": the local date and time, or "Never".
std::string ValidatedOnText(TDateTime lastAccessed);

class ProviderManager {
  public:
    ProviderManager(TOidcProviders& providers, IdentityChanges changes)
        : providers_(providers), requests_(changes) {}

    // A new provider in the list, named "oidc_<n>", for the dialog.
    std::shared_ptr<TOidcProvider> BeginNew();
    // After the dialog: OK sends it; Cancel (or a refused add) takes it out
    // of the list again.
    bool FinishNew(const std::shared_ptr<TOidcProvider>& provider, bool accepted);
    bool Update(const TOidcProvider& provider);
    // The provider leaves the list only when the server deleted it.
    bool Delete(const TOidcProvider& provider);

  private:
    TOidcProviders& providers_;
    IdentityChanges requests_;
};

// The tenant sign-in found this organisation with these tokens.
struct SignedInOrganization {
    std::string id;
    std::string displayName;
    SecureString accessToken;
    SecureString refreshToken;
};

// Signs in to the tenant's directory: its refresh token first, else the
// user in the browser; then reads the organisation, whose id becomes the
// connector's tenant. False with the connector's LastError; a cancelled
// sign-in raises EAbort.
bool SignInToTenant(TCVGraphConnector& graph, const TAzureTenant& tenant, SignInBrowser& browser,
                    SignedInOrganization& organization);

class TenantManager {
  public:
    static constexpr std::string_view kPlaceholderId = "organizations";

    TenantManager(TAzureTenants& tenants, IdentityChanges changes)
        : tenants_(tenants), requests_(changes) {}

    // The tenant a new sign-in starts from: the "organizations" one, made
    // when there is none, with the console's registered application.
    std::shared_ptr<TAzureTenant> BeginNew(std::string_view consoleClientId);
    // A sign-in that failed leaves no placeholder behind.
    void AbandonNew();
    // After the sign-in of a new tenant: an organisation already listed is
    // renewed instead of added twice. Returns the tenant sent.
    std::shared_ptr<TAzureTenant> FinishNew(const SignedInOrganization& organization,
                                            TDateTime now);
    // Renews a listed tenant; a sign-in to another organisation changes
    // nothing and reports false without a message.
    bool Renew(TAzureTenant& tenant, const SignedInOrganization& organization, TDateTime now);
    // The tenant leaves the list only when the server deleted it.
    bool Delete(const TAzureTenant& tenant);

  private:
    std::shared_ptr<TAzureTenant> Placeholder() const;

    TAzureTenants& tenants_;
    IdentityChanges requests_;
};

}  // namespace cv
