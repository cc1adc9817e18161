// Making a shared link: tied to the entry whose sharing right was checked,
// bounded in time and openings, an identifier of its own, and no identifier
// in the audit log; the request's gates as its row says.

#include "server/handlers/shared_link_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "common/model/file_objects.h"
#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_kit.h"
#include "server/store/shared_links.h"
#include "support/failure_of.h"
#include "support/handler_test_env.h"
#include "support/hosted_database.h"
#include "support/recording_channel.h"

namespace cv::shared_link_requests_test {
namespace {

// Makes shared links against one database with two accounts and checks the link the store then
// holds. Most tests call the handler directly through Create, which folds both outcomes into one
// string, the address or the failure's text; a link is found again by cutting its identifier off
// the address. The last test goes through the dispatcher instead, to see the reply, the audit line
// and the limits on the request's fields. The clock stands at kNow, a count of days, so lifetimes
// compare as plain day offsets.
constexpr TDateTime kNow = 46000.5;

class FakeLinkServer final : public SharedLinkServer {
  public:
    // Answers from a flag that starts on, so a test can turn serving off in the middle and see the
    // same request refused.
    bool ServesSharedLinks() const noexcept override { return serving; }
    bool serving = true;
};

// Team.crvx holds E and S (with a second password); alice may share, bob
// may only read.
class SharedLinkRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        env.clock.Set(kNow);
        env.settings.ServerName = "vault.example";
        env.settings.PortREST = 8714;
        alice = AddUser("alice");
        bob = AddUser("bob");
        auto data = std::make_unique<TPassFile>();
        // Requests name an entry by this fingerprint. The ID set next is another value, the one
        // the audit line shows as objectName.
        entryId = data->Passwords().Add().FingerPrint;
        data->Passwords()[0].ID = "E";
        TInfo2Item& second = data->Passwords().Add();
        second.ID = "S";
        second.Hash = "verifier";
        secondId = second.FingerPrint;
        data->Loaded();
        file = std::make_shared<TCRVFileObject>();
        file->SetName("Team.crvx");
        file->SetFileData(std::move(data));
        // Alice's and Bob's rights differ only in arShare, so Bob's refusal can be put down to
        // that right.
        test::Permit(*file, *alice, arOpenDatabase | arRead | arShare);
        test::Permit(*file, *bob, arOpenDatabase | arRead);
        env.Storage().FileObjects().Append(file);
    }
    // Add gives a reference, while the handlers and the session take a shared pointer, so the
    // account is looked up again by its ID.
    std::shared_ptr<TCRVUserObject> AddUser(const char* name) {
        TCRVUserObject& user = env.Storage().Users().Add();
        user.SetName(name);
        user.SetConnected(true);
        return env.Storage().Users().FindByID(user.ID());
    }
    std::string Xml(const std::string& entry, const std::string& more = {}) {
        return "<SharedLink EntryID=\"" + entry + "\" " + more + "/>";
    }
    // The address, or the failure's message.
    std::string Create(const std::shared_ptr<TCRVUserObject>& user, const std::string& xml,
                       const std::string& database = "team.CRVX") {
        // The default database name differs from Team.crvx in case, so each call that leaves it
        // out also needs a look-up that ignores case.
        AuditFields audit;
        RequestCommit commit;
        std::string address;
        const std::string failure = test::FailureOf(
            [&] { address = handlers.CreateSharedLink(user, database, xml, audit, commit); });
        return failure.empty() ? address : failure;
    }
    // With a failure's text that has no slash, rfind gives npos and adding 1 wraps to 0, so the
    // whole text is returned. It matches no link, and the test then fails at its has_value check.
    static std::string IdOf(const std::string& address) {
        return address.substr(address.rfind('/') + 1);
    }
    std::size_t LinkCount() {
        const auto links = env.data.SharedLinks();
        // The count is read under the container's own lock. The pointer is declared first, so the
        // lock is released before the pointer is.
        const std::lock_guard lock(*links);
        return links->SharedLinks().Count();
    }

