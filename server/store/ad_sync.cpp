/*
 * Brings stored users and groups that carry a directory GUID into line with their Active Directory
 * objects. A whole run loads the GUIDs of deleted objects, refreshes the groups, then the users,
 * and finally makes the collected changes durable; a single refresh enters at SyncGroup or
 * SyncUser with a Run of its own. Each refresh copies the GUID under a shared lock, reads the
 * directory into plain structs, takes the exclusive lock, checks that the object is still stored,
 * and writes. The list of deleted objects decides whether an object that cannot be opened counts
 * as deleted or as a failed read.
 */
#include "server/store/ad_sync.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <shared_mutex>

#include "common/directory/ads_path.h"
#include "common/directory/ads_utils.h"
#include "common/directory/ldap_directory.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "platform/error_codes.h"
#include "platform/scoped_wipe.h"
#include "platform/secure.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "server/store/directory_sync_action.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// The storage's lock when the caller does not hold it already.
template <class Lock>
std::optional<Lock> LockUnless(bool held, TCRVServerSettingsStorage& storage) {
    // The empty optional keeps a thread that already holds the lock from taking it a second time.
    // Otherwise the returned optional owns the lock, which lasts as long as the caller's local
    // variable.
    if (held) {
        return std::nullopt;
    }
    return std::optional<Lock>(std::in_place, storage);
}

using Exclusive = std::unique_lock<TCRVServerSettingsStorage>;
using Shared = std::shared_lock<TCRVServerSettingsStorage>;

// OR-ed into the mode of an existing object, so its other bits survive a refresh, but set as the
// whole mode of an object created here. SyncAllADGroups and SyncAllADUsers look for the amWindows
// bit, so created objects are picked up by later passes.
constexpr std::uint32_t kDirectoryAuthMode = amWindows | amSingleSignOn;

}  // namespace

// What one run shares: the connection, the name translator with its cache of
// NetBIOS names, and the GUIDs of the groups memberOf values name.
struct TADSynchronizer::Run {
    // Keeps references to the directory and the change list, so both must outlive the Run. The
    // prefix is copied, so the view passed in need only last for this call.
    Run(Directory& d, std::string_view p, DirectoryRoundChanges& c)
        : directory(d), prefix(p), translator(d), changes(c) {}
    Directory& directory;
    std::string prefix;
    NameTranslator translator;
    DirectoryRoundChanges& changes;
    // The empty string is kept for a group that could not be opened or gave no GUID, so it is not
    // asked for again. Keys are lower-cased because distinguished names compare without regard to
    // case.
    std::map<std::string, std::string> groupGuids;  // lower-case DN -> GUID ("": none)
};

// A directory object as read before the storage is locked.
struct TADSynchronizer::Fetched {
    std::string guid;
    DirectoryEntry entry;
    // GUIDs and not server IDs: finding the IDs needs the stored groups and thus the lock, so
    // UpdateFromAD does that later.
    std::vector<std::string> memberOfGuids;
    // This and disabled are filled for users only and are not looked at for groups.
    std::string nt4;
    bool disabled = false;
    bool isUser = false;
};

struct TADSynchronizer::FetchedGroup {
    // Empty when the group's own object could not be opened; SyncGroup then gets as far as its
    // write phase only if the GUID is among the deleted objects.
    std::optional<Fetched> self;
    // Every member that is a user or a group (GUIDs), and the data of those
    // the server did not know when they were read.
    std::vector<std::string> memberGuids;
    std::vector<Fetched> newMembers;
};

// Takes the shared storage lock itself, so a thread that holds the lock exclusively must not call
// it.
LdapBindOptions TADSynchronizer::BindOptionsFromSettings(const TServerData& data) {
    const TServerSettings& ini = data.Settings();
    const auto storage = data.Storage();
    LdapBindOptions options;
    options.useTls = ini.UseSSLforLDAP;
    options.caFile = ini.LDAPCAFile;
    {
        Shared lock(*storage);
        std::string server = storage->ADServer;
        const auto colon = server.rfind(':');
        // A port is split off only at a lone colon in a text without a closing bracket: dc1:636
        // gives host dc1 and port 636. An IPv6 address has several colons or brackets, so it stays
        // whole as the host and both ports keep their defaults.
        if (colon != std::string::npos && server.find(']') == std::string::npos &&
            server.find(':') == colon) {
            options.port = std::atoi(server.c_str() + colon + 1);
            options.gcPort = options.port;
            server.resize(colon);
        }
        options.host = server;
        // A named account binds with its password, which LdapDirectory
        // accepts only over TLS; otherwise the service's own Kerberos
        // credentials.
        options.user = storage->ADUserName;
        options.password.assign(storage->ADPassword.begin(), storage->ADPassword.end());
    }
    return options;
}

