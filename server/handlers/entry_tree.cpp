#include "server/handlers/entry_tree.h"

#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_body.h"
#include "common/passfile/utils.h"
#include "common/wire/id_list.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/tick.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_connections.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/handlers/client_entry.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/commit/database_changes.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

inline constexpr std::uint32_t kTreeRightDelete = 8;
// What taking an item out of its place asks of it: a move, and a restore
// from the recycle bin, where the item still stands where it was deleted
// from.
inline constexpr std::uint32_t kTreeRightsToTakeOut =
    kRightAccess | kRightRead | kTreeRightDelete | kRightModify;
inline constexpr std::uint16_t kTreeEventDeleted = 306;
inline constexpr std::uint16_t kTreeEventMoved = 307;
// Above this many deletions at once an alert tells the administrators.
inline constexpr std::size_t kTreeManyDeletions = 10;

const TInfo2Item& TreeTopOf(const TInfo2Item& item) noexcept {
    const TInfo2Item* top = &item;
    while (top->ParentItem() != nullptr) {
        top = top->ParentItem();
    }
    return *top;
}

// In Passwords or below: not in the recycle bin, not a template.
bool TreeInEntryTree(const TPassFile& db, const TInfo2Item& item) noexcept {
    return TreeTopOf(item).Collection() == &db.Passwords();
}

bool TreeContains(const TInfo2Item& folder, const TInfo2Item& item) noexcept {
    for (const TInfo2Item* up = &item; up != nullptr; up = up->ParentItem()) {
        if (up == &folder) {
            return true;
        }
    }
    return false;
}

// A delete takes the whole subtree: an item below that its own deny keeps
// from the user stops it.
void TreeRequireDeleteBelow(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                            const TCRVFileObject& fileObj, const TInfo2Item& item, TDateTime now) {
    for (const TInfo2Item& child : item.SubItems()) {
        RequireRights(storage, user, fileObj, &child, kTreeRightDelete, now);
        TreeRequireDeleteBelow(storage, user, fileObj, child, now);
    }
}

// A user under a seal takes nothing out of what the seal covers: at its new
// place (a folder, the top level or the recycle bin) the item would be read
// as no longer sealed.
void TreeRequireSealsKept(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                          const TCRVFileObject& fileObj, const TInfo2Item& item,
                          const TInfo2Item* target, TDateTime now) {
    if (!DatabaseRights(storage, &user, fileObj, now).MoveKeepsSeals(item, target)) {
        RaiseOSError(kErrAccessDenied);
    }
}

// Any lock holder at all below the item (or on it, for an entry).
bool TreeHasLockedEntry(const TInfo2Item& item) noexcept {
    if (!item.IsGroup) {
        return !item.LockedBy.empty();
    }
    for (const TInfo2Item& child : item.SubItems()) {
        if (TreeHasLockedEntry(child)) {
            return true;
        }
    }
    return false;
}

void NoteCategory(AuditFields& audit, const TInfo2Item& entry) {
    audit.category = entry.Category;
    audit.tags = entry.Tags;
}

struct TreePendingAlert {
    std::string message;
    std::string entryId;
};

// The alert a change of one item raises.
struct TreeItemAlert {
    TAlertType kind{};
    std::string message;
    // The fingerprint the alert names; empty for none.
    std::string_view entryId;
};

// A change of one item: the item found under its database's lock with the
// rights the ask names, then change(held, changes), which names in changes
// what it changes and returns the alert to raise. The database is marked
// changed also when change raises after naming something: a deletion that
// failed part-way has still taken the item. The alert goes once the
// database's lock is released.
template <typename Change>
std::shared_ptr<TCRVFileObject> TreeChangeItem(HandlerEnv& env, const EntryAsker& asker,
                                               const LockedClientEntry::Ask& ask,
                                               AuditFields& audit, Change&& change) {
    std::shared_ptr<TCRVFileObject> fileObj;
    TreeItemAlert alert;
    {
        const LockedClientEntry held(env, *asker.user, ask, audit);
        fileObj = held.Database();
        DatabaseChanges changes;
        try {
            alert = change(held, changes);
        } catch (...) {
            if (!changes.Empty()) {
                MarkDatabaseChanged(env.data, asker.commit, *fileObj, held.Now(), changes);
            }
            throw;
        }
        MarkDatabaseChanged(env.data, asker.commit, *fileObj, held.Now(), changes);
    }
    env.alerts.EnumAlerts(asker.user.get(), alert.kind, alert.message, fileObj.get(), alert.entryId,
                          {}, true);
    return fileObj;
}

}  // namespace

