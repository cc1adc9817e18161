// Sign-in and the dispatcher in process, on contexts whose frames are
// captured instead of sent.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/builtin_keys.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/dispatcher.h"
#include "server/core/ip_checker.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"
#include "server/core/user_session.h"
#include "server/handlers/signin.h"
#include "server_handlers/sign_in_env.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"

namespace cv::signin_test {
namespace {

// Sends sign-in and other requests through a dispatcher in process and checks the captured
// replies, whether the connection was closed, which account was bound to it, and the counters,
// alerts and log entries left behind. The fixture holds the accounts and a sign-in whose second
// factor a test can replace; its SignIn opens a new connection for each call, so tests vary the
// address to keep the counts per address apart from those per account. Dispatching is finished
// when the call returns, so replies can be read at once. The last test uses a dispatcher of its
// own with invented accounts, to check the pause gate and the routing alone.
constexpr std::string_view kPassword = "pa55word";

struct FakeConnection {
    explicit FakeConnection(std::string_view address) : context(&channel) {
        context.PeerAddress = address;
        context.LocalPort = 25018;
    }
    // Declared before the context, which keeps its address: the channel is built first and
    // destroyed last.
    test::RecordingChannel channel;
    TCVContext context;
};

// The download after a combined sign-in, as a later server part fills it.
class TestDownload final : public SignInDownload {
  public:
    // Puts the session's user name and the request's text into the reply, which shows that the
    // download ran after the account was bound and saw the original request.
    void DownloadDatabase(TCVContext& context, TCSDataPacket& packet) override {
        packet.SetDataText("database for " + context.UserName() + " from " + packet.GetText());
    }
};

class SignInTest : public ::testing::Test {
  protected:
    SignInTest() {
        // The account "admin" is not added below, yet tests sign in as it with this password: it
        // comes from the initial settings.
        storage_->InitializeSettings([] { return SecureString(kPassword); });
        Add("alice");
        Add("mallory", [](TCRVUserObject& u) { u.SetMustChangePass(true); });
        Add("bob", [](TCRVUserObject& u) {
            u.SetUpn("bob@corp.example");
            u.SetSam("CORP\\bob");
        });
        Add("ranged", [](TCRVUserObject& u) {
            u.SetNeedVerifyIP(true);
            u.SetIPRangeLow("10.0.0.0");
            u.SetIPRangeHigh("10.255.4.255");
        });
        env_.ipChecker.Configure(true, 10, 5, 30);
        env_.WatchAlerts({taConnectUser, taConnectAdmin, taFailedConnectClient,
                          taFailedConnectAdmin, taUserDisabled});
        signIn_.RegisterHandlers(dispatcher_);
    }

    // The setup runs after the defaults are set, so it can override them. Without one the
    // std::function is empty, and calling it would throw, hence the test.
    void Add(const char* name, const std::function<void(TCRVUserObject&)>& setup = {}) {
        TCRVUserObject& user = storage_->Users().Add();
        user.SetName(name);
        user.SetPassHash(PassHashOf(kPassword));
        user.SetAuthMode(amPassword);
        if (setup) {
            setup(user);
        }
    }

    std::shared_ptr<TCRVUserObject> User(std::string_view name) {
        return storage_->Users().FindByName(name);
    }

    // Sends a sign-in on a new connection from the address; the connection
    // stays open.
    FakeConnection& SignIn(std::uint32_t code, std::string_view user, std::string_view password,
                           std::string_view address = "10.1.1.1") {
        // Held by pointer so that the reference returned stays valid when the vector grows; tests
        // keep several connections and compare them later.
        open_.push_back(std::make_unique<FakeConnection>(address));
        FakeConnection& c = *open_.back();
        TCSDataPacket packet;
        packet.dwRequestType = code;
        // Version and platform come back in the login alert as "1.2/test".
        packet.SetText(R"({"version":"1.2","platform":"test"})");
        packet.SetDataText(user);
        packet.SetData2Text(password);
        dispatcher_.DispatchRequest(c.context, packet);
        return c;
    }

