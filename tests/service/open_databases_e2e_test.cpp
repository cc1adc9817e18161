// The databases view's list of the accounts that have a database open,
// against the running program: a close takes the account off, and so does
// the end of its session when the client went away without closing.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "common/wire/request_codes.h"
#include "server/store/store_paths.h"
#include "service/service_program.h"
#include "support/hosted_database.h"
#include "support/test_client.h"

namespace cv::open_databases_e2e_test {
namespace {

// Seeds a settings file and one stored database, starts the program on them, and watches the
// number of listed users through a signed-in admin connection while two other clients open and
// leave the database. SetUp has to write both files before StartAndWait, since the program works
// from what it finds on disk. The admin client stays with the fixture for the whole test. Each
// user's client is owned by the test body instead, so that destroying it drops that connection at
// a chosen moment.
constexpr std::string_view kAdminPassword = "Adm1n-Open-Dbs-Pass-3";
constexpr std::string_view kPassword = "Correct horse 7";
constexpr const char* kDatabase = "Team.crvx";

class OpenDatabasesProgram : public ServiceProgram {
  protected:
    void SetUp() override {
        PrepareBase();
        fs::create_directories(folder_ / "Data");
        TCRVServerSettingsStorage storage;
        storage.InitializeSettings([] { return SecureString(kAdminPassword); });
        TKey256 key{};
        key[0] = 7;
        // The same key goes into the hosted object and into SavePassFileToFile below; the two have
        // to agree for the stored file to be readable through this object.
        auto fileObj = test::HostedDatabase(kDatabase, key);
        for (const char* name : {"ann", "bob"}) {
            TCRVUserObject& user = storage.Users().Add();
            user.SetName(name);
            user.SetPassHash(PassHashOf(kPassword));
            user.SetAuthMode(amPassword);
            TCRVAccessRights& permit = fileObj->AccessUsers().Add();
            // The permit refers to the account by its ID, so the account has to be added first.
            permit.UserID = user.ID();
            permit.Attr = arOpenDatabase | arRead;
        }
        storage.FileObjects().Append(fileObj);
        storage.SaveToFile(folder_ / "Data" / "crv_srv.cfg");
        TPassFile db;
        db.Passwords().Add().ID = "Mail";
        db.Loaded();
        const fs::path dbFolder = DatabaseFolder(folder_ / "Data" / "DB", kDatabase);
        fs::create_directories(dbFolder);
        SavePassFileToFile(dbFolder / kDatabaseFileName, key, db);
        StartAndWait();
        admin_ = std::make_unique<test::TestClient>(port_);
        ASSERT_EQ(
            admin_->Exchange(test::LoginRequest(rqLoginServerManager, "admin", kAdminPassword))
                .dwResult,
            rcOK);
    }

    // Signs the account in on a connection of its own and downloads the database, which is what
    // puts the account on the list. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::unique_ptr<test::TestClient> Opened(const char* user) {
        auto client = std::make_unique<test::TestClient>(port_);
        EXPECT_EQ(client->Exchange(test::LoginRequest(rqLoginWindows, user, kPassword)).dwResult,
                  rcOK)
            << user;
        EXPECT_EQ(client->Request(rqDownloadDatabase, kDatabase).dwResult, rcOK) << user;
        return client;
    }

    // The databases view's count of the accounts that have the database open.
    int Connections() {
        const TCSDataPacket reply = admin_->Request(rqGetDatabases, "");
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        pugi::xml_document document;
        const std::string xml = reply.GetDataText();
        document.load_buffer(xml.data(), xml.size());
        const pugi::xpath_node database =
            document.select_node((std::string("//FileObject[@Name='") + kDatabase + "']").c_str());
        EXPECT_TRUE(database) << xml;
        // Without a matching FileObject the node is null and selects nothing, so the count is 0;
        // the expectation above tells that apart from an empty list.
        return static_cast<int>(database.node().select_nodes("RWUsers/User").size());
    }

    // The count once it has settled at the value, or the last one read.
    int ConnectionsBecome(int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int count = Connections();
        // The end of a dropped connection brings no reply to wait for, so the count is polled
        // every 50 ms.
        while (count != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            count = Connections();
        }
        return count;
    }

    std::unique_ptr<test::TestClient> admin_;
};

TEST_F(OpenDatabasesProgram, AClosedDatabaseOrAnEndedSessionLeavesTheList) {
    auto ann = Opened("ann");
    auto bob = Opened("bob");
    EXPECT_EQ(Connections(), 2);

    ASSERT_EQ(ann->Request(rqCloseDatabase, kDatabase).dwResult, rcOK);
    // Ann is still connected here, so the drop from 2 to 1 comes from the close alone, and it must
    // have happened by the time the close was answered.
    EXPECT_EQ(Connections(), 1);

    // Gone without a close.
    bob.reset();
    EXPECT_EQ(ConnectionsBecome(0), 0);

    // Opened again after the close, then gone.
    ASSERT_EQ(ann->Request(rqDownloadDatabase, kDatabase).dwResult, rcOK);
    // This is the same session that closed the database before, so a close must not keep it from
    // being listed again.
    EXPECT_EQ(Connections(), 1);
    ann.reset();
    EXPECT_EQ(ConnectionsBecome(0), 0);
}

}  // namespace
}  // namespace cv::open_databases_e2e_test
