#include "server/rest/rest_kit.h"

#include <cmath>
#include <mutex>

#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/passfile/second_key_cache.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/syserror.h"
#include "server/core/audit_log.h"
#include "server/core/with_storage_lock.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_env.h"
#include "server/rest/rest_auth.h"
#include "server/rest/rest_errors.h"
#include "server/store/effective_rights.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

constexpr std::string_view kApiJsonType = "application/json; charset=utf-8";

}  // namespace

std::string RestCall::Query(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

std::shared_ptr<TCRVFileObject> ApiDatabase(TCRVServerSettingsStorage& storage,
                                            std::string_view id) {
    auto database = storage.FileObjects().FindByID(id);
    if (!database) {
        throw ECVNotFound(SysErrorMessage(kErrInvalidName));
    }
    return database;
}

void RestKit::Run(RestConnection& connection, const RestRequest& request, const RequestPath& path,
                  RestResponse& response, const RestRoute& route, const Action& action) {
    response.SetHeader("Content-Security-Policy", kApiContentPolicy);
    response.SetHeader("Content-Type", kApiJsonType);
    response.SetHeader("Cache-Control", "no-store");
    {
        const auto storage = env_.data.Storage();
        const std::shared_lock lock(*storage);
        if (!storage->SupportWebClient) {
            throw ECVNotImplemented("Web clients not supported.");
        }
    }
    RestCall call{connection, request, response, route, path, ParseQuery(path.query), {}, 0,
                  nullptr,    {},      {},       true,  {}};
    // A header keeps the second password out of addresses; the query
    // parameter stays for the clients that send it there.
    if (request.HasHeader("secondeye")) {
        const std::string_view header = request.Header("secondeye");
        call.secondPassword.assign(header.begin(), header.end());
    } else {
        for (const auto& [key, value] : call.query) {
            if (key == "secondeye") {
                call.secondPassword.assign(value.begin(), value.end());
                break;
            }
        }
    }
    std::erase_if(call.query, [](auto& pair) {
        if (pair.first != "secondeye") {
            return false;
        }
        SecureZero(pair.second.data(), pair.second.size());
        return true;
    });
    // Second-password keys given with this request serve only this request.
    TSecondKeyCache keys;
    const TSecondKeyCacheScope scope(keys);
    response.status = 200;
    if (route.signedIn) {
        auth_.AuthorizeApiRequest(connection, request);
    }
    call.now = env_.clock.Now();
    if (route.database != RestDatabase::None) {
        if (route.auditNames == RestAuditNames::DatabaseNameAndEntry) {
            call.audit.objectId = call.Query("entry");
        } else {
            call.audit.database = call.Query("db");
        }
    }
    try {
        if (route.refusedOnMirror && env_.data.IsMirror()) {
            // The next push would take the change back.
            throw ECVForbidden(env_.texts.Text("strMirrorTakesNoChanges"));
        }
        const auto storage = env_.data.Storage();
        WithStorageLock(route.storageLock, *storage, [&] {
            if (route.storageLock != StorageLock::None) {
                call.storage = storage.get();
            }
            WithDatabase(call, action);
        });
        // The answer waits until the changes are on disk, written once the
        // locks are free again.
        call.commit.Commit(env_.data);
    } catch (const std::exception& e) {
        // A refused request changed nothing; what a failed one changed all
        // the same (an entry whose deletion raised once it was gone) is on
        // disk before the answer too.
        call.commit.CommitWhatStays(env_.data);
        if (route.audit == RestAudit::Both) {
            call.audit.reason = e.what();
            Audit(call, 3);
        }
        throw;
    }
    if (route.audit != RestAudit::None && call.audited) {
        Audit(call, 6);
    }
    if (route.notesActivity) {
        auth_.NoteActivity(connection);
    }
}

// Whether a reader may skip the opening: the database is loaded and its
// daily expiry check is done. The opening takes the database exclusively,
// and would make every search wait for the searches before it.
bool RestKit::LoadedAndCheckedToday(const RestCall& call) {
    if (call.route.databaseLock != RestDatabaseLock::Shared) {
        return false;
    }
    const TCRVFileObject::ReadLock lock(*call.database);
    const TPassFile* data = call.database->FileData();
    return data != nullptr && std::floor(call.now) <= std::floor(data->LastExpiryCheck);
}

void RestKit::WithDatabase(RestCall& call, const Action& action) {
    const RestRoute& route = call.route;
    if (route.database == RestDatabase::None || call.storage == nullptr) {
        action(call);
        return;
    }
    TCRVServerSettingsStorage& storage = *call.storage;
    call.database = ApiDatabase(storage, call.Query("db"));
    if (route.auditNames == RestAuditNames::DatabaseNameAndEntry) {
        call.audit.database = call.database->Name();
    }
    if ((GetEffectiveRights(storage, call.connection.client.get(), *call.database, nullptr,
                            call.now) &
         route.rights) != route.rights) {
        throw ECVForbidden(SysErrorMessage(kErrAccessDenied));
    }
    if (route.database == RestDatabase::Opened && !LoadedAndCheckedToday(call)) {
        TranslateFailures([&] { OpenClientDatabase(env_.data, storage, call.database->Name()); });
    }
    switch (route.databaseLock) {
        case RestDatabaseLock::Shared: {
            const TCRVFileObject::ReadLock lock(*call.database);
            action(call);
            return;
        }
        case RestDatabaseLock::Exclusive: {
            const std::lock_guard lock(*call.database);
            action(call);
            return;
        }
        case RestDatabaseLock::None:
            action(call);
            return;
    }
}

void RestKit::Audit(const RestCall& call, int severity) const noexcept {
    env_.audit.SysLog(WithAuditFields({.user = call.connection.userName,
                                       .address = call.request.remoteAddress,
                                       .severity = severity,
                                       .eventId = call.route.auditEvent},
                                      call.audit));
}

}  // namespace cv
