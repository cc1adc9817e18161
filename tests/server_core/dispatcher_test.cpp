/*
 * Sends request packets through a dispatcher without a network and checks the answer, the error
 * log and whether the connection stays open. A test registers small handlers, signs a connection
 * in where the case needs it, dispatches a packet and reads the reply back from the frames its
 * channel recorded. Together the tests fix the path of a request: the lookup of its code, the gate
 * for session, account and pause, the handler, and the reply built from the same packet. Refused
 * requests close their connection, so a table of cases takes a fresh one for each.
 */
#include "server/core/dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/event_log.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/server_log.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"
#include "support/recording_channel.h"
#include "support/temp_folder.h"

namespace cv::dispatcher_test {
namespace {

constexpr std::string_view kNetworkErrorText =
    "A network error occurred. Please reconnect and try again.";
constexpr std::string_view kServerStopped = "Server is stopped. Please try again later.";

// An account whose disabled and administrator flags the test chooses, because the gate decides by
// them. The other answers are fixed.
class Account : public SessionAccount {
  public:
    Account(bool disabled, bool admin) : disabled_(disabled), admin_(admin) {}
    std::string ID() const override { return "id"; }
    std::string Name() const override { return "name"; }
    bool Disabled() const override { return disabled_; }
    bool IsAdmin() const override { return admin_; }
    bool HasOpenDatabase(std::string_view) const override { return false; }
    void Disconnected() override {}

  private:
    bool disabled_;
    bool admin_;
};

// One connection without a socket.
struct Connection {
    // The context keeps a pointer to the channel, so the channel has to be declared first and is
    // destroyed last.
    test::RecordingChannel channel;
    TCVContext context{&channel};

    // Without arguments this signs in an enabled account that is no administrator, the ordinary
    // case.
    Connection& SignIn(bool disabled = false, bool admin = false) {
        context.SetClient(std::make_shared<Account>(disabled, admin), rqLoginWindows, "al");
        return *this;
    }
};

TCSDataPacket Request(std::uint32_t code, std::string_view text = {}, std::string_view data = {},
                      std::string_view data2 = {}) {
    TCSDataPacket packet;
    packet.dwRequestType = code;
    packet.SetText(text);
    packet.SetDataText(data);
    packet.SetData2Text(data2);
    return packet;
}

class DispatcherTest : public ::testing::Test {
  protected:
    // Takes the packet by value because the dispatcher works on the packet itself: handlers write
    // their answer into it, and temporaries can still be passed.
    void Dispatch(Connection& connection, TCSDataPacket packet) {
        dispatcher_.DispatchRequest(connection.context, packet);
    }
    // Looks for an entry of type Error with exactly this text; a longer message that merely
    // contains it does not count.
    bool Logged(std::string_view text) const {
        for (const auto& entry : events_.Entries()) {
            if (entry.text == text && entry.type == EventType::Error) {
                return true;
            }
        }
        return false;
    }