    std::vector<test::HandlerTestEnv::RaisedAlert> Alerts() const { return env_.RaisedAlerts(); }

    // The references and the pointer below look into env_, so it has to come first. The
    // connections are declared last and so are destroyed before the dispatcher and the sign-in
    // they were used with.
    test::HandlerTestEnv env_;
    TCRVServerSettingsStorage* storage_ = &env_.Storage();
    TServerSettings& options_ = env_.settings;
    TIpChecker& ipChecker_ = env_.ipChecker;
    test::TestSignInChecks checks_;
    TestDownload download_;
    TSignIn signIn_{env_.env, checks_, download_};
    TRequestDispatcher dispatcher_{env_.state, env_.texts, nullptr};
    std::vector<std::unique_ptr<FakeConnection>> open_;
};

TEST_F(SignInTest, AccountLookUpByNameForm) {
    struct Case {
        const char* name;
        bool strict;
        const char* found;  // empty: none
    };
    const Case cases[] = {
        {"ALICE", true, "alice"},      {"bob@corp.example", true, "bob"},
        {"corp\\BOB", true, "bob"},    {"bob@other.example", true, ""},
        {"OTHER\\bob", true, ""},      {"OTHER\\bob", false, "bob"},
        {"  alice  ", false, "alice"}, {"nobody", false, ""},
    };
    for (const Case& c : cases) {
        // Strict look-up needs the domain to match too, so OTHER\bob finds nobody; without it the
        // name part alone finds bob. Case is ignored in both, and the lenient look-up also finds a
        // name with blanks around it.
        const auto account = TSignIn::FindAccount(*storage_, c.name, c.strict);
        EXPECT_EQ(account ? account->Name() : "", c.found) << c.name;
    }
    std::string user;
    std::string domain;
    TSignIn::SplitAccountName("CORP\\bob", user, domain);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(domain, "CORP");
}

TEST_F(SignInTest, ClientDescription) {
    // The order of the fields does not matter and unknown ones are skipped. Text that is not JSON
    // gives an empty description instead of an error, so a client cannot fail its sign-in by it.
    EXPECT_EQ(TSignIn::GetClientDescription(R"({"platform":"p","version":"v","x":1})"), "v/p");
    EXPECT_EQ(TSignIn::GetClientDescription(R"({"description":"d"})"), "d");
    EXPECT_EQ(TSignIn::GetClientDescription("{}"), "");
    EXPECT_EQ(TSignIn::GetClientDescription("not json"), "");
}

TEST_F(SignInTest, ClientSignInBindsOnlyOnSuccess) {
    FakeConnection& ok = SignIn(rqLoginWindows, "alice", kPassword);
    const TCSDataPacket reply = ok.channel.Reply();
    EXPECT_EQ(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), "OK");
    EXPECT_EQ(reply.dwDataSize2(), 0u);
    EXPECT_FALSE(ok.channel.closed);
    ASSERT_EQ(SessionUser(ok.context), User("alice"));
    EXPECT_EQ(ok.context.ClientType(), rqLoginWindows);
    EXPECT_TRUE(User("alice")->Connected());
    EXPECT_EQ(User("alice")->CurrentIP(), "10.1.1.1");
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].kind, taConnectUser);
    EXPECT_EQ(Alerts()[0].account, "alice");
    EXPECT_EQ(Alerts()[0].message,
              "User login (IP Address: 10.1.1.1, Username: alice, Additional: 1.2/test)");

    // Sent from a second address so that its counter starts at nothing: one wrong password must
    // leave 1 there and 1 on the account.
    FakeConnection& bad = SignIn(rqLoginWindows, "alice", "wrong", "10.1.1.2");
    EXPECT_EQ(bad.channel.Reply().dwResult, rcFailed);
    EXPECT_EQ(bad.channel.Reply().GetText(), SysErrorMessage(1326));
    EXPECT_TRUE(bad.channel.closed);
    // The frame with the refusal is sent, the connection closed and no account left on the
    // context.
    EXPECT_EQ(bad.context.Client(), nullptr);
    EXPECT_EQ(User("alice")->FailedAttempts(), 1);
    TIpItem counted;
    ASSERT_TRUE(ipChecker_.Find("10.1.1.2", counted));
    EXPECT_EQ(counted.Counter, 1);
    ASSERT_EQ(Alerts().size(), 2u);
    EXPECT_EQ(Alerts()[1].kind, taFailedConnectClient);
    EXPECT_EQ(Alerts()[1].account, "alice");

    FakeConnection& mustChange = SignIn(rqLoginWindows, "mallory", kPassword);
    EXPECT_EQ(mustChange.channel.Reply().dwResult, rcMustChangePassword);
    // Having to change the password is not a refusal: the account is bound, though the result is
    // not rcOK.
    EXPECT_NE(mustChange.context.Client(), nullptr);
}

