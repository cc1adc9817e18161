// The server-administrator requests on alert definitions, tenants, identity
// providers and policies, and the control requests, through their routes.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/model/policy_container.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/alerts_tenants.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/policies.h"
#include "server/handlers/server_control.h"
#include "server/store/alerts.h"
#include "server/store/server_data.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"

namespace cv::admin_objects_test {
namespace {

// Counts stop and restart requests in place of a real server lifecycle, so a test can tell a
// request that was carried out from one that was refused, and the test process keeps running.
class CountingLifecycle final : public ServerLifecycle {
  public:
    void PostStop() override { ++stops; }
    void PostRestart() override { ++restarts; }
    int stops = 0;
    int restarts = 0;
};

// Puts three handler groups behind one dispatcher, with a client signed in as a server
// administrator. GoogleTest builds a new fixture for each test, so stored objects, the alert count
// and the lifecycle counters carry nothing over from one test to the next.
class AdminObjectsTest : public ::testing::Test {
  public:
    AdminObjectsTest() {
        storage_ = test_.data.Storage();
        definitions_.RegisterRoutes(dispatcher_);
        policies_.RegisterRoutes(dispatcher_);
        control_.RegisterRoutes(dispatcher_);
        TCRVUserObject& admin = storage_->Users().Add();
        admin.SetName("root");
        admin.SetServerRoles(srServerAdmin);
        SignIn(storage_->Users().FindByName("root"), rqLoginServerManager);
    }

    // Gives the shared context a new session, so a later call switches the role that the following
    // requests run under. The user must already be in the storage under the name that is looked
    // up.
    void SignIn(const std::shared_ptr<TCRVUserObject>& user, std::uint32_t type) {
        context_.SetClient(std::make_shared<TUserSession>(user), type, user->Name());
        context_.PeerAddress = "10.0.0.9";
        context_.LocalPort = static_cast<std::uint16_t>(test_.settings.PortSrvMan);
    }

    // Sends one request through the dispatcher and returns its reply. Clearing the recorded frames
    // first makes the size check cover this request alone: exactly one answer, neither silence nor
    // a second frame. It is an EXPECT because GoogleTest's fatal assertions cannot be used in a
    // function that returns a value.
    TCSDataPacket Ask(std::uint32_t code, std::string_view text = {}, std::string_view data = {}) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText(text);
        request.SetDataText(data);
        channel_.frames.clear();
        dispatcher_.DispatchRequest(context_, request);
        EXPECT_EQ(channel_.frames.size(), 1u);
        return channel_.LastReply();
    }

    // Lists the names in storage order, so the comparisons below check the order of the alerts as
    // well as which ones remain.
    std::vector<std::string> AlertNames() {
        std::vector<std::string> names;
        for (const TCRVAlertObject& alert : storage_->Alerts()) {
            names.push_back(alert.Name());
        }
        return names;
    }

    // Members are built in the order they are declared: the environment comes before the kit,
    // handlers and dispatcher that are constructed from it, and the channel before the context
    // that takes its address. Keep that order when adding members.
    test::HandlerTestEnv test_;
    HandlerKit kit_{test_.env};
    CountingLifecycle lifecycle_;
    AlertTenantHandlers definitions_{test_.env, kit_};
    PolicyHandlers policies_{test_.env, kit_};
    ServerControlHandlers control_{test_.env, kit_, lifecycle_};
    TRequestDispatcher dispatcher_{test_.env.state, test_.env.texts, &test_.env.log};
    test::RecordingChannel channel_;
    TCVContext context_{&channel_};
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
};

// The name in the document is ignored on add and on modify; the server assigns its own.
TEST_F(AdminObjectsTest, AlertsAreNamedByARunningCount) {
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const TCSDataPacket reply = Ask(rqAddAlert, "", R"(<Alert Name="mine" AlertType="7"/>)");
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        // The reply text to an add is the new alert's ID, which the delete and modify requests
        // below send back as their text.
        ids.push_back(reply.GetText());
    }
    EXPECT_EQ(AlertNames(), (std::vector<std::string>{"1", "2", "3"}));
    // Removing "2" leaves two alerts. A name taken from the list size would now be "3" a second
    // time, while the running count goes on to "4".
    ASSERT_EQ(Ask(rqDeleteAlert, ids[1]).dwResult, rcOK);
    // A document that cannot be read adds nothing and counts nothing.
    EXPECT_EQ(Ask(rqAddAlert, "", "<Alert").dwResult, rcError);
    ASSERT_EQ(Ask(rqAddAlert, "", R"(<Alert AlertType="8"/>)").dwResult, rcOK);
    EXPECT_EQ(AlertNames(), (std::vector<std::string>{"1", "3", "4"}));

