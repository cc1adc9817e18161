/*
 * Drives the SCIM provisioning endpoints in process, with no socket, and checks both the JSON
 * answers and the accounts and groups they leave behind. The fixture wires account and group
 * handlers to one test environment; Send builds a request, finds its route, hands both to
 * ScimEndpoints and parses the response. Tests then look at the live storage through User, or
 * rebuild the accounts from the settings file and its journal through OnDisk, to see that memory
 * and disk agree. Between requests a test may change the peer address, the Host header, the clock
 * or the settings. The filter parser is also tested on its own, and a Node tool checks collected
 * messages.
 */
#include "server/rest/scim_endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/passfile/access_rights.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "server/handlers/accounts.h"
#include "server/handlers/group_requests.h"
#include "server/handlers/handler_kit.h"
#include "server/rest/rest_paths.h"
#include "server/rest/rest_routes.h"
#include "server/store/ad_sync.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/commit/settings_file.h"
#include "server/store/commit/store_journal.h"
#include "server/store/entra_sync.h"
#include "support/handler_test_env.h"
#include "support/https_tools.h"
#include "support/required_tool.h"

namespace cv::scim_test {

using nlohmann::json;

// At 38 characters this is long enough to be accepted as a token; the first test shows one of 31
// being refused.
constexpr std::string_view kToken = "scim-token-0123456789abcdef-0123456789";
// Accounts made through the endpoint get this as their tenant id, and accounts with another
// tenant, or none, are outside what the endpoint serves.
constexpr std::string_view kProvider = "provider-1";
constexpr std::string_view kPeer = "127.0.0.1";

// AccountHandlers needs a key changer, but no provisioning request should change the
// administrator's key. Throwing makes a test that gets here fail instead of passing unnoticed.
class NoKeyChanges final : public AdminKeyChanger {
  public:
    void ChangeAdminPassword(std::string_view, std::string_view, const TKey256&,
                             const TKey256&) override {
        throw Exception("not expected");
    }
};

// What the tests look at in a response. The text is kept beside the parsed body so that failures
// can print it and a 204 can be shown to be empty; for an empty response the body stays null.
struct Answer {
    int status = 0;
    std::string contentType;
    std::string wwwAuthenticate;
    std::string location;
    std::string text;
    json body;
};

// Fixture with a signed-in directory: token and provider are set, and one account that does not
// belong to the directory exists from the start.
class Scim : public ::testing::Test {
  protected:
    Scim() {
        test_.settings.ScimToken = SecureString(kToken.begin(), kToken.end());
        test_.settings.ScimProvider = std::string(kProvider);
        // Ann signs in with a password and has no tenant, so the endpoint must not show or change
        // her, yet her name counts as taken.
        ann_ = std::make_shared<TCRVUserObject>();
        ann_->SetName("ann");
        ann_->SetAuthMode(amPassword);
        test_.Storage().Users().Append(ann_);
    }

    // A null body is sent as no text at all, not as the JSON word null. An empty authorization
    // stands for the valid token.
    Answer Send(std::string_view method, std::string_view target, const json& body = nullptr,
                std::string_view authorization = {}) {
        return SendText(method, target, body.is_null() ? std::string() : body.dump(),
                        authorization);
    }
    // Takes the body as raw text, for input that is easier to write as a string than as a json
    // value, such as extreme nesting.
    Answer SendText(std::string_view method, std::string_view target, std::string body,
                    std::string_view authorization = {}) {
        RestRequest request;
        request.method = std::string(method);
        request.target = std::string(target);
        request.remoteAddress = peer_;
        // An empty argument selects the fixture's token, so a test of a bad header has to pass
        // some text, if only "Bearer".
        request.headers.push_back({"Authorization", authorization.empty()
                                                        ? "Bearer " + std::string(kToken)
                                                        : std::string(authorization)});
        // Without a Host header the answers give locations as bare paths; with one they can give
        // full addresses.
        if (!host_.empty()) {
            request.headers.push_back({"Host", host_});
        }
        request.body = std::move(body);
        RestConnection connection;
        RestResponse response;
        // The route is looked up from the decoded path, so each request also exercises the choice
        // of the SCIM row and its handler.
        const RequestPath path = DecodeRequestTarget(request.target);
        scim_.HandleScimRequest(FindRestRoute(request.method, path.path, path.query), connection,
                                request, path, response);
        Answer answer{response.status,
                      std::string(response.Header("Content-Type")),
                      std::string(response.Header("WWW-Authenticate")),
                      std::string(response.Header("Location")),
                      response.body,
                      nullptr};
        // The parser throws on anything that is not JSON, so a plain-text answer fails the test at
        // this point.
        if (!response.body.empty()) {
            answer.body = json::parse(response.body);
        }
        return answer;
    }

    // Creates a user through the endpoint and returns its id.
    std::string CreateUser(const std::string& name, const std::string& externalId) {
        const Answer answer =
            Send("POST", "/scim/Users", {{"userName", name}, {"externalId", externalId}});
        // ASSERT cannot be used in a function that returns a value. After a failed creation the
        // test goes on with an empty id.
        EXPECT_EQ(answer.status, 201) << answer.text;
        return answer.body.value("id", "");
    }

    // Wraps operations in a PatchOp message. The argument must be a list even for one operation,
    // hence the extra pair of braces at the calls; the json library reads a list of name and value
    // pairs as an object and other lists as arrays.
    static json Patch(json operations) {
        return {{"schemas", {"urn:ietf:params:scim:api:messages:2.0:PatchOp"}},
                {"Operations", std::move(operations)}};
    }

    // Checks the form shared by the error answers: the SCIM content type, the error schema, a
    // detail text, and the status repeated in the body as a string, "404" rather than 404. The
    // scimType is compared only when the caller names one.
    static void ExpectError(const Answer& answer, int status, std::string_view scimType = {}) {
        EXPECT_EQ(answer.status, status) << answer.text;
        EXPECT_EQ(answer.contentType, "application/scim+json");
        // Must come before the lookups below, as indexing a json value that is not an object by
        // name throws.
        ASSERT_TRUE(answer.body.is_object()) << answer.text;
        EXPECT_EQ(answer.body["schemas"][0], "urn:ietf:params:scim:api:messages:2.0:Error");
        EXPECT_EQ(answer.body["status"], std::to_string(status));
        EXPECT_FALSE(answer.body.value("detail", "").empty());
        if (!scimType.empty()) {
            EXPECT_EQ(answer.body.value("scimType", ""), scimType) << answer.text;
        }
    }