// The lock taken for reading the settings is released before run is called, so run may lock the
// storage itself. The directory lives only for that call, so run must not keep the reference.
void TADSynchronizer::WithConfiguredDirectory(const TServerData& data,
                                              const std::function<void(Directory&)>& run) {
    auto options = BindOptionsFromSettings(data);
    // Declared right after the options are filled, so the copied password is wiped on every way
    // out, including an exception from the bind or from run.
    const ScopedWipe wipe(options.password);
    if (options.host.empty()) {
        throw EDirectory("No directory server is configured (ADServer).");
    }
    LdapDirectory directory(options);
    run(directory);
}

void TADSynchronizer::RunADSync() noexcept {
    // Looking at busy_ here only saves a pointless bind. Another run may begin between this check
    // and the start of this one, so SynchronizeAD decides again with its claim.
    if (data_.IsMirror() || busy_.load()) {
        return;
    }
    try {
        // SynchronizeAD logs its own failures, so what arrives at this handler is a missing server
        // name or a failed connection.
        WithConfiguredDirectory(data_, [this](Directory& directory) { SynchronizeAD(directory); });
    } catch (const std::exception& e) {
        data_.Log().LogMessage(data_.Texts().Text("IDS_211") + e.what(), EventType::Error,
                               EventCategory::Server, kEventIdError);
    }
}

void TADSynchronizer::SynchronizeAD(Directory& directory) noexcept {
    // Lives to the end of the function, so the claim spans MakeDurable and the logging of an error
    // as well.
    const DirectoryRoundClaim claim(data_, busy_);
    if (!claim) {
        return;
    }
    try {
        data_.Log().LogMessage(data_.Texts().Text("IDS_169"), EventType::Information,
                               EventCategory::Server, kEventIdInformation);
        DirectoryRoundChanges changes;
        Run run(directory, AdsPrefix(data_.Settings().ADprotocol), changes);
        // Has to come first, because SyncGroup and SyncUser consult this list when an object
        // cannot be opened. If loading fails, the exception ends the run before any stored object
        // is touched.
        LoadDeletedADObjects(directory);
        // Groups go before users, so a user created here as a group member is refreshed again by
        // the user pass, when the groups created in this run can already be found for its
        // memberOf.
        SyncAllADGroups(run);
        SyncAllADUsers(run);
        // Reached even when single objects failed, since both passes catch those failures; the
        // changes of the other objects are still made durable.
        changes.MakeDurable(data_);
        data_.Log().LogMessage(data_.Texts().Text("IDS_156"), EventType::Information,
                               EventCategory::Server, kEventIdInformation);
    } catch (const std::exception& e) {
        data_.Log().LogMessage(data_.Texts().Text("IDS_211") + e.what(), EventType::Error,
                               EventCategory::Server, kEventIdError);
    }
}

void TADSynchronizer::LoadDeletedADObjects(Directory& directory) {
    static const std::vector<std::string> kNamingContext{"defaultNamingContext"};
    const auto root = directory.Open("LDAP://RootDSE", kNamingContext);
    const std::string context = root ? root->First("defaultNamingContext") : std::string();
    if (context.empty()) {
        throw EDirectory("The directory names no default naming context.");
    }
    DirectorySearch search;
    // The well-known GUID finds the container of deleted objects whatever it is called, but only
    // together with the naming context it belongs to.
    search.base = "LDAP://<WKGUID=" + std::string(kDeletedObjectsWkGuid) + "," + context + ">";
    search.scope = SearchScope::OneLevel;
    // Active Directory hides deleted entries from an ordinary search, so they have to be asked for
    // explicitly.
    search.tombstones = true;
    search.pageSize = 4096;
    search.filter = "(&(cn=*)(|(objectClass=group)(objectClass=user)))";
    search.attributes = {"objectGUID"};
    // Built aside and moved into deleted_ only after the whole search has succeeded, so a failure
    // leaves the previous list in place and readers never see half a list.
    std::vector<std::string> guids;
    for (const auto& row : directory.Search(search)) {
        const std::string guid = EntryGuidHex(row);
        if (!guid.empty()) {
            guids.push_back(guid);
        }
    }
    // IsDeleted uses a binary search, which needs sorted entries. Sorting also makes duplicates
    // neighbours, which std::unique relies on.
    std::sort(guids.begin(), guids.end());
    guids.erase(std::unique(guids.begin(), guids.end()), guids.end());
    const std::lock_guard lock(deletedLock_);
    deleted_ = std::move(guids);
}

