// The web-client API over the request road: sign-in and tokens, the entry
// queries and changes, with the rights and second-password rules of the
// wire operations they share.

#include "server/rest/rest_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "common/model/file_objects.h"
#include "common/model/otpauth.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/oidc/jose.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/curfile.h"
#include "common/passfile/passfile.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "rest_fixture.h"
#include "server/core/dispatcher.h"
#include "server/handlers/entries.h"
#include "server/handlers/entry_tree.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "server/rest/entry_json.h"
#include "server/rest/rest_errors.h"
#include "server/rest/rest_tokens.h"
#include "server/store/commit/database_journal.h"
#include "server/store/commit/request_commit.h"
#include "support/failure_of.h"
#include "support/hosted_database.h"
#include "support/sign_in_stand_ins.h"

namespace cv::rest_api_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// Every account that AddUser makes gets the hash of this one password, so SignIn needs nothing but
// a name, and any 401 for a fixture account comes from something the test changed.
constexpr std::string_view kPassword = "Correct horse 7";
// Send uses this address unless a test passes another. The failure counts are looked up by it, and
// a client_id and access_token header pair is tied to it, so both kinds of check need the sign-in
// and the later request to come from the same peer.
constexpr std::string_view kPeer = "10.1.2.3";

// What a test looks at after one request. The status and body are copies out of the response,
// which is kept whole for its headers. An empty body parses to a null Json and gives an empty
// error text, because looking up a key in a null Json would throw. Parsed and Error must not be
// called on a body that is not JSON, such as the enrolment image.
struct Answer {
    int status = 0;
    std::string body;
    RestResponse response;
    Json Parsed() const { return body.empty() ? Json() : Json::parse(body); }
    std::string Error() const { return body.empty() ? "" : Parsed().value("error", ""); }
};

// Team:  F { A (second password "eye"), B }, E.  alice may do everything,
// carol may only read.
class RestApiTest : public rest_test::RestServerTest {
  protected:
    // Sets up one server with two accounts and one shared database, then the REST road over it.
    // The order at the end matters: rest_ has to exist before api_, which takes a reference to it,
    // and the routes can be set only once api_ exists. The handlers that api_ is given are members
    // of this class and are already built when this body runs.
    RestApiTest() {
        TCRVServerSettingsStorage& storage = env_.Storage();
        storage.SupportWebClient = true;
        alice_ = AddUser("alice");
        carol_ = AddUser("carol");
        auto data = std::make_unique<TPassFile>();
        TInfo2Item& f = data->Passwords().Add();
        f.ID = "F";
        f.IsGroup = true;
        TInfo2Item& a = f.SubItems().Add();
        a.ID = "A";
        a.SetURL("https://intranet.example/login");
        a.SetPass("old secret");
        // The password is set once before and once after the second password changes from the
        // empty one to "eye". A read that gives "eye" must return the later value, "A's password",
        // which ListSearchAndReadFollowRightsAndSecondPasswords checks.
        a.CheckSecondKey("");
        a.ModifySecondKey("eye");
        a.SetPass("A's password");
        TInfo2Item& b = f.SubItems().Add();
        b.ID = "B";
        b.SetPass("B's password");
        TInfo2Item& e = data->Passwords().Add();
        e.ID = "E";
        e.SetLogin("eve");
        data->Loaded();
        file_ = std::make_shared<TCRVFileObject>();
        file_->SetName("Team.crvx");
        file_->SetFileData(std::move(data));
        // alice's four rights besides opening the database are what a listing shows as "RMID".
        // carol lacks modify, insert and delete, so her add, modify and delete requests are all
        // expected to end in 403 while she can still sign in and open the database.
        test::Permit(*file_, *alice_, arOpenDatabase | arRead | arModify | arInsert | arDelete);
        test::Permit(*file_, *carol_, arOpenDatabase | arRead);
        // The storage and the fixture share this object, so what a request changes is seen at once
        // through Db(), and rights or options set through file_ in a test apply to the next
        // request.
        storage.FileObjects().Append(file_);
        factors_.RegisterHandlers(signIn_, dispatcher_);
        rest_.emplace(env_.env, folders_, RestOptions{});
        api_.emplace(env_.env, signIn_, factors_, entries_, tree_, *rest_);
        rest_->SetApiRoutes(*api_);
    }

    // Adding an account gives back only a reference, so the shared pointer is fetched by the new
    // account's id. Tests keep it to read the state that requests leave on the account, such as
    // its failed attempts.
    std::shared_ptr<TCRVUserObject> AddUser(const char* name) {
        TCRVUserObject& user = env_.Storage().Users().Add();
        user.SetName(name);
        user.SetAuthMode(amPassword);
        user.SetPassHash(PassHashOf(kPassword));
        return env_.Storage().Users().FindByID(user.ID());
    }
    TPassFile& Db() { return *file_->FileData(); }
    // The database as a start reads it from the disk: file and journal.
    std::unique_ptr<TPassFile> OnDisk() {
        // Builds a second, independent tree from the stored file and its journal, so comparing it
        // with Db() shows whether a change was made durable and not just applied in memory. The
        // database must have been written at least once before this is called.
        return LoadJournalledDatabase(file_->FileInfo()->LocalFileName, file_->Key());
    }
    // Looks at the top level first and then inside F, by the entry's present name. After E is
    // moved into F, Item("E") finds it there, and after A is renamed it has to be asked for as
    // "A2". The name must exist in one of the two places, as the result is dereferenced, and F
    // itself must still exist for a name that is not at the top level.
    TInfo2Item& Item(const char* name) {
        TInfo2Item* item = Db().Passwords().Find(name);
        return item != nullptr ? *item : *Db().Passwords().Find("F")->SubItems().Find(name);
    }

    // The whole road, as the listener hands a request over.
    Answer Send(std::string method, std::string target, std::vector<RestHeader> headers = {},
                std::string body = {}, std::string peer = std::string(kPeer)) {
        // Carries a request through the same entry point for every test, so routing,
        // authorisation, the handlers and the error mapping all take part. The arguments are moved
        // into the request, and the answer copies out what Handle left in the response.
        RestRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.remoteAddress = std::move(peer);
        Answer answer;
        rest_->Handle(connection_, request, answer.response);
        answer.status = answer.response.status;
        answer.body = answer.response.body;
        // Every request comes on a connection of its own unless a test
        // keeps one.
        connection_ = {};
        return answer;
    }
    std::string SignIn(const std::string& user = "alice") {
        const Answer answer =
            Send("POST", "/v1.0/login", {}, Json{{"user", user}, {"pass", kPassword}}.dump());
        // An ASSERT cannot be used in a function that returns a value, so a failed sign-in is
        // recorded here and the caller goes on with an empty token. The requests it then sends
        // fail too; the first failure reported is the one to look at.
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.status == 200 ? answer.Parsed().at("access_token").get<std::string>() : "";
    }
    std::vector<RestHeader> Bearer(const std::string& token) {
        return {{"Authorization", "Bearer " + token}};
    }
    std::string DbId() const { return file_->ID(); }
    // Joins the whole audit log into one text, so a test can show that a token or password appears
    // in no line at all, not just that it is missing from the last one.
    std::string AuditText() const {
        std::string all;
        for (const std::string& line : env_.AuditLines()) {
            all += line + "\n";
        }
        return all;
    }

