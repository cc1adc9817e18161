/*
 * Decides which entries and folders of a loaded database go into one user's copy, and deletes,
 * bins and lock-tests single entries. The filter settles the whole tree on its first call: it
 * indexes the database's allow and deny lines, walks the normal tree and then the recycle bin, and
 * afterwards answers from a map. Deletion and binning take a folder's children before the folder
 * itself, with scope guards that finish the work on an entry even when an audit call raises. The
 * lock test also clears stale locks, so asking can change the entry.
 */
#include "server/store/entry_ops.h"

#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sync_files.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/entries.h"
#include "common/passfile/passfile.h"
#include "common/passfile/zip_container.h"
#include "common/wire/request_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "platform/tick.h"
#include "server/core/audit_log.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/effective_rights.h"
#include "server/store/store_paths.h"

namespace cv {

bool DecidesSealsItself(std::uint32_t clientType) noexcept {
    return clientType == rqLoginWindows || clientType == rqLoginWindowsCE ||
           clientType == rqLoginMacOS;
}

namespace {

constexpr std::uint16_t kEventEntryDeleted = 306;
constexpr std::uint16_t kEventFolderDeleted = 406;
constexpr std::uint16_t kEventDocumentDeleted = 503;
constexpr int kSeverityError = 3;
constexpr int kSeverityInfo = 6;

constexpr std::uint32_t kMillisecondsPerMinute = 60000;

// Runs the clean-up when the scope ends, also by an exception.
template <class F>
class Finally {
  public:
    explicit Finally(F f) : f_(std::move(f)) {}
    // Runs during unwinding as well, and an exception leaving a destructor ends the process, so
    // the callable handed in must not raise.
    ~Finally() { f_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

  private:
    F f_;
};

}  // namespace

// ---- Export filter ---------------------------------------------------------

namespace {

// Values by upper-cased name; the first line of a name counts.
void IndexLines(const std::vector<std::string>& lines,
                std::unordered_map<std::string, std::uint32_t>& index) {
    index.clear();
    for (const std::string& line : lines) {
        const std::string_view text = line;
        // Without a "=", find gives npos and the whole line becomes the name. try_emplace leaves a
        // name already present alone, which is what makes the first line win.
        index.try_emplace(UpperCaseAscii(text.substr(0, text.find('='))), LineRights(text));
    }
}

std::uint32_t Lookup(const std::unordered_map<std::string, std::uint32_t>& index,
                     const std::string& key) {
    const auto it = index.find(key);
    return it != index.end() ? it->second : 0;
}

}  // namespace

void TExportFilter::operator()(TPassFile& sender, TInfo2Item& item, TExportScope& scope) noexcept {
    try {
        if (indexed_ != &sender) {
            indexed_ = nullptr;
            scopes_.clear();
            IndexLines(sender.AccessAllow, allow_);
            IndexLines(sender.AccessDeny, deny_);
            const DatabaseRights::Inherited top = rights_->Below(nullptr);
            Decide(sender, sender.Passwords(), top, false);
            Decide(sender, sender.TrashCan(), top, true);
            // Set only after both walks have succeeded: if one raises, the next item starts the
            // whole decision again instead of reading a half-filled map.
            indexed_ = &sender;
        }
        const auto it = scopes_.find(&item);
        scope = it != scopes_.end() ? it->second : TExportScope::None;
    } catch (const std::exception&) {
        indexed_ = nullptr;
        scope = TExportScope::None;
    }
}

bool TExportFilter::Decide(const TPassFile& sender, TInfo2Items& items,
                           const DatabaseRights::Inherited& above, bool trashTop) {
    bool any = false;
    for (TInfo2Item& item : items) {
        const std::string key = UpperCaseAscii(item.FingerPrint);
        item.AccessDenyFlag = Lookup(deny_, key);
        item.AccessAllowFlag = Lookup(allow_, key);
        item.Allow = false;
        // An item at the top of the recycle bin stands where it was deleted
        // from, with that place's lines and seals.
        std::optional<DatabaseRights::Inherited> binned;
        if (trashTop) {
            binned = rights_->Above(item);
        }
        const DatabaseRights::Inherited& here = binned ? *binned : above;
        // Outside the bin a sealed folder ends the walk, so an item reached here needs only its
        // own seal tested. A binned item has left its folder, so a seal on the place it came from
        // is asked for too. Skipping before the recursion keeps everything below out of scopes_.
        if (!DecidesSealsItself(sender.ClientType) &&
            (IsSealActive(item.GetSealStatus()) ||
             (trashTop && rights_->SealOn(item, here) != nullptr))) {
            continue;
        }
        // Users see what they deleted themselves.
        if (trashTop && !sender.CanRecycleBin && !SameText(item.DeletedBy, sender.UserID) &&
            (item.AccessAllowFlag & (arOpenDatabase | arRead)) == 0) {
            continue;
        }
        const std::uint32_t rights = rights_->OnEntry(item, here);
        // The recursion runs even when the folder itself goes out whole, since each child needs
        // its own decision and flags. A folder without rights of its own that holds one readable
        // entry gets below = true and goes out Bare, so that entry keeps its path.
        const bool below =
            item.IsGroup && Decide(sender, item.SubItems(), rights_->Below(item, here), false);
        item.Allow = MaySeeEntry(rights);
        if (MayReadEntry(rights)) {
            scopes_.emplace(&item, TExportScope::Whole);
        } else if (item.Allow || below) {
            scopes_.emplace(&item, TExportScope::Bare);
        } else {
            continue;
        }
        any = true;
    }
    return any;
}

// ---- TEntryOps -------------------------------------------------------------

TEntryOps::TEntryOps(AuditSink audit, const TextStore& texts, std::filesystem::path storageFolder,
                     TSyncFileContainer* mirrorList, TimeoutSource lockTimeout, TickSource tick)
    : audit_(std::move(audit)),
      texts_(texts),
      storageFolder_(std::move(storageFolder)),
      mirrorList_(mirrorList),
      lockTimeout_(std::move(lockTimeout)),
      tick_(std::move(tick)) {
    if (!lockTimeout_) {
        // The settings are read at each lock test, not once here, so a changed timeout counts from
        // the next test on.
        lockTimeout_ = [] {
            const auto settings = ServerSettings();
            return settings != nullptr ? settings->LockEntryTimeout : 5;
        };
    }
    if (!tick_) {
        tick_ = [] { return GetTickCount32(); };
    }
}

void TEntryOps::Audit(const TCRVUserObject& user, const TCRVFileObject& fileObj,
                      const TInfo2Item& entry, int severity, std::uint16_t eventId,
                      std::string_view reason, bool withCategory) const {
    if (!audit_) {
        return;
    }
    // The path must outlive the sink's call, because the event only views it; a sink that keeps
    // the event for later has to copy the text.
    const std::string path = entry.FullPath();
    AuditEvent event;
    event.user = user.Name();
    event.address = address_;
    event.facility = 1;
    event.severity = severity;
    event.eventId = eventId;
    event.database = fileObj.Name();
    event.objectId = entry.FingerPrint;
    event.objectName = path;
    event.reason = reason;
    if (withCategory) {
        event.category = entry.Category;
        event.tags = entry.Tags;
    }
    audit_(event);
}

void TEntryOps::DeleteDocument(const TCRVUserObject& user, const TCRVFileObject& fileObj,
                               const TInfo2Item& entry, std::string_view reason) const {
    try {
        // The fingerprint came from a client: only a GUID-shaped one names a file.
        const std::string document = DocumentNameFromFingerPrint(entry.FingerPrint);
        const std::filesystem::path folder = DatabaseFolder(storageFolder_, fileObj.Name());
        std::error_code ec;
        // A file that does not exist is no error: remove returns false with ec clear, and the
        // deletion is audited as done. Only a real failure, such as denied access, reaches the
        // catch block.
        std::filesystem::remove(folder / document, ec);
        if (ec) {
            RaiseErrno(ec.value());
        }
        if (mirrorList_ != nullptr) {
            mirrorList_->DeleteLocal(SyncFileName(folder, document));
        }
        Audit(user, fileObj, entry, kSeverityInfo, kEventDocumentDeleted, reason);
    } catch (const std::exception& e) {
        // The error text takes the place of the caller's reason, and category and tags are left
        // out of this line.
        Audit(user, fileObj, entry, kSeverityError, kEventDocumentDeleted, e.what(), false);
    }
}

void TEntryOps::IntDeleteInfoItem(const TCRVUserObject& user, const TCRVFileObject& fileObj,
                                  TInfo2Item& entry, std::string_view reason) const {
    const Finally release([&entry]() noexcept {
        // The index is cleared first, while the object still exists: Remove frees the entry, and
        // the reference is dead from then on.
        if (TPassFile* db = entry.Database(); db != nullptr) {
            db->DeleteFromIndex(&entry);
        }
        if (TInfo2Items* collection = entry.Collection(); collection != nullptr) {
            collection->Remove(&entry);
        }
    });
    if (entry.IsGroup) {
        TInfo2Items& children = entry.SubItems();
        // Each call takes its child out of this very collection. Counting down keeps the remaining
        // indexes valid: three children are visited as 2, 1, 0, while counting up would skip the
        // second once the first had gone.
        for (std::size_t i = children.Count(); i-- > 0;) {
            IntDeleteInfoItem(user, fileObj, children[i], reason);
        }
        Audit(user, fileObj, entry, kSeverityInfo, kEventFolderDeleted, reason);
        return;
    }
    if (entry.InfoClass() == icDocument) {
        DeleteDocument(user, fileObj, entry, reason);
    }
    // A document therefore leaves two lines, 503 for its file and this one for the entry.
    Audit(user, fileObj, entry, kSeverityInfo, kEventEntryDeleted, reason);
}

void TEntryOps::IntMoveToTrash(const TCRVUserObject& user, const TCRVFileObject& fileObj,
                               TInfo2Item& entry, std::string_view reason) const {
    // The mark is made at the end of the scope, after the children. The export filter later
    // compares DeletedBy with the user's ID to show users what they deleted themselves.
    const Finally mark([&]() noexcept {
        try {
            entry.DeletedBy = user.ID();
        } catch (const std::exception&) {
            // Copying an identifier does not fail in practice.
        }
    });
    if (entry.IsGroup) {
        TInfo2Items& children = entry.SubItems();
        for (std::size_t i = children.Count(); i-- > 0;) {
            IntMoveToTrash(user, fileObj, children[i], reason);
        }
        Audit(user, fileObj, entry, kSeverityInfo, kEventFolderDeleted, reason);
        return;
    }
    Audit(user, fileObj, entry, kSeverityInfo, kEventEntryDeleted, reason);
}

bool TEntryOps::IsEntryLockedByOther(TInfo2Item& entry, const TCRVUserObject& user) const {
    const std::shared_ptr<TCRVUserObject> holder = entry.LockedClient.lock();
    if (holder == nullptr) {
        // A holder whose account was deleted holds nothing.
        entry.LockedClient.reset();
        return false;
    }
    // Modular difference of the 32-bit tick: correct across its wrap.
    const std::int32_t minutes = lockTimeout_();
    // Widened to 64 bits before multiplying: 100000 minutes are 6000000000 ms, more than 32 bits
    // hold. Zero or a negative setting gives 0, so a lock lapses as soon as the tick has moved on.
    const std::uint64_t timeout =
        static_cast<std::uint64_t>(minutes > 0 ? minutes : 0) * kMillisecondsPerMinute;
    // Tested before the holder is compared, so a user's own old lock is cleared as well. At 5
    // minutes the limit is 300000 ms, and a lock of exactly that age still counts.
    if (TickDiff(tick_(), entry.LockedAt) > timeout) {
        entry.LockedClient.reset();
        return false;
    }
    if (holder.get() == &user || SameText(entry.LockedBy, user.Name())) {
        return false;
    }
    if (holder->Connected()) {
        return true;
    }
    entry.LockedClient.reset();
    return false;
}

void TEntryOps::CheckEntryLock(TInfo2Item& entry, const TCRVUserObject& user) const {
    if (IsEntryLockedByOther(entry, user)) {
        throw Exception(FormatText(texts_.Text("IDS_189"), {entry.LockedBy, entry.LockedIP}));
    }
}

}  // namespace cv
