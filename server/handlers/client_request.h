#pragma once
// The steps that the client requests on hosted databases and their entries
// share: the database by name, the entry by id, the rights test, the packed
// entry a client sends, the second-password rule, the reason of a replayed
// offline change, marking the database changed, and the push of a change to
// the other clients that have the database open.
//
// None of them knows the connection; the request handlers and the REST API
// call the same steps.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/error_codes.h"

namespace cv {

class DatabaseChanges;
class DatabaseRights;
class RequestCommit;
class ServerConnections;
class TCRVAccessRights;
class TCRVFileObject;
class TCRVServerSettingsStorage;
class TCRVUserObject;
class TCVContext;
class TInfo2Item;
class TPassFile;
class TServerData;
struct TCSDataPacket;

// Rights bits on a database or an entry.
inline constexpr std::uint32_t kRightRead = 1;
inline constexpr std::uint32_t kRightModify = 2;
inline constexpr std::uint32_t kRightInsert = 4;
inline constexpr std::uint32_t kRightAccess = 0x2000;
inline constexpr std::uint32_t kRightSecondPass = 0x80000;

// Entry history versions a modify keeps.
inline constexpr std::size_t kModifyHistoryKept = 7;

// The database object named so (letters in any case); error 2 when there is
// none. The caller holds the settings storage's lock.
std::shared_ptr<TCRVFileObject> FindClientDatabase(TCRVServerSettingsStorage& storage,
                                                   std::string_view name);
// The same, loaded into memory.
std::shared_ptr<TCRVFileObject> OpenClientDatabase(TServerData& data,
                                                   TCRVServerSettingsStorage& storage,
                                                   std::string_view name);

// The entry with the id; missingError (1761 or 1911) when there is none.
// The caller holds the database object's lock.
TInfo2Item& FindClientEntry(TPassFile& database, std::string_view id,
                            std::uint32_t missingError = kErrEntryNotFound);

// The folder with the id, as a parent of new items; error 1911 when there
// is none or the id names an entry, whose sub-items would never be written.
// The caller holds the database object's lock.
TInfo2Item& FindClientFolder(TPassFile& database, std::string_view id);

// The user's rights on the database (entry null) or the entry; error 5
// unless every needed bit is there. The caller holds the settings storage's
// lock and, for an entry, the database object's lock.
std::uint32_t RequireRights(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                            const TCRVFileObject& database, const TInfo2Item* entry,
                            std::uint32_t needed, TDateTime now);

// Whether the user may have the entry's values now: read and access on it,
// and no seal in force that holds the user (DatabaseRights::SealOn). Every
// route that hands an entry's values to someone else asks this of the one
// who hands them on. The caller holds the settings storage's lock and the
// database object's lock.
// A link shows its master's values (LinkTarget), so the same question is
// asked of the master, at every read: rights change after a link is made.
bool MayReadUnsealed(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                     const TCRVFileObject& database, const TInfo2Item& entry, TDateTime now);

// Whether the user may reach the item where it is, as the download shows the
// recycle bin: anything out of the bin; in it, what lies at or below an item
// at its top that the user deleted, that names the user in an allow line of
// its own with the right to open or read, or anything for an administrator of
// the bin (a server administrator, or a database administrator with the
// rights to delete and modify on the database). Every route that yields an
// entry's values asks this as well. The caller holds the settings storage's
// lock and the database object's lock.
bool MayReachInBin(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                   const TCRVFileObject& database, const TInfo2Item& entry, TDateTime now);

// Whether the principal of the rights may have the values the entry shows
// through a link: true for no link (or a link to nothing), else the master
// must be readable and free of a seal that holds the principal.
bool MayReadThroughLink(const DatabaseRights& rights, const TInfo2Item& entry);

// Raises error 5 when the item about to be stored or one of its history
// versions is a link whose master (found in the database by its id) the
// user may not read unsealed: the link would hand the master's values to
// the user. stored is the entry the item changes, null for a new item,
// whose items below are asked too. A history version linking to a master
// that the stored entry or its history already links to was asked about
// when it was stored. The caller holds the settings storage's lock and the
// database object's lock.
void RequireLinksReadable(TCRVServerSettingsStorage& storage, const TCRVUserObject& user,
                          const TCRVFileObject& database, const TInfo2Item& item,
                          const TInfo2Item* stored, TDateTime now);

// Whether the caller may change the seal of a permission for the principal
// issued and approved so: only its issuer or one of its approvers, and only
// on a user's permission. A seal that any administrator could set or lift
// would hold nobody to the approvers it names.
bool MayChangeSeal(const TCRVServerSettingsStorage& storage, std::string_view principal,
                   std::string_view issuer, const std::vector<std::string>& approvers,
                   std::string_view callerId);

// Whether the caller may delete the permission, or leave it out of a
// database document that replaces the list: one with a seal (any state, or
// approvers named) only its issuer or one of its approvers, as for changing
// that seal; otherwise its holder could lift its own seal by deleting it.
// A seal whose holder is neither an account nor a group any more holds
// nobody, and goes like any other permission.
bool MayDropPermission(const TCRVServerSettingsStorage& storage, const TCRVAccessRights& permission,
                       std::string_view callerId);

// 36 characters in the 8-4-4-4-12 layout of hexadecimal digits, with or
// without braces around them. Entry ids become file names and keys of
// per-entry rights, so nothing else is taken from a client.
bool IsGuidShaped(std::string_view id) noexcept;

// The database a client packed one entry (or the properties) into, read
// with the connection bootstrap key; freed with the object.
class PackedDatabase {
  public:
    // Error 13 for no data; the reader's failure for a damaged stream.
    explicit PackedDatabase(std::span<const std::uint8_t> data);
    ~PackedDatabase();
    PackedDatabase(const PackedDatabase&) = delete;
    PackedDatabase& operator=(const PackedDatabase&) = delete;