    // These members are built in the order they are declared, and each may only refer to ones
    // above it: the entry handlers need kit_, factors_ needs connectors_, and signIn_ needs both
    // factors_ and entries_. api_ is optional because it also needs rest_, which the constructor
    // body fills in later. Moving a declaration can hand a constructor a reference to an object
    // that is not built yet.
    TRequestDispatcher dispatcher_{env_.state, env_.texts, &env_.log};
    HandlerKit kit_{env_.env};
    EntryHandlers entries_{env_.env, kit_};
    EntryTreeHandlers tree_{env_.env, kit_};
    test::RefusingIdentityConnectors connectors_;
    TSignInFactors factors_{env_.env, connectors_};
    TSignIn signIn_{env_.env, factors_, entries_};
    std::optional<RestApi> api_;
    RestConnection connection_;
    std::shared_ptr<TCRVUserObject> alice_;
    std::shared_ptr<TCRVUserObject> carol_;
    std::shared_ptr<TCRVFileObject> file_;
};

// ---- Tokens.

std::string Forge(const Json& header, const Json& claims, std::string_view signature) {
    // Builds a token with the right three-part shape from any header and claims. The signature is
    // taken as raw bytes and is not computed, so the result has the form of a token without being
    // signed by the server's secret. An empty signature leaves the text ending in a dot.
    return jose::Base64UrlEncode(header.dump()) + "." + jose::Base64UrlEncode(claims.dump()) + "." +
           jose::Base64UrlEncode(signature);
}

TEST(RestTokenRules, OnlyOwnUnexpiredUnrevokedHs256TokensPass) {
    RestTokens tokens;
    const std::string secret = "s3cr3t-of-the-server";
    const std::int64_t now = 1'700'000'000;
    // Times are passed in as seconds, so no clock is involved. A token lasts 600 seconds: issued
    // at now, it still verifies at now + 599 and names now + 600 as its expiry.
    const std::string token = RestTokens::Issue("U1", secret, now);
    const RestTokenClaims claims = tokens.Verify(token, secret, now + 599);
    EXPECT_EQ(claims.subject, "U1");
    EXPECT_EQ(claims.expires, now + 600);
    // Cuts out the middle part, between the first and the last dot. For "aa.bbbb.cc" the dots are
    // at 2 and 7, so the cut starts at 3 and is 7 - 2 - 1 = 4 characters long, which gives "bbbb".
    const Json payload = Json::parse(jose::Base64UrlDecode(
        token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1)));
    std::vector<std::string> keys;
    for (const auto& [key, value] : payload.items()) {
        keys.push_back(key);
    }
    // The set of claims must match exactly, so a claim added to the token fails here as well as
    // one left out. The payload can be decoded without the secret, so whatever goes into it is
    // readable by anyone who holds the token.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("iss", "iat", "exp", "sub", "jti"));

    // The header and claims of a genuine token without its last dot and signature. The table below
    // adds the dot again, which makes a token whose content is right and whose signature is empty.
    const std::string body = token.substr(0, token.rfind('.'));
    const Json good = {{"sub", "U1"}, {"exp", now + 600}, {"jti", "x"}};
    // Each row breaks one thing: the signing key, the algorithm named in the header, the
    // signature, the shape, or the age. The HS512 row carries 64 bytes, the length such a
    // signature has, so it cannot be refused for its length alone. The last row is properly signed
    // and was issued at now - 601, so it ran out at now - 1; it is the one row that gets the
    // message about expiry.
    const std::pair<std::string, std::string> refused[] = {
        {RestTokens::Issue("U1", "another key", now), "Invalid access token."},
        {Forge({{"alg", "none"}}, good, ""), "Invalid access token."},
        {Forge({{"alg", "HS512"}}, good, std::string(64, 'x')), "Invalid access token."},
        {body + ".", "Invalid access token."},
        {"not a token", "Invalid access token."},
        {RestTokens::Issue("U1", secret, now - 601), "Access token expired."},
    };
    for (const auto& [candidate, message] : refused) {
        try {
            tokens.Verify(candidate, secret, now);
            // ADD_FAILURE records the failure and goes on without throwing, so the handler below
            // does not swallow the report of a token that was wrongly accepted.
            ADD_FAILURE() << candidate << " was accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), message) << candidate;
        }
    }
    // Revoking works on the claims of a verified token. The same token is then refused at now, a
    // time at which its age alone would let it pass, so the refusal can only come from the deny
    // list.
    tokens.Revoke(claims, now);
    EXPECT_THROW(tokens.Verify(token, secret, now), std::exception);
    // The deny list forgets a token once it has expired anyway.
    tokens.Revoke(tokens.Verify(RestTokens::Issue("U2", secret, now + 700), secret, now + 700),
                  now + 700);
    // Two tokens were revoked, but U1's ran out at now + 600. Revoking U2's at now + 700 drops the
    // older entry, which leaves one. Without this clearing the list would grow with every logout.
    EXPECT_EQ(tokens.RevokedCount(), 1U);
}

// ---- Sign-in and authorisation.

TEST_F(RestApiTest, BodyAndHeaderSignInsGiveTokensThatAuthorise) {
    // The same sign-in is possible with a JSON body or with request headers, and both ways must
    // give a token that works. This first answer is kept because its token is used again at the
    // end, after a second sign-in has taken its place for the header pair.
    const Answer body =
        Send("POST", "/v1.0/login", {}, Json{{"user", "alice"}, {"pass", kPassword}}.dump());
    ASSERT_EQ(body.status, 200) << body.body;
    const Json token = body.Parsed();
    EXPECT_EQ(token.at("value"), token.at("access_token"));
    EXPECT_EQ(token.at("client_id"), alice_->ID());
    EXPECT_EQ(body.response.Header("client_id"), alice_->ID());
    EXPECT_EQ(body.response.Header("access_token"), token.at("access_token").get<std::string>());
    EXPECT_EQ(body.response.Header("Content-Security-Policy"), kApiContentPolicy);
    EXPECT_THAT(env_.LastAuditLine(), HasSubstr("derudi15"));
    EXPECT_THAT(env_.LastAuditLine(), HasSubstr(" 101 [cv@2020"));
    // Checked against the whole log, since the token by itself is enough to act as the account
    // until it expires.
    EXPECT_THAT(AuditText(), Not(HasSubstr(token.at("access_token").get<std::string>())));

    const Answer headers =
        Send("GET", "/v1.0/login", {{"user", "alice"}, {"pass", std::string(kPassword)}});
    ASSERT_EQ(headers.status, 200) << headers.body;
    const std::string second = headers.Parsed().at("access_token");

    // A bearer token alone is enough here. The client_id and access_token header pair used below
    // is the other way to authorise and has stricter rules: it is tied to the peer address and to
    // the latest sign-in.
    const Answer list = Send("GET", "/v1.0/list", Bearer(second));
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.Parsed().at("databases").at(0).at("name"), "Team.crvx");
    // The header pair works from the address that signed in, and only there.
    const std::vector<RestHeader> pair = {{"client_id", alice_->ID()}, {"access_token", second}};
    EXPECT_EQ(Send("GET", "/v1.0/list", pair).status, 200);
    const Answer elsewhere = Send("GET", "/v1.0/list", pair, {}, "10.9.9.9");
    EXPECT_EQ(elsewhere.status, 401);
    // The refusal names the client id, but leaves the access_token field empty although the
    // request carried a token, so the token is not repeated in an error text.
    EXPECT_EQ(elsewhere.Error(), "Authorization request failed. client_id=" + alice_->ID() +
                                     "; access_token=; Invalid Peer Address.");
    // The header pair of the first sign-in was replaced by the second.
    EXPECT_EQ(Send("GET", "/v1.0/list",
                   {{"client_id", alice_->ID()},
                    {"access_token", token.at("access_token").get<std::string>()}})
                  .Error(),
              "Authorization request failed. client_id=" + alice_->ID() +
                  "; access_token=; Invalid access token.");
}

