// Password sign-in against the running program: accounts are written into
// its settings storage before it starts; every scenario that must look
// remote uses a loopback source address other than 127.0.0.1.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/model/server_settings_storage.h"
#include "common/wire/request_codes.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::signin_e2e_test {
namespace {

// Signs in to a running server with seeded accounts and checks the exact replies, and whether the
// connection stays open afterwards. StartServer saves the accounts and launches the program with
// settings chosen by the test. Connect then picks a loopback source address, SignIn exchanges one
// login packet, and SessionAnswers probes whether a session is still alive. Source addresses
// matter throughout, since address checks, session replacement and blocking depend on them.
constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kPassword = "Correct horse 7";

class SignInProgram : public ServiceProgram {
  protected:
    // Writes the accounts, then starts the program with the extra settings.
    void StartServer(std::string_view extraSettings) {
        // The extra settings follow the password line directly, so each one has to be a complete
        // line ending in a newline.
        PrepareBase(std::string("InitialAdminPassword=") + std::string(kAdminPassword) + "\n" +
                    std::string(extraSettings));
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.SupportAndroid = false;
        // Gives each account the same password and mode, then runs setup last so that it can
        // adjust the finished account.
        const auto add = [&](const char* name, std::uint32_t roles,
                             const std::function<void(TCRVUserObject&)>& setup = {}) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            user.SetServerRoles(roles);
            if (setup) {
                setup(user);
            }
        };
        add("alice", 0);
        add("dora", 0);
        add("boss", srUserAdmin);
        add("disabled", 0, [](TCRVUserObject& u) { u.SetDisabled(true); });
        add("ranged", 0, [](TCRVUserObject& u) {
            u.SetNeedVerifyIP(true);
            u.SetIPRangeLow("10.0.0.0");
            u.SetIPRangeHigh("10.255.4.255");
        });
        add("exact", 0, [](TCRVUserObject& u) {
            u.SetNeedVerifyIP(true);
            u.SetIP("127.0.0.8");
        });
        // The storage has to be on disk before StartAndWait, or the program would start without
        // these accounts.
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");

        StartAndWait();
    }

    // Each call opens a separate connection. The caller owns it, and leaving the scope destroys
    // the client.
    std::unique_ptr<test::TestClient> Connect(std::string_view source = {}) {
        return std::make_unique<test::TestClient>(port_, 3s, source);
    }

    static TCSDataPacket SignIn(test::TestClient& client, std::uint32_t code, std::string_view user,
                                std::string_view password) {
        return client.Exchange(test::LoginRequest(code, user, password));
    }

    // A signed-in session answers an unknown request without closing.
    static bool SessionAnswers(test::TestClient& client) {
        // A closed connection may surface as an exception from Request. It is turned into false,
        // so the caller's expectation fails instead of the test being aborted.
        try {
            const TCSDataPacket reply = client.Request(rqGetServerOptions, "");
            return reply.dwResult == rcError && reply.GetText() == "The parameter is incorrect.";
        } catch (const std::exception&) {
            return false;
        }
    }
};

