#pragma once
// Services on single entries of a loaded database: deleting an entry or a
// folder with everything in it, recording a move to the recycle bin, the edit
// lock test, and the export filter that decides entry by entry what goes into
// the copy of a database written for one user.
//
// Every call here runs under the database object's lock, held by the caller
// with the database loaded; the entry fields used are plain values.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/store/effective_rights.h"

namespace cv {

struct AuditEvent;
enum class TExportScope : std::uint8_t;
class TCRVFileObject;
class TCRVUserObject;
class TInfo2Item;
class TInfo2Items;
class TPassFile;
class TSyncFileContainer;
class TextStore;

// Whether the client type enforces seals itself (the Windows, Windows CE and
// macOS clients) and so may receive what a seal holds from its user; every
// other client is given nothing a seal holds.
bool DecidesSealsItself(std::uint32_t clientType) noexcept;

// The export filter (a TOnExportItemEvent) for the copy of a database written
// for one user. Set a new one, over that user's rights on the database, as
// the database's OnExportItemEvent after TCRVUserObject::SetRightsOnFile has
// prepared the database for the user and ClientType is set, right before
// SaveToStream:
//     const DatabaseRights rights(settings, &user, fileObj, now);
//     db.OnExportItemEvent = TExportFilter(rights);
// Each entry and folder goes out as far as the server's own rights on it
// (DatabaseRights::OnEntry) let the user have it:
// - whole when the user may read it (MayReadEntry);
// - bare (without its protected values) when the user may see it but not
//   read it (MaySeeEntry), and a folder the user may not see when something
//   below it goes out, so that the way to it stays;
// - not at all otherwise, nor anything below it that is not seen on its
//   own.
// Besides: an entry or folder under a seal of status 1 to 3 goes out only
// to the Windows, Windows CE and macOS clients (which decide seals
// themselves), else not at all with everything below it; an item at the top
// of the recycle bin needs the recycle-bin right, to have been deleted by the
// user, or an allow line of its own with arRead or arOpenDatabase, else it
// stays out with everything below it.
// Sets every item's AccessAllowFlag and AccessDenyFlag (its own lines) and
// Allow (whether the user may see it). Never raises: an item whose test
// fails is left out.
//
// The first call decides the whole database at once, so a write costs
// linear time; the decisions belong to that one write: never keep a filter
// that has run for another write. A copy of a filter that has not run starts
// empty. The rights must outlive the filter's use.
class TExportFilter {
  public:
    explicit TExportFilter(const DatabaseRights& rights) noexcept : rights_(&rights) {}
    void operator()(TPassFile& sender, TInfo2Item& item, TExportScope& scope) noexcept;

  private:
    // Decides the items and what lies below them; true when any goes out.
    bool Decide(const TPassFile& sender, TInfo2Items& items, const DatabaseRights::Inherited& above,
                bool trashTop);

    const DatabaseRights* rights_;
    const TPassFile* indexed_ = nullptr;
    std::unordered_map<std::string, std::uint32_t> allow_;
    std::unordered_map<std::string, std::uint32_t> deny_;
    // The items that go out; every other item stays out.
    std::unordered_map<const TInfo2Item*, TExportScope> scopes_;
};

class TEntryOps {
  public:
    // Receives each audit line while the call runs (the views in the event
    // point into the caller's data). The server passes AuditLog::SysLog.
    using AuditSink = std::function<void(const AuditEvent&)>;
    // The current 32-bit millisecond tick.
    using TickSource = std::function<std::uint32_t()>;
    // The lock timeout in minutes (LockEntryTimeout).
    using TimeoutSource = std::function<std::int32_t()>;

    // storageFolder holds the database folders ("<name>.dbp"); mirrorList
    // (may be null) is told of every document file removed. An empty
    // lockTimeout reads LockEntryTimeout from the process-wide settings
    // storage (5 without one); an empty tick uses GetTickCount32. texts must
    // outlive the object.
    TEntryOps(AuditSink audit, const TextStore& texts, std::filesystem::path storageFolder,
              TSyncFileContainer* mirrorList, TimeoutSource lockTimeout = {}, TickSource tick = {});

    // Deletes the entry for good: a folder's children first, from the last to
    // the first, then the folder (audit 406); a document's content file in
    // the database folder (audit 503; a failure is audited with severity 3
    // and the deletion goes on); every other entry audit 306. The entry then
    // leaves the fingerprint index and is freed, also when something raised
    // (which then propagates). The entry must lie in a collection; do not
    // touch it after the call.
    void IntDeleteInfoItem(const TCRVUserObject& user, const TCRVFileObject& fileObj,
                           TInfo2Item& entry, std::string_view reason) const;

    // Audits a move to the recycle bin that the caller makes: a folder's
    // children from the last to the first, then the folder (406); an entry
    // 306. DeletedBy := the user's ID on each, also when something raised.
    void IntMoveToTrash(const TCRVUserObject& user, const TCRVFileObject& fileObj,
                        TInfo2Item& entry, std::string_view reason) const;

    // The address of the peer whose request the deletions audited here carry
    // out, written in their audit lines; none by default.
    void SetPeerAddress(std::string address) { address_ = std::move(address); }

    // True when another connected account holds a lock on the entry that is
    // not older than the timeout. A lock held by the same account (same user
    // object or same name in any letter case) never blocks. A lock past the
    // timeout, or whose holder is no longer connected, is cleared.
    bool IsEntryLockedByOther(TInfo2Item& entry, const TCRVUserObject& user) const;

    // Raises Exception with IDS_189 (the holder's name and address) when
    // IsEntryLockedByOther is true for the user.
    void CheckEntryLock(TInfo2Item& entry, const TCRVUserObject& user) const;

  private:
    void Audit(const TCRVUserObject& user, const TCRVFileObject& fileObj, const TInfo2Item& entry,
               int severity, std::uint16_t eventId, std::string_view reason,
               bool withCategory = true) const;
    void DeleteDocument(const TCRVUserObject& user, const TCRVFileObject& fileObj,
                        const TInfo2Item& entry, std::string_view reason) const;

    AuditSink audit_;
    const TextStore& texts_;
    std::filesystem::path storageFolder_;
    TSyncFileContainer* mirrorList_;
    TimeoutSource lockTimeout_;
    TickSource tick_;
    std::string address_;
};

}  // namespace cv
