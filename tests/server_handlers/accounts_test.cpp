/*
 * Sends account requests through the dispatcher as a signed-in client would and checks both the
 * reply and what the storage holds afterwards. A test picks its actor with SignIn and sends
 * requests with Ask; the fixture provides accounts with different roles and two groups, of which
 * "ga" administers one. The re-keying of databases is replaced by RecordingKeys, which shows the
 * keys it was called with and can be made to fail. Besides rights and names, the tests cover
 * password changes, alerts, two-factor resets and changes refused on a full disk.
 */
#include "server/handlers/accounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model/policy_container.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/kdf.h"
#include "common/passfile/textcipher.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/server_data.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"
#include "support/settings_on_disk.h"

namespace cv::accounts_test {
namespace {

// The password of the accounts made by the fixture's Add; the built-in administrator has "Admin
// pass 1" instead.
constexpr std::string_view kPassword = "Old pass 41";

// Records the re-keys asked for; fails them when told to.
class RecordingKeys final : public AdminKeyChanger {
  public:
    // The passwords are ignored, as the tests compare the keys. The call is recorded before the
    // throw, so failed attempts count in calls as well.
    void ChangeAdminPassword(std::string_view, std::string_view, const TKey256& oldKey,
                             const TKey256& newKey) override {
        calls.push_back({oldKey, newKey});
        if (fail) {
            throw Exception("The database \"Vault\" could not be re-keyed.");
        }
    }
    struct Call {
        TKey256 oldKey;
        TKey256 newKey;
    };
    std::vector<Call> calls;
    // Stays in force until a test clears it, so several attempts in a row can fail.
    bool fail = false;
};

// This form of std::equal reads as many bytes from b as a has, so it relies on both spans having
// the same length.
bool AccountKeysEqual(const TKey256& a, const TKey256& b) {
    return std::equal(a.span().begin(), a.span().end(), b.span().begin());
}

// Begins with a blank so that it can be appended to other attributes. The password travels
// encrypted next to its hash, and the server refuses a pair that does not match, so both are made
// from the same text here.
std::string WithPassword(std::string_view password) {
    return " Password=\"" + EncryptText(password) + "\" PassHash=\"" + PassHashOf(password) + "\"";
}

// Attributes and children are put in as they are, without escaping: a special character has to be
// written as an entity by the caller, as in "plain&#10;x".
std::string UserXml(std::string_view attributes, std::string_view children = {}) {
    return "<User AuthMode=\"1\" " + std::string(attributes) + ">" + std::string(children) +
           "</User>";
}

std::string GroupList(const std::string& id) {
    return "<MemberOfGroups><Group Id=\"" + id + "\"/></MemberOfGroups>";
}

// The members are public because the check functions in the case tables reach them through an
// AccountsTest reference, which protected access would not allow from the test classes derived
// from it.
class AccountsTest : public ::testing::Test {
  public:
    AccountsTest() {
        storage_ = test_.data.Storage();
        // The callback supplies the built-in administrator's first password, whose hash later
        // tests expect in the storage.
        storage_->InitializeSettings([] { return SecureString("Admin pass 1"); });
        handlers_.RegisterRoutes(dispatcher_);
        Add("sa", srServerAdmin);
        Add("ua", srUserAdmin);
        Add("ua2", srUserAdmin);
        Add("ga", srGroupAdmin);
        Add("plain", 0);
        Add("member", 0);
        Add("outsider", 0);
        TCRVGroupObject& mine = storage_->Groups().Add();
        mine.SetName("mine");
        // Takes the id of "ga", so that account must have been added before the group.
        mine.Admins().push_back(Id("ga"));
        mineId_ = mine.ID();
        TCRVGroupObject& other = storage_->Groups().Add();
        other.SetName("other");
        otherId_ = other.ID();
        storage_->Users().FindByName("member")->AddMemberOf(mineId_);
    }

