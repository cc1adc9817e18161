// Entra ID and OpenID Connect sign-in through the handlers, with connectors
// that accept a fixed set of tokens.

#include "server/handlers/token_login.h"

#include <gtest/gtest.h>

#include <map>

#include "common/model/identity_connectors.h"
#include "common/model/oidc_providers.h"
#include "common/model/users.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server_handlers/sign_in_env.h"

namespace cv::token_login_test {
namespace {

using test::Request;
using test::SignInEnv;
using test::TestConnection;

// What a token says once its issuer's keys have verified it.
struct Claims {
    // Compared with the kind of call in Validate: an ID token offered to ValidateAccessToken is
    // refused, and so is an access token offered to ValidateIdToken.
    bool idToken;        // else an access token
    std::string issuer;  // the Entra tenant, or the provider that signed it
    std::string userId;
};

// Hands out connectors that look a token up in the map instead of checking a signature. The
// connectors hold a reference to this object, so it has to outlive them, and a token added to the
// map later is visible to connectors already made.
class FakeConnectors final : public TIdentityConnectors {
  public:
    // std::less<> lets find take the string_view of a request without building a string first.
    std::map<std::string, Claims, std::less<>> tokens;

    // The empty provider id is what marks the Graph connector in Validate, so the providers in
    // these tests need an id that is not empty.
    std::unique_ptr<TIdentityConnector> NewGraphConnector() override {
        return std::make_unique<Connector>(*this, "");
    }
    std::unique_ptr<TIdentityConnector> NewOidcConnector(const TOidcProvider& provider) override {
        return std::make_unique<Connector>(*this, provider.FId);
    }

  private:
    // UserId and TenantId are empty until a validation succeeds, and a refused token leaves them
    // as they were.
    class Connector final : public TIdentityConnector {
      public:
        // provider empty: the Graph connector, which takes tokens of any tenant.
        Connector(FakeConnectors& owner, std::string provider)
            : owner_(owner), provider_(std::move(provider)) {}
        bool ValidateIdToken(std::string_view token) override { return Validate(token, true); }
        bool ValidateAccessToken(std::string_view token) override { return Validate(token, false); }
        std::string UserId() const override { return userId_; }
        std::string TenantId() const override { return tenantId_; }
        std::string LastError() const override { return "refused"; }

