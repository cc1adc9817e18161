/*
 * Checks what the server tells about itself, and to whom: the discovery answer, the XML info
 * views, the log file's name and the mirror settings. A test sets values in the shared settings,
 * state or storage and then either calls the handlers directly or sends requests through the
 * console. Direct calls for the views run inside Locked, and requests need an account that was
 * added and signed in first. Two parsing helpers turn replies into ordered lists, so that order
 * and repetition count in the comparisons.
 */
#include "server/handlers/server_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server/core/server_settings.h"
#include "server/core/udp_discovery.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/cert_storage.h"
#include "server/store/server_data.h"
#include "support/handler_test_env.h"
#include "support/manager_console.h"

namespace cv::server_info_test {
namespace {

// The members of a JSON object in the order sent, duplicates kept: an object
// type would fold repeated keys into one.
class MemberRecorder : public nlohmann::json_sax<nlohmann::json> {
  public:
    // Each key adds a pair with an empty value, and the string that follows fills in the value of
    // the last pair.
    std::vector<std::pair<std::string, std::string>> members;
    bool allStrings = true;

    bool key(string_t& name) override {
        members.emplace_back(name, "");
        return true;
    }
    bool string(string_t& value) override {
        // Inside an object a value comes after its key, so the last pair is the one this value
        // belongs to.
        members.back().second = value;
        return true;
    }
    bool null() override { return Other(); }
    bool boolean(bool) override { return Other(); }
    bool number_integer(number_integer_t) override { return Other(); }
    bool number_unsigned(number_unsigned_t) override { return Other(); }
    bool number_float(number_float_t, const string_t&) override { return Other(); }
    bool binary(binary_t&) override { return Other(); }
    // Only the outermost object passes. For {"a":{"b":"c"}} the inner brace raises the depth to 2,
    // the callback returns false, and sax_parse stops and reports failure.
    bool start_object(std::size_t) override { return ++depth_ == 1; }
    bool end_object() override { return --depth_ == 0; }
    bool start_array(std::size_t) override { return Other(); }
    bool end_array() override { return Other(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Notes a value that is no string and lets the parse go on, so Members can report a wrong type
    // separately from broken JSON.
    bool Other() {
        allStrings = false;
        return true;
    }
    int depth_ = 0;
};

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void. After a
// failure the pairs gathered so far are still returned, and the caller's comparison shows them.
std::vector<std::pair<std::string, std::string>> Members(const std::string& text) {
    MemberRecorder recorder;
    EXPECT_TRUE(nlohmann::json::sax_parse(text, &recorder)) << text;
    EXPECT_TRUE(recorder.allStrings) << text;
    return recorder.members;
}

// Returns the names of the root's children in document order. With another root the check fails
// and the list is empty, as a null pugixml node has no children.
std::vector<std::string> Sections(const std::string& text) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(text.c_str())) << text;
    const pugi::xml_node root = document.child("ROZazavaInfo");
    EXPECT_TRUE(root) << text;
    std::vector<std::string> names;
    for (const pugi::xml_node child : root.children()) {
        names.emplace_back(child.name());
    }
    return names;
}

class ServerInfoTest : public ::testing::Test {
  protected:
    ServerInfoTest() {
        storage_ = test_.data.Storage();
        handlers_.RegisterRoutes(console_.Dispatcher());
    }

    TCRVUserObject& AddUser(const std::string& name, std::uint32_t roles) {
        TCRVUserObject& user = storage_->Users().Add();
        user.SetName(name);
        user.SetServerRoles(roles);
        // The password contains the name, so each account has a hash of its own for
        // NoInfoReplyCarriesAStoredSecret to search for.
        user.SetPassHash(PassHashOf("Pw-" + name + "-51c0"));
        return user;
    }

    // A Server Manager session of the account on this connection.
    void SignIn(const std::string& name) {
        const auto user = storage_->Users().FindByName(name);
        // ASSERT leaves only this helper, not the test that called it. The account must have been
        // added before.
        ASSERT_NE(user, nullptr);
        console_.SignIn(user, "session-" + name);
    }

    // The reply to a request with these blocks.
    TCSDataPacket Ask(std::uint32_t code, std::string_view text = {}, std::string_view data = {},
                      std::string_view data2 = {}) {
        return console_.Ask(code, text, data, data2);
    }

