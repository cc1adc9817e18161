// Single sign-on through the handlers, with a scripted security layer for
// the step rules and refusals.

#include "server/handlers/sso_login.h"

#include <gtest/gtest.h>

#include <deque>

#include "common/model/gss_layer.h"
#include "common/model/users.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server/core/sso_exchange.h"
#include "server_handlers/sign_in_env.h"

namespace cv::sso_login_test {
namespace {

using test::Request;
using test::SignInEnv;
using test::TestConnection;

// Runs the SsoLogin exchange without Kerberos: tests queue the statuses and tokens that
// ScriptedGss hands out, then Start and Continue each send one packet and return the last reply. A
// reply has to be queued before the step that consumes it. One ScriptedGss and one SsoLogin serve
// all connections of a test, while the unfinished exchange hangs on the connection's context. The
// tests then compare the reply, the bound account, the channel state, the audit line, the alerts
// and the failure counts.
constexpr std::uint32_t kComplete = 0;
constexpr std::uint32_t kContinue = GssStatus::kContinueNeeded;

// Answers every server step with the next scripted status and token.
class ScriptedGss final : public GssLayer {
  public:
    // Replies are used up in the order they were queued, one for each server step that reaches the
    // layer.
    void Reply(std::uint32_t major, std::string_view token) {
        replies.push_back(
            {GssStatus{major, 0}, std::vector<std::uint8_t>(token.begin(), token.end())});
    }
    GssStatus QueryPackage(TSSPIPackage) override { return {}; }
    // The credential is an empty object owned by the caller. AcceptSecContext ignores it, so
    // acquiring one never decides a test.
    GssStatus AcquireCredential(TSSPIPackage, GssCredUsage,
                                std::unique_ptr<GssCredential>& credential) override {
        credential = std::make_unique<GssCredential>();
        return {};
    }
    // The client side is not scripted, since the tests send client tokens as plain strings. A call
    // that ends up here reports failure.
    GssStatus InitSecContext(GssCredential&, std::unique_ptr<GssContext>&, TSSPIPackage,
                             std::string_view, std::uint32_t, std::span<const std::uint8_t>,
                             std::vector<std::uint8_t>&) override {
        return {GssStatus::kFailure, 0};
    }
    GssStatus AcceptSecContext(GssCredential&, std::unique_ptr<GssContext>& context,
                               std::span<const std::uint8_t> input,
                               std::vector<std::uint8_t>& output) override {
        // The token is recorded before a reply is chosen, so a step that fails on an empty queue
        // still shows up in inputs. An empty inputs therefore proves that no token reached the
        // layer.
        inputs.emplace_back(input.begin(), input.end());
        // A null context marks the first step of an exchange. Later steps keep the object they
        // bring along.
        if (!context) {
            context = std::make_unique<GssContext>();
        }
        // An empty queue becomes an ordinary GSS failure, because calling front() on an empty
        // deque is undefined. The failing server step tested below relies on this: it queues one
        // reply and takes two steps.
        if (replies.empty()) {
            return {GssStatus::kFailure, 0};
        }
        // The binding holds a copy of the pair, so status and token stay valid after pop_front.
        auto [status, token] = replies.front();
        replies.pop_front();
        output = token;
        return status;
    }
    GssStatus InitiatorName(const GssContext&, std::string& name) override {
        name = initiator;
        return {};
    }
    std::string DisplayStatus(GssStatus) override { return "scripted failure"; }

    std::deque<std::pair<GssStatus, std::vector<std::uint8_t>>> replies;
    std::vector<std::string> inputs;
    // Matches the fixture's account by either name: CORP\jsmith through the first part of the
    // realm, and the UPN when case is ignored. Tests change it to prove another identity.
    std::string initiator = "jsmith@CORP.EXAMPLE.COM";
};

class SsoLoginTest : public ::testing::Test {
  protected:
    SsoLoginTest() {
        env_.Storage().UseSingleSignOn = true;
        TCRVUserObject& user = env_.AddUser("jsmith", amSingleSignOn);
        user.SetSam("CORP\\jsmith");
        user.SetUpn("jsmith@corp.example.com");
        user_ = env_.Storage().Users().FindByName("jsmith");
    }

