// Web clients against the running program over HTTPS with curl: sign-in
// (password, and with an authenticator code from oathtool), the entry
// queries and changes, the push of a REST change to a wire client that has
// the database open, and sign-out; and a sign-in with an ID token that the
// npm package oidc-provider issued after a scripted browser sign-in.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/oidc/oidc_connector.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "service/service_program.h"
#include "support/hosted_database.h"
#include "support/https_tools.h"
#include "support/test_client.h"
#include "support/test_oidc_peer.h"

namespace cv::rest_api_e2e_test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Seeds accounts, an identity provider and one database, starts the program, and plays one long
// web client session against its REST port by running curl. Seed fills ids_, print_ and dbId_
// while it builds the data, and the test puts these values into queries and expectations, so Seed
// has to run before the program starts. Curl makes each request a separate process and returns
// status and body, from which later steps take the bearer token, an entry's fingerprint or an
// image path. A wire connection stays open beside it to receive the pushed change.
constexpr std::string_view kPassword = "Correct horse 7";
constexpr const char* kDatabase = "Team.crvx";
constexpr std::string_view kTotpSecret = "JBDUJ6KNLOQU7WGFHDTLU1RE";
constexpr std::string_view kProviderId = "5E1B7F3A-0C2D-4B8E-9F61-2A7C3D4E5F60";

// What one curl run gave back. The status stays 0 when the output holds no line break, and is also
// 0 when curl got no HTTP answer, because curl then writes 000.
struct CurlAnswer {
    int status = 0;
    std::string body;
    // Throws when the body is not JSON, an empty one included, which GoogleTest reports as a
    // failed test.
    Json Parsed() const { return Json::parse(body); }
};

class RestApiProgram : public ServiceProgram {
  protected:
    void Seed() {
        // The test provider comes with a CA file of its own, so the program is told where to find
        // it.
        PrepareBase("InitialAdminPassword=Adm1n-Initial-Pass\nIdentityCAFile=" +
                    provider_.CaFile().string() + "\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.SupportWebClient = true;
        for (const char* name : {"alice", "tina"}) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            // Kept by name because the permits below and the check of Olga's sign-in refer to
            // accounts by ID.
            ids_[name] = user.ID();
        }
        // Olga signs in at the provider as its "user-1".
        auto provider = std::make_shared<TOidcProvider>();
        // This ID ties three places together: the provider's record, Olga's tenant ID and the idp
        // field of the token sign-in. The client ID set below has to be the one the connector uses
        // in the test, "console".
        provider->FId = kProviderId;
        provider->FDisplayName = "Test provider";
        provider->FDiscoveryEndpoint = provider_.DiscoveryEndpoint();
        provider->FClientId = "console";
        storage.OidcProviders().Append(provider);
        TCRVUserObject& olga = storage.Users().Add();
        olga.SetName("olga");
        // No password hash is set for this account, since it signs in with a token.
        olga.SetAuthMode(amOidc);
        olga.SetAzureId("user-1");
        olga.SetTenantId(kProviderId);
        ids_["olga"] = olga.ID();
        // An authenticator secret not yet activated: the first sign-in
        // shows it for enrolment, a code of it then activates it.
        storage.Users().FindByID(ids_["tina"])->SetTwoFactorMode(tfmTotp);
        storage.Users().FindByID(ids_["tina"])->SetTwoFactorSecret(kTotpSecret);
        TPassFile db;
        TInfo2Item& folder = db.Passwords().Add();
        folder.ID = "Shared";
        folder.IsGroup = true;
        TInfo2Item& mail = folder.SubItems().Add();
        mail.ID = "Mail";
        mail.SetURL("https://mail.example");
        db.Passwords().Add().ID = "Top";
        db.Loaded();
        // The add call names its parent folder by this fingerprint, not by the folder's name.
        print_["Shared"] = folder.FingerPrint;
        // One key for the hosted object and for the file saved at the end; with two different keys
        // the stored entries could not be read.
        const TKey256 key = test::SteppedKey(3, 5);
        auto fileObj = test::HostedDatabase(kDatabase, key);
        for (const char* name : {"alice", "tina", "olga"}) {
            TCRVAccessRights& p = fileObj->AccessUsers().Add();
            p.UserID = ids_[name];
            // The test reads, adds, modifies and deletes entries, so the open and read rights
            // alone would not do.
            p.Attr = arOpenDatabase | arRead | arModify | arInsert | arDelete;
        }
        dbId_ = fileObj->ID();
        storage.FileObjects().Append(fileObj);
        // Saved only when the accounts, the provider and the database object are all in the
        // storage, because the program gets them from this file.
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        const fs::path dbFolder = DatabaseFolder(folder_ / "Data" / "DB", kDatabase);
        fs::create_directories(dbFolder);
        SavePassFileToFile(dbFolder / kDatabaseFileName, key, db);
    }

