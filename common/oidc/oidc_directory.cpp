// The directory reads of the connectors: the shared request, paging and error
// handling, and each provider's paths and members.

#include "common/oidc/oidc_directory.h"

#include <cctype>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "common/oidc/oidc_connector.h"
#include "common/passfile/outside_json.h"

namespace cv {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The byte must come in as unsigned char, since a negative char would index outside the digits.
// The high half gives the first digit and the low half the second: 0xC3 splits into 12 and 3 and
// becomes "%C3".
void AppendEscape(std::string& out, unsigned char c) {
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
}

// scheme://authority of a URL, in lower case; empty when it has none.
std::string OriginOf(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    // The authority ends at the first slash, question mark or hash after the scheme; without one,
    // end is npos and the whole text is the origin. A port stays part of it and is compared as
    // text, so one host with and without an explicit default port has two origins.
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    std::string origin(url.substr(0, end));
    // With a user part the text before the "@" could be taken for the host. Such a URL gets no
    // origin, and SameOrigin then refuses it.
    if (origin.find('@') != std::string::npos) {
        return {};
    }
    for (char& c : origin) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return origin;
}

std::string StatusWithCode(const HttpResponse& answer) {
    return answer.StatusMessage() + " (" + std::to_string(answer.status) + ")";
}

// The text of a string member; other kinds and absence leave `field` as it is.
void TakeText(const nlohmann::json& json, std::string_view path, std::string& field) {
    const nlohmann::json* value = FindClaim(json, path);
    if (value != nullptr && value->is_string()) {
        field = value->get<std::string>();
    } else if (value != nullptr && value->is_null()) {
        // A JSON null means that the provider holds no value, so text already in the field goes,
        // while a key that is absent says nothing and keeps it.
        field.clear();
    }
}

// A Boolean has no empty state, so null, absence and other kinds, such as the string "true", leave
// the caller's value. Whatever the field holds before the call is therefore its default.
void TakeBool(const nlohmann::json& json, std::string_view path, bool& field) {
    const nlohmann::json* value = FindClaim(json, path);
    if (value != nullptr && value->is_boolean()) {
        field = value->get<bool>();
    }
}

// Unlike a page in ReadPages, a body that does not parse is no error here: the caller gets an
// object without members, and the readers then find nothing to take. JSON of another kind, such as
// an array, still raises.
nlohmann::json ParseObject(const std::string& body) {
    const nlohmann::json json = ParseOutsideJson(body, JsonFailure::Discard);
    if (json.is_discarded()) {
        // A successful single answer without JSON is an object without members.
        return nlohmann::json::object();
    }
    if (!json.is_object()) {
        throw EOidcDirectoryError("The answer is not a JSON object.");
    }
    return json;
}

// The ids of a membership list, in answer order.
std::vector<std::string> IdsOf(const TOidcGroups& groups) {
    std::vector<std::string> ids;
    ids.reserve(groups.Count());
    for (const auto& group : groups) {
        ids.push_back(group->id);
    }
    return ids;
}

// Turns the exceptions of a read into the null-and-message convention of the GetUser, GetUsers,
// GetGroup and GetGroups calls. The message is cleared first, so after a successful read it is
// empty and never that of an earlier failure. The read must return a type that can be made from
// nullptr, here a unique_ptr.
template <typename Read>
auto CatchRead(std::string& lastError, Read read) -> decltype(read()) {
    try {
        lastError.clear();
        return read();
    } catch (const std::exception& e) {
        lastError = e.what();
        return nullptr;
    }
}

constexpr std::string_view kNoDirectory = "This provider offers no directory.";

}  // namespace

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes. The percent sign is
// escaped as well: text that is already encoded would change, "%20" into "%2520", so each
// component must pass through here exactly once.
std::string PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            AppendEscape(out, c);
        }
    }
    return out;
}

