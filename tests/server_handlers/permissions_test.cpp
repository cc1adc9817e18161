// Saving permissions through the requests: whether a request adds or changes
// is the request code's word, never what its data leave out.

#include "server/handlers/permissions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/model/file_objects.h"
#include "common/model/groups.h"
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
#include "server/store/commit/settings_changes.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"

namespace cv::permissions_test {
namespace {

// Each test starts with one server administrator, signed in, and one file that has no permissions
// yet. Requests go through the dispatcher, so a test covers the route as well as the handler
// behind it.
class Permissions : public ::testing::Test {
  protected:
    void SetUp() override {
        TCRVServerSettingsStorage& storage = env.Storage();
        TCRVUserObject& added = storage.Users().Add();
        added.SetName("root");
        added.SetServerRoles(srServerAdmin);
        // Add hands back a plain reference, while the session takes a shared pointer, so the
        // account is fetched again by its ID.
        admin = storage.Users().FindByID(added.ID());
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Team.crvx");
        // The file starts with an empty password tree. Tests about items fill it later through
        // file->FileData(), which would have nothing to point to without this line.
        file->SetFileData(std::make_unique<TPassFile>());
        storage.FileObjects().Append(file);
        handlers.RegisterRoutes(dispatcher);
        // Requests run as root until a test calls SetClient with another account.
        context.SetClient(std::make_shared<TUserSession>(admin), rqLoginServerManager, "session");
    }

    // An account of the given name, as the storage holds it.
    std::shared_ptr<TCRVUserObject> AddUser(const char* name, std::uint32_t roles = 0) {
        // Roles default to 0, so an account added by name alone can act only through what
        // permissions give it.
        TCRVUserObject& user = env.Storage().Users().Add();
        user.SetName(name);
        user.SetServerRoles(roles);
        return env.Storage().Users().FindByID(user.ID());
    }

    // The reply to the request: its result and text. Saving requests carry
    // a permission of the administrator's.
    std::pair<std::uint32_t, std::string> Ask(std::uint32_t code, const std::string& data) {
        TCSDataPacket request;
        request.dwRequestType = code;
        // The text block names the file and the data block names the permission: its id for a
        // change, ids joined by line breaks for a delete.
        request.SetText(file->ID());
        request.SetDataText(data);
        // Only the two saving codes get a second data block. Its Attr is a number sent as decimal
        // text, the form RightsThatAreNoDecimalNumberAreRefused insists on.
        if (code == rqAddPermission || code == rqModifyPermission) {
            request.SetData2Text(R"({"UserId":")" + admin->ID() + R"(","Attr":"8193"})");
        }
        // Earlier frames are dropped so that LastReply can only be the answer to this request.
        channel.frames.clear();
        dispatcher.DispatchRequest(context, request);
        return {channel.LastReply().dwResult, channel.LastReply().GetText()};
    }

