#include "server/handlers/handler_kit.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"
#include "server/core/user_session.h"
#include "server/core/with_storage_lock.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/store/commit/settings_file.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

inline constexpr int kMirrorRoleMirror = 2;

// The folder's path as the messages write it: normalised, no trailing slash.
std::string FolderText(const std::filesystem::path& folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// Replies never carry the server's folders: a failure that names one is
// answered with its cause (the system's text of a failed file operation), or
// else with the path taken relative to the folder.
std::string ReplyTextOf(const std::exception& failure, const TServerData& data) {
    std::string text = failure.what();
    const std::filesystem::path folders[] = {data.StorageDir(), data.ProgramFolder()};
    bool named = false;
    for (const auto& folder : folders) {
        const std::string path = FolderText(folder);
        named = named || (path.size() > 1 && text.find(path) != std::string::npos);
    }
    if (!named) {
        return text;
    }
    if (dynamic_cast<const EOSError*>(&failure) != nullptr) {
        return SaveFailureCause(failure);
    }
    for (const auto& folder : folders) {
        const std::string path = FolderText(folder);
        if (path.size() > 1) {
            ReplaceAll(text, path + "/", "");
            ReplaceAll(text, path, std::filesystem::path(path).filename().string());
        }
    }
    return text;
}

bool WithinLimit(std::uint32_t size, std::uint32_t limit) noexcept {
    return limit == kNoLimit || size <= limit;
}

// What the kit reads of the asking account, in one visit to its monitor.
struct Asker {
    std::string name;
    std::uint32_t roles = 0;
    bool console = false;
};

Asker ReadAsker(TCRVUserObject& user) {
    const std::lock_guard lock(user);
    return {user.Name(), user.ServerRoles(), user.ControlPanel()};
}

// A request that changes what the server keeps: one that holds the storage
// lock exclusively, or one a mirror refuses because it takes such data from
// its principal only.
bool ChangesData(const RequestRow& row) noexcept {
    return row.lock == StorageLock::Exclusive || row.refusedOnMirror;
}

// The Server Manager gate for an account already read.
void CheckManagerGate(const HandlerEnv& env, const TCVContext& context, const Asker& asker) {
    // A changed port relaxes the test only for the console that changed it
    // (and its peers), not for every client that reaches the old port.
    const bool anyPort = env.state.mustRestartServer && asker.console;
    if (static_cast<int>(context.LocalPort) != env.settings.PortSrvMan && !anyPort) {
        RaiseOSError(kErrAccessDenied);
    }
    if (!asker.console && asker.roles == 0) {
        RaiseOSError(kErrAccessDenied);
    }
}

// A handler that does not do what its row says: the event log gets the
// fault, the asker the system's text of a request that cannot complete.
class EHandlerFault : public Exception {
  public:
    using Exception::Exception;
};

// What the table says of a row is what its action did: a row that changes
// the settings is answered only once the record of what its action named is
// on disk, which a record of nothing would never be; a row without that mark
// is never made durable, so nothing it names may stay. Either fault is the
// handler's, refused before the answer could claim what is not on disk.
void CheckNamedAsRowSays(const RequestRow& row, const HandlerCall& call) {
    const bool named = call.commit.Settings().NamedAny();
    if (row.changesSettings ? named || call.unchanged : !named) {
        return;
    }
    throw EHandlerFault(std::string(row.name) +
                        (row.changesSettings
                             ? " changes the settings, but its action named no object it changed."
                             : " changes no settings, but its action named an object it changed."));
}

}  // namespace

void HandlerKit::RouteAs(const void* group, TRequestDispatcher& dispatcher, std::uint32_t code,
                         Action action) {
    const RequestRow* row = FindRequestRow(code);
    if (row == nullptr || row->gate == RequestGate::BeforeSignIn) {
        throw Exception("The request code " + RequestCodeText(code) +
                        " has no session row in the request table.");
    }
    dispatcher.Register(
        code, group, [this, run = std::move(action)](TCVContext& context, TCSDataPacket& packet) {
            return Run(context, packet, run);
        });
}