    // The operations run, as the routes run them, under the storage's shared
    // lock.
    template <typename Call>
    std::string Locked(Call call) {
        // The lock is held until the reply has been built and returned as a string of its own. Ask
        // must not be wrapped in this, because the routes take the lock themselves and a thread
        // may not lock the same shared mutex twice.
        const std::shared_lock lock(*storage_);
        return call();
    }

    test::HandlerTestEnv test_;
    // This refers into test_, and the kit, the handlers and the console are built from it, so
    // test_ has to stay the first member.
    HandlerEnv& env_ = test_.env;
    HandlerKit kit_{env_};
    ServerInfoHandlers handlers_{env_, kit_};
    test::ManagerConsole console_{env_};
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
};

TEST_F(ServerInfoTest, HelloHasFiveMembersOrNineWithTheMirrorPairsDoubled) {
    TServerSettings& settings = env_.settings;
    settings.IPv = 1;
    settings.SSPIPackage = 2;
    settings.SSPITarget = "ROZazava/vault01";
    settings.MirrorAddress = "mirror.corp.example";
    settings.MirrorPort = 25030;
    using MemberList = std::vector<std::pair<std::string, std::string>>;
    const MemberList common = {{"server_version", "18.4.1"},
                               {"min_client_version", "18.0.0"},
                               {"ipv", "1"},
                               {"sspi_package", "2"},
                               {"sspi_target", "ROZazava/vault01"}};
    // The mirror address and port are already set at this point, yet the answer has five members:
    // the mirror role decides whether they are sent, not the values.
    EXPECT_EQ(Members(DiscoveryAnswer(settings, "18.4.1")), common);
    for (const int role : {1, 2}) {
        settings.MirrorRole = role;
        MemberList doubled = common;
        // Expected are address, port, address, port after the five common members, 5 + 2 * 2 = 9.
        // Parsed into a JSON object the repeats would collapse and only 7 would be seen.
        for (int copy = 0; copy < 2; ++copy) {
            doubled.emplace_back("mirror_address", "mirror.corp.example");
            doubled.emplace_back("mirror_port", "25030");
        }
        EXPECT_EQ(Members(DiscoveryAnswer(settings, "18.4.1")), doubled) << role;
    }
}

TEST_F(ServerInfoTest, MirrorSettingsMembersInOrderAllStrings) {
    TServerSettings& settings = env_.settings;
    settings.MirrorRole = 1;
    settings.PrincipalAddress = "principal.corp.example";
    settings.PrincipalPort = 25040;
    settings.MirrorAddress = "mirror.corp.example";
    settings.MirrorPort = 25041;
    const auto reply = handlers_.MirrorSettings();
    EXPECT_EQ(reply.status, "");
    // The role and the ports are integers in the settings but strings in the JSON. A plain number
    // would trip the check in Members.
    EXPECT_EQ(Members(reply.settings), (std::vector<std::pair<std::string, std::string>>{
                                           {"mirror_role", "1"},
                                           {"principal_address", "principal.corp.example"},
                                           {"principal_port", "25040"},
                                           {"mirror_address", "mirror.corp.example"},
                                           {"mirror_port", "25041"}}));
}

TEST_F(ServerInfoTest, AllInfoSectionsFollowTheRequesterRoles) {
    struct Case {
        std::uint32_t roles;
        std::vector<std::string> sections;
    };
    const std::vector<std::string> everything = {"ServerInfo", "ServerOptions", "PasswordFiles",
                                                 "Groups",     "Users",         "Policies",
                                                 "Alerts",     "AzureTenants",  "OidcProviders"};
    // Combined roles are not a plain sum. The user administrator alone gets four sections and the
    // AD operator alone gets ServerInfo, but the two together also see AzureTenants and
    // OidcProviders.
    const Case cases[] = {
        {srSuperAdmin, everything},
        {srServerAdmin, everything},
        {srLogReader, {"ServerInfo"}},
        {0, {"ServerInfo"}},
        {srDBAdmin, {"ServerInfo", "PasswordFiles", "Groups", "Users", "Policies"}},
        {srUserAdmin, {"ServerInfo", "Groups", "Users", "Policies"}},
        {srUserAdmin | srADOperator,
         {"ServerInfo", "Groups", "Users", "Policies", "AzureTenants", "OidcProviders"}},
        {srADOperator, {"ServerInfo"}},
        {srGroupAdmin, {"ServerInfo", "Groups", "Users"}},
    };
    for (const Case& c : cases) {
        // The role number goes into the name so that no two requesters share one. The accounts
        // pile up from row to row, which is harmless because only the section names are compared.
        TCRVUserObject& requester = AddUser("Requester" + std::to_string(c.roles), c.roles);
        EXPECT_EQ(Sections(Locked([&] { return handlers_.AllInfo(requester); })), c.sections)
            << std::hex << c.roles;
    }
}

TEST_F(ServerInfoTest, SingleSectionRepliesAndTheLogFile) {
    const TCRVUserObject& admin = AddUser("Admin", srServerAdmin);
    EXPECT_EQ(Sections(Locked([&] { return handlers_.ServerStatus(); })),
              std::vector<std::string>{"ServerInfo"});
    EXPECT_EQ(Sections(Locked([&] { return handlers_.Users(admin); })),
              std::vector<std::string>{"Users"});
    EXPECT_EQ(Sections(Locked([&] { return handlers_.Groups(admin); })),
              std::vector<std::string>{"Groups"});
    EXPECT_EQ(Sections(Locked([&] { return handlers_.Alerts(); })),
              std::vector<std::string>{"Alerts"});
    EXPECT_EQ(Sections(Locked([&] { return handlers_.Policies(); })),
              std::vector<std::string>{"Policies"});

    const std::string logFile = handlers_.LogFileName();
    EXPECT_FALSE(logFile.empty());
    EXPECT_EQ(logFile, env_.audit.CurrentFileName().string());

    // The status view reports the state and the log file of this server.
    env_.state.paused = true;
    env_.state.version = "18.7.0";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(Locked([&] { return handlers_.ServerStatus(); }).c_str()));
    const pugi::xml_node server =
        document.child("ROZazavaInfo").child("ServerInfo").child("Server");
    EXPECT_STREQ(server.attribute("Paused").value(), "true");
    EXPECT_STREQ(server.attribute("Version").value(), "18.7.0");
    EXPECT_EQ(server.attribute("LogFileName").value(), logFile);
    // The address depends on the machine the test runs on, so the test asks only that there is
    // one.
    EXPECT_STRNE(server.attribute("Address").value(), "");
}

TEST_F(ServerInfoTest, NoInfoReplyCarriesAStoredSecret) {
    // Each secret is a distinct text that nothing else contains, so a hit in a reply names the
    // secret that got out.
    std::vector<std::string> secrets = {"smtp-password-6e21", "key-file-password-6e22",
                                        "rest-key-file-password-6e23", "tenant-secret-6e24",
                                        "oidc-secret-6e25"};
    storage_->SMTPSettings().SetSMTPServer("mail.corp.example");
    storage_->SMTPSettings().SetSMTPPassword(secrets[0]);
    env_.data.CertStore()->SSLKeyFilePassword = secrets[1];
    env_.data.CertStore()->SSLKeyFilePasswordREST = secrets[2];
    TAzureTenant& tenant = storage_->AzureTenants().Add();
    tenant.SetTenantId("tenant-6e");
    tenant.SetClientSecret(secrets[3]);
    TOidcProvider& provider = storage_->OidcProviders().Add();
    provider.FClientId = "oidc-6e";
    provider.FClientSecret = secrets[4];
    AddUser("Admin", srSuperAdmin);
    AddUser("Reader", srLogReader);
    AddUser("People", srUserAdmin | srADOperator);
    // The hashes join the list only after the first five entries have been used by index, and they
    // cover every account in the storage.
    for (const TCRVUserObject& user : storage_->Users()) {
        secrets.emplace_back(user.PassHash());
    }

    std::vector<std::string> replies;
    // Each account asks for each view, since what a reply holds depends on the roles of the one
    // asking.
    for (const TCRVUserObject& user : storage_->Users()) {
        replies.push_back(Locked([&] { return handlers_.AllInfo(user); }));
        replies.push_back(Locked([&] { return handlers_.Users(user); }));
        replies.push_back(Locked([&] { return handlers_.Groups(user); }));
    }
    replies.push_back(Locked([&] { return handlers_.ServerStatus(); }));
    replies.push_back(Locked([&] { return handlers_.Alerts(); }));
    replies.push_back(Locked([&] { return handlers_.Policies(); }));
    replies.push_back(handlers_.LogFileName());
    replies.push_back(handlers_.MirrorSettings().settings);
    replies.push_back(handlers_.MirrorSettings().status);
    replies.push_back(DiscoveryAnswer(env_.settings, "18.0.0"));
    // And as the replies leave through the routes.
    SignIn("Admin");
    // The same views are fetched again as requests, because a route fills three blocks of its own.
    // All three are joined and searched.
    for (const std::uint32_t code :
         {rqGetServerStatus, rqGetAllInfo, rqGetUsers, rqGetGroups, rqGetAlerts, rqGetPolicies,
          rqGetLogFileName, rqGetMirrorSettings}) {
        const TCSDataPacket reply = Ask(code);
        EXPECT_EQ(reply.dwResult, rcOK) << std::hex << code;
        replies.push_back(reply.GetText() + reply.GetDataText() + reply.GetData2Text());
    }

    // The administrator's view holds the tenant, the provider and the mail
    // server, so the search below looks where the secrets would be.
    const std::string& full = replies.front();
    ASSERT_NE(full.find("tenant-6e"), std::string::npos);
    ASSERT_NE(full.find("oidc-6e"), std::string::npos);
    ASSERT_NE(full.find("mail.corp.example"), std::string::npos);
    // The placeholder shows that the view does write something for a stored secret, and that this
    // is not the secret itself.
    ASSERT_NE(full.find(std::string(kSecretPlaceholder)), std::string::npos);
    for (const std::string& reply : replies) {
        for (const std::string& secret : secrets) {
            // An empty text is found at position 0 of any string, so an account without a hash
            // would make the search below fail for the wrong reason.
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(reply.find(secret), std::string::npos) << secret;
        }
    }
}

TEST_F(ServerInfoTest, LogReaderGetsTheLogFileAndTheStatusOnly) {
    AddUser("Reader", srLogReader);
    SignIn("Reader");

    // All three blocks carry text here and the request is still answered, unlike the one for the
    // mirror settings.
    const TCSDataPacket logFile = Ask(rqGetLogFileName, "ignored", "ignored", "ignored");
    EXPECT_EQ(logFile.dwResult, rcOK);
    EXPECT_EQ(logFile.GetText(), env_.audit.CurrentFileName().string());
    EXPECT_EQ(logFile.dwDataSize() + logFile.dwDataSize2(), 0u);

    // A request for one section is refused outright for lack of a role, with the bare error text
    // and no data.
    const TCSDataPacket users = Ask(rqGetUsers);
    EXPECT_EQ(users.dwResult, rcError);
    EXPECT_EQ(users.GetText(), SysErrorMessage(5));
    EXPECT_EQ(users.dwDataSize(), 0u);

    // The combined view is not refused. It succeeds and is cut down to the section this role may
    // see.
    const TCSDataPacket all = Ask(rqGetAllInfo);
    EXPECT_EQ(all.dwResult, rcOK);
    EXPECT_EQ(all.GetText(), "");
    EXPECT_EQ(Sections(all.GetDataText()), std::vector<std::string>{"ServerInfo"});
}

TEST_F(ServerInfoTest, StatusNeedsNoRoleAndViewRequestsIgnoreTheirPayload) {
    AddUser("Databases", srDBAdmin);
    SignIn("Databases");
    const TCSDataPacket status = Ask(rqGetServerStatus, "text", "data", "data2");
    EXPECT_EQ(status.dwResult, rcOK);
    EXPECT_EQ(status.GetText(), "");
    EXPECT_EQ(Sections(status.GetDataText()), std::vector<std::string>{"ServerInfo"});
    EXPECT_EQ(status.dwDataSize2(), 0u);
    // The role that may read the status and the groups is refused the alerts, so being signed in
    // is not enough for every view.
    EXPECT_EQ(Ask(rqGetAlerts).GetText(), SysErrorMessage(5));
    EXPECT_EQ(Sections(Ask(rqGetGroups, "x").GetDataText()), std::vector<std::string>{"Groups"});

    AddUser("Admin", srServerAdmin);
    // Signs in another account on the same console, so the requests from here on run as the server
    // administrator.
    SignIn("Admin");
    const struct {
        std::uint32_t code;
        const char* section;
    } views[] = {{rqGetUsers, "Users"},
                 {rqGetGroups, "Groups"},
                 {rqGetAlerts, "Alerts"},
                 {rqGetPolicies, "Policies"}};
    // Each reply has the same shape: the view is in the data block, while the text and the second
    // data block stay empty.
    for (const auto& view : views) {
        const TCSDataPacket reply = Ask(view.code, "text", "data", "data2");
        EXPECT_EQ(reply.dwResult, rcOK) << view.section;
        EXPECT_EQ(reply.GetText(), "") << view.section;
        EXPECT_EQ(reply.dwDataSize2(), 0u) << view.section;
        EXPECT_EQ(Sections(reply.GetDataText()), std::vector<std::string>{view.section});
    }
}

TEST_F(ServerInfoTest, MirrorSettingsRefuseAnyPayloadByte) {
    env_.settings.MirrorRole = 2;
    env_.settings.PrincipalAddress = "principal.corp.example";
    AddUser("Admin", srServerAdmin);
    SignIn("Admin");

    const TCSDataPacket reply = Ask(rqGetMirrorSettings);
    EXPECT_EQ(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "");
    // The route has to send the JSON exactly as MirrorSettingsJson builds it from the current
    // settings.
    EXPECT_EQ(reply.GetDataText(), MirrorSettingsJson(env_.settings));
    EXPECT_EQ(reply.dwDataSize2(), 0u);

    // One byte is put into each block in turn, so a check that overlooked one of the three would
    // let its row through.
    for (const auto& [text, data, data2] :
         {std::tuple{"x", "", ""}, std::tuple{"", "x", ""}, std::tuple{"", "", "x"}}) {
        const TCSDataPacket refused = Ask(rqGetMirrorSettings, text, data, data2);
        EXPECT_EQ(refused.dwResult, rcError);
        EXPECT_EQ(refused.GetText(), SysErrorMessage(24));
        // The two sizes are added, so a sum of 0 means both are empty: a refusal carries no part
        // of the settings.
        EXPECT_EQ(refused.dwDataSize() + refused.dwDataSize2(), 0u);
    }
}

TEST_F(ServerInfoTest, StatusViewWarnsWhileTheAdministratorKeepsTheInitialPassword) {
    // The warning needs two things to agree: the initial password kept in the settings and the
    // hash stored for the administrator. The test later changes only the hash.
    env_.settings.InitialAdminPassword = SecureString("Initial-31e");
    TCRVUserObject& admin = AddUser("admin", srSuperAdmin);
    // The account is given the built-in administrator's ID, which marks it as the one whose
    // password is compared.
    admin.SetID(AdminUserID);
    admin.SetPassHash(PassHashOf("Initial-31e"));
    // Builds a new status view on every call, so the second result cannot come from the first. The
    // search text stops at the equals sign and leaves open what the warning says after it.
    const auto warned = [&] {
        const std::string view = Locked([&] { return handlers_.ServerStatus(); });
        return view.find("<warning>Weak server password!=") != std::string::npos;
    };
    EXPECT_TRUE(warned());
    // The list is collected again for every view.
    admin.SetPassHash(PassHashOf("Changed-31f"));
    EXPECT_FALSE(warned());
}

// With nothing to mirror, the status line is written in the language in
// force, as the warnings are, not kept in the one the server started in; a
// running link's status stays its own.
TEST_F(ServerInfoTest, TheMirroringLineFollowsTheServersLanguage) {
    const auto status = [&] {
        return Locked([&] { return handlers_.StatusValues().mirrorStatus; });
    };
    // Plays the state of a server that started in English: the sentence is stored as finished text
    // before the language changes.
    env_.state.mirrorStatus.Set("The server has not been configured for mirroring.");
    ASSERT_TRUE(test_.texts.SetActiveLanguage(2));
    EXPECT_EQ(status(), test_.texts.Text("IDS_825"));
    // Without this line the test would also pass if the second language had the same English
    // sentence under that key.
    EXPECT_NE(status(), "The server has not been configured for mirroring.");
    // With a role set the stored text is a live status, so it has to come through word for word
    // although the second language is still active.
    env_.settings.MirrorRole = 1;
    env_.state.mirrorStatus.Set("status of the running link");
    EXPECT_EQ(status(), "status of the running link");
    test_.texts.SetActiveLanguage(1);
}

}  // namespace
}  // namespace cv::server_info_test