EntryTreeHandlers::EntryTreeHandlers(HandlerEnv& env, HandlerKit& kit, TEntryOps::TickSource tick)
    : env_(env),
      kit_(kit),
      tick_(tick ? std::move(tick) : TEntryOps::TickSource([] { return GetTickCount32(); })) {}

namespace {

// What became of each line of an id list: the lines carried out go back in
// request order, and every other line says, one per line, why it failed.
class TreeListOutcome {
  public:
    // Each failure is also an audit line of the event, with the asker, the
    // database, the line's id, the name it failed under and why.
    TreeListOutcome(std::string_view idList, AuditLog& audit, const EntryAsker& asker,
                    std::uint16_t eventId, std::string_view database)
        : lines_(SplitIdList(idList)),
          done_(lines_.size(), false),
          audit_(audit),
          userName_(LockedUserName(*asker.user)),
          failure_{.user = userName_,
                   .address = asker.address,
                   .severity = 3,
                   .eventId = eventId,
                   .database = database} {}
    TreeListOutcome(const TreeListOutcome&) = delete;
    TreeListOutcome& operator=(const TreeListOutcome&) = delete;

    const std::string& UserName() const noexcept { return userName_; }

    const std::vector<std::string>& Lines() const noexcept { return lines_; }
    void MarkDone(std::size_t i) { done_[i] = true; }
    bool Failed() const noexcept { return !failures_.empty() || !firstFailure_.empty(); }

    // key: the item's path where it was found, else its id.
    void Fail(std::string_view id, std::string_view key, std::string_view reason) {
        if (!failures_.empty()) {
            failures_ += "\r\n";
        } else {
            firstFailure_ = reason;
        }
        failures_ += std::string(key) + "=" + std::string(reason);
        AuditEvent record = failure_;
        record.objectId = id;
        record.objectName = key;
        record.reason = reason;
        audit_.SysLog(record);
    }

    // step(i, item, key) for each line with an id, from the last to the
    // first, on the item the id names; key is the item's path, for step to
    // renew when the path changes. A line whose item is not found or whose
    // step raises fails under its key; an abort ends the list.
    template <typename Step>
    void ForEachItem(TPassFile& db, Step&& step) {
        for (std::size_t i = lines_.size(); i-- > 0;) {
            const std::string& id = lines_[i];
            if (id.empty()) {
                continue;
            }
            std::string key = id;
            try {
                TInfo2Item& item = FindClientEntry(db, id);
                key = item.FullPath();
                step(i, item, key);
            } catch (const EAbort&) {
                throw;
            } catch (const std::exception& e) {
                Fail(id, key, e.what());
            }
        }
    }

    // Returns how many lines were carried out.
    std::size_t Finish(EntryListResult& result) const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (done_[i]) {
                result.done += lines_[i] + "\r\n";
                ++count;
            }
        }
        result.failures = std::string(TrimText(failures_));
        result.firstFailure = firstFailure_;
        return count;
    }

  private:
    std::vector<std::string> lines_;
    std::vector<bool> done_;
    AuditLog& audit_;
    std::string userName_;
    // The asker's address and the database's name outlive the request.
    AuditEvent failure_;
    std::string failures_;
    std::string firstFailure_;
};

}  // namespace

TEntryOps EntryTreeHandlers::Ops(std::string_view address) const {
    // The storage folder and the mirror list are read per request: both
    // follow the settings.
    TEntryOps ops([this](const AuditEvent& event) { env_.audit.SysLog(event); }, env_.texts,
                  env_.data.StorageDir(), env_.data.SyncContainer().get(), {}, tick_);
    ops.SetPeerAddress(std::string(address));
    return ops;
}

bool EntryTreeHandlers::HasEntryLockedByOther(const TEntryOps& ops, TInfo2Item& item,
                                              const TCRVUserObject& user) const {
    if (item.IsGroup) {
        for (TInfo2Item& child : item.SubItems()) {
            if (HasEntryLockedByOther(ops, child, user)) {
                return true;
            }
        }
        return false;
    }
    return ops.IsEntryLockedByOther(item, user);
}