    // Puts the account straight into the storage, past the handlers, so neither rights nor the
    // rules for names apply. One test uses this to plant a name that a request could not add.
    void Add(const std::string& name, std::uint32_t roles) {
        TCRVUserObject& user = storage_->Users().Add();
        user.SetName(name);
        user.SetServerRoles(roles);
        user.SetAuthMode(amPassword);
        user.SetPassHash(PassHashOf(kPassword));
    }
    std::shared_ptr<TCRVUserObject> User(const std::string& name) {
        return storage_->Users().FindByName(name);
    }
    // Dereferences what User returns, so it is only for accounts that exist; User itself gives
    // null for an unknown name.
    std::string Id(const std::string& name) { return User(name)->ID(); }

    // Replaces the client of the one shared context without a login request. The console flag only
    // changes the request code the client is taken to have signed in with; the port is the
    // console's in either case, and a test that needs another sets it afterwards.
    void SignIn(const std::string& name, bool console = true) {
        context_.SetClient(std::make_shared<TUserSession>(User(name)),
                           console ? rqLoginServerManager : rqLoginWindows, name);
        context_.PeerAddress = "10.0.0.9";
        context_.LocalPort = static_cast<std::uint16_t>(test_.settings.PortSrvMan);
    }

    // The text names the target and the data carries the XML. Earlier frames are dropped first, so
    // the count proves that a request gets exactly one reply, refused or not.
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