    SsoLogin& Login() {
        // Built on first use and then kept, so settings made through SetRealmDomains last for
        // later connections of the same test. The options carry a plain pointer to gss_, which is
        // declared before login_ and so outlives it.
        if (!login_) {
            SsoLoginOptions options;
            options.gssLayer = &gss_;
            login_ = std::make_unique<SsoLogin>(env_.SignIn(), options);
        }
        return *login_;
    }

    // The handler's bool result is dropped here and the reply judged instead. Tests that check the
    // bool build their packet themselves.
    TCSDataPacket Start(TestConnection& c, std::uint32_t code = rqSspiLoginWindows,
                        std::string_view account = "jsmith", std::string_view token = "first") {
        auto packet = Request(code, "", token, account);
        Login().StartSspiLogin(c.context, packet);
        return c.channel.LastReply();
    }
    TCSDataPacket Continue(TestConnection& c, std::uint32_t code = rqSspiContinueWindows,
                           std::string_view token = "next") {
        // The version in this text comes back in the audit line of a successful client sign-in, as
        // reason="18".
        auto packet = Request(code, "{\"version\":\"18\"}", token, "");
        Login().ContinueSspiLogin(c.context, packet);
        return c.channel.LastReply();
    }

    SignInEnv env_;
    ScriptedGss gss_;
    std::shared_ptr<TCRVUserObject> user_;
    std::unique_ptr<SsoLogin> login_;
};

TEST_F(SsoLoginTest, ExchangeAnswers49UntilDoneAndBindsTheAccountOnlyThen) {
    gss_.Reply(kContinue, "challenge");
    gss_.Reply(kContinue, "more");
    gss_.Reply(kComplete, "final");
    TestConnection c;

    auto reply = Start(c);
    // The first step answers rcOK although the layer asked to continue. Only the continuing steps
    // tell an unfinished exchange apart, with rcSspiContinue.
    EXPECT_EQ(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "OK");
    EXPECT_EQ(reply.GetDataText(), "challenge");
    EXPECT_FALSE(c.channel.closed);
    // The first step proves nothing: the connection is not signed in.
    EXPECT_EQ(c.context.Client(), nullptr);
    EXPECT_FALSE(c.context.SignedIn());
    EXPECT_EQ(user_->CurrentIP(), "");
    // Counted after the first step, so the comparison below shows that an intermediate step writes
    // no audit line.
    const std::size_t auditLines = env_.AuditLineCount();

    reply = Continue(c);
    EXPECT_EQ(reply.dwResult, rcSspiContinue);
    EXPECT_EQ(reply.GetDataText(), "more");
    EXPECT_EQ(c.context.Client(), nullptr);
    EXPECT_FALSE(c.channel.closed);
    EXPECT_EQ(env_.AuditLineCount(), auditLines);

    reply = Continue(c, rqSspiContinueWindows, "last");
    EXPECT_EQ(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "OK");
    EXPECT_EQ(reply.GetDataText(), "final");  // the client may need the last server token
    EXPECT_EQ(reply.dwDataSize2(), 0u);
    EXPECT_FALSE(c.channel.closed);
    ASSERT_EQ(c.Account(), user_);
    // The session is recorded under the plain login code, not under the rqSspi code of the
    // packets.
    EXPECT_EQ(c.context.ClientType(), rqLoginWindows);
    EXPECT_EQ(c.context.UserName(), "jsmith");
    EXPECT_EQ(c.context.PendingSso(), nullptr);
    EXPECT_TRUE(user_->Connected());
    EXPECT_EQ(user_->AuthType(), atIntegrated);
    EXPECT_EQ(user_->CurrentIP(), "10.0.0.7");
    EXPECT_FALSE(user_->ControlPanel());
    // The checks run once for the whole exchange, not once for each of its three steps.
    EXPECT_EQ(env_.checks.calls, 1);
    EXPECT_EQ(gss_.inputs, (std::vector<std::string>{"first", "next", "last"}));
    const std::string line = env_.LastAuditLine();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // Successful sign-ins begin with <38>1, refusals further down with <35>1.
    EXPECT_EQ(line.rfind("<38>1 ", 0), 0u) << line;
    EXPECT_NE(line.find(" 101 [cv@2020 user=\"jsmith\" ip=\"10.0.0.7\""), std::string::npos);
    EXPECT_NE(line.find("reason=\"18\""), std::string::npos);
    ASSERT_EQ(env_.Alerts().size(), 1u);
    EXPECT_EQ(env_.Alerts()[0].kind, taConnectUser);
    EXPECT_EQ(env_.Failures("10.0.0.7"), 0);
}

TEST_F(SsoLoginTest, ServerManagerAndWindowsCESessions) {
    user_->SetServerRoles(srServerAdmin | srLogReader);
    // Both platforms are off, yet the console must get in. The same switches refuse client
    // sign-ins in FirstStepRefusals.
    env_.Storage().SupportWindows = false;
    env_.Storage().SupportWindowsCE = false;
    gss_.Reply(kComplete, "done");
    TestConnection console;
    // The console has no platform gate.
    EXPECT_EQ(Start(console, rqSspiLoginServerManager).dwResult, rcOK);
    // The only queued reply was used up by the first step, which completed the exchange. The
    // continuing packet must therefore finish without asking the layer again, or the empty queue
    // would fail it.
    auto reply = Continue(console, rqSspiContinueServerManager, "");
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // A console gets the user's ID where a client gets "OK", and its data is not the layer's
    // token.
    EXPECT_EQ(reply.GetText(), user_->ID());
    EXPECT_EQ(reply.GetDataText(), "34");
    EXPECT_TRUE(user_->ControlPanel());
    // The client type is the same as for a Windows client, so ControlPanel is what tells a console
    // session apart.
    EXPECT_EQ(console.context.ClientType(), rqLoginWindows);
    EXPECT_NE(env_.LastAuditLine().find(" 601 [cv@2020"), std::string::npos);
    EXPECT_EQ(env_.LastAuditLine().rfind("<38>1 ", 0), 0u);
    EXPECT_EQ(env_.Alerts().back().kind, taConnectAdmin);

    // SupportWindows stays off, so this success shows that Windows CE has a switch of its own. The
    // client sign-in also clears the ControlPanel flag that the console set on the same user.
    env_.Storage().SupportWindowsCE = true;
    gss_.Reply(kComplete, "done");
    TestConnection handheld;
    EXPECT_EQ(Start(handheld, rqSspiLoginWindowsCE).dwResult, rcOK);
    EXPECT_EQ(Continue(handheld, rqSspiContinueWindowsCE, "").dwResult, rcOK);
    EXPECT_EQ(handheld.context.ClientType(), rqLoginWindowsCE);
    EXPECT_FALSE(user_->ControlPanel());
}

TEST_F(SsoLoginTest, FirstStepRefusals) {
    TCRVUserObject& disabled = env_.AddUser("gone", amSingleSignOn);
    disabled.SetDisabled(true);
    disabled.SetServerRoles(srSuperAdmin);  // the built-in administrator is no exception
    env_.AddUser("pwonly", amPassword);
    struct Case {
        const char* name;
        std::uint32_t code;
        std::string text;
        std::string account;
        std::function<void()> setUp;
        std::string expected;
    };
    // 65536 characters, one more than a 16-bit length can express.
    const std::string tooLong(0x10000, 'x');
    const Case cases[] = {
        {"text not empty", rqSspiLoginWindows, "x", "jsmith", {}, SysErrorMessage(24)},
        {"name too long", rqSspiLoginWindows, "", tooLong, {}, SysErrorMessage(24)},
        {"switched off", rqSspiLoginWindows, "", "jsmith",
         [&] { env_.Storage().UseSingleSignOn = false; }, env_.texts.Text("IDS_237")},
        {"platform off", rqSspiLoginWindows, "", "jsmith",
         [&] { env_.Storage().SupportWindows = false; }, env_.texts.Text("IDS_248")},
        {"CE off", rqSspiLoginWindowsCE, "", "jsmith",
         [&] { env_.Storage().SupportWindowsCE = false; }, env_.texts.Text("IDS_248")},
        {"no account", rqSspiLoginWindows, "", "nobody", {}, SysErrorMessage(1380)},
        {"no console right", rqSspiLoginServerManager, "", "jsmith", {}, env_.texts.Text("IDS_53")},
        {"disabled", rqSspiLoginWindows, "", "gone", {}, SysErrorMessage(1331)},
        {"no single sign-on", rqSspiLoginWindows, "", "pwonly", {}, env_.texts.Text("IDS_239")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The switches go back on before each row, because a setUp leaves its own switch off.
        // Without this, "platform off" would run with single sign-on still off from the row before
        // and no longer test the platform alone.
        env_.Storage().UseSingleSignOn = true;
        env_.Storage().SupportWindows = true;
        env_.Storage().SupportWindowsCE = true;
        // Rows with {} hold an empty std::function, and calling one would throw.
        if (c.setUp) {
            c.setUp();
        }
        // All rows come from the same address and its count keeps growing, so each row is measured
        // against the count just before it.
        const int failures = env_.Failures("10.0.0.7");
        TestConnection conn;
        auto packet = Request(c.code, c.text, "first", c.account);
        EXPECT_FALSE(Login().StartSspiLogin(conn.context, packet));
        const auto reply = conn.channel.LastReply();
        EXPECT_EQ(reply.dwResult, rcFailed);
        EXPECT_EQ(reply.GetText(), c.expected);
        EXPECT_EQ(reply.dwDataSize() + reply.dwDataSize2(), 0u);
        EXPECT_TRUE(conn.channel.closed);
        EXPECT_EQ(conn.context.PendingSso(), nullptr);
        EXPECT_EQ(conn.context.Client(), nullptr);
        // Every refusal counts against the address.
        EXPECT_EQ(env_.Failures("10.0.0.7"), failures + 1);
        const std::string line = env_.LastAuditLine();
        EXPECT_EQ(line.rfind("<35>1 ", 0), 0u) << line;
        // The row with the console code expects 101 and the client alert too. 601 and the admin
        // alert appear only once a continuing step is refused.
        EXPECT_NE(line.find(" 101 [cv@2020"), std::string::npos) << line;
        EXPECT_EQ(env_.Alerts().back().kind, taFailedConnectClient);
    }
    // Each of these refusals comes before the client's token is handed to the security layer.
    EXPECT_TRUE(gss_.inputs.empty());
}

TEST_F(SsoLoginTest, ContinuingStepsThatAreRefused) {
    // Without a first step.
    TestConnection lone;
    auto reply = Continue(lone);
    EXPECT_EQ(reply.dwResult, rcFailed);
    EXPECT_TRUE(lone.channel.closed);

    // A client exchange cannot end as a console session.
    user_->SetServerRoles(srServerAdmin);
    gss_.Reply(kComplete, "done");
    TestConnection c;
    ASSERT_EQ(Start(c).dwResult, rcOK);
    // The user holds srServerAdmin, so the refusal comes from the mismatch with the code that
    // started the exchange, not from a missing right.
    reply = Continue(c, rqSspiContinueServerManager, "");
    EXPECT_EQ(reply.dwResult, rcFailed);
    EXPECT_TRUE(c.channel.closed);
    EXPECT_EQ(c.context.Client(), nullptr);
    EXPECT_EQ(c.context.PendingSso(), nullptr);
    EXPECT_EQ(env_.LastAuditLine().rfind("<35>1 ", 0), 0u);
    // The refusal is logged by the kind of the continuing packet, 601 for a console, although the
    // exchange began as a client's.
    EXPECT_NE(env_.LastAuditLine().find(" 601 [cv@2020 user=\"jsmith\""), std::string::npos);
    EXPECT_EQ(env_.Alerts().back().kind, taFailedConnectAdmin);

    // data2 must be empty.
    gss_.Reply(kComplete, "done");
    TestConnection d;
    ASSERT_EQ(Start(d).dwResult, rcOK);
    auto packet = Request(rqSspiContinueWindows, "", "", "x");
    EXPECT_FALSE(Login().ContinueSspiLogin(d.context, packet));
    EXPECT_EQ(d.channel.LastReply().GetText(), SysErrorMessage(24));

    // A failing server step.
    gss_.Reply(kContinue, "challenge");
    TestConnection e;
    ASSERT_EQ(Start(e).dwResult, rcOK);
    // No second reply is queued, so this step gets kFailure and the client is sent the text of
    // DisplayStatus.
    reply = Continue(e);
    EXPECT_EQ(reply.dwResult, rcFailed);
    EXPECT_EQ(reply.GetText(), "scripted failure");
    EXPECT_TRUE(e.channel.closed);
}

TEST_F(SsoLoginTest, TheProvenIdentityMustBeTheAccounts) {
    struct Case {
        const char* name;
        std::string sam, upn, initiator;
        bool strict;
        std::string expected;  // empty: signed in
    };
    // A SAM name decides alone when set, so "sam differs" is refused although its UPN would match.
    // The UPN counts only without a SAM name, and its case is ignored. With neither, strict naming
    // refuses outright; otherwise the part before the @ is compared with the account name, so
    // jsmith passes and eve does not.
    const Case cases[] = {
        {"sam wins over upn", "CORP\\jsmith", "other@corp.example.com", "jsmith@CORP.EXAMPLE.COM",
         true, ""},
        {"sam differs", "CORP\\admin", "jsmith@corp.example.com", "jsmith@CORP.EXAMPLE.COM", true,
         SysErrorMessage(1380)},
        {"upn", "", "JSmith@corp.example.com", "jsmith@CORP.EXAMPLE.COM", true, ""},
        {"upn differs", "", "jsmith@other.example.com", "jsmith@CORP.EXAMPLE.COM", true,
         SysErrorMessage(1380)},
        {"no names, strict", "", "", "jsmith@CORP.EXAMPLE.COM", true, SysErrorMessage(1385)},
        {"no names, plain name", "", "", "jsmith@CORP.EXAMPLE.COM", false, ""},
        {"no names, other user", "", "", "eve@CORP.EXAMPLE.COM", false, SysErrorMessage(1380)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user_->SetSam(c.sam);
        user_->SetUpn(c.upn);
        gss_.initiator = c.initiator;
        env_.settings.ADStrictNaming = c.strict;
        gss_.Reply(kComplete, "done");
        TestConnection conn;
        // The first step succeeds even in rows that end in a refusal, because the identity is
        // compared only in the continuing step.
        ASSERT_EQ(Start(conn, rqSspiLoginWindows, "jsmith").dwResult, rcOK);
        const auto reply = Continue(conn, rqSspiContinueWindows, "");
        if (c.expected.empty()) {
            EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
            EXPECT_EQ(conn.Account(), user_);
        } else {
            EXPECT_EQ(reply.dwResult, rcFailed);
            EXPECT_EQ(reply.GetText(), c.expected);
            EXPECT_EQ(conn.context.Client(), nullptr);
            EXPECT_TRUE(conn.channel.closed);
        }
    }
}

TEST_F(SsoLoginTest, TheRealmMapNamesTheDomainOfTheProvenIdentity) {
    user_->SetSam("EXAMPLE\\jsmith");
    user_->SetUpn("");
    gss_.initiator = "jsmith@CORP.EXAMPLE.COM";
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped);
        // Each call replaces the map on the same SsoLogin. Without an entry, CORP.EXAMPLE.COM does
        // not yield the domain EXAMPLE and the sign-in fails; with it, the identity becomes
        // EXAMPLE\jsmith and matches the SAM name.
        Login().SetRealmDomains(
            mapped ? std::map<std::string, std::string>{{"CORP.EXAMPLE.COM", "EXAMPLE"}}
                   : std::map<std::string, std::string>{});
        gss_.Reply(kComplete, "done");
        TestConnection conn;
        ASSERT_EQ(Start(conn, rqSspiLoginWindows, "jsmith").dwResult, rcOK);
        const auto reply = Continue(conn, rqSspiContinueWindows, "");
        EXPECT_EQ(reply.dwResult, mapped ? rcOK : rcFailed) << reply.GetText();
    }
}

TEST_F(SsoLoginTest, SecondFactorRefusalsCloseAndWrongCodesCount) {
    env_.settings.UserFailedLogins = 3;
    // Asked for the code: not a failure.
    env_.checks.secondFactor = SignInEnv::AskForCode(false);
    gss_.Reply(kComplete, "done");
    TestConnection c;
    ASSERT_EQ(Start(c).dwResult, rcOK);
    auto reply = Continue(c, rqSspiContinueWindows, "");
    EXPECT_EQ(reply.dwResult, rcTwoFactorBadCode);
    EXPECT_EQ(reply.GetText(), "Wrong code.");
    EXPECT_EQ(reply.GetDataText(), "-1");
    // The connection closes and the exchange is dropped, so another attempt needs a new connection
    // and a new first step, as in the loop below.
    EXPECT_TRUE(c.channel.closed);
    EXPECT_EQ(c.context.Client(), nullptr);
    EXPECT_EQ(c.context.PendingSso(), nullptr);
    EXPECT_EQ(env_.Failures("10.0.0.7"), 0);
    EXPECT_EQ(user_->FailedAttempts(), 0);

    // Wrong codes count for the address and the account until the limit.
    env_.checks.secondFactor = SignInEnv::AskForCode(true);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        gss_.Reply(kComplete, "done");
        TestConnection w;
        ASSERT_EQ(Start(w).dwResult, rcOK);
        reply = Continue(w, rqSspiContinueWindows, "");
        // With the limit at 3, attempts 1 and 2 answer rcTwoFactorBadCode. The third reaches the
        // limit, answers rcFailed and disables the account.
        EXPECT_EQ(reply.dwResult, attempt < 3 ? rcTwoFactorBadCode : rcFailed);
        // The count equals the attempt number because being asked for the code added nothing
        // before the loop.
        EXPECT_EQ(env_.Failures("10.0.0.7"), attempt);
        EXPECT_EQ(w.context.Client(), nullptr);
    }
    EXPECT_TRUE(user_->Disabled());

    // A console on this machine may skip the second factor.
    user_->SetDisabled(false);
    user_->SetServerRoles(srServerAdmin);
    // The second factor is still scripted to report a wrong code, so this sign-in can only succeed
    // by skipping it. That takes this setting, a console code and the loopback address together.
    env_.settings.SkipTwoFactorLocalConsole = true;
    gss_.Reply(kComplete, "done");
    TestConnection local("127.0.0.1");
    ASSERT_EQ(Start(local, rqSspiLoginServerManager).dwResult, rcOK);
    EXPECT_EQ(Continue(local, rqSspiContinueServerManager, "").dwResult, rcOK);
    EXPECT_EQ(user_->FailedAttempts(), 0);
}

}  // namespace
}  // namespace cv::sso_login_test