    // Gives the live object, so a pointer taken before a request shows what that request changed.
    std::shared_ptr<TCRVUserObject> User(const std::string& id) {
        return test_.Storage().Users().FindByID(id);
    }
    // The account as a start would read it from the disk, the settings file
    // and its journal; null when they do not hold it.
    std::shared_ptr<TCRVUserObject> OnDisk(const std::string& id) {
        // Rebuilds the settings the way a start does: load the file, open the journal beside it,
        // then apply the journal's records.
        const std::filesystem::path file = test_.data.DataFolder() / "crv_srv.cfg";
        auto onDisk = std::make_shared<TCRVServerSettingsStorage>();
        onDisk->LoadFromFile(file);
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        // The journal is opened with the digest of the file's exact bytes, so they are read again
        // here in binary mode. It is handed over as the characters of the hex text, not as the raw
        // hash.
        const std::string digest = Sha256Hex(bytes);
        StoreJournal journal(StoreJournal::PathFor(file));
        const auto opened =
            journal.Open({reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()},
                         onDisk->FileKey());
        // The records are changes on top of the file, applied in the order the journal gives them
        // and before the lookup; otherwise a change held only in the journal would look lost.
        for (const SecureBytes& record : opened.records) {
            SettingsChanges::Apply(*onDisk, record);
        }
        const auto user = onDisk->Users().FindByID(id);
        // The returned pointer shares ownership of the whole loaded storage while pointing at one
        // account in it. Without that the storage would die on return and take the account with
        // it.
        return user != nullptr ? std::shared_ptr<TCRVUserObject>(onDisk, user.get()) : nullptr;
    }

    // Order matters from here on: members are built from top to bottom, and the handlers below are
    // constructed from the ones above, with ScimEndpoints last. Moving one up would hand it an
    // object not yet constructed.
    test::HandlerTestEnv test_;
    HandlerKit kit_{test_.env};
    NoKeyChanges keys_;
    AccountHandlers accounts_{test_.env, kit_, keys_};
    TADSynchronizer ad_{test_.env.data};
    TCVGraphConnector graph_;
    TEntraSynchronizer entra_{test_.env.data, graph_};
    GroupRequestHandlers groups_{test_.env, kit_, ad_, entra_, {}};
    ScimEndpoints scim_{test_.env, accounts_, groups_};
    // The Host header of the requests; none when empty.
    std::string host_;
    std::shared_ptr<TCRVUserObject> ann_;
    // The address the requests seem to come from. Tests change it to play several clients.
    std::string peer_{kPeer};
};

TEST_F(Scim, RefusesEveryRequestWithoutTheToken) {
    struct Case {
        std::string authorization;
        bool counted;  // a guess the block list counts
    };
    // Each row breaks one thing: the secret, the scheme, the missing token, and one extra
    // character after the right token, which a comparison of the beginning alone would let
    // through.
    const Case cases[] = {
        {"Bearer wrong-token-0123456789abc", true},
        {"Basic " + std::string(kToken), true},
        {"Bearer", true},
        {"Bearer " + std::string(kToken) + "x", true},
    };
    int counted = 0;
    for (const Case& c : cases) {
        const Answer answer = Send("GET", "/scim/Users", nullptr, c.authorization);
        ExpectError(answer, 401);
        // A 401 has to name the scheme the client should use, so the challenge is part of the
        // answer.
        EXPECT_EQ(answer.wwwAuthenticate, "Bearer realm=\"SCIM\"");
        counted += c.counted ? 1 : 0;
    }
    // All four rows are marked as counted, so the peer must have four failures on record.
    EXPECT_EQ(test_.Failures(kPeer), counted);
    // The scheme's name is matched without regard to case, and four failures have not yet shut
    // this peer out.
    EXPECT_EQ(Send("GET", "/scim/Users", nullptr, "bearer " + std::string(kToken)).status, 200);

    // No token, or one short enough to guess, leaves provisioning off.
    for (const std::string_view token : {std::string_view{}, std::string_view("short-token"),
                                         std::string_view("0123456789abcdef0123456789abcde")}) {
        // The setting and the request carry the same short token, so the refusal comes from its
        // length and not from a mismatch. The longest one tried has 31 characters.
        test_.settings.ScimToken = SecureString(token.begin(), token.end());
        ExpectError(
            Send("GET", "/scim/ServiceProviderConfig", nullptr, "Bearer " + std::string(token)),
            401);
    }
}

// Guesses from many addresses leave one event-log line per window, with
// their count and addresses.
TEST_F(Scim, WrongTokensAreReportedOncePerWindow) {
    const TDateTime start = 46000.5;
    // The clock is set by hand, so the reporting window ends when the test moves it and not with
    // real time.
    test_.clock.Set(start);
    // Picks the report lines out of the event log, so entries about other matters do not disturb
    // the counts.
    const auto reports = [this] {
        std::vector<std::string> lines;
        for (const auto& entry : test_.events.Entries()) {
            if (entry.text.find("wrong directory provisioning (SCIM) token") != std::string::npos) {
                lines.push_back(entry.text);
            }
        }
        return lines;
    };
    for (int i = 0; i < 400; ++i) {
        peer_ = "10.9.0." + std::to_string(i % 45);
        ASSERT_EQ(Send("GET", "/scim/Users", nullptr, "Bearer guess-" + std::to_string(i)).status,
                  401);
    }
    // The first wrong token is reported at once, with a count of 1. The other 399 fall into the
    // same window and are only counted.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0],
              "1 requests presented a wrong directory provisioning (SCIM) token since the last "
              "report, from 1 addresses: 10.9.0.0");

    // Just before the window ends, a guess from a 46th address adds no line but is counted, which
    // makes 400 waiting.
    test_.clock.Set(start + ScimEndpoints::kWrongTokenWindow * 0.99);
    peer_ = "10.9.1.1";
    Send("GET", "/scim/Users", nullptr, "Bearer guess");
    EXPECT_EQ(reports().size(), 1u);

    // Just past the window, the next guess triggers the second report and is part of it: 399 + 1 +
    // 1 = 401.
    test_.clock.Set(start + ScimEndpoints::kWrongTokenWindow * 1.01);
    Send("GET", "/scim/Users", nullptr, "Bearer guess");
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_THAT(reports()[1], ::testing::StartsWith("401 requests presented"));
    EXPECT_THAT(reports()[1], ::testing::HasSubstr("from 46 addresses: 10.9.0.0, 10.9.0.1, "));
    // The total counts all addresses, but the list of them is cut short, which keeps the line
    // bounded.
    EXPECT_THAT(reports()[1], ::testing::EndsWith(", ..."));
}