std::vector<std::string> TADSynchronizer::DeletedObjects() const {
    const std::lock_guard lock(deletedLock_);
    return deleted_;
}

bool TADSynchronizer::IsDeleted(std::string_view guid) const {
    // The list holds lower-case hex, so the key is folded to match. Otherwise a GUID stored in
    // upper case would not be found, and its deletion would be taken for a failed read.
    const std::string key = LowerCaseAscii(guid);
    const std::lock_guard lock(deletedLock_);
    return std::binary_search(deleted_.begin(), deleted_.end(), key);
}

std::vector<std::string> TADSynchronizer::ResolveADMemberOf(Directory& directory,
                                                            const DirectoryEntry& entry) {
    const auto storage = data_.Storage();
    std::vector<std::string> ids;
    for (const auto& guid : MemberOfGuids(directory, entry, "LDAP://")) {
        if (const auto group = storage->Groups().FindByGUID(guid)) {
            ids.push_back(group->ID());
        }
    }
    return ids;
}

TADSynchronizer::Fetched TADSynchronizer::Fetch(Run& run, const DirectoryEntry& entry,
                                                bool isUser) {
    static const std::vector<std::string> kGuidOnly{"objectGUID"};
    Fetched fetched;
    fetched.guid = EntryGuidHex(entry);
    // A copy, because the entry SyncGroup reads for a member is gone by the time the write phase
    // uses it.
    fetched.entry = entry;
    fetched.isUser = isUser;
    fetched.disabled = isUser && IsAccountDisabled(entry);
    if (const auto* memberOf = entry.Find("memberOf")) {
        for (const auto& dn : memberOf->values) {
            // One read serves the whole run: if 200 users name the same group, the first inserts
            // an empty string and opens the group, and the other 199 find the entry and skip the
            // read. An entry that stays empty adds nothing to memberOfGuids.
            auto [it, added] = run.groupGuids.try_emplace(LowerCaseAscii(dn));
            if (added) {
                // ResolveADMemberOf's reads, once per group and run.
                if (const auto group = run.directory.Open("LDAP://" + dn, kGuidOnly)) {
                    it->second = EntryGuidHex(*group);
                }
            }
            if (!it->second.empty()) {
                fetched.memberOfGuids.push_back(it->second);
            }
        }
    }
    if (isUser) {
        fetched.nt4 = run.translator.TranslateToNT4Name(
            entry.First("userPrincipalName"), entry.First("distinguishedName"), entry.First("cn"));
    }
    return fetched;
}