    ASSERT_EQ(Ask(rqModifyAlert, ids[0], R"(<Alert Name="renamed" AlertType="9"/>)").dwResult,
              rcOK);
    // The modify changes the type from 7 to 9 but leaves the name "1", which shows that the
    // document was applied and just its name was passed over.
    const auto first = storage_->Alerts().FindByID(ids[0]);
    EXPECT_EQ(first->Name(), "1");
    EXPECT_EQ(first->AlertType(), 9);
    EXPECT_EQ(Ask(rqModifyAlert, "no-such-id", "<Alert/>").GetText(), SysErrorMessage(1911));
    EXPECT_EQ(Ask(rqDeleteAlert, "no-such-id").GetText(), SysErrorMessage(1911));
}

TEST_F(AdminObjectsTest, TenantsAreCreatedOrUpdatedAndKeepTheirSecrets) {
    const std::string tenant =
        R"(<Tenant TenantId="t-1" ClientId="app" ClientSecret="s3cret" DisplayName="Corp"/>)";
    // Modify goes first, while the store is empty, so it has to create the tenant; add then meets
    // an existing id and has to update it. The count of 1 after the loop proves that the second
    // request made no duplicate.
    for (const std::uint32_t code : {rqModifyTenant, rqAddTenant}) {
        const TCSDataPacket reply = Ask(code, "t-1", tenant);
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        EXPECT_EQ(reply.GetText(), "Corp");
        // The spaces around the number keep it from matching inside a longer run of digits in the
        // audit line.
        EXPECT_NE(test_.LastAuditLine().find(" 640 "), std::string::npos) << test_.LastAuditLine();
    }
    ASSERT_EQ(storage_->AzureTenants().Count(), 1u);

    // The console never sees the secret, so a save without it keeps it.
    ASSERT_EQ(
        Ask(rqModifyTenant, "T-1", R"(<Tenant TenantId="t-1" DisplayName="Corp 2"/>)").dwResult,
        rcOK);
    // The save above was addressed to "T-1" and still reached "t-1", so tenant ids match without
    // regard to case.
    const auto stored = storage_->AzureTenants().FindByTenantId("t-1");
    EXPECT_EQ(stored->ClientSecret(), "s3cret");
    EXPECT_EQ(stored->DisplayName(), "Corp 2");

    ASSERT_EQ(Ask(rqAddTenant, "t-2", R"(<Tenant TenantId="t-2" DisplayName="Other"/>)").dwResult,
              rcOK);
    // A save cannot move a tenant onto another one's id.
    EXPECT_EQ(Ask(rqModifyTenant, "t-2", R"(<Tenant TenantId="T-1"/>)").dwResult, rcError);
    // The refused save named "T-1", which collides with "t-1" despite the different case. Both
    // tenants must still be there afterwards.
    EXPECT_EQ(storage_->AzureTenants().Count(), 2u);
    // An unknown id is answered with an error text and removes nothing, so the count goes from 2
    // to 1 through the next delete alone.
    EXPECT_EQ(Ask(rqDeleteTenant, "t-9").GetText(), SysErrorMessage(1911));
    ASSERT_EQ(Ask(rqDeleteTenant, "t-2").dwResult, rcOK);
    EXPECT_EQ(storage_->AzureTenants().Count(), 1u);
}