    test::TempFolder folder_;
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts_;
    ServerState state_;
    // Gets no query function, unlike the second dispatcher in the last test, so it has no handler
    // for rqServerQuery unless a test registers one.
    TRequestDispatcher dispatcher_{state_, texts_, &log_};
};

TEST_F(DispatcherTest, UnknownCodesAreAnsweredWithError87AndRecorded) {
    int signIns = 0;
    dispatcher_.Register(rqLoginWindows, [&](TCVContext&, TCSDataPacket&) {
        ++signIns;
        return true;
    });
    // The text is asked from the system instead of being written out, so the test holds whatever
    // wording the platform uses.
    const std::string invalid = SysErrorMessage(87);
    // A row without a handler, no row at all, a sign-in with the offline
    // bit, and a session code whose handler was taken away.
    dispatcher_.Register(rqGetUsers, [](TCVContext&, TCSDataPacket&) { return true; });
    dispatcher_.Unregister(rqGetUsers);
    for (const std::uint32_t code :
         {rqGetServerOptions, std::uint32_t{0x18099}, rqLoginWindows | rqOfflineFlag, rqGetUsers}) {
        SCOPED_TRACE(code);
        Connection connection;
        connection.SignIn();
        // Text and both data blocks are filled so that the checks below can tell whether the error
        // answer replaced the one and emptied the others.
        Dispatch(connection, Request(code, "t", "d", "d2"));
        ASSERT_EQ(connection.channel.frames.size(), 1u);
        const TCSDataPacket reply = connection.channel.Reply();
        EXPECT_EQ(reply.dwRequestType, code);
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_EQ(reply.GetText(), invalid);
        EXPECT_EQ(reply.dwDataSize() + reply.dwDataSize2(), 0u);
        // An unknown code is an error of this request only. The connection and its sign-in
        // survive, unlike after a refusal by the gate.
        EXPECT_FALSE(connection.channel.closed);
        EXPECT_TRUE(connection.context.SignedIn());
    }
    // The sign-in with the offline bit must not have reached the handler of the plain code.
    EXPECT_EQ(signIns, 0);
    EXPECT_TRUE(Logged(invalid));
}

// The handler writes data before it throws. That half-finished data must not reach the client, so
// the reply carries the message and an empty data block.
TEST_F(DispatcherTest, AHandlersErrorIsAnsweredRecordedAndTheConnectionKept) {
    dispatcher_.Register(rqGetAlerts, [](TCVContext&, TCSDataPacket& packet) -> bool {
        packet.SetDataText("half done");
        throw Exception("alerts broke");
    });
    Connection connection;
    connection.SignIn();
    // The handler is registered under the bare code and still serves the request with the offline
    // bit, which the reply keeps.
    Dispatch(connection, Request(rqGetAlerts | rqOfflineFlag));
    const TCSDataPacket reply = connection.channel.Reply();
    EXPECT_EQ(reply.dwRequestType, rqGetAlerts | rqOfflineFlag);
    EXPECT_EQ(reply.dwResult, rcError);
    EXPECT_EQ(reply.GetText(), "alerts broke");
    EXPECT_EQ(reply.dwDataSize(), 0u);
    EXPECT_FALSE(connection.channel.closed);
    EXPECT_TRUE(Logged("alerts broke"));
}

// Runs the handler once with success and once with an exception. Neither may produce a frame; the
// exception is seen only in the log, and the connection stays open.
TEST_F(DispatcherTest, AccessEntryIsNeverAnswered) {
    bool fail = false;
    int runs = 0;
    dispatcher_.Register(rqAccessEntry, [&](TCVContext&, TCSDataPacket&) {
        ++runs;
        if (fail) {
            throw Exception("access broke");
        }
        return true;
    });
    Connection connection;
    connection.SignIn();
    Dispatch(connection, Request(rqAccessEntry, "db", "reason", "entry"));
    // The handler holds this flag by reference, so the same registration throws from now on.
    fail = true;
    Dispatch(connection, Request(rqAccessEntry | rqOfflineFlag, "db", "reason", "entry"));
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(connection.channel.frames.empty());
    EXPECT_FALSE(connection.channel.closed);
    EXPECT_TRUE(Logged("access broke"));
    EXPECT_EQ(RouteKindOf(*FindRequestRow(rqAccessEntry)), RouteKind::SessionNoReply);
}

TEST_F(DispatcherTest, TheGateRefusesAndClosesOrLetsThrough) {
    // The fields from signedIn to paused describe the state before the request, those from passes
    // on the expected outcome.
    struct Case {
        const char* what;
        std::uint32_t code;
        bool signedIn;
        bool disabled;
        bool admin;
        bool paused;
        bool passes;
        std::uint32_t result;
        std::string_view text;
    };
    // A paused server answers rcPaused even to a connection without a session, so the pause
    // outweighs the missing sign-in. Only an administrator passes during a pause. The query with
    // the offline bit is treated like any session request and refused.
    const Case cases[] = {
        {"flagged query, no session", rqServerQuery | rqOfflineFlag, false, false, false, false,
         false, rcFailed, kNetworkErrorText},
        {"no session", rqGetUsers, false, false, false, false, false, rcFailed, kNetworkErrorText},
        {"no session, paused", rqGetUsers, false, false, false, true, false, rcPaused,
         kServerStopped},
        {"disabled", rqGetUsers, true, true, false, false, false, rcFailed, kNetworkErrorText},
        {"paused, not an administrator", rqGetUsers, true, false, false, true, false, rcPaused,
         kServerStopped},
        {"paused, administrator", rqGetUsers, true, false, true, true, true, rcOK, ""},
        {"running", rqGetUsers, true, false, false, false, true, rcOK, ""},
    };
    int runs = 0;
    // Registered so that a handler for the plain query exists; the flagged query must still be
    // stopped at the gate, with runs staying 0.
    dispatcher_.Register(rqServerQuery, [&](TCVContext&, TCSDataPacket&) {
        ++runs;
        return true;
    });
    // Clears the text because the reply starts out as the request, and the passing cases expect an
    // empty text in place of "t".
    dispatcher_.Register(rqGetUsers, [&](TCVContext&, TCSDataPacket& packet) {
        ++runs;
        packet.SetText("");
        return true;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state_.paused = c.paused;
        Connection connection;
        if (c.signedIn) {
            connection.SignIn(c.disabled, c.admin);
        }
        // Both handlers share this counter, so it starts again for each case.
        runs = 0;
        Dispatch(connection, Request(c.code, "t", "d", "d2"));
        EXPECT_EQ(runs, c.passes ? 1 : 0);
        const TCSDataPacket reply = connection.channel.Reply();
        EXPECT_EQ(reply.dwRequestType, c.code);
        EXPECT_EQ(reply.dwResult, c.result);
        EXPECT_EQ(reply.GetText(), c.text);
        // A refusal always goes with closing the connection and ending the sign-in. The disabled
        // account, which was signed in before, shows the latter.
        EXPECT_EQ(connection.channel.closed, !c.passes);
        EXPECT_EQ(connection.context.SignedIn(), c.passes);
        if (!c.passes) {
            // The blocks "d" and "d2" of a refused request must not be sent back.
            EXPECT_EQ(reply.dwDataSize() + reply.dwDataSize2(), 0u);
        }
    }
}

TEST_F(DispatcherTest, TheReplyIsTheRequestWithWhatTheHandlerChanged) {
    dispatcher_.Register(rqCloseDatabase, [](TCVContext&, TCSDataPacket& packet) {
        packet.SetDataText("changed");
        return true;
    });
    Connection connection;
    connection.SignIn();
    // The length is given because the text begins with a zero byte, where a plain C string would
    // end.
    const std::string binary("\0\x01\xFF", 3);
    Dispatch(connection, Request(rqCloseDatabase | rqOfflineFlag, "db", "d", binary));
    const TCSDataPacket reply = connection.channel.Reply();
    EXPECT_EQ(reply.dwRequestType, rqCloseDatabase | rqOfflineFlag);
    EXPECT_EQ(reply.dwResult, rcOK);
    // Only the data block was changed by the handler; text and second block come back exactly as
    // they were sent.
    EXPECT_EQ(reply.GetText(), "db");
    EXPECT_EQ(reply.GetDataText(), "changed");
    EXPECT_EQ(reply.GetData2Text(), binary);
    EXPECT_GE(connection.context.LastActivity.load(), 1.0);
}

// The result word a client sends is no part of the answer: a handler that
// succeeds answers 0, one that sets a result of its own answers that.
TEST_F(DispatcherTest, ASuccessAnswersZeroWhateverResultTheRequestCarried) {
    constexpr std::uint32_t kOwnResult = 7;
    dispatcher_.Register(rqGetUsers, [](TCVContext&, TCSDataPacket&) { return true; });
    dispatcher_.Register(rqSetServerOptions, [](TCVContext&, TCSDataPacket& packet) {
        packet.dwResult = kOwnResult;
        return true;
    });
    // A result left over in the request, be it 12345 or rcError, must turn into rcOK. Only the
    // handler that sets 7 itself may answer something else.
    const struct {
        std::uint32_t code, sent, answered;
    } cases[] = {
        {rqGetUsers, 12345, rcOK},
        {rqGetUsers, rcError, rcOK},
        {rqSetServerOptions, 12345, kOwnResult},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Connection connection;
        connection.SignIn(false, true);
        TCSDataPacket request = Request(c.code);
        request.dwResult = c.sent;
        Dispatch(connection, std::move(request));
        EXPECT_EQ(connection.channel.Reply().dwResult, c.answered);
    }
}

TEST_F(DispatcherTest, LargeRepliesAreCompressedAboveTwoMiB) {
    // The handler reads both sizes by reference, so each case sets them just before its dispatch.
    std::size_t dataSize = 0;
    std::size_t data2Size = 0;
    dispatcher_.Register(rqGetOverviewJson, [&](TCVContext&, TCSDataPacket& packet) {
        packet.SetDataText(std::string(dataSize, 'a'));
        packet.SetData2Text(std::string(data2Size, 'b'));
        return true;
    });
    struct Case {
        std::size_t data;
        std::size_t data2;
        std::uint32_t mode;
    };
    // The limit applies to the sum of both blocks: 0x100000 + 0x100000 = 0x200000 is exactly 2 MiB
    // and goes out plain, while one byte more, 0x200001, is compressed, even though neither block
    // alone is over the limit.
    const Case cases[] = {
        {0x200000, 0, 0},
        {0x200001, 0, pmCompress},
        {0x100000, 0x100000, 0},
        {0x100000, 0x100001, pmCompress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data + c.data2);
        dataSize = c.data;
        data2Size = c.data2;
        Connection connection;
        connection.SignIn();
        Dispatch(connection, Request(rqGetOverviewJson));
        ASSERT_EQ(connection.channel.frames.size(), 1u);
        const SecureBytes& frame = connection.channel.frames[0];
        // Stops a short frame before the header bytes are read by index.
        ASSERT_GE(frame.size(), kFrameHeaderSize);
        // The mode is stored in bytes 8 to 11 with the lowest byte first. The last byte is made
        // unsigned before the shift, as a value of 128 or more shifted by 24 would not fit an int.
        const std::uint32_t mode = frame[8] | frame[9] << 8 | frame[10] << 16 |
                                   static_cast<std::uint32_t>(frame[11]) << 24;
        EXPECT_EQ(mode, c.mode);
        const TCSDataPacket reply = connection.channel.Reply();
        // The reply is decoded again, so the sizes must be the original ones whether or not the
        // frame was compressed.
        EXPECT_EQ(reply.dwDataSize(), c.data);
        EXPECT_EQ(reply.dwDataSize2(), c.data2);
    }
}

// A handler can be registered only under a bare code that has a row in the table. An unknown code
// and a known one with the offline bit both throw.
TEST_F(DispatcherTest, RegistrationFollowsTheTable) {
    const auto handler = [](TCVContext&, TCSDataPacket&) { return true; };
    EXPECT_THROW(dispatcher_.Register(0x18099, handler), Exception);
    EXPECT_THROW(dispatcher_.Register(rqGetUsers | rqOfflineFlag, handler), Exception);
    EXPECT_NO_THROW(dispatcher_.Register(rqGetUsers, handler));
    EXPECT_NO_THROW(dispatcher_.Register(rqLoginWindows, handler));
    EXPECT_EQ(RouteKindOf(*FindRequestRow(rqGetUsers)), RouteKind::Session);
    EXPECT_EQ(RouteKindOf(*FindRequestRow(rqLoginWindows)), RouteKind::BeforeSignIn);
    EXPECT_EQ(RouteKindOf(*FindRequestRow(rqLoginDownloadDatabase)), RouteKind::BeforeSignIn);
}

TEST_F(DispatcherTest, OnlyRegisteredRequestsBeforeTheGateThatCannotWaitRunOnArrival) {
    // The fourth argument supplies the answer to the server query, and with it this dispatcher has
    // a handler for rqServerQuery from the start.
    TRequestDispatcher withQuery{state_, texts_, &log_, [] { return std::string("{}"); }};
    const auto handler = [](TCVContext&, TCSDataPacket&) { return true; };
    // These two are registered so that their false below comes from the kind of request and not
    // from a lacking handler.
    withQuery.Register(rqLoginWindows, handler);
    withQuery.Register(rqGetLocalPolicy, handler);
    struct Case {
        std::uint32_t code;
        bool withQueryRuns;
        bool withoutQueryRuns;
    };
    // Neither dispatcher was given handlers for rqNegotiateTransport and rqExchangeKey here, yet
    // both run them on arrival, so the dispatcher brings its own. The offline bit turns the answer
    // to false even for those codes.
    const Case cases[] = {
        {rqNegotiateTransport, true, true},
        {rqExchangeKey, true, true},
        // Without its handler the query meets the gate, which may wait.
        {rqServerQuery, true, false},
        {rqServerQuery | rqOfflineFlag, false, false},
        {rqExchangeKey | rqOfflineFlag, false, false},
        {rqLoginWindows, false, false},
        {rqGetLocalPolicy, false, false},
        {0x18FFFF, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withQuery.RunsOnArrival(c.code), c.withQueryRuns) << RequestCodeText(c.code);
        EXPECT_EQ(dispatcher_.RunsOnArrival(c.code), c.withoutQueryRuns) << RequestCodeText(c.code);
    }
    // The table row alone is not enough: once its handler is taken away, the code no longer runs
    // on arrival.
    withQuery.Unregister(rqExchangeKey);
    EXPECT_FALSE(withQuery.RunsOnArrival(rqExchangeKey));
}

}  // namespace
}  // namespace cv::dispatcher_test
