/*
 * Tests TMirrorLink, the principal's end of mirroring, against mirrors that the tests play
 * themselves on a loopback TLS port. FakeMirror answers each frame with fixed bytes, which suits
 * sign-in and framing; ScriptedMirror decodes requests and answers by type, so it can record and
 * refuse pushed objects. Each serves one connection on its own thread, which finishes when the
 * link closes. Hence the order in the tests: run the link, close it, join the mirror, and only
 * then read what the mirror recorded.
 */
#include "server/store/mirror_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/model/sync_files.h"
#include "common/passfile/builtin_keys.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/stream.h"
#include "server/core/server_settings.h"
#include "server/store/server_data.h"
#include "support/handler_test_env.h"
#include "support/test_certificates.h"

namespace cv::mirror_link_test {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

// A listener on loopback that shows the shared test certificate.
void ListenWithTestCertificate(ssl::context& context, asio::ip::tcp::acceptor& acceptor) {
    const auto& certs = test::SharedCertificates();
    context.use_certificate_chain_file(certs.ServerCert().string());
    context.use_private_key_file(certs.ServerKey().string(), ssl::context::pem);
    acceptor.open(asio::ip::tcp::v4());
    // Port 0 lets the system pick a free one, which the mirrors report through Port().
    acceptor.bind({asio::ip::address_v4::loopback(), 0});
    acceptor.listen();
}

// A mirror that takes one connection and answers every frame that arrives
// with the same bytes; it records what arrived after the handshake.
class FakeMirror {
  public:
    // The thread is started last, when the listener is ready. Port() is valid as soon as the
    // constructor returns, and a link that connects before Serve accepts waits in the backlog.
    explicit FakeMirror(std::vector<std::uint8_t> answer)
        : answer_(std::move(answer)), context_(ssl::context::tls_server), acceptor_(io_) {
        ListenWithTestCertificate(context_, acceptor_);
        thread_ = std::thread([this] { Serve(); });
    }
    // Destroying a thread that is still joinable would end the process, so the destructor joins
    // even if the test did not.
    ~FakeMirror() { Join(); }

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    // Ends when the link has closed the connection.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // What arrived after the handshake; read it after Join.
    const std::vector<std::uint8_t>& Received() const { return received_; }

  private:
    using Stream = ssl::stream<asio::ip::tcp::socket>;

    // The handlers refer to the local stream, which works because they run inside run_for, before
    // this method returns. run_for ends when no operation is pending, or after 30 seconds, so a
    // link that does not connect cannot hang Join.
    void Serve() {
        Stream stream(io_, context_);
        acceptor_.async_accept(stream.lowest_layer(), [&](const boost::system::error_code& ec) {
            if (ec) {
                return;
            }
            stream.async_handshake(ssl::stream_base::server,
                                   [&](const boost::system::error_code& shake) {
                                       if (!shake) {
                                           ReadMore(stream);
                                       }
                                   });
        });
        io_.run_for(std::chrono::seconds(30));
    }

    // Appends what has arrived, answers each frame that is now complete, and starts the next read.
    // TCP keeps no frame borders, so one read may bring half a frame or several. After a read
    // error no new read is started, io_ runs out of work and Serve returns.
    void ReadMore(Stream& stream) {
        stream.async_read_some(
            asio::buffer(buffer_), [&](const boost::system::error_code& ec, std::size_t n) {
                if (ec) {
                    return;  // the link closed
                }
                received_.insert(received_.end(), buffer_.begin(), buffer_.begin() + n);
                // One answer per whole frame.
                while (received_.size() >= answeredUpTo_ + 8) {
                    const std::uint8_t* at = received_.data() + answeredUpTo_;
                    // Bytes 4 to 7 hold the length of the whole frame, header included, lowest
                    // byte first: 40 01 00 00 is 0x140, or 320 bytes. The top byte is widened
                    // before the shift, since shifting it by 24 as an int could reach the sign
                    // bit.
                    const std::size_t length =
                        at[4] | at[5] << 8 | at[6] << 16 | static_cast<std::size_t>(at[7]) << 24;
                    // A length below the header size is not stepped over: with 0 the offset would
                    // stand still and this loop would not end.
                    if (length < kFrameHeaderSize || received_.size() < answeredUpTo_ + length) {
                        break;
                    }
                    answeredUpTo_ += length;
                    // The link may close as soon as it has seen a bad answer, so a failed write is
                    // expected here. The next read reports the closed connection.
                    boost::system::error_code ignored;
                    asio::write(stream, asio::buffer(answer_), ignored);
                }
                ReadMore(stream);
            });
    }

