/*
 * Carries out what clients ask of a hosted database's entries: add, change, lock, unlock, record
 * an access, import, download the whole and set its properties. A route hands the packet's texts
 * and data to one operation; that operation tests the rights and makes its change under the
 * database object's lock, and reports a change that must be saved through MarkDatabaseChanged.
 * Alerts and the pushes to other clients come after that lock is released, from names and pointers
 * copied while it was held. Audit fields are filled along the way, so that the record of a refused
 * request can still name its object.
 */
#include "server/handlers/entries.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/outside_json.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/utils.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/numformat.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_connections.h"
#include "server/core/server_settings.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/core/user_session.h"
#include "server/handlers/client_entry.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/commit/database_changes.h"
#include "server/store/commit/database_storage.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// Event ids for the audit log. ModifyEntry returns one of the two update ids for its route to
// record, the import route sets the created one, and the other two go straight into SysLog
// records.
inline constexpr std::uint16_t kEventFolderUpdated = 403;
inline constexpr std::uint16_t kEventEntryUpdated = 303;
inline constexpr std::uint16_t kEventEntryAccessed = 305;
inline constexpr std::uint16_t kEventDatabaseSent = 201;
inline constexpr std::uint16_t kEventEntryCreated = 304;

// Every fingerprint of the subtree must be GUID-shaped, unused in the
// database and used once in the subtree: ids name documents on disk and key
// per-entry rights, so a copied id would take over another entry's grants.
void CheckNewFingerprints(const TextStore& texts, const TPassFile& database, const TInfo2Item& item,
                          std::unordered_set<std::string>& seen) {
    if (!IsGuidShaped(item.FingerPrint)) {
        RaiseOSError(kErrInvalidData);
    }
    // The set holds the ids in upper case, so two ids of the subtree that differ only in letter
    // case clash. It is shared by the whole recursion: an id in one branch is also compared with
    // those of the branches walked before it.
    if (database.FindItem(item.FingerPrint) != nullptr ||
        !seen.insert(UpperCaseAscii(item.FingerPrint)).second) {
        throw EOSError(kErrAlreadyExists, texts.Text("strEntryIdTaken"));
    }
    for (const TInfo2Item& child : item.SubItems()) {
        CheckNewFingerprints(texts, database, child, seen);
    }
}

// Enters the item first and then all that lies below it, so that FindItem can reach each of them
// by id. AddEntry calls it on the reference Adopt returns, the item in its final place, and not on
// the detached one.
void IndexSubtree(TPassFile& database, TInfo2Item& item) {
    database.AddToIndex(item);
    for (TInfo2Item& child : item.SubItems()) {
        IndexSubtree(database, child);
    }
}

// The values a copy sent to a user who may see the entry but not read it
// goes without (TExportScope::Bare).
void CopyProtectedValues(const TInfo2Item& from, TInfo2Item& to) {
    // ModifyEntry runs this list in both directions, from the stored entry to a spare item and
    // back. A protected value left out here would be lost when a user without the read right saves
    // the entry, since the client sends it back empty.
    to.Pass = from.Pass;
    to.Login = from.Login;
    to.URL = from.URL;
    to.Comment = from.Comment;
    to.Secret = from.Secret;
    to.SetURLs(from.URLs());
    to.Fields().Assign(from.Fields());
    to.AssignTANs(from);
    to.AssignAttachments(from);
    to.AssignHistory(from);
}

// Reads the live entry, so the callers run it while they still hold the database's lock.
void SetCategoryFields(AuditFields& audit, const TInfo2Item& entry) {
    audit.category = entry.Category;
    audit.tags = entry.Tags;
}

}  // namespace

// Returns a copy of the name taken under the user object's lock, which the caller can then use
// with no lock held.
std::string LockedUserName(TCRVUserObject& user) {
    const std::lock_guard lock(user);
    return user.Name();
}

// An empty tick source falls back to GetTickCount32. Members are initialised in the order of their
// declaration, so tick_ has to be declared ahead of ops_, which copies it. The logging callback
// keeps a reference to env, which must therefore outlive this object.
EntryHandlers::EntryHandlers(HandlerEnv& env, HandlerKit& kit, TEntryOps::TickSource tick)
    : env_(env),
      kit_(kit),
      tick_(tick ? std::move(tick) : TEntryOps::TickSource([] { return GetTickCount32(); })),
      ops_([&env](const AuditEvent& event) { env.audit.SysLog(event); }, env.texts,
           std::filesystem::path(), nullptr, {}, tick_) {}