TEST_F(SignInProgram, AdministratorAndRefusals) {
    StartServer("");
    {
        auto admin = Connect();
        const TCSDataPacket reply = SignIn(*admin, rqLoginServerManager, "admin", kAdminPassword);
        EXPECT_EQ(reply.dwRequestType, rqLoginServerManager);
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        EXPECT_EQ(reply.GetText().size(), 36u) << reply.GetText();
        // The data text is a decimal mask of roles, so the bit is tested rather than the whole
        // number.
        EXPECT_NE(std::stoul(reply.GetDataText()) & srSuperAdmin, 0u);
        EXPECT_EQ(reply.dwDataSize2(), 0u);
        // Unknown requests are refused with a reply; the session goes on.
        EXPECT_TRUE(SessionAnswers(*admin));
        // The second probe shows that the refusal of the first one did not end the session.
        EXPECT_TRUE(SessionAnswers(*admin));
    }
    {
        // Without a sign-in, the request is answered with rcFailed and the connection is closed,
        // unlike the rcError a signed-in session gets.
        auto anonymous = Connect();
        const TCSDataPacket reply = anonymous->Request(rqGetAllInfo, "");
        EXPECT_EQ(reply.dwResult, rcFailed);
        EXPECT_EQ(reply.GetText(), "A network error occurred. Please reconnect and try again.");
        EXPECT_TRUE(anonymous->ClosedByServer());
    }
    // One refused sign-in: where it comes from, what it sends and the exact text expected back.
    struct Refusal {
        const char* source;
        std::uint32_t code;
        const char* user;
        std::string_view password;
        const char* text;
    };
    // Each row has its own source address, so failures counted by address don't add up across
    // rows. A wrong password, an unknown name and an empty name share one text, which keeps a
    // caller from learning which accounts exist. The Android row is refused because StartServer
    // turns SupportAndroid off.
    const Refusal refusals[] = {
        {"127.0.0.2", rqLoginWindows, "alice", "wrong", "The user name or password is incorrect."},
        {"127.0.0.3", rqLoginWindows, "nobody", kPassword,
         "The user name or password is incorrect."},
        {"127.0.0.4", rqLoginWindows, "", kPassword, "The user name or password is incorrect."},
        {"127.0.0.5", rqLoginWindows, "disabled", kPassword,
         "This user can't sign in because this account is currently disabled."},
        {"127.0.0.6", rqLoginAndroid, "alice", kPassword,
         "This client application is not supported. Please use another one or contact the "
         "administrator of Corvane Server."},
        {"127.0.0.7", rqLoginServerManager, "alice", kPassword,
         "The account has no right to access the Server Manager."},
        {"127.0.0.8", rqLoginWindows, "admin", kAdminPassword,
         "The admin account cannot login from the client."},
        {"127.0.0.9", rqLoginWindows, "ranged", kPassword, "IP is not authorized."},
        {"127.0.0.10", rqLoginWindows, "exact", kPassword, "IP is not authorized."},
    };
    for (const Refusal& r : refusals) {
        auto client = Connect(r.source);
        const TCSDataPacket reply = SignIn(*client, r.code, r.user, r.password);
        EXPECT_EQ(reply.dwResult, rcFailed) << r.user;
        EXPECT_EQ(reply.GetText(), r.text) << r.user;
        EXPECT_EQ(reply.dwDataSize(), 0u) << r.user;
        EXPECT_EQ(reply.dwDataSize2(), 0u) << r.user;
        EXPECT_TRUE(client->ClosedByServer()) << r.user;
    }
    {
        // The exact address passes.
        auto exact = Connect("127.0.0.8");
        // The admin row above was refused from this same address, so this also shows that one such
        // refusal doesn't block it.
        const TCSDataPacket reply = SignIn(*exact, rqLoginWindows, "exact", kPassword);
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        EXPECT_EQ(reply.GetText(), "OK");
        EXPECT_EQ(reply.dwDataSize2(), 0u);
    }
}

TEST_F(SignInProgram, SecondSessionsCloseTheOlderOne) {
    StartServer("");  // DisconnectMode 1
    auto first = Connect("127.0.0.2");
    ASSERT_EQ(SignIn(*first, rqLoginWindows, "alice", kPassword).dwResult, rcOK);
    auto second = Connect("127.0.0.3");
    ASSERT_EQ(SignIn(*second, rqLoginWindows, "alice", kPassword).dwResult, rcOK);
    EXPECT_TRUE(first->ClosedByServer());
    // From the same address the older session is closed in every mode.
    auto third = Connect("127.0.0.3");
    ASSERT_EQ(SignIn(*third, rqLoginWindows, "alice", kPassword).dwResult, rcOK);
    EXPECT_TRUE(second->ClosedByServer());
    EXPECT_TRUE(SessionAnswers(*third));

    // A Server Manager sign-in closes the account's client sessions; a client
    // sign-in while the account is in the Server Manager is refused.
    auto client = Connect("127.0.0.4");
    // The account boss is used because it has a role that admits it to the Server Manager; alice,
    // with roles 0, was refused there.
    ASSERT_EQ(SignIn(*client, rqLoginWindows, "boss", kPassword).dwResult, rcOK);
    auto console = Connect("127.0.0.5");
    const TCSDataPacket consoleReply = SignIn(*console, rqLoginServerManager, "boss", kPassword);
    ASSERT_EQ(consoleReply.dwResult, rcOK) << consoleReply.GetText();
    EXPECT_EQ(consoleReply.GetDataText(), "8");
    EXPECT_TRUE(client->ClosedByServer());
    auto late = Connect("127.0.0.6");
    const TCSDataPacket refused = SignIn(*late, rqLoginWindows, "boss", kPassword);
    EXPECT_EQ(refused.dwResult, rcFailed);
    EXPECT_EQ(refused.GetText(), "You are already logged in to the Server Manager.");
    EXPECT_TRUE(late->ClosedByServer());
    // The refused client sign-in must leave the Server Manager session untouched.
    EXPECT_TRUE(SessionAnswers(*console));
}

