/*
 * Answers SCIM provisioning requests from the server's store of users and groups.
 * HandleScimRequest checks the bearer token, splits the path, calls the route's handler through a
 * member pointer and turns its answer or exception into the HTTP response. Reads hold the storage
 * lock shared while they build resources. Writes pass through Change, whose create, patch and
 * delete methods take that lock exclusively, check, name what they alter in SettingsChanges and
 * alter it; the commit follows once they return. InScope limits the accounts and groups these
 * requests can see or change to those of the configured provider.
 */
#include "server/rest/scim_endpoints.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/outside_json.h"
#include "common/passfile/utils.h"
#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "server/handlers/accounts.h"
#include "server/handlers/group_requests.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/signin.h"
#include "server/rest/rest_errors.h"
#include "server/store/commit/request_commit.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/server_data.h"

namespace cv {

namespace {

// The MirrorRole setting at which RefuseOnMirror turns changes away; reads do not look at it.
constexpr int kScimMirrorRole = 2;
// Addresses a report names at most; the count covers all of them.
constexpr std::size_t kMaxReportedAddresses = 256;
// Addresses the log line spells out before it ends in an ellipsis; the set itself may hold up to
// kMaxReportedAddresses.
constexpr std::size_t kListedAddresses = 20;
constexpr std::string_view kScimActor = "SCIM";
// Change and the handlers choose among these four by kind and operation. A creation and a patch
// share the "saved" event; a deletion has its own, also when it is refused.
constexpr std::uint16_t kEventUserSaved = 608;
constexpr std::uint16_t kEventUserDeleted = 610;
constexpr std::uint16_t kEventGroupSaved = 606;
constexpr std::uint16_t kEventGroupDeleted = 611;

// Sets the status explicitly while the text comes from the system error code. Being noreturn, it
// can end a handler without a return statement after it.
[[noreturn]] void RaiseScim(int status, std::uint32_t error, std::string_view scimType = {}) {
    throw EScimError(status, scimType, SysErrorMessage(error));
}

// The answer to a failure: its status, scimType and the text for the client.
struct ScimFailure {
    int status = 500;
    std::string scimType;
    std::string detail;
    bool logged = false;  // the detail is the administrator's, not the client's
};

// The order of the checks matters: an EScimError already carries its status, a known system code
// is mapped next, and only then does ApiStatusOf decide. An EOSError with kErrGroupExists, for
// instance, becomes 409 with "uniqueness".
ScimFailure ScimFailureOf(const std::exception& error) {
    if (const auto* scim = dynamic_cast<const EScimError*>(&error)) {
        return {scim->Status(), scim->ScimType(), scim->what()};
    }
    if (const auto* os = dynamic_cast<const EOSError*>(&error)) {
        switch (os->Code()) {
            case kErrUserExists:
            case kErrGroupExists:
                return {409, "uniqueness", os->what()};
            case kErrNoSuchUser:
            case kErrNoSuchGroup:
                return {404, "", os->what()};
            case kErrAccessDenied:
            case kErrNotSupported:
            case kErrSpecialAccount:
                return {403, "", os->what()};
            case kErrInvalidParameter:
                return {400, "invalidValue", os->what()};
            // Other codes are not failures of their own here; they fall through to ApiStatusOf
            // below.
            default:
                break;
        }
    }
    const ApiStatus api = ApiStatusOf(error);
    if (api.status != 500) {
        return {api.status, "", error.what()};
    }
    // Setting `logged` makes HandleScimRequest write this text to the server log and send the
    // client a fixed phrase instead.
    return {500, "", error.what(), true};
}

nlohmann::json ParseScimBody(std::string_view body) {
    // Discard reports a syntax error through is_discarded() rather than an exception. Valid JSON
    // that is an array or a plain value gets the same 400, so callers may treat the result as an
    // object.
    nlohmann::json parsed = ParseOutsideJson(body, JsonFailure::Discard);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw EScimError(400, "invalidSyntax", "The request body must be a JSON object.");
    }
    return parsed;
}

std::size_t ScimNumber(std::string_view text, std::size_t fallback) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "12" gives 12, while "12x", "-5", an empty text or a
    // value too large for size_t gives the fallback.
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

struct ScimListQuery {
    std::optional<ScimFilter> filter;
    std::size_t startIndex = 1;
    std::size_t count = kScimMaxResults;
};

// The query of a list; nameAttribute: the attribute that holds the name of
// the resources listed. A filter is checked whole here, so that its answer
// does not depend on what the list holds.
ScimListQuery ReadScimListQuery(std::string_view query, std::string_view nameAttribute) {
    ScimListQuery list;
    // Each piece between ampersands is decoded on its own, so a decoding failure can be tied to
    // the parameter it came from. For "filter=x&count=5" the first round handles the filter and
    // the second the count.
    for (std::string_view rest = query; !rest.empty();) {
        const std::size_t end = rest.find('&');
        const std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::vector<std::pair<std::string, std::string>> pairs;
        try {
            pairs = ParseQuery(part);
        } catch (const ECVBadRequest&) {
            // A control character the decoding refuses is a filter's fault
            // when it is in the filter.
            if (SameText(part.substr(0, part.find('=')), "filter")) {
                throw EScimError(400, "invalidFilter", "The filter holds a control character.");
            }
            throw;
        }
        for (const auto& [name, value] : pairs) {
            if (SameText(name, "filter")) {
                // When the filter is given more than once, the last one holds, though each is
                // checked.
                list.filter = ParseScimFilter(value);
                // These names are matched exactly in lower case, so "externalid" is the spelling
                // the parser has to deliver for externalId.
                const std::string& attribute = list.filter->attribute;
                if (attribute != "id" && attribute != "externalid" && attribute != nameAttribute &&
                    attribute != "displayname") {
                    throw EScimError(400, "invalidFilter",
                                     "Filtering by " + attribute + " is not supported.");
                }
            } else if (SameText(name, "startIndex")) {
                // Positions count from 1. Zero or unreadable text becomes 1, which ScimPage relies
                // on when it subtracts one.
                list.startIndex = std::max<std::size_t>(1, ScimNumber(value, 1));
            } else if (SameText(name, "count")) {
                // A negative count asks for none, as zero does.
                const std::string_view text = value;
                // Examples: "-5" gives 0, "abc" and a lone "-" give kScimMaxResults, and a larger
                // number is cut down to kScimMaxResults. A count of 0 still yields the total, with
                // an empty page.
                list.count = text.starts_with('-') && text.size() > 1 &&
                                     std::all_of(text.begin() + 1, text.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; })
                                 ? 0
                                 : std::min(ScimNumber(value, kScimMaxResults), kScimMaxResults);
            }
        }
    }
    return list;
}

