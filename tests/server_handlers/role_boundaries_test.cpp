// What each delegated administrator may change of whom, driven through the
// account and group requests as a console sends them: the account's whole
// document as the users view gives it, with one change.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/model/groups.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/oidc/graph_connector.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/textcipher.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/syserror.h"
#include "server/handlers/accounts.h"
#include "server/handlers/group_requests.h"
#include "server/handlers/handler_kit.h"
#include "server/store/ad_sync.h"
#include "server/store/entra_sync.h"
#include "support/handler_test_env.h"
#include "support/manager_console.h"

namespace cv::role_boundaries_test {
namespace {

// It differs from the password every account starts with, so comparing hashes shows whether a
// change took effect.
constexpr std::string_view kNewPassword = "Taken over 9";

// The account handlers need a key changer to be constructed. This one accepts the call and does
// nothing, so no keys are touched in these tests.
class NoReKeys final : public AdminKeyChanger {
  public:
    void ChangeAdminPassword(std::string_view, std::string_view, const TKey256&,
                             const TKey256&) override {}
};

// A server with an account of each role. Groups: "team", administered by
// "ga", holds "member", "teamDba" and the group "sub"; "sub" holds "subUser";
// "vault" holds "vaultUser" and is nobody's to administer.
class World {
  public:
    World() {
        // This runs before the accounts are added. The loop below creates none called "admin", so
        // the built-in administrator that WhoDisconnectsWhom looks up has to come from here.
        test_.Storage().InitializeSettings([] { return SecureString("Admin pass 1"); });
        accounts_.RegisterRoutes(console_.Dispatcher());
        groups_.RegisterRoutes(console_.Dispatcher());
        for (const auto& [name, roles] :
             std::vector<std::pair<std::string, std::uint32_t>>{{"sa", srServerAdmin},
                                                                {"ua", srUserAdmin},
                                                                {"ga", srGroupAdmin},
                                                                {"dba", srDBAdmin},
                                                                {"teamDba", srDBAdmin},
                                                                {"member", 0},
                                                                {"subUser", 0},
                                                                {"outsider", 0},
                                                                {"vaultUser", 0}}) {
            TCRVUserObject& user = test_.Storage().Users().Add();
            user.SetName(name);
            user.SetServerRoles(roles);
            // Every account starts with a known password, mail address and activated second
            // factor. A test can then tell a field that was changed from one that was left alone.
            user.SetAuthMode(amPassword);
            user.SetPassHash(PassHashOf("Own pass 1"));
            user.SetEmail(name + "@corp.example");
            user.SetTwoFactorSecretActivated(true);
        }
        for (const char* name : {"team", "sub", "vault"}) {
            test_.Storage().Groups().Add().SetName(name);
        }
        // This is the one administrator entry set up here. "sub" gets none of its own, so whatever
        // "ga" may do there comes from "sub" being a member of "team".
        Group("team")->Admins().push_back(User("ga")->ID());
        for (const char* name : {"member", "teamDba"}) {
            // Membership is written on the member, account or group alike, and not on the group.
            // That is why In reads the member's own list.
            User(name)->AddMemberOf(Group("team")->ID());
        }
        Group("sub")->AddMemberOf(Group("team")->ID());
        User("subUser")->AddMemberOf(Group("sub")->ID());
        User("vaultUser")->AddMemberOf(Group("vault")->ID());
    }

    std::shared_ptr<TCRVUserObject> User(const std::string& name) {
        return test_.Storage().Users().FindByName(name);
    }
    std::shared_ptr<TCRVGroupObject> Group(const std::string& name) {
        return test_.Storage().Groups().FindByName(name);
    }
    // Tells whether the object is a direct member of the group: "subUser" is in "sub" but not in
    // "team". The name is tried as an account first and as a group second, so accounts and groups
    // must not share names, and a name that is neither would dereference null.
    bool In(const std::string& object, const std::string& group) {
        const auto user = User(object);
        // The cast to the common base gives both branches of the conditional one type, so the
        // reference binds to the real object.
        const TCrvAdObject& member = user ? static_cast<TCrvAdObject&>(*user) : *Group(object);
        const auto& list = member.MemberOfGroups();
        return std::any_of(list.begin(), list.end(),
                           [&](const std::string& id) { return id == Group(group)->ID(); });
    }

