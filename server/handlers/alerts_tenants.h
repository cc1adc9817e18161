#pragma once
// The console's definitions of alerts (which events mail whom), of the Entra
// ID tenants the server synchronises with and of the OpenID Connect
// identity providers users sign in with: add or change one from its XML
// form, delete one by its id.
//
// New alerts are named by a running number that counts every alert ever
// added. A tenant's or provider's key may change with a save but never to
// one another object holds. A document that leaves a stored secret out
// keeps it, since the console only ever sees the objects without them.

#include <string>
#include <string_view>

namespace cv {

class SettingsChanges;

class HandlerKit;
class TCRVUserObject;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

class AlertTenantHandlers {
  public:
    // Both must outlive the object.
    AlertTenantHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // Each runs with the storage lock held exclusively and names what it
    // changes in changes; each raises 1911 for an id it does not find. They
    // return the reply's text.

    // The alert's id. The alert (taAlertAdded, taAlertModified) is raised
    // once the definition is saved.
    std::string SaveAlert(const TCRVUserObject* actor, bool add, std::string_view id,
                          std::string_view xml, AuditFields& audit, SettingsChanges& changes);
    void DeleteAlert(std::string_view id, AuditFields& audit, SettingsChanges& changes);
    // The tenant's display name; creates the tenant when none has the id.
    std::string SaveTenant(std::string_view tenantId, std::string_view xml, AuditFields& audit,
                           SettingsChanges& changes);
    void DeleteTenant(std::string_view tenantId, AuditFields& audit, SettingsChanges& changes);
    // The provider's display name; creates the provider when none has the id.
    std::string SaveOidcProvider(std::string_view id, std::string_view xml, AuditFields& audit,
                                 SettingsChanges& changes);
    void DeleteOidcProvider(std::string_view id, AuditFields& audit, SettingsChanges& changes);

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
