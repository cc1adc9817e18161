/*
 * Turns directory objects into import records and writes them into server accounts, matching the
 * two by directory GUID. Read opens an object, returns a record and keeps the full entry under its
 * lower-case GUID key; ApplyUser and ApplyGroup later fetch that entry, so a record must come from
 * the same source that applies it. The explorer and search functions feed checked picks through
 * Read. The remaining functions work on the session's accounts: they give older accounts a GUID,
 * collect the keys of deleted directory objects, and list, describe and sort the accounts those
 * keys match.
 */
#include "console/models/imports/ad_import.h"

#include <algorithm>

#include "console/client/console_session.h"
#include "console/models/common/console_lookups.h"
#include "console/models/common/console_texts.h"
#include "console/models/common/wait_dialog.h"
#include "platform/datetime.h"
#include "platform/text.h"

namespace cv {
namespace {

// The values the directory owns: a value removed there is cleared here.
template <class Set>
void Take(const DirectoryEntry& entry, std::string_view name, Set set) {
    set(entry.First(name));
}

// "WinNT://host/name": the host between the scheme and the next "/", the
// name after the last "/"; none when the path holds no such pair.
std::optional<std::pair<std::string, std::string>> WinNTHostAndName(std::string_view path) {
    static constexpr std::string_view kScheme = "winnt://";
    // Lower-casing ASCII keeps the length, so the offset found in the copy also fits the original
    // path, whose case is kept in the result.
    const std::size_t at = LowerCaseAscii(path).find(kScheme);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view rest = path.substr(at + kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::size_t last = rest.rfind('/');
    // Rejects an empty host, a path without a slash and an empty name. The npos test must come
    // before last + 1, which would wrap to 0 when there is no slash.
    if (slash == 0 || slash == std::string_view::npos || last + 1 == rest.size()) {
        return std::nullopt;
    }
    return std::pair{std::string(rest.substr(0, slash)), std::string(rest.substr(last + 1))};
}

// The GUID key of the object an older path names, when it is of the kind;
// empty otherwise.
std::string ConvertedKey(const AdConnection& connection, NameTranslator& translator,
                         std::string_view path, bool isGroup) {
    static const std::vector<std::string> kAttributes = {"objectClass", "objectCategory",
                                                         "objectGUID"};
    const auto hostAndName = WinNTHostAndName(path);
    if (!hostAndName) {
        return {};
    }
    try {
        // Two steps: the translator turns host and name into a distinguished name, then that
        // object is opened to check its kind and take its GUID. A user path that leads to a group
        // gives no key, so an account is not linked to an object of the other kind.
        const std::string dn =
            translator.DnOfDownLevelName(hostAndName->first, hostAndName->second);
        const auto entry = connection.directory->Open(connection.PathOf(dn), kAttributes);
        if (!entry || (isGroup ? !IsGroupObject(*entry) : !IsUserObject(*entry))) {
            return {};
        }
        return EntryGuidHex(*entry);
    } catch (const EDirectory&) {
        // An account the directory does not know any more is left to the
        // not-found handling of later imports.
        return {};
    }
}

}  // namespace

// The connection is held by reference and must outlive this source. Its directory is dereferenced
// here, so it must already be set.
AdImportSource::AdImportSource(const AdConnection& connection)
    : connection_(connection), translator_(*connection.directory) {}

std::optional<ImportRecord> AdImportSource::Read(std::string_view dn) {
    auto entry = connection_.directory->Open(connection_.PathOf(dn), AdObjectAttributes());
    if (!entry) {
        return std::nullopt;
    }
    const std::string objClass = AdClassOf(*entry);
    const std::string key = EntryGuidHex(*entry);
    // The GUID is the key for everything that follows, so an object without one cannot be
    // imported. Computers are dropped here too, since AdClassOf gives them an empty class.
    if (key.empty() || (objClass != "user" && objClass != "group")) {
        return std::nullopt;
    }
    ImportRecord record;
    record.isGroup = objClass == "group";
    record.key = key;
    record.name = RelativeNameOf(entry->dn);
    record.typeText = AdClassText(objClass);
    record.disabled = !record.isGroup && IsAccountDisabled(*entry);

    std::vector<std::string> memberOf;
    // Tells "member of no groups" from "groups not fully known". An entry without memberOf stays
    // complete and yields an empty list; one failed group read discards the whole list, so a
    // partial one is not mistaken for the real membership.
    bool complete = true;
    if (const DirectoryAttribute* groups = entry->Find("memberOf")) {
        static const std::vector<std::string> kGuid = {"objectGUID"};
        for (const std::string& groupDn : groups->values) {
            const std::string lower = LowerCaseAscii(groupDn);
            // Accounts often share groups, so a group's key is looked up in the directory once and
            // then served from the map. A group that was not found is remembered as well, but a
            // read that throws stores nothing, and the next account in that group tries again.
            auto it = groupKeys_.find(lower);
            if (it == groupKeys_.end()) {
                try {
                    const auto group =
                        connection_.directory->Open(connection_.PathOf(groupDn), kGuid);
                    it = groupKeys_.emplace(lower, group ? EntryGuidHex(*group) : "").first;
                } catch (const EDirectory&) {
                    // A passing error must not cost the account its groups.
                    complete = false;
                    continue;
                }
            }
            if (!it->second.empty()) {
                memberOf.push_back(it->second);
            }
        }
    }
    if (complete) {
        record.memberOf = std::move(memberOf);
    }

    Object object;
    if (!record.isGroup) {
        try {
            // On failure sam stays unset, which ApplyUser takes as "leave the account's value";
            // the record is still returned, with the error as its note.
            object.sam = translator_.TranslateToNT4Name(entry->First("userPrincipalName"),
                                                        entry->dn, entry->First("cn"));
        } catch (const EDirectory& error) {
            record.note = ConsoleTextWith("adNoDownLevelName", error.what());
        }
    }
    // The entry is moved last because the steps above still read from it. Reading the same object
    // again replaces what was stored under its key.
    object.entry = std::move(*entry);
    objects_[LowerCaseAscii(key)] = std::move(object);
    return record;
}

std::shared_ptr<TCRVUserObject> AdImportSource::FindUser(const TCRVUserObjects& users,
                                                         std::string_view key) const {
    return users.FindByGUID(key);
}

std::shared_ptr<TCRVGroupObject> AdImportSource::FindGroup(const TCRVGroupObjects& groups,
                                                           std::string_view key) const {
    return groups.FindByGUID(key);
}

std::string AdImportSource::KeyOf(const TCrvAdObject& account) const {
    return account.GUID();
}

bool AdImportSource::Owns(const TCRVGroupObject& group) const {
    // Both conditions count: a group with a GUID but without synchronisation is not owned, nor is
    // a synchronised group that has no GUID yet.
    return group.AdsSync() && !group.GUID().empty();
}

// Finds the entry Read stored for the record and throws when this source has not read it. The
// reference points into the map: adding other objects leaves it valid, but reading the same object
// again changes what it refers to.
const AdImportSource::Object& AdImportSource::ObjectOf(const ImportRecord& record) const {
    const auto it = objects_.find(LowerCaseAscii(record.key));
    if (it == objects_.end()) {
        throw Exception(ConsoleTextWith("impObjectNotRead", record.name));
    }
    return it->second;
}

void AdImportSource::ApplyCommon(const Object& object, TCrvAdObject& account) const {
    const DirectoryEntry& e = object.entry;
    account.SetAdsPath(connection_.PathOf(e.dn));
    account.SetGUID(EntryGuidHex(e));
    account.SetAdsSync(true);
    // The flags are added to the present mode, so other sign-in modes the account already has stay
    // on.
    account.SetAuthMode(account.AuthMode() | amWindows | amSingleSignOn);
    // Unlike the values passed through Take, a missing sAMAccountName does not clear anything: the
    // account keeps its name.
    if (const std::string sam = e.First("sAMAccountName"); !sam.empty()) {
        account.SetName(sam);
    }
    Take(e, "description", [&](const std::string& v) { account.SetDescription(v); });
    Take(e, "department", [&](const std::string& v) { account.SetDepartment(v); });
    Take(e, "mail", [&](const std::string& v) { account.SetEmail(v); });
    account.SetDN(e.dn);
}

void AdImportSource::ApplyUser(const ImportRecord& record, TCRVUserObject& user, bool isNew) {
    const Object& object = ObjectOf(record);
    const DirectoryEntry& e = object.entry;
    ApplyCommon(object, user);
    user.SetFullName(e.First("cn"));
    Take(e, "mobile", [&](const std::string& v) { user.SetTelephoneMobile(v); });
    Take(e, "userPrincipalName", [&](const std::string& v) { user.SetUpn(v); });
    // Without the attribute nothing is known about the state, so the account's own flag stays
    // instead of being read as enabled.
    if (e.Has("userAccountControl")) {
        user.SetDisabled(IsAccountDisabled(e));
    }
    if (object.sam) {
        user.SetSam(*object.sam);
    }
    // These are starting values for new accounts; a later import leaves both settings of an
    // existing account as they are.
    if (isNew) {
        user.SetWinAuth(true);
        user.SetCannotChangePass(true);
    }
}

void AdImportSource::ApplyGroup(const ImportRecord& record, TCRVGroupObject& group, bool isNew) {
    ApplyCommon(ObjectOf(record), group);
    // An existing group keeps its creation time when it is imported again.
    if (isNew) {
        group.SetCreated(Now());
    }
}

// Gives the direct members, one Read for each name, so every returned record can be applied at
// once. Members that are gone, have no GUID or are neither user nor group are left out. The group
// itself must have been read before, and a directory error passes on to the caller.
std::vector<ImportRecord> AdImportSource::Members(const ImportRecord& group) {
    std::vector<ImportRecord> members;
    const DirectoryAttribute* values = ObjectOf(group).entry.Find("member");
    if (values == nullptr) {
        return members;
    }
    // Copied: reading members adds objects, which may move the group's entry.
    const std::vector<std::string> dns = values->values;
    for (const std::string& dn : dns) {
        if (auto record = Read(dn)) {
            members.push_back(std::move(*record));
        }
    }
    return members;
}

// Looks the account up by its stored distinguished name. An account without one, an object of the
// other kind and a directory error all give none, whereas Members lets the error through.
std::optional<ImportRecord> AdImportSource::ReadKnown(const TCrvAdObject& account, bool isGroup) {
    if (account.DN().empty()) {
        return std::nullopt;
    }
    try {
        auto record = Read(account.DN());
        if (record && record->isGroup == isGroup) {
            return record;
        }
    } catch (const EDirectory&) {
        // As a bind that fails: the member keeps what the server holds.
    }
    return std::nullopt;
}

std::vector<ImportRecord> ExplorerRecords(AdExplorer& explorer, AdImportSource& source,
                                          WaitDialog& wait) {
    const WaitScope waiting(wait);
    // Opening a checked group or unit adds checked children, which may be
    // groups or units themselves.
    for (bool opened = true; opened;) {
        opened = false;
        for (const int node : explorer.CheckedInOrder()) {
            // The list of node numbers is a copy, so Expand may add nodes while it is walked. This
            // reference points into the node vector, which can move when it grows, so it must not
            // be used after Expand.
            const AdNode& n = explorer.Nodes()[node];
            if ((n.objClass == "group" || n.objClass == "organizationalUnit") && !n.loaded &&
                n.expandable) {
                if (const std::string error = explorer.Expand(node, false); !error.empty()) {
                    throw EDirectory(error);
                }
                opened = true;
            }
        }
        // Cancel gives an empty list, not the records so far, so a half-read selection is not
        // taken for the whole one.
        if (wait.Cancelled()) {
            return {};
        }
    }
    std::vector<ImportRecord> records;
    std::set<std::string> seen;
    for (const bool groups : {true, false}) {
        for (const int node : explorer.CheckedInOrder()) {
            const AdNode& n = explorer.Nodes()[node];
            // The insert must stay last. In the groups pass a user node fails the first test and
            // its GUID is not marked; were it inserted first, the users pass would take it for a
            // duplicate and lose it. An object shown under two groups has two nodes but is read
            // once.
            if ((n.objClass == "group") != groups ||
                (n.objClass != "group" && n.objClass != "user") ||
                !seen.insert(LowerCaseAscii(n.guid)).second) {
                continue;
            }
            wait.Update(ConsoleText(groups ? "adReadingGroups" : "adReadingUsers") + "\n" + n.name,
                        0, 0);
            if (wait.Cancelled()) {
                return {};
            }
            if (auto record = source.Read(n.dn)) {
                records.push_back(std::move(*record));
            }
        }
    }
    return records;
}

std::vector<ImportRecord> SearchRecords(const std::vector<AdSearchRow>& rows,
                                        AdImportSource& source, WaitDialog& wait) {
    const WaitScope waiting(wait);
    std::vector<ImportRecord> records;
    for (const AdSearchRow& row : rows) {
        if (!row.checked) {
            continue;
        }
        wait.Update(ConsoleText("adReading") + "\n" + row.name, 0, 0);
        if (wait.Cancelled()) {
            return {};
        }
        // A row whose object has disappeared since the search is skipped without an error.
        if (auto record = source.Read(row.dn)) {
            records.push_back(std::move(*record));
        }
    }
    return records;
}

std::size_t ConvertWinNTObjects(const AdConnection& connection, ConsoleSession& session,
                                WaitDialog& wait) {
    const WaitScope waiting(wait);
    const int total = static_cast<int>(session.users.Count() + session.groups.Count());
    const std::string text = ConsoleText("AdConvertingObjects");
    NameTranslator translator(*connection.directory);
    int visited = 0;
    std::size_t linked = 0;
    const auto convert = [&](TCrvAdObject& account, bool eligible, bool isGroup) {
        // Counted before the tests below, so skipped accounts move the progress too: with three
        // users and two groups the calls run from 0 to 4 of 5.
        wait.Update(text, visited++, total);
        // These tests need no directory access, so accounts that are already linked or do not
        // qualify cost no round trip.
        if (!eligible || !account.GUID().empty() ||
            !AsciiContainsText(account.AdsPath(), "WinNT://")) {
            return;
        }
        if (std::string key = ConvertedKey(connection, translator, account.AdsPath(), isGroup);
            !key.empty()) {
            account.SetGUID(key);
            ++linked;
        }
    };
    for (TCRVUserObject& user : session.users) {
        convert(user, user.WinAuth(), false);
    }
    for (TCRVGroupObject& group : session.groups) {
        convert(group, group.AdsSync(), true);
    }
    return linked;
}

std::set<std::string> DeletedObjectKeys(const AdConnection& connection) {
    std::set<std::string> keys;
    try {
        // RootDSE names the domain's naming context, which the search base below needs; without it
        // the result is empty.
        const auto rootDse = connection.directory->Open(connection.PathOf("RootDSE"));
        const std::string naming = rootDse ? rootDse->First("defaultNamingContext") : "";
        if (naming.empty()) {
            return keys;
        }
        // The container is bound by its well-known GUID within the naming context, which works
        // whatever the container is called.
        DirectorySearch search;
        // The wizard's own server and catalogue, not whatever "LDAP://"
        // alone would reach.
        search.base =
            connection.PathOf("<WKGUID=" + std::string(kDeletedObjectsWkGuid) + "," + naming + ">");
        search.scope = SearchScope::OneLevel;
        // Deleted objects are hidden from an ordinary search and must be asked for. They keep
        // their objectGUID, which is why accounts can still be matched to them.
        search.tombstones = true;
        search.pageSize = 4096;
        search.filter = "(&(cn=*)(|(objectClass=group)(objectClass=user)))";
        search.attributes = {"objectGUID"};
        for (const DirectoryEntry& entry : connection.directory->Search(search)) {
            if (std::string key = EntryGuidHex(entry); !key.empty()) {
                keys.insert(LowerCaseAscii(key));
            }
        }
    } catch (const EDirectory&) {
        // No rights on the container, or a server without it: nothing to
        // offer, and the import goes on.
    }
    return keys;
}

std::vector<NotFoundEntry> ListNotFound(const ConsoleSession& session,
                                        const std::set<std::string>& deletedKeys,
                                        NotFoundAction action) {
    std::vector<NotFoundEntry> entries;
    const auto add = [&](const TCrvAdObject& account, bool isGroup) {
        // The set holds lower-case keys, so the account's GUID is lowered before the lookup.
        if (account.AdsSync() && !account.GUID().empty() &&
            deletedKeys.contains(LowerCaseAscii(account.GUID()))) {
            // The entry keeps the account's ID and kind, not a pointer; NotFoundText looks the
            // account up again each time.
            entries.push_back({isGroup, account.ID(), action});
        }
    };
    for (const TCRVGroupObject& group : session.groups) {
        add(group, true);
    }
    for (const TCRVUserObject& user : session.users) {
        add(user, false);
    }
    return entries;
}

std::string NotFoundText(const ConsoleSession& session, const NotFoundEntry& entry, int column) {
    const std::shared_ptr<TCrvAdObject> account =
        entry.isGroup ? std::shared_ptr<TCrvAdObject>(session.groups.FindByID(entry.id))
                      : std::shared_ptr<TCrvAdObject>(session.users.FindByID(entry.id));
    // Answered before the null test because the action belongs to the entry: a row whose account
    // has gone from the session still shows it, while its other columns are blank.
    if (column == 4) {
        return NotFoundActionText(entry.action);
    }
    if (account == nullptr) {
        return {};
    }
    switch (column) {
        case 0:
            return account->Name();
        case 1:
            return GetRolesString(*account);
        case 2:
            return account->Department();
        case 3:
            return account->Description();
        default:
            return {};
    }
}

void SortNotFound(std::vector<NotFoundEntry>& entries, const ConsoleSession& session, int column,
                  int direction) {
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const NotFoundEntry& a, const NotFoundEntry& b) {
                         // The kind outranks the column. For a group against a user, order is 0 -
                         // 1 = -1: direction 1 gives -1 and puts the group first, direction -1
                         // gives 1 and puts it after.
                         if (a.isGroup != b.isGroup) {
                             const int order = (a.isGroup ? 0 : 1) - (b.isGroup ? 0 : 1);
                             return order * direction < 0;
                         }
                         // Multiplying by the direction, rather than negating the result, keeps
                         // equal texts at 0 both ways, as a sort predicate must. Rows with equal
                         // text then stay in their previous order, because the sort is stable.
                         return AnsiCompareStr(NotFoundText(session, a, column),
                                               NotFoundText(session, b, column)) *
                                    direction <
                                0;
                     });
}

}  // namespace cv
