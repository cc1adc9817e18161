// The console's client against the real server program: certificate
// checks, the key exchange, sign-in, the model loaded from the server's
// all-information reply, and the server options there and back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/model/server_options_document.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "server/store/commit/database_storage.h"
#include "service/service_program.h"
#include "support/test_client.h"

namespace cv::live_server_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kPassword = "Correct horse 7";

class RecordingPrompt final : public CertificatePrompt {
  public:
    explicit RecordingPrompt(bool answer) : answer_(answer) {}
    bool ConfirmCertificate(const CertificateFacts& facts) override {
        asked.push_back(facts);
        return answer_;
    }
    std::vector<CertificateFacts> asked;

  private:
    bool answer_;
};

class ConsoleAgainstServer : public ServiceProgram {
  protected:
    void StartServer() {
        PrepareBase();
        fs::create_directories(folder_ / "Data" / "DB");
        storage_.InitializeSettings([] { return SecureString(kAdminPassword); });
        TCRVGroupObject& staff = storage_.Groups().Add();
        staff.SetName("staff");
        TCRVGroupObject& ops = storage_.Groups().Add();
        ops.SetName("ops");
        ops.AddMemberOf(staff.ID());
        const auto add = [&](const char* name, std::uint32_t roles) -> TCRVUserObject& {
            TCRVUserObject& user = storage_.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            user.SetServerRoles(roles);
            return user;
        };
        TCRVUserObject& alice = add("alice", srUserAdmin);
        alice.SetEmail("alice@corp.example");
        alice.AddMemberOf(ops.ID());
        add("bob", 0).AddMemberOf(staff.ID());
        ops.Admins().push_back(alice.ID());
        storage_.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        TPassFile db;
        db.Passwords().Add().ID = "first";
        SavePassFileToFile(folder_ / "Data" / "DB" / "Vault.crvf", storage_.AdminKey(), db);

        pid_ = Start(Switches("events.jsonl"));
        // A first start makes its own authority and certificate: on loaded
        // cores that alone has taken over 20 s.
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            try {
                test::TestClient probe(port_, 1s);
                probe.Request(rqServerQuery, "");
                break;
            } catch (const std::exception&) {
                ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server did not start";
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // The authority the server made for itself at its first start.
    TrustSettings ServerCa() const {
        TrustSettings trust;
        trust.caFile = folder_ / "CA" / "default_CA.crt";
        return trust;
    }

    // Connected, key exchanged and signed in as the built-in administrator.
    void SignIn() {
        RefuseCertificates refuse;
        client_.Connect("localhost", port_, ServerCa(), refuse);
        client_.SignIn("admin", kAdminPassword);
    }

    TCRVServerSettingsStorage storage_;
    pid_t pid_ = 0;
    ConsoleSession session_;
    NoViews views_;
    NoIdle idle_;
    Clock clock_;
    ConsoleClient client_{session_, views_, idle_, clock_};
};

TEST_F(ConsoleAgainstServer, SignsInAndHoldsTheServersModel) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_THROW(SignIn());
    EXPECT_TRUE(session_.loggedIn);
    EXPECT_TRUE(session_.isAdmin);
    EXPECT_FALSE(session_.myId.empty());

    ASSERT_EQ(session_.users.Count(), storage_.Users().Count());
    for (const TCRVUserObject& expected : storage_.Users()) {
        SCOPED_TRACE(expected.Name());
        const auto user = session_.users.FindByID(expected.ID());
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->Name(), expected.Name());
        EXPECT_EQ(user->ServerRoles(), expected.ServerRoles());
        EXPECT_EQ(user->AuthMode(), expected.AuthMode());
        EXPECT_EQ(user->Email(), expected.Email());
        EXPECT_EQ(user->MemberOfGroups(), expected.MemberOfGroups());
        EXPECT_EQ(user->Disabled(), expected.Disabled());
        // Views carry no pass hashes.
        EXPECT_TRUE(user->PassHash().empty());
    }
    ASSERT_EQ(session_.groups.Count(), storage_.Groups().Count());
    const auto staff = session_.groups.FindByName("staff");
    const auto ops = session_.groups.FindByName("ops");
    ASSERT_NE(staff, nullptr);
    ASSERT_NE(ops, nullptr);
    for (const TCRVGroupObject& expected : storage_.Groups()) {
        SCOPED_TRACE(expected.Name());
        const auto group = session_.groups.FindByID(expected.ID());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->Name(), expected.Name());
        EXPECT_EQ(group->MemberOfGroups(), expected.MemberOfGroups());
        EXPECT_EQ(group->Admins(), expected.Admins());
    }
    const auto bob = session_.users.FindByName("bob");
    const auto alice = session_.users.FindByName("alice");
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(staff->Members(), (std::vector<std::string>{bob->ID(), ops->ID()}));
    EXPECT_EQ(ops->Members(), (std::vector<std::string>{alice->ID()}));

    ASSERT_EQ(session_.databases.Count(), 1u);
    // The server takes a dropped database file in under its own extension.
    EXPECT_EQ(session_.databases[0].Name(), "Vault.crvx");
    EXPECT_EQ(session_.serverInfo.filesCount, 1);
    EXPECT_EQ(session_.serverInfo.totalUsers, static_cast<int>(storage_.Users().Count()));
    EXPECT_FALSE(session_.serverInfo.version.empty());
    EXPECT_EQ(session_.options.PortNumber, port_);
    EXPECT_TRUE(session_.optionsError.empty()) << session_.optionsError;
    EXPECT_EQ(session_.policies.Count(), 1u);

    // A groups reload derives the same members from fresh users.
    client_.SendRefresh(nsGroups);
    EXPECT_EQ(session_.groups.FindByName("staff")->Members(),
              (std::vector<std::string>{bob->ID(), ops->ID()}));

    // The server gone: the next check signs out and empties the model.
    ::kill(pid_, SIGKILL);
    // Once the process is gone its sockets are closed: the check sees the
    // end as soon as it arrives, on a busy machine too.
    ASSERT_EQ(WaitForExit(pid_, 60s), 128 + SIGKILL);
    bool connected = true;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (connected && std::chrono::steady_clock::now() < until) {
        connected = client_.CheckConnection();
    }
    EXPECT_FALSE(connected);
    EXPECT_FALSE(session_.loggedIn);
    EXPECT_EQ(session_.users.Count(), 0u);
    EXPECT_THROW(client_.Request(rqGetUsers), EAbort);
}