// Whether the object passes the filter; attributes: the names the resources
// of its kind support.
bool ScimMatches(const std::optional<ScimFilter>& filter, std::string_view id,
                 std::string_view externalId, std::string_view name, std::string_view nameAttribute,
                 std::string_view displayName) {
    if (!filter) {
        return true;
    }
    if (filter->attribute == "id") {
        // IDs compare without regard to case, while the external ID below has to match exactly.
        return SameText(id, filter->value);
    }
    if (filter->attribute == "externalid") {
        return externalId == filter->value;
    }
    // The name is found as its uniqueness compares it: a provider that looks
    // up a name before it makes one finds what a POST would refuse.
    if (filter->attribute == nameAttribute) {
        return SameObjectName(name, filter->value);
    }
    // Reached for users only: with groups, nameAttribute is itself "displayname", so the branch
    // above has already answered with the name comparison.
    if (filter->attribute == "displayname") {
        return SameText(displayName, filter->value);
    }
    // ReadScimListQuery admits exactly the names handled above, so its filters do not get here. A
    // new filter attribute has to be added in both functions, or a list would fail only once it
    // holds an object to test.
    throw EScimError(400, "invalidFilter",
                     "Filtering by " + filter->attribute + " is not supported.");
}

// One page of the matching resources.
ScimAnswer ScimPage(std::vector<nlohmann::ordered_json> matched, const ScimListQuery& query) {
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    // With startIndex 3, count 2 and five matches, the loop takes indexes 2 and 3, and the answer
    // still reports a total of five. A start beyond the end gives an empty page with the true
    // total. startIndex must be at least 1, or the subtraction would wrap around.
    for (std::size_t i = query.startIndex - 1; i < matched.size() && resources.size() < query.count;
         ++i) {
        resources.push_back(std::move(matched[i]));
    }
    return {200, ScimListResponse(std::move(resources), matched.size(), query.startIndex)};
}

// The endpoints of the protocol this server does not offer: bulk changes,
// the signed-in subject's alias and searches by POST.
bool IsScimNotOffered(const ScimPath& split) {
    // ".search" is looked for in both places because it can follow the base path directly or
    // follow a collection, as in "Users/.search".
    return SameText(split.resource, "Bulk") || SameText(split.resource, "Me") ||
           SameText(split.resource, ".search") || SameText(split.id, ".search");
}

// The address of a collection's resources: "https://host/scim/v2/Users/" for
// the request's host, or the path alone when the request named no host that
// reads as one.
std::string ScimResourceBase(const RestRequest& request, std::string_view path,
                             std::string_view resource, std::string_view kind) {
    // The prefix length is the distance between two pointers, so `resource` must be a view into
    // `path` and not a copy. For "/scim/v2/Users/42" with the resource "Users", the prefix is
    // "/scim/v2/".
    const std::string_view prefix =
        resource.empty() ? path
                         : path.substr(0, static_cast<std::size_t>(resource.data() - path.data()));
    std::string base(prefix);
    // An empty resource makes the prefix the whole path, which may lack the closing slash.
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    base.append(kind).append("/");
    const std::string_view host = TrimText(request.Header("Host"));
    // The Host header is the client's own text and ends up in the addresses sent back. Only
    // letters, digits and the punctuation of names, ports and bracketed IPv6 addresses are
    // accepted, in at most 255 characters; otherwise the address stays relative to the host.
    const bool plain =
        !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                   std::string_view(".-:[]").find(c) != std::string_view::npos;
        });
    return plain ? "https://" + std::string(host) + base : base;
}

// Each user or group resource of the answer (one, or a list's) tells where
// it is.
void PutScimLocations(nlohmann::ordered_json& body, const RestRequest& request,
                      std::string_view path, std::string_view resource) {
    // Items without a string id and a meta object are left as they are, as are those of another
    // resourceType. That lets the caller pass any successful answer, including schemas and the
    // provider configuration.
    const auto put = [&](nlohmann::ordered_json& item) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string() ||
            !item.contains("meta") || !item["meta"].is_object()) {
            return;
        }
        const std::string type = item["meta"].value("resourceType", "");
        if (type != "User" && type != "Group") {
            return;
        }
        // The item's own type picks the collection, not the requested path, so the address is
        // right whatever collection was asked for.
        item["meta"]["location"] =
            ScimResourceBase(request, path, resource, type == "User" ? "Users" : "Groups") +
            item["id"].get<std::string>();
    };
    // A single resource is handled by the first call. A list is passed over there and its entries
    // are handled by the loop.
    put(body);
    if (body.is_object() && body.contains("Resources") && body["Resources"].is_array()) {
        for (nlohmann::ordered_json& item : body["Resources"]) {
            put(item);
        }
    }
}