// Works only from what Fetch has read, without a directory call, because the caller holds the
// storage exclusively. isUser must match the object's real type, as the cast is unchecked. An
// attribute missing from the entry leaves its field as it was, while one present without values
// sets it to the empty string.
void TADSynchronizer::UpdateFromAD(TCrvAdObject& object, const Fetched& fetched, bool isUser) {
    const auto storage = data_.Storage();
    auto& groups = storage->Groups();
    // Memberships in groups of the object's own domain come from the
    // directory; those in other domains' groups and in groups without a
    // domain stay; those in groups that are gone go.
    const std::string domain = object.GetDomain();
    auto& memberOf = object.MemberOfGroups();
    // Runs backwards so that an erase shifts only entries already looked at. For an object in
    // domain A with g1 in A, g2 in B, g3 without a domain and g4 no longer stored, g1 and g4 go;
    // the memberof branch adds g1 again if the directory still names it. With an empty domain only
    // g4 would go.
    for (std::size_t i = memberOf.size(); i-- > 0;) {
        const auto group = groups.FindByID(memberOf[i]);
        if (group == nullptr || (!domain.empty() && SameText(group->GetDomain(), domain))) {
            memberOf.erase(memberOf.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    auto* user = isUser ? static_cast<TCRVUserObject*>(&object) : nullptr;
    for (const auto& attribute : fetched.entry.attributes) {
        const std::string name = LowerCaseAscii(attribute.name);
        const std::string value = attribute.values.empty() ? std::string() : attribute.values[0];
        if (name == "department") {
            object.SetDepartment(value);
        } else if (name == "description") {
            object.SetDescription(value);
        } else if (name == "mail") {
            object.SetEmail(value);
        } else if (name == "memberof") {
            for (const auto& guid : fetched.memberOfGuids) {
                // Groups the server does not store are passed over, as there is no ID to refer to.
                if (const auto group = groups.FindByGUID(guid)) {
                    object.AddMemberOf(group->ID());
                }
            }
        } else if (name == "samaccountname") {
            object.SetName(value);
        } else if (name == "distinguishedname") {
            object.SetDN(value);
            object.SetAdsPath("LDAP://" + value);
        } else if (user != nullptr && name == "cn") {
            user->SetFullName(value);
        } else if (user != nullptr && name == "mobile") {
            user->SetTelephoneMobile(value);
        } else if (user != nullptr && name == "userprincipalname") {
            user->SetUpn(value);
        }
    }
    if (user != nullptr) {
        // Set outside the loop because this name comes from the translator and not from an
        // attribute of the entry.
        user->SetSam(fetched.nt4);
    }
}

// Runs under the exclusive lock SyncGroup holds or was told of. Unknown members are created first,
// then every stored user and group is compared with the full member list; newcomers survive that
// because their GUIDs are in the list too.
void TADSynchronizer::AddADGroupMembers(const FetchedGroup& fetched, TCRVGroupObject& group,
                                        DirectoryRoundChanges& round) {
    const auto storage = data_.Storage();
    for (const auto& member : fetched.newMembers) {
        // The try is inside the loop, so a member that cannot be created is logged while the
        // others, and the pruning below, still go ahead.
        try {
            if (member.isUser) {
                // Looked up again although SyncGroup did so already: the storage may have been
                // unlocked during the directory reads, and another thread may have added the same
                // user since.
                if (storage->Users().FindByGUID(member.guid) != nullptr || member.disabled) {
                    continue;
                }
                auto user = std::make_shared<TCRVUserObject>();
                user->SetWinAuth(true);
                user->SetAuthMode(kDirectoryAuthMode);
                user->SetCannotChangePass(true);
                user->SetAdsSync(true);
                user->SetGUID(member.guid);
                UpdateFromAD(*user, member, true);
                // A directory object without an account name names nobody.
                if (user->Name().empty()) {
                    RaiseOSError(kErrInvalidParameter);
                }
                // Added explicitly, since UpdateFromAD adds only groups named by the member's own
                // memberOf.
                user->AddMemberOf(group.ID());
                // The name check throws before this point, so a rejected member is neither
                // reported as changed nor stored.
                round.Changed(*user, true);
                storage->Users().Append(user);
                // Its private database is committed with a request's record,
                // or with a record of its own.
                data_.Databases().CreatePrivateDB(*user, round.RequestRecord());
                AuditDirectoryChange(data_, 706, *user, "IDS_522");
            } else {
                if (storage->Groups().FindByGUID(member.guid) != nullptr) {
                    continue;
                }
                auto newGroup = std::make_shared<TCRVGroupObject>();
                newGroup->SetAuthMode(kDirectoryAuthMode);
                newGroup->SetAdsSync(true);
                newGroup->SetGUID(member.guid);
                UpdateFromAD(*newGroup, member, false);
                if (newGroup->Name().empty()) {
                    RaiseOSError(kErrInvalidParameter);
                }
                newGroup->AddMemberOf(group.ID());
                round.Changed(*newGroup, false);
                storage->Groups().Append(newGroup);
                AuditDirectoryChange(data_, 706, *newGroup, "IDS_522");
            }
        } catch (const std::exception& e) {
            data_.Log().LogMessage(data_.Texts().Text("IDS_523") + "\r\n" + e.what(),
                                   EventType::Error, EventCategory::Settings, kEventIdError);
        }
    }
    // Whoever is no longer a member in the directory (or never was: manual
    // members of a synchronised group) loses the membership.
    std::vector<std::string> members;
    for (const auto& guid : fetched.memberGuids) {
        members.push_back(LowerCaseAscii(guid));
    }
    std::sort(members.begin(), members.end());
    const auto prune = [&](TCrvAdObject& object, bool isUser) {
        auto& memberOf = object.MemberOfGroups();
        const auto it = std::find_if(memberOf.begin(), memberOf.end(), [&](const std::string& id) {
            return SameText(id, group.ID());
        });
        // With members a1 and b2, a stored c3 loses this group and b2 keeps it. An object without
        // a GUID is looked up as the empty string, which is never in the list because SyncGroup
        // skips members without one; that is how manual members are dropped.
        if (it != memberOf.end() &&
            !std::binary_search(members.begin(), members.end(), LowerCaseAscii(object.GUID()))) {
            round.Changed(object, isUser);
            memberOf.erase(it);
        }
    };
    for (std::size_t i = storage->Users().Count(); i-- > 0;) {
        prune(storage->Users()[i], true);
    }
    for (std::size_t i = storage->Groups().Count(); i-- > 0;) {
        prune(storage->Groups()[i], false);
    }
}

void TADSynchronizer::SyncGroup(Run& run, const std::shared_ptr<TCRVGroupObject>& group,
                                bool storageLocked) {
    const auto storage = data_.Storage();
    std::string guid;
    {
        auto lock = LockUnless<Shared>(storageLocked, *storage);
        if (group->GUID().empty() || !group->AdsSync()) {
            throw Exception(data_.Texts().Text("IDS_274"));
        }
        // Copied while locked, so the directory reads need nothing from the stored object.
        guid = group->GUID();
    }
    // Read everything first, without the lock.
    FetchedGroup fetched;
    const auto entry = run.directory.Open(AdsGuidPath(run.prefix, guid));
    if (entry) {
        fetched.self = Fetch(run, *entry, false);
        if (const auto* members = entry->Find("member")) {
            for (const auto& dn : members->values) {
                auto member = run.directory.Open(run.prefix + dn);
                if (!member) {
                    continue;
                }
                const bool isUser = IsUserObject(*member);
                if (!isUser && !IsGroupObject(*member)) {
                    continue;
                }
                const std::string memberGuid = EntryGuidHex(*member);
                if (memberGuid.empty()) {
                    continue;
                }
                // Recorded before the checks for known and disabled, so a stored user whose
                // account is disabled still counts as a member and is not pruned.
                fetched.memberGuids.push_back(memberGuid);
                bool known = false;
                {
                    // A brief look that spares Fetch's name translation and group reads for
                    // members already stored. It is only a hint; AddADGroupMembers decides under
                    // the exclusive lock.
                    auto lock = LockUnless<Shared>(storageLocked, *storage);
                    known = isUser ? storage->Users().FindByGUID(memberGuid) != nullptr
                                   : storage->Groups().FindByGUID(memberGuid) != nullptr;
                }
                if (!known && !(isUser && IsAccountDisabled(*member))) {
                    fetched.newMembers.push_back(Fetch(run, *member, isUser));
                }
            }
        }
    } else if (!IsDeleted(guid)) {
        // An object that cannot be opened is not proof of a deletion, so the refresh ends here
        // before anything is changed.
        throw EDirectory("The directory object <GUID=" + guid + "> cannot be opened.");
    }
    auto lock = LockUnless<Exclusive>(storageLocked, *storage);
    // The group may have been removed while the directory was read. The shared pointer keeps it
    // valid, but it must not be reported as changed once it is out of the collection.
    if (storage->Groups().IndexOf(group.get()) < 0) {
        return;
    }
    if (!fetched.self) {
        ApplyDirectoryDeletion(data_, *group, false, storage->ADSyncAction, run.changes);
        return;
    }
    // Created before the first write and destroyed after the last, so it encloses the whole
    // update, the members included.
    const DirectoryObjectWatch watch(run.changes, *group, false);
    UpdateFromAD(*group, *fetched.self, false);
    // A live directory object enables the group again, for example when an earlier deletion had
    // disabled it and the object was restored.
    group->SetDisabled(false);
    group->SetAdsSync(true);
    group->SetAuthMode(group->AuthMode() | kDirectoryAuthMode);
    AddADGroupMembers(fetched, *group, run.changes);
}

void TADSynchronizer::SyncUser(Run& run, const std::shared_ptr<TCRVUserObject>& user,
                               bool storageLocked) {
    const auto storage = data_.Storage();
    std::string guid;
    {
        auto lock = LockUnless<Shared>(storageLocked, *storage);
        // AdsSync is not asked for here as it is for groups: the amWindows bit and a GUID are
        // enough.
        if ((user->AuthMode() & amWindows) == 0 || user->GUID().empty()) {
            throw Exception(data_.Texts().Text("IDS_283"));
        }
        guid = user->GUID();
    }
    std::optional<Fetched> fetched;
    if (const auto entry = run.directory.Open(AdsGuidPath(run.prefix, guid))) {
        fetched = Fetch(run, *entry, true);
    } else if (!IsDeleted(guid)) {
        throw EDirectory("The directory object <GUID=" + guid + "> cannot be opened.");
    }
    auto lock = LockUnless<Exclusive>(storageLocked, *storage);
    if (storage->Users().IndexOf(user.get()) < 0) {
        return;
    }
    if (!fetched) {
        ApplyDirectoryDeletion(data_, *user, true, storage->ADSyncAction, run.changes);
        return;
    }
    const DirectoryObjectWatch watch(run.changes, *user, true);
    UpdateFromAD(*user, *fetched, true);
    user->SetAuthMode(user->AuthMode() | kDirectoryAuthMode);
    // The directory decides in both directions: a user disabled only on the server is enabled
    // again when the directory account is active.
    user->SetDisabled(fetched->disabled);
}

void TADSynchronizer::SyncGroupWithAD(Directory& directory,
                                      const std::shared_ptr<TCRVGroupObject>& group,
                                      bool storageLocked, DirectoryRoundChanges& changes) {
    // A Run for this one call starts with an empty group cache, so nothing read in an earlier
    // refresh is reused.
    Run run(directory, AdsPrefix(data_.Settings().ADprotocol), changes);
    SyncGroup(run, group, storageLocked);
}

void TADSynchronizer::SyncUserWithAD(Directory& directory,
                                     const std::shared_ptr<TCRVUserObject>& user,
                                     bool storageLocked, DirectoryRoundChanges& changes) {
    Run run(directory, AdsPrefix(data_.Settings().ADprotocol), changes);
    SyncUser(run, user, storageLocked);
}

void TADSynchronizer::SyncAllADGroups(Run& run) {
    // Strong references, copied under a shared lock that must be released before the loop because
    // SyncGroup locks the storage itself. They keep a group valid if another thread removes it
    // meanwhile. Groups created during the pass are not in this copy, so their own members are
    // read in a later run.
    std::vector<std::shared_ptr<TCRVGroupObject>> linked;
    {
        const auto storage = data_.Storage();
        Shared lock(*storage);
        for (std::size_t i = 0; i < storage->Groups().Count(); ++i) {
            auto group = storage->Groups().Item(i);
            // A group with AdsSync off can pass this filter; SyncGroup then throws before any
            // directory read, and the group stays as it is.
            if ((group->AuthMode() & amWindows) != 0 && !group->GUID().empty()) {
                linked.push_back(std::move(group));
            }
        }
    }
    for (auto it = linked.rbegin(); it != linked.rend(); ++it) {
        try {
            SyncGroup(run, *it, false);
        } catch (const std::exception&) {
            // One object's failure never ends the run.
        }
    }
}

void TADSynchronizer::SyncAllADUsers(Run& run) {
    // Collected after the group pass, so it includes the users that pass has just created.
    std::vector<std::shared_ptr<TCRVUserObject>> linked;
    {
        const auto storage = data_.Storage();
        Shared lock(*storage);
        for (std::size_t i = 0; i < storage->Users().Count(); ++i) {
            auto user = storage->Users().Item(i);
            if ((user->AuthMode() & amWindows) != 0 && !user->GUID().empty()) {
                linked.push_back(std::move(user));
            }
        }
    }
    for (auto it = linked.rbegin(); it != linked.rend(); ++it) {
        try {
            SyncUser(run, *it, false);
        } catch (const std::exception&) {
            // One object's failure never ends the run.
        }
    }
}

}  // namespace cv
