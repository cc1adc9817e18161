/*
 * Gathers what an operation on one entry needs in dependent steps: the storage finds the database,
 * the database's lock guards the entry lookup, and the entry decides the rights.
 */
#include "server/handlers/client_entry.h"

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "platform/clock.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/server_data.h"

namespace cv {

LockedClientEntry::LockedClientEntry(HandlerEnv& env, const TCRVUserObject& asker, const Ask& ask,
                                     AuditFields& audit)
    : storage_(env.data.Storage()) {
    audit.database = ask.database;
    audit.objectId = ask.entryId;
    database_ = OpenClientDatabase(env.data, *storage_, ask.database);
    lock_ = std::unique_lock(*database_);
    entry_ = &FindClientEntry(*database_->FileData(), ask.entryId);
    now_ = env.clock.Now();
    if (ask.needed != 0) {
        rights_ = RequireRights(*storage_, asker, *database_, entry_, ask.needed, now_);
    }
    audit.objectName = entry_->FullPath();
}

// Defaulted here, where TCRVFileObject is complete, because lock_ unlocks it. lock_ is declared
// after database_, so it is released while the database is still held.
LockedClientEntry::~LockedClientEntry() = default;

TPassFile& LockedClientEntry::File() const noexcept {
    return *database_->FileData();
}

}  // namespace cv