TEST_F(Scim, DiscoveryDocumentsUseTheProtocolTypes) {
    const Answer config = Send("GET", "/scim/ServiceProviderConfig");
    ASSERT_EQ(config.status, 200);
    EXPECT_EQ(config.contentType, "application/scim+json");
    EXPECT_EQ(config.body["patch"]["supported"], true);
    EXPECT_EQ(config.body["bulk"]["supported"], false);
    EXPECT_EQ(config.body["filter"]["maxResults"], 100);
    EXPECT_EQ(config.body["authenticationSchemes"][0]["type"], "oauthbearertoken");
    EXPECT_EQ(config.body["authenticationSchemes"][0]["primary"], true);

    const Answer types = Send("GET", "/scim/v2/ResourceTypes");
    ASSERT_EQ(types.status, 200);
    // Two types, users and groups; the second entry, index 1, is the group type.
    EXPECT_EQ(types.body["totalResults"], 2);
    EXPECT_EQ(types.body["itemsPerPage"], 2);
    EXPECT_EQ(types.body["startIndex"], 1);
    EXPECT_EQ(types.body["Resources"][1]["endpoint"], "/Groups");

    const Answer schemas = Send("GET", "/scim/Schemas");
    ASSERT_EQ(schemas.status, 200);
    EXPECT_EQ(schemas.body["totalResults"], 2);
    // The schema is asked for in mixed case and must be found all the same; the answer carries the
    // identifier in its own spelling.
    const Answer user = Send("GET", "/scim/Schemas/URN:ietf:params:scim:schemas:core:2.0:User");
    ASSERT_EQ(user.status, 200) << user.text;
    EXPECT_EQ(user.body["id"], "urn:ietf:params:scim:schemas:core:2.0:User");
    EXPECT_EQ(user.body["schemas"][0], "urn:ietf:params:scim:schemas:core:2.0:Schema");
    EXPECT_EQ(user.body["attributes"][0]["required"], true);
    EXPECT_EQ(user.body["attributes"][0]["multiValued"], false);
    // The schema names what the resource serves.
    std::vector<std::string> names;
    for (const auto& attribute : user.body["attributes"]) {
        names.push_back(attribute["name"]);
    }
    // Names and order are both pinned, so an attribute added to the user schema has to be added
    // here too.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "userName", "displayName", "active", "emails",
                                               "groups"}));

    const Answer unknownSchema = Send("GET", "/scim/Schemas/urn:x");
    ExpectError(unknownSchema, 404);
    EXPECT_EQ(unknownSchema.body["detail"], SysErrorMessage(1761));
    // A path that names no resource, or an unknown one, is a bad request; a known resource with
    // one segment too many is not found.
    ExpectError(Send("GET", "/scim/"), 400);
    ExpectError(Send("GET", "/scim/Devices"), 400);
    ExpectError(Send("GET", "/scim/Users/a/b"), 404);
}

TEST_F(Scim, ProvisioningFlowOfOneUser) {
    // The body tries to choose its own id, that of the administrator, to show that a client cannot
    // take over an identifier.
    const Answer created = Send("POST", "/scim/Users",
                                {{"schemas", {"urn:ietf:params:scim:schemas:core:2.0:User"}},
                                 {"id", AdminUserID},
                                 {"userName", "joe@example.com"},
                                 {"externalId", "ext-joe"},
                                 {"displayName", "Joe Doe"},
                                 {"emails", {{{"value", "joe@example.com"}, {"primary", true}}}},
                                 {"active", true}});
    ASSERT_EQ(created.status, 201) << created.text;
    const std::string id = created.body["id"];
    // The server makes the identifier; the body's is ignored.
    EXPECT_NE(id, AdminUserID);
    EXPECT_EQ(created.body["active"], true);
    // No Host header was sent, so the location is a path. It lacks the version because the request
    // did, too.
    EXPECT_EQ(created.location, "/scim/Users/" + id);
    const auto joe = User(id);
    ASSERT_NE(joe, nullptr);
    // The endpoint fills in what the client does not send: the sign-in method and, as tenant, the
    // provider from the settings. The body's externalId is kept as the AzureId.
    EXPECT_EQ(joe->AuthMode(), amOidc);
    EXPECT_EQ(joe->TenantId(), kProvider);
    EXPECT_EQ(joe->AzureId(), "ext-joe");
    EXPECT_EQ(joe->FullName(), "Joe Doe");
    EXPECT_EQ(joe->Email(), "joe@example.com");
    EXPECT_NE(test_.LastAuditLine().find("SCIM"), std::string::npos);
    // Each change is in the settings file before its answer.
    ASSERT_NE(OnDisk(id), nullptr);

    const Answer read = Send("GET", "/scim/Users/" + id);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body["userName"], "joe@example.com");

    // The stored name is in lower case, so finding it by JOE shows that the filter ignores case.
    const Answer found = Send("GET", "/scim/Users?filter=userName%20eq%20%22JOE@example.com%22");
    ASSERT_EQ(found.status, 200) << found.text;
    EXPECT_EQ(found.body["totalResults"], 1);
    EXPECT_EQ(found.body["Resources"][0]["id"], id);
    // The filter finds the name its uniqueness calls the same: here written
    // in fullwidth capitals.
    const Answer wide = Send(
        "GET", "/scim/Users?filter=userName%20eq%20%22%EF%BC%AA%EF%BC%AF%EF%BC%A5@example.com%22");
    EXPECT_EQ(wide.body["totalResults"], 1) << wide.text;
    // A plus sign in the query is read as a space, so this is a well-formed filter that matches
    // nobody: a total of 0, not an error.
    EXPECT_EQ(Send("GET", "/scim/Users?filter=externalId+eq+%22ext-nobody%22").body["totalResults"],
              0);
    // An operator other than eq is refused. Ignoring it would list accounts the client did not ask
    // for.
    ExpectError(Send("GET", "/scim/Users?filter=userName+sw+%22j%22"), 400, "invalidFilter");

    // Deprovisioning as directories send it: the Boolean as text. The change
    // costs a record of the settings journal, not a write of the whole file.
    const std::filesystem::path file = test_.data.DataFolder() / "crv_srv.cfg";
    // Taken before the patch, to show below that the settings file itself was left alone.
    const auto fileBefore = std::filesystem::last_write_time(file);
    // Two operations in one request: one names its attribute in the path, the other has no path
    // and carries the attributes in its value. The first also spells its operation with a capital.
    const Answer patched =
        Send("PATCH", "/scim/Users/" + id,
             Patch({{{"op", "Replace"}, {"path", "active"}, {"value", "False"}},
                    {{"op", "replace"}, {"value", {{"displayName", "Joe D."}}}}}));
    ASSERT_EQ(patched.status, 200) << patched.text;
    EXPECT_EQ(patched.body["active"], false);
    // This pointer was taken before the patch, so the change was made to the account in the
    // storage and not to a replacement.
    EXPECT_TRUE(joe->Disabled());
    EXPECT_EQ(joe->FullName(), "Joe D.");
    ASSERT_NE(OnDisk(id), nullptr);
    // The same change must be readable from disk. As the file's time stays the same, it has to
    // come from the journal, which OnDisk applies.
    EXPECT_TRUE(OnDisk(id)->Disabled());
    EXPECT_EQ(std::filesystem::last_write_time(file), fileBefore);

    const Answer deleted = Send("DELETE", "/scim/Users/" + id);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.text.empty());
    EXPECT_EQ(User(id), nullptr);
    // A removal must reach the disk as well, or the account would be back after a restart.
    EXPECT_EQ(OnDisk(id), nullptr);
    ExpectError(Send("GET", "/scim/Users/" + id), 404);
}