bool HandlerKit::Run(TCVContext& context, TCSDataPacket& packet, const Action& action) {
    const RequestRow* row = FindRequestRow(packet.dwRequestType & ~rqOfflineFlag);
    if (row == nullptr) {
        packet.SetErrorReply(SysErrorMessage(kErrInvalidParameter));
        return false;
    }
    HandlerCall call{context, packet, *row, SessionUser(context), {}, 0, {}};
    const auto storage = env_.data.Storage();
    // What the action named is taken back once, whichever way it failed:
    // under the lock when the action raised, or by the commit.
    bool settled = false;
    try {
        if (!call.user) {
            RaiseOSError(kErrAccessDenied);
        }
        const Asker asker = ReadAsker(*call.user);
        if (row->gate == RequestGate::ServerManager) {
            CheckManagerGate(env_, context, asker);
        }
        if (row->roles != 0 && (asker.roles & row->roles) == 0) {
            RaiseOSError(kErrAccessDenied);
        }
        if (!WithinLimit(packet.dwTextSize(), row->limits.text) ||
            !WithinLimit(packet.dwDataSize(), row->limits.data) ||
            !WithinLimit(packet.dwDataSize2(), row->limits.data2)) {
            RaiseOSError(kErrBadLength);
        }
        if (row->refusedOnMirror && env_.settings.MirrorRole == kMirrorRoleMirror) {
            // The next push would take the change back: the asker is told
            // where it can be made.
            throw EOSError(kErrNotSupported, env_.texts.Text("strMirrorTakesNoChanges"));
        }
        // A host that keeps serving after its data could not be saved takes
        // no change it could not write.
        // The reply says why: the cause of the failed save.
        if (ChangesData(*row) && env_.data.RefusesChanges()) {
            const std::string cause = env_.data.RefusalCause();
            throw Exception(cause.empty() ? SysErrorMessage(kErrCannotComplete) : cause);
        }
        std::optional<TServerData::ChangeUnderWay> underWay;
        if (row->changesSettings) {
            underWay.emplace(env_.data);
        }
        WithStorageLock(row->lock, *storage, [&] {
            try {
                action(call);
            } catch (...) {
                // Still under the lock: no one sees what was taken back.
                if (row->lock == StorageLock::Exclusive) {
                    settled = true;
                    call.commit.Settings().RollBack(*storage);
                }
                throw;
            }
        });
        underWay.reset();
        CheckNamedAsRowSays(*row, call);
        // The answer waits until the changes are on disk, written once the
        // storage lock is free again: a kill after the answer must not take
        // them back.
        call.commit.Commit(env_.data);
    } catch (const EAbort&) {
        TakeBack(call, *storage, settled || call.commit.SettingsCommitted());
        throw;
    } catch (const std::exception& e) {
        TakeBack(call, *storage, settled || call.commit.SettingsCommitted());
        // What a failed request changed all the same (a wrong password's
        // count) is on disk before its answer too.
        call.commit.CommitWhatStays(env_.data);
        try {
            const bool fault = dynamic_cast<const EHandlerFault*>(&e) != nullptr;
            if (fault) {
                env_.data.LogErrorText(e.what());
            }
            packet.SetErrorReply(fault ? SysErrorMessage(kErrCannotComplete)
                                       : ReplyTextOf(e, env_.data));
            if (dynamic_cast<const ERequestFailed*>(&e) != nullptr) {
                packet.dwResult = rcFailed;
            }
            if (row->audit != AuditWhen::Never) {
                call.audit.reason = e.what();
                Audit(call, row->failureFacility, row->failureSeverity, row->event);
            }
        } catch (const std::exception&) {
            // Out of memory for the message: the reply says what it can.
            packet.dwResult = rcError;
        }
        return false;
    }
    if (row->audit == AuditWhen::Always) {
        Audit(call, row->facility, 6, call.successEvent != 0 ? call.successEvent : row->event);
    }
    return true;
}

void HandlerKit::TakeBack(const HandlerCall& call, TCRVServerSettingsStorage& storage,
                          bool settled) noexcept {
    if (settled || call.commit.Settings().Empty()) {
        return;
    }
    try {
        const std::unique_lock lock(storage);
        call.commit.Settings().RollBack(storage);
    } catch (const std::exception& e) {
        env_.data.LogErrorText(std::string("A failed request's change could not be taken back: ") +
                               e.what());
    }
}

AuditEvent WithAuditFields(const AuditEvent& line, const AuditFields& fields) {
    return {.user = line.user,
            .address = line.address,
            .facility = line.facility,
            .severity = line.severity,
            .eventId = line.eventId,
            .database = fields.database,
            .objectId = fields.objectId,
            .objectName = fields.objectName,
            .newObject = fields.newObject,
            .reason = fields.reason,
            .category = fields.category,
            .tags = fields.tags};
}

void HandlerKit::Audit(const HandlerCall& call, int facility, int severity,
                       std::uint16_t eventId) const noexcept {
    try {
        std::string user;
        switch (call.row.auditSource) {
            case AuditSource::AccountAndSocket:
                if (call.user) {
                    user = ReadAsker(*call.user).name;
                }
                break;
            case AuditSource::SessionNames:
                user = call.context.UserName();
                break;
            case AuditSource::PeerOnly:
                break;
        }
        env_.audit.SysLog(WithAuditFields({.user = user,
                                           .address = call.context.PeerAddress,
                                           .facility = facility,
                                           .severity = severity,
                                           .eventId = eventId},
                                          call.audit));
    } catch (const std::exception&) {
        // The account's monitor timed out: the line is lost, the answer
        // stands.
    }
}

}  // namespace cv