std::string EncodeQueryText(std::string_view text) {
    // The percent sign is kept, so escapes already written in the query survive. The hash is left
    // out because it would start the fragment and cut the query off; it becomes "%23".
    constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/?%";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The limit of 0x80 keeps the bytes of non-ASCII characters out of isalnum's hands, whose
        // answer for them depends on the locale.
        if (c < 0x80 && (std::isalnum(c) != 0 || kKept.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            AppendEscape(out, c);
        }
    }
    return out;
}

std::string FilterLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

bool SameOrigin(std::string_view url, std::string_view base) {
    const std::string origin = OriginOf(url);
    // Two URLs without an origin would compare as equal, both being empty, so an empty one is
    // refused before the comparison.
    return !origin.empty() && origin == OriginOf(base);
}

// --- the shared reads ---

HttpHeaders TOidcConnector::RequestHeaders() const {
    // Graph wants the ConsistencyLevel header for its advanced queries. The token is copied when
    // the headers are built, and GetPages builds them once, so all pages of one read carry the
    // same token.
    return {{"Accept", "application/json"},
            {"Authorization", "Bearer " + std::string(access_token)},
            {"ConsistencyLevel", "eventual"}};
}

std::string TOidcConnector::ErrorText(const HttpResponse& answer, ReadKind) const {
    return StatusWithCode(answer);
}

// Reads one object below BaseAPI. LastStatus is reset before the request and set only by an
// unsuccessful answer, so 0 after an exception means that the failure was not an HTTP status, for
// example an answer that is no JSON object.
nlohmann::json TOidcConnector::GetObject(const std::string& path, ReadKind kind) {
    LastStatus = 0;
    const HttpResponse answer = Http().Get(BaseAPI + path, RequestHeaders());
    if (!answer.Success()) {
        LastStatus = answer.status;
        throw EOidcDirectoryError(ErrorText(answer, kind));
    }
    return ParseObject(answer.body);
}

// The path is relative for the first page only; the next links in the answers are full URLs.
// PagedRead holds a view of BaseAPI, which must therefore not change before the read ends, not
// even from OnProgress. Failures get the provider's own text through ErrorText, and LastStatus is
// not touched.
nlohmann::json TOidcConnector::GetPages(const std::string& path, std::string_view listPath,
                                        std::string_view nextPath, ReadKind kind) {
    return ReadPages(
        Http(), RequestHeaders(), BaseAPI + path, {listPath, nextPath, BaseAPI},
        [this, kind](const HttpResponse& answer) { return ErrorText(answer, kind); }, OnProgress);
}

// The entries are returned only after the last page. A failure on any page raises and drops what
// was gathered, so a caller cannot mistake part of a list for the whole.
nlohmann::json ReadPages(const HttpClient& http, const HttpHeaders& headers, std::string url,
                         const PagedRead& read,
                         const std::function<std::string(const HttpResponse&)>& errorText,
                         const std::function<void()>& progress) {
    nlohmann::json entries = nlohmann::json::array();
    // A next link back to a page already read would never end the read.
    std::unordered_set<std::string> pagesRead;
    while (!url.empty()) {
        // The insertion fails for a URL that is already in the set. If page A links to B and B
        // back to A, the third round stops here instead of asking for A again.
        if (!pagesRead.insert(url).second) {
            throw EOidcDirectoryError("The directory's next page was read already.");
        }
        const HttpResponse answer = http.Get(url, headers);
        if (!answer.Success()) {
            throw EOidcDirectoryError(errorText(answer));
        }
        const nlohmann::json page = ParseOutsideJson(answer.body, JsonFailure::Discard);
        if (!page.is_object()) {
            throw EOidcDirectoryError(page.is_discarded() ? "The answer is not JSON."
                                                          : "The answer is not a JSON object.");
        }
        const nlohmann::json* list = FindClaim(page, read.listPath);
        if (list == nullptr || !list->is_array()) {
            throw EOidcDirectoryError(page.dump());
        }
        for (const nlohmann::json& entry : *list) {
            entries.push_back(entry);
        }
        // With the URL emptied, the loop ends unless this page names another one. An absent, empty
        // or non-text next link marks the last page.
        url.clear();
        if (const nlohmann::json* next = FindClaim(page, read.nextPath);
            next != nullptr && next->is_string() && !next->get<std::string>().empty()) {
            url = next->get<std::string>();
            // The next link carries our bearer token: it must stay on the
            // directory's own address, whatever an answer says.
            if (!SameOrigin(url, read.base)) {
                throw EOidcDirectoryError("The next page is not on the directory's address.");
            }
        }
        if (progress) {
            progress();
        }
    }
    return entries;
}