// A PATCH is all or nothing. Two rows put a valid displayName before a bad operation; if
// operations were applied one at a time, the full name would be left as "K".
TEST_F(Scim, RefusedChangesChangeNothing) {
    const std::string id = CreateUser("kim", "ext-kim");
    CreateUser("lee", "ext-lee");
    // The live account, checked after each refusal without another request.
    const auto kim = User(id);

    struct Case {
        const char* name;
        json body;
        int status;
        const char* scimType;
    };
    const Case cases[] = {
        {"unknown attribute after a good one",
         Patch({{{"op", "replace"}, {"path", "displayName"}, {"value", "K"}},
                {{"op", "replace"}, {"path", "name.givenName"}, {"value", "K"}}}),
         400, "invalidPath"},
        {"unknown operation", Patch({{{"op", "move"}, {"path", "displayName"}, {"value", "K"}}}),
         400, "invalidSyntax"},
        {"no operations", Patch(json::array()), 400, "invalidSyntax"},
        {"the server's id", Patch({{{"op", "replace"}, {"path", "id"}, {"value", "x"}}}), 400,
         "mutability"},
        {"a name another account has",
         Patch({{{"op", "replace"}, {"path", "displayName"}, {"value", "K"}},
                {{"op", "replace"}, {"path", "userName"}, {"value", "ANN"}}}),
         409, "uniqueness"},
        {"another user's externalId",
         Patch({{{"op", "replace"}, {"path", "externalId"}, {"value", "ext-lee"}}}), 409,
         "uniqueness"},
        {"active as a number", Patch({{{"op", "replace"}, {"path", "active"}, {"value", 0}}}), 400,
         "invalidValue"},
        {"removing userName", Patch({{{"op", "remove"}, {"path", "userName"}}}), 400, "mutability"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError(Send("PATCH", "/scim/Users/" + id, c.body), c.status, c.scimType);
        // Name, full name and external id are the fields the table tries to change, so they are
        // compared after each row.
        EXPECT_EQ(kim->Name(), "kim");
        EXPECT_EQ(kim->FullName(), "");
        EXPECT_EQ(kim->AzureId(), "ext-kim");
    }
    // A new name does not help when the externalId belongs to another account of the same
    // provider.
    ExpectError(Send("POST", "/scim/Users", {{"userName", "kim2"}, {"externalId", "ext-kim"}}), 409,
                "uniqueness");
    // Ann cannot be seen through this endpoint, but names are unique over all accounts, so hers is
    // refused.
    ExpectError(Send("POST", "/scim/Users", {{"userName", "ann"}}), 409, "uniqueness");
    ExpectError(Send("POST", "/scim/Users", {{"displayName", "no name"}}), 400, "invalidValue");
    // Nesting past the parser's bounds is malformed, however small the body.
    const std::size_t depth = 400000;
    ExpectError(SendText("POST", "/scim/Users",
                         R"({"userName":"deep","displayName":)" + std::string(depth, '[') +
                             std::string(depth, ']') + "}"),
                400, "invalidSyntax");
    // A replacement is not offered: the client learns so, rather than that
    // its request was malformed.
    ExpectError(Send("PUT", "/scim/Users/" + id, {{"userName", "kim"}}), 501);
    EXPECT_EQ(Send("PUT", "/scim/Users/" + id, {{"userName", "kim"}}).body["detail"],
              SysErrorMessage(50));
    EXPECT_EQ(kim->Name(), "kim");
}

// A fault for SetSafeWriteFault that reports a full disk for whichever file is written.
int DiskFull(const std::filesystem::path&) noexcept {
    return ENOSPC;
}

// A change the disk refuses is answered with a failure and leaves nothing in
// memory either: no account or group served that a restart would not have.
TEST_F(Scim, AChangeRefusedOnAFullDiskIsNotKeptInMemory) {
    // Starting state the cases rely on: kim is the one member of Sales and lee is in no group.
    // Each refused change must leave it as it was, since the cases run one after another on the
    // same data.
    const std::string kim = CreateUser("kim", "ext-kim");
    const std::string lee = CreateUser("lee", "ext-lee");
    const Answer created =
        Send("POST", "/scim/Groups", {{"displayName", "Sales"}, {"members", {{{"value", kim}}}}});
    ASSERT_EQ(created.status, 201) << created.text;
    const std::string sales = created.body["id"];
    // Looks in the storage for a group by name and gives its id, or an empty string when there is
    // none, so one helper can check both absence and survival.
    const auto groupOf = [this](std::string_view name) {
        for (const TCRVGroupObject& group : test_.Storage().Groups()) {
            if (group.Name() == name) {
                return std::string(group.ID());
            }
        }
        return std::string();
    };
    // Counts members through the endpoint, to check what a client is served and not just what the
    // storage holds.
    const auto membersOf = [this](const std::string& id) {
        return Send("GET", "/scim/Groups/" + id).body["members"].size();
    };

    // Each case carries its own check, run after the refused request. The checks refer to local
    // variables of this test, which outlive the list.
    struct Case {
        const char* name;
        const char* method;
        std::string target;
        json body;
        std::function<void()> unchanged;
    };
    const std::vector<Case> cases = {
        {"a user added",
         "POST",
         "/scim/Users",
         {{"userName", "refused"}},
         [&] {
             EXPECT_EQ(
                 Send("GET", "/scim/Users?filter=userName+eq+%22refused%22").body["totalResults"],
                 0);
         }},
        {"a user changed", "PATCH", "/scim/Users/" + kim,
         Patch({{{"op", "replace"}, {"path", "displayName"}, {"value", "Refused"}},
                {{"op", "replace"}, {"path", "active"}, {"value", false}}}),
         [&] {
             // Both operations of the patch have to be undone, the name and the disabling.
             EXPECT_EQ(User(kim)->FullName(), "");
             EXPECT_FALSE(User(kim)->Disabled());
         }},
        {"a user removed", "DELETE", "/scim/Users/" + lee, nullptr,
         [&] { ASSERT_NE(User(lee), nullptr); }},
        {"a group added with a member",
         "POST",
         "/scim/Groups",
         {{"displayName", "Refused"}, {"members", {{{"value", lee}}}}},
         [&] {
             EXPECT_EQ(groupOf("Refused"), "");
             EXPECT_TRUE(User(lee)->MemberOfGroups().empty());
         }},
        {"a group's members replaced", "PATCH", "/scim/Groups/" + sales,
         Patch({{{"op", "replace"}, {"path", "members"}, {"value", {{{"value", lee}}}}}}),
         [&] {
             // Membership is visible from both sides, so the group's list and each user's list of
             // groups are checked; a half-undone change would make them differ.
             EXPECT_EQ(membersOf(sales), 1u);
             EXPECT_EQ(User(kim)->MemberOfGroups(), std::vector<std::string>{sales});
             EXPECT_TRUE(User(lee)->MemberOfGroups().empty());
         }},
        {"a group removed", "DELETE", "/scim/Groups/" + sales, nullptr,
         [&] { EXPECT_EQ(groupOf("Sales"), sales); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault covers just the one request. It is taken away before any check, so later
        // writes and the round of saves can succeed.
        SetSafeWriteFault(DiskFull);
        const Answer answer = Send(c.method, c.target, c.body);
        SetSafeWriteFault(nullptr);
        ExpectError(answer, 500);
        c.unchanged();
        // Space again: a round of saves takes changes again.
        test_.data.AutoSave();
        // After a failed write the store can refuse further changes. If that lasted, the next case
        // could get its failure from the earlier fault instead of its own.
        ASSERT_FALSE(test_.data.RefusesChanges());
    }
}

TEST_F(Scim, NamesThatWouldPassForAnothersAreRefused) {
    const std::string id = CreateUser("kim", "ext-kim");
    const std::string group = [&] {
        const Answer answer = Send("POST", "/scim/Groups", {{"displayName", "staff"}});
        EXPECT_EQ(answer.status, 201) << answer.text;
        return answer.body.value("id", "");
    }();
    // Taken after the setup, so any account made by a refused request would show as a higher count
    // at the end.
    const std::size_t users = test_.Storage().Users().Count();
    // The first name is built with an explicit length, as it contains a zero byte at which a plain
    // string literal would end, leaving the acceptable name "admin".
    for (const std::string& bad : std::vector<std::string>{
             std::string("admin\0x", 7), std::string("ann\t"), "ann ", " ann", "kim\n2",
             "kim\xc2\x85", "kim\xe3\x85\xa4", "kim\xe2\xa0\x80", "ki\xcd\x8fm", "kim\xef\xb8\x8f",
             "kim\xef\xbf\xbf", "k\xd1\x96m"}) {
        // Written as JSON so that control characters show up as escapes in a failure message.
        SCOPED_TRACE(json(bad).dump());
        // Each name is tried in the four ways to set one, creating and renaming a user and a
        // group, so that none of them has a looser rule than the others.
        ExpectError(Send("POST", "/scim/Users", {{"userName", bad}}), 400, "invalidValue");
        ExpectError(Send("PATCH", "/scim/Users/" + id,
                         Patch({{{"op", "replace"}, {"path", "userName"}, {"value", bad}}})),
                    400, "invalidValue");
        ExpectError(Send("POST", "/scim/Groups", {{"displayName", bad}}), 400, "invalidValue");
        ExpectError(Send("PATCH", "/scim/Groups/" + group,
                         Patch({{{"op", "replace"}, {"path", "displayName"}, {"value", bad}}})),
                    400, "invalidValue");
    }
    EXPECT_EQ(test_.Storage().Users().Count(), users);
    EXPECT_EQ(User(id)->Name(), "kim");
    EXPECT_EQ(test_.Storage().Groups().FindByID(group)->Name(), "staff");
}

// Names that differ only in their Unicode form or case are one name, as
// names that differ in ASCII case are.
TEST_F(Scim, NamesThatReadAlikeAreOneName) {
    // The names are written as bytes so that an editor or compiler cannot change one Unicode form
    // into another, which is the difference under test.
    const std::string jose = CreateUser("Jos\xc3\xa9", "ext-jose");
    const std::string asa = CreateUser("\xc3\x85sa", "ext-asa");
    const std::string group = [&] {
        const Answer answer = Send("POST", "/scim/Groups", {{"displayName", "\xc3\x85rhus"}});
        EXPECT_EQ(answer.status, 201) << answer.text;
        return answer.body.value("id", "");
    }();
    ExpectError(Send("POST", "/scim/Users", {{"userName", "JOSE\xcc\x81"}}), 409, "uniqueness");
    ExpectError(Send("POST", "/scim/Users", {{"userName", "\xc3\xa5sa"}}), 409, "uniqueness");
    // Renaming must apply the same comparison as creating, or a second request could get the name
    // that the first was refused.
    ExpectError(Send("PATCH", "/scim/Users/" + asa,
                     Patch({{{"op", "replace"}, {"path", "userName"}, {"value", "jose\xcc\x81"}}})),
                409, "uniqueness");
    ExpectError(Send("POST", "/scim/Groups", {{"displayName", "\xc3\xa5rhus"}}), 409, "uniqueness");
    // A second group with a name of its own, so that its renaming to the first group's name can be
    // tried.
    const Answer other = Send("POST", "/scim/Groups", {{"displayName", "Odense"}});
    ASSERT_EQ(other.status, 201) << other.text;
    ExpectError(
        Send("PATCH", "/scim/Groups/" + other.body.value("id", ""),
             Patch({{{"op", "replace"}, {"path", "displayName"}, {"value", "A\xcc\x8aRHUS"}}})),
        409, "uniqueness");
    // An account keeps its own name in another form.
    const Answer renamed =
        Send("PATCH", "/scim/Users/" + jose,
             Patch({{{"op", "replace"}, {"path", "userName"}, {"value", "Jose\xcc\x81"}}}));
    EXPECT_EQ(renamed.status, 200) << renamed.text;
    // The name is stored in the form the client sent. Only the comparison treats the forms as
    // equal.
    EXPECT_EQ(User(jose)->Name(), "Jose\xcc\x81");
    EXPECT_EQ(User(asa)->Name(), "\xc3\x85sa");
    EXPECT_EQ(test_.Storage().Groups().FindByID(group)->Name(), "\xc3\x85rhus");

    // Names that read as one in another script, form of letters or blank.
    const struct {
        std::string taken, other;
    } alike[] = {
        {"ceo", "\xd1\x81\xd0\xb5\xd0\xbe"},
        {"HELLO", "\xe1\x8e\xbb\xe1\x8e\xac\xe1\x8f\x9e\xe1\x8f\x9e\xe1\x8e\xbe"},
        {"john smith", "john\xe2\xa0\x80smith"},
        {"ops", "\xef\xbd\x8f\xef\xbd\x90\xef\xbd\x93"},
    };
    // For each pair the first name is taken by a user, then the second is tried for a new user and
    // for a rename. The same is then done with new groups.
    for (const auto& c : alike) {
        SCOPED_TRACE(c.other);
        // The external id is built from the name, so the pairs do not collide on it and a 409
        // below is about the name.
        CreateUser(c.taken, "ext-" + c.taken);
        ExpectError(Send("POST", "/scim/Users", {{"userName", c.other}}), 409, "uniqueness");
        ExpectError(Send("PATCH", "/scim/Users/" + asa,
                         Patch({{{"op", "replace"}, {"path", "userName"}, {"value", c.other}}})),
                    409, "uniqueness");
        // A user already has this name, yet the group is created: users and groups are kept unique
        // separately.
        ASSERT_EQ(Send("POST", "/scim/Groups", {{"displayName", c.taken}}).status, 201);
        ExpectError(Send("POST", "/scim/Groups", {{"displayName", c.other}}), 409, "uniqueness");
    }
    EXPECT_EQ(User(asa)->Name(), "\xc3\x85sa");
}

TEST_F(Scim, FiltersAreCheckedWhateverTheData) {
    // No account of the directory exists yet: the filter alone decides.
    for (const char* target :
         {"/scim/Users?filter=nickName%20eq%20%22x%22", "/scim/Groups?filter=userName eq \"x\"",
          "/scim/Users?filter=", "/scim/Users?filter=%20%20", "/scim/Users?count=5&filter=+",
          "/scim/Users?filter=userName%09eq%20%22x%22",
          "/scim/Users?filter=userName eq \"a%00\""}) {
        SCOPED_TRACE(target);
        // Unknown attributes, a user's attribute asked of groups, blank filters and stray control
        // characters must all give the same error, even where an empty list would be a plausible
        // answer.
        ExpectError(Send("GET", target), 400, "invalidFilter");
    }
    // The counterpart: with an account present, a proper filter is accepted and matches without
    // regard to case.
    CreateUser("kim", "ext-kim");
    const Answer found = Send("GET", "/scim/Users?filter=userName+eq+%22KIM%22");
    ASSERT_EQ(found.status, 200) << found.text;
    EXPECT_EQ(found.body["totalResults"], 1);
    // Other parameters keep the path error.
    ExpectError(Send("GET", "/scim/Users?count=%01"), 400);
}

TEST_F(Scim, SeesOnlyTheAccountsOfItsDirectory) {
    // These two accounts go straight into the storage, since the endpoint would give a new account
    // its own provider and id.
    auto other = std::make_shared<TCRVUserObject>();
    other->SetName("other-provider");
    other->SetAuthMode(amOidc);
    other->SetTenantId("provider-2");
    other->SetAzureId("ext-o");
    test_.Storage().Users().Append(other);
    auto admin = std::make_shared<TCRVUserObject>();
    admin->SetID(AdminUserID);
    admin->SetName("admin");
    admin->SetServerRoles(srSuperAdmin);
    test_.Storage().Users().Append(admin);
    const std::string mine = CreateUser("mine", "ext-m");

    const Answer list = Send("GET", "/scim/Users");
    ASSERT_EQ(list.status, 200);
    // The storage holds four accounts: ann, the other provider's, the administrator and this one.
    // Only the last belongs to the directory.
    EXPECT_EQ(list.body["totalResults"], 1);
    EXPECT_EQ(list.body["Resources"][0]["id"], mine);

    // Neither the administrator nor another directory's account can be
    // linked to this provider's sign-in, read or removed.
    for (const auto& account : {admin, other, ann_}) {
        SCOPED_TRACE(account->Name());
        // A copy, because the request could change the account the pointer leads to.
        const std::string before = account->AzureId();
        ExpectError(Send("PATCH", "/scim/Users/" + account->ID(),
                         Patch({{{"op", "replace"}, {"path", "externalId"}, {"value", "x"}}})),
                    404);
        EXPECT_EQ(account->AzureId(), before);
        ExpectError(Send("GET", "/scim/Users/" + account->ID()), 404);
    }
    // The administrator is the exception on removal: 403, where ann's account below gets 404 like
    // an id that does not exist.
    const Answer adminDelete = Send("DELETE", "/scim/Users/" + std::string(AdminUserID));
    ExpectError(adminDelete, 403);
    EXPECT_EQ(adminDelete.body["detail"], SysErrorMessage(1371));
    ExpectError(Send("DELETE", "/scim/Users/" + ann_->ID()), 404);
    EXPECT_NE(User(ann_->ID()), nullptr);

    // A user of the same externalId at another provider is another person.
    EXPECT_EQ(Send("POST", "/scim/Users", {{"userName", "o2"}, {"externalId", "ext-o"}}).status,
              201);
}

TEST_F(Scim, GroupMembership) {
    const std::string joe = CreateUser("joe", "ext-joe");
    const std::string kim = CreateUser("kim", "ext-kim");
    const Answer created = Send(
        "POST", "/scim/Groups",
        {{"displayName", "Sales"}, {"externalId", "ext-sales"}, {"members", {{{"value", joe}}}}});
    ASSERT_EQ(created.status, 201) << created.text;
    const std::string sales = created.body["id"];
    EXPECT_EQ(created.body["members"].size(), 1u);
    // The membership was set on the group, and the user's own resource has to show it as well.
    EXPECT_EQ(Send("GET", "/scim/Users/" + joe).body["groups"][0]["value"], sales);

    // Adding extends the list and does not replace it: joe is still a member, which makes two.
    const Answer added =
        Send("PATCH", "/scim/Groups/" + sales,
             Patch({{{"op", "add"}, {"path", "members"}, {"value", {{{"value", kim}}}}}}));
    ASSERT_EQ(added.status, 200) << added.text;
    EXPECT_EQ(added.body["members"].size(), 2u);

    // The path selects one member by id, so joe goes and kim stays. Without the filter in brackets
    // the path would name the whole list.
    const Answer removed =
        Send("PATCH", "/scim/Groups/" + sales,
             Patch({{{"op", "remove"}, {"path", "members[value eq \"" + joe + "\"]"}}}));
    ASSERT_EQ(removed.status, 200) << removed.text;
    ASSERT_EQ(removed.body["members"].size(), 1u);
    EXPECT_EQ(removed.body["members"][0]["value"], kim);

    // Accounts of other directories do not join through provisioning.
    ExpectError(
        Send("PATCH", "/scim/Groups/" + sales,
             Patch({{{"op", "add"}, {"path", "members"}, {"value", {{{"value", ann_->ID()}}}}}})),
        400, "invalidValue");
    // The refused addition must leave no trace on the account either.
    EXPECT_TRUE(ann_->MemberOfGroups().empty());

    // Group names are matched without regard to case, both in the filter and in the uniqueness
    // check that follows.
    const Answer found = Send("GET", "/scim/Groups?filter=displayName+eq+%22sales%22");
    EXPECT_EQ(found.body["totalResults"], 1);
    ExpectError(Send("POST", "/scim/Groups", {{"displayName", "SALES"}}), 409, "uniqueness");

    const Answer deleted = Send("DELETE", "/scim/Groups/" + sales);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.text.empty());
    ExpectError(Send("GET", "/scim/Groups/" + sales), 404);
}

// The endpoints the server does not offer say so with 501, whatever the
// body; nothing is made.
TEST_F(Scim, EndpointsNotOfferedAnswerNotImplemented) {
    // A user's id, also used in the path of a group below. No such group exists, so a 501 there
    // shows that the method is refused before the resource is looked up.
    const std::string id = CreateUser("kim", "ext-kim");
    const std::size_t users = test_.Storage().Users().Count();
    const struct {
        const char* method;
        std::string target;
    } cases[] = {
        {"PUT", "/scim/v2/Users/" + id}, {"PUT", "/scim/Groups/" + id},
        {"POST", "/scim/v2/Bulk"},       {"GET", "/scim/v2/Me"},
        {"POST", "/scim/v2/.search"},    {"POST", "/scim/v2/Users/.search"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // The body would do for a new user, so an endpoint that wrongly acted on it would raise
        // the count checked below.
        ExpectError(Send(c.method, c.target, {{"userName", "other"}}), 501);
    }
    EXPECT_EQ(test_.Storage().Users().Count(), users);
}

// A count below zero asks for no resource (read as 0): the total still tells
// how many there are.
TEST_F(Scim, ANegativeCountListsNoResource) {
    CreateUser("kim", "ext-kim");
    for (const char* count : {"-5", "0"}) {
        SCOPED_TRACE(count);
        const Answer page = Send("GET", std::string("/scim/Users?count=") + count);
        ASSERT_EQ(page.status, 200) << page.text;
        EXPECT_EQ(page.body["totalResults"], 1);
        // The list may be left out or be empty. Its presence is tested first, as looking up a
        // missing name in a const json value is undefined.
        EXPECT_TRUE(!page.body.contains("Resources") || page.body["Resources"].empty())
            << page.text;
    }
}

// A resource tells where it is and when it was made and changed, in its
// meta, as the Location header of its creation does.
TEST_F(Scim, ResourcesTellTheirLocationAndTimes) {
    // From here on the requests carry a Host header with a port, which has to reappear in the
    // locations.
    host_ = "scim.example:8443";
    const Answer created = Send("POST", "/scim/v2/Users", {{"userName", "kim"}});
    ASSERT_EQ(created.status, 201) << created.text;
    const std::string id = created.body["id"];
    const json& meta = created.body["meta"];
    EXPECT_EQ(meta["resourceType"], "User");
    // The location repeats the path the request came by, here with the version, where a request to
    // /scim/Users gets one without it.
    EXPECT_EQ(meta["location"], "https://scim.example:8443/scim/v2/Users/" + id);
    EXPECT_EQ(created.location, meta["location"]);
    // UTC to the second, with no fraction: 2001-02-03T04:05:06Z would match.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_TRUE(std::regex_match(meta.value("created", ""), stamp)) << created.text;
    EXPECT_TRUE(std::regex_match(meta.value("lastModified", ""), stamp)) << created.text;

    const Answer group = Send("POST", "/scim/v2/Groups", {{"displayName", "team"}});
    ASSERT_EQ(group.status, 201) << group.text;
    EXPECT_EQ(group.body["meta"]["location"],
              "https://scim.example:8443/scim/v2/Groups/" + group.body["id"].get<std::string>());
    // A list's resources and a read tell it too; a host that is no host name
    // leaves the path alone.
    const Answer listed = Send("GET", "/scim/v2/Users?filter=userName%20eq%20%22kim%22");
    // The filtered list was asked for under the same path, so it must give the same location as
    // the creation did.
    EXPECT_EQ(listed.body["Resources"][0]["meta"]["location"], meta["location"]);
    host_ = "evil\"/x";
    EXPECT_EQ(Send("GET", "/scim/v2/Users/" + id).body["meta"]["location"], "/scim/v2/Users/" + id);
}

TEST_F(Scim, ListsArePaged) {
    for (int i = 0; i < 5; ++i) {
        CreateUser("user" + std::to_string(i), "ext-" + std::to_string(i));
    }
    // startIndex counts from 1. Of user0 to user4, index 2 with a count of 2 is user1 and user2,
    // while the total still covers all five.
    const Answer page = Send("GET", "/scim/Users?startIndex=2&count=2");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body["totalResults"], 5);
    EXPECT_EQ(page.body["itemsPerPage"], 2);
    EXPECT_EQ(page.body["startIndex"], 2);
    EXPECT_EQ(page.body["Resources"][0]["userName"], "user1");
}

// The check for a taken externalId and the adding are one step: of clients
// racing to create the same person, one succeeds.
TEST_F(Scim, ParallelCreationsOfOnePersonMakeOneAccount) {
    constexpr int kClients = 6;
    // One slot per client, sized beforehand, so the threads write to separate elements and need no
    // lock.
    std::vector<int> statuses(kClients);
    {
        // The threads join when this vector is destroyed at the end of the block. The statuses may
        // be read only after that.
        std::vector<std::jthread> clients;
        for (int i = 0; i < kClients; ++i) {
            // The index is captured by value because the loop goes on changing it. The user names
            // differ and the externalId is shared, so that is the one thing the clients can
            // collide on.
            clients.emplace_back([&, i] {
                statuses[i] =
                    Send("POST", "/scim/Users",
                         {{"userName", "racer" + std::to_string(i)}, {"externalId", "ext-racer"}})
                        .status;
            });
        }
    }
    // One 201 and five 409: a client that loses the race is told of the conflict and does not fail
    // in some other way.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kClients - 1);
    EXPECT_EQ(Send("GET", "/scim/Users").body["totalResults"], 1);
}

TEST_F(Scim, MirrorRefusesChanges) {
    // With this role the server takes no changes through the endpoint, while reading goes on
    // working.
    test_.settings.MirrorRole = 2;
    ExpectError(Send("POST", "/scim/Users", {{"userName", "x"}}), 403);
    EXPECT_EQ(test_.Storage().Users().FindByName("x"), nullptr);
    EXPECT_EQ(Send("GET", "/scim/Users").status, 200);
}

// An independent SCIM implementation reads the messages as the protocol
// defines them.
TEST_F(Scim, IndependentValidatorAcceptsTheMessages) {
    if (!test::HaveTool("node")) {
        CV_TOOL_MISSING("node is not installed");
    }
    const std::filesystem::path validator(CV_SCIM_VALIDATOR);
    // The validator's packages are looked for next to its script, so a machine with node but
    // without them is reported separately.
    if (!std::filesystem::exists(validator.parent_path() / "node_modules" / "scimmy")) {
        CV_TOOL_MISSING("the SCIM validator's packages are not installed (scripts/setup-deps.sh)");
    }
    // The group and the patch come before the messages are collected, so that the user read below
    // has a group and an email for the validator to check.
    const std::string joe = CreateUser("joe", "ext-joe");
    const Answer group =
        Send("POST", "/scim/Groups", {{"displayName", "Sales"}, {"members", {{{"value", joe}}}}});
    const json patched = Send("PATCH", "/scim/Users/" + joe,
                              Patch({{{"op", "add"},
                                      {"path", "emails[type eq \"work\"].value"},
                                      {"value", "joe@example.com"}}}))
                             .body;
    json messages;
    messages["serviceProviderConfig"] = Send("GET", "/scim/ServiceProviderConfig").body;
    // Includes a list without a match, as an empty result has to be a well-formed list too.
    messages["lists"] = {Send("GET", "/scim/Users").body, Send("GET", "/scim/Groups").body,
                         Send("GET", "/scim/Users?filter=userName+eq+%22nobody%22").body};
    messages["users"] = {Send("GET", "/scim/Users/" + joe).body, patched};
    messages["groups"] = {group.body};
    // One error of each sort: wrong token, unknown id, taken name, unsupported filter, unknown
    // attribute and a refused removal.
    messages["errors"] = {
        Send("GET", "/scim/Users", nullptr, "Bearer nothing-like-the-token").body,
        Send("GET", "/scim/Users/unknown").body,
        Send("POST", "/scim/Users", {{"userName", "joe"}}).body,
        Send("GET", "/scim/Users?filter=userName+co+%22j%22").body,
        Send("PATCH", "/scim/Users/" + joe,
             Patch({{{"op", "replace"}, {"path", "nick"}, {"value", "j"}}}))
            .body,
        Send("DELETE", "/scim/Users/" + std::string(AdminUserID)).body,
    };
    const std::string file = (test_.folder / "scim-messages.json").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the tool reads it.
    std::ofstream(file) << messages.dump();
    const test::ToolResult result = test::RunTool({"node", CV_SCIM_VALIDATOR, file}, true);
    // On failure prints the tool's output and then the messages in readable form, which is enough
    // to see which one it rejected.
    EXPECT_EQ(result.exitCode, 0) << result.output << "\n" << messages.dump(2);
}

TEST(ScimFilter, ReadsOnlyEqualityOfOneAttribute) {
    // The attribute may be written with its schema in front. The parser drops that part and gives
    // the rest in lower case, so callers compare against "username".
    const ScimFilter filter =
        ParseScimFilter(R"(urn:ietf:params:scim:schemas:core:2.0:User:userName eq "a \"b\"")");
    EXPECT_EQ(filter.attribute, "username");
    EXPECT_EQ(filter.value, "a \"b\"");
    // In a raw literal this is a backslash and a t, which the parser turns into a tab. A real tab
    // inside the quotes is among the refused filters below. Blanks around the whole filter are
    // accepted.
    EXPECT_EQ(ParseScimFilter(R"(  userName eq "a\tb"  )").value, "a\tb");
    // Refused are incomplete filters, unquoted values, other operators, combined or bracketed
    // conditions, and control characters, whether between the words, inside the value or at the
    // ends.
    for (const char* bad :
         {"", "  ", "userName", "userName eq", "userName eq x", "userName ne \"x\"",
          "userName eq \"x\" and active eq \"true\"", "(userName) eq \"x\"", "userName\teq \"x\"",
          "userName eq\t\"x\"", "userName eq \"x\ty\"", "\tuserName eq \"x\"",
          "userName eq \"x\"\r\n", "userName eq \"x\x7f\""}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseScimFilter(bad), EScimError);
    }
}

}  // namespace cv::scim_test