bool IsScimBuiltInAdmin(std::string_view id) {
    return SameText(id, AdminUserID);
}

}  // namespace

void ScimEndpoints::HandleScimRequest(const RestRoute& route, RestConnection& /*connection*/,
                                      const RestRequest& request, const RequestPath& path,
                                      RestResponse& response) {
    // Both live outside the try block because the code after it needs them: the answer for the
    // response, the split path for the locations.
    ScimAnswer answer;
    ScimPath split;
    try {
        // Comes before the path is looked at, so a caller without the token gets 401 for every
        // path and learns nothing about which ones exist.
        Authenticate(request);
        split = SplitScimPath(path.path);
        if (split.resource.empty()) {
            RaiseScim(400, kErrBadPathName, "invalidPath");
        }
        // Tested before the missing handler below, so that a bulk request is answered 501 rather
        // than 400.
        if (IsScimNotOffered(split)) {
            RaiseScim(501, kErrNotSupported);
        }
        if (split.more) {
            RaiseScim(404, kErrBadPathName);
        }
        if (route.scimHandler == nullptr) {
            RaiseScim(400, kErrBadPathName, "invalidPath");
        }
        // Handlers return an answer or throw; a refusal by exception is translated in the catch
        // block, so they need not build error bodies.
        answer = (this->*route.scimHandler)(
            ScimCall{request.method, split.id, path.query, request.body, request.remoteAddress});
    } catch (const std::exception& error) {
        ScimFailure failure = ScimFailureOf(error);
        if (failure.logged) {
            env_.log.LogMessage("SCIM request failed: " + failure.detail, EventType::Warning,
                                EventCategory::Server, kEventIdWarning);
            failure.detail = "Internal Server Error";
        }
        answer.status = failure.status;
        answer.body = ScimErrorBody(failure.status, failure.scimType, failure.detail);
        // HTTP requires a 401 answer to name the scheme the client should use.
        if (failure.status == 401) {
            response.SetHeader("WWW-Authenticate", "Bearer realm=\"SCIM\"");
        }
    }
    // Error bodies and the null body of a deletion carry no resource, so they are left out.
    if (answer.status < 300 && !answer.body.is_null()) {
        PutScimLocations(answer.body, request, path.path, split.resource);
    }
    response.status = answer.status;
    response.reason.clear();
    // The delete handlers return a null body with 204, a status that allows no content; a
    // Content-Type left on the response would describe nothing.
    if (answer.body.is_null()) {
        response.body.clear();
        response.RemoveHeader("Content-Type");
    } else {
        // The replace handler substitutes invalid UTF-8, for example in a stored name. The default
        // handler would throw, and this call is outside the try block above.
        response.body =
            answer.body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        response.SetHeader("Content-Type", kScimContentType);
    }
    // Looking up "meta" may add a null entry to the body, which has no effect on the response
    // because the text was produced above. Without a location, the address is the request path
    // plus the new id.
    if (answer.status == 201 && answer.body.contains("id")) {
        // The new resource's address, as its meta tells it.
        const nlohmann::ordered_json& meta = answer.body["meta"];
        response.SetHeader(
            "Location", meta.is_object() && meta.contains("location")
                            ? meta["location"].get<std::string>()
                            : std::string(path.path) + "/" + answer.body["id"].get<std::string>());
    }
    // Directory data: no copy on the way.
    response.SetHeader("Cache-Control", "no-store");
}

void ScimEndpoints::Authenticate(const RestRequest& request) {
    const SecureString& token = env_.settings.ScimToken;
    // A token that is empty or too short switches provisioning off altogether. This refusal is not
    // counted as a wrong token and is not reported to the IP checker, since no presented token
    // could have been right.
    if (token.size() < kMinTokenLength) {
        throw EScimError(401, "", "Directory provisioning is not enabled on this server.");
    }
    // The scheme compares without regard to case. A header of just "Bearer " is trimmed to six
    // characters, shorter than the seven-character scheme, and so counts as no token.
    std::string_view presented = TrimText(request.Header("Authorization"));
    constexpr std::string_view kScheme = "Bearer ";
    const bool bearer =
        presented.size() > kScheme.size() && SameText(presented.substr(0, kScheme.size()), kScheme);
    presented = bearer ? TrimText(presented.substr(kScheme.size())) : std::string_view{};
    // Equal-length digests, compared in constant time, so neither the
    // token's length nor its first difference shows in the timing.
    const std::string expected = PassHashOf(std::string_view(token));
    const std::string given = PassHashOf(presented);
    // A missing scheme is refused on its own account, whatever the digest comparison would give.
    // Each refusal goes to the IP checker and to the throttled log report before the 401 is
    // thrown.
    if (!bearer || CRYPTO_memcmp(expected.data(), given.data(), expected.size()) != 0) {
        env_.ipChecker.LoginFailed(request.remoteAddress);
        CountWrongToken(request.remoteAddress);
        throw EScimError(401, "", "The bearer token is missing or wrong.");
    }
}

