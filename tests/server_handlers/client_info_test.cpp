// What a signed-in client learns about its databases and reports back: the
// rights list, the overview, the close notice and the print/export notices.

#include "server/handlers/client_info.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "common/passfile/utils.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/effective_rights.h"
#include "support/handler_test_env.h"

namespace cv::client_info_test {
namespace {

// Drives the client-information handlers over an in-memory settings store holding one user, ann,
// and three databases that differ in the rights she has. Team.crvx and TEAM.crvx both let her open
// them, while Closed.crvx grants reading without the open right, so the tests can tell the two
// rights apart. The test framework builds a new fixture for each test, so changes to rights or
// open files do not carry over.
class ClientInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        TCRVUserObject& user = env.Storage().Users().Add();
        user.SetName("ann");
        // Add() hands back a reference, so the shared pointer is looked up by id. This must come
        // before the AddDatabase calls, which read ann->ID().
        ann = env.Storage().Users().FindByID(user.ID());
        env.Storage().Groups().Add().SetName("staff");
        team = AddDatabase("Team.crvx", arOpenDatabase | arRead);
        // Appended after Team.crvx with one more right. The order matters: the rights test expects
        // the first spelling with the second database's value.
        upper = AddDatabase("TEAM.crvx", arOpenDatabase | arRead | arModify);
        AddDatabase("Closed.crvx", arRead);
    }
    std::shared_ptr<TCRVFileObject> AddDatabase(const char* name, std::uint32_t attr) {
        auto fileObj = std::make_shared<TCRVFileObject>();
        fileObj->SetName(name);
        auto data = std::make_unique<TPassFile>();
        data->Loaded();
        fileObj->SetFileData(std::move(data));
        TCRVAccessRights& p = fileObj->AccessUsers().Add();
        p.UserID = ann->ID();
        p.Attr = attr;
        env.Storage().FileObjects().Append(fileObj);
        return fileObj;
    }

    // Members are built in this order and destroyed in reverse. The kit needs the environment, and
    // the handlers need both.
    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    ClientInfoHandlers handlers{env.env, kit};
    std::shared_ptr<TCRVUserObject> ann;
    std::shared_ptr<TCRVFileObject> team;
    std::shared_ptr<TCRVFileObject> upper;
};

TEST_F(ClientInfo, RightsAndOverviewListOnlyDatabasesTheUserMayOpen) {
    const std::string rights = handlers.DatabaseRights(*ann);
    // The second name in other letter case replaces the first line's value.
    EXPECT_EQ(rights, "Team.crvx=" +
                          RightsToStr(GetEffectiveRights(env.Storage(), ann.get(), *upper, nullptr,
                                                         env.clock.Now())) +
                          "\r\n");
    const auto overview = nlohmann::json::parse(handlers.OverviewJson(*ann));
    // Unlike the rights text, the overview does not merge names that differ in letter case, so
    // both databases appear. Closed.crvx is left out.
    ASSERT_EQ(overview["files"].size(), 2U);
    EXPECT_EQ(overview["files"][0]["name"], "Team.crvx");
    EXPECT_EQ(overview["users"][0]["name"], "ann");
    EXPECT_EQ(overview["users"][0]["roles"], "0");
    EXPECT_EQ(overview["groups"][0]["name"], "staff");
    EXPECT_TRUE(overview["mirror_role"].is_string());
    EXPECT_EQ(nlohmann::json::parse(handlers.UsersJson())["users"], overview["users"]);

    TCRVUserObject& other = env.Storage().Users().Add();
    other.SetName("bob");
    EXPECT_EQ(handlers.DatabaseRights(other), "");
    const auto none = nlohmann::json::parse(handlers.OverviewJson(other));
    // A default nlohmann value is null, so a list with no databases must be made an array
    // explicitly for this to hold.
    EXPECT_TRUE(none["files"].is_array());
    EXPECT_TRUE(none["files"].empty());
    // The user list is not narrowed by rights: bob sees ann as well as himself.
    EXPECT_EQ(none["users"].size(), 2U);
}

TEST_F(ClientInfo, CloseForgetsTheOpenDatabaseAndUnknownNamesPass) {
    ann->CurrentFiles() = {"Team.crvx=46000.5", "Other.crvx=46000.6"};
    team->RWUsers() = {ann->ID(), "someone"};
    AuditFields audit;
    // The name is matched without regard to letter case. Both records go: ann's entry in
    // CurrentFiles and her id in the database's RWUsers. Other entries stay.
    handlers.CloseDatabase(*ann, "team.CRVX", audit);
    EXPECT_EQ(ann->CurrentFiles(), std::vector<std::string>{"Other.crvx=46000.6"});
    EXPECT_EQ(team->RWUsers(), std::vector<std::string>{"someone"});
    EXPECT_NO_THROW(handlers.CloseDatabase(*ann, "Never.crvx", audit));
}

TEST_F(ClientInfo, NoticesNeedTheOpenRightAndNameTheStoredDatabase) {
    AuditFields audit;
    // The fourth argument picks the wording, false for printed and true for exported.
    handlers.Notice(*ann, "team.crvx", "quarterly", false, audit);
    EXPECT_EQ(audit.objectId, "Entries of database Team.crvx have been printed");
    EXPECT_EQ(audit.reason, "quarterly");
    AuditFields exported;
    handlers.Notice(*ann, "Team.crvx", "", true, exported);
    EXPECT_EQ(exported.objectId, "Entries of database Team.crvx have been exported");
    AuditFields refused;
    EXPECT_ANY_THROW(handlers.Notice(*ann, "Closed.crvx", "", false, refused));
    // The sentence must stay empty on refusal, so a print that was not allowed is never recorded
    // as done.
    EXPECT_EQ(refused.objectId, "");
    EXPECT_ANY_THROW(handlers.Notice(*ann, "Missing.crvx", "", false, refused));
}

}  // namespace
}  // namespace cv::client_info_test