TEST_F(SignInTest, ARefusalsReasonFollowsTheServersLanguage) {
    struct Case {
        int language;
        std::string_view event;
        std::string_view reason;
    };
    // The Spanish reason is split after its hex escape because such an escape takes in all hex
    // digits that follow, and the "a" would be read as one.
    const Case cases[] = {
        {1, "Log on to the Server Manager.", "The user name or password is incorrect."},
        {2, "Anmeldung am Server Manager.", "Der Benutzername oder das Passwort ist falsch."},
        {3, "Connexion au Server Manager.",
         "Le nom d'utilisateur ou le mot de passe est incorrect."},
        {4, "Inicio de sesi\xC3\xB3n en el Server Manager.",
         "El nombre de usuario o la contrase\xC3\xB1"
         "a no son correctos."},
        {5, "Aanmelden bij de Server Manager.", "De gebruikersnaam of het wachtwoord is onjuist."},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(env_.texts.SetActiveLanguage(c.language));
        // A separate address for each language, so the five failures do not add up on one address
        // and change the answer.
        const std::string address = "10.3.0." + std::to_string(c.language);
        const TCSDataPacket reply =
            SignIn(rqLoginServerManager, "admin", "wrong", address).channel.Reply();
        EXPECT_EQ(reply.dwResult, rcFailed);
        EXPECT_EQ(reply.GetText(), c.reason);
        const std::string line = env_.LastAuditLine();
        // The audit line must follow the language in both places, the name of the event and the
        // reason for the refusal.
        EXPECT_NE(line.find(c.event), std::string::npos) << line;
        EXPECT_NE(line.find("reason=\"" + std::string(c.reason) + "\""), std::string::npos) << line;
    }
}

TEST_F(SignInTest, SizeLimitsComeBeforeTheLookUp) {
    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    // 255 characters are still looked up and fail as an unknown account; 256 fail on their length,
    // with another code.
    EXPECT_EQ(SignIn(rqLoginWindows, name255, kPassword).channel.Reply().GetText(),
              SysErrorMessage(1326));
    EXPECT_EQ(SignIn(rqLoginWindows, name256, kPassword).channel.Reply().GetText(),
              SysErrorMessage(24));
}

TEST_F(SignInTest, AddressRangeIsTestedPartByPart) {
    EXPECT_EQ(SignIn(rqLoginWindows, "ranged", kPassword, "10.1.4.9").channel.Reply().dwResult,
              rcOK);
    const TCSDataPacket refused =
        SignIn(rqLoginWindows, "ranged", kPassword, "10.1.5.9").channel.Reply();
    EXPECT_EQ(refused.dwResult, rcFailed);
    EXPECT_EQ(refused.GetText(), "IP is not authorized.");
    // The local machine always passes.
    EXPECT_EQ(SignIn(rqLoginWindows, "ranged", kPassword, "127.0.0.1").channel.Reply().dwResult,
              rcOK);
}

