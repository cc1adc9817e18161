// Shared links through the running program: a client makes a link over the
// wire, the recipient opens it over HTTPS once, and a short-lived link
// expires.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "platform/datetime.h"
#include "platform/numformat.h"
#include "server/store/commit/database_storage.h"
#include "server/store/store_paths.h"
#include "service/service_program.h"
#include "support/hosted_database.h"
#include "support/https_tools.h"
#include "support/test_client.h"

namespace cv::shared_links_e2e_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives one running server through two channels: a wire client creates shared links, and curl
// opens them over HTTPS. Seed first writes the settings storage and a database with one entry to
// disk, then StartAndWait launches the program on those files. The entry's fingerprint, kept in
// entryId_, ties the seeded entry to the link requests. The address in each successful reply is
// then fetched with GET and POST to check the page, the access count and the expiry time.
constexpr std::string_view kPassword = "Correct horse 7";
constexpr const char* kDatabase = "Team.crvx";

class SharedLinksProgram : public ServiceProgram {
  protected:
    // Must run before StartAndWait, because the program finds its account and database through
    // these files.
    void Seed() {
        PrepareBase("InitialAdminPassword=Adm1n-Initial-Pass\nServerName=127.0.0.1\n");
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.SupportAndroid = false;
        TCRVUserObject& user = storage.Users().Add();
        user.SetName("owner");
        user.SetPassHash(PassHashOf(kPassword));
        user.SetAuthMode(amPassword);

        TPassFile db;
        TInfo2Item& entry = db.Passwords().Add();
        entry.ID = "Mail";
        entry.SetLogin("owner@mail.example");
        entry.SetPass("s3cret-mail");
        // The wire request names the entry by this fingerprint, so it is copied out before the
        // local db goes away.
        entryId_ = entry.FingerPrint;
        db.Loaded();

        // One key goes both into the hosted database object and into the saved file. If they
        // differed, the server would hold a key that doesn't fit the file.
        const TKey256 key = test::SteppedKey(3, 5);
        auto fileObj = test::HostedDatabase(kDatabase, key);
        TCRVAccessRights& rights = fileObj->AccessUsers().Add();
        rights.UserID = user.ID();
        rights.Attr = arOpenDatabase | arRead | arShare;
        storage.FileObjects().Append(fileObj);
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        const fs::path dbFolder = DatabaseFolder(folder_ / "Data" / "DB", kDatabase);
        fs::create_directories(dbFolder);
        SavePassFileToFile(dbFolder / kDatabaseFileName, key, db);
    }

    // With -k curl accepts a certificate it can't verify, and -i puts the response headers into
    // the output as well. A GET fetches the warning page, while the POST sends the form field that
    // reveals the entry.
    test::ToolResult Curl(const std::string& address, bool post) {
        std::vector<std::string> args{"curl", "-sk", "-i", "--max-time", test::kCurlMaxTime};
        if (post) {
            args.insert(args.end(), {"-X", "POST", "-d", "reveal=Open+entry"});
        }
        args.push_back(address);
        return test::RunTool(args);
    }

    std::string entryId_;
};

TEST_F(SharedLinksProgram, LinkMadeOverTheWireOpensOnceOverHttpsAndExpires) {
    CV_REQUIRE_TOOL("curl");
    Seed();
    StartAndWait();
    test::TestClient client(port_, 5s, "127.0.0.2");
    ASSERT_EQ(client.Exchange(test::LoginRequest(rqLoginWindows, "owner", kPassword)).dwResult,
              rcOK);
    // The extra text is pasted into the element unescaped, so it must be well-formed attributes.
    const auto create = [&](const std::string& more) {
        return client.Exchange(
            test::RequestPacket(rqCreateSharedLink, kDatabase,
                                "<SharedLink EntryID=\"" + entryId_ + "\" " + more + "/>", ""));
    };

    const TCSDataPacket reply = create("AccessMax=\"1\"");
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    const std::string address = reply.GetText();
    ASSERT_TRUE(std::regex_match(address,
                                 std::regex("https://127\\.0\\.0\\.1:" + std::to_string(restPort_) +
                                            "/shared/[0-9a-f]{40}")))
        << address;

    // Viewing the warning must not use up the single permitted opening: the POST after it still
    // gets the password, and only the second POST is refused.
    const auto warning = Curl(address, false);
    ASSERT_EQ(warning.exitCode, 0) << warning.output;
    EXPECT_THAT(warning.output, HasSubstr("User <strong>owner</strong> has shared"));
    EXPECT_THAT(warning.output, Not(HasSubstr("s3cret-mail")));
    const auto content = Curl(address, true);
    EXPECT_THAT(content.output, HasSubstr(R"(id="pass" value="s3cret-mail")"));
    EXPECT_THAT(content.output, HasSubstr(R"(id="login" value="owner@mail.example")"));
    EXPECT_THAT(Curl(address, true).output,
                HasSubstr("Error: The shared link has already been opened."));

    // A link that lives two seconds.
    const TCSDataPacket brief =
        create("Expires=\"" + FloatToStr(Now() + 2.0 / 86400) + "\" AccessMax=\"5\"");
    ASSERT_EQ(brief.dwResult, rcOK) << brief.GetText();
    EXPECT_THAT(Curl(brief.GetText(), false).output, HasSubstr("open the entry 5 times"));
    // Three seconds outlast the two-second life. Five openings are still unused, so the refusal
    // can only come from the expiry.
    std::this_thread::sleep_for(3s);
    EXPECT_THAT(Curl(brief.GetText(), true).output,
                HasSubstr("Error: The shared link has expired."));

    const TCSDataPacket refused = create("Type=\"1\"");
    EXPECT_EQ(refused.dwResult, rcError);
}

}  // namespace
}  // namespace cv::shared_links_e2e_test
