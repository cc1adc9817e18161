// Account administration and server control against the running program:
// what a group administrator cannot do to other accounts, pausing,
// continuing, restarting and shutting down over the wire, and the
// administrator's password change that re-keys the databases.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/model/server_options_document.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/kdf.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/textcipher.h"
#include "common/wire/request_codes.h"
#include "server/store/commit/database_storage.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::accounts_e2e_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kPassword = "Correct horse 7";

// An account document as the console sends it, with a new password.
std::string UserXml(std::string_view attributes, std::string_view password = {},
                    std::string_view children = {}) {
    // The attributes and children are pasted in verbatim, so callers pass well-formed XML with the
    // values already quoted.
    std::string xml = "<User AuthMode=\"1\" " + std::string(attributes);
    // Without a password both Password and PassHash are left out, so the document carries no
    // credentials at all. With one, both are computed from the same string, because the server
    // refuses a pair that does not match.
    if (!password.empty()) {
        xml +=
            " Password=\"" + EncryptText(password) + "\" PassHash=\"" + PassHashOf(password) + "\"";
    }
    return xml + ">" + std::string(children) + "</User>";
}

// Runs the program on a data folder prepared beforehand: StartServer writes the settings file and
// one database, then Launch starts the process and waits until it answers. Launch works on
// whatever the folder holds, so a test can stop the program and call it again to see what was
// kept. The ids are stored when the accounts are created, since requests address accounts by id
// and not by name.
class AccountsProgram : public ServiceProgram {
  protected:
    // Writes the accounts (and a database under the administrator key) and
    // starts the program.
    void StartServer(std::string_view extraSettings = {}) {
        PrepareBase(extraSettings);
        fs::create_directories(folder_ / "Data" / "DB");
        TCRVServerSettingsStorage storage;
        // The storage has to be initialized before anything is added, and before AdminKey() is
        // used below to encrypt the database.
        storage.InitializeSettings([] { return SecureString(kAdminPassword); });
        const auto add = [&](const char* name, std::uint32_t roles) -> TCRVUserObject& {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            user.SetServerRoles(roles);
            return user;
        };
        saId_ = add("sa", srServerAdmin).ID();
        gaId_ = add("ga", srGroupAdmin).ID();
        TCRVUserObject& member = add("member", 0);
        memberId_ = member.ID();
        // "ga" administers the one group that "member" belongs to, which is why its changes to
        // "member" are accepted. The group "other" gets no administrator, so adding someone to it
        // is outside the reach of "ga".
        TCRVGroupObject& administered = storage.Groups().Add();
        administered.SetName("administered");
        administered.Admins().push_back(gaId_);
        member.AddMemberOf(administered.ID());
        TCRVGroupObject& other = storage.Groups().Add();
        other.SetName("other");
        otherGroupId_ = other.ID();
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");

        TPassFile db;
        db.Passwords().Add().ID = "first";
        // Encrypted under the administrator key, so that the password change later has a database
        // to re-key. That test expects to find it under Data/DB as a single _database.crvf.
        SavePassFileToFile(folder_ / "Data" / "DB" / "Dropped.crvf", storage.AdminKey(), db);
        Launch();
    }

    void Launch() {
        const fs::path events = folder_ / "events.jsonl";
        // Events of an earlier run would otherwise satisfy a wait for the same text in the new
        // run.
        fs::remove(events);
        pid_ = Start(Switches("events.jsonl"));
        // A fatal assertion only returns from this helper, not from the test; tests therefore wrap
        // StartServer in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(Listening());
    }