// Each entry is read into a newly added object, so members the answer leaves out keep the defaults
// of the type. An entry of the wrong kind raises with the earlier users already in the list, which
// is why the callers here fill a list of their own and hand it on only when complete.
void TOidcConnector::ReadUsers(const nlohmann::json& array, TOidcUsers& users) const {
    for (const nlohmann::json& entry : array) {
        if (!entry.is_object()) {
            throw EOidcDirectoryError("A directory entry is not a JSON object.");
        }
        ReadUser(entry, users.Add());
    }
}

void TOidcConnector::ReadGroups(const nlohmann::json& array, TOidcGroups& groups) const {
    for (const nlohmann::json& entry : array) {
        if (!entry.is_object()) {
            throw EOidcDirectoryError("A directory entry is not a JSON object.");
        }
        ReadGroup(entry, groups.Add());
    }
}

// Fetches and reads one object, with the provider's ReadUser or ReadGroup chosen at compile time
// by the object type. The caller gets either a filled object or null with the reason in LastError;
// the object is dropped if the request or the reading raises.
template <class Object>
std::unique_ptr<Object> TOidcConnector::SingleRead(const std::string& path) {
    static_assert(std::is_same_v<Object, TOidcUser> || std::is_same_v<Object, TOidcGroup>);
    return CatchRead(LastError, [&] {
        auto object = std::make_unique<Object>();
        if constexpr (std::is_same_v<Object, TOidcUser>) {
            ReadUser(GetObject(path, ReadKind::single), *object);
        } else {
            ReadGroup(GetObject(path, ReadKind::single), *object);
        }
        return object;
    });
}

// An empty directory gives an empty list, while null means that the read failed and LastError says
// why. Callers must keep the two apart.
template <class List>
std::unique_ptr<List> TOidcConnector::ListRead(const std::string& path, std::string_view listPath,
                                               std::string_view nextPath) {
    static_assert(std::is_same_v<List, TOidcUsers> || std::is_same_v<List, TOidcGroups>);
    return CatchRead(LastError, [&] {
        auto list = std::make_unique<List>();
        if constexpr (std::is_same_v<List, TOidcUsers>) {
            ReadUsers(GetPages(path, listPath, nextPath, ReadKind::list), *list);
        } else {
            ReadGroups(GetPages(path, listPath, nextPath, ReadKind::list), *list);
        }
        return list;
    });
}

// --- the generic connector: no directory ---

std::unique_ptr<TOidcUser> TOidcConnector::GetUser(std::string_view) {
    LastError = kNoDirectory;
    return nullptr;
}

std::unique_ptr<TOidcUsers> TOidcConnector::GetUsers(std::string_view) {
    LastError = kNoDirectory;
    return nullptr;
}

std::unique_ptr<TOidcGroup> TOidcConnector::GetGroup(std::string_view) {
    LastError = kNoDirectory;
    return nullptr;
}

std::unique_ptr<TOidcGroups> TOidcConnector::GetGroups(std::string_view) {
    LastError = kNoDirectory;
    return nullptr;
}

// False says that there is nothing to read from, and the object stays as it was. The connectors
// below that do read memberships return true or raise, so an empty result with true really means
// no memberships.
bool TOidcConnector::GetMemberOf(TOidcObject&) {
    return false;
}

bool TOidcConnector::GetMemberUsers(TOidcGroup&) {
    return false;
}

bool TOidcConnector::GetSubGroups(TOidcGroup&) {
    return false;
}

void TOidcConnector::ReadUser(const nlohmann::json&, TOidcUser&) const {}

