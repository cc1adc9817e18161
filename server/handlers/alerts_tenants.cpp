/*
 * Adds, changes and deletes alerts, Azure tenants and OIDC providers in the settings storage from
 * XML requests. Each save reads the document into a staged object first, so a document that fails
 * to parse or clashes with another id leaves the stored object untouched. Objects are named in the
 * caller's SettingsChanges before the storage is modified, and the audit fields are filled from
 * the result. The route handlers then empty the request packet and, for saves, put the returned id
 * or name in its text.
 */
#include "server/handlers/alerts_tenants.h"

#include "common/model/object_xml.h"
#include "common/model/request_documents.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/file_utils.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// Raises invalid parameter for a document without a root element, so the saves stop before they
// reach the storage. The returned node is only a handle into the document, which must stay alive
// as long as the node is used.
pugi::xml_node DefinitionRoot(const pugi::xml_document& document) {
    const pugi::xml_node root = document.document_element();
    if (!root) {
        throw EOSError(kErrInvalidParameter,
                       SysErrorMessage(kErrInvalidParameter) + " The document is empty.");
    }
    return root;
}

// Used when a save would give two tenants or two providers the same id. It does not return, so
// callers need no branch after it.
[[noreturn]] void RaiseKeyTaken(std::string_view key) {
    throw EOSError(kErrInvalidParameter, SysErrorMessage(kErrInvalidParameter) +
                                             " Another object has the id \"" + std::string(key) +
                                             "\".");
}

// Copies field by field into the stored provider, which keeps its place in the list and its
// identity for whoever holds a pointer to it. A field added to TOidcProvider must be added here
// too, or changes to it are lost when an existing provider is saved. The client secret is
// overwritten as well, so the caller must have settled it in the source first.
void CopyProvider(const TOidcProvider& from, TOidcProvider& to) {
    to.FId = from.FId;
    to.FDiscoveryEndpoint = from.FDiscoveryEndpoint;
    to.FDisplayName = from.FDisplayName;
    to.FUserIdClaim = from.FUserIdClaim;
    to.FClientId = from.FClientId;
    to.FClientSecret = from.FClientSecret;
    to.FRedirectURI = from.FRedirectURI;
    to.FLastAccessed = from.FLastAccessed;
    to.FUserNameClaim = from.FUserNameClaim;
    to.FBaseAPI = from.FBaseAPI;
    to.FProviderName = from.FProviderName;
    to.FScopes = from.FScopes;
    to.FResponseTypes = from.FResponseTypes;
}

// Tenant counterpart of CopyProvider, with the same duty to list new fields. All three secrets are
// overwritten, so values the document left out must already be filled in.
void CopyTenant(const TAzureTenant& from, TAzureTenant& to) {
    to.SetTenantId(from.TenantId());
    to.SetClientId(from.ClientId());
    to.SetClientSecret(from.ClientSecret());
    to.SetAccessToken(from.AccessToken());
    to.SetRefreshToken(from.RefreshToken());
    to.SetDisplayName(from.DisplayName());
    to.SetLastAccessed(from.LastAccessed());
}

// Empties the text and both data blocks so the definition, which may carry secrets, is not sent
// back. It must run after the operation has read its arguments and before the reply text is set,
// since it would erase that text.
void ClearDefinitionBlocks(TCSDataPacket& packet) noexcept {
    packet.ClearText();
    packet.ClearData();
    packet.ClearData2();
}

}  // namespace

void AlertTenantHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    // Builds one handler for adding and one for changing. The flag is captured by value because
    // the inner handler outlives this call, and both hold this object, which must outlive their
    // use.
    const auto saveAlert = [this](bool add) {
        return [this, add](HandlerCall& call) {
            const std::string id =
                SaveAlert(call.user.get(), add, call.packet.GetText(), call.packet.GetDataText(),
                          call.audit, call.commit.Settings());
            ClearDefinitionBlocks(call.packet);
            call.packet.SetText(id);
        };
    };
    kit_.Route(*this, dispatcher, rqAddAlert, saveAlert(true));
    kit_.Route(*this, dispatcher, rqModifyAlert, saveAlert(false));
    kit_.Route(*this, dispatcher, rqDeleteAlert, [this](HandlerCall& call) {
        DeleteAlert(call.packet.GetText(), call.audit, call.commit.Settings());
        ClearDefinitionBlocks(call.packet);
    });
    // Adding and changing share one handler because SaveTenant decides by looking up the id: a
    // known id is overwritten, an unknown one is appended. The reply is the display name, not the
    // id.
    const auto saveTenant = [this](HandlerCall& call) {
        const std::string name = SaveTenant(call.packet.GetText(), call.packet.GetDataText(),
                                            call.audit, call.commit.Settings());
        ClearDefinitionBlocks(call.packet);
        call.packet.SetText(name);
    };
    kit_.Route(*this, dispatcher, rqAddTenant, saveTenant);
    kit_.Route(*this, dispatcher, rqModifyTenant, saveTenant);
    kit_.Route(*this, dispatcher, rqDeleteTenant, [this](HandlerCall& call) {
        DeleteTenant(call.packet.GetText(), call.audit, call.commit.Settings());
        ClearDefinitionBlocks(call.packet);
    });
    // Works like the tenant handler: SaveOidcProvider chooses between overwriting and appending by
    // the id in the request text.
    const auto saveProvider = [this](HandlerCall& call) {
        const std::string name = SaveOidcProvider(call.packet.GetText(), call.packet.GetDataText(),
                                                  call.audit, call.commit.Settings());
        ClearDefinitionBlocks(call.packet);
        call.packet.SetText(name);
    };
    kit_.Route(*this, dispatcher, rqAddOidcProvider, saveProvider);
    kit_.Route(*this, dispatcher, rqModifyOidcProvider, saveProvider);
    kit_.Route(*this, dispatcher, rqDeleteOidcProvider, [this](HandlerCall& call) {
        DeleteOidcProvider(call.packet.GetText(), call.audit, call.commit.Settings());
        ClearDefinitionBlocks(call.packet);
    });
}