    // Whether a new connection reaches the server within the limit.
    bool Listening(std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // At least one probe is made however short the limit. The limit is checked only between
        // probes, so the call can overrun it by the time of one attempt.
        do {
            try {
                test::TestClient probe(port_, 1s);
                // Getting an answer is what counts; its result code is not looked at.
                probe.Request(rqServerQuery, "");
                return true;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // A signed-in session, or null when the sign-in is refused.
    std::unique_ptr<test::TestClient> SignIn(std::uint32_t code, std::string_view user,
                                             std::string_view password,
                                             std::uint32_t* roles = nullptr,
                                             std::string_view source = {}) {
        auto client = std::make_unique<test::TestClient>(port_, 5s, source);
        client->Send(test::LoginRequest(code, user, password));
        const auto reply = client->Receive();
        // No reply and a reply other than rcOK both count as a refusal, and in either case the
        // caller's roles value stays untouched.
        if (!reply || reply->dwResult != rcOK) {
            return nullptr;
        }
        // The data text of a successful sign-in reply is the account's role mask as a decimal
        // number.
        if (roles != nullptr) {
            *roles = static_cast<std::uint32_t>(std::stoul(reply->GetDataText()));
        }
        return client;
    }
    // The connection ends after the request, with or without its reply
    // (which must then be a success).
    static bool EndsAfter(test::TestClient& client, std::uint32_t code) {
        TCSDataPacket request;
        request.dwRequestType = code;
        client.Send(request);
        // The server may close the connection before its reply gets out, so a reply is optional.
        // If one arrives it must be rcOK, and the connection must still end after it.
        if (const auto reply = client.Receive()) {
            return reply->dwResult == rcOK && client.ClosedByServer();
        }
        // Without a reply, only errors that mean the peer ended the connection are accepted. A
        // timeout gives false, since the connection may still be open.
        const auto error = client.LastError();
        return error == boost::asio::error::eof ||
               error == boost::asio::ssl::error::stream_truncated ||
               error == boost::asio::error::connection_reset;
    }

    std::unique_ptr<test::TestClient> Console(std::string_view user, std::string_view password,
                                              std::uint32_t* roles = nullptr) {
        return SignIn(rqLoginServerManager, user, password, roles);
    }

    std::string saId_;
    std::string gaId_;
    std::string memberId_;
    std::string otherGroupId_;
    pid_t pid_ = 0;
};

TEST_F(AccountsProgram, AGroupAdministratorCannotTakeOverOtherAccounts) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    auto ga = Console("ga", kPassword);
    ASSERT_NE(ga, nullptr);
    struct Row {
        const char* what;
        std::string target;
        std::string xml;
        std::uint32_t result;
        // What still holds afterwards.
        std::function<void()> check;
    };
    // Names the group "ga" does not administer, to be sent as a change to its own account.
    const std::string grantGroup =
        "<MemberOfGroups><Group Id=\"" + otherGroupId_ + "\"/></MemberOfGroups>";
    // The rows run in order on one session and their effects add up. The last row really changes
    // the password of "member", so kPassword no longer fits that account afterwards. In the role
    // row rcOK does not mean the role was granted: the request is accepted, and the check shows
    // that the session still may not read the alerts.
    const Row rows[] = {
        {"reset a server administrator's password", saId_,
         UserXml("Name=\"sa\"", "Hijacked pass 1"), rcError,
         [&] {
             EXPECT_NE(Console("sa", kPassword), nullptr);
             EXPECT_EQ(Console("sa", "Hijacked pass 1"), nullptr);
         }},
        {"add itself to a group it does not administer", gaId_,
         UserXml("Name=\"ga\" ServerRoles=\"64\"", {}, grantGroup), rcError, [] {}},
        {"grant itself a role", gaId_, UserXml("Name=\"ga\" ServerRoles=\"66\""), rcOK,
         [&] { EXPECT_EQ(ga->Request(rqGetAlerts, "").GetText(), "Access is denied."); }},
        {"re-key the databases through a forged id", memberId_,
         UserXml("Name=\"member\" Id=\"" + std::string(AdminUserID) + "\"", "Forged pass 1"), rcOK,
         [&] {
             // The change went to the account named, never to the built-in one.
             EXPECT_NE(Console("admin", kAdminPassword), nullptr);
             EXPECT_EQ(Console("admin", "Forged pass 1"), nullptr);
             EXPECT_NE(SignIn(rqLoginWindows, "member", "Forged pass 1"), nullptr);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The target id travels apart from the document, which is what lets the last row name one
        // account in the request and another in the XML.
        const TCSDataPacket reply = ga->Request(rqModifyUser, row.target, row.xml);
        EXPECT_EQ(reply.dwResult, row.result) << reply.GetText();
        if (row.result == rcOK) {
            // A successful change answers with the id of the account it was applied to, so this
            // also shows that the forged id was not used.
            EXPECT_EQ(reply.GetText(), row.target);
        } else {
            EXPECT_EQ(reply.GetText(), "Access is denied.");
        }
        row.check();
    }
    EXPECT_EQ(ga->Request(rqResetTwoFactor, saId_).dwResult, rcError);
    // A new sign-in (which may end the old session) reports the roles kept.
    std::uint32_t roles = 0;
    EXPECT_NE(Console("ga", kPassword, &roles), nullptr);
    // Equality rather than a bit test: a role gained from the rows above would show up as an extra
    // bit.
    EXPECT_EQ(roles, static_cast<std::uint32_t>(srGroupAdmin));
}

TEST_F(AccountsProgram, PauseContinueRestartAndShutDownOverTheWire) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    auto console = Console("admin", kAdminPassword);
    ASSERT_NE(console, nullptr);
    auto client = SignIn(rqLoginWindows, "member", kPassword);
    ASSERT_NE(client, nullptr);

    // Pausing drops the ordinary client but keeps the administrator's console, which is needed to
    // continue the server.
    EXPECT_EQ(console->Request(rqPauseServer, "").dwResult, rcOK);
    EXPECT_TRUE(client->ClosedByServer());
    // Pausing twice is answered with rcPaused rather than an error, while a request with an
    // unexpected argument gets rcError.
    EXPECT_EQ(console->Request(rqPauseServer, "").dwResult, rcPaused);
    EXPECT_EQ(console->Request(rqPauseServer, "x").dwResult, rcError);
    // Only server administrators get past the session gate while paused.
    if (auto late = SignIn(rqLoginWindows, "member", kPassword)) {
        EXPECT_EQ(late->Request(rqGetDatabases, "").dwResult, rcPaused);
    }
    EXPECT_EQ(console->Request(rqContinueServer, "").dwResult, rcOK);
    // Continuing a server that already runs is answered with rcPaused too, the same code as a
    // repeated pause.
    EXPECT_EQ(console->Request(rqContinueServer, "").dwResult, rcPaused);
    EXPECT_NE(SignIn(rqLoginWindows, "member", kPassword), nullptr);

    // The restart ends every connection, the asking one too, and the
    // listener comes back.
    EXPECT_TRUE(EndsAfter(*console, rqRestartServer));
    ASSERT_TRUE(Listening());
    // The restart closed the previous session, so the shutdown needs a new sign-in.
    console = Console("admin", kAdminPassword);
    ASSERT_NE(console, nullptr);

    EXPECT_TRUE(EndsAfter(*console, rqShutdownServer));
    // This check passes only after the whole limit has run out, hence two seconds instead of the
    // default twenty.
    EXPECT_FALSE(Listening(2s));
    // The process stays (it has not ended by now: one look, no wait); its
    // host starts the listeners again.
    EXPECT_TRUE(StillRunning(pid_));
    ::kill(pid_, SIGUSR2);
    // The same process listens again after the signal; nothing was launched in between.
    EXPECT_TRUE(Listening());
}

TEST_F(AccountsProgram, ARestartOnAPortThatCannotBeBoundComesBackOnTheOldPort) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    boost::asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor keeps it bound until the test ends,
    // so the program cannot bind it at the restart.
    const boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::address_v4::any(), 0});
    auto admin = Console("admin", kAdminPassword);
    ASSERT_NE(admin, nullptr);
    // The console changes the ports as it does: the options it read, with
    // the new ports; they take effect at the restart.
    const TCSDataPacket view = admin->Request(rqGetAllInfo, "");
    ASSERT_EQ(view.dwResult, rcOK) << view.GetText();
    ServerOptionValues options;
    ASSERT_TRUE(
        ReadServerOptions(view.GetDataText(), options, OptionSide::Console).failure.empty());
    // Shows that the options were really read from the reply before they are changed and sent
    // back.
    ASSERT_EQ(options.PortNumber, port_);
    options.PortNumber = holder.local_endpoint().port();
    // Both ports point to the occupied one, so neither listener can come up on the new settings.
    options.PortSrvMan = options.PortNumber;
    const TCSDataPacket changed =
        admin->Request(rqSetServerOptions, "", GenerateServerOptions(options));
    ASSERT_EQ(changed.dwResult, rcOK) << changed.GetText();

