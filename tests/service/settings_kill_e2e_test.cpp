// Each kind of answered settings change, followed at once by a kill, survives
// on one server and on a principal with its mirror: accounts, second factors,
// shared links, groups, databases, permissions, policies, alerts, tenants and
// identity providers.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/otpauth.h"
#include "common/model/policies.h"
#include "common/model/users.h"
#include "common/passfile/entry.h"
#include "common/passfile/passfile_file.h"
#include "common/passfile/textcipher.h"
#include "platform/stream.h"
#include "server/store/shared_links.h"
#include "service/mirror_servers.h"
#include "support/settings_on_disk.h"

namespace cv::settings_kill_e2e_test {
namespace {

using namespace mirror_servers;

// One answered change of each kind the settings file keeps, each followed at
// once by a SIGKILL: once the server is running again (and, with a mirror,
// has pushed), each side holds exactly what was answered.
class SettingsKillProgram : public MirrorKillProgram {
  protected:
    // One instance lives through a whole run of the table. A row's send stores IDs and secrets
    // here from the answers it gets, and its check and later rows read them, so a value is usable
    // only after the row that fills it.
    struct Ids {
        std::string owner;
        std::string kim;
        std::string group;
        std::string database;
        std::string permission;
        std::string kimSecret;
        std::string tess;
        std::string tessSecret;
        std::string tessCode;
        std::string lou;
        std::string link;
    };
    // One row of the table. Its send runs once, against the principal, and may fill in ids; its
    // check runs once for each side that should hold the change, so it gets ids as const and must
    // leave nothing behind that would spoil the second run.
    struct Change {
        const char* what;
        // Sends the change to the server, on an administrator's connection
        // unless it says otherwise; its answer must be rcOK.
        std::function<TCSDataPacket(test::TestClient& admin, const Server& server, Ids& ids)> send;
        // What each side holds once it runs again: its settings file as the
        // start read it, and the server itself for a sign-in.
        std::function<void(const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids)>
            check;
        // Whether a mirror holds it too; shared links stay with their server.
        bool mirrored = true;
    };

    // The accounts tess and lou are created with this password too.
    static constexpr std::string_view kKimPassword = "Kim pass 0815";
    // The owner's password from the row "own password changed" on. Rows before it sign the owner
    // in with kPassword, rows after it with this one.
    static constexpr std::string_view kOwnerNewPassword = "Owner pass 4711";
    static constexpr std::string_view kDeviceToken = "kill-test-device-token-01";

    // The result starts with a space, so that it can follow another attribute of the User element
    // directly. It carries the password twice, once encrypted and once as the hash that the
    // settings file is later compared with.
    static std::string WithPassword(std::string_view password) {
        return " Password=\"" + EncryptText(password) + "\" PassHash=\"" + PassHashOf(password) +
               "\"";
    }

    // Opens a connection of its own for the one attempt. Any answer but rcOK counts as not signed
    // in, also one that only asks for a second factor.
    static bool SignsIn(const Server& server, std::string_view user, std::string_view password) {
        test::TestClient client(server.port, 30s);
        return client.Exchange(test::LoginRequest(rqLoginWindows, user, password)).dwResult == rcOK;
    }

    // A sign-in with the extra members of the sign-in JSON.
    static TCSDataPacket SignInWith(const Server& server, std::string_view user,
                                    std::string_view password, std::string_view json) {
        // The json argument holds bare members without the surrounding braces, such as
        // "code":"...", and is empty when there are none.
        test::TestClient client(server.port, 30s);
        return client.Exchange(test::LoginRequest(rqLoginWindows, user, password, json));
    }

    // For a row whose last real answer is a refusal by design: RunTable goes on only after rcOK.
    static TCSDataPacket Answered() {
        TCSDataPacket reply;
        reply.dwResult = rcOK;
        return reply;
    }

    // A missing account is recorded as a failure and replaced by an empty one, so that callers can
    // use the result without a null check. ASSERT_NE is no choice here, because it can only be
    // used in functions that return void.
    static std::shared_ptr<TCRVUserObject> Kim(TCRVServerSettingsStorage& onDisk, const Ids& ids) {
        auto kim = onDisk.Users().FindByID(ids.kim);
        EXPECT_NE(kim, nullptr);
        return kim != nullptr ? kim : std::make_shared<TCRVUserObject>();
    }

