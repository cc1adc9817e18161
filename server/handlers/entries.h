#pragma once
// The requests of client applications on the entries of a hosted database:
// add (and insert), modify, lock, unlock and access one entry, download the
// database and change its properties.
//
// Each operation is a call that knows nothing of the connection: it checks,
// changes the in-memory database under the database object's lock, marks it
// for the periodic save and fills the audit fields; the routes move request
// blocks in and push the change to the other clients. A change is in the
// in-memory database before any reply says it was made.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/handlers/signin.h"
#include "server/store/entry_ops.h"

namespace cv {

class HandlerKit;
class MemoryStream;
class RequestCommit;
class SettingsChanges;
class TCRVFileObject;
class TCRVUserObject;
class TCVContext;
class TInfo2Item;
class TInfo2Items;
class TRequestDispatcher;
struct AuditFields;
struct HandlerCall;
struct HandlerEnv;

// What the other clients are told of a change to one entry.
struct EntryChange {
    std::shared_ptr<TCRVFileObject> database;
    // The fingerprint of the entry changed.
    std::string entryId;
};

// One request's asker as the operations see it.
struct EntryAsker {
    std::shared_ptr<TCRVUserObject> user;
    // The address the change is recorded with (entry locks).
    std::string address;
    // The request's commit, which learns of every database the operation
    // changes; null: no request waits for the change.
    RequestCommit* commit = nullptr;
};

// The account's name, read under the account's monitor.
std::string LockedUserName(TCRVUserObject& user);

// The new state of an entry that a modify request gives, made from the
// stored entry while the database object's lock is held: the wire sends it
// packed, the REST API applies a client's object to a copy.
class EntryUpdate {
  public:
    virtual ~EntryUpdate() = default;
    // The entry's new properties, attachments and history; the object stays
    // the update's. May raise; the stored entry must stay unchanged then.
    virtual TInfo2Item& Make(TInfo2Item& stored) = 0;
};

// The database a combined sign-in and download opens: the member
// "database" of the client's description in text, or else the text itself.
std::string CombinedDownloadName(std::string_view text);

class EntryHandlers final : public SignInDownload {
  public:
    // Both must outlive the object. tick gives the 32-bit millisecond tick
    // of entry locks (empty: the system's).
    EntryHandlers(HandlerEnv& env, HandlerKit& kit, TEntryOps::TickSource tick = {});

    void RegisterRoutes(TRequestDispatcher& dispatcher);

    // The operations. The caller holds the settings storage's lock, shared.
    // requestCode carries the offline flag of a replayed change.

    // A new entry from the packed one, under the parent (empty: the top
    // level; a template goes to the templates). Its fingerprint (and those
    // of everything below it) must be GUID-shaped and new to the database.
    EntryChange AddEntry(const EntryAsker& asker, std::string_view database,
                         std::span<const std::uint8_t> packed, std::string_view parentId,
                         std::uint32_t requestCode, AuditFields& audit);
    // The same for an entry the caller made; it is taken over.
    EntryChange AddEntry(const EntryAsker& asker, std::string_view database,
                         std::unique_ptr<TInfo2Item> entry, std::string_view parentId,
                         std::uint32_t requestCode, AuditFields& audit);
    // The stored entry takes the packed entry's content; it keeps its own
    // fingerprint, its sub-items (they change through their own requests,
    // with their own rights) and its lock. Returns the success event: 403
    // for a folder, else 303.
    std::uint16_t ModifyEntry(const EntryAsker& asker, std::string_view database,
                              std::span<const std::uint8_t> packed, std::string_view entryId,
                              std::uint32_t requestCode, AuditFields& audit, EntryChange& change);
    // The same with the new state made by the update.
    std::uint16_t ModifyEntry(const EntryAsker& asker, std::string_view database,
                              EntryUpdate& update, std::string_view entryId,
                              std::uint32_t requestCode, AuditFields& audit, EntryChange& change);
    // Takes (or refreshes) the asker's edit lock; needs the modify right.
    void LockEntry(const EntryAsker& asker, std::string_view database, std::string_view entryId,
                   std::string_view reason, AuditFields& audit);
    void UnlockEntry(const EntryAsker& asker, std::string_view database, std::string_view entryId,
                     std::string_view reason, AuditFields& audit);
    // Records that the entry was viewed.
    void AccessEntry(const EntryAsker& asker, std::string_view database, std::string_view entryId,
                     std::string_view reason, AuditFields& audit);

    // The items an import added, each as the other clients learn of it: an
    // added entry under its parent.
    struct ImportedItem {
        std::string id;
        std::string parentId;
    };
    struct Import {
        std::shared_ptr<TCRVFileObject> database;
        std::vector<ImportedItem> added;
    };
    // Merges the packed database's top level into the target (empty: the
    // top level): entries always become new items, a folder merges into an
    // item of the same name (any letter case) or becomes a new one. Ids that
    // are not GUID-shaped or already taken get new ones. Needs access,
    // modify and insert on the target and insert on every item merged into.
    // Whatever was merged is marked for saving, also when a later item
    // fails.
    Import ImportEntries(const EntryAsker& asker, std::string_view database,
                         std::span<const std::uint8_t> packed, std::string_view targetId,
                         AuditFields& audit);

    struct Download {
        std::unique_ptr<MemoryStream> stream;
        // {"mirror_role":"<role>"}
        std::string serverInfo;
    };
    // The database as this user may see it; registers it as open for the
    // user.
    Download SendDatabase(const EntryAsker& asker, std::uint32_t clientType,
                          std::string_view database, AuditFields& audit);
    // Takes the packed database's second-password verifier, comments and
    // hint. Returns the database object changed, whose description (the
    // comments) is named in changes.
    std::shared_ptr<TCRVFileObject> SetDatabaseProperties(const EntryAsker& asker,
                                                          std::string_view database,
                                                          std::span<const std::uint8_t> packed,
                                                          AuditFields& audit,
                                                          SettingsChanges& changes);

    // The download after a combined sign-in; audits like the request.
    void DownloadDatabase(TCVContext& context, TCSDataPacket& packet) override;

  private:
    void Push(const HandlerCall& call, const EntryChange& change) const;
    void RouteDownload(HandlerCall& call);
    std::uint32_t Tick() const;
    void Merge(const TCRVUserObject& user, TCRVFileObject& fileObj, const TInfo2Item& item,
               TInfo2Items& target, Import& result);

    HandlerEnv& env_;
    HandlerKit& kit_;
    TEntryOps::TickSource tick_;
    TEntryOps ops_;
};

}  // namespace cv