// A wrong password, a body of the wrong JSON type and an unknown account must be answered with the
// same status and the same text, so the answer does not show whether the account exists.
TEST_F(RestApiTest, FailedSignInsAreRefusedCountedAndAudited) {
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {Json{{"user", "alice"}, {"pass", "wrong"}}.dump(), SysErrorMessage(1326)},
        {"[1,2]", SysErrorMessage(1326)},
        {Json{{"user", "nobody"}, {"pass", kPassword}}.dump(), SysErrorMessage(1326)},
    };
    int failures = 0;
    for (const auto& c : cases) {
        const Answer answer = Send("POST", "/v1.0/login", {}, c.body);
        EXPECT_EQ(answer.status, 401) << c.body;
        EXPECT_EQ(answer.Error(), c.message) << c.body;
        // The count belongs to the peer address and not to an account: it reads 1, 2 and 3 after
        // the three rows, so a malformed body and an unknown name count just as a wrong password
        // does. This relies on the count starting at zero for a new fixture.
        EXPECT_EQ(env_.Failures(kPeer), ++failures);
        EXPECT_THAT(env_.LastAuditLine(), HasSubstr(" 101 [cv@2020"));
    }
    EXPECT_THAT(AuditText(), Not(HasSubstr("wrong")));
    EXPECT_EQ(Send("GET", "/v1.0/list").status, 401);
    EXPECT_EQ(Send("GET", "/v1.0/list").Error(),
              "Authorization request failed. client_id=; access_token=; client_id required.");
    // An unknown command is refused only after a successful authorisation.
    EXPECT_EQ(Send("GET", "/v1.0/nothing").status, 401);
    EXPECT_EQ(Send("GET", "/v1.0/nothing", Bearer(SignIn())).status, 400);
}

TEST_F(RestApiTest, LogoutRevokesAndTheIdleLimitExpires) {
    // The clock counts in days, so this is noon of some day. It is set before the sign-in so that
    // the token's times and the later step of the clock refer to the same start.
    env_.clock.Set(46000.5);
    const std::string token = SignIn();
    // A logout without a token is refused and must not end the session of anyone else: the token
    // issued above still works in the next request.
    EXPECT_EQ(Send("GET", "/v1.0/logout").status, 401);
    EXPECT_EQ(Send("GET", "/v1.0/list", Bearer(token)).status, 200);
    EXPECT_EQ(Send("GET", "/v1.0/logout", Bearer(token)).status, 200);
    EXPECT_THAT(env_.LastAuditLine(), HasSubstr(" 102 [cv@2020"));
    const Answer after = Send("GET", "/v1.0/list", Bearer(token));
    EXPECT_EQ(after.status, 401);
    EXPECT_THAT(after.Error(), HasSubstr("Access token expired."));
    // The logout also clears the token stored with the account, besides refusing the one the
    // client still holds.
    EXPECT_TRUE(alice_->AccessToken().empty());

    const std::string next = SignIn();
    // 1440 minutes make a day, so this moves the clock on by eleven minutes, or 660 seconds, which
    // is beyond the 600 seconds a token lasts. The token was not revoked, so here time alone ends
    // it.
    env_.clock.Advance(11.0 / 1440);
    EXPECT_THAT(Send("GET", "/v1.0/list", Bearer(next)).Error(),
                HasSubstr("Access token expired."));
}

TEST_F(RestApiTest, AuthenticatorEnrolmentCodesAndTheirThrottle) {
    // The account now needs an authenticator but has none enrolled yet. A sign-in with the right
    // password therefore gets status 459 instead of a token, and the error field carries the path
    // of an image to fetch.
    alice_->SetTwoFactorMode(tfmTotp);
    const Answer enrol =
        Send("POST", "/v1.0/login", {}, Json{{"user", "alice"}, {"pass", kPassword}}.dump());
    ASSERT_EQ(enrol.status, 459) << enrol.body;
    const std::string path = enrol.Error();
    EXPECT_TRUE(std::regex_match(path, std::regex("/v1\\.0/temp/[0-9a-f]{64}\\.png"))) << path;
    // The image is fetched without a token, because the client cannot have one before enrolment is
    // finished. Its name is 64 hexadecimal digits, and it is served once: the second request for
    // the same path gets 404.
    const Answer image = Send("GET", path);
    EXPECT_EQ(image.status, 200);
    // A PNG file starts with one byte that is not text, followed by the letters PNG, so the
    // comparison starts at index 1. The body is binary and cannot be read with Parsed.
    EXPECT_EQ(image.body.substr(1, 3), "PNG");
    EXPECT_EQ(Send("GET", path).status, 404);

    const auto withCode = [&](const std::string& code) {
        return Send("POST", "/v1.0/login", {},
                    Json{{"user", "alice"}, {"pass", kPassword}, {"tfacode", code}}.dump());
    };
    // Taken after the enrolment answer, so the test does not depend on whether status 459 counts
    // as a failure; only the step of one caused by the wrong code matters.
    const int before = env_.Failures(kPeer);
    // Makes sure that the code is wrong. If the account's current code happened to be 000000, the
    // request sends 111111 instead; in every other case it sends 000000. A fixed value would make
    // the test fail on the rare occasion when it is the right one.
    const Answer wrong =
        withCode("000000" == TcvOTPAuthenticator().GetOTP(std::string(alice_->TwoFactorSecret()))
                     ? "111111"
                     : "000000");
    EXPECT_EQ(wrong.status, 460);
    EXPECT_EQ(env_.Failures(kPeer), before + 1);
    EXPECT_EQ(alice_->FailedAttempts(), 1);
    // The right code completes the enrolment and sets the account's own failure count back from 1
    // to 0.
    const Answer right =
        withCode(TcvOTPAuthenticator().GetOTP(std::string(alice_->TwoFactorSecret())));
    EXPECT_EQ(right.status, 200) << right.body;
    EXPECT_EQ(alice_->FailedAttempts(), 0);
}

TEST_F(RestApiTest, WebClientsSwitchedOffAnswer501) {
    // With the switch off, every API path is refused before credentials are looked at, whether its
    // version or command exists or not. None of these requests carries a token, and yet the answer
    // is 501 and not 401. The static icon at the end is still served.
    env_.Storage().SupportWebClient = false;
    for (const char* target : {"/v1.0/login", "/v1.0/list", "/v2.0/users", "/v3.0/x"}) {
        const Answer answer = Send("GET", target);
        EXPECT_EQ(answer.status, 501) << target;
        EXPECT_EQ(answer.Error(), "Web clients not supported.");
    }
    EXPECT_EQ(Send("GET", "/v1.0/file/ico3.svg").status, 200);
}