    EXPECT_TRUE(EndsAfter(*admin, rqRestartServer));
    const fs::path events = folder_ / "events.jsonl";
    const std::string retried = "it starts again with the ports it ran on before";
    EXPECT_NE(WaitForEvent(events, retried).find(retried), std::string::npos);
    // Listening probes port_, which is still the old port.
    ASSERT_TRUE(Listening());
    EXPECT_NE(Console("admin", kAdminPassword), nullptr);
}

TEST_F(AccountsProgram, TheAdministratorsNewPasswordReKeysTheDatabasesAndSignsInAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    constexpr std::string_view kNewPassword = "Brand new admin 9";
    {
        auto admin = Console("admin", kAdminPassword);
        ASSERT_NE(admin, nullptr);
        // A hash that does not belong to the password is refused before
        // anything moves.
        const std::string mismatched = "<User AuthMode=\"1\" Name=\"admin\" Password=\"" +
                                       EncryptText(kNewPassword) + "\" PassHash=\"" +
                                       PassHashOf("something else") + "\"/>";
        // Were the mismatched pair accepted, the correct change after it could hide that; the
        // refusal is checked first for this reason.
        EXPECT_EQ(admin->Request(rqModifyUser, AdminUserID, mismatched).dwResult, rcError);
        const TCSDataPacket reply =
            admin->Request(rqModifyUser, AdminUserID, UserXml("Name=\"admin\"", kNewPassword));
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    }
    ::kill(pid_, SIGTERM);
    // The files are read only after the process has ended, so it can no longer be writing them.
    ASSERT_EQ(WaitForExit(pid_, 20s), 0);

    // Derived here independently of the server, from the new password alone. Loading a database
    // with this key succeeds only if it was re-encrypted.
    const TKey256 newKey = DeriveFileKey(kNewPassword, nullptr, kdfLMD, {}, kDefaultKDFIterations);
    int databases = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder_ / "Data" / "DB")) {
        if (entry.path().filename() == "_database.crvf") {
            ++databases;
            EXPECT_NO_THROW(LoadPassFileFromFile(entry.path(), newKey)) << entry.path();
        }
    }
    // The loop would pass without checking anything if it found no database; the count rules that
    // out.
    EXPECT_EQ(databases, 1);

    Launch();
    // The new password must have been saved, since this process knows only what is in the folder.
    EXPECT_EQ(Console("admin", kAdminPassword), nullptr);
    EXPECT_NE(Console("admin", kNewPassword), nullptr);
}

TEST_F(AccountsProgram, DeletingAConnectedAccountTellsEachOfItsSessions) {
    // Both sessions of the account stay signed in.
    ASSERT_NO_FATAL_FAILURE(StartServer("DisconnectMode=2\n"));
    // The two sessions come from different loopback addresses, so they look like two separate
    // machines.
    auto first = SignIn(rqLoginWindows, "member", kPassword, nullptr, "127.0.0.2");
    auto second = SignIn(rqLoginWindows, "member", kPassword, nullptr, "127.0.0.3");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto admin = Console("admin", kAdminPassword);
    ASSERT_NE(admin, nullptr);
    const TCSDataPacket reply = admin->Request(rqDeleteUser, memberId_);
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    // Each session is first told which account was removed and then closed, in that order.
    for (test::TestClient* session : {first.get(), second.get()}) {
        const auto notice = session->Receive();
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->dwRequestType, rqDisconnectUser);
        EXPECT_EQ(notice->GetText(), memberId_);
        EXPECT_TRUE(session->ClosedByServer());
    }
    EXPECT_EQ(SignIn(rqLoginWindows, "member", kPassword), nullptr);
}

}  // namespace
}  // namespace cv::accounts_e2e_test