    // The order of the rows matters, since they run against one server whose state carries over.
    // The account kim comes first and is deleted last, the group is added before it is changed and
    // deleted, the shared link is made while the database still has its old name, and the
    // permission rows need the database ID that the renaming row looks up.
    static std::vector<Change> Changes() {
        return {
            {"account added",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 TCSDataPacket reply =
                     Ask(admin, rqAddUser, "kim",
                         "<User AuthMode=\"1\"" + WithPassword(kKimPassword) + "/>");
                 // The answer's text is the new account's ID. If the request was refused it is
                 // some other text, but then RunTable stops at the answer's code before any row
                 // can use it.
                 ids.kim = reply.GetText();
                 return reply;
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 // The file shows that the account was kept; the sign-in shows that its password
                 // works on this side, which in the mirrored run includes the mirror.
                 EXPECT_EQ(Kim(onDisk, ids)->Name(), "kim");
                 EXPECT_TRUE(SignsIn(server, "kim", kKimPassword));
             }},
            {"account changed",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyUser, ids.kim,
                            R"(<User AuthMode="1" FullName="Kim Kowalski"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(Kim(onDisk, ids)->FullName(), "Kim Kowalski");
             }},
            {"account given a role",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyUser, ids.kim,
                            R"(<User AuthMode="1" ServerRoles=")" + std::to_string(srLogReader) +
                                R"("/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(Kim(onDisk, ids)->ServerRoles(), srLogReader);
             }},
            {"second factor reset",
             [](test::TestClient& admin, const Server& server, Ids& ids) {
                 // The old secret has to be read before the reset, because the check can only tell
                 // a reset from the secret being different. It comes from the files of the running
                 // server, where the earlier rows' changes already are.
                 const auto before = test::SettingsOnDisk(server.base / "Data");
                 ids.kimSecret = std::string(Kim(*before, ids)->TwoFactorSecret());
                 return Ask(admin, rqResetTwoFactor, ids.kim);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_NE(Kim(onDisk, ids)->TwoFactorSecret(), ids.kimSecret);
             }},
            {"own password changed",
             [](test::TestClient&, const Server& server, Ids&) {
                 // The owner sends this on a connection of their own, since the request changes
                 // the password of the account that is signed in. The old and the new password go
                 // in one text, each encrypted, with a line break between them.
                 auto owner = SignIn(server, rqLoginWindows, "owner", kPassword);
                 return Ask(*owner, rqChangePassword,
                            EncryptText(kPassword) + "\n" + EncryptText(kOwnerNewPassword));
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(onDisk.Users().FindByID(ids.owner)->PassHash(),
                           PassHashOf(kOwnerNewPassword));
                 EXPECT_TRUE(SignsIn(server, "owner", kOwnerNewPassword));
             }},
            {"time-based code used, device trusted",
             [](test::TestClient& admin, const Server& server, Ids& ids) {
                 // Three requests make up this row: add an account that needs a time-based code,
                 // sign in without a code to be given the secret, then sign in with a code made
                 // from it. The kill follows the third answer, so the activated secret, the used
                 // code and the trusted device must all have been kept by then.
                 TCSDataPacket reply =
                     Ask(admin, rqAddUser, "tess",
                         "<User AuthMode=\"1\" TwoFactorMode=\"" + std::to_string(tfmTotp) + "\"" +
                             WithPassword(kKimPassword) + "/>");
                 // Handing the refusal back is enough here, as RunTable fails on it and prints its
                 // text.
                 if (reply.dwResult != rcOK) {
                     return reply;
                 }
                 ids.tess = reply.GetText();
                 reply = SignInWith(server, "tess", kKimPassword, "");
                 // The failure is recorded here because RunTable would not notice it in every
                 // case: an rcOK without a second factor would pass there as a good answer.
                 if (reply.dwResult != rcTwoFactorNotActivated) {
                     ADD_FAILURE() << reply.GetText();
                     return reply;
                 }
                 // The secret comes in the answer's second data part, and is kept to compare it
                 // with what is on disk after the kill.
                 ids.tessSecret = reply.GetData2Text();
                 // The code is kept as well, because the check sends this very code a second time.
                 ids.tessCode = TcvOTPAuthenticator().GetOTP(ids.tessSecret);
                 return SignInWith(server, "tess", kKimPassword,
                                   R"("code":")" + ids.tessCode +
                                       R"(","trust":"true","description":"laptop","token":")" +
                                       std::string(kDeviceToken) + R"(")");
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 // The sign-in at the end of this check sends the used code without the device
                 // token, so that it does not lean on the device's trust. An ASSERT that fails in
                 // a check leaves only that check; the remaining sides and rows still run.
                 const auto tess = onDisk.Users().FindByID(ids.tess);
                 ASSERT_NE(tess, nullptr);
                 EXPECT_EQ(tess->TwoFactorSecret(), ids.tessSecret);
                 EXPECT_TRUE(tess->TwoFactorSecretActivated());
                 EXPECT_NE(tess->TwoFactorTokens().FindToken(kDeviceToken), nullptr);
                 // The code used before the kill does not sign in again.
                 EXPECT_NE(
                     SignInWith(server, "tess", kKimPassword, R"("code":")" + ids.tessCode + R"(")")
                         .dwResult,
                     rcOK);
             }},
            {"shared link made",
             [](test::TestClient&, const Server& server, Ids& ids) {
                 // Needs the password set by the row "own password changed".
                 auto owner = SignIn(server, rqLoginWindows, "owner", kOwnerNewPassword);
                 // The link request names its entry by fingerprint, which the test learns by
                 // downloading the database and finding the entry by its title.
                 TCSDataPacket download = Ask(*owner, rqDownloadDatabase, kDatabase);
                 if (download.dwResult != rcOK) {
                     return download;
                 }
                 MemoryStream stream(
                     std::span<const std::uint8_t>(download.lpData.data(), download.lpData.size()));
                 const auto db = LoadPassFileFromStream(stream, BuiltinKey());
                 // This is a plain pointer got from db, which stays in scope until the fingerprint
                 // has been read below.
                 const TInfo2Item* mail = db->Passwords().Find("Mail");
                 if (mail == nullptr) {
                     ADD_FAILURE() << "no entry Mail";
                     return TCSDataPacket{};
                 }
                 TCSDataPacket reply =
                     Ask(*owner, rqCreateSharedLink, kDatabase,
                         R"(<SharedLink EntryID=")" + mail->FingerPrint + R"(" AccessMax="2"/>)");
                 // The answer is the link's address, and its last path segment is the link's ID:
                 // from ".../s/abc" the part "abc" is kept. Without any slash, rfind gives npos,
                 // npos + 1 wraps to 0, and the whole text is kept.
                 const std::string address = reply.GetText();
                 ids.link = address.substr(address.rfind('/') + 1);
                 return reply;
             },
             [](const Server& server, TCRVServerSettingsStorage&, const Ids& ids) {
                 // Shared links have a file of their own next to the settings file, so this check
                 // loads that file and leaves the settings storage unused.
                 TSharedLinkContainer links;
                 ASSERT_TRUE(links.LoadFromFile(server.base / "Data" / "shared_links.cfg"));
                 EXPECT_TRUE(links.Get(ids.link).has_value()) << ids.link;
             },
             false},
            {"group added with a member",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 TCSDataPacket reply = Ask(admin, rqAddGroup, "Ops", "<Group/>", ids.kim);
                 ids.group = reply.GetText();
                 return reply;
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 ASSERT_NE(onDisk.Groups().FindByID(ids.group), nullptr);
                 // Membership is read from the account and not from the group, so this row proves
                 // that two objects were kept: the new group and the changed account.
                 const auto memberOf = Kim(onDisk, ids)->MemberOfGroups();
                 EXPECT_NE(std::find(memberOf.begin(), memberOf.end(), ids.group), memberOf.end());
             }},
            {"group changed",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyGroup, ids.group, R"(<Group Description="on call"/>)",
                            ids.kim);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 // The group is looked up by the ID from the row before, so a group made anew
                 // under another ID would not pass.
                 const auto group = onDisk.Groups().FindByID(ids.group);
                 ASSERT_NE(group, nullptr);
                 EXPECT_EQ(group->Description(), "on call");
             }},
            {"group deleted",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqDeleteGroup, ids.group);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(onDisk.Groups().FindByID(ids.group), nullptr);
             }},
            {"database renamed",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 // The ID has to be looked up while the database still has its old name. The
                 // rename leaves the ID as it is, and the permission rows go on using it.
                 ids.database = DatabaseId(admin, kDatabase);
                 return Ask(admin, rqModifyDatabase, ids.database,
                            R"(<FileObject Name="Renamed.crvx" Description="moved"/>)");
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 // A rename touches both the settings and the storage folder, and a kill must not
                 // leave them apart. Found by its old ID, the database must have the new name and
                 // be the only one, so no second record was left behind or added.
                 const auto fileObj = onDisk.FileObjects().FindByID(ids.database);
                 ASSERT_NE(fileObj, nullptr);
                 EXPECT_EQ(fileObj->Name(), "Renamed.crvx");
                 EXPECT_EQ(fileObj->Description(), "moved");
                 EXPECT_EQ(onDisk.FileObjects().Count(), 1u);
                 // The folder is named after the database with another extension: Renamed.crvx
                 // lies in Renamed.dbp. The old folder must be gone, else the move was only half
                 // done.
                 EXPECT_TRUE(fs::exists(server.Storage() / "Renamed.dbp" / kDatabaseFileName));
                 EXPECT_FALSE(fs::exists(server.Storage() / "Team.dbp"));
                 // Downloading under the new name shows that the server on this side connects the
                 // renamed record with the moved folder.
                 auto owner = SignIn(server, rqLoginWindows, "owner", kOwnerNewPassword);
                 const TCSDataPacket opened = Ask(*owner, rqDownloadDatabase, "Renamed.crvx");
                 EXPECT_EQ(opened.dwResult, rcOK) << opened.GetText();
             }},
            {"permission added",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 TCSDataPacket reply = Ask(admin, rqAddPermission, ids.database, "",
                                           R"({"UserId":")" + ids.kim + R"(","Attr":"8193"})");
                 // The answer's text is the fingerprint of the new permission, by which this check
                 // finds it and the next row deletes it.
                 ids.permission = reply.GetText();
                 return reply;
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto fileObj = onDisk.FileObjects().FindByID(ids.database);
                 ASSERT_NE(fileObj, nullptr);
                 // Looked up through the database's own list, so the permission must hang on the
                 // right database as well as name the right user.
                 const auto* permission = fileObj->AccessUsers().FindByFingerPrint(ids.permission);
                 ASSERT_NE(permission, nullptr);
                 EXPECT_EQ(permission->UserID, ids.kim);
             }},
            {"permission deleted",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqDeletePermissions, ids.database, ids.permission);
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 // The database itself must still be there: without this step, a lost database
                 // would look like a deleted permission.
                 const auto fileObj = onDisk.FileObjects().FindByID(ids.database);
                 ASSERT_NE(fileObj, nullptr);
                 EXPECT_EQ(fileObj->AccessUsers().FindByFingerPrint(ids.permission), nullptr);
             }},
            {"default policy set",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqSetDefaultPolicy, "", R"(<Policy InfoClasses="5"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 EXPECT_EQ(onDisk.DefaultPolicy()->InfoClasses(), 5u);
             }},
            {"alert added",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqAddAlert, "", R"(<Alert Name="watch" AlertType="7"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 // Exactly one, as this is the only row that adds an alert: a change applied twice
                 // on the restart would show as two. The ASSERT also guards the index access
                 // below.
                 ASSERT_EQ(onDisk.Alerts().Count(), 1u);
                 EXPECT_EQ(onDisk.Alerts()[0].AlertType(), 7);
             }},
            {"tenant added",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqAddTenant, "t-1",
                            R"(<Tenant TenantId="t-1" ClientId="app" DisplayName="Corp"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 EXPECT_NE(onDisk.AzureTenants().FindByTenantId("t-1"), nullptr);
             }},
            {"identity provider added",
             [](test::TestClient& admin, const Server&, Ids&) {
                 return Ask(admin, rqAddOidcProvider, "p-1",
                            R"(<OidcProvider Id="p-1" DisplayName="Login" Scopes="openid"/>)");
             },
             [](const Server&, TCRVServerSettingsStorage& onDisk, const Ids&) {
                 EXPECT_NE(onDisk.OidcProviders().FindById("p-1"), nullptr);
             }},
            {"account locked out by failed sign-ins",
             [](test::TestClient& admin, const Server& server, Ids& ids) {
                 // An account of its own, so that the lockout does not touch kim, whose rows are
                 // still to come.
                 TCSDataPacket reply =
                     Ask(admin, rqAddUser, "lou",
                         "<User AuthMode=\"1\"" + WithPassword(kKimPassword) + "/>");
                 if (reply.dwResult != rcOK) {
                     return reply;
                 }
                 ids.lou = reply.GetText();
                 // Three attempts match UserFailedLogins=3 in Settings(); change the two together.
                 // Every attempt uses a new connection, so the server has to count by account and
                 // not by connection.
                 for (int attempt = 1; attempt <= 3; ++attempt) {
                     reply = SignInWith(server, "lou", "wrong password", "");
                 }
                 // The lockout is told only to the right password.
                 EXPECT_EQ(reply.GetText(), "The user name or password is incorrect.");
                 // The last reply is the expected refusal, which RunTable would take for a failed
                 // row.
                 return Answered();
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 const auto lou = onDisk.Users().FindByID(ids.lou);
                 ASSERT_NE(lou, nullptr);
                 EXPECT_TRUE(lou->Disabled());
                 // Here the password is the right one, so a refusal comes from the lockout that
                 // was kept and not from a wrong password.
                 EXPECT_FALSE(SignsIn(server, "lou", kKimPassword));
             }},
            {"account disabled",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqModifyUser, ids.kim, R"(<User AuthMode="1" Disabled="1"/>)");
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_TRUE(Kim(onDisk, ids)->Disabled());
                 // The password has not changed since the first row, where it signed in, so the
                 // refusal is due to the account being disabled.
                 EXPECT_FALSE(SignsIn(server, "kim", kKimPassword));
             }},
            {"account deleted",
             [](test::TestClient& admin, const Server&, Ids& ids) {
                 return Ask(admin, rqDeleteUser, ids.kim);
             },
             [](const Server& server, TCRVServerSettingsStorage& onDisk, const Ids& ids) {
                 EXPECT_EQ(onDisk.Users().FindByID(ids.kim), nullptr);
                 EXPECT_FALSE(SignsIn(server, "kim", kKimPassword));
             }},
        };
    }

    // Three failed sign-ins lock an account out; the shared link pages are
    // served.
    std::string Settings() {
        // Every call reserves another port, so a principal and its mirror on the same machine do
        // not share one.
        return "UserFailedLogins=3\nPortREST=" + std::to_string(FreePort()) + "\n";
    }

    // Runs the table against the principal, killed after each answer; the
    // mirror, when there is one, must end equal to it each time.
    void RunTable(Server& principal, Server* mirror) {
        Ids ids;
        {
            // The owner is seeded and not added by a row, so no answer supplies the ID; it is read
            // from the settings file before the first change.
            TCRVServerSettingsStorage storage;
            storage.LoadFromFile(principal.base / "Data" / "crv_srv.cfg");
            ids.owner = storage.Users().FindByName("owner")->ID();
        }
        for (const Change& change : Changes()) {
            SCOPED_TRACE(change.what);
            {
                // The inner block closes the administrator's connection before the server is
                // started again. Both ASSERTs in it end the whole table, since later rows build on
                // the state this one leaves.
                auto admin = Admin(principal);
                TCSDataPacket reply = change.send(*admin, principal, ids);
                ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
                // At once, before the auto-save could write anything.
                ::kill(principal.pid, SIGKILL);
                // WaitForExit reports a death by signal as 128 plus its number, here 128 + 9 =
                // 137, which shows that the kill ended the program and not an exit of its own. It
                // also takes the process off the list that the fixture's destructor kills.
                ASSERT_EQ(WaitForExit(principal.pid, 30s), 128 + SIGKILL);
            }
            // A fatal failure inside a helper returns only from that helper; this wrapper makes it
            // end RunTable too. The server must be up before the checks, because some of them sign
            // in.
            ASSERT_NO_FATAL_FAILURE(Run(principal));
            std::vector<const Server*> sides = {&principal};
            if (mirror != nullptr) {
                // The mirror may be checked only after it has caught up with the restarted
                // principal; before that it could still hold the state of the row before.
                ASSERT_TRUE(Settled(principal, *mirror));
                sides.push_back(mirror);
            }
            for (const Server* side : sides) {
                // With no mirror this skips nothing, as sides then holds the principal alone, so
                // the shared link row is still checked there.
                if (side == mirror && !change.mirrored) {
                    continue;
                }
                SCOPED_TRACE(side->base.filename().string());
                // The file and its journal, as a start reads them.
                const auto onDisk = test::SettingsOnDisk(side->base / "Data");
                change.check(*side, *onDisk, ids);
            }
        }
    }
};