// Tokens made by an independent JOSE implementation: only the one signed
// with the server's secret, HS256 and unexpired, is taken.
TEST_F(RestApiTest, TokensOfAnotherJoseImplementationAreCheckedAlike) {
    CV_REQUIRE_TOOL("node");
    const std::string script = std::string(CV_TEST_DATA) + "/../support/oidc_peer/craft_tokens.mjs";
    if (!std::filesystem::exists(std::string(CV_TEST_DATA) +
                                 "/../support/oidc_peer/node_modules/jose")) {
        CV_TOOL_MISSING("the jose package is not installed (scripts/setup-deps.sh installs it)");
    }
    SignIn();
    const SecureString secret = env_.Storage().JWTSecret;
    ::setenv("CV_JOSE_SUB", alice_->ID().c_str(), 1);
    ::setenv("CV_JOSE_SECRET", std::string(secret.data(), secret.size()).c_str(), 1);
    // The script receives the account id and the secret through the environment it inherits, so
    // both must be set before it runs. The secret is removed again straight after, so that
    // programs started later from this process do not inherit it.
    const rest_test::ToolResult made = rest_test::RunTool({"node", script});
    ::unsetenv("CV_JOSE_SECRET");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::vector<std::string> tokens;
    std::istringstream lines(made.output);
    for (std::string line; std::getline(lines, line);) {
        tokens.push_back(line);
    }
    // The script prints one token per line in a fixed order: one good, two invalid, one expired.
    // The loop below picks the expected text with refusals[i - 1], so exactly four tokens keep the
    // index between 0 and 2.
    ASSERT_EQ(tokens.size(), 4U) << made.output;
    EXPECT_EQ(Send("GET", "/v1.0/list", Bearer(tokens[0])).status, 200);
    const char* refusals[] = {"Invalid access token.", "Invalid access token.",
                              "Access token expired."};
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const Answer answer = Send("GET", "/v1.0/list", Bearer(tokens[i]));
        EXPECT_EQ(answer.status, 401) << tokens[i];
        EXPECT_EQ(answer.Error(), std::string("Authorization request failed. client_id=; "
                                              "access_token=; ") +
                                      refusals[i - 1]);
    }
}

// ---- Entry JSON.

TEST(RestEntryJson, DatesKindsAndSpecialFieldsRoundTrip) {
    TInfo2Item entry;
    RestJson object = {
        {"name", "Licence"},
        {"itemclass", "2"},
        {"fingerprint", "not-taken"},
        {"expirydate", ""},
        {"hash", ""},
        {"fields", {{{"name", "IDS_LicensePurchaseDate"}, {"value", "2000-01-01T00:00:00.000Z"}}}},
        {"tans", {{{"number", "1"}, {"value", "123456"}, {"amount", "12.5"}}}}};
    // The object is both input and output: the server's own fingerprint and the icon chosen for
    // the entry class are written back into it, replacing the client's fingerprint. The last
    // argument is the present time in days, which becomes the entry's date.
    JsonToEntry(object, entry, {}, 45000.25);
    EXPECT_EQ(entry.InfoClass(), icLicense);
    EXPECT_NE(entry.FingerPrint, "not-taken");
    EXPECT_EQ(object.at("fingerprint"), entry.FingerPrint);
    EXPECT_EQ(object.at("icon"), "ico128.svg");
    EXPECT_EQ(entry.EDate, kNoExpiry);
    // Date fields are stored as a day number in text form. 1 January 2000 is day 36526 when
    // counted from 30 December 1899, and EntryToJson has to turn it back into the same ISO text.
    EXPECT_EQ(entry.Fields().Find("IDS_LicensePurchaseDate")->GetValue(), "36526");
    // Amounts are whole numbers of ten-thousandths, so "12.5" becomes 12.5 * 10000 = 125000 and
    // comes back as "12.5" without rounding.
    EXPECT_EQ(entry.TANs()[0].Amount, 125000);

    const RestJson back = EntryToJson(entry, {});
    EXPECT_EQ(back.at("expirydate"), "");
    EXPECT_EQ(back.at("fields").at(0).at("value"), "2000-01-01T00:00:00.000Z");
    EXPECT_EQ(back.at("tans").at(0).at("amount"), "12.5");
    EXPECT_EQ(back.at("date"), RestDateText(45000.25));
    EXPECT_FALSE(back.contains("urls"));
    EXPECT_FALSE(back.contains("history"));
    // The exact comparison holds because .25 of a day is six full hours, which the text form
    // keeps, and 45000.25 has an exact binary value.
    EXPECT_EQ(ParseRestDate(back.at("date").get<std::string>()).value_or(0), 45000.25);
    std::vector<std::string> keys;
    // The keys are compared in order, so RestJson has to keep them as they were inserted. A new
    // key in the short form, or a changed order, fails this check.
    const RestJson shortForm = EntryToShortJson(entry, "RM-D");
    for (const auto& [key, value] : shortForm.items()) {
        keys.push_back(key);
    }
    EXPECT_THAT(keys, ::testing::ElementsAre("name", "fingerprint", "rights", "itemclass", "login",
                                             "url", "importance", "date", "icon", "hash"));
    // Three stored values mean that an entry does not expire, and each must reach the client as an
    // empty text and not as a date near the start of the day count.
    for (const double edge : {0.0, 1.0, kNoExpiry}) {
        entry.EDate = edge;
        EXPECT_EQ(EntryToJson(entry, {}).at("expirydate"), "");
    }
    // The class may come as a number as well as the text used above. -1 turns the entry into a
    // folder, and the same object is reused to show that an existing entry changes over, along
    // with its icon.
    RestJson folder = {{"itemclass", -1}};
    JsonToEntry(folder, entry, {}, 45000);
    EXPECT_TRUE(entry.IsGroup);
    EXPECT_EQ(folder.at("icon"), "ico3.svg");
    RestJson badDate = {{"expirydate", "tomorrow"}};
    EXPECT_THROW(JsonToEntry(badDate, entry, {}, 45000), ECVBadRequest);
}

// ---- Entry queries and changes.

