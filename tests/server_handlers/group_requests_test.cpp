/*
 * Checks the group requests in two ways: by calling the handlers directly, with ErrorOf turning a
 * thrown error into its code, and by sending packets through a dispatcher whose replies a
 * recording channel keeps. Both work on the one storage that the fixture fills with users and
 * groups, and the tests read names and memberships back from it. A membership is stored on the
 * member, user or group alike, as the id of the group it belongs to, so a group's member list is
 * applied by changing other objects. A test must call RouteOverTheDispatcher before its first
 * Send.
 */
#include "server/handlers/group_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_kit.h"
#include "server/store/ad_sync.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/directory_sync_action.h"
#include "server/store/entra_sync.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"
#include "support/test_client.h"

namespace cv::group_requests_test {

class GroupRequests : public ::testing::Test {
  protected:
    // Sales is administered by groupAdmin and Vault by nobody, which gives the permission test one
    // group inside that user's reach and one outside it. The accounts start with passwords only;
    // tests that need a directory account change the mode themselves.
    GroupRequests() {
        admin = AddUser("boss", srServerAdmin);
        groupAdmin = AddUser("ga", srGroupAdmin);
        ann = AddUser("ann", 0);
        bob = AddUser("bob", 0);
        sales = AddGroup("Sales");
        sales->Admins().push_back(groupAdmin->ID());
        vault = AddGroup("Vault");
    }
    std::shared_ptr<TCRVUserObject> AddUser(const std::string& name, std::uint32_t roles) {
        auto user = std::make_shared<TCRVUserObject>();
        user->SetName(name);
        user->SetServerRoles(roles);
        user->SetAuthMode(amPassword);
        test_.Storage().Users().Append(user);
        return user;
    }
    std::shared_ptr<TCRVGroupObject> AddGroup(const std::string& name) {
        auto group = std::make_shared<TCRVGroupObject>();
        group->SetName(name);
        test_.Storage().Groups().Append(group);
        return group;
    }
    // Asks the member, not the group. Users and groups share the base type, so the same check
    // serves for nested groups.
    static bool In(const TCrvAdObject& object, const std::string& groupId) {
        const auto& list = object.MemberOfGroups();
        return std::find(list.begin(), list.end(), groupId) != list.end();
    }
    // The routes over a dispatcher, asked by the server administrator from
    // another machine; each Send leaves the reply in channel_.
    void RouteOverTheDispatcher() {
        handlers_.RegisterRoutes(dispatcher_);
        context_.SetClient(std::make_shared<TUserSession>(admin), rqLoginServerManager, "boss");
        context_.PeerAddress = "10.0.0.9";
        // Taken from the settings, so the context matches the configured manager port whatever its
        // number is.
        context_.LocalPort = static_cast<std::uint16_t>(test_.settings.PortSrvMan);
    }
    void Send(std::uint32_t code, std::string_view text, std::string_view data = {},
              std::string_view data2 = {}) {
        TCSDataPacket request = test::RequestPacket(code, text, data, data2);
        // Cleared first, so that a count of one frame afterwards means exactly one reply to this
        // request.
        channel_.frames.clear();
        dispatcher_.DispatchRequest(context_, request);
    }
    // Returns 0 when the call succeeds. Only EOSError is caught; another exception escapes and
    // fails the test.
    template <class Call>
    static std::uint32_t ErrorOf(Call call) {
        try {
            call();
        } catch (const EOSError& e) {
            return e.Code();
        }
        return 0;
    }
    // The declaration order is needed: the synchronizers use the storage in test_, the handlers
    // use kit_, ad_ and entra_, and context_ points to channel_. All of them exist before the
    // constructor body adds users and groups.
    test::HandlerTestEnv test_;
    HandlerKit kit_{test_.env};
    TADSynchronizer ad_{test_.env.data};
    TCVGraphConnector graph_;
    TEntraSynchronizer entra_{test_.env.data, graph_};
    GroupRequestHandlers handlers_{test_.env, kit_, ad_, entra_, {}};
    AuditFields audit_;
    DirectoryRoundChanges round_{test_.Storage()};
    TRequestDispatcher dispatcher_{test_.env.state, test_.env.texts, &test_.env.log};
    test::RecordingChannel channel_;
    TCVContext context_{&channel_};
    std::shared_ptr<TCRVUserObject> admin, groupAdmin, ann, bob;
    std::shared_ptr<TCRVGroupObject> sales, vault;
};

TEST_F(GroupRequests, MemberListSetsMembershipsBothWays) {
    ann->AddMemberOf(sales->ID());
    // An empty list leaves every membership.
    handlers_.SaveGroup(*admin, false, sales->ID(), "<Group/>", "", audit_);
    EXPECT_TRUE(In(*ann, sales->ID()));
    // A list that omits ann takes the group from her; a group may name itself.
    handlers_.SaveGroup(*admin, false, sales->ID(), "<Group/>",
                        bob->ID() + "\r\n" + sales->ID() + "\n" + vault->ID(), audit_);
    // A list that is not empty replaces the membership as a whole: ann is dropped, and bob, Sales
    // and Vault are added. CR LF and a bare line feed are mixed on purpose within one list.
    EXPECT_FALSE(In(*ann, sales->ID()));
    EXPECT_TRUE(In(*bob, sales->ID()));
    EXPECT_TRUE(In(*sales, sales->ID()));
    EXPECT_TRUE(In(*vault, sales->ID()));
    EXPECT_EQ(audit_.objectId, sales->ID());

    // When adding, the third argument is the new group's name and the returned string is its id.
    // When changing, the same argument is the id of an existing group.
    const std::string id = handlers_.SaveGroup(*admin, true, "Support", "<Group/>", "", audit_);
    EXPECT_NE(test_.Storage().Groups().FindByID(id), nullptr);
    // The name differs from Support in case only, so 1318 shows that taken names are compared
    // without regard to case.
    EXPECT_EQ(
        ErrorOf([&] { handlers_.SaveGroup(*admin, true, "sUPPORT", "<Group/>", "", audit_); }),
        1318u);
    EXPECT_EQ(ErrorOf([&] { handlers_.SaveGroup(*admin, false, "nope", "<Group/>", "", audit_); }),
              1319u);
    // Each name is refused for its characters, not because it is taken. One literal is split after
    // \x7f because a hex escape swallows every hex digit that follows, so a 2 written directly
    // behind it would become part of the escape.
    for (const std::string bad : {"Support\t2", "Support 2 ", " Support 2",
                                  "Support\x7f"
                                  "2",
                                  "Support\xe3\x85\xa4", "Support\xe2\xa0\x80", "S\xd1\x83pport"}) {
        SCOPED_TRACE(bad);
        const std::size_t groups = test_.Storage().Groups().Count();
        EXPECT_EQ(ErrorOf([&] { handlers_.SaveGroup(*admin, true, bad, "<Group/>", "", audit_); }),
                  87u);
        // The check has to come before the group is appended, or a refused request would leave one
        // behind.
        EXPECT_EQ(test_.Storage().Groups().Count(), groups);
    }
    // Names that read alike are one name, in a new group and in a rename.
    const std::string aarhus =
        handlers_.SaveGroup(*admin, true, "\xc3\x85rhus", "<Group/>", "", audit_);
    // This spelling differs from the stored one in case and in length, seven bytes against six, so
    // comparing bytes would let it through.
    EXPECT_EQ(ErrorOf([&] {
                  handlers_.SaveGroup(*admin, true, "A\xcc\x8aRHUS", "<Group/>", "", audit_);
              }),
              1318u);
    // A rename takes the new name from the Name attribute, while the third argument still says
    // which group is meant.
    EXPECT_EQ(ErrorOf([&] {
                  handlers_.SaveGroup(*admin, false, id, "<Group Name=\"\xc3\xa5rhus\"/>", "",
                                      audit_);
              }),
              1318u);
    EXPECT_EQ(test_.Storage().Groups().FindByID(id)->Name(), "Support");
    SettingsChanges changes;
    handlers_.DeleteGroup(aarhus, audit_, changes);
    handlers_.DeleteGroup(id, audit_, changes);
    EXPECT_EQ(test_.Storage().Groups().FindByID(id), nullptr);
    // Deleting a group twice is an error with the same code as any unknown id, not a silent
    // success.
    EXPECT_EQ(ErrorOf([&] { handlers_.DeleteGroup(id, audit_, changes); }), 1319u);
}

// A name that reads as a group's in another script, form of letters or
// blank is that group's, in a new group and in a rename.
TEST_F(GroupRequests, NamesThatReadAsATakenOneAreTaken) {
    const struct {
        std::string taken, other;
    } cases[] = {
        {"ceo", "\xd1\x81\xd0\xb5\xd0\xbe"},
        {"HELLO", "\xe1\x8e\xbb\xe1\x8e\xac\xe1\x8f\x9e\xe1\x8f\x9e\xe1\x8e\xbe"},
        {"john smith", "john\xc2\xa0smith"},
        {"admin", "\xef\xbd\x81\xef\xbd\x84\xef\xbd\x8d\xef\xbd\x89\xef\xbd\x8e"},
        {"staff", "\xea\x9c\xb1\xe1\xb4\x9b\xe1\xb4\x80\xea\x9c\xb0\xea\x9c\xb0"},
    };
    // Each round deletes its group at the end, so no name is left over to collide with a later
    // case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        const std::string taken =
            handlers_.SaveGroup(*admin, true, c.taken, "<Group/>", "", audit_);
        EXPECT_EQ(
            ErrorOf([&] { handlers_.SaveGroup(*admin, true, c.other, "<Group/>", "", audit_); }),
            1318u);
        // The rename is tried on Vault, an unrelated group, whose name must be unchanged after the
        // refusal.
        EXPECT_EQ(ErrorOf([&] {
                      handlers_.SaveGroup(*admin, false, vault->ID(),
                                          "<Group Name=\"" + c.other + "\"/>", "", audit_);
                  }),
                  1318u);
        EXPECT_EQ(vault->Name(), "Vault");
        // The group itself may take the other form.
        handlers_.SaveGroup(*admin, false, taken, "<Group Name=\"" + c.other + "\"/>", "", audit_);
        // A group's own name does not count as taken when it is renamed. The new name is stored as
        // it was given, not in the folded form used for comparing.
        EXPECT_EQ(test_.Storage().Groups().FindByID(taken)->Name(), c.other);
        SettingsChanges changes;
        handlers_.DeleteGroup(taken, audit_, changes);
    }
}

