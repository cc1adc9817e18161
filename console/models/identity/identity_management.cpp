/*
 * Sends changes to identity providers and tenants to the server and keeps the console's own lists
 * in step with the outcome. The free functions each wrap one request; the two managers decide when
 * an entry joins or leaves a list around them. A new entry is put in the list first by BeginNew,
 * then kept or dropped when its dialog ends. For tenants, SignInToTenant supplies the organisation
 * and tokens that FinishNew or Renew store before the update is sent.
 */
#include "console/models/identity/identity_management.h"
#include "common/model/request_documents.h"

#include <pugixml.hpp>

#include "common/oidc/graph_connector.h"
#include "common/passfile/utils.h"
#include "console/client/reply_loaders.h"
#include "console/models/common/console_dates.h"
#include "console/models/common/console_texts.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

// Leaves the tenant id alone, because the callers differ there: FinishNew may assign it, Renew
// requires it to match already. It runs before UpdateTenant, which builds its request from the
// tenant.
void TakeOrganization(TAzureTenant& tenant, const SignedInOrganization& organization,
                      TDateTime now) {
    tenant.SetAccessToken(organization.accessToken);
    tenant.SetRefreshToken(organization.refreshToken);
    tenant.SetDisplayName(organization.displayName);
    tenant.SetLastAccessed(now);
}

}  // namespace

bool AddOidc(const IdentityChanges& changes, const TOidcProvider& provider) {
    return changes.Send([&](IdentityRequests& r) {
        r.AddOidcProvider(provider.FId, ProviderRequestDocument(provider));
    });
}
bool UpdateOidc(const IdentityChanges& changes, const TOidcProvider& provider) {
    return changes.Send([&](IdentityRequests& r) {
        r.ModifyOidcProvider(provider.FId, ProviderRequestDocument(provider));
    });
}
bool DeleteOidc(const IdentityChanges& changes, const TOidcProvider& provider) {
    return changes.Send([&](IdentityRequests& r) { r.DeleteOidcProvider(provider.FId); });
}
bool AddTenant(const IdentityChanges& changes, const TAzureTenant& tenant) {
    return changes.Send([&](IdentityRequests& r) {
        r.AddTenant(tenant.TenantId(), TenantRequestDocument(tenant));
    });
}
bool UpdateTenant(const IdentityChanges& changes, const TAzureTenant& tenant) {
    return changes.Send([&](IdentityRequests& r) {
        r.ModifyTenant(tenant.TenantId(), TenantRequestDocument(tenant));
    });
}
bool DeleteTenant(const IdentityChanges& changes, const TAzureTenant& tenant) {
    return changes.Send([&](IdentityRequests& r) { r.DeleteTenant(tenant.TenantId()); });
}

// Zero and negative values count as no access so far and give the "idlNever" text.
std::string ValidatedOnText(TDateTime lastAccessed) {
    return lastAccessed > 0 ? ConsoleDateTime(lastAccessed) : ConsoleText("idlNever");
}

// Tries the stored refresh token first and opens the browser only if that gives nothing. The
// organization argument is filled at the very end, so it is unchanged whenever this returns false.
bool SignInToTenant(TCVGraphConnector& graph, const TAzureTenant& tenant, SignInBrowser& browser,
                    SignedInOrganization& organization) {
    graph.client_id = tenant.ClientId();
    graph.tenant_id = tenant.TenantId();
    graph.access_token.assign(tenant.AccessToken().begin(), tenant.AccessToken().end());
    graph.refresh_token.assign(tenant.RefreshToken().begin(), tenant.RefreshToken().end());
    if (!graph.LoadConfig(tenant.TenantId())) {
        return false;
    }
    // With no refresh token the renewal is not attempted at all. Either way the old tokens are
    // cleared before the login, so none of them can be mistaken for its result.
    if (graph.refresh_token.empty() || !graph.RefreshToken()) {
        graph.access_token.clear();
        graph.refresh_token.clear();
        if (!graph.LoginAsUser(browser)) {
            return false;
        }
    }
    if (!graph.GetOrganization()) {
        return false;
    }
    // The connector now speaks for this organisation: its row is the one
    // the lists bring into focus.
    graph.tenant_id = graph.Organization.id;
    // The id is the one the organisation reports, which need not be the tenant id the sign-in
    // started with; Renew compares the two.
    organization.id = graph.Organization.id;
    organization.displayName = graph.Organization.displayName;
    organization.accessToken.assign(graph.access_token.begin(), graph.access_token.end());
    organization.refreshToken.assign(graph.refresh_token.begin(), graph.refresh_token.end());
    return true;
}

