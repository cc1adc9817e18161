/*
 * Holds the checks and packing steps that client operations on hosted databases share. An
 * operation finds the database and then the entry and asks for effective rights; stricter reads
 * also look at the recycle bin, seals and link masters. Lookups and Require functions raise system
 * errors, while May functions return a bool for the caller to act on. After a change,
 * MarkDatabaseChanged ties it to the waiting request, and PushEntryChange sends connected clients
 * the entry cut down to what each may read.
 */
#include "server/handlers/client_request.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/rights_engine.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/cv_context.h"
#include "server/core/server_connections.h"
#include "server/store/commit/database_storage.h"
#include "server/store/commit/request_commit.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// The entries of one subtree that a target may not read.
using HiddenItems = std::unordered_set<const TInfo2Item*>;

// Whether the user may read the entry, as the download's filter decides it:
// a push never shows more than the next download.
bool MayRead(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
             const TCRVFileObject& database, const TInfo2Item& entry, TDateTime now) {
    return MayReadEntry(GetEffectiveRights(storage, &user, database, &entry, now));
}

// Records only the topmost unreadable item of each branch. Its children are not visited, because
// pruning removes the whole branch with it.
void CollectHidden(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                   const TCRVFileObject& database, const TInfo2Items& items, TDateTime now,
                   HiddenItems& hidden) {
    for (const TInfo2Item& item : items) {
        if (!MayRead(storage, user, database, item, now)) {
            hidden.insert(&item);
            continue;
        }
        CollectHidden(storage, user, database, item.SubItems(), now, hidden);
    }
}

// Walks the stored items and their copy in step, so both must have the same children in the same
// order on entry. Going backwards keeps the indexes paired: with item 1 of three hidden, index 2
// is handled first, 1 is deleted, and 0 still means the same item in both.
void PruneHidden(const TInfo2Items& original, TInfo2Items& copy, const HiddenItems& hidden) {
    for (std::size_t i = original.Count(); i-- > 0;) {
        if (hidden.contains(&original[i])) {
            copy.Delete(i);
        } else {
            PruneHidden(original[i].SubItems(), copy[i].SubItems(), hidden);
        }
    }
}

// Packs the entry as the single item of a temporary database file. Pruning works on the copy, so
// the stored entry is not changed; the hidden set holds pointers to stored items, which is why the
// original is walked too.
std::string PackEntryWithout(const TInfo2Item& entry, const HiddenItems& hidden) {
    TPassFile pack;
    TInfo2Item& copy = pack.Passwords().Add();
    entry.AssignTo(copy);
    if (!hidden.empty()) {
        PruneHidden(entry.SubItems(), copy.SubItems(), hidden);
    }
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

void PutData(TCSDataPacket& packet, std::string_view bytes) {
    packet.SetDataText(bytes);
}

}  // namespace

std::shared_ptr<TCRVFileObject> FindClientDatabase(TCRVServerSettingsStorage& storage,
                                                   std::string_view name) {
    auto database = storage.FileObjects().FindByName(name);
    if (database == nullptr) {
        RaiseOSError(kErrFileNotFound);
    }
    return database;
}

std::shared_ptr<TCRVFileObject> OpenClientDatabase(TServerData& data,
                                                   TCRVServerSettingsStorage& storage,
                                                   std::string_view name) {
    auto database = FindClientDatabase(storage, name);
    data.Databases().OpenFileObject(*database);
    return database;
}

// An empty id counts as missing without a search. The caller chooses the error for a missing item.
TInfo2Item& FindClientEntry(TPassFile& database, std::string_view id, std::uint32_t missingError) {
    TInfo2Item* entry = id.empty() ? nullptr : database.FindItem(id);
    if (entry == nullptr) {
        RaiseOSError(missingError);
    }
    return *entry;
}

// An item that is not a folder raises the same error as a missing one.
TInfo2Item& FindClientFolder(TPassFile& database, std::string_view id) {
    TInfo2Item& folder = FindClientEntry(database, id, kErrInvalidOid);
    if (!folder.IsGroup) {
        RaiseOSError(kErrInvalidOid);
    }
    return folder;
}