TEST_F(SignInTest, SecondFactorAnswersAndTheLocalConsoleSetting) {
    checks_.secondFactor = [](TCSDataPacket& packet) {
        packet.SetText("code required");
        return TSecondFactorAnswer(rcTwoFactorBadCode);
    };
    // The local console setting is still off here, so even the local machine is asked for the
    // code.
    FakeConnection& asked = SignIn(rqLoginServerManager, "admin", kPassword, "127.0.0.1");
    EXPECT_EQ(asked.channel.Reply().dwResult, rcTwoFactorBadCode);
    EXPECT_EQ(asked.channel.Reply().GetText(), "code required");
    EXPECT_TRUE(asked.channel.closed);
    EXPECT_EQ(asked.context.Client(), nullptr);
    EXPECT_EQ(checks_.calls, 1);

    // The hook may raise instead; a trusted-device token may be asked for.
    checks_.secondFactor = [](TCSDataPacket&) -> TSecondFactorAnswer {
        throw ETwoFactorBadCode("bad code");
    };
    const TCSDataPacket raised =
        SignIn(rqLoginServerManager, "admin", kPassword, "10.1.1.3").channel.Reply();
    // The raised form gives the same result code as the returned one, with the exception's message
    // as text and "-1" as data.
    EXPECT_EQ(raised.dwResult, rcTwoFactorBadCode);
    EXPECT_EQ(raised.GetText(), "bad code");
    EXPECT_EQ(raised.GetDataText(), "-1");
    TIpItem notCounted;
    // The password was right and no wrong code was reported, so the address is not counted as
    // failing.
    EXPECT_FALSE(ipChecker_.Find("10.1.1.3", notCounted));

    options_.SkipTwoFactorLocalConsole = true;
    EXPECT_EQ(
        SignIn(rqLoginServerManager, "admin", kPassword, "127.0.0.1").channel.Reply().dwResult,
        rcOK);
    // Still the two calls from before: with the setting on, the check is not made at all for the
    // local machine, rather than made and ignored.
    EXPECT_EQ(checks_.calls, 2);
}

TEST_F(SignInTest, WrongCodesCountUntilTheWholeSignInSucceeds) {
    options_.UserFailedLogins = 4;
    const auto alice = User("alice");
    // Starts above zero so that both mistakes would show: a reset to 0 after the right password,
    // or a count up to 3 for merely being asked for a code.
    alice->SetFailedAttempts(2);
    // A right password alone does not reset the account's count.
    checks_.secondFactor = [](TCSDataPacket&) { return TSecondFactorAnswer(rcTwoFactorBadCode); };
    EXPECT_EQ(SignIn(rqLoginWindows, "alice", kPassword, "10.3.0.1").channel.Reply().dwResult,
              rcTwoFactorBadCode);
    EXPECT_EQ(alice->FailedAttempts(), 2);
    TIpItem item;
    EXPECT_FALSE(ipChecker_.Find("10.3.0.1", item));

    // A wrong code counts for the address and the account.
    checks_.secondFactor = [](TCSDataPacket&) {
        // The second argument says that a code was given and was wrong. That is what makes the
        // attempt count; the result code is the same as when a code is only asked for.
        return TSecondFactorAnswer(rcTwoFactorBadCode, true);
    };
    EXPECT_EQ(SignIn(rqLoginWindows, "alice", kPassword, "10.3.0.1").channel.Reply().dwResult,
              rcTwoFactorBadCode);
    EXPECT_EQ(alice->FailedAttempts(), 3);
    ASSERT_TRUE(ipChecker_.Find("10.3.0.1", item));
    EXPECT_EQ(item.Counter, 1);

    // The passed second factor resets it.
    checks_.secondFactor = {};
    // Only now, with password and second factor both passed, does the account's count go from 3
    // back to 0.
    EXPECT_EQ(SignIn(rqLoginWindows, "alice", kPassword, "10.3.0.2").channel.Reply().dwResult,
              rcOK);
    EXPECT_EQ(alice->FailedAttempts(), 0);

    // At the limit the answer is the account's failure.
    alice->SetFailedAttempts(3);
    // The account is at 3 of 4 allowed failures, so this wrong code is the fourth. The reply
    // changes from asking for a code to the plain failure, and the account is disabled.
    checks_.secondFactor = [](TCSDataPacket&) {
        return TSecondFactorAnswer(rcTwoFactorBadCode, true);
    };
    const TCSDataPacket refused =
        SignIn(rqLoginWindows, "alice", kPassword, "10.3.0.3").channel.Reply();
    EXPECT_EQ(refused.dwResult, rcFailed);
    EXPECT_EQ(refused.GetText(), "User made 4 failed attempts to login and has been disabled.");
    EXPECT_TRUE(alice->Disabled());
    ASSERT_TRUE(ipChecker_.Find("10.3.0.3", item));
    EXPECT_EQ(item.Counter, 1);
}

