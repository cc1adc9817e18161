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
#include <unordered_set>

namespace cv {

struct AuditEvent;
class TCRVFileObject;
class TCRVUserObject;
class TInfo2Item;
class TPassFile;
class TSyncFileContainer;
class TextStore;

// The export filter (a TOnExportItemEvent). Set a new one as the database's
// OnExportItemEvent after TCRVUserObject::SetRightsOnFile has prepared the
// database for the receiving user and ClientType is set, right before
// SaveToStream:
//     db.OnExportItemEvent = TExportFilter();
// An entry goes out when:
// - no seal of status 1 to 3 keeps it from the client: only the Windows,
//   Windows CE and macOS clients (which decide seals themselves) receive
//   sealed entries;
// - and it is listed in AccessInclude (a folder above something visible), or
//   its own AccessDeny line lacks arOpenDatabase and either its AccessAllow
//   line has arRead or arOpenDatabase, or else its folder went out with Allow
//   set (at the top: the database's arRead). Top-level entries of the recycle
//   bin need the recycle-bin right or to have been deleted by the receiving
//   user.
// Sets the entry's AccessAllowFlag, AccessDenyFlag and Allow. Never raises:
// an entry whose test fails is left out.
//
// The first call indexes the database's AccessAllow, AccessDeny and
// AccessInclude, so a database write costs linear time; the index belongs to
// that one write: never keep a filter that has run for another write. A copy
// of a filter that has not run starts empty.
class TExportFilter {
  public:
    void operator()(TPassFile& sender, TInfo2Item& item, bool& allow) noexcept;

  private:
    const TPassFile* indexed_ = nullptr;
    std::unordered_map<std::string, std::uint32_t> allow_;
    std::unordered_map<std::string, std::uint32_t> deny_;
    std::unordered_set<std::string> include_;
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
};

}  // namespace cv