void ScimEndpoints::CountWrongToken(std::string_view address) {
    // Keeps a client that retries with a stale token from flooding the log. The first wrong token
    // is reported at once; those within kWrongTokenWindow are only counted, and the first one
    // after it reports them all. With 40 inside the window, that next report says 41. No timer
    // runs, so counted attempts wait until another wrong token arrives.
    const TDateTime now = env_.clock.Now();
    std::size_t count = 0;
    std::set<std::string> addresses;
    {
        const std::lock_guard lock(wrongTokensMutex_);
        ++wrongTokens_;
        // The set stops growing at its limit, which bounds the memory many addresses can take; the
        // count above goes on.
        if (wrongTokenAddresses_.size() < kMaxReportedAddresses) {
            wrongTokenAddresses_.emplace(address);
        }
        // Zero means nothing has been reported yet, so the very first wrong token skips the window
        // test.
        if (wrongTokensReported_ != 0 && now - wrongTokensReported_ < kWrongTokenWindow) {
            return;
        }
        wrongTokensReported_ = now;
        // Count and addresses are taken and reset together under the lock, so no attempt appears
        // in two reports. Text building and logging follow outside it and do not hold up other
        // refused requests.
        count = std::exchange(wrongTokens_, 0);
        addresses = std::exchange(wrongTokenAddresses_, {});
    }
    std::string listed;
    std::size_t shown = 0;
    for (const std::string& one : addresses) {
        // After 20 addresses the 21st is replaced by ", ..." and the loop ends. The number passed
        // to the text is still the size of the whole set.
        if (shown++ == kListedAddresses) {
            listed += ", ...";
            break;
        }
        listed += (listed.empty() ? "" : ", ") + one;
    }
    env_.log.LogMessage(
        TSignIn::FormatText(env_.texts.Text("strScimWrongTokens"),
                            {std::to_string(count), std::to_string(addresses.size()), listed}),
        EventType::Warning, EventCategory::Server, kEventIdWarning);
}

bool ScimEndpoints::InScope(const TCrvAdObject& object) const {
    // Both conditions are needed: OIDC sign-in among the object's modes, and the configured
    // provider as its tenant. The handlers answer for anything else as if it did not exist, so
    // local accounts stay out of the directory's reach.
    return (object.AuthMode() & amOidc) != 0 &&
           SameText(object.TenantId(), env_.settings.ScimProvider);
}

void ScimEndpoints::RefuseOnMirror() const {
    // Change calls this inside its try block, so a refused change on a mirror leaves an audit
    // record too.
    if (env_.settings.MirrorRole == kScimMirrorRole) {
        RaiseScim(403, kErrNotSupported);
    }
}

void ScimEndpoints::Audit(std::string_view address, std::uint16_t eventId, int severity,
                          std::string_view objectId, std::string_view objectName,
                          std::string_view reason) const {
    // The actor is fixed, since no signed-in user stands behind these requests. Callers pass
    // severity 6 for a completed change and 3 for a failed one, with the reason.
    env_.audit.SysLog({.user = kScimActor,
                       .address = address,
                       .facility = 1,
                       .severity = severity,
                       .eventId = eventId,
                       .objectId = objectId,
                       .objectName = objectName,
                       .reason = reason});
}

std::vector<ScimReference> ScimEndpoints::GroupsOf(const TCRVServerSettingsStorage& storage,
                                                   const TCrvAdObject& object) const {
    std::vector<ScimReference> groups;
    // The caller must hold the storage lock. Ids that no longer name a group, and groups outside
    // the provider's scope, are left out of the answer without an error.
    for (const std::string& id : object.MemberOfGroups()) {
        if (const auto group = storage.Groups().FindByID(id); group && InScope(*group)) {
            groups.push_back({group->ID(), group->Name()});
        }
    }
    return groups;
}

std::vector<ScimReference> ScimEndpoints::MembersOf(const TCRVServerSettingsStorage& storage,
                                                    std::string_view groupId) const {
    std::vector<ScimReference> members;
    // Membership is stored on the member, not on the group, so finding a group's members means
    // walking all users and groups. The caller holds the storage lock for the whole walk; listing
    // groups repeats it for each match.
    const auto add = [&](const TCrvAdObject& object) {
        const auto& memberOf = object.MemberOfGroups();
        if (InScope(object) &&
            std::any_of(memberOf.begin(), memberOf.end(),
                        [&](const std::string& id) { return SameText(id, groupId); })) {
            members.push_back({object.ID(), object.Name()});
        }
    };
    for (const TCRVUserObject& user : storage.Users()) {
        add(user);
    }
    for (const TCRVGroupObject& group : storage.Groups()) {
        add(group);
    }
    return members;
}

ScimAnswer ScimEndpoints::ServiceProviderConfig(const ScimCall& /*call*/) {
    return {200, ScimServiceProviderConfig()};
}

ScimAnswer ScimEndpoints::ResourceTypes(const ScimCall& /*call*/) {
    nlohmann::ordered_json types = ScimResourceTypes();
    // Taken before the move below, after which the size of `types` would no longer be dependable.
    const std::size_t count = types.size();
    return {200, ScimListResponse(std::move(types), count, 1)};
}