// Wrong passwords from one and many addresses, inside and outside the
// window, for known, locked, disabled and unknown names, the right password
// while locked, and after the lockout's time: one refusal text for every
// wrong password, the lockout's reason for the right one only, and waits
// that grow after the third failure of a name.
TEST_F(SignInTest, FailedSignInsLockForAWhileAndTellNothing) {
    options_.UserFailedLogins = 3;
    // The same 30 minutes set how long failures are counted together and how long a lockout lasts;
    // the steps below cross both limits.
    options_.UserLockoutMinutes = 30;
    Add("carol", [](TCRVUserObject& u) { u.SetDisabled(true); });
    const TDateTime start = 46000.5;
    const std::string plain = SysErrorMessage(1326);
    const std::string locked = "User made 3 failed attempts to login and has been disabled.";
    struct Step {
        int minute;
        const char* user;
        bool rightPassword;
        const char* address;
        std::string answer;  // empty: signed in
        int count;           // the account's count after; -1: no account
        bool disabled;
        int delayMs;
    };
    // Two counts run side by side. The account's count starts again when its window closes, as at
    // minute 31. The count behind the waits does not: Alice's failures at minutes 0, 10, 31 and 32
    // make four, so the fourth already waits 500 ms, and each further one adds 500. Refusals while
    // locked add to the waits as well, up to 2500 at minute 62, though the account's count stays
    // at 3. The sign-in at minute 63 passes without a wait.
    const Step steps[] = {
        {0, "alice", false, "10.4.0.1", plain, 1, false, 0},
        {10, "alice", false, "10.4.0.2", plain, 2, false, 0},
        // The window opened at minute 0 has closed: the count starts again.
        {31, "alice", false, "10.4.0.3", plain, 1, false, 0},
        {32, "alice", false, "10.4.0.4", plain, 2, false, 500},
        // The third in the window locks; the answer stays the plain one.
        {33, "ALICE", false, "10.4.0.5", plain, 3, true, 1000},
        // Locked: a wrong password is not told apart and not counted.
        {34, "alice", false, "10.4.0.6", plain, 3, true, 1500},
        {35, "nobody", false, "10.4.0.7", plain, -1, false, 0},
        {36, "carol", false, "10.4.0.8", plain, 0, true, 0},
        // The right password learns why.
        {40, "alice", true, "10.4.0.9", locked, 3, true, 2000},
        {41, "carol", true, "10.4.0.8", SysErrorMessage(1331), 0, true, 0},
        // The lockout began at minute 33 and lasts 30 minutes.
        {62, "alice", true, "10.4.0.9", locked, 3, true, 2500},
        {63, "alice", true, "10.4.0.9", "", 0, false, 0},
        // An account an administrator disabled stays disabled.
        {200, "carol", true, "10.4.0.8", SysErrorMessage(1331), 0, true, 0},
        // An unknown name waits as a known one does.
        {201, "ghost", false, "10.4.1.1", plain, -1, false, 0},
        {201, "ghost", false, "10.4.1.2", plain, -1, false, 0},
        {201, "ghost", false, "10.4.1.3", plain, -1, false, 0},
        {201, "ghost", false, "10.4.1.4", plain, -1, false, 500},
        {201, "ghost", false, "10.4.1.5", plain, -1, false, 1000},
    };
    for (const Step& step : steps) {
        // The clock counts in days, so a minute is 1/1440. Times are absolute from the start, and
        // the steps must stay in order.
        env_.clock.Set(start + step.minute / 1440.0);
        FakeConnection& c =
            SignIn(rqLoginWindows, step.user, step.rightPassword ? kPassword : "bad", step.address);
        const TCSDataPacket reply = c.channel.Reply();
        const std::string where =
            std::string(step.user) + " at minute " + std::to_string(step.minute);
        // An empty answer in the table means that the sign-in is expected to pass.
        if (step.answer.empty()) {
            EXPECT_EQ(reply.dwResult, rcOK) << where << ": " << reply.GetText();
        } else {
            EXPECT_EQ(reply.dwResult, rcFailed) << where;
            EXPECT_EQ(reply.GetText(), step.answer) << where;
        }
        // Unknown names have no account to look at, so for them only the reply and the wait are
        // checked.
        if (const auto account = User(step.user); step.count >= 0 && account) {
            EXPECT_EQ(account->FailedAttempts(), step.count) << where;
            EXPECT_EQ(account->Disabled(), step.disabled) << where;
        }
        // The channel records the waits it is given; none recorded counts as no wait, and
        // otherwise the last one belongs to this reply.
        const auto delay =
            c.channel.delays.empty() ? std::chrono::milliseconds(0) : c.channel.delays.back();
        EXPECT_EQ(delay.count(), step.delayMs) << where;
    }
    // The lockout raised the alert once, and its end was logged.
    int lockAlerts = 0;
    // Alice is refused several more times while locked, so an alert for each refusal would give
    // more than one.
    for (const auto& alert : Alerts()) {
        lockAlerts += alert.kind == taUserDisabled ? 1 : 0;
    }
    EXPECT_EQ(lockAlerts, 1);
    bool endLogged = false;
    for (const auto& entry : env_.events.Entries()) {
        endLogged = endLogged || entry.text.find("\"alice\" after failed sign-ins has ended") !=
                                     std::string::npos;
    }
    EXPECT_TRUE(endLogged);
    // The waits grow by a step and stop at the cap.
    EXPECT_EQ(SignInGuard::DelayFor(3).count(), 0);
    EXPECT_EQ(SignInGuard::DelayFor(4), SignInGuard::kDelayStep);
    EXPECT_EQ(SignInGuard::DelayFor(1000), SignInGuard::kDelayCap);
}