// Unlike tenants and providers, changing an alert with an unknown id raises instead of adding it.
// The id argument is used only for a change.
std::string AlertTenantHandlers::SaveAlert(const TCRVUserObject* actor, bool add,
                                           std::string_view id, std::string_view xml,
                                           AuditFields& audit, SettingsChanges& changes) {
    const auto document = ParseXmlDocument(xml);
    const pugi::xml_node root = DefinitionRoot(*document);
    const auto storage = env_.data.Storage();
    TCRVAlertObjects& alerts = storage->Alerts();
    std::shared_ptr<TCRVAlertObject> target;
    auto staged = std::make_shared<TCRVAlertObject>();
    std::string previousName;
    if (!add) {
        for (std::size_t i = 0; i < alerts.Count() && !target; ++i) {
            if (SameText(alerts[i].ID(), id)) {
                target = alerts.Item(i);
            }
        }
        if (!target) {
            RaiseOSError(kErrInvalidOid);
        }
        // Starting from a copy of the stored alert keeps the values that the document reader does
        // not set, while the stored one stays as it was if reading fails.
        target->AssignTo(*staged);
        previousName = target->Name();
    }
    // Taken before the document is read, because reading may overwrite it. For a new alert this is
    // the id the fresh object was created with.
    const std::string stagedId = staged->ID();
    ReadAlertRequestDocument(root, *staged);
    // The server names and identifies its alerts; a document renames none.
    staged->SetID(stagedId);
    // With AlertCount at 7 a new alert is named "8", and the count becomes 8 below. DeleteAlert
    // does not lower the count, so a deleted alert's name is not handed out again by the next add.
    staged->SetName(add ? std::to_string(storage->AlertCount + 1) : previousName);
    staged->SetLastModified(env_.clock.Now());
    changes.Changing(*storage, SettingsChanges::Kind::Alert, staged->ID());
    if (add) {
        // The count names the next alert.
        changes.Changing(*storage, SettingsChanges::Kind::StorageProperties, {});
        alerts.Append(staged);
        ++storage->AlertCount;
        target = staged;
    } else {
        // Writes into the stored object rather than replacing it, so the list entry stays the
        // same.
        staged->AssignTo(*target);
    }
    audit.objectId = target->ID();
    audit.objectName = target->Name();
    const std::string message =
        FormatText(env_.texts.Text(add ? "IDS_176" : "IDS_177"), {target->Name()});
    env_.alerts.EnumAlerts(actor, add ? taAlertAdded : taAlertModified, message, nullptr, {}, {},
                           true);
    return target->ID();
}

void AlertTenantHandlers::DeleteAlert(std::string_view id, AuditFields& audit,
                                      SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    TCRVAlertObjects& alerts = storage->Alerts();
    for (std::size_t i = 0; i < alerts.Count(); ++i) {
        if (SameText(alerts[i].ID(), id)) {
            const auto alert = alerts.Item(i);
            audit.objectId = alert->ID();
            audit.objectName = alert->Name();
            // Raised before the removal, so the alert being deleted is still in the list when this
            // notification goes through.
            env_.alerts.EnumAlerts(nullptr, taAlertDeleted,
                                   FormatText(env_.texts.Text("IDS_134"), {alert->Name()}), nullptr,
                                   {}, {}, true);
            changes.Changing(*storage, SettingsChanges::Kind::Alert, alert->ID());
            // The local pointer keeps the object alive during its own removal. The loop must end
            // here, as the remaining positions have shifted.
            alerts.Remove(alert.get());
            return;
        }
    }
    RaiseOSError(kErrInvalidOid);
}