// Every needed bit must be present: with needed 6 and rights 2, the masked value 2 differs from 6
// and access is refused. A null entry asks about the database as a whole. The full rights are
// returned, not just the needed bits.
std::uint32_t RequireRights(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                            const TCRVFileObject& database, const TInfo2Item* entry,
                            std::uint32_t needed, TDateTime now) {
    const std::uint32_t rights = GetEffectiveRights(storage, &user, database, entry, now);
    if ((rights & needed) != needed) {
        RaiseOSError(kErrAccessDenied);
    }
    return rights;
}

// The top-level ancestor decides for everything below it, as that is the item lying in the bin.
// Outside the bin the answer is true, so this adds to the ordinary rights check and does not
// replace it.
bool MayReachInBin(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                   const TCRVFileObject& database, const TInfo2Item& entry, TDateTime now) {
    const TInfo2Item* top = &entry;
    while (top->ParentItem() != nullptr) {
        top = top->ParentItem();
    }
    if (top->Collection() == nullptr || !top->Collection()->IsTrash()) {
        return true;
    }
    if (user.RoleServerAdmin()) {
        return true;
    }
    const DatabaseRights rights(storage, &user, database, now);
    constexpr std::uint32_t kBinAdministration = arDelete | arModify;
    // The database administrator role is not enough alone; both the delete and modify rights on
    // this database must come with it.
    if (user.RoleDBAdmin() && (rights.OnDatabase() & kBinAdministration) == kBinAdministration) {
        return true;
    }
    const std::string userId = user.ID();
    // Whoever deleted the top item may still reach it.
    if (SameText(top->DeletedBy, userId)) {
        return true;
    }
    // A permission its holder issued grants the holder nothing.
    return std::any_of(rights.Counted().begin(), rights.Counted().end(),
                       [&](const TCRVAccessRights* p) {
                           return !SameText(p->Issuer, userId) &&
                                  (ItemRightsOf(p->ItemAllowRights, top->FingerPrint) &
                                   (arOpenDatabase | arRead)) != 0;
                       });
}

// Passes only if the rights, the recycle bin, the seal and the link all allow it. The seal and
// link are looked at last, once the first two have passed.
bool MayReadUnsealed(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                     const TCRVFileObject& database, const TInfo2Item& entry, TDateTime now) {
    if (!MayReadEntry(GetEffectiveRights(storage, &user, database, &entry, now)) ||
        !MayReachInBin(storage, user, database, entry, now)) {
        return false;
    }
    const DatabaseRights rights(storage, &user, database, now);
    return rights.SealOn(entry) == nullptr && MayReadThroughLink(rights, entry);
}

// An entry with no link target passes. Otherwise the master must itself be readable and unsealed,
// so a link cannot show what its master withholds.
bool MayReadThroughLink(const DatabaseRights& rights, const TInfo2Item& entry) {
    const TInfo2Item* master = LinkTarget(entry);
    return master == nullptr ||
           (MayReadEntry(rights.OnEntry(*master)) && rights.SealOn(*master) == nullptr);
}