std::shared_ptr<TCRVFileObject> EntryTreeHandlers::DeleteEntry(
    const EntryAsker& asker, std::string_view database, std::string_view reason,
    std::string_view entryId, std::uint32_t requestCode, AuditFields& audit) {
    audit.reason = reason;
    return TreeChangeItem(
        env_, asker, {database, entryId, kRightAccess | kTreeRightDelete}, audit,
        [&](const LockedClientEntry& held, DatabaseChanges& changes) {
            TInfo2Item& entry = held.Entry();
            const std::string path = entry.FullPath();
            const TEntryOps ops = Ops(asker.address);
            ops.CheckEntryLock(entry, *asker.user);
            if (entry.IsGroup) {
                RaiseOSError(kErrBadCommand);
            }
            audit.reason = OfflineReason(requestCode, entry.CDate(), std::string(reason));
            NoteCategory(audit, entry);
            changes.Touch(entry.FingerPrint);
            ops.IntDeleteInfoItem(*asker.user, *held.Database(), entry, audit.reason);
            return TreeItemAlert{taPasswordDeleted,
                                 FormatText(env_.texts.Text("IDS_193"), {path, database}), entryId};
        });
}

std::shared_ptr<TCRVFileObject> EntryTreeHandlers::DeleteFolder(const EntryAsker& asker,
                                                                std::string_view database,
                                                                std::string_view reason,
                                                                std::string_view folderId,
                                                                AuditFields& audit) {
    audit.reason = reason;
    return TreeChangeItem(
        env_, asker, {database, folderId, kRightAccess | kTreeRightDelete}, audit,
        [&](const LockedClientEntry& held, DatabaseChanges& changes) {
            TInfo2Item& folder = held.Entry();
            TreeRequireDeleteBelow(held.Storage(), *asker.user, *held.Database(), folder,
                                   held.Now());
            const std::string path = folder.FullPath();
            if (TreeHasLockedEntry(folder)) {
                throw Exception(env_.texts.Text("IDS_178"));
            }
            changes.Touch(folder.FingerPrint);
            Ops(asker.address).IntDeleteInfoItem(*asker.user, *held.Database(), folder, reason);
            return TreeItemAlert{taFolderDeleted,
                                 FormatText(env_.texts.Text("IDS_91"), {path, database}), folderId};
        });
}