      private:
        // The token must be known, be of the kind the caller asked for and come from an issuer
        // this connector takes; then its claims are kept for UserId and TenantId.
        bool Validate(std::string_view token, bool idToken) {
            const auto it = owner_.tokens.find(token);
            if (it == owner_.tokens.end() || it->second.idToken != idToken) {
                return false;
            }
            // rfind with position 0 matches at the start alone, so this is a prefix test:
            // "tenant-2" counts as an Entra issuer and "P1" does not.
            const bool graph = it->second.issuer.rfind("tenant-", 0) == 0;
            // The Graph connector refuses issuers that are no tenant; a provider's connector
            // refuses issuers other than itself. The token p2-olga fails at P1 because "P2"
            // differs from "P1". The token of tenant-2 passes here, so its refusal in the table
            // has to come from the account lookup.
            if (provider_.empty() ? !graph : it->second.issuer != provider_) {
                return false;
            }
            userId_ = it->second.userId;
            tenantId_ = provider_.empty() ? it->second.issuer : "";
            return true;
        }
        FakeConnectors& owner_;
        std::string provider_;
        std::string userId_;
        std::string tenantId_;
    };
};

class TokenLoginTest : public ::testing::Test {
  protected:
    // Googletest builds a new fixture for each test, so both tests start with the same accounts,
    // providers and tokens.
    TokenLoginTest() {
        // Returns the account so that a caller can spoil one property of it, as done for dora and
        // nobit.
        auto entra = [&](std::string_view name, std::string_view oid, std::uint32_t roles) {
            TCRVUserObject& user = env_.AddUser(name, amEntraId);
            user.SetAzureId(oid);
            user.SetTenantId("tenant-1");
            user.SetServerRoles(roles);
            return &user;
        };
        // The subject and the provider id go into the same two fields that hold the object id and
        // the tenant of an Entra account.
        auto oidc = [&](std::string_view name, std::string_view sub, std::uint32_t roles) {
            TCRVUserObject& user = env_.AddUser(name, amOidc);
            user.SetAzureId(sub);
            user.SetTenantId("P1");
            user.SetServerRoles(roles);
        };
        entra("alice", "oid-alice", 0);
        entra("adam", "oid-adam", srServerAdmin);
        entra("dora", "oid-dora", 0)->SetDisabled(true);
        // The identifiers still match the token id-nobit, but the account is set to sign in by
        // password. The table expects the same answer as for an account that does not exist.
        entra("nobit", "oid-nobit", 0)->SetAuthMode(amPassword);
        oidc("olga", "sub-olga", 0);
        oidc("oscar", "sub-oscar", srDBAdmin);
        // Two providers are needed to show that the subject sub-olga is known at P1 and unknown at
        // P2.
        for (const char* id : {"P1", "P2"}) {
            auto provider = std::make_shared<TOidcProvider>();
            provider->FId = id;
            env_.Storage().OidcProviders().Append(provider);
        }
        // Tokens carry a prefix that no other field of a record has.
        const std::pair<std::string, Claims> tokens[] = {
            {"id-alice", {true, "tenant-1", "oid-alice"}},
            {"acc-alice", {false, "tenant-1", "oid-alice"}},
            {"id-adam", {true, "tenant-1", "oid-adam"}},
            {"id-ghost", {true, "tenant-1", "oid-ghost"}},
            {"id-alice-elsewhere", {true, "tenant-2", "oid-alice"}},
            {"id-dora", {true, "tenant-1", "oid-dora"}},
            {"id-nobit", {true, "tenant-1", "oid-nobit"}},
            {"id-anonymous", {true, "tenant-1", ""}},
            {"p1-olga", {true, "P1", "sub-olga"}},
            {"p1-acc-olga", {false, "P1", "sub-olga"}},
            {"p1-oscar", {true, "P1", "sub-oscar"}},
            {"p1-ghost", {true, "P1", "sub-ghost"}},
            {"p2-olga", {true, "P2", "sub-olga"}},
        };
        // The prefix is added here and again when a request is built, so the table rows name
        // tokens without it.
        for (const auto& [token, claims] : tokens) {
            connectors_.tokens.emplace("jwt." + token, claims);
        }
    }

