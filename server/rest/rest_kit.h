#pragma once
// The envelope of every API route, read from its row (rest_routes.h) as the
// handler kit reads the request table for the wire: the API headers, the
// web-client switch, the second password, the sign-in, the database and the
// access check, the storage and database locks, the handler, then the
// success or failure audit line and the renewed idle limit. A handler sees
// only what its row asked for and raises a REST failure (rest_errors.h) to
// fail.

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model/file_objects.h"
#include "platform/datetime.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/secure.h"
#include "server/handlers/client_request.h"
#include "server/handlers/entries.h"
#include "server/handlers/handler_kit.h"
#include "server/rest/http_message.h"
#include "server/rest/rest_errors.h"
#include "server/rest/rest_paths.h"
#include "server/rest/rest_routes.h"
#include "server/store/commit/request_commit.h"

namespace cv {

class RestAuth;
class TCRVServerSettingsStorage;
struct HandlerEnv;

// The content-security policy of every API answer.
inline constexpr std::string_view kApiContentPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; frame-ancestors 'none'";

// The failures of the shared operations in the API's terms: a missing right
// is 403, an unknown database or entry 404, a refused request 400; other
// messages reach the client as they are.
template <class Work>
void TranslateFailures(Work&& work) {
    try {
        work();
    } catch (const EOSError& e) {
        switch (e.Code()) {
            case kErrAccessDenied:
                throw ECVForbidden(e.what());
            case kErrFileNotFound:
            case kErrInvalidName:
            case kErrEntryNotFound:
            case kErrInvalidOid:
                throw ECVNotFound(e.what());
            default:
                throw ECVBadRequest(e.what());
        }
    } catch (const ECVBadRequest&) {
        throw;
    } catch (const ECVForbidden&) {
        throw;
    } catch (const ECVNotFound&) {
        throw;
    } catch (const ELockTimeout&) {
        throw;
    } catch (const Exception& e) {
        throw ECVInternal(e.what());
    }
}

// The database object with the ID; 404 with the text of error 123. The
// caller holds the storage's lock.
std::shared_ptr<TCRVFileObject> ApiDatabase(TCRVServerSettingsStorage& storage,
                                            std::string_view id);

// One API request as its handler sees it.
struct RestCall {
    RestConnection& connection;
    const RestRequest& request;
    RestResponse& response;
    const RestRoute& route;
    const RequestPath& path;
    std::vector<std::pair<std::string, std::string>> query;
    SecureString secondPassword;
    TDateTime now = 0;
    // Held under the row's storage lock while the handler runs; null for a
    // row without one.
    TCRVServerSettingsStorage* storage = nullptr;
    // The row's database, its rights checked (and loaded when the row says
    // so); null for a row without one.
    std::shared_ptr<TCRVFileObject> database;
    // The audit line's fields; they start as the row's audit names say.
    AuditFields audit;
    // False: this answer needs no success line (the row's audit aside).
    bool audited = true;
    // What the handler changed; the kit commits it before the answer.
    RequestCommit commit;

    // The first value of the query parameter; empty when there is none.
    std::string Query(std::string_view name) const;
    std::string_view SecondPassword() const {
        return {secondPassword.data(), secondPassword.size()};
    }
    EntryAsker Asker() { return {connection.client, request.remoteAddress, &commit}; }
};

class RestKit {
  public:
    using Action = std::function<void(RestCall&)>;

    // Both must outlive the kit.
    RestKit(HandlerEnv& env, RestAuth& auth) : env_(env), auth_(auth) {}

    // Runs the row's steps around the action; a failure escapes as it was
    // raised (the road answers it), after its audit line.
    void Run(RestConnection& connection, const RestRequest& request, const RequestPath& path,
             RestResponse& response, const RestRoute& route, const Action& action);

  private:
    void WithDatabase(RestCall& call, const Action& action);
    static bool LoadedAndCheckedToday(const RestCall& call);
    void Audit(const RestCall& call, int severity) const noexcept;

    HandlerEnv& env_;
    RestAuth& auth_;
};

}  // namespace cv