EntryListResult EntryTreeHandlers::DeleteEntries(const EntryAsker& asker, std::string_view database,
                                                 std::string_view reason, std::string_view idList,
                                                 std::uint32_t requestCode, bool toTrash,
                                                 AuditFields& audit, ListAnswer answer) {
    audit.database = database;
    audit.reason = reason;
    const auto storage = env_.data.Storage();
    EntryListResult result{OpenClientDatabase(env_.data, *storage, database), {}, {}, {}};
    TCRVFileObject& fileObj = *result.database;
    TreeListOutcome outcome(idList, env_.audit, asker, kTreeEventDeleted, database);
    const std::vector<std::string>& lines = outcome.Lines();
    std::vector<TreePendingAlert> alerts;
    std::string objectName;
    {
        const std::lock_guard lock(fileObj);
        TPassFile& db = *fileObj.FileData();
        const TEntryOps ops = Ops(asker.address);
        const TDateTime now = env_.clock.Now();
        DatabaseChanges changes;
        // Everything that can refuse an item, asked before it changes.
        const auto check = [&](TInfo2Item& item) {
            // Purging the recycle bin removes for good what others put
            // there: it takes the same rights as any other deletion.
            RequireRights(*storage, *asker.user, fileObj, &item, kRightAccess | kTreeRightDelete,
                          now);
            TreeRequireDeleteBelow(*storage, *asker.user, fileObj, item, now);
            if (HasEntryLockedByOther(ops, item, *asker.user)) {
                throw Exception(env_.texts.Text("IDS_178"));
            }
            if (toTrash) {
                TreeRequireSealsKept(*storage, *asker.user, fileObj, item, nullptr, now);
            }
        };
        const auto remove = [&](std::size_t i, TInfo2Item& item, const std::string& key) {
            const std::string itemReason =
                OfflineReason(requestCode, item.CDate(), std::string(reason));
            changes.Touch(item.FingerPrint);
            if (toTrash) {
                ops.IntMoveToTrash(*asker.user, fileObj, item, itemReason);
                item.SetCollection(db.TrashCan());
                alerts.push_back(
                    {FormatText(env_.texts.Text("IDS_598"), {database, key}), lines[i]});
            } else {
                alerts.push_back(
                    {FormatText(env_.texts.Text("IDS_93"), {database, key}), lines[i]});
                ops.IntDeleteInfoItem(*asker.user, fileObj, item, itemReason);
            }
            outcome.MarkDone(i);
        };
        struct Checked {
            std::size_t line;
            TInfo2Item* item;
            std::string key;
        };
        // A whole answer changes nothing until every line is checked.
        std::vector<Checked> checked;
        outcome.ForEachItem(db, [&](std::size_t i, TInfo2Item& item, std::string& key) {
            check(item);
            if (answer == ListAnswer::Whole) {
                checked.push_back({i, &item, std::move(key)});
            } else {
                remove(i, item, key);
            }
        });
        if (!outcome.Failed()) {
            // An item named twice, or lying below another named item, goes
            // with the first or with the one above it: decided before any
            // item is freed.
            std::unordered_set<const TInfo2Item*> named;
            for (const Checked& one : checked) {
                named.insert(one.item);
            }
            std::vector<bool> goesWithOther(checked.size(), false);
            std::unordered_set<const TInfo2Item*> seen;
            for (std::size_t k = 0; k < checked.size(); ++k) {
                bool below = !seen.insert(checked[k].item).second;
                for (const TInfo2Item* up = checked[k].item->ParentItem(); up != nullptr && !below;
                     up = up->ParentItem()) {
                    below = named.contains(up);
                }
                goesWithOther[k] = below;
            }
            for (std::size_t k = 0; k < checked.size(); ++k) {
                if (goesWithOther[k]) {
                    outcome.MarkDone(checked[k].line);
                } else {
                    remove(checked[k].line, *checked[k].item, checked[k].key);
                }
            }
        }
        if (!changes.Empty()) {
            MarkDatabaseChanged(env_.data, asker.commit, fileObj, now, changes);
        }
        objectName = fileObj.Name();
    }
    const std::size_t count = outcome.Finish(result);
    for (const TreePendingAlert& alert : alerts) {
        env_.alerts.EnumAlerts(asker.user.get(), taPasswordDeleted, alert.message,
                               result.database.get(), alert.entryId, {}, true);
    }
    // Blank lines are no deletions: only the items removed are counted.
    if (count > kTreeManyDeletions) {
        const std::string amount = std::to_string(count);
        env_.alerts.EnumAlerts(asker.user.get(), taMultipleDeletion,
                               FormatText(env_.texts.Text("IDS_233"), {amount, objectName}),
                               result.database.get(), {}, amount, true);
    }
    return result;
}