TEST_F(ConsoleAgainstServer, TrustsOnlyAVerifiedPinnedOrConfirmedCertificate) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // The system's trust store does not know the server's own authority.
    RecordingPrompt refuse(false);
    EXPECT_THROW(client_.Connect("localhost", port_, {}, refuse), ECertificateRefused);
    ASSERT_EQ(refuse.asked.size(), 1u);
    const std::string fingerprint = refuse.asked[0].fingerprint;
    EXPECT_EQ(fingerprint.size(), 32u * 3 - 1);
    EXPECT_NE(refuse.asked[0].subject.find("Corvane Server"), std::string::npos);
    EXPECT_FALSE(client_.Transport().IsOpen());
    // The authority is right, the address is not in the certificate (any
    // address of the loopback range reaches this machine).
    EXPECT_THROW(client_.Connect("127.0.0.2", port_, ServerCa(), refuse), ECertificateRefused);
    EXPECT_EQ(refuse.asked.size(), 2u);

    // Confirmed by the user: accepted, and the fingerprint is given back.
    RecordingPrompt accept(true);
    ASSERT_NO_THROW(client_.Connect("localhost", port_, {}, accept));
    EXPECT_EQ(client_.Transport().ConfirmedFingerprint(), fingerprint);

    // Pinned: accepted without asking; another pin is not.
    TrustSettings pinned;
    pinned.pinnedFingerprint = fingerprint;
    RecordingPrompt untouched(false);
    ASSERT_NO_THROW(client_.Connect("localhost", port_, pinned, untouched));
    EXPECT_TRUE(untouched.asked.empty());
    client_.SignIn("admin", kAdminPassword);
    EXPECT_TRUE(session_.loggedIn);
    pinned.pinnedFingerprint.replace(0, 2, fingerprint.substr(0, 2) == "00" ? "11" : "00");
    EXPECT_THROW(client_.Connect("localhost", port_, pinned, untouched), ECertificateRefused);
    EXPECT_FALSE(session_.loggedIn);
}

TEST_F(ConsoleAgainstServer, ServerOptionsRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_THROW(SignIn());
    ServerOptionValues sent = session_.options;
    sent.IpLoginAttempts = 12;
    sent.AutoDisconnectClients = true;
    sent.AutoDisconnectClientsInterval = 45;
    sent.TwoFactorCodeExpiry = 15;
    sent.SupportWebClient = true;
    sent.ServerName = "vault.corp.example";
    sent.MaxLogSize = 4096;
    sent.BackupFrom = 7.0 / 24;
    sent.BackupTo = 19.5 / 24;
    sent.BackupHours = 6;
    sent.SMTPServer = "mail.corp.example";
    sent.SMTPPort = 587;
    sent.SMTPAccount = "mailer";
    sent.SMTPPassword = SecureString("mail secret");
    sent.SenderEMail = "vault@corp.example";
    sent.UseTLS = 2;
    sent.AccessOrigin = "https://portal.corp.example";
    client_.Request(rqSetServerOptions, {}, GenerateServerOptions(sent));

    session_.options = ServerOptionValues();
    client_.GetAllInfo();
    EXPECT_TRUE(session_.optionsError.empty()) << session_.optionsError;
    ServerOptionValues expected = sent;
    // Times come back at 15 significant digits.
    ASSERT_TRUE(ParseOptionTime(FormatOptionTime(sent.BackupFrom), expected.BackupFrom));
    ASSERT_TRUE(ParseOptionTime(FormatOptionTime(sent.BackupTo), expected.BackupTo));
    // Secrets never come back, only whether one is set.
    EXPECT_NE(session_.options.SMTPPassword, sent.SMTPPassword);
    EXPECT_FALSE(session_.options.SMTPPassword.empty());
    expected.SMTPPassword = session_.options.SMTPPassword;
    EXPECT_TRUE(session_.options == expected);
    for (const ServerOptionField& field : ServerOptionFields()) {
        EXPECT_EQ(OptionText(session_.options, field), OptionText(expected, field)) << field.name;
    }

    // Sending the marker back keeps the stored secret: the copy read is
    // sent unchanged and read again unchanged.
    const ServerOptionValues before = session_.options;
    client_.Request(rqSetServerOptions, {}, GenerateServerOptions(session_.options));
    client_.GetAllInfo();
    EXPECT_TRUE(session_.options == before);
}

}  // namespace
}  // namespace cv::live_server_test