TEST_F(GroupRequests, AnEmptyNameIsRefused) {
    const std::size_t before = test_.Storage().Groups().Count();
    // Covers both a missing and an empty Name attribute, so neither can stand in for the empty
    // name in the request text.
    for (const char* xml : {"<Group/>", "<Group Name=\"\"/>"}) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(ErrorOf([&] { handlers_.SaveGroup(*admin, true, "", xml, "", audit_); }), 87u);
    }
    EXPECT_EQ(test_.Storage().Groups().Count(), before);
}

TEST_F(GroupRequests, AGroupAdministratorEditsOnlyItsGroups) {
    // The request tries to put the caller into a group it does not administer. The right must be
    // checked before the member list is applied, which the look at groupAdmin's memberships
    // confirms.
    EXPECT_EQ(ErrorOf([&] {
                  handlers_.SaveGroup(*groupAdmin, false, vault->ID(), "<Group/>", groupAdmin->ID(),
                                      audit_);
              }),
              5u);
    EXPECT_FALSE(In(*groupAdmin, vault->ID()));
    EXPECT_EQ(
        ErrorOf([&] { handlers_.SaveGroup(*groupAdmin, true, "Mine", "<Group/>", "", audit_); }),
        5u);
    // Its own group: members change, but not who administers it nor where it belongs.
    ann->AddMemberOf(sales->ID());
    // One document mixes what a group administrator may change with what it may not. The name and
    // the member list take effect. The empty Admins element, which would remove groupAdmin, and
    // the membership in Vault are passed over without an error.
    handlers_.SaveGroup(*groupAdmin, false, sales->ID(),
                        "<Group Name=\"Sales2\"><Admins/><MemberOfGroups><Group Id=\"" +
                            vault->ID() + "\"/></MemberOfGroups></Group>",
                        groupAdmin->ID(), audit_);
    EXPECT_EQ(sales->Name(), "Sales2");
    EXPECT_TRUE(In(*groupAdmin, sales->ID()));
    EXPECT_FALSE(In(*ann, sales->ID()));
    // Still one administrator, so the empty Admins element was ignored and not taken as an empty
    // list.
    ASSERT_EQ(sales->Admins().size(), 1u);
    EXPECT_FALSE(In(*sales, vault->ID()));
    // The same document from a user administrator moves the group.
    handlers_.SaveGroup(
        *admin, false, sales->ID(),
        "<Group><MemberOfGroups><Group Id=\"" + vault->ID() + "\"/></MemberOfGroups></Group>", "",
        audit_);
    // Who asks decides the outcome: this membership was ignored in the earlier request and is
    // applied in this one.
    EXPECT_TRUE(In(*sales, vault->ID()));
}