TEST_F(RestApiTest, ListSearchAndReadFollowRightsAndSecondPasswords) {
    const std::string token = SignIn();
    const std::string db = "?db=" + DbId();
    const Answer top = Send("GET", "/v1.0/list" + db, Bearer(token));
    ASSERT_EQ(top.status, 200) << top.body;
    EXPECT_EQ(top.Parsed().at("name"), "Team.crvx");
    // Only the two top-level items, F and E, are listed. What lies inside F comes with a separate
    // request that names the folder by its fingerprint.
    EXPECT_EQ(top.Parsed().at("entries").size(), 2U);
    const Answer folder =
        Send("GET", "/v1.0/list" + db + "&folder=" + Item("F").FingerPrint, Bearer(token));
    ASSERT_EQ(folder.status, 200) << folder.body;
    const Json a = folder.Parsed().at("entries").at(0);
    EXPECT_EQ(a.at("name"), "A");
    EXPECT_EQ(a.at("hash"), "1");
    // One letter for each of alice's rights on the entry: read, modify, insert and delete.
    EXPECT_EQ(a.at("rights"), "RMID");

    // The query is in capitals while A's address holds "intranet" in small letters, so this also
    // checks that the search ignores case.
    const Answer search = Send("GET", "/v1.0/search" + db + "&query=INTRANET", Bearer(token));
    ASSERT_EQ(search.status, 200);
    EXPECT_EQ(search.Parsed().at("name"), "Search results");
    ASSERT_EQ(search.Parsed().at("entries").size(), 1U);
    EXPECT_EQ(search.Parsed().at("entries").at(0).at("name"), "A");
    // A password is never searched.
    EXPECT_TRUE(Send("GET", "/v1.0/search" + db + "&query=password", Bearer(token))
                    .Parsed()
                    .at("entries")
                    .empty());

    const std::string readA = "/v1.0/read" + db + "&entry=" + Item("A").FingerPrint;
    const Answer refused = Send("GET", readA + "&secondeye=wrong-eye", Bearer(token));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.Error(), "Invalid second password");
    // The second password may come as a request header or as a part of the address, and both forms
    // have to work. The header form is tried first, after the wrong value was refused.
    const Answer read =
        Send("GET", readA, {{"Authorization", "Bearer " + token}, {"secondeye", "eye"}});
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.Parsed().at("pass"), "A's password");
    EXPECT_EQ(Send("GET", readA + "&secondeye=eye", Bearer(token)).status, 200);
    EXPECT_THAT(env_.LastAuditLine(), HasSubstr(" 305 [cv@2020"));
    // Fields in an audit line stand in quotes, so a field ending in the right second password
    // would show up as eye followed by a quote. The closing quote keeps the check from matching
    // those letters inside other words.
    EXPECT_THAT(AuditText(), Not(HasSubstr("eye\"")));
    EXPECT_THAT(AuditText(), Not(HasSubstr("wrong-eye")));

    // Giving the database's own id as the entry reads the database itself, which is why the name
    // that comes back is that of the file.
    EXPECT_EQ(
        Send("GET", "/v1.0/read" + db + "&entry=" + DbId(), Bearer(token)).Parsed().at("name"),
        "Team.crvx");
    EXPECT_EQ(Send("GET", "/v1.0/read?db=unknown&entry=x", Bearer(token)).status, 404);
    EXPECT_EQ(Send("GET", "/v1.0/read" + db + "&entry=unknown", Bearer(token)).status, 404);
}