    CurlAnswer Curl(const std::string& method, const std::string& path,
                    std::vector<std::string> headers = {}, const std::string& body = {}) {
        // With -k curl accepts the server's certificate unchecked. With -w it prints a line break
        // and the status after the body, which the parsing below relies on.
        std::vector<std::string> args = {
            "curl", "-sk", "--max-time", test::kCurlMaxTime, "-w", "\n%{http_code}", "-X", method};
        for (const std::string& header : headers) {
            args.push_back("-H");
            args.push_back(header);
        }
        // curl would take a text that begins with @ as a file name; the JSON objects sent here
        // begin with a brace.
        if (!body.empty()) {
            args.push_back("--data-binary");
            args.push_back(body);
        }
        args.push_back("https://127.0.0.1:" + std::to_string(restPort_) + path);
        const test::ToolResult result = test::RunTool(args);
        CurlAnswer answer;
        // Cuts at the last line break, so that line breaks inside the body stay in it. A body of
        // {} with status 200 is printed as {}, a line break and 200: cut is 2, the body is {} and
        // the status 200.
        const auto cut = result.output.rfind('\n');
        if (cut != std::string::npos) {
            answer.body = result.output.substr(0, cut);
            answer.status = std::atoi(result.output.c_str() + cut + 1);
        }
        return answer;
    }

    // A member of the fixture, so that it exists before Seed asks for its endpoint and CA file and
    // lasts until the token sign-in at the end of the test.
    test::TestOidcPeer provider_;
    std::map<std::string, std::string> ids_;
    std::map<std::string, std::string> print_;
    std::string dbId_;
};

