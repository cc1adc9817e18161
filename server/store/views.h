#pragma once
// The XML views of the server's objects that the console rebuilds its lists
// from: a "ROZazavaInfo" document with one child per view. Users, groups and
// databases are filtered by the requester's roles, so that a group or
// database administrator sees only what it may manage.
//
// Secrets never leave the server in a view: no pass hash, stored password,
// client secret or token is written, whoever asks.
//
// The writers read the collections of the settings storage they are given;
// the caller holds that storage's lock (shared is enough) for the whole call.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "common/model/oidc_providers.h"

namespace cv {

class ServerLog;
class TCRVServerSettingsStorage;
class TCRVUserObject;

// A new document whose element is "ROZazavaInfo".
std::unique_ptr<pugi::xml_document> NewServerInfoDocument();
// The document's XML text as sent to the console: no declaration, no
// indentation.
std::string ServerInfoText(const pugi::xml_document& document);

using TOidcProviderView = OidcProviderView;

class TServerViews {
  public:
    // One live connection with a signed-in account: the account's
    // identifier and the connection's peer address.
    struct TConnectedAccount {
        std::string id;
        std::string address;
    };
    // The live signed-in connections now, oldest first (an account with
    // several connections appears once per connection).
    using ConnectedAccounts = std::function<std::vector<TConnectedAccount>()>;

    // The log must outlive the object.
    TServerViews(ServerLog& log, ConnectedAccounts connectedAccounts);

    // "Users": the accounts the requester may see. "Connected" and
    // "CurrentIP" (the newest connection's address) come from the live
    // connections, for the view only: the accounts are not changed.
    void WriteUsersXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                       const TCRVUserObject& requester) const;
    // "Groups": the groups the requester may see.
    void WriteGroupsXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                        const TCRVUserObject& requester) const;
    // "PasswordFiles": the databases (not folders) with their permissions;
    // without a requester, all of them. The entry count of a loaded database
    // is refreshed under the object's lock. Never raises: an error goes to
    // the event log and the view keeps what was written before it.
    void WriteDatabasesXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                           const TCRVUserObject* requester) const noexcept;

    // Unfiltered views.
    static void WritePoliciesXml(pugi::xml_node node, TCRVServerSettingsStorage& storage);
    static void WriteAlertsXml(pugi::xml_node node, TCRVServerSettingsStorage& storage);
    // Tenants without their client secret and tokens.
    static void WriteTenantsXml(pugi::xml_node node, TCRVServerSettingsStorage& storage);
    static void WriteOidcProvidersXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                                      TOidcProviderView view);

    // The name of the user, else of the group, with that identifier (ASCII
    // letters in any case); "<Undefined>" for neither.
    static std::string GetHolderName(const TCRVServerSettingsStorage& storage, std::string_view id);

  private:
    // Account identifier (upper case) -> the names of the databases it has
    // open, for each account with a live connection.
    using OpenDatabases = std::map<std::string, std::vector<std::string>>;
    // Nothing when the object has no view of the connections.
    std::optional<OpenDatabases> OpenNow(TCRVServerSettingsStorage& storage) const;

    ServerLog& log_;
    ConnectedAccounts connectedAccounts_;
};

}  // namespace cv
