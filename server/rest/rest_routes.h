#pragma once
// The one table of REST routes: which path reaches which handler, and what
// the envelope (rest_kit.h) does around an API handler: sign-in, the
// database and the rights it needs, the locks, the audit lines. A new route
// is one row here and its handler; a path without a row of its own ends at
// the API's catch-all rows.

#include <cstdint>
#include <span>
#include <string_view>

#include "common/wire/request_codes.h"

namespace cv {

class RestApi;
struct RestCall;
class ScimEndpoints;
struct ScimCall;
struct ScimAnswer;

// Who answers a route.
enum class RestArea : std::uint8_t { Files, TempImages, SharedLinks, Scim, Api };

// How a row's path is matched, ASCII letters in any case.
enum class RestMatch : std::uint8_t {
    // The path holds the name anywhere ("/file/").
    Holds,
    // The path holds "/scim/" and names the resource (rest_paths.h).
    ScimResource,
    // The path is "/" version "/" name, the name followed by nothing or "/".
    Command,
    // The path starts with "/" version "/" (name empty) or with "/" version,
    // whatever follows; the version's catch-all.
    Version,
    // Any path; the last row.
    Any,
};

// A row's database: none, the one the query's "db" names with the row's
// rights checked, or that one loaded as well.
enum class RestDatabase : std::uint8_t { None, Checked, Opened };
// What the handler holds of the database while it runs: readers share it.
enum class RestDatabaseLock : std::uint8_t { None, Shared, Exclusive };

// Which audit lines the envelope writes with the row's event.
enum class RestAudit : std::uint8_t { None, OnSuccess, Both };
// How those lines name what the request is about: the database by the
// query's id, or by its name once found (none before) with the query's
// entry, as the entry changes have always been logged.
enum class RestAuditNames : std::uint8_t { DatabaseId, DatabaseNameAndEntry };

using RestApiHandler = void (RestApi::*)(RestCall&);
using ScimHandler = ScimAnswer (ScimEndpoints::*)(const ScimCall&);

struct RestRoute {
    RestMatch match = RestMatch::Any;
    std::string_view version;
    std::string_view name;
    RestArea area = RestArea::Api;
    // Empty: any of the methods the road checks (GET, POST, PUT, DELETE,
    // PATCH).
    std::string_view method;
    // Only when the query names a database ("db" set, not "undefined" or
    // "null").
    bool withDatabase = false;
    // Answered on the connection's thread: no handler that may wait.
    bool atOnce = false;
    RestApiHandler handler = nullptr;
    // A SCIM resource's handler; null on the SCIM row that takes the paths
    // naming no resource it knows.
    ScimHandler scimHandler = nullptr;
    // The bearer token (or the sign-in's header pair) is needed.
    bool signedIn = false;
    RestDatabase database = RestDatabase::None;
    std::uint32_t rights = 0;
    RestDatabaseLock databaseLock = RestDatabaseLock::None;
    StorageLock storageLock = StorageLock::None;
    std::uint16_t auditEvent = 0;
    RestAudit audit = RestAudit::None;
    RestAuditNames auditNames = RestAuditNames::DatabaseId;
    // The answer renews the sign-in's idle limit.
    bool notesActivity = true;
    // Changes what a mirror takes from its principal only.
    bool refusedOnMirror = false;
};

// The row of a request: the first that matches. Never null (the last row
// takes any path). The query is the text after "?", as sent.
const RestRoute& FindRestRoute(std::string_view method, std::string_view path,
                               std::string_view query) noexcept;

// Every row, in the order they are tried.
std::span<const RestRoute> RestRoutes() noexcept;

// Whether a "db" query value names a database (the web client sends
// "undefined" or "null" for none).
bool NamesDatabase(std::string_view db) noexcept;

}  // namespace cv