ScimAnswer ScimEndpoints::ScimSchemas(const ScimCall& call) {
    const std::string_view id = call.id;
    // Without an id both schemas are listed, and the total of 2 has to follow the array if a
    // schema is added. With an id, the two known schema ids are matched regardless of case and
    // anything else is 404.
    if (id.empty()) {
        nlohmann::ordered_json schemas = nlohmann::ordered_json::array(
            {ScimUserSchemaDocument(), ScimSchemaDocument(TCRVGroupObject::Schema())});
        return {200, ScimListResponse(std::move(schemas), 2, 1)};
    }
    if (SameText(id, TCRVUserObject::kSchemaId)) {
        return {200, ScimUserSchemaDocument()};
    }
    if (SameText(id, TCRVGroupObject::kSchemaId)) {
        return {200, ScimSchemaDocument(TCRVGroupObject::Schema())};
    }
    RaiseScim(404, kErrEntryNotFound);
}

ScimAnswer ScimEndpoints::ScimUsers(const ScimCall& call) {
    // Every method but GET goes to Change, which also refuses those it does not know.
    if (call.method != "GET") {
        return Change(ScimKind::Users, call);
    }
    if (call.id.empty()) {
        return List(ScimKind::Users, call.query);
    }
    const auto storage = env_.data.Storage();
    // Shared, so reads can run side by side while the change methods, which lock exclusively,
    // wait.
    const std::shared_lock lock(*storage);
    const auto user = storage->Users().FindByID(call.id);
    // An account outside the scope gets the same answer as a missing one, so its existence is not
    // revealed.
    if (user == nullptr || !InScope(*user)) {
        RaiseScim(404, kErrNoSuchUser);
    }
    // Taken after the storage lock, the order the other methods here use as well; reversing it in
    // one place could deadlock. It keeps the fields consistent while the resource is built.
    const std::lock_guard userLock(*user);
    return {200, ScimUserResource(*user, GroupsOf(*storage, *user))};
}

ScimAnswer ScimEndpoints::ScimGroups(const ScimCall& call) {
    if (call.method != "GET") {
        return Change(ScimKind::Groups, call);
    }
    if (call.id.empty()) {
        return List(ScimKind::Groups, call.query);
    }
    const auto storage = env_.data.Storage();
    const std::shared_lock lock(*storage);
    const auto group = storage->Groups().FindByID(call.id);
    if (group == nullptr || !InScope(*group)) {
        RaiseScim(404, kErrNoSuchGroup);
    }
    // No lock on the group itself is taken here: PatchGroup alters groups under the exclusive
    // storage lock, which the shared lock above keeps out.
    return {200, ScimGroupResource(*group, MembersOf(*storage, group->ID()))};
}

ScimAnswer ScimEndpoints::Change(ScimKind kind, const ScimCall& call) {
    // The method and the presence of an id together decide: POST needs none, PATCH and DELETE need
    // one. Exactly one of the three flags is true beyond the check below.
    const bool create = call.method == "POST" && call.id.empty();
    const bool change = call.method == "PATCH" && !call.id.empty();
    const bool remove = call.method == "DELETE" && !call.id.empty();
    if (!create && !change && !remove) {
        // A replacement by PUT is not offered: changes come as PATCH.
        if (call.method == "PUT") {
            RaiseScim(501, kErrNotSupported);
        }
        // POST to a single resource is 400. Any other unsupported combination, such as DELETE on a
        // whole collection, is 405.
        RaiseScim(call.method == "POST" ? 400 : 405, kErrBadCommand);
    }
    const bool users = kind == ScimKind::Users;
    // From here on every failure is audited and rethrown, and HandleScimRequest turns it into the
    // answer. The method refusals above happen earlier and leave no audit record.
    try {
        RefuseOnMirror();
        ScimAnswer answer;
        // Collects what the handler records in `changes`. Commit is reached only when the handler
        // has returned, so a request that throws before then is not committed.
        RequestCommit commit;
        SettingsChanges& changes = commit.Settings();
        if (create) {
            const nlohmann::json body = ParseScimBody(call.body);
            answer = users ? CreateUser(body, call.address, changes)
                           : CreateGroup(body, call.address, changes);
        } else if (change) {
            const nlohmann::json body = ParseScimBody(call.body);
            answer = users ? PatchUser(call.id, body, call.address, changes)
                           : PatchGroup(call.id, body, call.address, changes);
        } else {
            answer = users ? DeleteUser(call.id, call.address, changes)
                           : DeleteGroup(call.id, call.address, changes);
        }
        // On disk before the answer, as a console's change is.
        try {
            // The handler's exclusive storage lock ended with its return, so this request no
            // longer holds it while the commit runs.
            commit.Commit(env_.data);
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& refused) {
            // Wrapping fixes the status at 500; otherwise a system code from the commit could be
            // read as a missing user or a name conflict. As an EScimError, its text also reaches
            // the client instead of the generic phrase.
            throw EScimError(500, {}, refused.what());
        }
        return answer;
    } catch (const std::exception& error) {
        const std::uint16_t eventId = users ? (remove ? kEventUserDeleted : kEventUserSaved)
                                            : (remove ? kEventGroupDeleted : kEventGroupSaved);
        // For a failed creation the object id is empty, because the request named none.
        Audit(call.address, eventId, 3, call.id, {}, error.what());
        throw;
    }
}