namespace {

// The masters the stored entry and its history link to.
void CollectLinked(const TInfo2Item& stored, std::unordered_set<std::string>& linked) {
    // Ids are upper-cased here and again at the lookup in RequireItemLinksReadable; both must fold
    // alike, or a known link would count as new.
    if (stored.IsLink) {
        linked.insert(UpperCaseAscii(stored.LinkedItem));
    }
    for (const TInfo2Item& version : stored.HistoryItems()) {
        if (version.IsLink) {
            linked.insert(UpperCaseAscii(version.LinkedItem));
        }
    }
}

// Refuses only a master that is found and not readable. Entries that are no link, empty targets
// and targets missing from this database pass.
void RequireMasterReadable(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                           const TCRVFileObject& database, const TInfo2Item& link, TDateTime now) {
    if (!link.IsLink || link.LinkedItem.empty()) {
        return;
    }
    // Found as a read finds it: in the database the link is stored in.
    const TInfo2Item* master = database.FileData()->FindItem(link.LinkedItem);
    if (master != nullptr && !MayReadUnsealed(storage, user, database, *master, now)) {
        RaiseOSError(kErrAccessDenied);
    }
}

// The item's current link is checked even if it was stored before; only history versions are
// excused by the linked set. If the stored entry links to A, a sent version linking to A passes
// unchecked, while one linking to B needs B to be readable.
void RequireItemLinksReadable(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                              const TCRVFileObject& database, const TInfo2Item& item,
                              const std::unordered_set<std::string>& linked, TDateTime now) {
    RequireMasterReadable(storage, user, database, item, now);
    for (const TInfo2Item& version : item.HistoryItems()) {
        if (version.IsLink && !linked.contains(UpperCaseAscii(version.LinkedItem))) {
            RequireMasterReadable(storage, user, database, version, now);
        }
    }
}

void RequireSubtreeLinksReadable(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                                 const TCRVFileObject& database, const TInfo2Item& item,
                                 TDateTime now) {
    // The empty set excuses nothing: a new item has no stored links, so each history link is
    // checked.
    RequireItemLinksReadable(storage, user, database, item, {}, now);
    for (const TInfo2Item& child : item.SubItems()) {
        RequireSubtreeLinksReadable(storage, user, database, child, now);
    }
}

}  // namespace

// A null stored item means the whole subtree is new and is checked to its full depth.
void RequireLinksReadable(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                          const TCRVFileObject& database, const TInfo2Item& item,
                          const TInfo2Item* stored, TDateTime now) {
    if (stored == nullptr) {
        RequireSubtreeLinksReadable(storage, user, database, item, now);
        return;
    }
    // A change keeps the stored item's children: what the client sent
    // below it is not stored.
    std::unordered_set<std::string> linked;
    CollectLinked(*stored, linked);
    RequireItemLinksReadable(storage, user, database, item, linked, now);
}

// The principal must be an existing user; for a group or a deleted account the answer is false,
// even for the issuer.
bool MayChangeSeal(const TCRVServerSettingsStorage& storage, std::string_view principal,
                   std::string_view issuer, const std::vector<std::string>& approvers,
                   std::string_view callerId) {
    if (storage.Users().FindByID(principal) == nullptr) {
        return false;
    }
    return SameText(issuer, callerId) ||
           std::any_of(approvers.begin(), approvers.end(),
                       [&](const std::string& id) { return SameText(id, callerId); });
}

// A permission with neither seal nor approvers is free to go, and so is one whose holder is no
// longer a user or group. Otherwise only its issuer or one of its approvers may drop it.
bool MayDropPermission(const TCRVServerSettingsStorage& storage, const TCRVAccessRights& permission,
                       std::string_view callerId) {
    if (permission.SealStatus == ssNone && permission.Approvers.empty()) {
        return true;
    }
    if (storage.Users().FindByID(permission.UserID) == nullptr &&
        storage.Groups().FindByID(permission.UserID) == nullptr) {
        return true;
    }
    return SameText(permission.Issuer, callerId) ||
           std::any_of(permission.Approvers.begin(), permission.Approvers.end(),
                       [&](const std::string& id) { return SameText(id, callerId); });
}

// Checks the shape only: hex digits in groups of 8-4-4-4-12, with dashes at 8, 13, 18 and 23.
// Braces must come as a pair, since 38 characters are cut to 36 and a single brace leaves a length
// of 37.
bool IsGuidShaped(std::string_view id) noexcept {
    if (id.size() == 38 && id.front() == '{' && id.back() == '}') {
        id = id.substr(1, 36);
    }
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : std::isxdigit(static_cast<unsigned char>(id[i])) == 0) {
            return false;
        }
    }
    return true;
}

PackedDatabase::PackedDatabase(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        RaiseOSError(kErrInvalidData);
    }
    MemoryStream stream(data);
    file_ = LoadPassFileFromStream(stream, BuiltinKey());
}

PackedDatabase::~PackedDatabase() = default;