    test::HandlerTestEnv test_;
    // Declaration order matters from here on: handlers, dispatcher and context are built from
    // members above them, and members are destroyed in reverse.
    HandlerKit kit_{test_.env};
    RecordingKeys keys_;
    AccountHandlers handlers_{test_.env, kit_, keys_};
    TRequestDispatcher dispatcher_{test_.env.state, test_.env.texts, &test_.env.log};
    test::RecordingChannel channel_;
    TCVContext context_{&channel_};
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
    std::string mineId_;
    std::string otherId_;
};

TEST_F(AccountsTest, WhoMayChangeWhom) {
    struct Case {
        const char* what;
        const char* actor;
        std::uint32_t code;
        std::string target;  // a name for add, else an account's name
        std::string xml;
        std::uint32_t error;  // 0: success
        std::function<void(AccountsTest&)> check;
    };
    // Builds a check to run after the request. The fixture comes in as an argument, so the account
    // is looked up anew and not as it was when the table was made.
    const auto rolesOf = [](const char* name, std::uint32_t roles) {
        return [name, roles](AccountsTest& t) { EXPECT_EQ(t.User(name)->ServerRoles(), roles); };
    };
    const auto passwordOf = [](const char* name, std::string_view password) {
        return [name, password](AccountsTest& t) {
            EXPECT_EQ(t.User(name)->PassHash(), PassHashOf(password));
        };
    };
    // The cases share one fixture and run in this order, so later ones rest on earlier ones:
    // "plain" still has "New pass 1" from the first case when the mismatched hashes are refused.
    // Error 0 does not mean that everything asked for was taken. Roles the actor may not grant are
    // dropped while the rest goes through: ServerRoles="11" is 1 + 2 + 8, three bits asked for,
    // and two roles remain.
    const std::vector<Case> cases = {
        {"UA changes a plain account", "ua", rqModifyUser, "plain",
         UserXml("Name=\"plain\"" + WithPassword("New pass 1")), 0,
         passwordOf("plain", "New pass 1")},
        {"UA cannot touch a server administrator", "ua", rqModifyUser, "sa",
         UserXml("Name=\"sa\"" + WithPassword("New pass 1")), 5, passwordOf("sa", kPassword)},
        {"UA cannot touch another user administrator",
         "ua",
         rqModifyUser,
         "ua2",
         UserXml("Name=\"ua2\""),
         5,
         {}},
        {"UA cannot grant roles", "ua", rqModifyUser, "plain",
         UserXml("Name=\"plain\" ServerRoles=\"2\""), 0, rolesOf("plain", 0)},
        {"UA adds an account without roles", "ua", rqAddUser, "newbie",
         UserXml("ServerRoles=\"2\""), 0, rolesOf("newbie", 0)},
        {"SA grants a role but never the built-in one", "sa", rqModifyUser, "plain",
         UserXml("Name=\"plain\" ServerRoles=\"11\""), 0,
         rolesOf("plain", srServerAdmin | srUserAdmin)},
        {"SA cannot change the built-in administrator",
         "sa",
         rqModifyUser,
         "admin",
         UserXml("Name=\"admin\""),
         1371,
         {}},
        {"GA changes an account of its group", "ga", rqModifyUser, "member",
         UserXml("Name=\"member\" Email=\"m@corp.example\"", GroupList(mineId_)), 0,
         [](AccountsTest& t) { EXPECT_EQ(t.User("member")->Email(), "m@corp.example"); }},
        {"GA cannot change an account outside its groups",
         "ga",
         rqModifyUser,
         "outsider",
         UserXml("Name=\"outsider\""),
         5,
         {}},
        {"GA cannot join a group it does not administer", "ga", rqModifyUser, "ga",
         UserXml("Name=\"ga\" ServerRoles=\"64\"", GroupList(otherId_)), 5,
         [](AccountsTest& t) { EXPECT_TRUE(t.User("ga")->MemberOfGroups().empty()); }},
        {"GA joins its own group",
         "ga",
         rqModifyUser,
         "ga",
         UserXml("Name=\"ga\" ServerRoles=\"64\"", GroupList(mineId_)),
         0,
         {}},
        {"GA cannot grant itself a role", "ga", rqModifyUser, "ga",
         UserXml("Name=\"ga\" ServerRoles=\"66\""), 0, rolesOf("ga", srGroupAdmin)},
        {"a forged id changes only the account named", "ga", rqModifyUser, "member",
         UserXml("Name=\"member\" Id=\"" + std::string(AdminUserID) + "\"" +
                     WithPassword("Forged pass 1"),
                 GroupList(mineId_)),
         0,
         [](AccountsTest& t) {
             // The XML carries the built-in administrator's id, but the account is chosen by the
             // request's text. So no re-key is asked for, the administrator's hash stays, and the
             // new password lands on "member".
             EXPECT_TRUE(t.keys_.calls.empty());
             EXPECT_EQ(t.storage_->AdminHash(), PassHashOf("Admin pass 1"));
             EXPECT_EQ(t.User("member")->PassHash(), PassHashOf("Forged pass 1"));
         }},
        {"a hash without its password", "sa", rqModifyUser, "plain",
         UserXml("Name=\"plain\" PassHash=\"" + PassHashOf("Chosen 1") + "\""), 87,
         passwordOf("plain", "New pass 1")},
        {"a hash that is not the password's", "sa", rqModifyUser, "plain",
         UserXml("Name=\"plain\" Password=\"" + EncryptText("One 1") + "\" PassHash=\"" +
                 PassHashOf("Two 2") + "\""),
         87, passwordOf("plain", "New pass 1")},
        {"a name taken in another case", "sa", rqAddUser, "PLAIN", UserXml(""), 1316, {}},
        {"a rename onto another account",
         "sa",
         rqModifyUser,
         "plain",
         UserXml("Name=\"Outsider\""),
         1316,
         {}},
        {"an unknown account", "sa", rqModifyUser, "nobody", UserXml(""), 1317, {}},
        // Names that would show as another's in every list.
        {"a control character in a new name",
         "sa",
         rqAddUser,
         std::string("admin\0x", 7),
         UserXml(""),
         87,
         {}},
        {"a tab in a new name", "sa", rqAddUser, "new\tone", UserXml(""), 87, {}},
        {"a blank after a new name", "sa", rqAddUser, "newcomer ", UserXml(""), 87, {}},
        {"a blank before a new name", "sa", rqAddUser, " newcomer", UserXml(""), 87, {}},
        {"a rename to a name with a line break", "sa", rqModifyUser, "plain",
         UserXml("Name=\"plain&#10;x\""), 87,
         [](AccountsTest& t) { EXPECT_NE(t.User("plain"), nullptr); }},
        {"inner blanks are a name's own", "sa", rqAddUser, "new comer", UserXml(""), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SignIn(c.actor);
        const bool add = c.code == rqAddUser;
        // An add names its target, other requests give an id. A name that no account has is sent
        // as it stands, which is how "nobody" becomes an unknown id.
        const std::string target = add ? c.target : (User(c.target) ? Id(c.target) : c.target);
        const TCSDataPacket reply = Ask(c.code, target, c.xml);
        if (c.error == 0) {
            ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
            // An add answers with the id of the new account, a change with the id it was sent.
            EXPECT_EQ(reply.GetText(), add ? Id(c.target) : target);
            EXPECT_EQ(reply.dwDataSize(), 0u);
        } else {
            EXPECT_EQ(reply.dwResult, rcError);
            // rfind with position 0 tests for a prefix: the reply has to begin with the system's
            // text for the error and may go on after it.
            EXPECT_EQ(reply.GetText().rfind(SysErrorMessage(c.error), 0), 0u) << reply.GetText();
        }
        if (c.check) {
            c.check(*this);
        }
    }
    // A failed add leaves no account behind.
    EXPECT_EQ(storage_->Users().FindByName("PLAIN")->ID(), Id("plain"));
}

// The wire's additions and renames read names as people do: names that read
// alike are one, and a name that passes for another's is none.
TEST_F(AccountsTest, NamesThatReadAlikeAreOneName) {
    SignIn("sa");
    ASSERT_EQ(Ask(rqAddUser, "Jos\xc3\xa9", UserXml("")).dwResult, rcOK);
    // Kept from before the rules: still changed as it is.
    Add("old\xe3\x85\xa4", 0);
    const struct {
        const char* what;
        std::string name;
        std::uint32_t error;
    } cases[] = {
        {"the name decomposed, in capitals", "JOSE\xcc\x81", 1316},
        {"a Hangul filler", "new\xe3\x85\xa4", 87},
        {"a blank Braille pattern at the end", "new\xe2\xa0\x80", 87},
        {"a variation selector", "new\xef\xb8\x8f", 87},
        {"a Cyrillic letter among Latin ones", "n\xd0\xb5w", 87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Accepts any details after the error's text, like the table test above.
        const auto refused = [&](const TCSDataPacket& reply) {
            EXPECT_EQ(reply.dwResult, rcError);
            EXPECT_EQ(reply.GetText().rfind(SysErrorMessage(c.error), 0), 0u) << reply.GetText();
        };
        // Each name is tried both as a new account and as a new name for "plain", as the two
        // requests have to follow the same rules.
        refused(Ask(rqAddUser, c.name, UserXml("")));
        refused(Ask(rqModifyUser, Id("plain"), UserXml("Name=\"" + c.name + "\"")));
    }
    EXPECT_EQ(User("plain")->Name(), "plain");
    // Looked up with a small j but stored with a capital one: the lookup ignores case, and the
    // refused spellings left the stored name alone.
    EXPECT_EQ(User("jos\xc3\xa9")->Name(), "Jos\xc3\xa9");
    // The request repeats the name the account already has, so the rules for new names do not get
    // in the way of changing its description. The same character in a new name was refused above.
    const TCSDataPacket kept = Ask(rqModifyUser, Id("old\xe3\x85\xa4"),
                                   UserXml("Name=\"old\xe3\x85\xa4\" Description=\"d\""));
    EXPECT_EQ(kept.dwResult, rcOK) << kept.GetText();
}

// A name that reads as an account's in another script, form of letters or
// blank is that account's, over the wire's additions and renames.
TEST_F(AccountsTest, NamesThatReadAsATakenOneAreTaken) {
    SignIn("sa");
    const struct {
        std::string taken, other;
    } cases[] = {
        {"ceo", "\xd1\x81\xd0\xb5\xd0\xbe"},
        {"HELLO", "\xe1\x8e\xbb\xe1\x8e\xac\xe1\x8f\x9e\xe1\x8f\x9e\xe1\x8e\xbe"},
        {"john smith", "john\xe3\x80\x80smith"},
        {"admin",
         "\xf0\x9d\x96\xba\xf0\x9d\x96\xbd\xf0\x9d\x97\x86\xf0\x9d\x97\x82\xf0\x9d\x97\x87"},
        {"root", "\xca\x80\xe1\xb4\x8f\xe1\xb4\x8f\xe1\xb4\x9b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        // "admin" exists from the start; the other names are added on their first use.
        if (User(c.taken) == nullptr) {
            ASSERT_EQ(Ask(rqAddUser, c.taken, UserXml("")).dwResult, rcOK);
        }
        // Both requests are sent while the list is being built, so the add and the rename are over
        // before the first reply is checked.
        for (const TCSDataPacket& reply :
             {Ask(rqAddUser, c.other, UserXml("")),
              Ask(rqModifyUser, Id("plain"), UserXml("Name=\"" + c.other + "\""))}) {
            EXPECT_EQ(reply.dwResult, rcError);
            EXPECT_EQ(reply.GetText().rfind(SysErrorMessage(1316), 0), 0u) << reply.GetText();
        }
        EXPECT_EQ(User("plain")->Name(), "plain");
        EXPECT_EQ(User(c.taken)->Name(), c.taken);
    }
}

TEST_F(AccountsTest, TheBuiltInAdministratorsPasswordReKeysOnlyWhenItChanged) {
    SignIn("admin");
    const std::string admin(AdminUserID);
    // A copy, as the storage's own key is replaced further down and the old one is needed for
    // comparison.
    const TKey256 oldKey = storage_->AdminKey();

    // Without a password in the request nothing is re-keyed. The reply is OK, yet the request to
    // disable the built-in administrator has no effect and its role stays.
    ASSERT_EQ(Ask(rqModifyUser, admin, UserXml("Name=\"admin\" Disabled=\"1\"")).dwResult, rcOK);
    EXPECT_TRUE(keys_.calls.empty());
    EXPECT_FALSE(User("admin")->Disabled());
    EXPECT_NE(User("admin")->ServerRoles() & srSuperAdmin, 0u);

    // A failed re-key keeps the password, the hash and the administrator key.
    keys_.fail = true;
    TCSDataPacket reply =
        Ask(rqModifyUser, admin, UserXml("Name=\"admin\"" + WithPassword("Next admin 2")));
    EXPECT_EQ(reply.dwResult, rcError);
    EXPECT_EQ(reply.GetText(), "The database \"Vault\" could not be re-keyed.");
    // The re-key was attempted, so the refusal came from there; the checks below show that nothing
    // was stored ahead of its success.
    ASSERT_EQ(keys_.calls.size(), 1u);
    EXPECT_EQ(storage_->AdminHash(), PassHashOf("Admin pass 1"));
    EXPECT_EQ(User("admin")->PassHash(), PassHashOf("Admin pass 1"));
    EXPECT_TRUE(AccountKeysEqual(storage_->AdminKey(), oldKey));

    // The file of a first password the server made outlives a failed change
    // only.
    const std::filesystem::path firstPassword = test_.data.DataFolder() / kInitialAdminPasswordFile;
    // The test writes the file itself, and its folder may not exist yet.
    std::filesystem::create_directories(firstPassword.parent_path());
    std::ofstream(firstPassword) << "Admin pass 1\n";
    // A second failed attempt, now with the file in place: the password it holds is still valid,
    // so the file has to stay.
    ASSERT_EQ(
        Ask(rqModifyUser, admin, UserXml("Name=\"admin\"" + WithPassword("Next admin 2"))).dwResult,
        rcError);
    EXPECT_TRUE(std::filesystem::exists(firstPassword));

    keys_.fail = false;
    // Earlier steps may have logged events, so the count is taken here and exactly one more is
    // expected: the one that names the removed file.
    const std::size_t eventsBefore = test_.events.Entries().size();
    reply = Ask(rqModifyUser, admin, UserXml("Name=\"admin\"" + WithPassword("Next admin 2")));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_FALSE(std::filesystem::exists(firstPassword));
    const auto events = test_.events.Entries();
    ASSERT_EQ(events.size(), eventsBefore + 1);
    EXPECT_EQ(events.back().type, EventType::Information);
    EXPECT_NE(events.back().text.find(firstPassword.string()), std::string::npos)
        << events.back().text;
    // Two failed attempts and the one that succeeded, which is therefore at index 2.
    ASSERT_EQ(keys_.calls.size(), 3u);
    // Derived from the new password on its own, so the keys below are compared with a value that
    // does not come from the storage.
    const TKey256 newKey =
        DeriveFileKey("Next admin 2", nullptr, kdfLMD, {}, kDefaultKDFIterations);
    // The old key is still the first one, so the two failures did not move it.
    EXPECT_TRUE(AccountKeysEqual(keys_.calls[2].oldKey, oldKey));
    EXPECT_TRUE(AccountKeysEqual(keys_.calls[2].newKey, newKey));
    // The new password has to arrive everywhere it is kept: the storage's administrator key and
    // hash, the account's key, the policy container's token and the backup client's hash. One left
    // behind would still go by the old password.
    EXPECT_TRUE(AccountKeysEqual(storage_->AdminKey(), newKey));
    EXPECT_EQ(storage_->AdminHash(), PassHashOf("Next admin 2"));
    EXPECT_TRUE(AccountKeysEqual(User("admin")->Key(), newKey));
    EXPECT_EQ(test_.data.PolicyContainer()->Token, PassHashOf("Next admin 2"));
    EXPECT_EQ(storage_->BackupClient()->PassHash(), PassHashOf("Next admin 2"));
}

TEST_F(AccountsTest, AlertsFollowOnlyChangesThatSucceeded) {
    // Watching and mail are set up before the first request, so the empty list after the refusals
    // means that none of them raised an alert.
    test_.WatchAlerts({taUserAdded, taUserModified, taUserDeleted});
    test_.StartMail();
    SignIn("ua");
    // Three different refusals: a name taken in another case, XML that breaks off, and a target
    // that a user administrator may not change.
    EXPECT_EQ(Ask(rqAddUser, "Plain", UserXml("")).dwResult, rcError);
    EXPECT_EQ(Ask(rqModifyUser, Id("plain"), "<User").dwResult, rcError);
    EXPECT_EQ(Ask(rqModifyUser, Id("sa"), UserXml("Name=\"sa\"")).dwResult, rcError);
    EXPECT_TRUE(test_.RaisedAlerts().empty());

    ASSERT_EQ(Ask(rqAddUser, "newbie", UserXml("")).dwResult, rcOK);
    ASSERT_EQ(Ask(rqModifyUser, Id("newbie"), UserXml("Name=\"newbie\"")).dwResult, rcOK);
    ASSERT_EQ(Ask(rqDeleteUser, Id("newbie")).dwResult, rcOK);
    // The alerts are expected in the order of the requests, and the account they give is the one
    // that acted, not the one that was changed.
    const auto alerts = test_.RaisedAlerts();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0].kind, taUserAdded);
    EXPECT_EQ(alerts[0].message, "New user \"newbie\" has been added.");
    EXPECT_EQ(alerts[0].account, "ua");
    EXPECT_EQ(alerts[1].kind, taUserModified);
    EXPECT_EQ(alerts[2].kind, taUserDeleted);
}

TEST_F(AccountsTest, UserAdministrationNeedsTheConsolePort) {
    SignIn("sa");
    // "sa" has the right to add accounts, so the port one above the console's is the only reason
    // left for the refusal.
    context_.LocalPort = static_cast<std::uint16_t>(test_.settings.PortSrvMan + 1);
    const TCSDataPacket reply = Ask(rqAddUser, "newbie", UserXml(""));
    EXPECT_EQ(reply.dwResult, rcError);
    EXPECT_EQ(User("newbie"), nullptr);
}

TEST_F(AccountsTest, ChangeOwnPassword) {
    // Two failed tries disable an account in this test.
    test_.settings.UserFailedLogins = 2;
    // The request's format: the old and the new password, encrypted one by one and joined by a
    // line break.
    const auto text = [](std::string_view oldPassword, std::string_view newPassword) {
        return EncryptText(oldPassword) + "\n" + EncryptText(newPassword);
    };
    SignIn("plain", false);
    // The second line is missing, so there is no new password and the request is refused.
    TCSDataPacket reply = Ask(rqChangePassword, EncryptText(kPassword));
    EXPECT_EQ(reply.dwResult, rcFailed);
    EXPECT_EQ(reply.GetText(), SysErrorMessage(1323));

    reply = Ask(rqChangePassword, text("Wrong 1", "New pass 2"));
    EXPECT_EQ(reply.dwResult, rcFailed);
    EXPECT_EQ(reply.GetText(), SysErrorMessage(1323));
    // Just the wrong password counted; the incomplete request before it did not.
    EXPECT_EQ(User("plain")->FailedAttempts(), 1);

    // Gives the account a stored password, so that the check below can see the change empty it.
    User("plain")->SetPassword("Stored old");
    reply = Ask(rqChangePassword, text(kPassword, "New pass 2"));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(reply.dwTextSize(), 0u);
    const auto plain = User("plain");
    EXPECT_EQ(plain->PassHash(), PassHashOf("New pass 2"));
    EXPECT_TRUE(AccountKeysEqual(
        plain->Key(), DeriveFileKey("New pass 2", nullptr, kdfLMD, {}, kDefaultKDFIterations)));
    EXPECT_TRUE(plain->StoredPassword().empty());
    // The success cleared the one failed try, so the loop below starts at 0 and needs both of its
    // guesses to reach the limit of 2.
    EXPECT_EQ(plain->FailedAttempts(), 0);

    // Guessing from a live session disables the account like sign-ins do.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Ask(rqChangePassword, text("Guess 1", "X 1")).dwResult, rcFailed);
    }
    EXPECT_TRUE(plain->Disabled());
    // On disk before the refusals are answered: a kill gives no tries back.
    const auto onDisk = test::SettingsOnDisk(test_.data.DataFolder())->Users().FindByName("plain");
    ASSERT_NE(onDisk, nullptr);
    EXPECT_TRUE(onDisk->Disabled());
    EXPECT_EQ(onDisk->FailedAttempts(), 2);

    // Adds an account, applies the restriction and asks with the right old password, so that only
    // the restriction can be the reason. Such a refusal answers rcError, while a wrong password
    // answers rcFailed.
    const auto restricted = [&](const char* name, const std::function<void(TCRVUserObject&)>& set) {
        Add(name, 0);
        set(*User(name));
        SignIn(name, false);
        reply = Ask(rqChangePassword, text(kPassword, "New pass 3"));
        EXPECT_EQ(reply.dwResult, rcError) << name;
        EXPECT_EQ(reply.GetText(), SysErrorMessage(1327)) << name;
    };
    restricted("fixed", [](TCRVUserObject& u) { u.SetCannotChangePass(true); });
    restricted("directory", [](TCRVUserObject& u) { u.SetAuthMode(0); });
    // The built-in administrator is refused here although the old password is right; its password
    // changes through rqModifyUser, which re-keys the databases as well.
    SignIn("admin");
    EXPECT_EQ(Ask(rqChangePassword, text("Admin pass 1", "New pass 3")).GetText(),
              SysErrorMessage(1327));
}

TEST_F(AccountsTest, DeleteDisconnectAndResetTwoFactor) {
    // Sets everything a reset has to clear, as checks on an account that never had them would
    // prove nothing.
    User("plain")->TwoFactorTokens().Add().SetValue("device-token");
    User("plain")->SetTwoFactorSecretActivated(true);
    User("plain")->SetFido2CredentialId("cred");
    // Copied into a string of its own, as the reset replaces the secret and the old one is
    // compared afterwards.
    const std::string oldSecret(User("plain")->TwoFactorSecret());
    User("plain")->CurrentFiles().push_back("Vault");

    SignIn("ua");
    // A user administrator may not reset a server administrator's second factor, but may do so for
    // an account without roles.
    EXPECT_EQ(Ask(rqResetTwoFactor, Id("sa")).dwResult, rcError);
    ASSERT_EQ(Ask(rqResetTwoFactor, Id("plain")).dwResult, rcOK);
    const auto plain = User("plain");
    EXPECT_EQ(plain->TwoFactorTokens().Count(), 0u);
    EXPECT_FALSE(plain->TwoFactorSecretActivated());
    EXPECT_TRUE(plain->Fido2CredentialId().empty());
    // The secret is replaced and not just switched off, so a device set up with the old one no
    // longer matches.
    EXPECT_NE(plain->TwoFactorSecret(), oldSecret);

    const TCSDataPacket reply = Ask(rqDisconnectUser, Id("plain"));
    ASSERT_EQ(reply.dwResult, rcOK);
    EXPECT_EQ(reply.GetText(), Id("plain"));
    // Disconnecting empties the account's list of open files, filled at the start of the test.
    EXPECT_TRUE(plain->CurrentFiles().empty());

    // The refusals differ: a target beyond the actor's rights, the built-in administrator, which
    // has an error text of its own, and an id that no account has.
    EXPECT_EQ(Ask(rqDeleteUser, Id("sa")).dwResult, rcError);
    EXPECT_EQ(Ask(rqDeleteUser, std::string(AdminUserID)).GetText(), SysErrorMessage(1371));
    EXPECT_EQ(Ask(rqDeleteUser, "no-such-id").GetText(), SysErrorMessage(1317));
    ASSERT_EQ(Ask(rqDeleteUser, Id("plain")).dwResult, rcOK);
    EXPECT_EQ(User("plain"), nullptr);
    EXPECT_NE(test_.LastAuditLine().find("plain"), std::string::npos);
}

// Stands in for a full disk. The path is ignored, so while this is installed it reports ENOSPC for
// whichever file is asked about.
int DiskFull(const std::filesystem::path&) noexcept {
    return ENOSPC;
}

// A change refused because it could not be made durable leaves nothing in
// memory either: no account listed or served that a restart would not have.
TEST_F(AccountsTest, AChangeRefusedOnAFullDiskIsNotKeptInMemory) {
    struct Case {
        const char* name;
        std::uint32_t code;
        // A function and not a string, because a target's id has to be looked up in the fixture
        // when the request is sent.
        std::function<std::string(AccountsTest&)> text;
        std::string xml;
        std::function<void(AccountsTest&)> unchanged;
    };
    const std::vector<Case> cases = {
        {"an account added", rqAddUser, [](AccountsTest&) { return std::string("refused"); },
         UserXml(WithPassword("Refused pass 1")),
         [](AccountsTest& t) { EXPECT_EQ(t.User("refused"), nullptr); }},
        {"an account changed", rqModifyUser, [](AccountsTest& t) { return t.Id("plain"); },
         UserXml("Name=\"plain\" Email=\"refused@corp.example\" FullName=\"Refused\""),
         [](AccountsTest& t) {
             EXPECT_EQ(t.User("plain")->Email(), "");
             EXPECT_EQ(t.User("plain")->FullName(), "");
         }},
        {"an account renamed", rqModifyUser, [](AccountsTest& t) { return t.Id("member"); },
         UserXml("Name=\"renamed\"", GroupList(mineId_)),
         [](AccountsTest& t) {
             // A half-undone rename would show here: the new name must be unknown, the old one
             // must be found, and the account must still be in its group.
             EXPECT_EQ(t.User("renamed"), nullptr);
             ASSERT_NE(t.User("member"), nullptr);
             EXPECT_EQ(t.User("member")->MemberOfGroups(), std::vector<std::string>{t.mineId_});
         }},
        {"an account removed", rqDeleteUser, [](AccountsTest& t) { return t.Id("plain"); }, "",
         [](AccountsTest& t) { EXPECT_NE(t.User("plain"), nullptr); }},
    };
    SignIn("sa");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is in force for the one request only; it is removed before the checks and
        // before the save below, which has to succeed.
        SetSafeWriteFault(DiskFull);
        const TCSDataPacket reply = Ask(c.code, c.text(*this), c.xml);
        SetSafeWriteFault(nullptr);
        EXPECT_NE(reply.dwResult, rcOK);
        EXPECT_EQ(reply.GetText(), "There is not enough space on the disk.");
        c.unchanged(*this);
        // Space again: a round of saves takes changes again.
        test_.data.AutoSave();
        // After a failed save the store may go on refusing changes, and the next case would then
        // fail for the wrong reason; so the loop stops here if it still does.
        ASSERT_FALSE(test_.data.RefusesChanges());
    }
}

}  // namespace
}  // namespace cv::accounts_test