ScimAnswer ScimEndpoints::List(ScimKind kind, std::string_view query) {
    // The query is read before the storage lock is taken, so a malformed filter is refused without
    // holding up writers. Users are named by "username", groups by "displayname".
    const ScimListQuery list =
        ReadScimListQuery(query, kind == ScimKind::Users ? "username" : "displayname");
    const auto storage = env_.data.Storage();
    const std::shared_lock lock(*storage);
    std::vector<nlohmann::ordered_json> matched;
    if (kind == ScimKind::Users) {
        for (TCRVUserObject& account : storage->Users()) {
            const std::lock_guard userLock(account);
            // The scope is tested first, so the filter only sees the provider's own accounts. The
            // stored AzureId plays the part of SCIM's externalId.
            if (InScope(account) && ScimMatches(list.filter, account.ID(), account.AzureId(),
                                                account.Name(), "username", account.FullName())) {
                matched.push_back(ScimUserResource(account, GroupsOf(*storage, account)));
            }
        }
    } else {
        for (const TCRVGroupObject& group : storage->Groups()) {
            // A group has a single name, so it is passed both as the name and as the display name.
            if (InScope(group) && ScimMatches(list.filter, group.ID(), group.AzureId(),
                                              group.Name(), "displayname", group.Name())) {
                matched.push_back(ScimGroupResource(group, MembersOf(*storage, group.ID())));
            }
        }
    }
    // Paging comes last because the answer reports the number of all matches. Even a page of one
    // therefore builds the resource of every match.
    return ScimPage(std::move(matched), list);
}

ScimAnswer ScimEndpoints::CreateUser(const nlohmann::json& body, std::string_view address,
                                     SettingsChanges& changes) {
    // Parsing happens before the lock, so a bad body never blocks other requests. The parser must
    // refuse a body without userName, since the optional is dereferenced below without a test.
    const ScimUserChanges asked = ParseScimUser(body);
    const std::string provider = env_.settings.ScimProvider;
    const auto storage = env_.data.Storage();
    const std::unique_lock lock(*storage);
    const std::string externalId = asked.externalId.value_or(std::string());
    // Only a non-empty externalId has to be unique within the provider, so any number of users may
    // come without one.
    if (!externalId.empty() && storage->Users().FindByAzureId(provider, externalId) != nullptr) {
        throw EScimError(409, "uniqueness", "A user with this externalId exists.");
    }
    auto user = std::make_shared<TCRVUserObject>();
    user->SetName(*asked.userName);
    user->SetFullName(asked.displayName.value_or(std::string()));
    user->SetEmail(asked.email.value_or(std::string()));
    user->SetAzureId(externalId);
    // Tenant and sign-in mode together put the new user in scope; without either, later requests
    // could not find the account they created.
    user->SetTenantId(provider);
    user->SetAuthMode(amOidc);
    // A missing "active" means enabled; only an explicit false creates the account disabled.
    user->SetDisabled(!asked.active.value_or(true));
    const TDateTime now = env_.clock.Now();
    user->SetCreated(now);
    user->SetLastModified(now);
    // Receives `changes` along with the storage; this method makes no Changing call of its own.
    accounts_.AddAccount(*storage, user, changes);
    Audit(address, kEventUserSaved, 6, user->ID(), user->Name());
    accounts_.ReportAccountSaved(nullptr, true, user->Name(), true);
    // A new account has been put into no group here, so the list of groups is simply empty.
    return {201, ScimUserResource(*user, {})};
}

ScimAnswer ScimEndpoints::PatchUser(std::string_view id, const nlohmann::json& body,
                                    std::string_view address, SettingsChanges& record) {
    // Each field is optional: an absent one leaves the stored value alone, while one that is
    // present but empty overwrites it.
    const ScimUserChanges changes = ParseScimUserPatch(body);
    const std::string provider = env_.settings.ScimProvider;
    const auto storage = env_.data.Storage();
    const std::unique_lock lock(*storage);
    const auto user = storage->Users().FindByID(id);
    if (user == nullptr || !InScope(*user)) {
        RaiseScim(404, kErrNoSuchUser);
    }
    // Every check first: a refused request changes nothing.
    if (changes.userName) {
        AccountHandlers::CheckNameFree(storage->Users(), *changes.userName, user->ID());
    }
    if (changes.externalId && !changes.externalId->empty()) {
        // Finding the same user is not a conflict, so a provider may send the current externalId
        // again. An empty one skips the check and clears the stored value.
        if (const auto other = storage->Users().FindByAzureId(provider, *changes.externalId);
            other != nullptr && other != user) {
            throw EScimError(409, "uniqueness", "A user with this externalId exists.");
        }
    }
    bool disabled = false;
    // The account is named before the first setter runs, and after the last check, so a refused
    // patch records nothing.
    record.Changing(*storage, SettingsChanges::Kind::Account, user->ID());
    {
        const std::lock_guard userLock(*user);
        const bool wasDisabled = user->Disabled();
        if (changes.userName) {
            user->SetName(*changes.userName);
        }
        if (changes.displayName) {
            user->SetFullName(*changes.displayName);
        }
        if (changes.externalId) {
            user->SetAzureId(*changes.externalId);
        }
        if (changes.email) {
            user->SetEmail(*changes.email);
        }
        if (changes.active) {
            user->SetDisabled(!*changes.active);
        }
        user->SetLastModified(env_.clock.Now());
        // True only when this patch turned an enabled account into a disabled one. Sending
        // active=false again for a disabled account disconnects nobody.
        disabled = !wasDisabled && user->Disabled();
    }
    AuditFields audit;
    if (disabled) {
        // A deprovisioned account keeps no open session.
        accounts_.DisconnectUser({.id = {},
                                  .name = std::string(kScimActor),
                                  .address = std::string(address),
                                  .roles = srServerAdmin},
                                 user->ID(), audit);
    }
    Audit(address, kEventUserSaved, 6, user->ID(), user->Name());
    accounts_.ReportAccountSaved(nullptr, false, user->Name(), true);
    // Locked anew because the answer reads the fields again, now with their new values.
    const std::lock_guard userLock(*user);
    return {200, ScimUserResource(*user, GroupsOf(*storage, *user))};
}