// With no lockout time the account stays locked until an administrator
// enables it.
TEST_F(SignInTest, ALockoutWithoutTimeLastsUntilAnAdministratorActs) {
    options_.UserFailedLogins = 2;
    // Zero means that the lockout has no end, not that it ends at once.
    options_.UserLockoutMinutes = 0;
    const TDateTime start = 46000.5;
    env_.clock.Set(start);
    SignIn(rqLoginWindows, "alice", "bad", "10.5.0.1");
    SignIn(rqLoginWindows, "alice", "bad", "10.5.0.2");
    ASSERT_TRUE(User("alice")->Disabled());
    // A year later, far beyond any lockout time in minutes, the right password still gets the
    // lockout's reason, and trying it does not enable the account.
    env_.clock.Set(start + 365);
    EXPECT_EQ(SignIn(rqLoginWindows, "alice", kPassword, "10.5.0.3").channel.Reply().GetText(),
              "User made 2 failed attempts to login and has been disabled.");
    EXPECT_TRUE(User("alice")->Disabled());
}

TEST_F(SignInTest, AdministratorBlocksEndOnlyForTheirOwnAddress) {
    const auto admin = User("admin");
    admin->SetDisabled(true);  // never refused as disabled by the sign-in
    // Now() + 1 is a day ahead, so neither block can run out during the test.
    signIn_.BlockAdminAddress("10.2.0.1", Now() + 1);
    signIn_.BlockAdminAddress("10.2.0.2", Now() + 1);
    EXPECT_EQ(
        SignIn(rqLoginServerManager, "admin", kPassword, "10.2.0.1").channel.Reply().GetText(),
        "Connection from your IP address is temporary blocked.");
    // A password sign-in of another account leaves the blocks alone.
    EXPECT_EQ(SignIn(rqLoginWindows, "alice", kPassword, "10.2.0.2").channel.Reply().dwResult,
              rcOK);
    // Alice signed in from this very address, and yet its block for the administrator stays:
    // another account's success must not lift it.
    EXPECT_TRUE(signIn_.IsAdminBlocked("10.2.0.2"));
    signIn_.UnblockAdminAddress("10.2.0.1");
    FakeConnection& admitted = SignIn(rqLoginServerManager, "admin", kPassword, "10.2.0.1");
    const TCSDataPacket reply = admitted.channel.Reply();
    EXPECT_EQ(reply.dwResult, rcOK);
    // The manager console is answered with the account's ID, where a client's sign-in gets "OK".
    EXPECT_EQ(reply.GetText(), admin->ID());
    // Signing in from the first address says nothing about the second one, whose block goes on.
    EXPECT_TRUE(signIn_.IsAdminBlocked("10.2.0.2"));
}

