// The user file against the real server: the accounts exported, the file
// imported again with a new account and a row for the built-in
// administrator, and exported once more.

#include <gtest/gtest.h>

#include <string>

#include "common/model/server_settings_storage.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"
#include "console/models/imports/user_csv.h"
#include "service/service_program.h"
#include "support/scripted_requests.h"

namespace cv::user_csv_live_test {
namespace {

constexpr std::string_view kAdminPassword = "Adm1n-Initial-Pass";
constexpr std::string_view kPassword = "Correct horse 7";
constexpr std::string_view kCarolPassword = "Carol's new pass 9";

// Signs in as the administrator to a running server whose accounts were written to its
// configuration file beforehand. Tests read the accounts through session_, which client_ refreshes
// from the server; storage_ only builds the starting state.
class UserFileAgainstServer : public ServiceProgram {
  protected:
    void SetUp() override {
        PrepareBase();
        fs::create_directories(folder_ / "Data" / "DB");
        storage_.InitializeSettings([] { return SecureString(kAdminPassword); });
        // The groups come before alice because her memberships are stored as their ids, which the
        // groups must have by then.
        TCRVGroupObject& sales = storage_.Groups().Add();
        sales.SetName("Sales team");
        TCRVGroupObject& rnd = storage_.Groups().Add();
        rnd.SetName("R&D");
        TCRVUserObject& alice = storage_.Users().Add();
        alice.SetName("alice");
        alice.SetPassHash(PassHashOf(kPassword));
        alice.SetPassword(kPassword);
        alice.SetServerRoles(srUserAdmin);
        alice.SetAuthMode(amPassword);
        alice.SetEmail("alice@corp.example");
        // One value with three difficulties for the file: a leading equals sign, the separator
        // inside the text, and quotes. The export must write it as "'=1+1; ""quoted""", with an
        // apostrophe in front, the field quoted and the inner quotes doubled.
        alice.SetDescription("=1+1; \"quoted\"");
        alice.SetIP("10.9.8.7");
        alice.SetSam("ALICE");
        alice.AddMemberOf(sales.ID());
        alice.AddMemberOf(rnd.ID());
        storage_.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        // A fatal failure inside a helper leaves only that helper. The wrapper ends SetUp as well,
        // so no sign-in is tried against a server that did not start.
        ASSERT_NO_FATAL_FAILURE(StartAndWait());
        SignIn(client_, "admin", kAdminPassword);
    }

    // Leaves exceptions to the caller, which the sign-in loop at the end of the test relies on.
    void SignIn(ConsoleClient& client, std::string_view name, std::string_view password) {
        TrustSettings trust;
        trust.caFile = folder_ / "CA" / "default_CA.crt";
        RefuseCertificates refuse;
        client.Connect("localhost", port_, trust, refuse);
        client.SignIn(name, password);
    }

    // Refreshes first, so the text shows what the server holds now. The collected pointers point
    // into session_.users and are used only within this call.
    std::string Export() {
        client_.SendRefresh(nsGroups);
        std::vector<const TCRVUserObject*> all;
        for (const TCRVUserObject& user : session_.users) {
            all.push_back(&user);
        }
        return UserCsvText(all, session_.groups);
    }

    TCRVServerSettingsStorage storage_;
    ConsoleSession session_;
    NoViews views_;
    NoIdle idle_;
    Clock clock_;
    // Declared last because it is built from the four members above: they must exist before it and
    // are destroyed after it.
    ConsoleClient client_{session_, views_, idle_, clock_};
};

TEST_F(UserFileAgainstServer, ExportImportExportRoundTrips) {
    const std::string first = Export();
    EXPECT_EQ(first.find("admin"), std::string::npos);
    EXPECT_NE(first.find("\"'=1+1; \"\"quoted\"\"\""), std::string::npos) << first;
    // The groups come in the server's order, which follows their random ids.
    EXPECT_TRUE(first.find(";\"R&D,\"\"Sales team\"\"\";1;") != std::string::npos ||
                first.find(";\"\"\"Sales team\"\",R&D\";1;") != std::string::npos)
        << first;

    const std::string adminId = session_.myId;
    // Alice's row is taken over from the export as it is. Carol's row has an empty id, which makes
    // it a new account, while the administrator's row carries the real id of the account signed
    // in.
    const std::string file = first + "carol;;;0;0;0;New hire;" + std::string(kCarolPassword) +
                             ";carol@corp.example;Carol C;;;R&D;1;;;32;0\r\n"
                             "admin;" +
                             adminId + ";;-1;0;0;;;;;;;;0;;;2;0\r\n";
    std::vector<UserCsvRow> rows = ReadUsersCsv(file, session_.users, session_.groups);
    ASSERT_EQ(rows.size(), 3u);
    ConsoleRequests requests(client_);
    test::RecordingWaitDialog wait(session_);
    const UserImportResult result = ImportUsersCsv(rows, session_, requests, wait);
    // The streamed part is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(result.failures.empty()) << result.failures.front();
    // Alice is the one updated, carol the one added and the administrator the one skipped, which
    // accounts for the three rows.
    EXPECT_EQ(result.updated, 1u);
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.skipped, 1u);

    // The same accounts come back, with the new one beside them.
    const std::string second = Export();
    const auto carol = session_.users.FindByName("carol");
    ASSERT_NE(carol, nullptr);
    // Alice's row must come back byte for byte after its own import. Carol's differs from the row
    // typed above: it has the id the server gave, an empty password field, and quotes around the
    // texts with a blank.
    EXPECT_EQ(second,
              first + "carol;" + carol->ID() +
                  ";;0;0;0;\"New hire\";;carol@corp.example;\"Carol C\";;;R&D;1;;;32;0\r\n");
    // What the file does not carry stays: the address restriction and the
    // passwords; the built-in administrator was not touched.
    const auto alice = session_.users.FindByName("alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->IP(), "10.9.8.7");
    EXPECT_EQ(alice->Sam(), "ALICE");
    const auto admin = session_.users.FindByID(adminId);
    ASSERT_NE(admin, nullptr);
    EXPECT_FALSE(admin->Disabled());

    // A session and client of its own for each account, so no sign-in rests on the state of
    // client_. Alice must still have her first password, while carol's can only have come from the
    // file.
    for (const auto& [name, password] : {std::pair{std::string_view("alice"), kPassword},
                                         std::pair{std::string_view("carol"), kCarolPassword},
                                         std::pair{std::string_view("admin"), kAdminPassword}}) {
        SCOPED_TRACE(name);
        ConsoleSession session;
        ConsoleClient other{session, views_, idle_, clock_};
        EXPECT_NO_THROW(SignIn(other, name, password));
        EXPECT_TRUE(session.loggedIn);
    }
}

}  // namespace
}  // namespace cv::user_csv_live_test