TEST_F(RestApiProgram, WebClientSignsInWorksOnEntriesAndSignsOut) {
    CV_REQUIRE_TOOL("curl");
    CV_REQUIRE_TOOL("oathtool");
    Seed();
    StartAndWait();

    // A wire client with the database open hears of REST changes.
    test::TestClient wire(port_, 5s, "127.0.0.7");
    // This is the account the web client uses too, so the push has to reach another session even
    // when both belong to the same user.
    ASSERT_EQ(wire.Exchange(test::LoginRequest(rqLoginWindows, "alice", kPassword)).dwResult, rcOK);
    ASSERT_EQ(wire.Exchange(test::RequestPacket(rqDownloadDatabase, kDatabase)).dwResult, rcOK);

    const CurlAnswer login = Curl("POST", "/v1.0/login", {"Content-Type: application/json"},
                                  Json{{"user", "alice"}, {"pass", kPassword}}.dump());
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string bearer =
        "Authorization: Bearer " + login.Parsed().at("access_token").get<std::string>();
    const std::string db = "?db=" + dbId_;

    const CurlAnswer databases = Curl("GET", "/v1.0/list", {bearer});
    ASSERT_EQ(databases.status, 200) << databases.body;
    EXPECT_EQ(databases.Parsed().at("databases").at(0).at("name"), kDatabase);

    const CurlAnswer added = Curl("POST", "/v1.0/add" + db + "&parent=" + print_["Shared"],
                                  {bearer}, Json{{"name", "Bank"}, {"pass", "b4nk"}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string bank = added.Parsed().at("fingerprint");
    // The new entry is expected as the next packet on the wire connection, without a request for
    // it; an empty optional means that nothing came.
    const auto push = wire.Receive();
    ASSERT_TRUE(push.has_value());
    EXPECT_EQ(push->dwRequestType, rqAddEntry);

    const CurlAnswer found = Curl("GET", "/v1.0/search" + db + "&query=mail.EXAMPLE", {bearer});
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.Parsed().at("entries").at(0).at("name"), "Mail");

    EXPECT_EQ(Curl("POST", "/v1.0/modify" + db + "&entry=" + bank, {bearer},
                   Json{{"comment", "savings"}}.dump())
                  .status,
              200);
    const CurlAnswer read = Curl("GET", "/v1.0/read" + db + "&entry=" + bank, {bearer});
    ASSERT_EQ(read.status, 200) << read.body;
    // The modify call sent only a comment, so the unchanged password shows that a field left out
    // keeps its value.
    EXPECT_EQ(read.Parsed().at("pass"), "b4nk");
    EXPECT_EQ(read.Parsed().at("comment"), "savings");
    // The target names no folder, unlike the add call, whose parent was the fingerprint of
    // "Shared".
    EXPECT_EQ(
        Curl("POST", "/v1.0/move" + db, {bearer}, Json{{"target", ""}, {"entries", {bank}}}.dump())
            .status,
        200);
    EXPECT_EQ(Curl("GET", "/v1.0/list" + db, {bearer}).Parsed().at("entries").size(), 3U);
    EXPECT_EQ(Curl("POST", "/v1.0/delete" + db, {bearer},
                   Json{{"reason", "closed"}, {"entries", {bank}}}.dump())
                  .status,
              200);
    // One fewer than after the move, so the delete removed the one entry it was given.
    EXPECT_EQ(Curl("GET", "/v1.0/list" + db, {bearer}).Parsed().at("entries").size(), 2U);

    EXPECT_EQ(Curl("GET", "/v1.0/logout", {bearer}).status, 200);
    // The same header was accepted until the logout, so the refusal shows that the logout ends the
    // token itself.
    const CurlAnswer revoked = Curl("GET", "/v1.0/list", {bearer});
    EXPECT_EQ(revoked.status, 401);
    EXPECT_THAT(revoked.body, HasSubstr("Access token expired."));

    // The authenticator: enrolment image once, then a code from oathtool.
    const CurlAnswer enrol =
        Curl("POST", "/v1.0/login", {}, Json{{"user", "tina"}, {"pass", kPassword}}.dump());
    ASSERT_EQ(enrol.status, 459) << enrol.body;
    // The error field holds the path of the image here, which Curl appends to the host and port.
    const std::string image = enrol.Parsed().at("error");
    EXPECT_EQ(Curl("GET", image).status, 200);
    EXPECT_EQ(Curl("GET", image).status, 404);
    const std::string secret(kTotpSecret);
    // With -b oathtool reads the secret as base32. The code holds for the current time step only,
    // so it is made right before the sign-in; the line break printed after it is cut off below.
    const test::ToolResult code = test::RunTool({"oathtool", "--totp", "-b", secret});
    ASSERT_EQ(code.exitCode, 0);
    const CurlAnswer signedIn =
        Curl("POST", "/v1.0/login", {},
             Json{{"user", "tina"},
                  {"pass", kPassword},
                  {"tfacode", code.output.substr(0, code.output.find('\n'))}}
                 .dump());
    EXPECT_EQ(signedIn.status, 200) << signedIn.body;

    // An ID token the provider issued after its own login and consent.
    auto connector = MakeOidcConnector("OIDC", provider_.Http());
    connector->DiscoveryEndpoint = provider_.DiscoveryEndpoint();
    connector->ClientId = "console";
    test::PeerBrowser browser(provider_.CaFile());
    // Takes the scripted browser through the provider's pages and leaves the token in the
    // connector, so id_token can be read only after this succeeded.
    ASSERT_TRUE(connector->Login(browser, std::chrono::seconds(30))) << connector->LastError;
    const std::string idToken(connector->id_token.begin(), connector->id_token.end());
    const CurlAnswer tokenLogin =
        Curl("POST", "/v1.0/login", {"Content-Type: application/json"},
             Json{{"id_token", idToken}, {"idp", std::string(kProviderId)}}.dump());
    ASSERT_EQ(tokenLogin.status, 200) << tokenLogin.body;
    // The request names no account; the server has to find Olga by the token and the provider, and
    // answers with the ID noted in Seed.
    EXPECT_EQ(tokenLogin.Parsed().at("client_id"), ids_["olga"]);
    const CurlAnswer olgasDatabases = Curl(
        "GET", "/v1.0/list",
        {"Authorization: Bearer " + tokenLogin.Parsed().at("access_token").get<std::string>()});
    ASSERT_EQ(olgasDatabases.status, 200) << olgasDatabases.body;
    EXPECT_EQ(olgasDatabases.Parsed().at("databases").at(0).at("name"), kDatabase);
    // The same token from another provider's name signs nobody in.
    EXPECT_NE(Curl("POST", "/v1.0/login", {"Content-Type: application/json"},
                   Json{{"id_token", idToken}, {"idp", "no-such-provider"}}.dump())
                  .status,
              200);
}

}  // namespace
}  // namespace cv::rest_api_e2e_test