std::shared_ptr<TOidcProvider> ProviderManager::BeginNew() {
    auto provider = std::make_shared<TOidcProvider>();
    provider->FDisplayName = providers_.GetUniqueName("oidc");
    providers_.Append(provider);
    return provider;
}

// A cancelled dialog sends nothing, as the request is made only when accepted is true. Cancelling
// and a failed request both take the entry from BeginNew out of the list again.
bool ProviderManager::FinishNew(const std::shared_ptr<TOidcProvider>& provider, bool accepted) {
    if (accepted && AddOidc(requests_, *provider)) {
        return true;
    }
    providers_.Remove(provider.get());
    return false;
}

bool ProviderManager::Update(const TOidcProvider& provider) {
    return UpdateOidc(requests_, provider);
}

// The server goes first, so a failed request leaves the entry in the list. The list may hold the
// last owner of the provider, so the reference should not be used after a successful call.
bool ProviderManager::Delete(const TOidcProvider& provider) {
    if (!DeleteOidc(requests_, provider)) {
        return false;
    }
    providers_.Remove(&provider);
    return true;
}

std::shared_ptr<TAzureTenant> TenantManager::Placeholder() const {
    return tenants_.FindByTenantId(kPlaceholderId);
}

// Reuses a placeholder that is still in the list, so calling this twice without finishing gives
// the same tenant rather than a second row.
std::shared_ptr<TAzureTenant> TenantManager::BeginNew(std::string_view consoleClientId) {
    std::shared_ptr<TAzureTenant> tenant = Placeholder();
    if (!tenant) {
        tenant = std::make_shared<TAzureTenant>();
        tenants_.Append(tenant);
    }
    tenant->SetClientId(consoleClientId);
    tenant->SetTenantId(kPlaceholderId);
    return tenant;
}

void TenantManager::AbandonNew() {
    if (const auto placeholder = Placeholder()) {
        tenants_.Remove(placeholder.get());
    }
}

// If the list already holds the organisation, the placeholder is dropped and the existing entry
// takes the new tokens; otherwise the placeholder becomes that organisation. With A and the
// placeholder listed, signing in to A leaves just A, while signing in to B leaves A and B. Without
// a match or a placeholder it returns null and sends nothing.
std::shared_ptr<TAzureTenant> TenantManager::FinishNew(const SignedInOrganization& organization,
                                                       TDateTime now) {
    std::shared_ptr<TAzureTenant> placeholder = Placeholder();
    std::shared_ptr<TAzureTenant> tenant = tenants_.FindByTenantId(organization.id);
    // The second test covers a lookup that finds the placeholder itself, which must be converted
    // below and not removed.
    if (tenant && tenant != placeholder) {
        if (placeholder) {
            tenants_.Remove(placeholder.get());
        }
    } else {
        tenant = placeholder;
        if (!tenant) {
            return nullptr;
        }
        tenant->SetTenantId(organization.id);
    }
    TakeOrganization(*tenant, organization, now);
    UpdateTenant(requests_, *tenant);
    return tenant;
}

bool TenantManager::Renew(TAzureTenant& tenant, const SignedInOrganization& organization,
                          TDateTime now) {
    // A sign-in that ended in another organisation is refused before anything is stored, so its
    // tokens never land in this tenant.
    if (!SameText(organization.id, tenant.TenantId())) {
        return false;
    }
    TakeOrganization(tenant, organization, now);
    return UpdateTenant(requests_, tenant);
}

bool TenantManager::Delete(const TAzureTenant& tenant) {
    if (!DeleteTenant(requests_, tenant)) {
        return false;
    }
    tenants_.Remove(&tenant);
    return true;
}

}  // namespace cv
