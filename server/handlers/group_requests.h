#pragma once
// The group requests: add and change a group with its member list, delete
// it, and refresh what came from a directory (Active Directory, Entra ID or
// an OpenID Connect provider), one object at a time.
//
// A group administrator changes only groups it administers, and neither
// their administrators nor the groups they belong to: otherwise it could
// make itself a member of any group that holds database permissions. Its
// member lists add or drop only itself and the users and groups within the
// groups it administered before the request. It adds no groups. A refresh that fails answers with
// the directory's message, never with success.

#include <memory>
#include <string>
#include <string_view>

#include "common/oidc/token_validator.h"

namespace pugi {
class xml_document;
}

namespace cv {

class SettingsChanges;
struct DirectoryRoundChanges;

class HandlerKit;
class TADSynchronizer;
class TCRVGroupObjects;
class TCrvAdObject;
class TCRVUserObject;
class TEntraSynchronizer;
class TRequestDispatcher;
struct AuditFields;
struct HandlerEnv;

// The XML document a group's add or change sends: raises EOSError 87 for
// text that is no XML document, or that nests too deep (kXmlDocumentDepthLimit).
std::unique_ptr<pugi::xml_document> ReadGroupDocument(std::string_view xml);

class GroupRequestHandlers {
  public:
    // All references must outlive the object; place: where provider
    // connectors cache discovery documents and key sets.
    GroupRequestHandlers(HandlerEnv& env, HandlerKit& kit, TADSynchronizer& ad,
                         TEntraSynchronizer& entra, OidcConnectorPlace place)
        : env_(env), kit_(kit), ad_(ad), entra_(entra), place_(std::move(place)) {}

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // Adds (text: the name) or changes (text: the id) a group from its XML
    // form; a member block that is not empty (DecodeMemberList) sets the
    // memberships of users and groups to its list. Returns the group's id. Raises 1318 for a name
    // taken, 1319 for an unknown id, 5 for a group the actor may not change.
    // The caller holds the storage lock exclusively. Each group and account
    // it changes is named in changes (the request's, none outside one).
    std::string SaveGroup(const TCRVUserObject& actor, bool add, std::string_view text,
                          std::string_view xml, std::string_view members, AuditFields& audit,
                          SettingsChanges* changes = nullptr);
    // Raises 87 for a name no group may take (RequireAdObjectName), 1318
    // when the name of a group other than the one with the id reads as it
    // (SameObjectName).
    static void CheckGroupNameFree(const TCRVGroupObjects& groups, std::string_view name,
                                   std::string_view id);
    // Makes the user or group a direct member of the group, or not.
    static void SetMembership(TCrvAdObject& object, std::string_view groupId, bool member);
    // The alerts of a group added or changed by the actor (may be null). The
    // caller holds the storage lock.
    void ReportGroupSaved(const TCRVUserObject* actor, bool add, std::string_view name);
    // The caller holds the storage lock exclusively.
    void DeleteGroup(std::string_view id, AuditFields& audit, SettingsChanges& changes);
    // Takes the locks it needs: the directory is read without them. What it
    // changes is named in changes, a request's (made on the storage in
    // effect), also when it raises.
    void SynchronizeGroup(std::string_view id, AuditFields& audit, DirectoryRoundChanges& changes);

  private:
    // place_ with the identity providers' authorities of the settings now.
    OidcConnectorPlace Place() const;

    HandlerEnv& env_;
    HandlerKit& kit_;
    TADSynchronizer& ad_;
    TEntraSynchronizer& entra_;
    OidcConnectorPlace place_;
};

}  // namespace cv