TEST_F(SignInTest, ProviderListAndSignInWithDownload) {
    // Asks for the list on a new connection without signing in, as a client does that has yet to
    // choose how to sign in.
    const auto providers = [this] {
        open_.push_back(std::make_unique<FakeConnection>("10.3.0.1"));
        TCSDataPacket packet;
        packet.dwRequestType = rqGetOidcProviders;
        dispatcher_.DispatchRequest(open_.back()->context, packet);
        return open_.back().get();
    };
    FakeConnection* none = providers();
    EXPECT_EQ(none->channel.Reply().dwResult, rcFailed);
    EXPECT_EQ(none->channel.Reply().GetText(),
              "No OIDC Identity Providers defined. Please contact your Corvane Server "
              "administrator.");
    EXPECT_TRUE(none->channel.closed);
    storage_->OidcProviders().Add();
    FakeConnection* listed = providers();
    EXPECT_EQ(listed->channel.Reply().dwResult, rcOK);
    // The public fields of the providers, in the console's view form.
    const std::string listXml = listed->channel.Reply().GetDataText();
    // rfind from position 0 can match only at the start, so this tests that the document begins
    // with these elements.
    EXPECT_EQ(listXml.rfind("<ROZazavaInfo><OidcProviders><OidcProvider ", 0), 0u) << listXml;
    EXPECT_EQ(listXml.find("LastAccessed"), std::string::npos) << listXml;
    EXPECT_FALSE(listed->channel.closed);
    // The provider added above is still there, so this shows that the setting is tested on its
    // own, with its own text.
    storage_->UseOidcTokens = false;
    EXPECT_EQ(providers()->channel.Reply().GetText(),
              "OpenID Connect authentication is not supported. Please contact your Corvane "
              "Server administrator.");

    // The combined request answers twice: the sign-in, then the download.
    FakeConnection& both = SignIn(rqLoginDownloadDatabase, "alice", kPassword);
    // Stops the test if a frame is missing, since the checks below read both by index.
    ASSERT_EQ(both.channel.frames.size(), 2u);
    EXPECT_EQ(both.channel.Reply(0).GetText(), "OK");
    EXPECT_EQ(both.channel.Reply(1).dwRequestType, rqLoginDownloadDatabase);
    // Names the account and repeats the text that was sent, so the download ran on the bound
    // session with the request's own text.
    EXPECT_EQ(both.channel.Reply(1).GetDataText(),
              R"(database for alice from {"version":"1.2","platform":"test"})");
    EXPECT_EQ(both.context.ClientType(), rqLoginDownloadDatabase);
    FakeConnection& refused = SignIn(rqLoginDownloadDatabase, "alice", "wrong", "10.3.0.2");
    // One frame only: after a refused sign-in the download is not run.
    EXPECT_EQ(refused.channel.frames.size(), 1u);
    EXPECT_TRUE(refused.channel.closed);
}