TEST_F(AdminObjectsTest, IdentityProvidersAreCreatedOrUpdated) {
    // ResponseTypes 13 is 8 + 4 + 1 and is stored as 5, which is 4 + 1, so the bit worth 8 is
    // dropped. The scopes are separated by CR LF, and the pair at the end must not produce an
    // empty third scope.
    const std::string provider = R"(<OidcProvider Id="p-1" DisplayName="Login" ClientSecret="pw" )"
                                 R"(ResponseTypes="13" Scopes="openid&#13;&#10;email&#13;&#10;"/>)";
    for (const std::uint32_t code : {rqModifyOidcProvider, rqAddOidcProvider}) {
        const TCSDataPacket reply = Ask(code, "p-1", provider);
        ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
        EXPECT_EQ(reply.GetText(), "Login");
        EXPECT_NE(test_.LastAuditLine().find(" 650 "), std::string::npos);
    }
    ASSERT_EQ(storage_->OidcProviders().Count(), 1u);
    // This is a reference into the store and is read again after the next modify, so that request
    // has to update the entry in place. It is not used once a second provider has been added.
    const TOidcProvider& stored = storage_->OidcProviders()[0];
    EXPECT_EQ(stored.FResponseTypes, 5u);
    EXPECT_EQ(stored.FScopes, (std::vector<std::string>{"openid", "email"}));
    ASSERT_EQ(
        Ask(rqModifyOidcProvider, "P-1", R"(<OidcProvider Id="p-1" DisplayName="L2" Scopes=""/>)")
            .dwResult,
        rcOK);
    // The modify carried no ClientSecret, and the stored one survives it.
    EXPECT_EQ(std::string(stored.FClientSecret.begin(), stored.FClientSecret.end()), "pw");
    // Scopes are required.
    EXPECT_EQ(Ask(rqAddOidcProvider, "p-2", R"(<OidcProvider Id="p-2"/>)").dwResult, rcError);
    // The attribute has to be present but may be empty: the same provider without Scopes was
    // refused just above.
    ASSERT_EQ(Ask(rqAddOidcProvider, "p-2", R"(<OidcProvider Id="p-2" DisplayName="B" Scopes=""/>)")
                  .dwResult,
              rcOK);
    // Renaming "p-2" to "P-1" would collide with "p-1", again regardless of case.
    EXPECT_EQ(Ask(rqModifyOidcProvider, "p-2", R"(<OidcProvider Id="P-1" Scopes=""/>)").dwResult,
              rcError);
    EXPECT_EQ(Ask(rqDeleteOidcProvider, "p-9").GetText(), SysErrorMessage(1911));
    ASSERT_EQ(Ask(rqDeleteOidcProvider, "p-2").dwResult, rcOK);
    EXPECT_EQ(storage_->OidcProviders().Count(), 1u);
}

TEST_F(AdminObjectsTest, TheClientPolicyIsSealedWithTheClientsTokenOnACopy) {
    // Taken before the request, to show later that sealing the reply with the client's token left
    // the token of the live container alone.
    const std::string adminToken = test_.data.PolicyContainer()->Token;
    // 9 bytes of data are allowed; 256 of text are not.
    TCSDataPacket reply = Ask(rqGetLocalPolicy, "client-token", "123456789");
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(reply.dwTextSize(), 0u);
    // Reading the reply back through LoadFromStream proves that the data part is a complete
    // container, and gives access to the token inside it.
    TPolicyContainer received;
    MemoryStream stream(std::span<const std::uint8_t>(reply.lpData));
    received.LoadFromStream(stream);
    EXPECT_EQ(received.Token, "client-token");
    EXPECT_EQ(test_.data.PolicyContainer()->Token, adminToken);
    EXPECT_EQ(Ask(rqGetLocalPolicyAdmin, std::string(256, 't')).GetText(), SysErrorMessage(24));

    // An empty set changes nothing and is logged.
    const auto live = test_.data.PolicyContainer();
    ASSERT_EQ(Ask(rqSetLocalPolicy).dwResult, rcOK);
    // This compares the container pointers, not their contents: an empty set must leave the very
    // same object in force.
    EXPECT_EQ(test_.data.PolicyContainer(), live);
    EXPECT_NE(test_.LastAuditLine().find(" 604 "), std::string::npos);
    EXPECT_EQ(Ask(rqSetLocalPolicy, "", "not a container").dwResult, rcError);
    EXPECT_EQ(test_.data.PolicyContainer(), live);

    // A mirror refuses the sets and answers the gets.
    test_.settings.MirrorRole = 2;
    // The role is changed after the handlers were built, so they have to consult the setting on
    // each request. The empty set that succeeded above is now refused as well.
    const std::string refusal = test_.texts.Text("strMirrorTakesNoChanges");
    EXPECT_EQ(Ask(rqSetLocalPolicy).GetText(), refusal);
    EXPECT_EQ(Ask(rqSetDefaultPolicy, "", "<Policy/>").GetText(), refusal);
    EXPECT_EQ(Ask(rqGetLocalPolicy, "t").dwResult, rcOK);
}

// Fault hook for SetSafeWriteFault: a nonzero result is the errno that the write fails with, and 0
// lets it go ahead. Matching on the extension confines the failure to the policy file.
int PolicyFileRefused(const std::filesystem::path& target) noexcept {
    return target.extension() == ".localpolicy" ? ENOSPC : 0;
}