// A search skips deciphering values too short to hold the query: values
// that fill their cipher blocks exactly or nearly, and queries of more bytes
// than letters, are still found.
TEST_F(RestApiTest, SearchFindsValuesAsLongAsTheQuery) {
    const std::string token = SignIn();
    const std::string db = "?db=" + DbId();
    // The values are 15 and 16 letters long, just under and exactly at 16 bytes, and the third has
    // four Cyrillic letters that take eight bytes in UTF-8. A length test that mixed up letters
    // and bytes, or was off by one at 16, would skip one of them.
    const Json added[] = {{{"name", "Fifteen"}, {"login", "abcdefghijklmno"}},
                          {{"name", "Sixteen"}, {"url", "0123456789abcdef"}},
                          {{"name", "Cyrillic"}, {"comment", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"}}};
    for (const Json& entry : added) {
        ASSERT_EQ(Send("POST", "/v1.0/add" + db + "&parent=" + Item("F").FingerPrint, Bearer(token),
                       entry.dump())
                      .status,
                  200);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"abcdefghijklmno", "Fifteen"},
        {"0123456789abcdef", "Sixteen"},
        {"%D0%BA%D0%BB%D1%8E%D1%87", "Cyrillic"},
    };
    for (const auto& [query, name] : cases) {
        const Answer found = Send("GET", "/v1.0/search" + db + "&query=" + query, Bearer(token));
        ASSERT_EQ(found.status, 200) << query;
        ASSERT_EQ(found.Parsed().at("entries").size(), 1U) << query << ": " << found.body;
        EXPECT_EQ(found.Parsed().at("entries").at(0).at("name"), name);
    }
    // This query is one letter longer than the 15-letter login it starts with, so nothing may
    // match.
    EXPECT_TRUE(Send("GET", "/v1.0/search" + db + "&query=abcdefghijklmnop", Bearer(token))
                    .Parsed()
                    .at("entries")
                    .empty());
}

TEST_F(RestApiTest, ChangesGoThroughTheSharedRulesAndLeaveNoTraceWhenRefused) {
    const std::string token = SignIn();
    const std::string db = "?db=" + DbId();
    const Answer added =
        Send("POST", "/v1.0/add" + db + "&parent=" + Item("F").FingerPrint, Bearer(token),
             Json{{"name", "New"}, {"login", "neo"}, {"pass", "p"}, {"fingerprint", ""}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    // The client sent an empty fingerprint, so the id to use in later requests is the one the
    // server gives in its answer.
    const std::string id = added.Parsed().at("fingerprint");
    ASSERT_NE(Db().FindItem(id), nullptr);
    EXPECT_EQ(Db().FindItem(id)->FullPath(), "F\\New");
    // Written before the answer.
    ASSERT_NE(OnDisk()->FindItem(id), nullptr);
    EXPECT_EQ(OnDisk()->FindItem(id)->FullPath(), "F\\New");
    EXPECT_THAT(env_.LastAuditLine(), HasSubstr(" 304 [cv@2020"));
    EXPECT_EQ(Send("POST", "/v1.0/add" + db, Bearer(token), "not json").status, 400);

    const std::string carol = SignIn("carol");
    EXPECT_EQ(Send("POST", "/v1.0/add" + db, Bearer(carol), "{}").status, 403);
    EXPECT_EQ(Send("POST", "/v1.0/modify" + db + "&entry=" + id, Bearer(carol), "{}").status, 403);
    const Answer refused = Send("POST", "/v1.0/delete" + db, Bearer(carol),
                                Json{{"reason", "r"}, {"entries", {id}}}.dump());
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.Error(), SysErrorMessage(5));
    EXPECT_NE(Db().FindItem(id), nullptr);

    // A modify refused for its second password changes nothing, not even
    // the history.
    TInfo2Item& a = Item("A");
    // Counted before the refused request, because a history item added ahead of the second
    // password check would otherwise go unnoticed. The later accepted change must add exactly one
    // to this same number.
    const std::size_t history = a.HistoryItems().Count();
    const std::string modifyA = "/v1.0/modify" + db + "&entry=" + a.FingerPrint;
    EXPECT_EQ(Send("POST", modifyA, Bearer(token), Json{{"name", "A2"}}.dump()).status, 403);
    EXPECT_EQ(a.ID, "A");
    EXPECT_EQ(a.HistoryItems().Count(), history);
    const Answer modified = Send("POST", modifyA + "&secondeye=eye", Bearer(token),
                                 Json{{"name", "A2"}, {"comment", "c"}}.dump());
    ASSERT_EQ(modified.status, 200) << modified.body;
    EXPECT_EQ(Item("A2").HistoryItems().Count(), history + 1);
    EXPECT_EQ(Item("A2").Author, "alice");
    EXPECT_THAT(env_.LastAuditLine(), HasSubstr(" 303 [cv@2020"));

    // The item that cannot move is named, and none moves.
    const Answer moved = Send(
        "POST", "/v1.0/move" + db, Bearer(token),
        Json{{"target", ""}, {"entries", {Item("B").FingerPrint, Item("E").FingerPrint}}}.dump());
    // An empty target means the top level, where E already is. B could have gone there, but it
    // must stay in F because the request as a whole is refused.
    EXPECT_EQ(moved.status, 400);
    EXPECT_EQ(moved.Error(), SysErrorMessage(1003));
    EXPECT_EQ(Item("B").FullPath(), "F\\B");

    // From here on a deletion needs a reason. alice has the right to delete, so the 403 that
    // follows comes from the empty reason alone.
    file_->SetReasonDelete(true);
    const std::string del = Json{{"reason", ""}, {"entries", {id}}}.dump();
    const Answer noReason = Send("POST", "/v1.0/delete" + db, Bearer(token), del);
    EXPECT_EQ(noReason.status, 403);
    EXPECT_EQ(noReason.Error(), "No reason to delete specified");
    // An id the database does not hold is the client's fault, answered
    // without echoing it.
    const Answer deleted =
        Send("POST", "/v1.0/delete" + db, Bearer(token),
             Json{{"reason", "gone"}, {"entries", {"no-such-id-4711", id}}}.dump());
    EXPECT_EQ(deleted.status, 400);
    EXPECT_EQ(deleted.Error(), SysErrorMessage(kErrEntryNotFound));
    EXPECT_THAT(deleted.body, Not(HasSubstr("4711")));
    // The unknown id came first in the list and the known one second. The known entry must still
    // be there both in memory and on disk.
    ASSERT_NE(Db().FindItem(id), nullptr);
    EXPECT_NE(OnDisk()->FindItem(id), nullptr);
}

namespace {

// Every item of the entry tree and the recycle bin by path and id.
std::vector<std::string> ShapeOf(TPassFile& db) {
    std::vector<std::string> shape;
    // A std::function, so that the lambda can call itself by name. The prefix is handed down
    // unchanged because FullPath already contains the parents. "bin:" keeps the two trees apart,
    // so an entry that went from the tree to the recycle bin changes the result even though its id
    // stays the same.
    const std::function<void(TInfo2Items&, const std::string&)> walk =
        [&](TInfo2Items& items, const std::string& where) {
            for (TInfo2Item& item : items) {
                shape.push_back(where + item.FullPath() + "=" + item.FingerPrint);
                walk(item.SubItems(), where);
            }
        };
    walk(db.Passwords(), "");
    walk(db.TrashCan(), "bin:");
    return shape;
}

// Makes the binary form of a small database, as an import receives it. The bytes are copied out
// before the stream goes out of scope, and the caller has to pass them on with their size, since
// they may contain zero bytes.
std::string PackTree(const std::function<void(TPassFile&)>& fill) {
    TPassFile pack;
    fill(pack);
    MemoryStream stream;
    pack.SaveToStream(stream, true, BuiltinKey());
    return std::string(stream.Text());
}

}  // namespace

// A batch answered as refused changed nothing, in memory or on disk, on
// either road: REST's deletions and moves check every item before the
// first changes, an import takes back what it merged. The wire's deletion
// list answers line by line instead: done, with a line per failure.
TEST_F(RestApiTest, ABatchAnsweredAsRefusedChangesNothing) {
    const std::string token = SignIn();
    const std::string db = "?db=" + DbId();
    // A first change puts the database and its journal on disk.
    ASSERT_EQ(Send("POST", "/v1.0/add" + db, Bearer(token),
                   Json{{"name", "N"}, {"pass", "p"}, {"fingerprint", ""}}.dump())
                  .status,
              200);
    const std::string a = Item("A").FingerPrint;
    const std::string b = Item("B").FingerPrint;
    const std::string e = Item("E").FingerPrint;
    const std::string f = Item("F").FingerPrint;
    // alice may neither delete nor move A, nor add below F.
    TCRVAccessRights& rights = *file_->AccessUsers().FindByID(alice_->ID());
    // An entry's rights are written as its fingerprint, an equals sign and the sum of the right
    // bits as a decimal number. F is denied only for inserting, so a deletion of F that is refused
    // owes its refusal to A below it.
    rights.ItemDenyRights = {a + "=" + std::to_string(arDelete | arModify),
                             f + "=" + std::to_string(arInsert)};
    // Gives an empty text for success and the error text otherwise. The wire lambda below answers
    // in the same form, so every row can be compared in one way.
    const auto rest = [&](const char* command, const Json& body) {
        const Answer answer =
            Send("POST", std::string("/v1.0/") + command + db, Bearer(token), body.dump());
        return answer.status == 200 ? std::string() : answer.Error();
    };
    // The wire's operation, with the request envelope's durable step.
    RequestCommit commit;
    // The commit runs whether the operation failed or not. If a refused import left anything
    // behind in memory and marked for writing, it would reach the disk here and show up in the
    // comparison with OnDisk.
    const auto wire = [&](const std::function<void()>& operation) {
        const std::string failure = test::FailureOf(operation);
        commit.CommitDatabases(env_.data);
        return failure;
    };
    // New may be added at the top level, but Below would go into the existing folder F, where
    // alice may not insert. The import therefore contains one part that succeeds and one that is
    // refused, and New must not remain.
    const std::string tree = PackTree([](TPassFile& pack) {
        pack.Passwords().Add().ID = "New";
        TInfo2Item& folder = pack.Passwords().Add();
        folder.ID = "F";
        folder.IsGroup = true;
        folder.SubItems().Add().ID = "Below";
    });
    // Every row mixes something allowed with something refused. The position varies, with the
    // refused id sometimes first and sometimes last, so a handler that changes items while it is
    // still checking would leave a trace in at least one row.
    const struct {
        const char* name;
        std::function<std::string()> run;
        std::string failure;
    } rows[] = {
        {"REST delete of a known and an unknown id",
         [&] {
             return rest("delete", {{"reason", "r"}, {"entries", {e, "no-such-id"}}});
         },
         SysErrorMessage(kErrEntryNotFound)},
        {"REST delete of an allowed and a denied item",
         [&] {
             return rest("delete", {{"reason", "r"}, {"entries", {e, a}}});
         },
         SysErrorMessage(kErrAccessDenied)},
        {"REST delete of a folder with a denied item below",
         [&] {
             return rest("delete", {{"reason", "r"}, {"entries", {e, f}}});
         },
         SysErrorMessage(kErrAccessDenied)},
        {"REST move of an allowed and a denied item",
         [&] {
             return rest("move", {{"target", ""}, {"entries", {b, a}}});
         },
         SysErrorMessage(kErrAccessDenied)},
        {"REST move of a movable and an unknown id",
         [&] {
             return rest("move", {{"target", ""}, {"entries", {"no-such-id", b}}});
         },
         SysErrorMessage(kErrEntryNotFound)},
        {"wire import of a new item and a folder denied for adding",
         [&] {
             return wire([&] {
                 AuditFields audit;
                 entries_.ImportEntries(
                     {alice_, "10.0.0.1", &commit}, "Team.crvx",
                     {reinterpret_cast<const std::uint8_t*>(tree.data()), tree.size()}, "", audit);
             });
         },
         SysErrorMessage(kErrAccessDenied)},
    };
    // The reference state for all rows, taken after the first change. Memory and disk must agree
    // before the loop starts, or an equal result after a row would say nothing about that row.
    const std::vector<std::string> before = ShapeOf(Db());
    ASSERT_EQ(ShapeOf(*OnDisk()), before);
    for (const auto& row : rows) {
        EXPECT_EQ(row.run(), row.failure) << row.name;
        EXPECT_EQ(ShapeOf(Db()), before) << row.name;
        EXPECT_EQ(ShapeOf(*OnDisk()), before) << row.name;
    }

    // Without the denials: an item named twice, or below another named
    // one, goes with it.
    rights.ItemDenyRights.clear();
    // The same id twice must move the entry once and not fail at the second mention, when E is
    // already in its target.
    EXPECT_EQ(rest("move", {{"target", f}, {"entries", {e, e}}}), "");
    EXPECT_EQ(Item("E").FullPath(), "F\\E");
    // B is named twice and also lies below F, which is named too, as does A. Deleting F first and
    // then looking for the others must not be reported as an unknown id. E goes as well, although
    // it is not named, because the line before moved it into F.
    EXPECT_EQ(rest("delete", {{"reason", "r"}, {"entries", {b, f, b, a}}}), "");
    EXPECT_EQ(Db().FindItem(f), nullptr);
    EXPECT_EQ(Db().FindItem(e), nullptr);
    EXPECT_EQ(ShapeOf(*OnDisk()), ShapeOf(Db()));
    // The wire's list: the known item goes, the unknown one is a line.
    const std::string n = Item("N").FingerPrint;
    EntryListResult listed;
    EXPECT_EQ(wire([&] {
                  AuditFields audit;
                  listed = tree_.DeleteEntries({alice_, "10.0.0.1", &commit}, "Team.crvx", "r",
                                               "no-such-id\r\n" + n, rqDeleteEntries, false, audit);
              }),
              "");
    // The ids are separated by line breaks in the request and each deleted id is given back
    // followed by one. A failure is a line with the id, an equals sign and the reason, while the
    // operation itself still succeeds, so the wire lambda gives an empty text.
    EXPECT_EQ(listed.done, n + "\r\n");
    EXPECT_EQ(listed.failures, "no-such-id=" + SysErrorMessage(kErrEntryNotFound));
    // N was the last entry left once F had gone with everything in it. ShapeOf also lists the
    // recycle bin, so an empty result means that nothing is left there either.
    EXPECT_TRUE(ShapeOf(*OnDisk()).empty());
}

// A mirror keeps what its principal pushes: its REST clients read and
// change nothing there, and are told where a change can be made.
TEST_F(RestApiTest, AMirrorRefusesEveryChangeAndStillReads) {
    // Signed in before the role changes, so the test does not depend on how a mirror treats
    // sign-ins.
    const std::string token = SignIn();
    env_.settings.MirrorRole = 2;
    const std::string db = "?db=" + DbId();
    const std::string b = Item("B").FingerPrint;
    const struct {
        const char* target;
        std::string body;
    } changes[] = {
        {"/v1.0/add", Json{{"name", "New"}, {"pass", "p"}, {"fingerprint", ""}}.dump()},
        {"/v1.0/modify", Json{{"name", "B2"}}.dump()},
        {"/v1.0/delete", Json{{"reason", "gone"}, {"entries", {b}}}.dump()},
        {"/v1.0/move", Json{{"target", ""}, {"entries", {b}}}.dump()},
    };
    for (const auto& change : changes) {
        // All four changes use the same form of address with B as the entry; delete and move also
        // name it in their body. alice has every right these changes need, so the 403 can only
        // come from the server's role.
        const std::string target = std::string(change.target) + db + "&entry=" + b;
        const Answer refused = Send("POST", target, Bearer(token), change.body);
        EXPECT_EQ(refused.status, 403) << change.target;
        EXPECT_EQ(refused.Error(), env_.texts.Text("strMirrorTakesNoChanges")) << change.target;
    }
    ASSERT_NE(Db().FindItem(b), nullptr);
    EXPECT_EQ(Db().FindItem(b)->FullPath(), "F\\B");
    // F and E are still the only top-level items. An add that got through, or B moved to the top
    // level, would make it three.
    EXPECT_EQ(Db().Passwords().Count(), 2u);
    EXPECT_EQ(Send("GET", "/v1.0/read" + db + "&entry=" + b, Bearer(token)).status, 200);
}

// The refusal's line names what the request named, wherever it was refused:
// a modify its database by name (none when no database has the id) and its
// entry, an add its database by id.
TEST_F(RestApiTest, RefusedChangesAreAuditedWithTheirDatabaseAndEntry) {
    const std::string alice = SignIn();
    const std::string carol = SignIn("carol");
    // dave has no rights in the database at all, while carol may open and read it. Their requests
    // can therefore be refused at different stages, but the audit lines must carry the same
    // fields.
    AddUser("dave");
    const std::string dave = SignIn("dave");
    const std::string b = Item("B").FingerPrint;
    struct Case {
        std::string token;
        std::string path;
        int status;
        std::string event;
        std::string fields;
    };
    const std::vector<Case> cases{
        {carol, "/v1.0/modify?db=" + DbId() + "&entry=" + b, 403, " 303 ",
         "db=\"Team.crvx\" objectID=\"" + b + "\""},
        {dave, "/v1.0/modify?db=" + DbId() + "&entry=" + b, 403, " 303 ",
         "db=\"Team.crvx\" objectID=\"" + b + "\""},
        {alice, "/v1.0/modify?db=" + DbId() + "&entry=unknown", 404, " 303 ",
         "db=\"Team.crvx\" objectID=\"unknown\""},
        {alice, "/v1.0/modify?db=nodb&entry=" + b, 404, " 303 ", "db=\"\" objectID=\"" + b + "\""},
        {carol, "/v1.0/add?db=" + DbId(), 403, " 304 ", "db=\"" + DbId() + "\" objectID=\"\""},
        {dave, "/v1.0/add?db=" + DbId(), 403, " 304 ", "db=\"" + DbId() + "\" objectID=\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send("POST", c.path, Bearer(c.token), Json{{"name", "X"}}.dump()).status,
                  c.status)
            << c.path;
        // Read directly after the request, because every further request adds lines of its own.
        // The expected fields are one piece of text, so their order and the single space between
        // them are checked too.
        const std::string line = env_.LastAuditLine();
        EXPECT_THAT(line, HasSubstr(c.event + "[cv@2020")) << c.path;
        EXPECT_THAT(line, HasSubstr(c.fields)) << c.path;
        // These requests carry no reason, so the line must leave the field out instead of writing
        // it with an empty value.
        EXPECT_THAT(line, Not(HasSubstr("reason=\"\""))) << c.path;
    }
}

// A body nested past the parser's bounds is a bad request like any
// malformed one, for every caller, before it reaches the entry code.
TEST_F(RestApiTest, DeeplyNestedBodiesAreRefusedAsMalformed) {
    const std::string token = SignIn();
    const std::string db = "?db=" + DbId();
    // The body is correct JSON of about 800,000 bytes, with each of the 400,000 brackets closed,
    // so only its depth can get it refused. Code that called itself once per level would need that
    // many stack frames, which is why the bound has to apply while parsing.
    const std::size_t depth = 400000;
    const std::string deep =
        R"({"name":"Deep","comment":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const std::size_t before = Db().Passwords().Count();
    for (const std::string& target :
         {"/v1.0/add" + db, "/v1.0/modify" + db + "&entry=" + Item("B").FingerPrint}) {
        SCOPED_TRACE(target);
        const Answer refused = Send("POST", target, Bearer(token), deep);
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_EQ(refused.Parsed().at("code"), "400");
    }
    EXPECT_EQ(Db().Passwords().Count(), before);
    EXPECT_EQ(Item("B").ID, "B");
    // The same request with a flat body succeeds, which shows that the refusals above came from
    // the nesting and not from the token, the rights or the address.
    EXPECT_EQ(Send("POST", "/v1.0/add" + db, Bearer(token), Json{{"name", "Flat"}}.dump()).status,
              200);
}

// The rights table of the wire requests, over REST: the same database, the
// same grants, the same outcome.
TEST_F(RestApiTest, TheWireRightsTableHoldsOverRest) {
    auto data = std::make_unique<TPassFile>();
    std::map<std::string, std::string> print;
    // Adds an entry and notes its fingerprint under its name, so the rows below can use names;
    // these must be unique in the tree. The comment that starts with "secret of" gives the search
    // at the end something to find in every entry.
    const auto item = [&](TInfo2Items& items, const std::string& name, bool group) {
        TInfo2Item& entry = items.Add();
        entry.ID = name;
        entry.IsGroup = group;
        entry.SetComment("secret of " + name);
        print[name] = entry.FingerPrint;
        return &entry;
    };
    TInfo2Item* shared = item(data->Passwords(), "Shared", true);
    item(shared->SubItems(), "Mail", false);
    item(shared->SubItems(), "Bank", false);
    item(shared->SubItems(), "Payroll", false);
    TInfo2Item* secret = item(data->Passwords(), "Secret", true);
    item(secret->SubItems(), "Vault", false);
    item(data->Passwords(), "Top", false);
    data->Loaded();
    auto file = std::make_shared<TCRVFileObject>();
    file->SetName("Rights.crvx");
    file->SetFileData(std::move(data));
    std::map<std::string, std::string> tokens;
    // The return type is spelled out because a lambda would otherwise return a copy, and the item
    // rights set on the editor below would be lost.
    const auto permit = [&](const char* name, std::uint32_t attr) -> TCRVAccessRights& {
        TCRVAccessRights& p = file->AccessUsers().Add();
        p.UserID = AddUser(name)->ID();
        p.Attr = attr;
        return p;
    };
    permit("owner", arOpenDatabase | arRead | arModify | arInsert | arSecondPass);
    TCRVAccessRights& editor = permit("editor", arOpenDatabase | arRead);
    // Rights given on a folder hold for what is in it: the editor may change Mail because of
    // Shared and may not reach Vault because of Secret. Payroll lies in Shared but has a denial of
    // its own, which wins over what the folder allows.
    editor.ItemAllowRights = {print["Shared"] + "=" + std::to_string(arRead | arModify | arInsert)};
    editor.ItemDenyRights = {print["Secret"] + "=" + std::to_string(arOpenDatabase | arRead),
                             print["Payroll"] + "=" + std::to_string(arOpenDatabase | arRead)};
    permit("reader", arOpenDatabase | arRead);
    // Has an account and can sign in, but gets no entry in the database's access list, so even
    // listing is refused.
    AddUser("outsider");
    env_.Storage().FileObjects().Append(file);
    for (const char* name : {"owner", "editor", "reader", "outsider"}) {
        tokens[name] = SignIn(name);
    }
    const std::string db = "?db=" + file->ID();
    struct Row {
        const char* account;
        const char* command;
        const char* target;  // entry name; "" for the top level or none
        int status;
    };
    // The rows run in order on one database and the accepted changes stay. The editor's new entry
    // in Shared, the changed comment of Mail and the owner's new entry at the top level are all
    // counted on by the listing and search checks after the loop.
    const Row rows[] = {
        {"outsider", "list", "", 403},     {"reader", "list", "", 200},
        {"reader", "modify", "Top", 403},  {"reader", "add", "", 403},
        {"reader", "read", "Top", 200},    {"editor", "modify", "Mail", 200},
        {"editor", "modify", "Top", 403},  {"editor", "modify", "Vault", 403},
        {"editor", "add", "Shared", 200},  {"editor", "add", "", 403},
        {"editor", "add", "Secret", 403},  {"editor", "read", "Payroll", 403},
        {"owner", "modify", "Vault", 200}, {"owner", "add", "", 200},
    };
    for (const Row& row : rows) {
        const std::string command = row.command;
        std::string target = db;
        // modify and read name an entry, add names a parent folder. For an add at the top level
        // the parent is left out altogether, since looking up an empty name would put an empty
        // fingerprint into the map and send that.
        if (command == "modify" || command == "read") {
            target += "&entry=" + print[row.target];
        } else if (command == "add" && *row.target != 0) {
            target += "&parent=" + print[row.target];
        }
        // The body decides the method: it stays empty for list and read, which go out as GET, and
        // is filled for add and modify, which go out as POST.
        std::string body;
        if (command == "add") {
            body = Json{{"name", std::string(row.account) + "'s"}}.dump();
        } else if (command == "modify") {
            body = Json{{"comment", "changed"}}.dump();
        }
        const Answer answer = Send(body.empty() ? "GET" : "POST", "/v1.0/" + command + target,
                                   Bearer(tokens[row.account]), body);
        EXPECT_EQ(answer.status, row.status)
            << row.account << " " << command << " " << row.target << ": " << answer.body;
    }
    // What the editor may list, folder by folder.
    std::set<std::string> seen;
    // Goes down only into folders, which a listing marks with the class "-1" as text, and builds
    // the full path from the names on the way. A failed ASSERT leaves just the current call, so
    // the set then comes out too small and the comparison below fails as well.
    const std::function<void(const std::string&, const std::string&)> walk =
        [&](const std::string& folder, const std::string& prefix) {
            const Answer answer =
                Send("GET", "/v1.0/list" + db + (folder.empty() ? "" : "&folder=" + folder),
                     Bearer(tokens["editor"]));
            ASSERT_EQ(answer.status, 200) << answer.body;
            const Json listed = answer.Parsed();
            for (const Json& entry : listed.at("entries")) {
                const std::string name = prefix + entry.at("name").get<std::string>();
                seen.insert(name);
                if (entry.at("itemclass") == "-1") {
                    walk(entry.at("fingerprint"), name + "\\");
                }
            }
        };
    walk("", "");
    // Secret, its Vault and Payroll must be missing altogether, not merely be unreadable. The two
    // names ending in 's are the entries added by the rows above.
    EXPECT_EQ(seen, (std::set<std::string>{"Shared", "Shared\\Mail", "Shared\\Bank",
                                           "Shared\\editor's", "Top", "owner's"}));
    // The entries added by the rows have a name and no comment, so they do not match the query.
    const Answer search =
        Send("GET", "/v1.0/search" + db + "&query=secret", Bearer(tokens["editor"]));
    // Shared, Bank and Top: Mail's comment was changed, the rest is hidden.
    EXPECT_EQ(search.Parsed().at("entries").size(), 3U) << search.body;
}

}  // namespace
}  // namespace cv::rest_api_test
