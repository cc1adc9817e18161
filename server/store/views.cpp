/*
 * Fills XML nodes with the users, groups, databases and settings of a server, and turns the
 * finished document into text. The user, group and database lists are filtered by the requester's
 * roles and rights through the helpers at the top. Live connections, supplied by a callback that
 * may be empty, add addresses to the user list and clear stale entries from the database list.
 * User and database objects are locked one at a time while their changing fields are read or
 * written.
 */
#include "server/store/views.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "common/model/azure_tenants.h"
#include "common/model/groups.h"
#include "common/model/object_xml.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "platform/text.h"
#include "server/core/server_log.h"

namespace cv {

namespace {

bool ListHasText(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [text](const std::string& line) { return SameText(line, text); });
}

// Whether one of the groups reached from memberOf (inherited ones included,
// disabled ones cutting the chain) names the account among its Admins.
bool AdministeredThrough(const TCRVGroupObjects& groups, const std::vector<std::string>& memberOf,
                         std::string_view adminId) {
    const auto reached = groups.GetMemberOfAll(memberOf);
    return std::any_of(reached.begin(), reached.end(), [adminId](const auto& group) {
        return ListHasText(group->Admins(), adminId);
    });
}

// Server and user administrators see everybody. A group administrator sees their own account and
// those reached through groups they administer. Other accounts see at most themselves, and only
// with access to the server manager.
bool SeesUser(const TCRVGroupObjects& groups, const TCRVUserObject& requester,
              const TCRVUserObject& user) {
    if (requester.RoleServerAdmin() || requester.RoleUserAdmin()) {
        return true;
    }
    const bool self = SameText(user.ID(), requester.ID());
    if (requester.RoleGroupAdmin()) {
        return self || AdministeredThrough(groups, user.MemberOfGroups(), requester.ID());
    }
    return self && requester.CanAccessServerManager();
}

// A group administrator sees a group that names them among its Admins, or one that belongs,
// directly or through other groups, to such a group. Plain membership is not enough, so a
// requester without one of the three roles sees no groups.
bool SeesGroup(const TCRVGroupObjects& groups, const TCRVUserObject& requester,
               const TCRVGroupObject& group) {
    if (requester.RoleServerAdmin() || requester.RoleUserAdmin()) {
        return true;
    }
    return requester.RoleGroupAdmin() &&
           (ListHasText(group.Admins(), requester.ID()) ||
            AdministeredThrough(groups, group.MemberOfGroups(), requester.ID()));
}

// The requester's own permissions and those of its direct groups must grant
// reading and granting, and none of them deny either. Validity dates do not
// matter here: the console lists what the requester manages.
bool ManagesDatabase(const TCRVFileObject& database, const TCRVUserObject& requester) {
    std::uint32_t allow = 0;
    std::uint32_t deny = 0;
    for (const TCRVAccessRights& rights : database.AccessUsers()) {
        if (SameText(rights.UserID, requester.ID()) ||
            ListHasText(requester.MemberOfGroups(), rights.UserID)) {
            // Bits are collected over all matching entries before the decision. Reading from the
            // requester's own entry and granting from a group's entry are enough together, while a
            // denial in one entry beats a grant in another, whatever their order.
            allow |= rights.Attr;
            deny |= rights.AttrDeny;
        }
    }
    constexpr std::uint32_t needed = arRead | arGrant;
    return ((allow & ~deny) & needed) == needed;
}

}  // namespace

std::unique_ptr<pugi::xml_document> NewServerInfoDocument() {
    auto document = std::make_unique<pugi::xml_document>();
    document->append_child(kInfoDocumentElement);
    return document;
}

// Raw format adds no indentation or line breaks, and the XML declaration is left out, so the text
// starts with the root element.
std::string ServerInfoText(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(out).str();
}

TServerViews::TServerViews(ServerLog& log, ConnectedAccounts connectedAccounts)
    : log_(log), connectedAccounts_(std::move(connectedAccounts)) {}

void TServerViews::WriteUsersXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                                 const TCRVUserObject& requester) const {
    // Identifier (upper case) -> address of the newest connection.
    std::map<std::string, std::string> connected;
    if (connectedAccounts_) {
        for (auto& account : connectedAccounts_()) {
            // A later entry overwrites an earlier one with the same identifier, so the address is
            // the newest only while the callback lists connections from oldest to newest.
            connected[UpperCaseAscii(account.id)] = std::move(account.address);
        }
    }
    const TCRVGroupObjects& groups = storage.Groups();
    pugi::xml_node list = node.append_child(kUserListElement);
    for (TCRVUserObject& user : storage.Users()) {
        if (!SeesUser(groups, requester, user)) {
            continue;
        }
        pugi::xml_node child = list.append_child(kUserElement);
        {
            // Sign-in changes an account's fields under its monitor.
            const std::lock_guard guard(user);
            user.SaveViewToXML(child);
        }
        const auto found = connected.find(UpperCaseAscii(user.ID()));
        // A null address stands for an account without a live connection.
        WriteUserConnection(child, found == connected.end() ? nullptr : &found->second);
    }
}

void TServerViews::WriteGroupsXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                                  const TCRVUserObject& requester) const {
    const TCRVGroupObjects& groups = storage.Groups();
    pugi::xml_node list = node.append_child(kGroupListElement);
    for (const TCRVGroupObject& group : groups) {
        if (SeesGroup(groups, requester, group)) {
            group.SaveToXML(list.append_child(kGroupElement));
        }
    }
}