    std::vector<std::uint8_t> answer_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::vector<std::uint8_t> received_;
    // Offset in received_ of the first byte that belongs to no answered frame. It moves by whole
    // frames and does not pass the end of received_.
    std::size_t answeredUpTo_ = 0;
    asio::io_context io_;
    ssl::context context_;
    asio::ip::tcp::acceptor acceptor_;
    // Declared last, so that everything the thread uses is built before it and is still there when
    // the destructor joins.
    std::thread thread_;
};

// Gives just the first eight bytes of a frame, each word lowest byte first, so 11 becomes 0B 00 00
// 00. No body follows: the link has to decide from these bytes.
std::vector<std::uint8_t> Header(std::uint32_t magic, std::uint32_t length) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t word : {magic, length}) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        }
    }
    return bytes;
}

// Builds a well-formed answer to the sign-in, under the same built-in key the link uses at that
// stage. The bytes are copied out because the stream is local.
std::vector<std::uint8_t> Reply(std::uint32_t result, std::string_view text) {
    TCSDataPacket packet;
    packet.dwRequestType = rqMirrorLogin;
    packet.dwResult = result;
    packet.SetText(text);
    MemoryStream frame;
    packet.SaveToStream(frame, BuiltinKey(), 0);
    const auto bytes = frame.Bytes();
    return {bytes.begin(), bytes.end()};
}

class MirrorLinkTest : public ::testing::Test {
  protected:
    MirrorLinkTest() {
        // The port is left open here, since each mirror gets its own from the system.
        test_.settings.MirrorRole = kMirroringPrincipal;
        test_.settings.MirrorAddress = "127.0.0.1";
    }

    // The status after the link tried the fake mirror once.
    std::string StatusAgainst(FakeMirror& mirror) {
        test_.settings.MirrorPort = mirror.Port();
        TMirrorLink link(test_.settings, test_.data, test_.texts, test_.log, test_.state);
        link.InitMirror();
        link.Close();
        // Close ends the connection, which lets the mirror's thread finish. Joining here means
        // callers can read Received as soon as they have the status.
        mirror.Join();
        return link.Status();
    }

    test::HandlerTestEnv test_;
};

// Ends with a line break because the reason follows it: the tests append "Operation aborted" or
// the mirror's own text.
constexpr std::string_view kFailed =
    "The server has been configured as Principal.\r\nFailed to connect to the mirror server.\r\n";

TEST_F(MirrorLinkTest, RepliesOutsideTheFrameBoundsAbort) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> answer;
        std::string status;
    };
    // The first three have the right magic and a bad length; 0x10000001 is one byte over 256 MiB.
    // The fourth has a plausible length, so only its magic can be at fault. The last is a valid
    // frame, and its text must reach the status in place of "Operation aborted".
    const Case cases[] = {
        {"length 0", Header(CSPacketSignature, 0), "Operation aborted"},
        {"length 11", Header(CSPacketSignature, 11), "Operation aborted"},
        {"length above the limit", Header(CSPacketSignature, 0x10000001), "Operation aborted"},
        {"magic in the other byte order", Header(0x1400F2D4, 64), "Operation aborted"},
        {"a refusal", Reply(rcFailed, "Access is denied."), "Access is denied."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMirror mirror(c.answer);
        EXPECT_EQ(StatusAgainst(mirror), std::string(kFailed) + c.status);
        // The sign-in went out: one frame under the bootstrap key.
        EXPECT_GE(mirror.Received().size(), kFrameHeaderSize);
    }
}

