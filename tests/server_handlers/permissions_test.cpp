// Saving permissions through the requests: whether a request adds or changes
// is the request code's word, never what its data leave out.

#include "server/handlers/permissions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/client_request.h"
#include "server/handlers/handler_kit.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"

namespace cv::permissions_test {
namespace {

class Permissions : public ::testing::Test {
  protected:
    void SetUp() override {
        TCRVServerSettingsStorage& storage = env.Storage();
        TCRVUserObject& added = storage.Users().Add();
        added.SetName("root");
        added.SetServerRoles(srServerAdmin);
        admin = storage.Users().FindByID(added.ID());
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Team.crvx");
        file->SetFileData(std::make_unique<TPassFile>());
        storage.FileObjects().Append(file);
        handlers.RegisterRoutes(dispatcher);
        context.SetClient(std::make_shared<TUserSession>(admin), rqLoginServerManager, "session");
    }

    // The reply to the request: its result and text.
    std::pair<std::uint32_t, std::string> Ask(std::uint32_t code, const std::string& data) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText(file->ID());
        request.SetDataText(data);
        request.SetData2Text(R"({"UserId":")" + admin->ID() + R"(","Attr":"8193"})");
        channel.frames.clear();
        dispatcher.DispatchRequest(context, request);
        return {channel.LastReply().dwResult, channel.LastReply().GetText()};
    }

    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    PermissionHandlers handlers{env.env, kit};
    TRequestDispatcher dispatcher{env.state, env.texts, &env.log};
    test::RecordingChannel channel;
    TCVContext context{&channel};
    std::shared_ptr<TCRVUserObject> admin;
    std::shared_ptr<TCRVFileObject> file;
};

TEST_F(Permissions, AChangeNamesAnExistingPermissionAndAnAddIgnoresTheData) {
    // A change without an id, or with an unknown one, adds nothing.
    for (const char* id : {"", "0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
        EXPECT_EQ(Ask(rqModifyPermission, id),
                  std::make_pair(std::uint32_t{rcError}, SysErrorMessage(1911)))
            << id;
    }
    EXPECT_EQ(file->AccessUsers().Count(), 0u);

    const auto [result, id] = Ask(rqAddPermission, "ignored");
    ASSERT_EQ(result, rcOK) << id;
    EXPECT_TRUE(IsGuidShaped(id));
    ASSERT_EQ(file->AccessUsers().Count(), 1u);
    EXPECT_EQ(file->AccessUsers()[0].ID, id);
    EXPECT_EQ(Ask(rqModifyPermission, id), std::make_pair(std::uint32_t{rcOK}, id));
    EXPECT_EQ(file->AccessUsers().Count(), 1u);
}

}  // namespace
}  // namespace cv::permissions_test