// No value means that live connections are unknown, while an empty map means that no known account
// is connected. WriteDatabasesXml depends on the difference: it keeps the recorded users in the
// first case and removes them all in the second.
std::optional<TServerViews::OpenDatabases> TServerViews::OpenNow(
    TCRVServerSettingsStorage& storage) const {
    if (!connectedAccounts_) {
        return std::nullopt;
    }
    std::set<std::string> live;
    for (const TConnectedAccount& account : connectedAccounts_()) {
        live.insert(UpperCaseAscii(account.id));
    }
    OpenDatabases open;
    for (TCRVUserObject& user : storage.Users()) {
        const std::string id = UpperCaseAscii(user.ID());
        if (!live.contains(id)) {
            continue;
        }
        // Each line is "name=time opened".
        const std::lock_guard guard(user);
        // Creates the entry even when the account has no open files, so a connected account is
        // present with an empty list.
        std::vector<std::string>& names = open[id];
        for (const std::string& line : user.CurrentFiles()) {
            // Keeps the part before the first "=", so "sales.crvx=T" gives "sales.crvx"; a line
            // without "=" is kept whole. The name is copied into a new string and stays valid
            // after the monitor is released.
            names.emplace_back(std::string_view(line).substr(0, line.find('=')));
        }
    }
    return open;
}

// A null requester gets every database, without the rights filter. Errors are logged and not
// passed on, so after a failure the node keeps whatever was written up to then and the caller gets
// no signal.
void TServerViews::WriteDatabasesXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                                     const TCRVUserObject* requester) const noexcept {
    try {
        // A session that ended without closing a database, or one before a
        // restart, left its account's line: the list is of the accounts that
        // have the database open now, as the live connections say.
        const std::optional<OpenDatabases> open = OpenNow(storage);
        // A line counts as current when the account before its "=" is connected and that account's
        // own list names this database. It dereferences open, so it may be called only when open
        // holds a value.
        const auto stillOpen = [&](const std::string& line, const std::string& database) {
            const auto found =
                open->find(UpperCaseAscii(std::string_view(line).substr(0, line.find('='))));
            return found != open->end() && ListHasText(found->second, database);
        };
        pugi::xml_node list = node.append_child("PasswordFiles");
        SetXmlBool(list, "IsFolder", true);
        for (TCRVFileObject& database : storage.FileObjects()) {
            // Folders are left out for every requester; the rights are checked only for one who is
            // not a server administrator.
            if (database.IsFolder() || (requester != nullptr && !requester->RoleServerAdmin() &&
                                        !ManagesDatabase(database, *requester))) {
                continue;
            }
            pugi::xml_node child = list.append_child("FileObject");
            // The loaded database is only read under the object's monitor.
            const std::lock_guard guard(database);
            // The count is refreshed only while the database is loaded. Otherwise the object keeps
            // the count it already had, and that one is written.
            if (const TPassFile* data = database.FileData(); data != nullptr) {
                database.SetEntriesCount(static_cast<std::int32_t>(data->EntriesCount()));
            }
            if (open) {
                // This changes the stored object itself, not a copy for the view, and must come
                // before SaveToXML so that the output has only the remaining lines.
                std::erase_if(database.RWUsers(), [&](const std::string& line) {
                    return !stillOpen(line, database.Name());
                });
            }
            database.SaveToXML(child);
            pugi::xml_node rights = child.append_child("AccessRights");
            for (const TCRVAccessRights& permission : database.AccessUsers()) {
                permission.SaveToXML(rights.append_child("Client"));
            }
        }
    } catch (const std::exception& error) {
        log_.LogMessage(error.what(), EventType::Error, EventCategory::Storage, kEventIdWarning);
    } catch (...) {
        log_.LogMessage("Unknown error", EventType::Error, EventCategory::Storage, kEventIdWarning);
    }
}

void TServerViews::WritePoliciesXml(pugi::xml_node node, TCRVServerSettingsStorage& storage) {
    storage.Policies().SaveToXML(node);
}

void TServerViews::WriteAlertsXml(pugi::xml_node node, TCRVServerSettingsStorage& storage) {
    storage.Alerts().SaveToXML(node);
}

void TServerViews::WriteTenantsXml(pugi::xml_node node, TCRVServerSettingsStorage& storage) {
    pugi::xml_node list = node.append_child(kTenantListElement);
    for (const TAzureTenant& tenant : storage.AzureTenants()) {
        pugi::xml_node child = list.append_child(kTenantElement);
        tenant.SaveToXML(child);
        // SaveToXML writes the full tenant, and the secrets are then taken out of this node only;
        // the stored tenant keeps them. Removing an absent attribute does nothing. A new secret
        // attribute in SaveToXML would need its own removal here.
        child.remove_attribute("ClientSecret");
        child.remove_attribute("AccessToken");
        child.remove_attribute("RefreshToken");
    }
}

void TServerViews::WriteOidcProvidersXml(pugi::xml_node node, TCRVServerSettingsStorage& storage,
                                         TOidcProviderView view) {
    WriteOidcProviderList(node, storage.OidcProviders(), view);
}

// Users are searched before groups, so a user's name wins if both have the identifier. An
// identifier found in neither gives the placeholder text, which callers cannot tell from a real
// name by type.
std::string TServerViews::GetHolderName(const TCRVServerSettingsStorage& storage,
                                        std::string_view id) {
    if (const auto user = storage.Users().FindByID(id); user != nullptr) {
        return user->Name();
    }
    if (const auto group = storage.Groups().FindByID(id); group != nullptr) {
        return group->Name();
    }
    return "<Undefined>";
}

}  // namespace cv