// ops_ was given a copy of the same source, so the ticks stamped into LockedAt and those ops_
// reads are on one scale.
std::uint32_t EntryHandlers::Tick() const {
    return tick_();
}

// Unpacks the entry before the database's lock is taken below, so the parse holds up no reader.
// Detach frees the entry from the temporary database, which goes away when this call ends.
EntryChange EntryHandlers::AddEntry(const EntryAsker& asker, std::string_view database,
                                    std::span<const std::uint8_t> packed, std::string_view parentId,
                                    std::uint32_t requestCode, AuditFields& audit) {
    PackedDatabase source(packed);
    return AddEntry(asker, database, source.Entry().Detach(), parentId, requestCode, audit);
}

// Adds the entry with everything below it to the folder parentId names, or to the top level when
// the id is empty. Each test comes before Adopt, so an entry that fails one leaves the tree as it
// was.
EntryChange EntryHandlers::AddEntry(const EntryAsker& asker, std::string_view database,
                                    std::unique_ptr<TInfo2Item> entry, std::string_view parentId,
                                    std::uint32_t requestCode, AuditFields& audit) {
    // Filled before the lookups and tests that can throw, so the record of a refused request names
    // the database and the folder.
    audit.database = database;
    audit.objectId = parentId;
    const auto storage = env_.data.Storage();
    EntryChange change{OpenClientDatabase(env_.data, *storage, database), {}};
    std::string path;
    {
        const std::lock_guard lock(*change.database);
        TPassFile& db = *change.database->FileData();
        // A null parent stands for the database itself from here on: the rights are asked of the
        // whole database, the verifier is compared with the database's, and the entry lands at the
        // top level.
        TInfo2Item* parent = parentId.empty() ? nullptr : &FindClientFolder(db, parentId);
        const TDateTime now = env_.clock.Now();
        const std::uint32_t rights = RequireRights(*storage, *asker.user, *change.database, parent,
                                                   kRightAccess | kRightInsert, now);
        // A new entry is measured against the verifier of the place it lands in, the folder's or
        // else the database's; ModifyEntry measures against the stored entry's own.
        CheckSecondPasswordRule(entry->Hash, parent != nullptr ? parent->Hash : db.Hash, rights);
        std::unordered_set<std::string> seen;
        CheckNewFingerprints(env_.texts, db, *entry, seen);
        RequireLinksReadable(*storage, *asker.user, *change.database, *entry, nullptr, now);
        // The whole subtree has to fit, not just its root: where DepthBelow gives 3 and the
        // entry's tree is 2 high, the sum 5 must not exceed kMaxGroupDepth. Templates are exempt,
        // as they do not land below the parent.
        if (!entry->IsTemplate && DepthBelow(parent) + TreeHeight(*entry) > kMaxGroupDepth) {
            RaiseOSError(kErrInvalidData);
        }
        // A template goes to the database's template collection even when a parent id was sent.
        // The rights were still asked of that parent.
        TInfo2Items& target = entry->IsTemplate   ? db.InfoTemplates()
                              : parent != nullptr ? parent->SubItems()
                                                  : db.Passwords();
        // Ownership passes to the collection here, so entry must not be used afterwards;
        // everything below works on added.
        TInfo2Item& added = target.Adopt(std::move(entry));
        IndexSubtree(db, added);
        path = added.FullPath();
        change.entryId = added.FingerPrint;
        audit.objectName = path;
        // requestCode must still carry the offline flag as the client sent it, which is why the
        // routes clear the flag only after the operation returns.
        audit.reason = OfflineReason(requestCode, added.CDate(), "");
        SetCategoryFields(audit, added);
        DatabaseChanges changes;
        // The whole subtree is named as changed, since each item in it is new; ModifyEntry names
        // its one entry alone.
        changes.TouchTree(added);
        MarkDatabaseChanged(env_.data, asker.commit, *change.database, now, changes);
    }
    // Raised with the database's lock released. The path was copied under the lock for this, and
    // change keeps the database object alive.
    env_.alerts.EnumAlerts(asker.user.get(), taPasswordAdded,
                           FormatText(env_.texts.Text("IDS_90"), {database, path}),
                           change.database.get(), {}, {}, true);
    return change;
}

