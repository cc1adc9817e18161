#pragma once
// The start every operation on one entry or folder of a hosted database
// shares: the database and the item's id noted for the audit line, the
// database loaded, its object's lock taken, the item found by its id and,
// where the operation asks for rights bits, the asker's rights on the item
// required before the item's path is noted. The operation gets the item
// under the lock it was found under; what it changes and writes is its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

class TCRVFileObject;
class TCRVServerSettingsStorage;
class TCRVUserObject;
class TInfo2Item;
class TPassFile;
struct AuditFields;
struct HandlerEnv;

class LockedClientEntry {
  public:
    struct Ask {
        std::string_view database;
        std::string_view entryId;
        // The rights bits the asker must hold on the item (error 5 unless
        // every one is there); the item's path is noted once they are.
        // None: the path is noted at once and the operation asks its own
        // rights question.
        std::uint32_t needed = 0;
    };

    // Raises error 2 for no such database, 1761 for no such item, 5 for
    // rights missing; the audit fields keep what was noted by then. The
    // caller holds the settings storage's lock as the row of its request
    // names it; the database object's lock is held for this object's life.
    LockedClientEntry(HandlerEnv& env, const TCRVUserObject& asker, const Ask& ask,
                      AuditFields& audit);
    LockedClientEntry(const LockedClientEntry&) = delete;
    LockedClientEntry& operator=(const LockedClientEntry&) = delete;
    ~LockedClientEntry();

    TCRVServerSettingsStorage& Storage() const noexcept { return *storage_; }
    // Shared, for what the operation does with the database once its lock
    // is released (alerts, pushes to the other clients).
    const std::shared_ptr<TCRVFileObject>& Database() const noexcept { return database_; }
    TPassFile& File() const noexcept;
    TInfo2Item& Entry() const noexcept { return *entry_; }
    // The time the rights were asked at: the operation's own checks and
    // the database's changed time use the same.
    TDateTime Now() const noexcept { return now_; }
    // The asker's rights on the item, when bits were asked for (0 when
    // none were): what was asked for and more.
    std::uint32_t Rights() const noexcept { return rights_; }

  private:
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
    std::shared_ptr<TCRVFileObject> database_;
    std::unique_lock<TCRVFileObject> lock_;
    TInfo2Item* entry_ = nullptr;
    TDateTime now_{};
    std::uint32_t rights_ = 0;
};

}  // namespace cv