// Only the first top-level item is used. The reference points into file_, so it must not outlive
// this object.
TInfo2Item& PackedDatabase::Entry() {
    if (file_->Passwords().Count() == 0) {
        throw Exception("The request holds no entry.");
    }
    return file_->Passwords()[0];
}

// An unchanged hash needs no right; setting, replacing or clearing the second password does.
void CheckSecondPasswordRule(std::string_view packedHash, std::string_view storedHash,
                             std::uint32_t rights) {
    if (packedHash != storedHash && (rights & kRightSecondPass) == 0) {
        RaiseOSError(kErrAccessDenied);
    }
}

// For a request flagged as offline, the given reason is replaced by a note of the creation time.
std::string OfflineReason(std::uint32_t requestCode, TDateTime created, std::string reason) {
    if ((requestCode & rqOfflineFlag) == 0) {
        return reason;
    }
    return "OFFLINE MODE: " + DateTimeToStr(created);
}

// The change is noted after the new time is set, and the number NoteChange returns tells the
// commit which change the request waits for. weak_from_this gives null for an object no shared_ptr
// owns.
void MarkDatabaseChanged(TServerData& data, RequestCommit* commit, TCRVFileObject& database,
                         TDateTime now, const DatabaseChanges& changes) {
    database.SetLastModified(now);
    const std::uint64_t change = data.Databases().NoteChange(database, changes);
    auto shared = std::static_pointer_cast<TCRVFileObject>(database.weak_from_this().lock());
    if (shared == nullptr || commit == nullptr) {
        // Not one of the store's databases, or no request waits for it: the
        // auto-save writes it.
        return;
    }
    commit->DatabaseChanged(std::move(shared), change);
}

std::string PackEntry(const TInfo2Item& entry) {
    return PackEntryWithout(entry, {});
}

// The callback runs per target and returns false to send that client nothing. Each target is
// judged by its own account's rights, and a target without a client or known account is skipped.
void PushEntryChange(ServerConnections& connections, TServerData& data, const TCVContext& sender,
                     const TCSDataPacket& packet, const std::shared_ptr<TCRVFileObject>& database,
                     std::string_view entryId, TDateTime now) {
    const auto storage = data.Storage();
    // Most targets see the whole entry: it is packed once for all of them.
    std::string whole;
    connections.BroadcastToDatabaseClients(
        sender, packet, database->Name(), [&](TCVContext& target, TCSDataPacket& push) {
            const auto client = target.Client();
            const auto user = client ? storage->Users().FindByID(client->ID()) : nullptr;
            if (user == nullptr) {
                return false;
            }
            // Locked for each target in turn, so the entry is looked up again by id: it may have
            // gone since the last one.
            const std::lock_guard lock(*database);
            TPassFile* const db = database->FileData();
            TInfo2Item* const entry = db != nullptr ? db->FindItem(entryId) : nullptr;
            if (entry == nullptr) {
                return false;
            }
            const TInfo2Item* top = entry;
            while (top->ParentItem() != nullptr) {
                top = top->ParentItem();
            }
            HiddenItems hidden;
            if (top->Collection() == nullptr || top->Collection()->IsTrash()) {
                // The recycle bin follows rules of its own in the download:
                // its changes reach clients with their next download.
                return false;
            }
            const TInfo2Items* const home = entry->Collection();
            if (home == nullptr) {
                return false;
            }
            // Templates go out to every client of the database.
            if (!home->IsTemplates()) {
                if (!MayRead(*storage, *user, *database, *entry, now)) {
                    return false;
                }
                // The entry itself is readable at this point; what remains is to find the
                // descendants this user may not see.
                CollectHidden(*storage, *user, *database, entry->SubItems(), now, hidden);
            }
            // A cut-down pack is made for this target alone and never stored in whole, which is
            // reused for other users.
            if (!hidden.empty()) {
                PutData(push, PackEntryWithout(*entry, hidden));
                return true;
            }
            if (whole.empty()) {
                whole = PackEntryWithout(*entry, {});
            }
            PutData(push, whole);
            return true;
        });
}

}  // namespace cv