// Passing no mirror makes RunTable check the one server alone, with every row applying to it.
TEST_F(SettingsKillProgram, EachAnsweredSettingsChangeSurvivesAKill) {
    Server server = Prepare("single", "", Settings());
    Seed(server);
    ASSERT_NO_FATAL_FAILURE(Run(server));
    RunTable(server, nullptr);
}

TEST_F(SettingsKillProgram, EachAnsweredSettingsChangeSurvivesAKillOnBothServers) {
    // The mirror is prepared first because its port goes into the principal's settings. Only the
    // principal is seeded; what the mirror holds at a check has to have come from the principal.
    Server mirror = Prepare("mirror", "MirrorRole=2\n", Settings());
    Server principal =
        Prepare("principal",
                "MirrorRole=1\nMirrorAddress=127.0.0.1\nMirrorPort=" + std::to_string(mirror.port) +
                    "\nMirrorInterval=1\n",
                Settings());
    Seed(principal);
    ASSERT_NO_FATAL_FAILURE(Run(mirror));
    ASSERT_NO_FATAL_FAILURE(Run(principal));
    RunTable(principal, &mirror);
}

// Administrators change accounts without pause until the server is killed:
// in the middle of an append to the settings journal, or of a fold of it into
// the settings file (thousands of accounts, so that a fold takes a while;
// the kill waits for a fold's file to be half written, or for its journal
// to be framed anew, in turn).
// Once it runs again, each account holds its last answered change, or the one
// the kill cut off, and holds it whole.
TEST_F(SettingsKillProgram, EveryAnsweredAccountChangeSurvivesAKillDuringAnAppendOrAFold) {
    // Both can be set from outside, and the seed is printed, so that a failed run can be repeated
    // with the same random choices.
    const int rounds = RoundsFromEnvironment();
    const std::uint64_t seed = SeedFromEnvironment();
    std::cout << "account kill test: seed " << seed << ", " << rounds << " rounds" << std::endl;
    std::mt19937_64 random(seed);
    // 8 changers with 16 accounts each change 128 of the 5000 accounts. The others are there for
    // their bulk, which makes a fold slow enough to hit.
    constexpr int kChangers = 8;
    constexpr int kChangedEach = 16;
    constexpr std::size_t kAccounts = 5000;
    for (const KillMoment& moment : kKillMoments) {
        SCOPED_TRACE(std::string("a kill during ") + moment.during);
        std::optional<Server> mirror;
        Server principal = PrepareFor(moment, moment.mirrored ? "fold" : "append", mirror);
        Seed(principal);
        // Each changer changes accounts of its own, one after another, so
        // that at most one change of each account is under way at the kill.
        struct Account {
            std::string id;
            // Here answered is the last value the server confirmed and sent the last one
            // requested. They differ only while a change is under way or after one was cut off,
            // and both start as the text seeded into the file.
            std::string answered = "seeded";
            std::string sent = "seeded";
        };
        // Sized once and not resized afterwards. Changer c uses only the elements from c * 16 to c
        // * 16 + 15, so the changers need no lock.
        std::vector<Account> changed(kChangers * kChangedEach);
        {
            // The accounts are written straight into the settings file, which is possible because
            // StartRow comes later; sending 5000 requests would take far longer.
            TCRVServerSettingsStorage storage;
            storage.LoadFromFile(principal.base / "Data" / "crv_srv.cfg");
            for (std::size_t i = 0; i < kAccounts; ++i) {
                TCRVUserObject& user = storage.Users().Add();
                user.SetName("user" + std::to_string(i));
                user.SetAuthMode(amPassword);
                // Both fields get the same text, so that an account still unchanged at the first
                // kill also passes the comparison of the pair.
                user.SetFullName("seeded");
                user.SetTelephoneMobile("seeded");
                if (i < changed.size()) {
                    changed[i].id = user.ID();
                }
            }
            storage.SaveToFile(principal.base / "Data" / "crv_srv.cfg");
        }
        // A fold under way: the new settings file is being written beside
        // the old one, or, once it took the old one's place, the journal is
        // framed anew beside the old journal while changes go on.
        const KillAim folding{principal.base / "Data", [](std::string_view name) {
                                  // The two prefixes exclude each other: after ".crv_srv.cfg."
                                  // this one goes on with "tmp-" and the journal's with
                                  // "journal.tmp-", so each aim fits one stage of the fold.
                                  return name.starts_with(".crv_srv.cfg.tmp-") &&
                                         IsSafeWriteTempName(name);
                              }};
        const KillAim framingAnew{principal.base / "Data", [](std::string_view name) {
                                      return name.starts_with(".crv_srv.cfg.journal.tmp-") &&
                                             IsSafeWriteTempName(name);
                                  }};
        ASSERT_NO_FATAL_FAILURE(StartRow(principal, mirror));
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
            // Atomic because the changers count into it side by side.
            std::atomic<int> answers{0};
            // Without a mirror no file is aimed at. With one, even rounds wait for the journal
            // being framed anew and odd rounds for the new settings file, so at least two rounds
            // are needed to cover both.
            ASSERT_NO_FATAL_FAILURE(KillWhileChanging(
                principal, random, kChangers, rqLoginServerManager, "admin", kAdminPassword,
                [&](test::TestClient& admin, int c, int n) {
                    // The changer goes round its 16 accounts: c = 2 and n = 19 give 2 * 16 + 19 %
                    // 16 = 35, the account it also changed at n = 3.
                    Account& account = changed[c * kChangedEach + n % kChangedEach];
                    // Two fields of one change: a record applied in part
                    // shows as a pair that differs.
                    const std::string value =
                        std::to_string(round) + "-" + std::to_string(c) + "-" + std::to_string(n);
                    // Noted before the request goes out: if the kill cuts the answer off, the
                    // value may or may not have been kept, and the check below has to allow for
                    // it.
                    account.sent = value;
                    const TCSDataPacket reply =
                        Ask(admin, rqModifyUser, account.id,
                            R"(<User AuthMode="1" FullName=")" + value + R"(" TelephoneMobile=")" +
                                value + R"("/>)");
                    // Without rcOK the value stays merely sent, and answered keeps the one before
                    // it.
                    if (reply.dwResult != rcOK) {
                        return false;
                    }
                    account.answered = value;
                    ++answers;
                    return true;
                },
                !moment.mirrored ? nullptr
                : round % 2 == 1 ? &folding
                                 : &framingAnew));
            // A round without a single answered change would pass the checks below without proving
            // anything.
            EXPECT_GT(answers, 0);

            // The file and its journal, as a start reads them.
            const auto onDiskRead = test::SettingsOnDisk(principal.base / "Data");
            const TCRVServerSettingsStorage& onDisk = *onDiskRead;
            // The seeded accounts, the owner and the administrator.
            EXPECT_EQ(onDisk.Users().Count(), kAccounts + 2);
            // Counts the lost changes so that only the first five are written out; one is enough
            // to fail the test.
            int lost = 0;
            for (Account& account : changed) {
                const auto user = onDisk.Users().FindByID(account.id);
                ASSERT_NE(user, nullptr) << account.id;
                // Suppose "0-2-3" was answered and "0-2-19" was sent when the kill came: either
                // may be held, but "seeded" would mean that an answered change was lost.
                const std::string held = user->FullName();
                EXPECT_EQ(user->TelephoneMobile(), held) << "applied in part: " << account.id;
                if (held != account.answered && held != account.sent && lost++ < 5) {
                    ADD_FAILURE() << "answered " << account.answered << " and lost: " << held;
                }
                // What was found is the starting point for the next round. Otherwise a value that
                // was cut off but kept, or one already reported as lost, would be judged against
                // an outdated answer if the next round does not reach this account.
                account.answered = held;
                account.sent = held;
            }
        }
        // Comes after the last round, because all rounds of a row go on with the same servers and
        // folders.
        EndRow(principal, mirror);
    }
}

}  // namespace
}  // namespace cv::settings_kill_e2e_test