void TOidcConnector::ReadGroup(const nlohmann::json&, TOidcGroup&) const {}

// --- PingIdentity ---

namespace {

constexpr std::string_view kPingNext = "_links.next.href";
// Begins with a slash because GetMemberOf puts it straight after the object's id. The filter asks
// for direct memberships, as MemberOf holds just those; encoded it reads type%20eq%20%22DIRECT%22.
const std::string kPingDirect =
    "/memberOfGroups?expand=group&filter=" + PercentEncode("type eq \"DIRECT\"");

}  // namespace

void TPingOidcConnector::ReadUser(const nlohmann::json& json, TOidcUser& user) const {
    TakeText(json, "id", user.id);
    TakeText(json, "email", user.Email);
    TakeBool(json, "enabled", user.Enabled);
    TakeText(json, "name.given", user.FirstName);
    TakeText(json, "name.family", user.LastName);
    TakeText(json, "username", user.name);
    TakeText(json, "mobilePhone", user.MobilePhone);
    TakeText(json, "type", user.Type_);
}

void TPingOidcConnector::ReadGroup(const nlohmann::json& json, TOidcGroup& group) const {
    TakeText(json, "id", group.id);
    TakeText(json, "name", group.name);
    TakeText(json, "description", group.Description);
}

// Only a membership read with an empty body gives the bare status text. Otherwise the provider's
// own "message" comes first, and the status text with its code stands in when the body is no JSON
// object or has no such text.
std::string TPingOidcConnector::ErrorText(const HttpResponse& answer, ReadKind kind) const {
    if (kind == ReadKind::members && answer.body.empty()) {
        return answer.StatusMessage();
    }
    const nlohmann::json body = ParseOutsideJson(answer.body, JsonFailure::Discard);
    if (body.is_object()) {
        if (const auto it = body.find("message"); it != body.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return StatusWithCode(answer);
}

// The id is encoded so that a slash or question mark in it stays part of the id and cannot alter
// the path.
std::unique_ptr<TOidcUser> TPingOidcConnector::GetUser(std::string_view id) {
    return SingleRead<TOidcUser>("users/" + PercentEncode(id) + "?include=memberOfGroupIDs");
}

std::unique_ptr<TOidcUsers> TPingOidcConnector::GetUsers(std::string_view params) {
    std::string path = "users?";
    if (!params.empty()) {
        // The parameter is the beginning of a user name, not a query. It is escaped for the filter
        // first and for the URL second: jo"e gives username sw "jo\"e", which is sent as
        // username%20sw%20%22jo%5C%22e%22.
        path += "filter=" + PercentEncode("username sw \"" + FilterLiteral(params) + "\"");
    }
    return ListRead<TOidcUsers>(path, "_embedded.users", kPingNext);
}

std::unique_ptr<TOidcGroup> TPingOidcConnector::GetGroup(std::string_view id) {
    return SingleRead<TOidcGroup>("groups/" + PercentEncode(id));
}

std::unique_ptr<TOidcGroups> TPingOidcConnector::GetGroups(std::string_view params) {
    std::string path = "groups?";
    if (!params.empty()) {
        path += "&filter=" + PercentEncode("name sw \"" + FilterLiteral(params) + "\"");
    }
    return ListRead<TOidcGroups>(path, "_embedded.groups", kPingNext);
}

// Not wrapped in CatchRead, so a failed page raises to the caller, and MemberOf keeps its old ids
// because it is assigned only after the complete read. An object that is not a user is treated as
// a group.
bool TPingOidcConnector::GetMemberOf(TOidcObject& object) {
    const char* kind = dynamic_cast<TOidcUser*>(&object) != nullptr ? "users/" : "groups/";
    TOidcGroups parents;
    // Every page: a membership left out would be taken away by a synchronisation.
    ReadGroups(GetPages(kind + PercentEncode(object.id) + kPingDirect, "_embedded.groupMemberships",
                        kPingNext, ReadKind::memberOf),
               parents);
    object.MemberOf = IdsOf(parents);
    return true;
}

// Asks the user list for those whose memberships include this group. The group's members are
// replaced as a whole once every page is read, so pointers to its earlier member objects are
// invalid afterwards.
bool TPingOidcConnector::GetMemberUsers(TOidcGroup& group) {
    TOidcUsers members;
    ReadUsers(GetPages("users?filter=" + PercentEncode("memberOfGroups[id eq \"" +
                                                       FilterLiteral(group.id) + "\"]"),
                       "_embedded.users", kPingNext, ReadKind::members),
              members);
    group.Members = std::move(members);
    return true;
}

// The same membership filter as for the users, put to the group list. Only the groups' own fields
// are filled; their members and subgroups need further calls.
bool TPingOidcConnector::GetSubGroups(TOidcGroup& group) {
    TOidcGroups subGroups;
    ReadGroups(GetPages("groups?filter=" + PercentEncode("memberOfGroups[id eq \"" +
                                                         FilterLiteral(group.id) + "\"]"),
                        "_embedded.groups", kPingNext, ReadKind::members),
               subGroups);
    group.SubGroups = std::move(subGroups);
    return true;
}

// --- Entra ID through Graph ---

namespace {

// What users and groups share: the on-premises names of a synchronised one.
void ReadAzureOnPremises(const nlohmann::json& json, TAzureObject& object) {
    TakeText(json, "onPremisesSamAccountName", object.onPremisesSamAccountName);
    TakeText(json, "onPremisesSecurityIdentifier", object.onPremisesSecurityIdentifier);
}

}  // namespace

void ReadAzureUser(const nlohmann::json& json, TAzureUser& user) {
    TakeBool(json, "accountEnabled", user.accountEnabled);
    TakeText(json, "department", user.department);
    TakeText(json, "displayName", user.displayName);
    TakeText(json, "givenName", user.givenName);
    TakeText(json, "id", user.id);
    TakeText(json, "mail", user.mail);
    TakeText(json, "mobilePhone", user.mobilePhone);
    TakeText(json, "surname", user.surname);
    TakeText(json, "userPrincipalName", user.userPrincipalName);
    TakeText(json, "userType", user.userType);
    ReadAzureOnPremises(json, user);
}

void ReadAzureGroup(const nlohmann::json& json, TAzureGroup& group) {
    TakeText(json, "description", group.description);
    TakeText(json, "displayName", group.displayName);
    TakeText(json, "id", group.id);
    TakeText(json, "mail", group.mail);
    TakeBool(json, "securityEnabled", group.securityEnabled);
    ReadAzureOnPremises(json, group);
}

namespace {

constexpr std::string_view kGraphNext = "@odata.nextLink";

}  // namespace

// Reads through a fresh Graph user, so the fields assigned here are overwritten even when the
// answer lacks them: a missing text becomes empty and a missing accountEnabled becomes true. The
// neutral name is the display name; userPrincipalName, userType and the on-premises names are not
// handed on.
void TEntraOidcConnector::ReadUser(const nlohmann::json& json, TOidcUser& user) const {
    TAzureUser graph;
    ReadAzureUser(json, graph);
    user.name = std::move(graph.displayName);
    user.id = std::move(graph.id);
    user.Enabled = graph.accountEnabled;
    user.Department = std::move(graph.department);
    user.FirstName = std::move(graph.givenName);
    user.Email = std::move(graph.mail);
    user.MobilePhone = std::move(graph.mobilePhone);
    user.LastName = std::move(graph.surname);
}

void TEntraOidcConnector::ReadGroup(const nlohmann::json& json, TOidcGroup& group) const {
    // The two types start differently, TAzureGroup with securityEnabled false and TOidcGroup with
    // true. Without carrying the value over first, an absent flag would come back as false.
    TAzureGroup graph;
    // A group whose answer leaves the flag out keeps the neutral default.
    graph.securityEnabled = group.SecurityEnabled;
    ReadAzureGroup(json, graph);
    group.name = std::move(graph.displayName);
    group.id = std::move(graph.id);
    group.Description = std::move(graph.description);
    group.Email = std::move(graph.mail);
    group.SecurityEnabled = graph.securityEnabled;
}

// The kind of read decides the form of the message. Single and membership reads give the whole
// JSON body as text, or the status when there is none; list reads pick out just the message, first
// from the top level and then from inside "error".
std::string TEntraOidcConnector::ErrorText(const HttpResponse& answer, ReadKind kind) const {
    const nlohmann::json body = ParseOutsideJson(answer.body, JsonFailure::Discard);
    if (kind != ReadKind::list) {
        if (answer.body.empty()) {
            return answer.StatusMessage();
        }
        return body.is_discarded() ? StatusWithCode(answer) : body.dump();
    }
    if (body.is_object()) {
        if (const auto it = body.find("message"); it != body.end() && it->is_string()) {
            return it->get<std::string>();
        }
        // Graph puts its message inside "error".
        if (const std::string inner = ClaimText(body, "error.message"); !inner.empty()) {
            return inner;
        }
    }
    return StatusWithCode(answer);
}

// The select text is appended unencoded, so the constant must already be in URL form. The same
// holds for kGroupSelect.
std::unique_ptr<TOidcUser> TEntraOidcConnector::GetUser(std::string_view id) {
    return SingleRead<TOidcUser>("users/" + PercentEncode(id) + "?" + std::string(kUserSelect));
}

std::unique_ptr<TOidcGroup> TEntraOidcConnector::GetGroup(std::string_view id) {
    return SingleRead<TOidcGroup>("groups/" + PercentEncode(id) + "?" + std::string(kGroupSelect));
}

std::unique_ptr<TOidcUsers> TEntraOidcConnector::GetUsers(std::string_view params) {
    std::string path = "users?" + std::string(kUserSelect);
    if (!params.empty()) {
        // Here the parameter is query text, not a name prefix as in the Ping connector, so its "="
        // and "&" must keep their meaning. $filter=startswith(displayName,'A B') changes only in
        // its blank, which becomes "%20".
        path += "&" + EncodeQueryText(params);
    }
    return ListRead<TOidcUsers>(path, "value", kGraphNext);
}

std::unique_ptr<TOidcGroups> TEntraOidcConnector::GetGroups(std::string_view params) {
    std::string path = "groups?" + std::string(kGroupSelect);
    if (!params.empty()) {
        path += "&" + EncodeQueryText(params);
    }
    return ListRead<TOidcGroups>(path, "value", kGraphNext);
}

// Raises on a failed page like the other membership reads and sets MemberOf only at the end, so a
// failure leaves the earlier ids in place.
bool TEntraOidcConnector::GetMemberOf(TOidcObject& object) {
    const char* kind = dynamic_cast<TOidcUser*>(&object) != nullptr ? "users/" : "groups/";
    const nlohmann::json entries = GetPages(kind + PercentEncode(object.id) + "/memberOf", "value",
                                            kGraphNext, ReadKind::memberOf);
    // memberOf also lists directory roles and administrative units.
    nlohmann::json groups = nlohmann::json::array();
    for (const nlohmann::json& entry : entries) {
        const std::string type = ClaimText(entry, "@odata.type");
        // An entry without a type text is kept as a group; one that names another type, such as
        // #microsoft.graph.directoryRole, is dropped, since its id is not that of a group.
        if (type.empty() || type == "#microsoft.graph.group") {
            groups.push_back(entry);
        }
    }
    TOidcGroups parents;
    ReadGroups(groups, parents);
    object.MemberOf = IdsOf(parents);
    return true;
}

bool TEntraOidcConnector::GetMemberUsers(TOidcGroup& group) {
    TOidcUsers members;
    // The type at the end of the path makes Graph return only the members that are users. Without
    // it, groups and devices in the group would be read as users too.
    ReadUsers(GetPages("groups/" + PercentEncode(group.id) + "/members/microsoft.graph.user?" +
                           std::string(kUserSelect),
                       "value", kGraphNext, ReadKind::members),
              members);
    group.Members = std::move(members);
    return true;
}

bool TEntraOidcConnector::GetSubGroups(TOidcGroup& group) {
    TOidcGroups subGroups;
    // The same type cast, for groups: member users are left out here, and GetMemberUsers supplies
    // them.
    ReadGroups(GetPages("groups/" + PercentEncode(group.id) + "/members/microsoft.graph.group?" +
                            std::string(kGroupSelect),
                        "value", kGraphNext, ReadKind::members),
               subGroups);
    group.SubGroups = std::move(subGroups);
    return true;
}

// --- Auth0 ---

namespace {

// A prefix inside the search engine's query: its operators lose their meaning.
std::string LuceneLiteral(std::string_view text) {
    constexpr std::string_view kSpecial = "+-&|!(){}[]^\"~*?:\\/ ";
    std::string out;
    for (const char ch : text) {
        if (kSpecial.find(ch) != std::string_view::npos) {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

}  // namespace

void TAuth0OidcConnector::ReadUser(const nlohmann::json& json, TOidcUser& user) const {
    TakeText(json, "user_id", user.id);
    TakeText(json, "name", user.name);
    TakeText(json, "email", user.Email);
    TakeText(json, "given_name", user.FirstName);
    TakeText(json, "family_name", user.LastName);
    // The provider reports the opposite of Enabled. Starting from the inverted current value lets
    // an absent flag leave Enabled unchanged: true gives blocked = false, and turning it back
    // gives true again.
    bool blocked = !user.Enabled;
    TakeBool(json, "blocked", blocked);
    user.Enabled = !blocked;
}

std::string TAuth0OidcConnector::ErrorText(const HttpResponse& answer, ReadKind) const {
    return StatusWithCode(answer);
}

std::unique_ptr<TOidcUser> TAuth0OidcConnector::GetUser(std::string_view id) {
    return SingleRead<TOidcUser>("users/" + PercentEncode(id));
}

// Pages by number instead of through ReadPages, because each answer is expected to be a bare array
// with no next link. An error on a later page also drops the users already read, and the caller
// gets null with the message in LastError.
std::unique_ptr<TOidcUsers> TAuth0OidcConnector::GetUsers(std::string_view params) {
    return CatchRead(LastError, [&] {
        std::string url = BaseAPI + "users?";
        if (!params.empty()) {
            // The star is added after the escaping, so it alone acts as a wildcard. "jo" gives
            // q=username%3Ajo%2A. The text must end in "&", as the page number is appended
            // directly.
            url += "q=" + PercentEncode("username:" + LuceneLiteral(params) + "*") +
                   "&search_engine=v3&";
        }
        auto users = std::make_unique<TOidcUsers>();
        // Numbered pages until one is not full, as far as the API pages.
        for (std::size_t page = 0; page < kMaxPages; ++page) {
            const HttpResponse answer = Http().Get(
                url + "page=" + std::to_string(page) + "&per_page=" + std::to_string(kPageSize),
                RequestHeaders());
            if (!answer.Success()) {
                throw EOidcDirectoryError(ErrorText(answer, ReadKind::list));
            }
            const nlohmann::json list = ParseOutsideJson(answer.body, JsonFailure::Discard);
            if (list.is_discarded()) {
                throw EOidcDirectoryError("The answer is not JSON.");
            }
            if (!list.is_array()) {
                throw EOidcDirectoryError("The answer is not a JSON array.");
            }
            ReadUsers(list, *users);
            if (OnProgress) {
                OnProgress();
            }
            // A page that is not full is the last. When the number of users is an exact multiple
            // of kPageSize, one more request is made, and its empty array ends the loop.
            if (list.size() < kPageSize) {
                break;
            }
        }
        return users;
    });
}

// Raises directly to the caller instead of returning null, and LastError stays as it was.
std::unique_ptr<TOidcGroups> TAuth0OidcConnector::GetGroups(std::string_view) {
    throw EOidcDirectoryError("Groups are not supported.");
}

}  // namespace cv
