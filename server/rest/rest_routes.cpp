/*
 * Holds the route table as constant data and searches it for a request. Small builders fill rows
 * from shared defaults, and FindRestRoute walks the table from the top and returns the first row
 * whose method, path and, where asked, database query fit. Order is therefore part of the meaning:
 * a narrow row must stand before a wider one that would match the same path. The table is never
 * written, so threads can search it without a lock and keep references to its rows.
 */
#include "server/rest/rest_routes.h"

#include <array>

#include "platform/text.h"
#include "server/handlers/client_request.h"
#include "server/rest/rest_api.h"
#include "server/rest/rest_paths.h"
#include "server/rest/scim_endpoints.h"

namespace cv {

namespace {

// What a signed-in reader of one database needs: its rights checked, the
// database loaded, the storage shared.
constexpr RestRoute Reader(std::string_view command, RestApiHandler handler) {
    RestRoute row;
    row.match = RestMatch::Command;
    row.version = "v1.0";
    row.name = command;
    row.handler = handler;
    row.signedIn = true;
    row.database = RestDatabase::Opened;
    row.rights = kRightAccess;
    row.databaseLock = RestDatabaseLock::Shared;
    // The envelope looks up the database and checks the rights only when the row locks the
    // storage. With None here the handler would run without either.
    row.storageLock = StorageLock::Shared;
    return row;
}

// A change: the shared operation takes the database's lock itself.
constexpr RestRoute Changer(std::string_view command, RestApiHandler handler) {
    RestRoute row = Reader(command, handler);
    // A lock taken by the envelope would still be held when the operation asks for its own.
    // Without the Shared lock the envelope also never skips the opening, so a row with an Opened
    // database goes through it on every request.
    row.databaseLock = RestDatabaseLock::None;
    row.refusedOnMirror = true;
    return row;
}

constexpr RestRoute WithAudit(RestRoute row, std::uint16_t event, RestAudit when) {
    row.auditEvent = event;
    row.audit = when;
    return row;
}

// Sets no handler: the area tells who answers. The name is found anywhere in the path, so it
// carries its slashes to match whole parts only.
constexpr RestRoute Folder(std::string_view name, RestArea area, bool atOnce) {
    RestRoute row;
    row.match = RestMatch::Holds;
    row.name = name;
    row.area = area;
    row.atOnce = atOnce;
    return row;
}

// Answered after the SCIM token is checked, like every path of the area.
constexpr RestRoute ScimResource(std::string_view resource, ScimHandler handler) {
    // Starts from the folder row to get its area, then narrows the match to one resource. A SCIM
    // path that names none of these resources falls to the plain "/scim/" row further down.
    RestRoute row = Folder("/scim/", RestArea::Scim, false);
    row.match = RestMatch::ScimResource;
    row.name = resource;
    row.scimHandler = handler;
    return row;
}

// Database, rights, locks and audit stay at none, so the handler finds call.storage and
// call.database null unless the caller adds to the row.
constexpr RestRoute Plain(RestMatch match, std::string_view version, std::string_view name,
                          RestApiHandler handler, bool signedIn) {
    RestRoute row;
    row.match = match;
    row.version = version;
    row.name = name;
    row.handler = handler;
    row.signedIn = signedIn;
    return row;
}

// The last row must keep matching any path and method, because FindRestRoute falls back to it. The
// "v1.0" catch-all stands after the "v1.0" commands, which it would otherwise hide; an unknown
// "v2.0" command goes to the last row.
constexpr std::array kRoutes{
    // "/file/" is looked for before the others, so "/scim/x/file/y" is a file.
    Folder("/file/", RestArea::Files, true),
    Folder("/temp/", RestArea::TempImages, true),
    Folder("/shared/", RestArea::SharedLinks, false),
    ScimResource("ServiceProviderConfig", &ScimEndpoints::ServiceProviderConfig),
    ScimResource("ResourceTypes", &ScimEndpoints::ResourceTypes),
    ScimResource("Schemas", &ScimEndpoints::ScimSchemas),
    ScimResource("Users", &ScimEndpoints::ScimUsers),
    ScimResource("Groups", &ScimEndpoints::ScimGroups),
    Folder("/scim/", RestArea::Scim, false),
    Plain(RestMatch::Command, "v1.0", "login", &RestApi::Login, false),
    [] {
        RestRoute row = Plain(RestMatch::Command, "v1.0", "logout", &RestApi::Logout, false);
        // The envelope would otherwise note activity for the connection after the logout handler
        // has run.
        row.notesActivity = false;
        return row;
    }(),
    Plain(RestMatch::Command, "v1.0", "oidc", &RestApi::OidcProviders, false),
    [] {
        RestRoute row = Reader("list", &RestApi::ListFolder);
        // "list" with "db=undefined" or without "db" fails this test and reaches the next row,
        // which lists the databases instead.
        row.withDatabase = true;
        return row;
    }(),
    [] {
        RestRoute row = Plain(RestMatch::Command, "v1.0", "list", &RestApi::ListDatabases, true);
        row.storageLock = StorageLock::Shared;
        row.auditEvent = 103;
        row.audit = RestAudit::OnSuccess;
        return row;
    }(),
    Reader("search", &RestApi::SearchEntries),
    WithAudit(Reader("read", &RestApi::ReadEntry), 305, RestAudit::OnSuccess),
    [] {
        RestRoute row = WithAudit(Changer("modify", &RestApi::ModifyEntry), 303, RestAudit::Both);
        row.auditNames = RestAuditNames::DatabaseNameAndEntry;
        return row;
    }(),
    WithAudit(Changer("add", &RestApi::AddEntry), 304, RestAudit::Both),
    [] {
        // The deletion loads the database itself.
        RestRoute row = Changer("delete", &RestApi::DeleteEntries);
        row.database = RestDatabase::Checked;
        return row;
    }(),
    Changer("move", &RestApi::MoveEntries),
    Plain(RestMatch::Version, "v1.0", "", &RestApi::UnknownCommand, true),
    Plain(RestMatch::Command, "v2.0", "users", &RestApi::UsersV2, true),
    Plain(RestMatch::Any, "", "", &RestApi::NoAnswer, false),
};

// The path's next part after "/", moving the path behind it.
std::string_view NextPart(std::string_view& rest) noexcept {
    // The slash before the next part is left in place for the next call: "/v1.0/list/x" gives
    // "v1.0" and leaves "/list/x", then gives "list" and leaves "/x". Text that does not start
    // with "/" ends the walk.
    if (rest.empty() || rest.front() != '/') {
        rest = {};
        return {};
    }
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    return part;
}

bool Matches(const RestRoute& row, std::string_view path) noexcept {
    switch (row.match) {
        case RestMatch::Holds:
            return AsciiContainsText(path, row.name);
        case RestMatch::ScimResource:
            return AsciiContainsText(path, "/scim/") &&
                   SameText(SplitScimPath(path).resource, row.name);
        case RestMatch::Command: {
            std::string_view rest = path;
            // The second call relies on the first having moved rest, which the left-to-right order
            // of "&&" guarantees. Further parts are ignored, so "/v1.0/list/x" matches "list" too.
            return SameText(NextPart(rest), row.version) && SameText(NextPart(rest), row.name);
        }
        case RestMatch::Version: {
            std::string_view rest = path;
            return SameText(NextPart(rest), row.version);
        }
        case RestMatch::Any:
            return true;
    }
    return false;
}

bool QueryNamesDatabase(std::string_view query) noexcept {
    try {
        // The first "db" decides, as in RestCall::Query, so the row is chosen by the same value
        // the envelope later looks up.
        for (const auto& [key, value] : ParseQuery(query)) {
            if (key == "db") {
                return NamesDatabase(value);
            }
        }
    } catch (const std::exception&) {
        // The envelope refuses the query when it reads it.
    }
    return false;
}

}  // namespace

std::span<const RestRoute> RestRoutes() noexcept {
    return kRoutes;
}

bool NamesDatabase(std::string_view db) noexcept {
    return !db.empty() && !SameText(db, "undefined") && !SameText(db, "null");
}

const RestRoute& FindRestRoute(std::string_view method, std::string_view path,
                               std::string_view query) noexcept {
    for (const RestRoute& row : kRoutes) {
        // The query is parsed last, and only for a row whose path already fits. The method is
        // compared exactly, with letter case.
        if ((row.method.empty() || row.method == method) && Matches(row, path) &&
            (!row.withDatabase || QueryNamesDatabase(query))) {
            return row;
        }
    }
    return kRoutes.back();
}

}  // namespace cv