namespace {

// The new state as a client packed it, read before the database's lock is
// taken so that no reader of the database waits for the parse. A packet that
// does not read is refused where the change is made, after the rights
// questions, as before.
class PackedEntryUpdate final : public EntryUpdate {
  public:
    // Catches whatever the parse throws, so building the object does not fail on a bad packet.
    // Make throws the kept exception again once ModifyEntry has tested the modify right and the
    // entry's lock.
    explicit PackedEntryUpdate(std::span<const std::uint8_t> packed) {
        try {
            source_.emplace(packed);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    // The stored entry is not consulted, because a packed update is complete in itself. The
    // reference points into source_ and is valid only as long as this object lives.
    TInfo2Item& Make(TInfo2Item& /*stored*/) override {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return source_->Entry();
    }

  private:
    std::optional<PackedDatabase> source_;
    std::exception_ptr failure_;
};

}  // namespace

std::uint16_t EntryHandlers::ModifyEntry(const EntryAsker& asker, std::string_view database,
                                         std::span<const std::uint8_t> packed,
                                         std::string_view entryId, std::uint32_t requestCode,
                                         AuditFields& audit, EntryChange& change) {
    PackedEntryUpdate update(packed);
    return ModifyEntry(asker, database, update, entryId, requestCode, audit, change);
}

// Writes the new state over the stored entry in place, keeping its id, its folder flag and any
// values the user may not read. Returns the event id for the success record: 403 for a folder, 303
// for an entry. The caller's change receives the database and id to push.
std::uint16_t EntryHandlers::ModifyEntry(const EntryAsker& asker, std::string_view database,
                                         EntryUpdate& source, std::string_view entryId,
                                         std::uint32_t requestCode, AuditFields& audit,
                                         EntryChange& change) {
    std::string before;
    bool folder = false;
    {
        const LockedClientEntry held(env_, *asker.user, {database, entryId, kRightModify}, audit);
        change = {held.Database(), {}};
        TInfo2Item& entry = held.Entry();
        const TDateTime now = held.Now();
        const std::uint32_t rights = held.Rights();
        before = entry.FullPath();
        // Makes a hold taken through LockEntry count. It stands before Make and the copying, so an
        // entry held against this user is left untouched.
        ops_.CheckEntryLock(entry, *asker.user);
        TInfo2Item& update = source.Make(entry);
        TInfo2Items& history = update.HistoryItems();
        // Trims the update before its history is copied into the entry. Items go from the front:
        // with two more than kModifyHistoryKept, the first two are dropped and the rest keep their
        // order.
        while (history.Count() > kModifyHistoryKept) {
            history.Delete(0);
        }
        CheckSecondPasswordRule(update.Hash, entry.Hash, rights);
        RequireLinksReadable(held.Storage(), *asker.user, *change.database, update, &entry, now);
        // Both are set aside before CopyPropsTo writes the client's state over the entry, and put
        // back afterwards.
        const std::string fingerPrint = entry.FingerPrint;
        const bool group = entry.IsGroup;
        // Values the user may not read never reached it: a change keeps the
        // stored ones instead of the empty ones it sends back.
        std::optional<TInfo2Item> unread;
        if (!MayReadEntry(rights)) {
            CopyProtectedValues(entry, unread.emplace());
        }
        update.CopyPropsTo(entry);
        entry.AssignAttachments(update);
        entry.AssignHistory(update);
        // Has to follow all three copies above: attachments and history are among the protected
        // values, so a restore made earlier would be overwritten by them.
        if (unread) {
            CopyProtectedValues(*unread, entry);
        }
        // The id stays whatever the client packed, since documents on disk, per-entry rights and
        // the index all go by it.
        entry.FingerPrint = fingerPrint;
        // A folder keeps its children only while it is a folder, and an
        // entry turned folder would lose its values at the next save.
        entry.IsGroup = group;
        entry.LastAccessed = now;
        folder = entry.IsGroup;
        const std::string after = entry.FullPath();
        // The record gets a second name only when the change altered the path. The alert below
        // goes on using the old one.
        if (after != before) {
            audit.newObject = after;
        }
        audit.reason = OfflineReason(requestCode, entry.CDate(), "");
        SetCategoryFields(audit, entry);
        change.entryId = fingerPrint;
        DatabaseChanges changes;
        changes.Touch(fingerPrint);
        MarkDatabaseChanged(env_.data, asker.commit, *change.database, now, changes);
    }
    env_.alerts.EnumAlerts(asker.user.get(), taPasswordModified,
                           FormatText(env_.texts.Text("IDS_117"), {database, before}),
                           change.database.get(), change.entryId, {}, true);
    return folder ? kEventFolderUpdated : kEventEntryUpdated;
}

// Takes the entry for the asker. The check and the setting of the hold happen under one database
// lock, so two askers cannot both find the entry free. The hold lives in memory and is not
// reported to MarkDatabaseChanged.
void EntryHandlers::LockEntry(const EntryAsker& asker, std::string_view database,
                              std::string_view entryId, std::string_view reason,
                              AuditFields& audit) {
    audit.reason = reason;
    // Read before the database's lock is taken, so this method does not hold the user's lock and
    // the database's together.
    const std::string name = LockedUserName(*asker.user);
    std::shared_ptr<TCRVFileObject> fileObj;
    std::string accessed;
    std::string entryName;
    {
        // Holding an entry keeps editors out of it: only one who may change
        // it may take it.
        const LockedClientEntry held(env_, *asker.user,
                                     {database, entryId, kRightAccess | kRightModify}, audit);
        // Copied out, like the entry's name further down, because the access record and the alert
        // are made after held has released the database.
        fileObj = held.Database();
        TInfo2Item& entry = held.Entry();
        ops_.CheckEntryLock(entry, *asker.user);
        // These four fields describe one hold and change together; UnlockEntry clears the same
        // four. A field added to the hold has to be handled in both places.
        entry.LockedClient = asker.user;
        entry.LockedBy = name;
        entry.LockedIP = asker.address;
        entry.LockedAt = Tick();
        SetCategoryFields(audit, entry);
        entryName = entry.ID;
    }
    // Taking an entry counts as an access only in a database that logs access. Unlike AccessEntry,
    // it leaves LastAccessed and UsageCount alone. Record and alert share one try block, so a
    // failure of the record skips the alert too.
    if (fileObj->LogAccess()) {
        try {
            accessed =
                FormatText(env_.texts.Text("strSEntryAccessed"), {fileObj->Name(), entryName});
            env_.audit.SysLog({.user = name,
                               .address = asker.address,
                               .facility = 1,
                               .severity = 6,
                               .eventId = kEventEntryAccessed,
                               .database = database,
                               .objectId = accessed,
                               .objectName = audit.objectName,
                               .reason = reason,
                               .category = audit.category,
                               .tags = audit.tags});
            env_.alerts.EnumAlerts(asker.user.get(), taPasswordAccessed, accessed, fileObj.get(),
                                   entryId, {}, true);
        } catch (const std::exception&) {
            // The lock is taken; the access record is extra.
        }
    }
}

// Asks for the access right alone, less than LockEntry does, so a holder who has meanwhile lost
// the modify right is not stopped by that. Unlocking an entry that nobody holds passes the check
// and changes nothing.
void EntryHandlers::UnlockEntry(const EntryAsker& asker, std::string_view database,
                                std::string_view entryId, std::string_view reason,
                                AuditFields& audit) {
    audit.reason = reason;
    const LockedClientEntry held(env_, *asker.user, {database, entryId, kRightAccess}, audit);
    TInfo2Item& entry = held.Entry();
    ops_.CheckEntryLock(entry, *asker.user);
    entry.LockedBy.clear();
    entry.LockedIP.clear();
    entry.LockedClient.reset();
    entry.LockedAt = 0;
    SetCategoryFields(audit, entry);
}

// Records that the user read the entry: needs the read right, moves the time of last access and
// raises the usage count by one. Neither the lock check nor a push to other clients is part of it.
void EntryHandlers::AccessEntry(const EntryAsker& asker, std::string_view database,
                                std::string_view entryId, std::string_view reason,
                                AuditFields& audit) {
    audit.reason = reason;
    std::shared_ptr<TCRVFileObject> fileObj;
    std::string accessed;
    {
        const LockedClientEntry held(env_, *asker.user, {database, entryId, kRightRead}, audit);
        fileObj = held.Database();
        TInfo2Item& entry = held.Entry();
        const TDateTime now = held.Now();
        // Not marked changed: the values reach disk with the next change.
        entry.LastAccessed = now;
        ++entry.UsageCount;
        accessed = FormatText(env_.texts.Text("strSEntryAccessed"), {fileObj->Name(), entry.ID});
        SetCategoryFields(audit, entry);
    }
    // Set only after the access went through, so a refused one does not leave the access text in
    // its record.
    audit.objectId = accessed;
    env_.alerts.EnumAlerts(asker.user.get(), taPasswordAccessed, accessed, fileObj.get(), entryId,
                           {}, true);
}

namespace {

// New ids for the ids of the subtree that are not GUID-shaped or name
// another item; each item is indexed as soon as its id is settled, so a
// later copy of the same id is seen too.
void SettleIds(TPassFile& database, TInfo2Item& item) {
    // When a folder and its child both carry the id X, the folder is indexed first; the child then
    // finds it under X and gets a new id. The comparison with the item itself lets one that the
    // index already knows keep its id.
    if (!IsGuidShaped(item.FingerPrint)) {
        item.FingerPrint = GenerateGUID();
    } else if (const TInfo2Item* other = database.FindItem(item.FingerPrint);
               other != nullptr && other != &item) {
        item.FingerPrint = GenerateGUID();
    }
    database.AddToIndex(item);
    for (TInfo2Item& child : item.SubItems()) {
        SettleIds(database, child);
    }
}

// The first folder of the collection with the name (letters in any case).
TInfo2Item* FindFolder(TInfo2Items& items, std::string_view name) noexcept {
    for (TInfo2Item& item : items) {
        // An entry of the same name is no match, so a folder does not merge into one; Merge then
        // adds the folder beside it.
        if (item.IsGroup && SameText(item.ID, name)) {
            return &item;
        }
    }
    return nullptr;
}

// The second-password verifier an item of the import may carry without the
// second-password right: the one a new item gets where it lands.
void CheckImportedHashes(const TInfo2Items& items, std::string_view expected,
                         std::uint32_t rights) {
    // The expected verifier is the landing place's at every depth, and not that of the item's
    // parent within the import, so a folder of the import cannot set a standard for its own
    // children.
    for (const TInfo2Item& item : items) {
        CheckSecondPasswordRule(item.Hash, expected, rights);
        CheckImportedHashes(item.SubItems(), expected, rights);
    }
}

}  // namespace

// Puts one item of the import into target. A folder whose name is already there is entered and
// only its children are merged; its own values are dropped. Anything else is added whole with its
// subtree. Entries are not matched by name: "Mail" holding a and b, merged into "mail" holding a,
// leaves "mail" with two entries a and one b.
void EntryHandlers::Merge(const TCRVUserObject& user, TCRVFileObject& fileObj,
                          const TInfo2Item& item, TInfo2Items& target, Import& result) {
    TPassFile& db = *fileObj.FileData();
    if (item.IsGroup) {
        // Only a folder takes what a folder of the import holds: an entry's
        // sub-items are never written.
        if (TInfo2Item* existing = FindFolder(target, item.ID); existing != nullptr) {
            // Merging into an item adds to it: the insert right there counts.
            const auto storage = env_.data.Storage();
            // Rights can differ from folder to folder, so the test made on the import's target
            // does not answer for a folder deeper down. A refusal throws through to ImportEntries,
            // which takes back what was merged so far.
            RequireRights(*storage, user, fileObj, existing, kRightAccess | kRightInsert,
                          env_.clock.Now());
            const TInfo2Items& children = item.SubItems();
            // Runs from the last child to the first, so children a, b, c are merged and recorded
            // as c, b, a.
            for (std::size_t i = children.Count(); i-- > 0;) {
                Merge(user, fileObj, children[i], existing->SubItems(), result);
            }
            return;
        }
    }
    TInfo2Item& added = target.Add();
    item.AssignTo(added);
    SettleIds(db, added);
    const TInfo2Item* parent = added.ParentItem();
    // Recorded after SettleIds, since the id may no longer be the one the import carried; both the
    // rollback and the pushes look the item up by this one. An empty parent id stands for the top
    // level.
    result.added.push_back({added.FingerPrint, parent != nullptr ? parent->FingerPrint : ""});
}

// Merges the packed database's top-level items into the target folder, or into the top level for
// an empty id, all under one hold of the database's lock. The order matters: rights, parse, tests
// of the whole import, merge, and only then the mark that the database changed.
EntryHandlers::Import EntryHandlers::ImportEntries(const EntryAsker& asker,
                                                   std::string_view database,
                                                   std::span<const std::uint8_t> packed,
                                                   std::string_view targetId, AuditFields& audit) {
    audit.database = database;
    audit.objectId = targetId;
    const auto storage = env_.data.Storage();
    Import result{OpenClientDatabase(env_.data, *storage, database), {}};
    TCRVFileObject& fileObj = *result.database;
    const std::lock_guard lock(fileObj);
    TPassFile& db = *fileObj.FileData();
    TInfo2Item* owner = targetId.empty() ? nullptr : &FindClientFolder(db, targetId);
    const TDateTime now = env_.clock.Now();
    // Asks for the modify right as well, which AddEntry does not.
    const std::uint32_t rights = RequireRights(*storage, *asker.user, fileObj, owner,
                                               kRightAccess | kRightModify | kRightInsert, now);
    PackedDatabase source(packed);
    // Everything that can refuse the whole import is tested before anything
    // is merged: merged folders keep the depths they have in the import.
    const TInfo2Items& items = source.File().Passwords();
    CheckImportedHashes(items, owner != nullptr ? owner->Hash : db.Hash, rights);
    for (const TInfo2Item& item : items) {
        RequireLinksReadable(*storage, *asker.user, fileObj, item, nullptr, now);
    }
    // Only the tallest item counts: heights 1, 3 and 2 give 3, which is added to the depth below
    // the target. An import without items has height 0.
    int height = 0;
    for (const TInfo2Item& item : items) {
        height = std::max(height, TreeHeight(item));
    }
    if (DepthBelow(owner) + height > kMaxGroupDepth) {
        RaiseOSError(kErrInvalidData);
    }
    if (owner != nullptr) {
        audit.objectName = owner->FullPath();
    }
    TInfo2Items& target = owner != nullptr ? owner->SubItems() : db.Passwords();
    // Lists each added item with its subtree as changed. Folders that were merely merged into are
    // left out, as their own values stay the same.
    const auto merged = [&] {
        DatabaseChanges changes;
        for (const ImportedItem& added : result.added) {
            if (const TInfo2Item* item = db.FindItem(added.id); item != nullptr) {
                changes.TouchTree(*item);
            }
        }
        return changes;
    };
    try {
        for (const TInfo2Item& item : items) {
            Merge(*asker.user, fileObj, item, target, result);
        }
    } catch (...) {
        // A refused import leaves nothing behind: what it merged so far
        // (new items only, each with what lies below it) goes again, the
        // last first.
        for (auto added = result.added.rbegin(); added != result.added.rend(); ++added) {
            // Going backwards matters when the import holds two folders of one name: the first is
            // added whole and the second puts its children into it. Those children are then
            // removed before the folder that contains them.
            if (TInfo2Item* item = db.FindItem(added->id); item != nullptr) {
                if (TInfo2Items* collection = item->Collection(); collection != nullptr) {
                    collection->Remove(item);
                }
            }
        }
        result.added.clear();
        // The first error goes on unchanged, and the database is neither marked as changed nor
        // pushed to anyone.
        throw;
    }
    MarkDatabaseChanged(env_.data, asker.commit, fileObj, now, merged());
    return result;
}

// Builds the database file for this user and client type, notes on the user object that the
// database is open, and raises the alert. Needs only the access right on the database as a whole.
EntryHandlers::Download EntryHandlers::SendDatabase(const EntryAsker& asker,
                                                    std::uint32_t clientType,
                                                    std::string_view database, AuditFields& audit) {
    audit.database = database;
    const auto storage = env_.data.Storage();
    const auto fileObj = FindClientDatabase(*storage, database);
    RequireRights(*storage, *asker.user, *fileObj, nullptr, kRightAccess, env_.clock.Now());
    Download download;
    download.stream = env_.data.Databases().GetPasswordFile(*asker.user, clientType, *fileObj);
    {
        const std::lock_guard lock(*asker.user);
        auto& files = asker.user->CurrentFiles();
        // Each line reads name=time, so "Main=45000.5" is compared by "Main", in any letter case;
        // a line without "=" is compared whole. Dropping the older lines first leaves one line per
        // database, with the latest time.
        std::erase_if(files, [&](const std::string& line) {
            const std::string_view view(line);
            return SameText(view.substr(0, view.find('=')), fileObj->Name());
        });
        files.push_back(fileObj->Name() + "=" + FloatToStr(env_.clock.Now()));
    }
    nlohmann::ordered_json info;
    // Sent as a JSON string and not as a number: role 1 becomes {"mirror_role":"1"}.
    info["mirror_role"] = std::to_string(env_.settings.MirrorRole);
    download.serverInfo = info.dump();
    // The database is named so that alerts defined for it fire too.
    env_.alerts.EnumAlerts(asker.user.get(), taFileSent,
                           FormatText(env_.texts.Text("IDS_44"), {fileObj->Name()}), fileObj.get(),
                           {}, {}, true);
    return download;
}

// Takes over the properties a client packed, without touching the entries, and returns the
// database object so that the route can send the result on. The settings change is announced
// before the database is locked and altered.
std::shared_ptr<TCRVFileObject> EntryHandlers::SetDatabaseProperties(
    const EntryAsker& asker, std::string_view database, std::span<const std::uint8_t> packed,
    AuditFields& audit, SettingsChanges& changes) {
    audit.database = database;
    const auto storage = env_.data.Storage();
    auto fileObj = OpenClientDatabase(env_.data, *storage, database);
    // The description is the database object's too, which the settings
    // file keeps.
    changes.Changing(*storage, SettingsChanges::Kind::Database, fileObj->ID());
    {
        const std::lock_guard lock(*fileObj);
        TPassFile& db = *fileObj->FileData();
        const TDateTime now = env_.clock.Now();
        const std::uint32_t rights =
            RequireRights(*storage, *asker.user, *fileObj, nullptr, kRightModify, now);
        PackedDatabase source(packed);
        CheckSecondPasswordRule(source.File().Hash, db.Hash, rights);
        source.File().CopyPropsTo(db);
        // Read back from the database after the copy, so the description in the settings and the
        // comments in the file agree.
        fileObj->SetDescription(db.Comments);
        DatabaseChanges whole;
        // The properties belong to no single entry, so the change is reported for the database as
        // a whole.
        whole.TouchAll();
        MarkDatabaseChanged(env_.data, asker.commit, *fileObj, now, whole);
    }
    env_.alerts.EnumAlerts(asker.user.get(), taFileModified,
                           FormatText(env_.texts.Text("IDS_750"), {database}), fileObj.get(), {},
                           {}, true);
    return fileObj;
}

// ---- routes ----

namespace {

// The asker points to the call's commit and must not outlive the call.
EntryAsker AskerOf(HandlerCall& call) {
    return {call.user, call.context.PeerAddress, &call.commit};
}

// A view into the packet, not a copy: clearing or replacing the packet's data ends it, so the
// routes do that only after the operation has returned.
std::span<const std::uint8_t> DataOf(const TCSDataPacket& packet) {
    return {packet.lpData.data(), packet.lpData.size()};
}

// The database's second-password verifier, comments and hint, and nothing
// else of what a client packed, as the other clients receive it.
std::string PackProperties(const TCRVFileObject& fileObj) {
    // Copying through an empty database leaves the entries out. The caller holds the database's
    // lock, as the properties are read from the live object.
    TPassFile pack;
    fileObj.FileData()->CopyPropsTo(pack);
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

}  // namespace

// Sends the request's own packet on, so a route has to set its type and result before calling
// this, and calls it only once the operation has released the database's lock.
void EntryHandlers::Push(const HandlerCall& call, const EntryChange& change) const {
    PushEntryChange(env_.connections, env_.data, call.context, call.packet, change.database,
                    change.entryId, env_.clock.Now());
}

// Each route turns the packet it was given into the reply. An operation that throws ends its route
// at once, so a refused request is pushed to nobody.
void EntryHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    const auto add = [this](HandlerCall& call) {
        const std::uint32_t code = call.packet.dwRequestType;
        const EntryChange change =
            AddEntry(AskerOf(call), call.packet.GetText(), DataOf(call.packet),
                     call.packet.GetData2Text(), code, call.audit);
        // The operation has already read the flag from code. It is cleared before Push, so the
        // other clients receive the plain request type.
        call.packet.dwRequestType = code & ~rqOfflineFlag;
        call.packet.dwResult = rcOK;
        Push(call, change);
    };
    kit_.Route(*this, dispatcher, rqAddEntry, add);
    kit_.Route(*this, dispatcher, rqInsertEntry, add);
    kit_.Route(*this, dispatcher, rqModifyEntry, [this](HandlerCall& call) {
        const std::uint32_t code = call.packet.dwRequestType;
        EntryChange change;
        call.successEvent = ModifyEntry(AskerOf(call), call.packet.GetText(), DataOf(call.packet),
                                        call.packet.GetData2Text(), code, call.audit, change);
        call.packet.dwRequestType = code & ~rqOfflineFlag;
        call.packet.dwResult = rcOK;
        Push(call, change);
    });
    kit_.Route(*this, dispatcher, rqLockEntry, [this](HandlerCall& call) {
        LockEntry(AskerOf(call), call.packet.GetText(), call.packet.GetData2Text(),
                  call.packet.GetDataText(), call.audit);
        call.packet.dwResult = rcOK;
    });
    kit_.Route(*this, dispatcher, rqUnlockEntry, [this](HandlerCall& call) {
        UnlockEntry(AskerOf(call), call.packet.GetText(), call.packet.GetData2Text(),
                    call.packet.GetDataText(), call.audit);
        call.packet.dwResult = rcOK;
    });
    kit_.Route(*this, dispatcher, rqAccessEntry, [this](HandlerCall& call) {
        AccessEntry(AskerOf(call), call.packet.GetText(), call.packet.GetData2Text(),
                    call.packet.GetDataText(), call.audit);
        call.packet.Finalize();
    });
    kit_.Route(*this, dispatcher, rqImportEntries, [this](HandlerCall& call) {
        const Import import =
            ImportEntries(AskerOf(call), call.packet.GetText(), DataOf(call.packet),
                          call.packet.GetData2Text(), call.audit);
        call.successEvent = kEventEntryCreated;
        call.packet.dwResult = rcOK;
        // The client has its payload: the reply does not carry it back.
        call.packet.ClearData();
        // The others learn of each item added as of an added entry.
        TCSDataPacket push;
        push.dwRequestType = rqAddEntry;
        push.lpText = call.packet.lpText;
        for (const ImportedItem& item : import.added) {
            // The one push packet is reused and only the parent id changes from item to item; for
            // an item at the top level it is empty.
            push.SetData2Text(item.parentId);
            PushEntryChange(env_.connections, env_.data, call.context, push, import.database,
                            item.id, env_.clock.Now());
        }
    });
    kit_.Route(*this, dispatcher, rqDownloadDatabase,
               [this](HandlerCall& call) { RouteDownload(call); });
    kit_.Route(*this, dispatcher, rqSetDatabaseProperties, [this](HandlerCall& call) {
        const auto fileObj =
            SetDatabaseProperties(AskerOf(call), call.packet.GetText(), DataOf(call.packet),
                                  call.audit, call.commit.Settings());
        call.packet.dwResult = rcOK;
        TCSDataPacket push;
        push.dwRequestType = call.packet.dwRequestType;
        push.lpText = call.packet.lpText;
        push.lpData2 = call.packet.lpData2;
        {
            // The operation has released this lock, so it is taken again to read the properties.
            // If another change came in between, the clients receive the newer state.
            const std::lock_guard lock(*fileObj);
            push.SetDataText(PackProperties(*fileObj));
        }
        env_.connections.BroadcastToDatabaseClients(call.context, push, fileObj->Name());
    });
}

// The reply carries the database file as its data and the server's JSON description as its second
// text.
void EntryHandlers::RouteDownload(HandlerCall& call) {
    Download download =
        SendDatabase(AskerOf(call), call.context.ClientType(), call.packet.GetText(), call.audit);
    call.packet.SetDataFromStream(*download.stream);
    call.packet.SetData2Text(download.serverInfo);
}

// Finds the database name in the text of a combined request. {"database":"Main"} gives "Main"; an
// object without that member, or with one that is not a string, gives an empty name. Text that is
// not JSON is the name itself, and so is JSON that is no object: a database called 123 is still
// found by "123".
std::string CombinedDownloadName(std::string_view text) {
    // The combined request carries the client's description for the
    // sign-in; the database it opens is its member "database".
    try {
        const auto object = ParseOutsideJson(text);
        if (object.is_object()) {
            const auto found = object.find("database");
            if (found == object.end()) {
                return {};
            }
            const std::string* const name = found.value().get_ptr<const std::string*>();
            return name != nullptr ? *name : std::string();
        }
    } catch (const nlohmann::json::exception&) {
        // Not a description: the text names the database itself.
    }
    return std::string(text);
}

// Serves a download that arrives without a HandlerCall, so it finds the session's user, takes the
// settings storage's lock, shared, and writes the audit record itself. The asker gets no commit,
// as nothing here is marked as changed.
void EntryHandlers::DownloadDatabase(TCVContext& context, TCSDataPacket& packet) {
    const auto user = SessionUser(context);
    if (user == nullptr) {
        RaiseOSError(kErrAccessDenied);
    }
    AuditFields audit;
    const std::string name = LockedUserName(*user);
    // Reads audit at the time it is called, so it logs the database name SendDatabase filled in,
    // or none if the failure came earlier. Severity 3 goes with a failure and its reason, 6 with
    // success.
    const auto line = [&](int severity, std::string_view reason) {
        env_.audit.SysLog({.user = name,
                           .address = context.PeerAddress,
                           .facility = 1,
                           .severity = severity,
                           .eventId = kEventDatabaseSent,
                           .database = audit.database,
                           .reason = reason});
    };
    try {
        const auto storage = env_.data.Storage();
        const std::shared_lock lock(*storage);
        Download download = SendDatabase({user, context.PeerAddress}, context.ClientType(),
                                         CombinedDownloadName(packet.GetText()), audit);
        // The packet becomes a reply only after SendDatabase has returned; a refused download
        // leaves its type and data as they came.
        packet.dwRequestType &= ~rqOfflineFlag;
        packet.dwResult = rcOK;
        packet.SetDataFromStream(*download.stream);
        packet.SetData2Text(download.serverInfo);
    } catch (const EAbort&) {
        // Passed on without a record. Handlers are tried in order, so this one has to stay ahead
        // of the general one.
        throw;
    } catch (const std::exception& e) {
        line(3, e.what());
        throw;
    }
    // Reached only on success, when the storage's lock has already been released.
    line(6, {});
}

}  // namespace cv
