#pragma once
// The requests of client applications that change the shape of a hosted
// database's tree: deleting entries and folders, the recycle bin (moving
// into it, restoring from it, purging it), moving an item to another folder,
// renaming a folder and replacing its properties.
//
// Each operation knows nothing of the connection; the routes move request
// blocks in and out and push the change to the other clients. A list
// operation answers either line by line (the wire's lists: each bad id
// becomes a failure line and the others are done) or whole (REST: every id
// is checked before the first change, and one bad id leaves every item as
// it was).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "server/handlers/entries.h"
#include "server/store/entry_ops.h"

namespace cv {

class HandlerKit;
class TCRVFileObject;
class TCRVServerSettingsStorage;
class TInfo2Item;
class TInfo2Items;
class TRequestDispatcher;
struct AuditFields;
struct HandlerCall;
struct HandlerEnv;

// How a list operation answers ids it cannot carry out.
enum class ListAnswer : std::uint8_t {
    // Each bad id is a failure line; the other ids are done.
    PerLine,
    // All or nothing: any bad id leaves every item as it was, and the
    // failure lines name each bad id.
    Whole,
};

// The answer of a list request.
struct EntryListResult {
    std::shared_ptr<TCRVFileObject> database;
    // "key=message" per failed id (the item's full path when it was found,
    // else the id as sent), joined with CR LF.
    std::string failures;
    // The reason of the first failure alone, for an answer that names no
    // item.
    std::string firstFailure;
    // The ids that were done, each followed by CR LF.
    std::string done;
};

class EntryTreeHandlers {
  public:
    // Both must outlive the object. tick gives the 32-bit millisecond tick
    // of entry locks (empty: the system's).
    EntryTreeHandlers(HandlerEnv& env, HandlerKit& kit, TEntryOps::TickSource tick = {});

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The operations. The caller holds the settings storage's lock, shared.
    // requestCode carries the offline flag of a replayed change.

    // Deletes one entry (not a folder: error 22) for good.
    std::shared_ptr<TCRVFileObject> DeleteEntry(const EntryAsker& asker, std::string_view database,
                                                std::string_view reason, std::string_view entryId,
                                                std::uint32_t requestCode, AuditFields& audit);
    // Deletes an item with everything below it for good; refused while any
    // entry below carries a lock, and unless the delete right holds on every
    // item of the subtree.
    std::shared_ptr<TCRVFileObject> DeleteFolder(const EntryAsker& asker, std::string_view database,
                                                 std::string_view reason, std::string_view folderId,
                                                 AuditFields& audit);
    // Deletes the listed items for good (toTrash false) or moves them into
    // the recycle bin, from the last id to the first. An item that lies
    // below another listed one goes with it.
    EntryListResult DeleteEntries(const EntryAsker& asker, std::string_view database,
                                  std::string_view reason, std::string_view idList,
                                  std::uint32_t requestCode, bool toTrash, AuditFields& audit,
                                  ListAnswer answer = ListAnswer::PerLine);
    // Brings the listed items of the recycle bin back where they came from
    // (the top level when that folder is gone).
    EntryListResult RestoreFromTrash(const EntryAsker& asker, std::string_view database,
                                     std::string_view idList, AuditFields& audit);
    // Moves an item of the entry tree under the target folder (empty or an
    // id naming nothing: the top level).
    std::shared_ptr<TCRVFileObject> MoveEntry(const EntryAsker& asker, std::string_view database,
                                              std::string_view targetId, std::string_view itemId,
                                              AuditFields& audit);
    // Moves the listed items as MoveEntry does, from the last id to the
    // first, all or none: every item is checked before the first moves.
    // audits gets one element per id, in the order of ids. When an item
    // cannot move this raises its failure with nothing moved, and refusedAt
    // names its index (ids.size() for a failure of no one item).
    std::shared_ptr<TCRVFileObject> MoveEntries(const EntryAsker& asker, std::string_view database,
                                                std::string_view targetId,
                                                std::span<const std::string> ids,
                                                std::vector<AuditFields>& audits,
                                                std::size_t& refusedAt);
    std::shared_ptr<TCRVFileObject> RenameFolder(const EntryAsker& asker, std::string_view database,
                                                 std::string_view name, std::string_view folderId,
                                                 AuditFields& audit);
    // The stored folder takes the packed folder's properties; its children,
    // attachments and history stay.
    std::shared_ptr<TCRVFileObject> ModifyFolder(const EntryAsker& asker, std::string_view database,
                                                 std::span<const std::uint8_t> packed,
                                                 std::string_view folderId, AuditFields& audit);

  private:
    // The entry operations of a request from the address (audited with it).
    TEntryOps Ops(std::string_view address = {}) const;
    // The checks of moving the item under the target folder, under the
    // database's lock: the collection it goes into.
    TInfo2Items& MoveInto(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                          const TCRVFileObject& fileObj, TInfo2Item& item,
                          std::string_view targetId, TDateTime now) const;
    bool HasEntryLockedByOther(const TEntryOps& ops, TInfo2Item& item,
                               const TCRVUserObject& user) const;

    HandlerEnv& env_;
    HandlerKit& kit_;
    TEntryOps::TickSource tick_;
};

}  // namespace cv