    // Members are built in this order: the kit, the handlers and the dispatcher are made from env,
    // and the context takes the channel's address. Moving env or channel below their users would
    // hand out objects that are not constructed yet.
    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    PermissionHandlers handlers{env.env, kit};
    TRequestDispatcher dispatcher{env.state, env.texts, &env.log};
    test::RecordingChannel channel;
    TCVContext context{&channel};
    std::shared_ptr<TCRVUserObject> admin;
    std::shared_ptr<TCRVFileObject> file;
};

// The same data block is read in opposite ways by the two codes. A change has to find the id in
// it, while an add makes a new id whatever the block holds.
TEST_F(Permissions, AChangeNamesAnExistingPermissionAndAnAddIgnoresTheData) {
    // A change without an id, or with an unknown one, adds nothing.
    for (const char* id : {"", "0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
        EXPECT_EQ(Ask(rqModifyPermission, id),
                  std::make_pair(std::uint32_t{rcError}, SysErrorMessage(1911)))
            << id;
    }
    EXPECT_EQ(file->AccessUsers().Count(), 0u);

    // The word sent as data is no id, yet the add succeeds and answers with the id it made, which
    // the stored entry must carry too.
    const auto [result, id] = Ask(rqAddPermission, "ignored");
    ASSERT_EQ(result, rcOK) << id;
    EXPECT_TRUE(IsGuidShaped(id));
    ASSERT_EQ(file->AccessUsers().Count(), 1u);
    EXPECT_EQ(file->AccessUsers()[0].ID, id);
    // The id from the add now works for a change. The reply repeats it and the count stays at 1,
    // so the entry was edited in place and not added a second time.
    EXPECT_EQ(Ask(rqModifyPermission, id), std::make_pair(std::uint32_t{rcOK}, id));
    EXPECT_EQ(file->AccessUsers().Count(), 1u);
}

// The audit line names whose permission it is in the server's language.
TEST_F(Permissions, TheAuditReasonIsInTheServersLanguage) {
    const std::pair<int, const char*> cases[] = {{1, "User: root"},
                                                 {2, "Benutzer: root"},
                                                 {3, "Utilisateur : root"},
                                                 {4, "Usuario: root"},
                                                 {5, "Gebruiker: root"}};
    // Each round adds one more permission for root to the same file. That does no harm, because
    // only the last audit line is looked at.
    for (const auto& [language, reason] : cases) {
        ASSERT_TRUE(env.texts.SetActiveLanguage(language));
        const auto [result, id] = Ask(rqAddPermission, "");
        ASSERT_EQ(result, rcOK) << id;
        const std::string line = env.LastAuditLine();
        // The expected text may stand anywhere in the line, so the other fields of the audit line
        // are free to change.
        EXPECT_NE(line.find(reason), std::string::npos) << line;
    }
    env.texts.SetActiveLanguage(1);
}

// All three callers are server administrators, so their roles cannot explain a different outcome.
// What differs is whether the caller issued the stored permission or is listed as its approver.
TEST_F(Permissions, OnlyItsIssuerOrAnApproverChangesASeal) {
    TCRVServerSettingsStorage& storage = env.Storage();
    const auto issuer = AddUser("issuer", srServerAdmin);
    const auto approver = AddUser("approver", srServerAdmin);
    const auto holder = AddUser("holder");
    TCRVGroupObject& team = storage.Groups().Add();
    team.SetName("team");
    // Builds the permission sent in the second data block. Approvers A and B come out as
    // ["A","B"]: the first id opens with a quote, each later one with a comma and a quote. Status
    // and rights are sent as decimal text.
    const auto json = [](const std::string& principal, int status,
                         const std::vector<std::string>& approvers, int attr = 8193) {
        std::string list;
        for (const std::string& id : approvers) {
            list += (list.empty() ? "\"" : ",\"") + id + "\"";
        }
        return R"({"UserId":")" + principal + R"(","Attr":")" + std::to_string(attr) +
               R"(","SealStatus":")" + std::to_string(status) + R"(","Approvers":[)" + list + "]}";
    };
    // The change rows are measured against the stored entry: rights 8193, waiting, one approver.
    // Changing the status or the approvers touches the seal. Sending 8195 with the same status and
    // approvers changes rights alone, so root may do it. The last two rows add: root may seal a
    // permission it issues itself, but sealing a group's permission is refused even then.
    const struct {
        const char* what;
        std::shared_ptr<TCRVUserObject> caller;
        bool adding;
        std::string data2;
        bool allowed;
    } cases[] = {
        {"an administrator neither issuer nor approver approves", admin, false,
         json(holder->ID(), ssApprovalGranted, {approver->ID()}), false},
        {"... or puts itself among the approvers", admin, false,
         json(holder->ID(), ssWaitingApproval, {approver->ID(), admin->ID()}), false},
        {"... or changes the rights only", admin, false,
         json(holder->ID(), ssWaitingApproval, {approver->ID()}, 8195), true},
        {"the approver approves", approver, false,
         json(holder->ID(), ssApprovalGranted, {approver->ID()}), true},
        {"the issuer seals it again", issuer, false, json(holder->ID(), ssSealed, {approver->ID()}),
         true},
        {"a new permission sealed by its issuer", admin, true,
         json(holder->ID(), ssSealed, {admin->ID()}), true},
        {"a group's permission is never sealed", admin, true, json(team.ID(), ssSealed, {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stored permission is rebuilt for every row, so a change allowed in one row cannot
        // decide the next.
        file->AccessUsers().Clear();
        TCRVAccessRights& stored = file->AccessUsers().Add();
        stored.ID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
        stored.UserID = holder->ID();
        stored.Attr = 8193;
        stored.Issuer = issuer->ID();
        stored.SealStatus = ssWaitingApproval;
        stored.Approvers = {approver->ID()};
        // The id is copied out before the request, which may alter the list that the reference
        // points into.
        const std::string storedId = stored.ID;
        context.SetClient(std::make_shared<TUserSession>(c.caller), rqLoginServerManager,
                          c.caller->Name());
        TCSDataPacket request;
        request.dwRequestType = c.adding ? rqAddPermission : rqModifyPermission;
        request.SetText(file->ID());
        request.SetDataText(c.adding ? "" : storedId);
        request.SetData2Text(c.data2);
        channel.frames.clear();
        dispatcher.DispatchRequest(context, request);
        const TCSDataPacket reply = channel.LastReply();
        EXPECT_EQ(reply.dwResult, c.allowed ? rcOK : rcError) << reply.GetText();
        // One entry is stored beforehand, so 2 is right only after an allowed add. Changes and
        // refused adds must leave 1.
        EXPECT_EQ(file->AccessUsers().Count(), c.adding && c.allowed ? 2u : 1u);
        if (!c.allowed) {
            // A refusal must also leave the entry as it was: still waiting, with the approver as
            // the single name in its list.
            const TCRVAccessRights& kept = file->AccessUsers()[0];
            EXPECT_EQ(kept.SealStatus, ssWaitingApproval);
            EXPECT_EQ(kept.Approvers, std::vector<std::string>{approver->ID()});
        }
    }
}

// A line reaches the item it names and everything below it that no nearer
// line of the same permission names: the sharer must hold the share right
// and the whole mask on each, and reads nothing a seal keeps from it.
TEST_F(Permissions, ASharePassesOnAtMostWhatTheSharerHoldsOnEveryItemItReaches) {
    // Neither account has a server role, so what sue may share comes from her permissions on the
    // file alone.
    const auto sue = AddUser("sue");
    const auto rex = AddUser("rex");
    // F { EA, EB }, G { EC }: sue reads F and EA, not EB; G is sealed for her.
    TPassFile& db = *file->FileData();
    TInfo2Item& f = db.Passwords().Add();
    f.IsGroup = true;
    const std::string ea = f.SubItems().Add().FingerPrint;
    const std::string eb = f.SubItems().Add().FingerPrint;
    TInfo2Item& g = db.Passwords().Add();
    g.IsGroup = true;
    const std::string ec = g.SubItems().Add().FingerPrint;
    db.Loaded();
    constexpr std::uint32_t kOpen = arOpenDatabase;
    constexpr std::uint32_t kRead = arOpenDatabase | arRead;
    // An item line is the item's fingerprint, an equals sign and the rights as a decimal number:
    // rights 3 on item X give "X=3".
    const auto line = [](const std::string& id, std::uint32_t rights) {
        return id + "=" + std::to_string(rights);
    };
    // Attr is sent as 0, so everything this permission would grant comes from its item lines.
    const auto json = [&](const std::string& principal, const std::vector<std::string>& lines) {
        std::string list;
        for (const std::string& l : lines) {
            list += (list.empty() ? "\"" : ",\"") + l + "\"";
        }
        return R"({"UserId":")" + principal + R"(","Attr":"0","ItemAllowRights":[)" + list + "]}";
    };
    // A line on F with read also reaches EB, where sue has no read, so it is refused. If the same
    // permission names EB with access only, F's line stops short of it and the request passes.
    // Sharing F to herself is refused too: the line that narrows EB for her belongs to another
    // permission and does not count. On G the seal holds back read, so access alone may be passed
    // on.
    const struct {
        const char* what;
        std::string data2;
        bool allowed;
    } cases[] = {
        {"an entry it reads, with read", json(rex->ID(), {line(ea, kRead)}), true},
        {"an entry it may not read, with read", json(rex->ID(), {line(eb, kRead)}), false},
        {"the folder above that entry, with read", json(rex->ID(), {line(f.FingerPrint, kRead)}),
         false},
        {"the folder, with access only", json(rex->ID(), {line(f.FingerPrint, kOpen)}), true},
        {"the folder with read, that entry by a line of its own without",
         json(rex->ID(), {line(f.FingerPrint, kRead), line(eb, kOpen)}), true},
        {"the folder with read, to itself", json(sue->ID(), {line(f.FingerPrint, kRead)}), false},
        {"a sealed entry, with read", json(rex->ID(), {line(ec, kRead)}), false},
        {"a sealed folder, with access only", json(rex->ID(), {line(g.FingerPrint, kOpen)}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file->AccessUsers().Clear();
        TCRVAccessRights& held = file->AccessUsers().Add();
        held.UserID = sue->ID();
        held.Attr = arOpenDatabase | arShare;
        // Sue has the share right on EB as well, so the refusals there come from the read right
        // she lacks and not from a lack of sharing.
        held.ItemAllowRights = {line(f.FingerPrint, kRead | arShare), line(eb, kOpen | arShare)};
        // Read on G comes from this second permission alone, and it is sealed. If seals were
        // ignored, the row for the sealed entry would pass.
        TCRVAccessRights& sealed = file->AccessUsers().Add();
        sealed.UserID = sue->ID();
        sealed.Attr = 0;
        sealed.ItemAllowRights = {line(g.FingerPrint, kRead | arShare)};
        sealed.SealStatus = ssSealed;
        sealed.Issuer = admin->ID();
        context.SetClient(std::make_shared<TUserSession>(sue), rqLoginServerManager, "sue");
        TCSDataPacket request;
        request.dwRequestType = rqAddPermission;
        request.SetText(file->ID());
        request.SetData2Text(c.data2);
        channel.frames.clear();
        dispatcher.DispatchRequest(context, request);
        const TCSDataPacket reply = channel.LastReply();
        EXPECT_EQ(reply.dwResult, c.allowed ? rcOK : rcError) << reply.GetText();
        // Two permissions are stored before the request, so an allowed share makes three.
        EXPECT_EQ(file->AccessUsers().Count(), c.allowed ? 3u : 2u);
        if (!c.allowed) {
            // rfind with position 0 tests for a prefix: the reply has to begin with the text of
            // error 5, and details may follow it.
            EXPECT_EQ(reply.GetText().rfind(SysErrorMessage(5), 0), 0u) << reply.GetText();
        }
    }
}

// A batch delete is all or none: an id the caller may not delete, or one that
// names nothing, refuses the request before anything goes.
// A rights number that is no decimal number would be read as 0: a deny
// dropped. Every such value is refused and nothing is saved.
TEST_F(Permissions, RightsThatAreNoDecimalNumberAreRefused) {
    // The lambda is called on the spot and returns a copy of the fingerprint, so the reference to
    // the item does not outlive it.
    const auto entry = [&] {
        TInfo2Item& item = file->FileData()->Passwords().Add();
        item.ID = "E";
        return item.FingerPrint;
    }();
    const std::string holder = AddUser("holder")->ID();
    // Each value breaks the rule in one place: a hexadecimal prefix, an exponent, a fraction sent
    // as a JSON number, or an item line that has a fingerprint and no rights at all.
    for (const std::string& field : std::vector<std::string>{
             R"("AttrDeny":"0xFFFFFFFF")",
             R"("AttrDeny":"4.2e9")",
             R"("Attr":"1e3")",
             R"("Attr":"0x10")",
             R"("Attr":1.5)",
             R"("ItemDenyRights":[")" + entry + R"(=0x10"])",
             R"("ItemAllowRights":[")" + entry + R"(=1e3"])",
             R"("ItemDenyRights":[")" + entry + R"("])",
         }) {
        SCOPED_TRACE(field);
        SettingsChanges changes;
        AuditFields audit;
        // The handler is called directly, not through the dispatcher, so the test can catch the
        // exception and compare its code. Reaching ADD_FAILURE means that the value was accepted.
        try {
            handlers.SavePermission(admin, file->ID(), true, {},
                                    R"({"UserId":")" + holder + R"(",)" + field + "}", audit,
                                    changes);
            ADD_FAILURE() << "saved";
        } catch (const EOSError& e) {
            EXPECT_EQ(e.Code(), 13u);
        }
        EXPECT_EQ(file->AccessUsers().Count(), 0u);
    }
    SettingsChanges changes;
    AuditFields audit;
    // The counterpart to the refusals: the largest unsigned 32-bit number and a negative decimal
    // are both accepted. 4294967295 must arrive with all its bits set, as 0xFFFFFFFF.
    handlers.SavePermission(admin, file->ID(), true, {},
                            R"({"UserId":")" + holder +
                                R"(","AttrDeny":"4294967295","ItemDenyRights":[")" + entry +
                                R"(=-1"]})",
                            audit, changes);
    ASSERT_EQ(file->AccessUsers().Count(), 1u);
    EXPECT_EQ(file->AccessUsers()[0].AttrDeny, 0xFFFFFFFFu);
}

TEST_F(Permissions, ARefusedBatchDeleteChangesNothing) {
    const auto sue = AddUser("sue");
    const auto rex = AddUser("rex");
    // Sue may share F and what is in it, not E outside it.
    TPassFile& db = *file->FileData();
    TInfo2Item& f = db.Passwords().Add();
    f.IsGroup = true;
    const std::string inF = f.SubItems().Add().FingerPrint;
    const std::string outside = db.Passwords().Add().FingerPrint;
    db.Loaded();
    const auto line = [](const std::string& id, std::uint32_t rights) {
        return id + "=" + std::to_string(rights);
    };
    constexpr std::uint32_t kRead = arOpenDatabase | arRead;
    const std::string own = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    const std::string others = "7A1C2B3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    // Puts back three permissions: sue's own share on F, one she issued to rex, and one root
    // issued to rex. Hers to rex also has a line on the entry outside F, which gives the entry
    // delete something to refuse.
    const auto reset = [&] {
        file->AccessUsers().Clear();
        TCRVAccessRights& held = file->AccessUsers().Add();
        held.UserID = sue->ID();
        held.Attr = arOpenDatabase;
        held.ItemAllowRights = {line(f.FingerPrint, kRead | arShare)};
        held.Issuer = admin->ID();
        TCRVAccessRights& shared = file->AccessUsers().Add();
        shared.UserID = rex->ID();
        shared.Attr = 0;
        shared.ItemAllowRights = {line(inF, kRead), line(outside, kRead)};
        shared.Issuer = sue->ID();
        shared.ID = own;
        TCRVAccessRights& granted = file->AccessUsers().Add();
        granted.UserID = rex->ID();
        granted.Attr = arOpenDatabase;
        granted.Issuer = admin->ID();
        granted.ID = others;
    };
    reset();
    // Both orders matter. With the own share first, code that deleted while still checking would
    // have removed it before reaching the id that is refused. The entry request carries item
    // fingerprints instead of permission ids and follows the same rule.
    const struct {
        const char* what;
        std::uint32_t code;
        std::string data;
        std::string refusal;
    } cases[] = {
        {"an own share, then another's permission", rqDeletePermissions, own + "\r\n" + others,
         SysErrorMessage(5)},
        {"another's permission, then an own share", rqDeletePermissions, others + "\r\n" + own,
         SysErrorMessage(5)},
        {"an own share, then an unknown id", rqDeletePermissions, own + "\r\nno-such-permission",
         SysErrorMessage(1911)},
        {"an entry it may share, then one it may not", rqDeleteEntryPermissions,
         inF + "\r\n" + outside, SysErrorMessage(5)},
    };
    context.SetClient(std::make_shared<TUserSession>(sue), rqLoginServerManager, "sue");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const auto [result, text] = Ask(c.code, c.data);
        EXPECT_EQ(result, rcError);
        EXPECT_EQ(text.rfind(c.refusal, 0), 0u) << text;
        ASSERT_EQ(file->AccessUsers().Count(), 3u);
        // The count alone could hide a partial delete, so the lines inside sue's share are counted
        // as well: both must still be there.
        const TCRVAccessRights* shared = file->AccessUsers().FindByFingerPrint(own);
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(shared->ItemAllowRights.size(), 2u);
        EXPECT_NE(file->AccessUsers().FindByFingerPrint(others), nullptr);
    }
    // What the caller may delete still goes, all at once.
    reset();
    EXPECT_EQ(Ask(rqDeleteEntryPermissions, inF + "\r\n" + outside).first, rcError);
    // Sent alone, the entry in F is accepted. Its line leaves rex's permission, which goes from 2
    // lines to 1 and lives on with the line for the outside entry.
    EXPECT_EQ(Ask(rqDeleteEntryPermissions, inF).first, rcOK);
    ASSERT_NE(file->AccessUsers().FindByFingerPrint(own), nullptr);
    EXPECT_EQ(file->AccessUsers().FindByFingerPrint(own)->ItemAllowRights.size(), 1u);
    // Naming the same id twice is no error: the second mention does not count as an unknown id,
    // and one permission goes, 3 to 2.
    EXPECT_EQ(Ask(rqDeletePermissions, own + "\r\n" + own).first, rcOK);
    EXPECT_EQ(file->AccessUsers().Count(), 2u);
}

}  // namespace
}  // namespace cv::permissions_test