TEST_F(SignInProgram, DisconnectModeZeroRefusesAndAccountCountersBlock) {
    // Mode 0 keeps the older session and refuses the newer one. Three wrong passwords are allowed
    // for an account.
    StartServer("DisconnectMode=0\nUserFailedLogins=3\n");
    auto first = Connect("127.0.0.2");
    ASSERT_EQ(SignIn(*first, rqLoginWindows, "alice", kPassword).dwResult, rcOK);
    auto second = Connect("127.0.0.3");
    const TCSDataPacket refused = SignIn(*second, rqLoginWindows, "alice", kPassword);
    EXPECT_EQ(refused.dwResult, rcFailed);
    EXPECT_EQ(refused.GetText(), "Already logged in (from IP 127.0.0.2).");
    EXPECT_TRUE(SessionAnswers(*first));

    // The third wrong password locks an ordinary account; every wrong
    // password is answered alike, and only the right one learns why.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        auto client = Connect("127.0.0.4");
        const TCSDataPacket reply = SignIn(*client, rqLoginWindows, "dora", "wrong");
        EXPECT_EQ(reply.GetText(), "The user name or password is incorrect.");
    }
    {
        auto client = Connect("127.0.0.4");
        EXPECT_EQ(SignIn(*client, rqLoginWindows, "dora", kPassword).GetText(),
                  "User made 3 failed attempts to login and has been disabled.");
    }

    // The administrator's third wrong password blocks its address only.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto client = Connect("127.0.0.9");
        const TCSDataPacket reply = SignIn(*client, rqLoginServerManager, "admin", "wrong");
        EXPECT_EQ(reply.GetText(), "The user name or password is incorrect.");
    }
    {
        auto client = Connect("127.0.0.9");
        EXPECT_EQ(SignIn(*client, rqLoginServerManager, "admin", kAdminPassword).GetText(),
                  "Connection from your IP address is temporary blocked.");
    }
    // The same account and password pass from another address, which proves that the address was
    // blocked and not the account.
    auto local = Connect();
    EXPECT_EQ(SignIn(*local, rqLoginServerManager, "admin", kAdminPassword).dwResult, rcOK);
}

TEST_F(SignInProgram, DisconnectModeTwoKeepsBothAndTheBlockListRefusesConnections) {
    StartServer("DisconnectMode=2\nIpLoginAttempts=2\n");
    // The two sessions need different addresses, because a second sign-in from the same address
    // closes the older one in every mode.
    auto first = Connect("127.0.0.2");
    ASSERT_EQ(SignIn(*first, rqLoginWindows, "alice", kPassword).dwResult, rcOK);
    auto second = Connect("127.0.0.3");
    ASSERT_EQ(SignIn(*second, rqLoginWindows, "alice", kPassword).dwResult, rcOK);
    EXPECT_TRUE(SessionAnswers(*first));
    EXPECT_TRUE(SessionAnswers(*second));

    // Two failures reach IpLoginAttempts=2 and block 127.0.0.20.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto client = Connect("127.0.0.20");
        EXPECT_EQ(SignIn(*client, rqLoginWindows, "alice", "wrong").dwResult, rcFailed);
    }
    auto blocked = Connect("127.0.0.20");
    // Nothing is sent here: the server speaks first, and its refusal arrives as a reply to
    // rqLoginWindows. The result is rcError, not the rcFailed of a refused password.
    const auto refusal = blocked->Receive();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->dwRequestType, rqLoginWindows);
    EXPECT_EQ(refusal->dwResult, rcError);
    EXPECT_EQ(refusal->GetText(),
              "Your IP address has been blocked. Please contact your CV server administrator or "
              "try again later.");
    EXPECT_TRUE(blocked->ClosedByServer());
    // Other addresses are still served.
    auto other = Connect("127.0.0.21");
    EXPECT_EQ(SignIn(*other, rqLoginWindows, "dora", kPassword).dwResult, rcOK);

    // The administrator lifts the blocks at once (systemctl reload).
    ASSERT_EQ(::kill(running_.back(), SIGHUP), 0);
    ASSERT_TRUE(WaitForEvents("The blocks of client addresses were lifted (1 blocked).", 1));
    auto again = Connect("127.0.0.20");
    EXPECT_EQ(SignIn(*again, rqLoginWindows, "dora", kPassword).dwResult, rcOK);
}

}  // namespace
}  // namespace cv::signin_e2e_test
