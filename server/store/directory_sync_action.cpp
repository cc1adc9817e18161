/*
 * Carries out what a directory synchronisation does to users and groups of the settings storage,
 * and collects which of them changed. A DirectoryRoundClaim lets one round run at a time. During
 * the round changes are named in a DirectoryRoundChanges, either directly before they are made or
 * by a DirectoryObjectWatch, which compares an object's serialised form before and after its
 * refresh. Objects their directory no longer has go through ApplyDirectoryDeletion, and
 * MakeDurable comes last, once everything is named.
 */
#include "server/store/directory_sync_action.h"

#include <mutex>
#include <string>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/object_stream.h"
#include "platform/stream.h"
#include "server/core/audit_log.h"
#include "server/core/text_store.h"
#include "server/store/server_data.h"

namespace cv {

void AuditDirectoryChange(TServerData& data, std::uint16_t eventId, const TCrvAdObject& object,
                          std::string_view textKey) {
    const std::string reason = data.Texts().Text(textKey);
    AuditEvent event;
    event.facility = 3;
    event.severity = 6;
    event.eventId = eventId;
    event.objectId = object.ID();
    event.objectName = object.Name();
    event.reason = reason;
    data.Audit().SysLog(event);
}

// The mirror test comes first, so on a mirror the flag is not touched. exchange(true) sets the
// flag and returns its old value in one step: of two threads arriving together, one reads false
// and gets the claim, the other reads true and gets null, which also keeps its destructor from
// clearing the winner's flag.
DirectoryRoundClaim::DirectoryRoundClaim(const TServerData& data, std::atomic<bool>& busy) noexcept
    : busy_(data.IsMirror() || busy.exchange(true) ? nullptr : &busy) {}

DirectoryRoundClaim::~DirectoryRoundClaim() {
    if (busy_ != nullptr) {
        *busy_ = false;
    }
}

namespace {

SettingsChanges::Kind KindOf(bool isUser) {
    return isUser ? SettingsChanges::Kind::Account : SettingsChanges::Kind::Group;
}

}  // namespace

void DirectoryRoundChanges::Changed(const TCrvAdObject& object, bool isUser) {
    if (request != nullptr) {
        named.Changing(*request, KindOf(isUser), object.ID());
    } else {
        named.Keeping(KindOf(isUser), object.ID());
    }
}

void DirectoryRoundChanges::ChangedFrom(const TCrvAdObject& object, bool isUser,
                                        const SecureBytes& before) {
    if (request != nullptr) {
        named.ChangedFrom(*request, KindOf(isUser), object.ID(), before);
    } else {
        named.Keeping(KindOf(isUser), object.ID());
    }
}

void DirectoryRoundChanges::MakeDurable(TServerData& data) const {
    // What the round changed is on disk now, not at the next auto-save: a
    // kill must not take back accounts it disabled or removed.
    if (wholeFile) {
        data.SetModified();
        data.MakeSettingsDurable();
    } else if (!named.Empty()) {
        try {
            data.MakeChangesDurable(named);
        } catch (const std::exception& e) {
            // Kept in memory for the next full save.
            data.RefuseChangesAfter(e);
        }
    }
}

namespace {

SecureBytes FormOf(TCrvAdObject& object) {
    MemoryStream stream;
    {
        // The object's own lock covers the serialising; the copy made below needs only the local
        // stream.
        const std::lock_guard lock(object);
        WriteObjectStream(stream, object);
    }
    return SecureBytes(stream.Bytes().begin(), stream.Bytes().end());
}

}  // namespace

DirectoryObjectWatch::DirectoryObjectWatch(DirectoryRoundChanges& round, TCrvAdObject& object,
                                           bool isUser)
    : round_(round), object_(object), isUser_(isUser), before_(FormOf(object)) {}

DirectoryObjectWatch::~DirectoryObjectWatch() {
    // An exception leaving a destructor ends the program, so the comparison, the naming and the
    // fallback are all guarded.
    try {
        if (FormOf(object_) != before_) {
            round_.ChangedFrom(object_, isUser_, before_);
        }
    } catch (const std::exception&) {
        // Out of memory: named all the same, which costs a larger record,
        // and kept, as its form from before may not have been.
        try {
            round_.named.Keeping(KindOf(isUser_), object_.ID());
        } catch (const std::exception&) {
            round_.wholeFile = true;
        }
    }
}

void ApplyDirectoryDeletion(TServerData& data, TCrvAdObject& object, bool isUser,
                            std::int32_t action, DirectoryRoundChanges& round) {
    switch (action) {
        case dsaDisable:
            AuditDirectoryChange(data, 704, object, "IDS_381");
            // An object that is already disabled still gets its audit line but is not named, since
            // the call below then changes nothing worth a record.
            if (!object.Disabled()) {
                round.Changed(object, isUser);
            }
            object.SetDisabled(true);
            break;
        case dsaDelete: {
            AuditDirectoryChange(data, 705, object, "IDS_382");
            const auto storage = data.Storage();
            round.Changed(object, isUser);
            if (isUser) {
                auto& user = static_cast<TCRVUserObject&>(object);
                // The user is read again after it has left the collection, so the caller must keep
                // the object alive with a reference of its own.
                storage->Users().Remove(&user);
                // Its private database goes with a request's record, or with
                // a record of its own.
                data.Databases().DeletePrivateDB(user, round.RequestRecord());
            } else {
                storage->Groups().Remove(&static_cast<TCRVGroupObject&>(object));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace cv