// A client policy the disk refuses is in force nowhere: clients keep the
// one before, and the answer gives the disk's cause.
TEST_F(AdminObjectsTest, AClientPolicyTheDiskRefusesIsNotInForce) {
    // The container is sent without a token being set. The last check finds the administrator hash
    // in it, so the handler fills that in itself.
    TPolicyContainer sent;
    sent.Active = true;
    MemoryStream stream;
    sent.SaveToStream(stream);
    const std::string container(stream.Text());
    const auto live = test_.data.PolicyContainer();
    SetSafeWriteFault(PolicyFileRefused);
    const TCSDataPacket refused = Ask(rqSetLocalPolicy, "", container);
    // The hook outlives the request, so it is removed before anything is checked; otherwise the
    // second attempt would fail too.
    SetSafeWriteFault(nullptr);
    EXPECT_EQ(refused.dwResult, rcError);
    EXPECT_EQ(refused.GetText(), "There is not enough space on the disk.");
    EXPECT_EQ(test_.data.PolicyContainer(), live);

    // The same bytes are accepted once the hook is gone, so the refusal came from the disk and not
    // from the container.
    ASSERT_EQ(Ask(rqSetLocalPolicy, "", container).dwResult, rcOK);
    EXPECT_NE(test_.data.PolicyContainer(), live);
    EXPECT_EQ(test_.data.PolicyContainer()->Token, storage_->AdminHash());
}

TEST_F(AdminObjectsTest, TheDefaultPolicyIsReplacedWholeOrNotAtAll) {
    // The watch and the mail have to be running before the first request, or the empty alert list
    // after the refused one would prove nothing.
    test_.WatchAlerts({taServerPolicyModified});
    test_.StartMail();
    // The object is fetched once and read after each request, so an accepted document must change
    // this same policy and not swap in another.
    const auto policy = storage_->DefaultPolicy();
    const std::string id = policy->ID();
    const std::uint32_t before = policy->InfoClasses();
    EXPECT_EQ(Ask(rqSetDefaultPolicy, "", R"(<Policy InfoClasses="x"/>)").dwResult, rcError);
    EXPECT_EQ(policy->InfoClasses(), before);
    EXPECT_TRUE(test_.RaisedAlerts().empty());

    const TCSDataPacket reply =
        Ask(rqSetDefaultPolicy, "", R"(<Policy Id="forged" InfoClasses="5"/>)");
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(reply.dwTextSize() + reply.dwDataSize(), 0u);
    EXPECT_EQ(policy->InfoClasses(), 5u);
    // The Id in the document is ignored, and the policy keeps its own.
    EXPECT_EQ(policy->ID(), id);
    const auto alerts = test_.RaisedAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].kind, taServerPolicyModified);
    EXPECT_EQ(alerts[0].account, "root");
}

TEST_F(AdminObjectsTest, ServerControlResults) {
    EXPECT_EQ(Ask(rqPauseServer).dwResult, rcOK);
    EXPECT_TRUE(test_.state.paused);
    // Pausing a paused server and continuing a running one both answer rcPaused, so the caller
    // learns that nothing changed.
    EXPECT_EQ(Ask(rqPauseServer).dwResult, rcPaused);
    EXPECT_EQ(Ask(rqContinueServer).dwResult, rcOK);
    EXPECT_FALSE(test_.state.paused);
    EXPECT_EQ(Ask(rqContinueServer).dwResult, rcPaused);
    // Any payload byte is refused before anything changes.
    EXPECT_EQ(Ask(rqPauseServer, "x").GetText(), SysErrorMessage(24));
    EXPECT_FALSE(test_.state.paused);
    EXPECT_EQ(Ask(rqShutdownServer, "", "x").GetText(), SysErrorMessage(24));
    // Checked before the valid shutdown, because a stop triggered by the refused request would
    // otherwise be hidden in the later total.
    EXPECT_EQ(lifecycle_.stops, 0);
    EXPECT_EQ(Ask(rqShutdownServer).dwResult, rcOK);
    EXPECT_EQ(Ask(rqRestartServer).dwResult, rcOK);
    EXPECT_EQ(lifecycle_.stops, 1);
    EXPECT_EQ(lifecycle_.restarts, 1);
    // Only server administrators.
    TCRVUserObject& ua = storage_->Users().Add();
    ua.SetName("ua");
    ua.SetServerRoles(srUserAdmin);
    // The login type stays the same, so the role is the one thing that can cause the refusal.
    SignIn(storage_->Users().FindByName("ua"), rqLoginServerManager);
    EXPECT_EQ(Ask(rqRestartServer).GetText(), SysErrorMessage(5));
    EXPECT_EQ(lifecycle_.restarts, 1);
}

}  // namespace
}  // namespace cv::admin_objects_test