// The gate and the routing of the dispatcher.
class FakeAccount final : public SessionAccount {
  public:
    // An account without any storage behind it. Of its answers only IsAdmin varies between the
    // tests' connections, as the pause gate depends on it.
    explicit FakeAccount(bool admin) : admin_(admin) {}
    std::string ID() const override { return "id"; }
    std::string Name() const override { return "fake"; }
    bool Disabled() const override { return false; }
    bool IsAdmin() const override { return admin_; }
    bool HasOpenDatabase(std::string_view) const override { return false; }
    void Disconnected() override {}

  private:
    bool admin_;
};

TEST(RequestDispatcher, GateRoutingAndUnknownCodes) {
    TextStore texts;
    ServerState state;
    TRequestDispatcher dispatcher(state, texts, nullptr);
    int calls = 0;
    // The handler sets only the text, which makes visible what the dispatcher itself does with the
    // rest of the packet.
    dispatcher.Register(rqGetAlerts, [&](TCVContext&, TCSDataPacket& packet) {
        ++calls;
        packet.SetText("handled");
        return true;
    });
    const auto send = [&](FakeConnection& c, std::uint32_t code) {
        TCSDataPacket packet;
        packet.dwRequestType = code;
        packet.SetData2Text("kept");
        dispatcher.DispatchRequest(c.context, packet);
    };

    FakeConnection admin("10.0.0.1");
    admin.context.SetClient(std::make_shared<FakeAccount>(true), rqLoginServerManager, "a");
    // The offline bit is left out when the handler is looked up, so the one registered for
    // rqGetAlerts runs, but the reply keeps the code as it was sent, bit included.
    send(admin, rqGetAlerts | rqOfflineFlag);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(admin.channel.Reply(0).dwRequestType, rqGetAlerts | rqOfflineFlag);
    EXPECT_EQ(admin.channel.Reply(0).GetText(), "handled");
    // The handler works on the request's own packet, so a field it does not touch goes back to the
    // client. A handler that must not echo its input has to clear it.
    EXPECT_EQ(admin.channel.Reply(0).GetData2Text(), "kept");
    // An unknown code is answered, and the session goes on.
    send(admin, rqGetServerOptions);
    EXPECT_EQ(admin.channel.Reply(1).dwResult, rcError);
    EXPECT_EQ(admin.channel.Reply(1).GetText(), SysErrorMessage(87));
    EXPECT_FALSE(admin.channel.closed);

    // While paused only administrators pass.
    state.paused = true;
    send(admin, rqGetAlerts);
    EXPECT_EQ(calls, 2);
    FakeConnection user("10.0.0.2");
    user.context.SetClient(std::make_shared<FakeAccount>(false), rqLoginWindows, "u");
    send(user, rqGetAlerts);
    // The refused user gets the pause as the reason, and then loses both the connection and the
    // bound session; the administrator's request just before was handled.
    EXPECT_EQ(user.channel.Reply().dwResult, rcPaused);
    EXPECT_EQ(user.channel.Reply().GetText(), "Server is stopped. Please try again later.");
    EXPECT_TRUE(user.channel.closed);
    EXPECT_EQ(user.context.Client(), nullptr);
    state.paused = false;

    // A sign-in code with the offline bit is no sign-in.
    FakeConnection anonymous("10.0.0.3");
    // Without a session only sign-in codes are let through, and the bit makes this code a
    // different one.
    send(anonymous, rqNegotiateTransport | rqOfflineFlag);
    EXPECT_EQ(anonymous.channel.Reply().dwResult, rcFailed);
    EXPECT_EQ(anonymous.channel.Reply().GetText(),
              "A network error occurred. Please reconnect and try again.");
    // Here the "kept" sent with the request is gone, unlike in the handled reply above: this
    // refusal does not echo the second data.
    EXPECT_EQ(anonymous.channel.Reply().dwDataSize2(), 0u);
    EXPECT_TRUE(anonymous.channel.closed);
    // Still the administrator's two calls, so neither the paused user nor the anonymous connection
    // reached the handler.
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace cv::signin_test