TEST_F(MirrorLinkTest, AnotherCertificateThanThePinnedOneGetsNothing) {
    // Has the form of a real pin, 64 hex digits, but does not match the test certificate. The
    // mirror would answer OK, so only the pin can make this sign-in fail.
    test_.settings.MirrorCertificate = std::string(64, 'a');
    FakeMirror mirror(Reply(rcOK, "OK"));
    const std::string status = StatusAgainst(mirror);
    EXPECT_TRUE(status.starts_with(kFailed)) << status;
    EXPECT_NE(status.find("certificate of the mirror server has changed"), std::string::npos);
    // Not one byte followed the handshake, so the sign-in was held back from the unknown server.
    // The stored pin must stay as it was too, or the next attempt would accept the new
    // certificate.
    EXPECT_TRUE(mirror.Received().empty());
    EXPECT_EQ(test_.settings.MirrorCertificate, std::string(64, 'a'));
}

TEST_F(MirrorLinkTest, TheFirstSignInPinsTheCertificate) {
    FakeMirror mirror(Reply(rcOK, "OK"));
    test_.settings.MirrorPort = mirror.Port();
    TMirrorLink link(test_.settings, test_.data, test_.texts, test_.log, test_.state);
    link.InitMirror();
    link.Close();
    mirror.Join();
    // The pin is stored as 64 lower-case hex digits, that is 32 bytes, the form the test above
    // sets by hand.
    EXPECT_EQ(test_.settings.MirrorCertificate.size(), 64u);
    EXPECT_EQ(test_.settings.MirrorCertificate.find_first_not_of("0123456789abcdef"),
              std::string::npos);
}

// A mirror that speaks the protocol on one connection: it signs the link in,
// reports its role and list, and records every object pushed; it refuses
// the names it is given.
class ScriptedMirror {
  public:
    // One pushed object as the mirror received it. The size is that of the data sent along, so it
    // is 0 for a deletion.
    struct Put {
        std::string name;
        std::uint8_t action;
        std::uint8_t type;
        std::size_t size;
    };

