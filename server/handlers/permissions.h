#pragma once
// The requests that add, change and delete the permissions of a hosted
// database. Administrators of the database manage every permission; any
// other user who may use the database shares single entries it holds the
// share right on, and withdraws what it shared. A user that is not an
// administrator of the database never touches database-wide rights, the
// issuer, the seal state or the approvers: those would let it grant itself
// more than it holds.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cv {

class SettingsChanges;

class HandlerKit;
class TCRVUserObject;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

class PermissionHandlers {
  public:
    // Both must outlive the object.
    PermissionHandlers(HandlerEnv& env, HandlerKit& kit) : env_(env), kit_(kit) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The operations. The caller holds the settings storage's lock
    // exclusively. database is the database object's id; the database is
    // named in changes before it changes.

    // Adds the permission described by the JSON (adding, permissionId
    // unused) or changes the one with that id (error 1911 when there is none,
    // an empty id too). Returns the permission's id.
    std::string SavePermission(const std::shared_ptr<TCRVUserObject>& user,
                               std::string_view database, bool adding,
                               std::string_view permissionId, std::string_view json,
                               AuditFields& audit, SettingsChanges& changes);
    // Deletes the listed permissions, all or none: one the caller may not
    // delete (MayDropPermission too), or an unknown id, refuses the request
    // before any goes. address: the caller's, for the audit lines.
    void DeletePermissions(const std::shared_ptr<TCRVUserObject>& user, std::string_view database,
                           std::string_view ids, AuditFields& audit, SettingsChanges& changes,
                           std::string_view address = {});
    // Withdraws the caller's grants on the listed entries, all or none; a
    // permission left without entry lines goes.
    void DeleteEntryPermissions(const std::shared_ptr<TCRVUserObject>& user,
                                std::string_view database, std::string_view entryIds,
                                AuditFields& audit, SettingsChanges& changes,
                                std::string_view address = {});

  private:
    HandlerEnv& env_;
    HandlerKit& kit_;
};

}  // namespace cv