ScimAnswer ScimEndpoints::DeleteUser(std::string_view id, std::string_view address,
                                     SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    const std::unique_lock lock(*storage);
    const auto user = storage->Users().FindByID(id);
    if (user == nullptr) {
        RaiseScim(404, kErrNoSuchUser);
    }
    // Tested before the scope, so deleting the built-in administrator is answered 403 even when
    // that account does not belong to the provider; below the scope test it would be a plain 404.
    if (IsScimBuiltInAdmin(user->ID())) {
        RaiseScim(403, kErrSpecialAccount);
    }
    if (!InScope(*user)) {
        RaiseScim(404, kErrNoSuchUser);
    }
    const AccountHandlers::Actor actor{.id = {},
                                       .name = std::string(kScimActor),
                                       .address = std::string(address),
                                       .roles = srServerAdmin};
    AuditFields audit;
    accounts_.DeleteUser(actor, user->ID(), audit, changes);
    // The id and name come from what DeleteUser filled in, so the record does not depend on the
    // account that was just removed.
    Audit(address, kEventUserDeleted, 6, audit.objectId, audit.objectName);
    return {204, nullptr};
}

namespace {

// The in-scope users and groups the ids name; an id that names none, or the
// group itself, refuses the request.
template <class ScopeCheck>
std::vector<std::shared_ptr<TCrvAdObject>> ResolveScimMembers(TCRVServerSettingsStorage& storage,
                                                              const std::vector<std::string>& ids,
                                                              std::string_view groupId,
                                                              ScopeCheck&& inScope) {
    std::vector<std::shared_ptr<TCrvAdObject>> members;
    // Users are searched before groups, so an id that names both means the user. The first bad id
    // throws, which is why callers resolve all members before they change anything. A repeated id
    // is returned twice and does no harm, because FollowMembership skips a membership that already
    // stands.
    for (const std::string& id : ids) {
        std::shared_ptr<TCrvAdObject> member = storage.Users().FindByID(id);
        if (member == nullptr) {
            member = storage.Groups().FindByID(id);
        }
        if (member == nullptr || !inScope(*member) || SameText(member->ID(), groupId)) {
            throw EScimError(400, "invalidValue",
                             "No user or group of this directory has the id " + id + ".");
        }
        members.push_back(std::move(member));
    }
    return members;
}

SettingsChanges::Kind KindOf(const TCrvAdObject& object) {
    // Anything that is not a user counts as a group, which holds for the objects found here: they
    // come from those two collections.
    return dynamic_cast<const TCRVUserObject*>(&object) != nullptr ? SettingsChanges::Kind::Account
                                                                   : SettingsChanges::Kind::Group;
}

// The object's membership in the group follows `member`; an object whose
// membership changes is named first, and only such a one: a record of every
// account would cost what the whole file does.
void FollowMembership(const TCRVServerSettingsStorage& storage, SettingsChanges& changes,
                      TCrvAdObject& object, std::string_view groupId, bool member) {
    const auto& memberOf = object.MemberOfGroups();
    // The present state is worked out first, so asking for what already holds neither records nor
    // alters the object. Group ids compare without regard to case, as in MembersOf.
    const bool now = std::any_of(memberOf.begin(), memberOf.end(),
                                 [&](const std::string& id) { return SameText(id, groupId); });
    if (now != member) {
        changes.Changing(storage, KindOf(object), object.ID());
        GroupRequestHandlers::SetMembership(object, groupId, member);
    }
}

}  // namespace

ScimAnswer ScimEndpoints::CreateGroup(const nlohmann::json& body, std::string_view address,
                                      SettingsChanges& record) {
    const ScimGroupChanges changes = ParseScimGroup(body);
    const std::string provider = env_.settings.ScimProvider;
    const auto storage = env_.data.Storage();
    const std::unique_lock lock(*storage);
    const std::string externalId = changes.externalId.value_or(std::string());
    if (!externalId.empty() && storage->Groups().FindByAzureId(provider, externalId) != nullptr) {
        throw EScimError(409, "uniqueness", "A group with this externalId exists.");
    }
    // The new object's ID is used below before any setter has run, so it has to exist from
    // construction.
    auto group = std::make_shared<TCRVGroupObject>();
    GroupRequestHandlers::CheckGroupNameFree(storage->Groups(), *changes.displayName, group->ID());
    const auto inScope = [this](const TCrvAdObject& object) { return InScope(object); };
    // Done while the group is not yet in the storage, so an unknown member id fails the request
    // with nothing added. An absent member list counts as empty.
    const auto members =
        ResolveScimMembers(*storage, changes.replaceMembers.value_or(std::vector<std::string>{}),
                           group->ID(), inScope);
    group->SetName(*changes.displayName);
    group->SetAzureId(externalId);
    group->SetTenantId(provider);
    group->SetAuthMode(amOidc);
    const TDateTime now = env_.clock.Now();
    group->SetCreated(now);
    group->SetLastModified(now);
    // The group is recorded and appended before the members, whose membership then refers to a
    // group the storage knows.
    record.Changing(*storage, SettingsChanges::Kind::Group, group->ID());
    storage->Groups().Append(group);
    for (const auto& member : members) {
        FollowMembership(*storage, record, *member, group->ID(), true);
    }
    Audit(address, kEventGroupSaved, 6, group->ID(), group->Name());
    groups_.ReportGroupSaved(nullptr, true, group->Name());
    // The members are read back from the storage, so the answer shows the memberships as they now
    // stand.
    return {201, ScimGroupResource(*group, MembersOf(*storage, group->ID()))};
}