TEST_F(GroupRequests, SynchronisationRefusals) {
    // The id matches no group, so it is refused with the code that changing and deleting use for
    // the same case.
    EXPECT_EQ(ErrorOf([&] { handlers_.SynchronizeGroup("nothing", audit_, round_); }), 1319u);
}

// An account is read again only from a directory the server knows; a
// refresh that cannot be made is refused with its reason, never answered as
// done.
TEST_F(GroupRequests, AUserRefreshThatCannotBeMadeIsRefusedWithItsReason) {
    RouteOverTheDispatcher();
    // Ann and bob get directory accounts whose tenant and provider are not set up on the server,
    // so each lookup fails before anything could be read. An account of another mode would end in
    // the first case's refusal instead.
    ann->SetAuthMode(amEntraId);
    ann->SetAzureId("u1");
    ann->SetTenantId("deleted-tenant");
    bob->SetAuthMode(amOidc);
    bob->SetAzureId("p1");
    const struct {
        const char* what;
        std::string id;
        std::string reason;
    } cases[] = {
        {"an account of passwords only", groupAdmin->ID(), SysErrorMessage(kErrCannotComplete)},
        {"no such account", "nobody", SysErrorMessage(kErrNoSuchUser)},
        {"a tenant the server no longer has", ann->ID(), "Invalid Tenant ID."},
        {"a provider the server does not have", bob->ID(),
         "OIDC Provider not found. Please use the Import from OIDC Wizard to update the "
         "object."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Send(rqSynchronizeUser, c.id);
        // An assertion that stops the test, because LastReply needs a frame to read.
        ASSERT_EQ(channel_.frames.size(), 1u);
        const TCSDataPacket reply = channel_.LastReply();
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_EQ(reply.GetText(), c.reason);
    }
}

TEST_F(GroupRequests, RoutesAnswerOverTheDispatcher) {
    RouteOverTheDispatcher();
    const auto ask = [&](std::uint32_t code, std::string_view text, std::string_view data = {},
                         std::string_view data2 = {}) {
        Send(code, text, data, data2);
        // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in
        // a lambda that returns the reply.
        EXPECT_EQ(channel_.frames.size(), 1u);
        return channel_.LastReply();
    };
    // For this request the text is the group's name, the first data block its document and the
    // second its member list. The reply's text is the id of the new group.
    TCSDataPacket reply = ask(rqAddGroup, "Ops", "<Group/>", ann->ID());
    EXPECT_NE(reply.dwResult, 9u) << reply.GetText();
    const auto ops = test_.Storage().Groups().FindByName("Ops");
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(reply.GetText(), ops->ID());
    EXPECT_TRUE(In(*ann, ops->ID()));
    // A refresh that cannot be made is an error with its reason, not success.
    reply = ask(rqSynchronizeGroup, ops->ID());
    EXPECT_EQ(reply.dwResult, 9u);
    // The failed refresh must have left the group in place, or this deletion would be refused too.
    reply = ask(rqDeleteGroup, ops->ID());
    EXPECT_NE(reply.dwResult, 9u) << reply.GetText();
    EXPECT_EQ(test_.Storage().Groups().FindByName("Ops"), nullptr);
}

// Stands in for the disk on each safe write, whatever the path, and reports that no space is left.
// The clients must then see the system's message for it.
int DiskFull(const std::filesystem::path&) noexcept {
    return ENOSPC;
}

// A group change refused because it could not be made durable leaves
// nothing in memory: not the group, and not the memberships its list set.
TEST_F(GroupRequests, AChangeRefusedOnAFullDiskIsNotKeptInMemory) {
    RouteOverTheDispatcher();
    // Sets the state that each round must find unchanged: ann in Sales, bob and Vault in no group.
    ann->AddMemberOf(sales->ID());
    struct Case {
        const char* name;
        std::uint32_t code;
        std::string text;
        std::string xml;
        std::string members;
    };
    // The first is refused with the whole file's write, the second with the
    // journal's, which the save between them starts.
    const std::vector<Case> cases = {
        {"a group added with a member", rqAddGroup, "Ops", "<Group/>", bob->ID()},
        {"a group renamed and its members replaced", rqModifyGroup, sales->ID(),
         "<Group Name=\"Renamed\"/>", bob->ID() + "\n" + vault->ID()},
        {"a group removed", rqDeleteGroup, sales->ID(), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSafeWriteFault(DiskFull);
        Send(c.code, c.text, c.xml, c.members);
        // Lifted before the assertions, since a failed ASSERT leaves the test at once and the
        // fault would stay on for the tests that follow. The save at the end of the round needs it
        // gone as well.
        SetSafeWriteFault(nullptr);
        ASSERT_EQ(channel_.frames.size(), 1u);
        EXPECT_EQ(channel_.LastReply().dwResult, 9u);
        EXPECT_EQ(channel_.LastReply().GetText(), "There is not enough space on the disk.");

        EXPECT_EQ(test_.Storage().Groups().FindByName("Ops"), nullptr);
        // Looked up again in the storage, because the fixture's sales pointer would keep the
        // object alive even if the group had been removed.
        const auto kept = test_.Storage().Groups().FindByID(sales->ID());
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->Name(), "Sales");
        EXPECT_TRUE(In(*ann, sales->ID()));
        EXPECT_TRUE(bob->MemberOfGroups().empty());
        EXPECT_TRUE(vault->MemberOfGroups().empty());
        // With the fault gone, this save must bring the storage back to accepting changes.
        // Otherwise the next case could be refused because of the earlier failure and prove
        // nothing about its own rollback.
        test_.env.data.AutoSave();
        ASSERT_FALSE(test_.env.data.RefusesChanges());
    }
}

}  // namespace cv::group_requests_test