    SignInEnv env_;
    FakeConnectors connectors_;
};

// Sends one request per row and checks the reply, the connection, the account, the failure count,
// the audit line and the alert. The rows share one environment, so counts are compared with their
// value before the row.
TEST_F(TokenLoginTest, CodeTable) {
    const std::string noUser = SysErrorMessage(1317);
    const std::string badToken = SysErrorMessage(1326);
    struct Case {
        std::uint32_t code;
        std::string data;  // Entra: the client's user id; OIDC: the provider
        std::string token;
        std::string peer;
        std::uint32_t result;
        // A text starting with "IDS_" is a key to look up in the server's texts. Console successes
        // leave it empty, because their reply is compared with the account's id instead.
        std::string text;  // the reply text: account field or message
        std::string who;   // the account signed in, empty when refused
        // Not compared in refused rows, which hold 0 here.
        std::uint32_t clientType;
        // The syslog priority is facility times 8 plus severity: 38 is 4 * 8 + 6, 37 is 4 * 8 + 5,
        // and the 35 of the refusals is 4 * 8 + 3.
        std::string auditStart;  // "<priority>1 " and the event of the record
        std::string auditEvent;
    };
    const Case cases[] = {
        // ID tokens and access tokens by request code.
        {0x18621, "oid-alice", "id-alice", "10.1.1.1", 0, "tenant-1", "alice", 0x18001, "<38>1 ",
         " 101 "},
        {0x18621, "oid-alice", "acc-alice", "10.1.1.1", 1, badToken, "", 0, "<35>1 ", " 101 "},
        {0x18622, "oid-alice", "acc-alice", "10.1.1.1", 0, "tenant-1", "alice", 0x18001, "<38>1 ",
         " 101 "},
        {0x18622, "oid-alice", "id-alice", "10.1.1.1", 1, badToken, "", 0, "<35>1 ", " 101 "},
        {0x18623, "oid-alice", "id-alice", "10.1.1.1", 0, "tenant-1", "alice", 0x1802B, "<38>1 ",
         " 101 "},
        {0x18624, "oid-alice", "acc-alice", "10.1.1.1", 0, "tenant-1", "alice", 0x1802B, "<38>1 ",
         " 101 "},
        // Server Manager: severity 6 for Entra, 5 for OpenID Connect.
        {0x18625, "oid-adam", "id-adam", "10.1.1.1", 0, "", "adam", 0x18001, "<38>1 ", " 601 "},
        {0x18625, "oid-alice", "id-alice", "10.1.1.1", 1, "IDS_53", "", 0, "<35>1 ", " 601 "},
        {0x18633, "P1", "p1-oscar", "10.1.1.1", 0, "", "oscar", 0x18001, "<37>1 ", " 601 "},
        {0x18633, "P1", "p1-olga", "10.1.1.1", 1, "IDS_53", "", 0, "<35>1 ", " 601 "},
        // OpenID Connect: ID token first, then access token.
        {0x18631, "P1", "p1-olga", "10.1.1.1", 0, "sub-olga", "olga", 0x18001, "<38>1 ", " 101 "},
        {0x18631, "P1", "p1-acc-olga", "10.1.1.1", 0, "sub-olga", "olga", 0x18001, "<38>1 ",
         " 101 "},
        {0x18632, "p1", "p1-olga", "10.1.1.1", 0, "sub-olga", "olga", 0x1802B, "<38>1 ", " 101 "},
        // Refusals.
        {0x18621, "oid-ghost", "id-ghost", "10.1.1.1", 1, noUser, "", 0, "<35>1 ", " 101 "},
        {0x18621, "", "id-anonymous", "10.1.1.1", 1, noUser, "", 0, "<35>1 ", " 101 "},
        {0x18621, "oid-alice", "id-alice-elsewhere", "10.1.1.1", 1, noUser, "", 0, "<35>1 ",
         " 101 "},
        {0x18621, "oid-nobit", "id-nobit", "10.1.1.1", 1, noUser, "", 0, "<35>1 ", " 101 "},
        {0x18621, "oid-dora", "id-dora", "10.1.1.1", 1, SysErrorMessage(1331), "", 0, "<35>1 ",
         " 101 "},
        {0x18621, "x", "forged", "10.1.1.1", 1, badToken, "", 0, "<35>1 ", " 101 "},
        {0x18631, "P1", "p1-ghost", "10.1.1.1", 1, noUser + "\r\nUser ID: sub-ghost", "", 0,
         "<35>1 ", " 101 "},
        // A subject of another provider is not this provider's account.
        {0x18631, "P2", "p2-olga", "10.1.1.1", 1, noUser + "\r\nUser ID: sub-olga", "", 0, "<35>1 ",
         " 101 "},
        {0x18631, "P1", "p2-olga", "10.1.1.1", 1, badToken, "", 0, "<35>1 ", " 101 "},
        {0x18631, "nope", "p1-olga", "10.1.1.1", 1,
         "Unknown Identity Provider.\r\nProvider Id: nope", "", 0, "<35>1 ", " 101 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.token);
        TokenLogin login(env_.SignIn(), connectors_);
        // Read before the request, since the earlier refusals from the same address have already
        // raised it.
        const int failures = env_.Failures(c.peer);
        TestConnection conn(c.peer);
        auto packet = Request(c.code, "{\"platform\":\"test\"}", c.data, "jwt." + c.token);
        // The Entra codes of the table end at 0x18625 and the OpenID Connect codes start at
        // 0x18631, so one comparison picks the handler.
        const bool oidc = c.code >= 0x18631;
        const bool signedIn = oidc ? login.LoginWithOidc(conn.context, packet)
                                   : login.LoginWithAzure(conn.context, packet);
        const auto reply = conn.channel.LastReply();
        const auto account = c.who.empty() ? nullptr : env_.Storage().Users().FindByName(c.who);
        EXPECT_EQ(reply.dwResult, c.result);
        EXPECT_EQ(signedIn, c.result == 0);
        // Checked for successes and refusals alike: the second data block, which carried the token
        // in, comes back empty.
        EXPECT_EQ(reply.dwDataSize2(), 0u);
        const bool console = c.code == 0x18625 || c.code == 0x18633;
        if (c.result == 0) {
            // An ASSERT because the lines below dereference the account; a failure here ends the
            // whole test, later rows included.
            ASSERT_NE(account, nullptr);
            EXPECT_EQ(conn.Account(), account);
            EXPECT_EQ(conn.context.ClientType(), c.clientType);
            EXPECT_FALSE(conn.channel.closed);
            EXPECT_EQ(account->AuthType(), oidc ? atOidc : atAzure);
            EXPECT_EQ(account->CurrentIP(), c.peer);
            // Compared in both directions: adam and oscar, who come in through the console codes,
            // have it set, while alice and olga must not.
            EXPECT_EQ(account->ControlPanel(), console);
            // A console gets the account's id and its server roles as a decimal number. Other
            // clients get the row's text and their own data back unchanged, so a request for "p1"
            // is answered with "p1" although the provider is stored as "P1".
            if (console) {
                EXPECT_EQ(reply.GetText(), account->ID());
                EXPECT_EQ(reply.GetDataText(), std::to_string(account->ServerRoles()));
            } else {
                EXPECT_EQ(reply.GetText(), c.text);
                EXPECT_EQ(reply.GetDataText(), c.data);
            }
            // A success neither adds a failure nor clears those the address already has.
            EXPECT_EQ(env_.Failures(c.peer), failures);
        } else {
            const std::string text =
                c.text.rfind("IDS_", 0) == 0 ? env_.texts.Text(c.text) : c.text;
            EXPECT_EQ(reply.GetText(), text);
            EXPECT_EQ(reply.dwDataSize(), 0u);
            EXPECT_EQ(conn.context.Client(), nullptr);
            EXPECT_TRUE(conn.channel.closed);
            EXPECT_EQ(env_.Failures(c.peer), failures + 1);
        }
        const std::string line = env_.LastAuditLine();
        EXPECT_EQ(line.rfind(c.auditStart, 0), 0u) << line;
        // The event number must stand directly before the structured data, so the same digits
        // elsewhere in the line do not satisfy the check.
        EXPECT_NE(line.find(c.auditEvent + "[cv@2020"), std::string::npos) << line;
        // The token never reaches the record; the request's data is its objectID.
        EXPECT_EQ(line.find("jwt."), std::string::npos) << line;
        if (c.result != 0) {
            EXPECT_NE(line.find("objectID=\"" + c.data + "\""), std::string::npos) << line;
        }
        // The last alert has to be the one this row raised. A refused 0x18625, for example,
        // expects taFailedConnectAdmin, and a refused 0x18621 expects taFailedConnectClient.
        const auto expectedAlert = c.result == 0
                                       ? (console ? taConnectAdmin : taConnectUser)
                                       : (console ? taFailedConnectAdmin : taFailedConnectClient);
        EXPECT_EQ(env_.Alerts().back().kind, expectedAlert);
    }
}

// One TokenLogin serves all the steps, so the blocks that turn a switch off turn it on again for
// those that follow.
TEST_F(TokenLoginTest, SwitchesSizesAndSecondFactor) {
    TokenLogin login(env_.SignIn(), connectors_);
    {
        // The token and the account are good, which leaves the switch as the reason for the
        // refusal.
        env_.Storage().UseAzureTokens = false;
        TestConnection conn;
        auto packet = Request(rqAzureLoginWindows, "", "oid-alice", "jwt.id-alice");
        EXPECT_FALSE(login.LoginWithAzure(conn.context, packet));
        EXPECT_EQ(conn.channel.LastReply().GetText(), env_.texts.Text("IDS_448"));
        env_.Storage().UseAzureTokens = true;
    }
    {
        env_.Storage().UseOidcTokens = false;
        TestConnection conn;
        auto packet = Request(rqOidcLoginWindows, "", "P1", "jwt.p1-olga");
        EXPECT_FALSE(login.LoginWithOidc(conn.context, packet));
        EXPECT_EQ(conn.channel.LastReply().GetText(), env_.texts.Text("IDS_592"));
        env_.Storage().UseOidcTokens = true;
    }
    {
        TestConnection conn;
        // 65536 characters. An unknown token would be answered with the text of error 1326, so the
        // text of error 24 shows that the size was the reason.
        auto packet = Request(rqAzureLoginWindows, "", "oid-alice", std::string(0x10000, 't'));
        EXPECT_FALSE(login.LoginWithAzure(conn.context, packet));
        EXPECT_EQ(conn.channel.LastReply().GetText(), SysErrorMessage(24));
    }
    // A wrong code: result 21, the token not sent back, the connection
    // closed, counted for the address and the account.
    env_.checks.secondFactor = SignInEnv::AskForCode(true);
    // Taken after the three refusals above, so that the wrong code alone accounts for the
    // difference.
    const int failures = env_.Failures("10.0.0.7");
    TestConnection conn;
    auto packet = Request(rqAzureLoginWindows, "{}", "oid-alice", "jwt.id-alice");
    EXPECT_FALSE(login.LoginWithAzure(conn.context, packet));
    const auto reply = conn.channel.LastReply();
    EXPECT_EQ(reply.dwResult, rcTwoFactorBadCode);
    EXPECT_EQ(reply.dwDataSize2(), 0u);
    EXPECT_TRUE(conn.channel.closed);
    EXPECT_EQ(conn.context.Client(), nullptr);
    EXPECT_EQ(env_.Failures("10.0.0.7"), failures + 1);
    // An absolute count: the refusals for the switches and the size must not have been charged to
    // alice.
    EXPECT_EQ(env_.Storage().Users().FindByName("alice")->FailedAttempts(), 1);

    // A console on this machine may skip the second factor.
    env_.settings.SkipTwoFactorLocalConsole = true;
    // The long form of the IPv6 loopback address. The failing second factor is still installed, so
    // this sign-in can pass only if the check is skipped. It uses adam because the console code
    // refuses an account without a server role, as the table shows for alice.
    TestConnection local("0:0:0:0:0:0:0:1");
    packet = Request(rqAzureLoginServerManager, "{}", "oid-adam", "jwt.id-adam");
    EXPECT_TRUE(login.LoginWithAzure(local.context, packet));
}

// Both kinds of connector must refuse both kinds of token, leave the user id empty and still give
// an error text to report.
TEST(RefusingConnectors, RefuseEveryToken) {
    test::RefusingIdentityConnectors connectors;
    TOidcProvider provider;
    std::unique_ptr<TIdentityConnector> made[] = {connectors.NewGraphConnector(),
                                                  connectors.NewOidcConnector(provider)};
    for (const auto& connector : made) {
        EXPECT_FALSE(connector->ValidateIdToken("a.b.c"));
        EXPECT_FALSE(connector->ValidateAccessToken("a.b.c"));
        EXPECT_EQ(connector->UserId(), "");
        EXPECT_FALSE(connector->LastError().empty());
    }
}

}  // namespace
}  // namespace cv::token_login_test