ScimAnswer ScimEndpoints::PatchGroup(std::string_view id, const nlohmann::json& body,
                                     std::string_view address, SettingsChanges& record) {
    const ScimGroupChanges changes = ParseScimGroupPatch(body);
    const std::string provider = env_.settings.ScimProvider;
    const auto storage = env_.data.Storage();
    const std::unique_lock lock(*storage);
    const auto group = storage->Groups().FindByID(id);
    if (group == nullptr || !InScope(*group)) {
        RaiseScim(404, kErrNoSuchGroup);
    }
    // Every check first: a refused request changes nothing.
    if (changes.displayName) {
        GroupRequestHandlers::CheckGroupNameFree(storage->Groups(), *changes.displayName,
                                                 group->ID());
    }
    if (changes.externalId && !changes.externalId->empty()) {
        // As with users, the group's own current externalId is no conflict, and an empty one
        // clears it unchecked.
        if (const auto other = storage->Groups().FindByAzureId(provider, *changes.externalId);
            other != nullptr && other != group) {
            throw EScimError(409, "uniqueness", "A group with this externalId exists.");
        }
    }
    const auto inScope = [this](const TCrvAdObject& object) { return InScope(object); };
    // An absent replacement and an empty one differ: nullopt leaves the members alone, while an
    // empty list removes every member in scope.
    const auto replaced = changes.replaceMembers
                              ? std::optional(ResolveScimMembers(*storage, *changes.replaceMembers,
                                                                 group->ID(), inScope))
                              : std::nullopt;
    // Resolved before the first change, like the replacement, so one unknown id among the
    // additions refuses the whole patch.
    const auto added = ResolveScimMembers(*storage, changes.addMembers, group->ID(), inScope);

    record.Changing(*storage, SettingsChanges::Kind::Group, group->ID());
    {
        // Covers the group's own fields only. Memberships are stored on other objects and are
        // changed below under the storage lock.
        const std::lock_guard groupLock(*group);
        if (changes.displayName) {
            group->SetName(*changes.displayName);
        }
        if (changes.externalId) {
            group->SetAzureId(*changes.externalId);
        }
        group->SetLastModified(env_.clock.Now());
    }
    const std::string groupId = group->ID();
    if (replaced) {
        // Visits each user and group once and brings its membership in line with the list. If the
        // members are Ann and Bob and the list names Bob and Cem, Ann is removed, Cem is added,
        // and Bob is neither altered nor recorded.
        const auto follow = [&](TCrvAdObject& object) {
            // Members from outside the provider, such as local accounts, keep their membership,
            // since the directory neither sees nor manages them.
            if (!InScope(object)) {
                return;
            }
            // Compares addresses, not ids; this works because ResolveScimMembers hands out the
            // storage's own shared objects.
            const bool listed =
                std::any_of(replaced->begin(), replaced->end(),
                            [&](const auto& member) { return member.get() == &object; });
            FollowMembership(*storage, record, object, groupId, listed);
        };
        for (TCRVUserObject& user : storage->Users()) {
            follow(user);
        }
        for (TCRVGroupObject& other : storage->Groups()) {
            follow(other);
        }
    }
    // Replacement, additions and removals run in this fixed order, whatever order the patch had.
    // An id both added and removed therefore ends up outside the group.
    for (const auto& member : added) {
        FollowMembership(*storage, record, *member, groupId, true);
    }
    for (const std::string& memberId : changes.removeMembers) {
        std::shared_ptr<TCrvAdObject> member = storage->Users().FindByID(memberId);
        if (member == nullptr) {
            member = storage->Groups().FindByID(memberId);
        }
        // Unlike an addition, a removal that names an unknown or out-of-scope object is passed
        // over: the wanted state already holds, or is not the directory's to change.
        if (member != nullptr && InScope(*member)) {
            FollowMembership(*storage, record, *member, groupId, false);
        }
    }
    Audit(address, kEventGroupSaved, 6, groupId, group->Name());
    groups_.ReportGroupSaved(nullptr, false, group->Name());
    return {200, ScimGroupResource(*group, MembersOf(*storage, groupId))};
}

ScimAnswer ScimEndpoints::DeleteGroup(std::string_view id, std::string_view address,
                                      SettingsChanges& changes) {
    const auto storage = env_.data.Storage();
    const std::unique_lock lock(*storage);
    const auto group = storage->Groups().FindByID(id);
    // The scope test keeps the directory from deleting groups made locally or by another provider;
    // they look missing.
    if (group == nullptr || !InScope(*group)) {
        RaiseScim(404, kErrNoSuchGroup);
    }
    AuditFields audit;
    groups_.DeleteGroup(group->ID(), audit, changes);
    // Uses the id and name DeleteGroup reported, as DeleteUser does. The null body below becomes
    // an empty 204 answer.
    Audit(address, kEventGroupDeleted, 6, audit.objectId, audit.objectName);
    return {204, nullptr};
}

}  // namespace cv