EntryListResult EntryTreeHandlers::RestoreFromTrash(const EntryAsker& asker,
                                                    std::string_view database,
                                                    std::string_view idList, AuditFields& audit) {
    audit.database = database;
    const auto storage = env_.data.Storage();
    EntryListResult result{OpenClientDatabase(env_.data, *storage, database), {}, {}, {}};
    TCRVFileObject& fileObj = *result.database;
    TreeListOutcome outcome(idList, env_.audit, asker, kTreeEventMoved, database);
    const std::lock_guard lock(fileObj);
    TPassFile& db = *fileObj.FileData();
    const TDateTime now = env_.clock.Now();
    DatabaseChanges changes;
    outcome.ForEachItem(db, [&](std::size_t i, TInfo2Item& item, std::string& key) {
        TInfo2Items* target =
            item.Collection() == &db.TrashCan() ? item.GetOriginalCollection() : nullptr;
        if (target == nullptr) {
            // Only what lies at the top of the recycle bin comes back.
            RaiseOSError(kErrEntryNotFound);
        }
        // In the bin the item stands where it was deleted from, with that
        // place's lines: taking it out asks what a move out of there asks.
        RequireRights(*storage, *asker.user, fileObj, &item, kTreeRightsToTakeOut, now);
        // What the user's download leaves out of the bin is not its to
        // take out.
        if (!MayReachInBin(*storage, *asker.user, fileObj, item, now)) {
            RaiseOSError(kErrAccessDenied);
        }
        RequireRights(*storage, *asker.user, fileObj, target->GetOwner(),
                      kRightAccess | kRightModify, now);
        // In the bin the item kept the seals of its place; coming back
        // elsewhere (its folder gone meanwhile) must not lift them.
        TreeRequireSealsKept(*storage, *asker.user, fileObj, item, target->GetOwner(), now);
        item.SetCollection(*target);
        item.SourceID.clear();
        item.DeletedBy.clear();
        changes.Touch(item.FingerPrint);
        key = item.FullPath();
        outcome.MarkDone(i);
        const std::string line =
            FormatText(env_.texts.Text("IDS_601"), {std::string(database), key});
        env_.audit.SysLog({.user = outcome.UserName(),
                           .address = asker.address,
                           .eventId = kTreeEventMoved,
                           .database = database,
                           .objectId = outcome.Lines()[i],
                           .objectName = key,
                           .reason = line,
                           .category = item.Category,
                           .tags = item.Tags});
    });
    if (!changes.Empty()) {
        MarkDatabaseChanged(env_.data, asker.commit, fileObj, now, changes);
    }
    outcome.Finish(result);
    return result;
}

TInfo2Items& EntryTreeHandlers::MoveInto(TCRVServerSettingsStorage& storage,
                                         const TCRVUserObject& user, const TCRVFileObject& fileObj,
                                         TInfo2Item& item, std::string_view targetId,
                                         TDateTime now) const {
    TPassFile& db = *item.Database();
    Ops().CheckEntryLock(item, user);
    // The recycle bin and the templates have requests of their own: a move
    // neither takes from them nor puts into them.
    if (!TreeInEntryTree(db, item)) {
        RaiseOSError(kErrCannotComplete);
    }
    TInfo2Item* target = targetId.empty() ? nullptr : db.FindItem(targetId);
    if (target != nullptr && !TreeInEntryTree(db, *target)) {
        RaiseOSError(kErrCannotComplete);
    }
    RequireRights(storage, user, fileObj, target, kRightModify, now);
    TreeRequireSealsKept(storage, user, fileObj, item, target, now);
    TInfo2Items& collection = target != nullptr ? target->SubItems() : db.Passwords();
    if (&collection == item.Collection() || (target != nullptr && TreeContains(item, *target))) {
        RaiseOSError(kErrCannotComplete);
    }
    if (DepthBelow(target) + TreeHeight(item) > kMaxGroupDepth) {
        RaiseOSError(kErrInvalidData);
    }
    return collection;
}

std::shared_ptr<TCRVFileObject> EntryTreeHandlers::MoveEntry(const EntryAsker& asker,
                                                             std::string_view database,
                                                             std::string_view targetId,
                                                             std::string_view itemId,
                                                             AuditFields& audit) {
    const LockedClientEntry held(env_, *asker.user, {database, itemId, kTreeRightsToTakeOut},
                                 audit);
    const auto& fileObj = held.Database();
    TInfo2Item& item = held.Entry();
    const TDateTime now = held.Now();
    TInfo2Items& collection = MoveInto(held.Storage(), *asker.user, *fileObj, item, targetId, now);
    item.SetCollection(collection);
    audit.newObject = item.FullPath();
    NoteCategory(audit, item);
    DatabaseChanges changes;
    changes.Touch(item.FingerPrint);
    MarkDatabaseChanged(env_.data, asker.commit, *fileObj, now, changes);
    return fileObj;
}