    // The account's document as the users view shows it, edited.
    std::string UserDocument(const std::string& name,
                             const std::function<void(pugi::xml_node)>& edit) {
        pugi::xml_document document;
        pugi::xml_node node = document.append_child("User");
        // The edit is applied after the view has been written, so everything the edit does not
        // touch goes back to the server just as the view showed it.
        User(name)->SaveViewToXML(node);
        edit(node);
        std::ostringstream text;
        document.save(text, "", pugi::format_raw);
        return text.str();
    }
    // The group's document goes back unedited. A test changes the members through the separate
    // list in the second data block.
    std::string GroupDocument(const std::string& name) {
        pugi::xml_document document;
        Group(name)->SaveToXML(document.append_child("Group"));
        std::ostringstream text;
        document.save(text, "", pugi::format_raw);
        return text.str();
    }

    TCSDataPacket Ask(const std::string& actor, std::uint32_t code, std::string_view text,
                      std::string_view data = {}, std::string_view data2 = {}) {
        // Signs in before every request, so consecutive calls on one World may use different
        // actors.
        console_.SignIn(User(actor), actor);
        return console_.Ask(code, text, data, data2);
    }

  private:
    // Order matters: the kit and handlers are built from test_, entra_ needs graph_, and groups_
    // needs both synchronizers. console_ comes last, so it is destroyed before the handlers that
    // its dispatcher routes to. All of them exist when the constructor's body registers the
    // routes.
    test::HandlerTestEnv test_;
    HandlerKit kit_{test_.env};
    NoReKeys keys_;
    AccountHandlers accounts_{test_.env, kit_, keys_};
    TADSynchronizer ad_{test_.env.data};
    TCVGraphConnector graph_;
    TEntraSynchronizer entra_{test_.env.data, graph_};
    GroupRequestHandlers groups_{test_.env, kit_, ad_, entra_, {}};
    test::ManagerConsole console_{test_.env};
};

using Edit = std::function<void(pugi::xml_node)>;

// Removing the attribute before appending it leaves exactly one, whether or not the view had
// written it. The value is captured as a copy but the name as a pointer, so the name has to be a
// string literal or something that lives as long.
Edit SetAttr(const char* name, std::string value) {
    return [name, value](pugi::xml_node node) {
        node.remove_attribute(name);
        node.append_attribute(name).set_value(value.c_str());
    };
}

// Sets the encrypted password and its hash together, so that the two agree in the document sent.
// passwordTaken later compares the hash, which relies on PassHashOf giving the same result for the
// same text.
Edit NewPassword() {
    return [](pugi::xml_node node) {
        SetAttr("Password", EncryptText(kNewPassword))(node);
        SetAttr("PassHash", PassHashOf(kNewPassword))(node);
    };
}

TEST(RoleBoundaries, WhoChangesWhoseCredentialsAndMemberships) {
    // A row is either an account edit or a member list. An empty edit selects the group request,
    // and then the target names a group.
    struct Case {
        const char* what;
        const char* actor;
        const char* target;  // an account, or a group for a member list
        // An account's document edit, or the member list (names) of the group.
        Edit edit;
        std::vector<std::string> members;
        bool allowed;
        // Whether the change took effect.
        std::function<bool(World&, const std::string&)> done;
    };
    const auto passwordTaken = [](World& w, const std::string& name) {
        return w.User(name)->PassHash() == PassHashOf(kNewPassword);
    };
    // Builds a check from an expected text and a reader of one field. Modes are turned into text
    // first, so attrIs("5", authMode) holds once AuthMode() is 5.
    const auto attrIs = [](std::string value, auto read) {
        return [value, read](World& w, const std::string& name) {
            return read(*w.User(name)) == value;
        };
    };
    const auto email = [](const TCRVUserObject& u) { return u.Email(); };
    const auto upn = [](const TCRVUserObject& u) { return u.Upn(); };
    const auto fullName = [](const TCRVUserObject& u) { return u.FullName(); };
    const auto mode = [](const TCRVUserObject& u) { return std::to_string(u.TwoFactorMode()); };
    const auto authMode = [](const TCRVUserObject& u) { return std::to_string(u.AuthMode()); };
    // These checks ignore the target they are handed and use the captured names, because in a
    // member row the object that moves is not the target.
    const auto joined = [](std::string object, std::string group) {
        return [object, group](World& w, const std::string&) { return w.In(object, group); };
    };
    const auto left = [](std::string object, std::string group) {
        return [object, group](World& w, const std::string&) { return !w.In(object, group); };
    };
    // A member list replaces the old one: leaving out "member" is how that row drops it. The
    // refused lists keep all present members and add a single name, so the refusal can only be
    // about that name or the group itself. "member" may be put into "sub" because "ga" already
    // reaches it through "team".
    const std::vector<Case> cases = {
        // A user administrator keeps plain accounts, and a role holder's
        // other fields, but not a role holder's credentials.
        {"UA: a plain account's password",
         "ua",
         "outsider",
         NewPassword(),
         {},
         true,
         passwordTaken},
        {"UA: a database administrator's password",
         "ua",
         "dba",
         NewPassword(),
         {},
         false,
         passwordTaken},
        {"UA: a database administrator's mail for codes",
         "ua",
         "dba",
         SetAttr("Email", "ua@corp.example"),
         {},
         false,
         attrIs("ua@corp.example", email)},
        {"UA: a database administrator's directory name",
         "ua",
         "dba",
         SetAttr("Upn", "ua@CORP.EXAMPLE"),
         {},
         false,
         attrIs("ua@CORP.EXAMPLE", upn)},
        {"UA: a database administrator's sign-in kinds",
         "ua",
         "dba",
         SetAttr("AuthMode", "5"),
         {},
         false,
         attrIs("5", authMode)},
        {"UA: a database administrator's second factor",
         "ua",
         "dba",
         SetAttr("TwoFactorMode", "1"),
         {},
         false,
         attrIs("1", mode)},
        {"UA: a database administrator's full name",
         "ua",
         "dba",
         SetAttr("FullName", "Dee Bea"),
         {},
         true,
         attrIs("Dee Bea", fullName)},
        {"UA: a group administrator's password",
         "ua",
         "ga",
         NewPassword(),
         {},
         false,
         passwordTaken},
        {"SA: a database administrator's password",
         "sa",
         "dba",
         NewPassword(),
         {},
         true,
         passwordTaken},
        // A group administrator: plain accounts of its groups only.
        {"GA: a plain member's password", "ga", "member", NewPassword(), {}, true, passwordTaken},
        {"GA: a plain member of a nested group",
         "ga",
         "subUser",
         NewPassword(),
         {},
         true,
         passwordTaken},
        {"GA: a database administrator of its group",
         "ga",
         "teamDba",
         NewPassword(),
         {},
         false,
         passwordTaken},
        {"GA: an account outside its groups",
         "ga",
         "outsider",
         NewPassword(),
         {},
         false,
         passwordTaken},
        {"GA: its own password without the old one",
         "ga",
         "ga",
         NewPassword(),
         {},
         false,
         passwordTaken},
        // Member lists reach only what the group administrator had.
        {"GA: lists an outside account",
         "ga",
         "team",
         {},
         {"member", "teamDba", "sub", "outsider"},
         false,
         joined("outsider", "team")},
        {"GA: lists another group",
         "ga",
         "team",
         {},
         {"member", "teamDba", "sub", "vault"},
         false,
         joined("vault", "team")},
        {"GA: lists an outside account in a nested group",
         "ga",
         "sub",
         {},
         {"subUser", "vaultUser"},
         false,
         joined("vaultUser", "sub")},
        {"GA: lists a member of one of its groups in another",
         "ga",
         "sub",
         {},
         {"subUser", "member"},
         true,
         joined("member", "sub")},
        {"GA: lists itself",
         "ga",
         "team",
         {},
         {"member", "teamDba", "sub", "ga"},
         true,
         joined("ga", "team")},
        {"GA: drops a member", "ga", "team", {}, {"teamDba", "sub"}, true, left("member", "team")},
        {"GA: a group it does not administer",
         "ga",
         "vault",
         {},
         {"vaultUser", "ga"},
         false,
         joined("ga", "vault")},
        {"UA: lists any account",
         "ua",
         "team",
         {},
         {"member", "teamDba", "sub", "outsider"},
         true,
         joined("outsider", "team")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets a server of its own, since an allowed change would otherwise alter the
        // accounts and groups that later rows start from.
        World world;
        TCSDataPacket reply;
        // An empty std::function tests as false, which is what the {} in the member rows relies
        // on.
        if (c.edit) {
            reply = world.Ask(c.actor, rqModifyUser, world.User(c.target)->ID(),
                              world.UserDocument(c.target, c.edit));
        } else {
            std::string list;
            for (const std::string& name : c.members) {
                const auto user = world.User(name);
                // Each name becomes the ID of the account, or of the group if there is no such
                // account. Every ID is followed by a line break, the last one too.
                list += (user ? user->ID() : world.Group(name)->ID()) + "\n";
            }
            reply = world.Ask(c.actor, rqModifyGroup, world.Group(c.target)->ID(),
                              world.GroupDocument(c.target), list);
        }
        if (c.allowed) {
            EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        } else {
            EXPECT_EQ(reply.dwResult, rcError);
            // Only the start of the reply is compared, so the server may add details after the
            // text of error 5.
            EXPECT_EQ(reply.GetText().rfind(SysErrorMessage(5), 0), 0u) << reply.GetText();
        }
        // The reply alone is not believed: an allowed change must show in the storage, and a
        // refused one must have left no trace there.
        EXPECT_EQ(c.done(world, c.target), c.allowed);
    }
}

// A reset takes effect on the sign-in as a new password does, so the limits are those of the table
// above: "ua" reaches a plain account but not "dba", and "sa" reaches both kinds.
TEST(RoleBoundaries, ASecondFactorIsResetOnlyWhereCredentialsMayChange) {
    for (const auto& [actor, target, allowed] :
         std::vector<std::tuple<std::string, std::string, bool>>{
             {"ua", "outsider", true}, {"ua", "dba", false}, {"sa", "dba", true}}) {
        SCOPED_TRACE(actor + " resets " + target);
        World world;
        const TCSDataPacket reply = world.Ask(actor, rqResetTwoFactor, world.User(target)->ID());
        EXPECT_EQ(reply.dwResult, allowed ? rcOK : rcError) << reply.GetText();
        // World activates the second factor for every account, so a flag that is still set shows
        // that the reset did not happen.
        EXPECT_EQ(world.User(target)->TwoFactorSecretActivated(), !allowed);
    }
}

// Disconnecting is changing: a user administrator disconnects neither the
// built-in administrator nor a server or user administrator.
TEST(RoleBoundaries, WhoDisconnectsWhom) {
    // The line runs differently here than for credentials: "ua" may disconnect "dba" although it
    // may not set its password. "ua" is refused on itself because it is a user administrator.
    for (const auto& [actor, target, allowed] :
         std::vector<std::tuple<std::string, std::string, bool>>{{"ua", "outsider", true},
                                                                 {"ua", "dba", true},
                                                                 {"ua", "admin", false},
                                                                 {"ua", "sa", false},
                                                                 {"ua", "ua", false},
                                                                 {"sa", "admin", true},
                                                                 {"sa", "ua", true}}) {
        SCOPED_TRACE(actor + " disconnects " + target);
        World world;
        // Stops the test if the name finds no account, above all "admin", which World does not add
        // by name. The next line would dereference null.
        ASSERT_NE(world.User(target), nullptr);
        // Gives the account an open file, so that an empty list afterwards is the work of the
        // request.
        world.User(target)->CurrentFiles() = {"Team.crvx=46000"};
        const TCSDataPacket reply = world.Ask(actor, rqDisconnectUser, world.User(target)->ID());
        EXPECT_EQ(reply.dwResult, allowed ? rcOK : rcError) << reply.GetText();
        EXPECT_EQ(world.User(target)->CurrentFiles().empty(), allowed);
    }
}

}  // namespace
}  // namespace cv::role_boundaries_test