    ScriptedMirror(TSyncFileContainer& list, std::set<std::string> refused)
        : refused_(std::move(refused)), context_(ssl::context::tls_server), acceptor_(io_) {
        // The list is serialized once, here, and pushes do not alter it: each hello gets the same
        // list, whatever was received in between.
        list.SaveToStream(listStream_);
        ListenWithTestCertificate(context_, acceptor_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedMirror() { Join(); }

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    // Ends when the link has closed the connection.
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Read after Join.
    const std::vector<Put>& Puts() const { return puts_; }

    // Pushed objects get no answer until Release.
    void StallPuts() { stalling_ = true; }
    // True once the mirror holds a pushed object back, false if the limit passes first. A promise
    // gives out its future only once, so call this once per mirror.
    bool WaitForStalledPut(std::chrono::seconds limit) {
        return stalled_.get_future().wait_for(limit) == std::future_status::ready;
    }
    // Call it once, after StallPuts: a second call would throw, and without any call the stalled
    // thread, and with it Join, would wait forever.
    void Release() { release_.set_value(); }

  private:
    using Stream = ssl::stream<asio::ip::tcp::socket>;

    // Uses blocking calls throughout, so io_ need not be run. The first error ends the loop, and
    // the link closing the connection is the usual one.
    void Serve() {
        Stream stream(io_, context_);
        boost::system::error_code ec;
        acceptor_.accept(stream.lowest_layer(), ec);
        stream.handshake(ssl::stream_base::server, ec);
        while (!ec) {
            std::array<std::uint8_t, 8> header{};
            asio::read(stream, asio::buffer(header), ec);
            if (ec) {
                break;
            }
            // CheckFrameHeader returns the length of the whole frame, of which eight bytes have
            // been read: for a frame of 64 bytes, 56 remain.
            std::vector<std::uint8_t> rest(CheckFrameHeader(header, kConsoleFrameLimits) - 8);
            asio::read(stream, asio::buffer(rest), ec);
            MemoryStream body{std::span<const std::uint8_t>(rest)};
            TCSDataPacket request;
            request.LoadFromStream(body, BuiltinKey(), kConsoleFrameLimits.maxBodySize);
            TCSDataPacket reply;
            reply.dwRequestType = request.dwRequestType;
            reply.dwResult = rcOK;
            if (request.dwRequestType == rqMirrorLogin) {
                reply.SetText("OK");
            } else if (request.dwRequestType == rqMirrorHello) {
                // The role as a number; 2 is Mirror, as the role texts at the end show. The list
                // travels in the data part of the same reply.
                reply.SetText("2");
                const auto bytes = listStream_.Bytes();
                reply.lpData.assign(bytes.begin(), bytes.end());
            } else {
                // Any other request is taken as a push: its text is the list entry as JSON, its
                // data the content. It is recorded before the refusal is decided, so refused
                // objects appear in Puts as well.
                TSyncFileObject entry;
                entry.SetAsJSON(request.GetText());
                puts_.push_back({entry.FName, entry.FAction, entry.FType, request.lpData.size()});
                // The exchange clears the flag, so just one push stalls and later ones are
                // answered at once. The flag is atomic because the test sets it from another
                // thread.
                if (stalling_.exchange(false)) {
                    stalled_.set_value();
                    release_.get_future().wait();
                }
                reply.SetText(request.GetText());
                // The push is answered with an error and a text, but the connection stays open, so
                // the link can go on with the next object.
                if (refused_.contains(entry.FName)) {
                    reply.dwResult = rcError;
                    reply.SetText("Refused \"" + entry.FName + "\".");
                }
            }
            MemoryStream frame;
            reply.SaveToStream(frame, BuiltinKey(), 0);
            asio::write(stream, asio::buffer(frame.Bytes().data(), frame.Bytes().size()), ec);
        }
    }

    std::set<std::string> refused_;
    std::atomic<bool> stalling_{false};
    std::promise<void> stalled_;
    std::promise<void> release_;
    MemoryStream listStream_;
    std::vector<Put> puts_;
    asio::io_context io_;
    ssl::context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

// A principal's list against a scripted mirror's.
class MirrorPushTest : public MirrorLinkTest {
  protected:
    MirrorPushTest() {
        // The helpers below rely on both lines: OwnFile writes under StorageDir, and Own adds to
        // the list that LoadSyncContainer provides.
        test_.settings.StorageDir = test_.folder.Path() / "DB";
        test_.data.LoadSyncContainer();
    }

    // A file in the database folder, listed as changed at the time.
    void OwnFile(const std::string& file, TDateTime modified) {
        std::filesystem::create_directories(test_.settings.StorageDir / "Team.dbp");
        // The content is the file's own name, so the size of a push can be predicted: "later.bin"
        // gives 9 bytes. The temporary stream closes at the end of the statement, so the file is
        // complete before it is listed.
        std::ofstream(test_.settings.StorageDir / "Team.dbp" / file) << file;
        // Names in the list use a backslash whatever the platform's path separator is.
        Own(std::string("Team.dbp\\") + file, sftDatabaseFile, saChanged, modified);
    }
    void Own(const std::string& name, std::uint8_t type, std::uint8_t action, TDateTime time) {
        TSyncFileObject& item = test_.data.SyncContainer()->SyncFileObjects().Add();
        item.FName = name;
        item.FType = type;
        item.FAction = action;
        item.FModified = time;
    }
    static void Listed(TSyncFileContainer& list, const std::string& name, std::uint8_t type,
                       std::uint8_t action, TDateTime time) {
        TSyncFileObject& item = list.SyncFileObjects().Add();
        item.FName = name;
        item.FType = type;
        item.FAction = action;
        item.FModified = time;
    }

    // The names pushed by cycles against the mirror, and the status after.
    std::vector<std::string> Push(ScriptedMirror& mirror, int cycles = 1) {
        test_.settings.MirrorPort = mirror.Port();
        {
            TMirrorLink link(test_.settings, test_.data, test_.texts, test_.log, test_.state);
            link.InitMirror();
            // InitMirror signs in, then each TimerCycle is one round of synchronizing over the
            // same connection.
            for (int i = 0; i < cycles; ++i) {
                link.TimerCycle();
            }
            status_ = link.Status();
            link.Close();
        }
        // The mirror's thread fills its records without a lock, so they may be read only after
        // this.
        mirror.Join();
        std::vector<std::string> names;
        for (const ScriptedMirror::Put& put : mirror.Puts()) {
            names.push_back(put.name);
        }
        return names;
    }

    std::string status_;
};

constexpr std::string_view kSynchronizedStatus =
    "The server has been configured as Principal.\r\nSynchronized with the mirror server.";

TEST_F(MirrorPushTest, ADeletionIsPushedOnceAndEqualTimesAreNotSent) {
    constexpr TDateTime kTime = 46000.5;
    Own("Gone.dbp", sftDatabaseFolder, saDeleted, kTime);
    OwnFile("same.bin", kTime);
    OwnFile("later.bin", kTime + 0.001);
    // A temporary file that an older version listed is never pushed.
    OwnFile(".same.bin.tmp-0123456789ab", kTime);
    // The principal's entry goes out only if it is newer. Gone.dbp was deleted after the mirror's
    // last change to it, later.bin is ahead by 0.001, and same.bin has equal times and stays. The
    // temporary file is missing on the mirror and must still not be sent.
    TSyncFileContainer remote;
    Listed(remote, "Gone.dbp", sftDatabaseFolder, saChanged, kTime - 1);
    Listed(remote, "Team.dbp\\same.bin", sftDatabaseFile, saChanged, kTime);
    Listed(remote, "Team.dbp\\later.bin", sftDatabaseFile, saChanged, kTime);

    ScriptedMirror mirror(remote, {});
    // The second cycle finds nothing left to send.
    EXPECT_EQ(Push(mirror, 2), (std::vector<std::string>{"Team.dbp\\later.bin", "Gone.dbp"}));
    ASSERT_EQ(mirror.Puts().size(), 2u);
    const ScriptedMirror::Put& deletion = mirror.Puts()[1];
    EXPECT_EQ(deletion.action, saDeleted);
    EXPECT_EQ(deletion.type, sftDatabaseFolder);
    EXPECT_EQ(deletion.size, 0u);
    EXPECT_EQ(mirror.Puts()[0].size, std::string("later.bin").size());
    // The deletion reached the mirror: the principal forgets it.
    auto& own = test_.data.SyncContainer()->SyncFileObjects();
    // A deletion is kept in the list only until the mirror has it, while the entry of an existing
    // file remains.
    EXPECT_EQ(own.Find("Gone.dbp"), nullptr);
    EXPECT_NE(own.Find("Team.dbp\\same.bin"), nullptr);
    EXPECT_EQ(status_, kSynchronizedStatus);
}

TEST_F(MirrorPushTest, ARefusedObjectIsSkippedAndTheStatusSaysWhatIsPending) {
    OwnFile("a.bin", 46000.5);
    OwnFile("b.bin", 46000.5);
    OwnFile("c.bin", 46000.5);
    // The mirror's list is empty, so all three files are due. They are added as a, b, c and go out
    // from the end of the list: c, b, a in the first cycle, then b alone in the second, four
    // pushes in all.
    TSyncFileContainer remote;
    ScriptedMirror mirror(remote, {"Team.dbp\\b.bin"});
    // The refused object is tried again by the next cycle; the others are not.
    EXPECT_EQ(Push(mirror, 2), (std::vector<std::string>{"Team.dbp\\c.bin", "Team.dbp\\b.bin",
                                                         "Team.dbp\\a.bin", "Team.dbp\\b.bin"}));
    EXPECT_EQ(status_,
              "The server has been configured as Principal.\r\nFailed to synchronize with the "
              "mirror server.\r\n1 changes have not reached the mirror server yet.\r\nRefused "
              "\"Team.dbp\\b.bin\".");
    // Logged once, though refused by each cycle.
    std::size_t logged = 0;
    // Two refusals took place, one per cycle, yet only one record may carry the text.
    for (const auto& record : test_.events.Entries()) {
        logged += record.text.find("Refused") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(logged, 1u);
}

// The mirror list is held only while the push takes what to send, never
// over the network: a mirror that is slow to answer holds up no change.
TEST_F(MirrorPushTest, AMirrorThatStallsHoldsUpNoChangeAndNoSave) {
    using namespace std::chrono_literals;
    OwnFile("a.bin", 46000.5);
    TSyncFileContainer remote;
    ScriptedMirror mirror(remote, {});
    mirror.StallPuts();
    test_.settings.MirrorPort = mirror.Port();
    TMirrorLink link(test_.settings, test_.data, test_.texts, test_.log, test_.state);
    link.InitMirror();
    // Runs on another thread because the cycle blocks until the mirror answers.
    auto cycle = std::async(std::launch::async, [&] { link.TimerCycle(); });
    // From here on the link is in the middle of an exchange, which is the state the test needs
    // before it makes the change.
    ASSERT_TRUE(mirror.WaitForStalledPut(60s));

    // A database file written and the settings saved while the push waits.
    std::ofstream(test_.settings.StorageDir / "Team.dbp" / "b.bin") << "b";
    // Also on its own thread: if the push did hold the list, the wait below would time out and
    // report it, instead of blocking the test here.
    auto change = std::async(std::launch::async, [&] {
        test_.data.SyncContainer()->UpdateLocal("Team.dbp\\b.bin", sftDatabaseFile);
        test_.data.SetModified();
        test_.data.SaveInfo();
    });
    // Well within the list's own wait, which the change would run into.
    const bool notHeld = change.wait_for(8s) == std::future_status::ready;
    // The result is already stored in notHeld, but it is checked only after both tasks have ended,
    // so a failed check leaves no thread waiting.
    mirror.Release();
    cycle.get();
    change.get();
    EXPECT_TRUE(notHeld);
    // The save went through during the stall: nothing is left unsaved, and the data still accepts
    // changes.
    EXPECT_FALSE(test_.data.Modified());
    EXPECT_FALSE(test_.data.RefusesChanges());

    // The change listed meanwhile goes with the next cycle.
    link.TimerCycle();
    const std::string status = link.Status();
    link.Close();
    mirror.Join();
    std::vector<std::string> names;
    for (const ScriptedMirror::Put& put : mirror.Puts()) {
        names.push_back(put.name);
    }
    // Stops the test here if nothing was pushed, since names[0] would not exist.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "Team.dbp\\a.bin");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Team.dbp\\b.bin"), 1);
    EXPECT_EQ(status, kSynchronizedStatus);
}

TEST(MirrorRoleText, EveryRoleHasItsText) {
    const TextStore texts;
    EXPECT_EQ(GetMirrorRoleText(texts, 0), "The server has not been configured for mirroring.");
    EXPECT_EQ(GetMirrorRoleText(texts, 1), "The server has been configured as Principal.");
    EXPECT_EQ(GetMirrorRoleText(texts, 2), "The server has been configured as Mirror.");
    // Stands for the numbers without a role: they get a text of their own and no error.
    EXPECT_EQ(GetMirrorRoleText(texts, 7), "Unknown mirroring role.");
}

}  // namespace
}  // namespace cv::mirror_link_test