    test::HandlerTestEnv env;
    HandlerKit kit{env.env};
    FakeLinkServer server;
    SharedLinkHandlers handlers{env.env, kit, server};
    std::shared_ptr<TCRVUserObject> alice;
    std::shared_ptr<TCRVUserObject> bob;
    std::shared_ptr<TCRVFileObject> file;
    std::string entryId;
    std::string secondId;
};

TEST_F(SharedLinkRequests, LinkIsTiedToTheCheckedEntryWithAFreshIdentifier) {
    // UUID, Author and DBID are sent to be ignored: the link must carry a fresh identifier,
    // Alice's ID and the ID of the database that was checked. The expiry uses a decimal comma, so
    // 46001,5 is read as 46001.5, one day after kNow.
    const std::string address =
        Create(alice, Xml(entryId, R"(UUID="mine" Author="someone" DBID="other" AccessMax="3"
                              Expires="46001,5" Data="note" IncludeTOTP="1")"));
    ASSERT_TRUE(
        std::regex_match(address, std::regex(R"(https://vault\.example:8714/shared/[0-9a-f]{40})")))
        << address;
    const auto link = env.data.SharedLinks()->Get(IdOf(address));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->Author, alice->ID());
    EXPECT_EQ(link->DBID, file->ID());
    EXPECT_EQ(link->EntryID, entryId);
    EXPECT_EQ(link->AccessMax, 3);
    EXPECT_EQ(link->AccessCount, 0);
    EXPECT_DOUBLE_EQ(link->Created, kNow);
    EXPECT_DOUBLE_EQ(link->Expires, 46001.5);
    EXPECT_EQ(link->Data, "note");
    EXPECT_TRUE(link->IncludeTOTP);
    // On disk before its address was answered.
    TSharedLinkContainer onDisk;
    // Read into a container of its own, so the link is found in the file and not in the server's
    // memory.
    ASSERT_TRUE(onDisk.LoadFromFile(env.data.DataFolder() / "shared_links.cfg"));
    EXPECT_TRUE(onDisk.Get(IdOf(address)).has_value());
    EXPECT_NE(IdOf(Create(alice, Xml(entryId))), IdOf(address));
}

TEST_F(SharedLinkRequests, LifetimeAndOpeningsAreBounded) {
    struct Case {
        const char* more;
        TDateTime expires;  // days after now
        std::int32_t openings;
    };
    // An expiry written with a point, 46000.9, gets the default lifetime as if none was given.
    // 47000 is 999.5 days ahead and is cut to the longest lifetime, as 100000 openings are cut to
    // the most allowed. An AccessCount sent by the client is ignored and starts at 0.
    for (const Case& c : {
             Case{"", SharedLinkHandlers::kDefaultDays, 1},
             Case{R"(Expires="46000.9")", SharedLinkHandlers::kDefaultDays, 1},
             Case{R"(Expires="47000" AccessMax="100000")", SharedLinkHandlers::kMaxDays,
                  SharedLinkHandlers::kMaxOpenings},
             Case{R"(AccessCount="5" AccessMax="2")", SharedLinkHandlers::kDefaultDays, 2},
         }) {
        const auto link = env.data.SharedLinks()->Get(IdOf(Create(alice, Xml(entryId, c.more))));
        ASSERT_TRUE(link.has_value()) << c.more;
        EXPECT_DOUBLE_EQ(link->Expires, kNow + c.expires) << c.more;
        EXPECT_EQ(link->AccessMax, c.openings) << c.more;
        EXPECT_EQ(link->AccessCount, 0) << c.more;
    }
    // Read with its comma this is a quarter of a day before kNow, so it is refused and not
    // replaced by the default. Zero openings are refused as well, not raised to one.
    EXPECT_EQ(Create(alice, Xml(entryId, R"(Expires="46000,25")")), SysErrorMessage(87));
    EXPECT_EQ(Create(alice, Xml(entryId, R"(AccessMax="0")")), SysErrorMessage(87));
}