std::string AlertTenantHandlers::SaveTenant(std::string_view tenantId, std::string_view xml,
                                            AuditFields& audit, SettingsChanges& changes) {
    const auto document = ParseXmlDocument(xml);
    const pugi::xml_node root = DefinitionRoot(*document);
    const auto storage = env_.data.Storage();
    TAzureTenants& tenants = storage->AzureTenants();
    const auto existing = tenants.FindByTenantId(tenantId);
    auto staged = std::make_shared<TAzureTenant>();
    // The result tells which secrets the document carried. A document that only changes the
    // display name would otherwise wipe the stored secrets, so each one not carried is taken from
    // the existing tenant.
    const CarriedSecrets carried = ReadTenantRequestDocument(root, *staged);
    if (existing) {
        if (!carried.clientSecret) {
            staged->SetClientSecret(existing->ClientSecret());
        }
        if (!carried.accessToken) {
            staged->SetAccessToken(existing->AccessToken());
        }
        if (!carried.refreshToken) {
            staged->SetRefreshToken(existing->RefreshToken());
        }
    }
    // A document without an id takes the one from the request. This has to come before the clash
    // check and the naming of the change, which both use the final id.
    if (staged->TenantId().empty()) {
        staged->SetTenantId(tenantId);
    }
    // Finding the existing tenant itself is no clash. If tenant A is saved with a document that
    // says B, the save is refused only when another tenant already holds B; for a new tenant any
    // match is a clash.
    if (const auto other = tenants.FindByTenantId(staged->TenantId()); other && other != existing) {
        RaiseKeyTaken(staged->TenantId());
    }
    // A tenant is found by its id, which the document may change.
    if (existing) {
        changes.Changing(*storage, SettingsChanges::Kind::Tenant, existing->TenantId());
    }
    // When the id changes from A to B, both are named, A for the entry that goes and B for the one
    // that comes. When it is unchanged, the same id is named twice.
    changes.Changing(*storage, SettingsChanges::Kind::Tenant, staged->TenantId());
    if (existing) {
        CopyTenant(*staged, *existing);
    } else {
        tenants.Append(staged);
    }
    audit.objectId = staged->TenantId();
    audit.objectName = staged->DisplayName();
    return staged->DisplayName();
}

void AlertTenantHandlers::DeleteTenant(std::string_view tenantId, AuditFields& audit,
                                       SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    const auto tenant = storage->AzureTenants().FindByTenantId(tenantId);
    if (!tenant) {
        RaiseOSError(kErrInvalidOid);
    }
    audit.objectId = std::string(tenantId);
    audit.objectName = tenant->DisplayName();
    // Named by the stored tenant's own id, and before the removal, as in the other operations.
    changes.Changing(*storage, SettingsChanges::Kind::Tenant, tenant->TenantId());
    storage->AzureTenants().Remove(tenant.get());
}

std::string AlertTenantHandlers::SaveOidcProvider(std::string_view id, std::string_view xml,
                                                  AuditFields& audit, SettingsChanges& changes) {
    const auto document = ParseXmlDocument(xml);
    const pugi::xml_node root = DefinitionRoot(*document);
    const auto storage = env_.data.Storage();
    TOidcProviders& providers = storage->OidcProviders();
    const auto existing = providers.FindById(id);
    auto staged = std::make_shared<TOidcProvider>();
    const CarriedSecrets carried = ReadProviderRequestDocument(root, *staged);
    // The client secret is the only one a provider keeps from before; other fields the document
    // leaves out take the values of the fresh staged object.
    if (existing && !carried.clientSecret) {
        staged->FClientSecret = existing->FClientSecret;
    }
    if (staged->FId.empty()) {
        staged->FId = std::string(id);
    }
    // Same rule as for tenants: saving a provider under its own id passes, taking over another's
    // id raises before anything is changed.
    if (const auto other = providers.FindById(staged->FId); other && other != existing) {
        RaiseKeyTaken(staged->FId);
    }
    // A provider is found by its id, which the document may change.
    if (existing) {
        changes.Changing(*storage, SettingsChanges::Kind::Provider, existing->FId);
    }
    changes.Changing(*storage, SettingsChanges::Kind::Provider, staged->FId);
    if (existing) {
        // After this copy the staged and stored providers agree, so the audit fields and the reply
        // can be read from the staged one in both cases.
        CopyProvider(*staged, *existing);
    } else {
        providers.Append(staged);
    }
    audit.objectId = staged->FId;
    audit.objectName = staged->FDisplayName;
    return staged->FDisplayName;
}

void AlertTenantHandlers::DeleteOidcProvider(std::string_view id, AuditFields& audit,
                                             SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    const auto provider = storage->OidcProviders().FindById(id);
    // An unknown id raises before the audit fields are filled or a change is named.
    if (!provider) {
        RaiseOSError(kErrInvalidOid);
    }
    audit.objectId = std::string(id);
    audit.objectName = provider->FDisplayName;
    changes.Changing(*storage, SettingsChanges::Kind::Provider, provider->FId);
    storage->OidcProviders().Remove(provider.get());
}

}  // namespace cv