std::shared_ptr<TCRVFileObject> EntryTreeHandlers::MoveEntries(
    const EntryAsker& asker, std::string_view database, std::string_view targetId,
    std::span<const std::string> ids, std::vector<AuditFields>& audits, std::size_t& refusedAt) {
    refusedAt = ids.size();
    audits.assign(ids.size(), {});
    for (std::size_t i = 0; i < ids.size(); ++i) {
        audits[i].database = database;
        audits[i].objectId = ids[i];
    }
    const auto storage = env_.data.Storage();
    auto fileObj = OpenClientDatabase(env_.data, *storage, database);
    const std::lock_guard lock(*fileObj);
    TPassFile& db = *fileObj->FileData();
    const TDateTime now = env_.clock.Now();
    // Moving one listed item changes no other's checks: the target cannot
    // lie inside a moved item, so its place and the moved items' heights
    // stay. Every item is checked before the first moves.
    std::vector<std::pair<TInfo2Item*, TInfo2Items*>> moves(ids.size());
    for (std::size_t i = ids.size(); i-- > 0;) {
        refusedAt = i;
        TInfo2Item& item = FindClientEntry(db, ids[i]);
        RequireRights(*storage, *asker.user, *fileObj, &item, kTreeRightsToTakeOut, now);
        audits[i].objectName = item.FullPath();
        moves[i] = {&item, &MoveInto(*storage, *asker.user, *fileObj, item, targetId, now)};
    }
    refusedAt = ids.size();
    DatabaseChanges changes;
    for (std::size_t i = ids.size(); i-- > 0;) {
        auto [item, collection] = moves[i];
        // An id named twice moved with its first line.
        if (item->Collection() != collection) {
            item->SetCollection(*collection);
        }
        audits[i].newObject = item->FullPath();
        NoteCategory(audits[i], *item);
        changes.Touch(item->FingerPrint);
    }
    if (!changes.Empty()) {
        MarkDatabaseChanged(env_.data, asker.commit, *fileObj, now, changes);
    }
    return fileObj;
}

std::shared_ptr<TCRVFileObject> EntryTreeHandlers::RenameFolder(const EntryAsker& asker,
                                                                std::string_view database,
                                                                std::string_view name,
                                                                std::string_view folderId,
                                                                AuditFields& audit) {
    audit.newObject = name;
    return TreeChangeItem(
        env_, asker, {database, folderId, kRightModify}, audit,
        [&](const LockedClientEntry& held, DatabaseChanges& changes) {
            TInfo2Item& item = held.Entry();
            const std::string before = item.FullPath();
            // A backslash would split the name into folders of its full path.
            if (name.find('\\') != std::string_view::npos) {
                RaiseOSError(kErrInvalidData);
            }
            item.ID = name;
            audit.newObject = item.FullPath();
            NoteCategory(audit, item);
            changes.Touch(item.FingerPrint);
            return TreeItemAlert{
                taFolderModified, FormatText(env_.texts.Text("IDS_96"), {before, database}), {}};
        });
}

std::shared_ptr<TCRVFileObject> EntryTreeHandlers::ModifyFolder(
    const EntryAsker& asker, std::string_view database, std::span<const std::uint8_t> packed,
    std::string_view folderId, AuditFields& audit) {
    return TreeChangeItem(env_, asker, {database, folderId, kRightModify}, audit,
                          [&](const LockedClientEntry& held, DatabaseChanges& changes) {
                              TInfo2Item& folder = held.Entry();
                              const std::string before = folder.FullPath();
                              Ops().CheckEntryLock(folder, *asker.user);
                              PackedDatabase source(packed);
                              TInfo2Item& update = source.Entry();
                              CheckSecondPasswordRule(update.Hash, folder.Hash, held.Rights());
                              RequireLinksReadable(held.Storage(), *asker.user, *held.Database(),
                                                   update, &folder, held.Now());
                              const std::string fingerPrint = folder.FingerPrint;
                              const bool group = folder.IsGroup;
                              update.CopyPropsTo(folder);
                              folder.FingerPrint = fingerPrint;
                              // Its children stay: it stays a folder.
                              folder.IsGroup = group;
                              const std::string after = folder.FullPath();
                              if (after != before) {
                                  audit.newObject = after;
                              }
                              NoteCategory(audit, folder);
                              changes.Touch(fingerPrint);
                              return TreeItemAlert{
                                  taFolderModified,
                                  FormatText(env_.texts.Text("IDS_117"), {database, before}),
                                  folderId};
                          });
}

// ---- routes ----

namespace {

EntryAsker AskerOfCall(HandlerCall& call) {
    return {call.user, call.context.PeerAddress, &call.commit};
}

}  // namespace

void EntryTreeHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqDeleteEntry, [this](HandlerCall& call) {
        const std::uint32_t code = call.packet.dwRequestType;
        const auto fileObj =
            DeleteEntry(AskerOfCall(call), call.packet.GetText(), call.packet.GetDataText(),
                        call.packet.GetData2Text(), code, call.audit);
        call.packet.dwRequestType = code & ~rqOfflineFlag;
        call.packet.dwResult = rcOK;
        env_.connections.BroadcastToDatabaseClients(call.context, call.packet, fileObj->Name());
        call.packet.ClearData();
        call.packet.ClearData2();
    });
    kit_.Route(*this, dispatcher, rqDeleteFolder, [this](HandlerCall& call) {
        const auto fileObj =
            DeleteFolder(AskerOfCall(call), call.packet.GetText(), call.packet.GetDataText(),
                         call.packet.GetData2Text(), call.audit);
        call.packet.dwResult = rcOK;
        env_.connections.BroadcastToDatabaseClients(call.context, call.packet, fileObj->Name());
    });
    const auto list = [this](HandlerCall& call) {
        const std::uint32_t code = call.packet.dwRequestType;
        const bool toTrash = (code & ~rqOfflineFlag) == rqMoveToTrash;
        const EntryListResult result =
            DeleteEntries(AskerOfCall(call), call.packet.GetText(), call.packet.GetDataText(),
                          call.packet.GetData2Text(), code, toTrash, call.audit);
        call.packet.dwRequestType = code & ~rqOfflineFlag;
        call.packet.dwResult = rcOK;
        call.packet.SetDataText(result.failures);
        call.packet.SetData2Text(result.done);
        if (result.done.empty()) {
            return;
        }
        // The other clients learn which ids went; why the others did not is
        // the asker's business (the lines name paths they may not see).
        TCSDataPacket push;
        push.dwRequestType = rqDeleteEntries;
        push.lpText = call.packet.lpText;
        push.lpData2 = call.packet.lpData2;
        if (toTrash) {
            // Clients that know only deletions drop the items; the others
            // then move them into their recycle bin.
            env_.connections.BroadcastToDatabaseClients(call.context, push,
                                                        result.database->Name());
            push.dwRequestType = rqMoveToTrash;
        }
        env_.connections.BroadcastToDatabaseClients(call.context, push, result.database->Name());
    };
    kit_.Route(*this, dispatcher, rqDeleteEntries, list);
    kit_.Route(*this, dispatcher, rqMoveToTrash, list);
    kit_.Route(*this, dispatcher, rqRestoreFromTrash, [this](HandlerCall& call) {
        const EntryListResult result = RestoreFromTrash(AskerOfCall(call), call.packet.GetText(),
                                                        call.packet.GetData2Text(), call.audit);
        call.packet.dwResult = rcOK;
        call.packet.SetDataText(result.failures);
        call.packet.SetData2Text(result.done);
    });
    kit_.Route(*this, dispatcher, rqMoveEntry, [this](HandlerCall& call) {
        const auto fileObj =
            MoveEntry(AskerOfCall(call), call.packet.GetText(), call.packet.GetDataText(),
                      call.packet.GetData2Text(), call.audit);
        call.packet.dwResult = rcOK;
        env_.connections.BroadcastToDatabaseClients(call.context, call.packet, fileObj->Name());
    });
    kit_.Route(*this, dispatcher, rqRenameFolder, [this](HandlerCall& call) {
        const auto fileObj =
            RenameFolder(AskerOfCall(call), call.packet.GetText(), call.packet.GetDataText(),
                         call.packet.GetData2Text(), call.audit);
        call.packet.dwResult = rcOK;
        env_.connections.BroadcastToDatabaseClients(call.context, call.packet, fileObj->Name());
    });
    kit_.Route(*this, dispatcher, rqModifyFolder, [this](HandlerCall& call) {
        const std::string folderId = call.packet.GetData2Text();
        const auto fileObj = ModifyFolder(AskerOfCall(call), call.packet.GetText(),
                                          {call.packet.lpData.data(), call.packet.lpData.size()},
                                          folderId, call.audit);
        call.packet.dwResult = rcOK;
        PushEntryChange(env_.connections, env_.data, call.context, call.packet, fileObj, folderId,
                        env_.clock.Now());
    });
}

}  // namespace cv