TEST_F(SharedLinkRequests, RefusalsAddNoLink) {
    // One cause for each refusal: Bob lacks the sharing right, S has a second password, the next
    // fingerprint names no entry, and Other.crvx does not exist.
    EXPECT_EQ(Create(bob, Xml(entryId)), SysErrorMessage(5));
    EXPECT_EQ(Create(alice, Xml(secondId)), SysErrorMessage(1821));
    EXPECT_EQ(Create(alice, Xml("{00000000-0000-0000-0000-000000000000}")), SysErrorMessage(1761));
    EXPECT_EQ(Create(alice, Xml(entryId), "Other.crvx"), SysErrorMessage(2));
    // Links of other kinds would show whatever they name, unchecked.
    EXPECT_EQ(Create(alice, Xml(entryId, R"(Type="1" DBID="x")")), SysErrorMessage(50));
    EXPECT_NE(Create(alice, "<not xml").find("XML"), std::string::npos);
    // Turned off only now, since the refusals above must come from their own causes.
    server.serving = false;
    EXPECT_EQ(Create(alice, Xml(entryId)), SharedLinkHandlers::kNotServing);
    EXPECT_EQ(LinkCount(), 0u);
}

TEST_F(SharedLinkRequests, RouteAnswersTheAddressAndAuditsWithoutTheIdentifier) {
    TRequestDispatcher dispatcher{env.state, env.texts, &env.log};
    handlers.RegisterRoutes(dispatcher);
    test::RecordingChannel channel;
    TCVContext context{&channel};
    context.PeerAddress = "10.0.0.9";
    // Binds a session by hand in place of a sign-in; the dispatcher takes the account and the
    // client type from the context.
    context.SetClient(std::make_shared<TUserSession>(alice), rqLoginWindows, "session");
    const auto ask = [&](const std::string& text, const std::string& data,
                         const std::string& data2 = {}) {
        TCSDataPacket request;
        request.dwRequestType = rqCreateSharedLink;
        request.SetText(text);
        request.SetDataText(data);
        request.SetData2Text(data2);
        dispatcher.DispatchRequest(context, request);
        return channel.LastReply();
    };

    const TCSDataPacket reply = ask("Team.crvx", Xml(entryId));
    ASSERT_EQ(reply.dwResult, rcOK) << reply.GetText();
    EXPECT_EQ(reply.dwDataSize(), 0u);
    const std::string id = IdOf(reply.GetText());
    const std::string line = env.LastAuditLine();
    EXPECT_NE(line.find(" 320 [cv@2020 user=\"alice\" ip=\"10.0.0.9\""), std::string::npos) << line;
    // The log names the link by a value derived from its identifier, so a line can be matched to a
    // link without holding what opens it.
    EXPECT_NE(line.find("newObject=\"" + SharedLinkLogId(id) + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("objectName=\"E\""), std::string::npos) << line;
    EXPECT_EQ(line.find(id), std::string::npos) << line;

    // The text may not reach 256 characters, and this request takes no second data at all; both
    // are refused with the same code.
    EXPECT_EQ(ask(std::string(256, 'x'), Xml(entryId)).GetText(), SysErrorMessage(24));
    EXPECT_EQ(ask("Team.crvx", Xml(entryId), "x").GetText(), SysErrorMessage(24));
    env.settings.MirrorRole = 2;
    EXPECT_EQ(ask("Team.crvx", Xml(entryId)).GetText(), env.texts.Text("strMirrorTakesNoChanges"));
    // A refused request is audited too, under the same event number.
    EXPECT_NE(env.LastAuditLine().find(" 320 "), std::string::npos);
    // Of the four requests, only the first one added a link.
    EXPECT_EQ(LinkCount(), 1u);
}

}  // namespace
}  // namespace cv::shared_link_requests_test