    TPassFile& File() noexcept { return *file_; }
    // The first top-level entry; raises when the stream holds none.
    TInfo2Item& Entry();

  private:
    std::unique_ptr<TPassFile> file_;
};

// Raises error 5 when a client's second-password verifier differs from the
// stored one and the rights lack the second-password right.
void CheckSecondPasswordRule(std::string_view packedHash, std::string_view storedHash,
                             std::uint32_t rights);

// The audit reason of a change a client replays after working offline
// ("OFFLINE MODE: " and the entry's creation time); otherwise unchanged.
std::string OfflineReason(std::uint32_t requestCode, TDateTime created, std::string reason);

// The database has changed: its time is now, the record of the items the
// change names goes into the database's journal (all of them: a full write),
// and the request's commit learns of it, so that the request is answered
// once the change is on disk (RequestCommit::CommitDatabases). Null commit:
// no request waits for the change, and the auto-save writes it. The caller
// holds the database object's lock, right after the change.
void MarkDatabaseChanged(TServerData& data, RequestCommit* commit, TCRVFileObject& database,
                         TDateTime now, const DatabaseChanges& changes);

// The database as a stream of one entry (with what lies below it), written
// with the connection bootstrap key.
std::string PackEntry(const TInfo2Item& entry);

// Pushes a change of one entry to every other client that has the database
// open and may read the entry (its effective rights hold the open and read
// rights, MayReadEntry):
// each receives the entry, in data, with the sub-items it may not read left
// out, so no more than its own download would show. Templates go to every
// client of the database; changes in the recycle bin wait for the next
// download. The packet's other blocks go as they are. The caller holds the
// settings storage's lock shared and not the database object's lock, which
// is taken per target.
void PushEntryChange(ServerConnections& connections, TServerData& data, const TCVContext& sender,
                     const TCSDataPacket& packet, const std::shared_ptr<TCRVFileObject>& database,
                     std::string_view entryId, TDateTime now);

}  // namespace cv
