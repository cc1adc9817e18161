// What the sign-in does with each answer of a scripted server: every attempt
// is a new connection whose hello and sign-in reply the table gives, and the
// prompts answer as the table says.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "common/model/ecdh.h"
#include "common/model/gss_layer.h"
#include "common/oidc/sign_in_window.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/kdf.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/models/shell/connection_problem.h"
#include "console/models/shell/program_options.h"
#include "console/models/shell/sign_in_flow.h"
#include "console/models/shell/webauthn_bridge.h"
#include "platform/machine_settings.h"
#include "platform/stream.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

namespace cv::sign_in_transitions_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// How one connection of the server answers.
struct Answer {
    // Both versions equal the one the fixture gives the console, so neither version check stops
    // the sign-in unless a row replaces this.
    std::string hello = R"({"server_version":"18.0.0","min_client_version":"18.0.0"})";
    std::uint32_t result = rcOK;
    // Text, data and data2 make up the reply to the sign-in. With rcOK the first two are replaced
    // in Serve, so they matter for refusals only.
    std::string text;
    // Its meaning follows the result: for a code prompt "-1" offers trust and "0" does not, for an
    // enrolment it is the image, for a passkey the options.
    std::string data;
    // The secret shown beside the image of an enrolment.
    std::string data2;
    // Closes the connection right after the TLS handshake.
    bool hangUp = false;
    // Single sign-on: the number of continuations answered with 49 before
    // the one that signs in (-1: not single sign-on).
    int sspiContinues = -1;
};

// What the server read in one sign-in request.
struct SignInSeen {
    // Token and user are filled from the same field of the packet: a single sign-on request
    // carries its token there, a password sign-in the user name.
    std::uint32_t code = 0;
    std::string token;
    // The request's text parsed as JSON, or null when the text is empty, as in the first single
    // sign-on request.
    nlohmann::json info;
    std::string user;
    // The first single sign-on request carries the logon name in this field.
    std::string password;
};

// Accepts one connection per answer, in turn, on a thread of its own.
class ScriptedServer {
  public:
    // Port 0 lets the system choose a free one. The acceptor listens as soon as it is built, so a
    // client may connect before the thread reaches its first accept.
    explicit ScriptedServer(std::vector<Answer> answers)
        : context_(asio::ssl::context::tls_server),
          acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        const auto& certs = test::SharedCertificates();
        context_.use_certificate_chain_file(certs.ServerCert().string());
        context_.use_private_key_file(certs.ServerKey().string(), asio::ssl::context::pem);
        // Started in the body and not in the initialiser list: thread_ is declared before socket_,
        // key_ and seen_, which the thread uses and which must exist first.
        thread_ = std::thread([this, answers = std::move(answers)] {
            for (const Answer& answer : answers) {
                // The guard sits inside the loop, so a connection that breaks off ends its own
                // answer and the next one is still served.
                try {
                    Serve(answer);
                } catch (const std::exception&) {
                    // The client went away.
                }
            }
        });
    }
    ~ScriptedServer() { Stop(); }

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    // Ends the server from the test's thread. Shutting down the acceptor wakes a waiting accept,
    // and shutting down the current socket wakes a waiting read, so the join can finish. After the
    // join the thread is no longer joinable and further calls do nothing.
    void Stop() {
        if (thread_.joinable()) {
            ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
            // The value is -1 until the first connection is accepted, so there may be no socket to
            // shut down.
            if (const int socket = socket_.load(); socket >= 0) {
                ::shutdown(socket, SHUT_RDWR);
            }
            thread_.join();
        }
    }
    // Stopping first means the thread has ended and the list is complete when it is copied. No
    // connection is served afterwards, so call this after the last sign-in.
    std::vector<SignInSeen> Seen() {
        Stop();
        return seen_;
    }
    int Connections() {
        Stop();
        return connections_;
    }

  private:
    TCSDataPacket Read(asio::ssl::stream<tcp::socket>& stream) {
        std::array<std::uint8_t, 8> header{};
        asio::read(stream, asio::buffer(header));
        // The length counts the 8 header bytes already read, so a frame of 40 bytes leaves 32 to
        // read.
        const std::uint32_t length = CheckFrameHeader(header, kServerFrameLimits);
        SecureBytes rest(length - 8);
        asio::read(stream, asio::buffer(rest));
        MemoryStream body{std::span<const std::uint8_t>(rest)};
        TCSDataPacket packet;
        // The frame is opened with the key in force at this moment, so Serve must change key_
        // exactly between two frames.
        packet.LoadFromStream(body, key_);
        return packet;
    }
    void Write(asio::ssl::stream<tcp::socket>& stream, const TCSDataPacket& packet) {
        MemoryStream frame;
        packet.SaveToStream(frame, key_, 0);
        asio::write(stream, asio::buffer(frame.Bytes().data(), frame.Bytes().size()));
    }

    // Keeps a sign-in request for the test to inspect. Empty text is stored as null JSON because
    // parsing an empty string would throw and end the connection.
    void Record(const TCSDataPacket& packet) {
        const std::lock_guard lock(mutex_);
        const std::string text = packet.GetText();
        seen_.push_back({packet.dwRequestType, packet.GetDataText(),
                         text.empty() ? nlohmann::json() : nlohmann::json::parse(text),
                         packet.GetDataText(), packet.GetData2Text()});
    }

    // Plays one connection from start to end: TLS, key exchange, hello, sign-in with any single
    // sign-on rounds, the scripted result and, on success, the request that follows. The order
    // must match the client's, since both sides block on the next frame.
    void Serve(const Answer& answer) {
        asio::ssl::stream<tcp::socket> stream(io_, context_);
        acceptor_.accept(stream.lowest_layer());
        ++connections_;
        // Published so that Stop can interrupt a read that is waiting on this connection.
        socket_ = stream.lowest_layer().native_handle();
        stream.handshake(asio::ssl::stream_base::server);
        // Returning destroys the stream and closes the socket, so the client finds the connection
        // ended before any packet was answered.
        if (answer.hangUp) {
            return;
        }
        // The connection before left its derived key here, and a new one has to start from the
        // built-in key again.
        key_ = BuiltinKey();
        TECDH mine;
        mine.Initialize();
        // The request packet is changed and sent back as its own reply, here and in the steps
        // below, so fields not set again return as they came.
        TCSDataPacket packet = Read(stream);
        packet.SetText(std::to_string(mine.NID()));
        packet.SetDataText(mine.GetPublicKey());
        Write(stream, packet);
        packet = Read(stream);
        // The peer's key must be in place before the common secret is computed.
        mine.SetPeerKey(packet.GetDataText());
        packet.SetText("OK");
        packet.ClearData();
        // This confirmation still goes out under the built-in key; the derived key takes over with
        // the next frame, the hello.
        Write(stream, packet);
        const SecureString secret = mine.GetCommonSecret();
        key_ = DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "",
                             4096);

        packet = Read(stream);  // the hello
        packet.SetDataText(answer.hello);
        Write(stream, packet);
        // A client that rejects the hello closes the connection here. The read throws, nothing is
        // recorded, and the rows about versions expect no sign-in request.
        packet = Read(stream);
        Record(packet);
        // With sspiContinues at -1 the loop is skipped. With 1 it runs twice, sending "server-0"
        // under rcOK and "server-1" under rcSspiContinue, so three requests are recorded before
        // the final reply.
        for (int round = 0; answer.sspiContinues >= 0 && round <= answer.sspiContinues; ++round) {
            // The first step is taken and the exchange goes on.
            packet.dwResult = round == 0 ? rcOK : rcSspiContinue;
            packet.SetText("");
            packet.SetDataText("server-" + std::to_string(round));
            packet.ClearData2();
            Write(stream, packet);
            packet = Read(stream);
            Record(packet);
        }
        packet.dwResult = answer.result;
        packet.SetText(answer.text);
        packet.SetDataText(answer.data);
        packet.SetData2Text(answer.data2);
        // A success overrides whatever the row put into text and data, which lets a plain Answer{}
        // stand for a complete sign-in.
        if (answer.result == rcOK) {
            packet.SetText("ADMIN-ID");
            packet.SetDataText("1");
        }
        Write(stream, packet);
        // A client that is signed in sends one more request, which must be answered for the
        // sign-in to complete. A refused client sends none, so reading here would wait for
        // nothing.
        if (answer.result == rcOK) {
            packet = Read(stream);  // everything
            packet.SetText("");
            packet.SetDataText("<ROZazavaInfo/>");
            Write(stream, packet);
        }
        // Wait until the client closes the connection.
        std::array<std::uint8_t, 1> rest{};
        boost::system::error_code ignored;
        // Leaving at once would close the socket while the client may still be reading. The read
        // is expected to end with an error when the client closes, which is why the error is
        // ignored.
        asio::read(stream, asio::buffer(rest), ignored);
    }

    asio::io_context io_;
    asio::ssl::context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    // Written by the server's thread and read by Stop on the test's thread, hence atomic.
    std::atomic<int> socket_ = -1;
    // Used by the server's thread alone, which serves one connection at a time, so one key is
    // enough.
    TKey256 key_ = BuiltinKey();
    std::mutex mutex_;
    std::vector<SignInSeen> seen_;
    int connections_ = 0;
};

// Answers the prompts from a script and records what they were shown.
class ScriptedPrompts final : public SignInPrompts,
                              public CertificatePrompt,
                              public SecurityKeyWizard {
  public:
    // Takes the next scripted code. When none is left it returns false like a user who cancels,
    // which also ends a sign-in whose code keeps being refused.
    bool ShowTwoFactorCodeDialog(const std::string& prompt, bool trustOffered, std::string& code,
                                 bool& trust) override {
        shown.push_back("code:" + prompt + (trustOffered ? ":offered" : ":not offered"));
        if (codes.empty()) {
            return false;
        }
        code = codes.front();
        codes.erase(codes.begin());
        // Trust is ticked even when it was not offered. The row "code without trust" relies on
        // this: it expects "0" on the wire, so the flow must drop the tick.
        trust = true;
        return true;
    }
    bool ShowTwoFactorActivateDialog(std::span<const std::uint8_t> png, const std::string& secret,
                                     std::string& code) override {
        // The image bytes are recorded as text, so a scripted image "PNG" with the secret "SECRET"
        // gives "activate:PNG:SECRET".
        shown.push_back("activate:" + std::string(png.begin(), png.end()) + ":" + secret);
        // Confirmed with an empty code, which the flow is expected to send on and not to take for
        // a cancel.
        code.clear();
        return true;
    }
    void ShowWarning(const std::string& text) override { shown.push_back("warning:" + text); }
    // Records whether the certificate was asked about as new or as changed from the one
    // remembered, then gives the scripted decision.
    bool ConfirmCertificate(const CertificateFacts& facts) override {
        shown.push_back(facts.changed ? "certificate:changed" : "certificate");
        return confirmCertificate;
    }
    std::optional<std::string> RunFido2Registration(
        std::span<const std::uint8_t> options) override {
        shown.push_back("register:" + std::string(options.begin(), options.end()));
        // An empty optional stands for a wizard the user ended, which the flow is expected to
        // accept without a warning.
        return passkey;
    }
    std::optional<std::string> RunFido2Assertion(std::span<const std::uint8_t> options) override {
        shown.push_back("assert:" + std::string(options.begin(), options.end()));
        return passkey;
    }

    std::vector<std::string> codes;
    std::optional<std::string> passkey;
    bool confirmCertificate = false;
    // One list for all the prompts, so a test checks the order between different kinds and also
    // that no unexpected one appeared.
    std::vector<std::string> shown;
};

// A security library whose every step asks for one more: the server alone
// decides when the exchange is over.
class EndlessGss final : public GssLayer {
  public:
    struct Credential final : GssCredential {};
    struct Context final : GssContext {};

    GssStatus QueryPackage(TSSPIPackage) override { return {}; }
    GssStatus AcquireCredential(TSSPIPackage, GssCredUsage,
                                std::unique_ptr<GssCredential>& credential) override {
        // The flow needs a credential object to hand back to InitSecContext, but nothing reads it,
        // so an empty one will do.
        credential = std::make_unique<Credential>();
        return {};
    }
    GssStatus InitSecContext(GssCredential&, std::unique_ptr<GssContext>& context, TSSPIPackage,
                             std::string_view target, std::uint32_t,
                             std::span<const std::uint8_t> input,
                             std::vector<std::uint8_t>& output) override {
        // Created on the first step and left alone afterwards, as the caller passes the same
        // pointer in again on each round.
        if (!context) {
            context = std::make_unique<Context>();
        }
        targets.emplace_back(target);
        inputs.emplace_back(input.begin(), input.end());
        // Tokens are numbered from 0 across all exchanges with this object, so the first three are
        // "client-0", "client-1" and "client-2".
        const std::string token = "client-" + std::to_string(steps++);
        output.assign(token.begin(), token.end());
        // Asking for one more step without end leaves the stop to the server's reply or to the
        // flow's own limit.
        return {GssStatus::kContinueNeeded, 0};
    }
    GssStatus AcceptSecContext(GssCredential&, std::unique_ptr<GssContext>&,
                               std::span<const std::uint8_t>, std::vector<std::uint8_t>&) override {
        // The accepting side belongs to a server, so a sign-in that strayed into it would fail.
        return {GssStatus::kFailure, 0};
    }
    GssStatus InitiatorName(const GssContext&, std::string&) override {
        return {GssStatus::kFailure, 0};
    }
    std::string DisplayStatus(GssStatus) override { return "fake"; }

    int steps = 0;
    std::vector<std::string> targets;
    std::vector<std::string> inputs;
};

class NoBrowser final : public SignInBrowser {
  public:
    bool Open(const std::string&) override { return false; }
};

// One sign-in: the answer for each connection in turn, what the prompts reply, and what must have
// been shown and sent.
struct Row {
    const char* name;
    std::vector<Answer> answers;
    // The codes typed, in order; one fewer than the prompts means that the last prompt is
    // cancelled.
    std::vector<std::string> codes;
    std::optional<std::string> passkey;
    bool signedIn;
    std::vector<std::string> shown;
    // Code and trust of each sign-in request the server read.
    std::vector<std::pair<std::string, std::string>> sent;
};

// An answer that keeps the default hello, so the client gets as far as its sign-in request before
// it is turned down.
Answer Refused(std::uint32_t result, std::string text, std::string data = {},
               std::string data2 = {}) {
    Answer answer;
    answer.result = result;
    answer.text = std::move(text);
    answer.data = std::move(data);
    answer.data2 = std::move(data2);
    return answer;
}

Answer Hello(std::string hello) {
    Answer answer;
    answer.hello = std::move(hello);
    return answer;
}

// Stands for the message about a peer that does not speak the protocol,
// which names the row's port.
constexpr const char* kNotServerLine = "not-server";

Answer HangUp() {
    Answer answer;
    answer.hangUp = true;
    return answer;
}

class SignInTransitions : public ::testing::Test {
  protected:
    // Trusts the test authority and fixes the identity, so no certificate prompt disturbs the rows
    // and the version can be compared with the hello's.
    SignInTransitions() {
        flow_.Trust().caFile = test::SharedCertificates().CACert();
        flow_.Settings().identity = {
            .deviceToken = "token-1", .description = "HOST", .version = "18.0.0"};
    }

    ConsoleSession session_;
    NoViews views_;
    NoIdle idle_;
    Clock clock_;
    // Built on the four members above, and flow_ below is built on it, so the declaration order
    // has to stay.
    ConsoleClient client_{session_, views_, idle_, clock_};
    ScriptedPrompts prompts_;
    NoBrowser browser_;
    // The same object serves as sign-in prompts, certificate prompt and key wizard, which is how
    // all of them record into one list.
    SignInFlow flow_{client_, session_, prompts_, prompts_, LoadWebAuthnApi(), prompts_, browser_};
};

TEST_F(SignInTransitions, EachResultLeadsWhereItShould) {
    const std::string badSsl = "warning:" + BadSslText();
    const std::vector<Row> rows = {
        {"signed in", {Answer{}}, {}, {}, true, {}, {{"", "-1"}}},
        {"hello without versions", {Hello("{}")}, {}, {}, true, {}, {{"", "-1"}}},
        {"refused",
         {Refused(rcFailed, "The user name or password is incorrect.")},
         {},
         {},
         false,
         {"warning:The user name or password is incorrect."},
         {{"", "-1"}}},
        {"paused",
         {Refused(rcPaused, "")},
         {},
         {},
         false,
         {"warning:The server refused the request (result 5)."},
         {{"", "-1"}}},
        {"code, then in",
         {Refused(rcTwoFactorBadCode, "Enter the code.", "-1"), Answer{}},
         {"123456"},
         {},
         true,
         {"code:Enter the code.:offered"},
         {{"", "-1"}, {"123456", "-1"}}},
        {"code without trust",
         {Refused(rcTwoFactorBadCode, "Enter the code.", "0"), Answer{}},
         {"123456"},
         {},
         true,
         {"code:Enter the code.:not offered"},
         {{"", "-1"}, {"123456", "0"}}},
        {"wrong code asks again",
         {Refused(rcTwoFactorBadCode, "Enter the code.", "0"),
          Refused(rcTwoFactorBadCode, "Invalid authentication code.", "0")},
         {"111111"},
         {},
         false,
         {"code:Enter the code.:not offered", "code:Invalid authentication code.:not offered"},
         {{"", "-1"}, {"111111", "0"}}},
        {"enrolment with an empty code",
         {Refused(rcTwoFactorNotActivated, "Activate 2FA", "PNG", "SECRET"), Answer{}},
         {},
         {},
         true,
         {"activate:PNG:SECRET"},
         {{"", "-1"}, {"", "0"}}},
        {"passkey registration",
         {Refused(rcTwoFactorFido2Registration, "Register", "{\"reg\":1}"), Answer{}},
         {},
         std::string("{\"credential\":1}"),
         true,
         {"register:{\"reg\":1}"},
         {{"", "-1"}, {"{\"credential\":1}", "0"}}},
        {"passkey assertion ended quietly",
         {Refused(rcTwoFactorFido2Assertion, "Assert", "{\"get\":1}")},
         {},
         std::nullopt,
         false,
         {"assert:{\"get\":1}"},
         {{"", "-1"}}},
        {"server too old",
         {Hello(R"({"server_version":"17.9.9"})")},
         {},
         {},
         false,
         {"warning:" + ServerTooOldText("18.0.0")},
         {}},
        {"console too old",
         {Hello(R"({"min_client_version":"18.1.0"})")},
         {},
         {},
         false,
         {"warning:" + ConsoleTooOldText("18.1.0")},
         {}},
        // A retry whose connection fails says so instead of asking again.
        {"retry on a closed connection",
         {Refused(rcTwoFactorBadCode, "Enter the code.", "-1"), HangUp()},
         {"123456"},
         {},
         false,
         {"code:Enter the code.:offered", kNotServerLine},
         {{"", "-1"}}},
    };
    // The rows share one flow and one client, so each sign-in also has to work after whatever the
    // row before left behind.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prompts_.shown.clear();
        prompts_.codes = row.codes;
        prompts_.passkey = row.passkey;
        ScriptedServer server(row.answers);
        // Made anew for each row because ProcessLogin empties the buffer it is given, whether or
        // not the sign-in succeeds.
        SecureString password("secret pass");
        EXPECT_EQ(flow_.ProcessLogin("localhost", std::to_string(server.Port()), "admin", password),
                  row.signedIn);
        EXPECT_TRUE(password.empty());
        EXPECT_EQ(session_.loggedIn, row.signedIn);
        // A copy, since the row is constant and the text that stands behind kNotServerLine names a
        // port known only once the server runs.
        std::vector<std::string> shown = row.shown;
        for (std::string& line : shown) {
            if (line == kNotServerLine) {
                line =
                    "warning:" +
                    ConnectionProblemText(TransportFailure::NotServer, "localhost", server.Port()) +
                    "\n\nThe peer did not answer the transport negotiation.";
            }
        }
        EXPECT_EQ(prompts_.shown, shown);
        // Closes a connection that is still signed in, so the server's final read ends before its
        // record is fetched.
        client_.ForceDisconnect();
        const auto seen = server.Seen();
        // An assertion, because the loop below uses the same index for both lists.
        ASSERT_EQ(seen.size(), row.sent.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].code, rqLoginServerManager);
            EXPECT_EQ(seen[i].user, "admin");
            // Checked for every attempt: a retry must still send the full password, so it may be
            // wiped only after the last one.
            EXPECT_EQ(seen[i].password, "secret pass");
            // The fallback "?" matches no expected value, so a missing key fails and is not taken
            // for an empty code.
            EXPECT_EQ(seen[i].info.value("code", "?"), row.sent[i].first);
            EXPECT_EQ(seen[i].info.value("trust", "?"), row.sent[i].second);
        }
    }
}

TEST_F(SignInTransitions, SingleSignOnExchangesUntilTheServerIsDone) {
    EndlessGss gss;
    flow_.SetGssLayer(gss);
    flow_.Settings().loginMode = lmSingleSignOn;
    flow_.Settings().logonName = "CORP\\tester";
    Answer answer;
    answer.hello = R"({"sspi_package":"2","sspi_target":"HOST/server.corp"})";
    // One continuation after the first step makes three requests in all: the opening one and two
    // that continue it.
    answer.sspiContinues = 1;
    {
        ScriptedServer server({answer});
        SecureString unused;
        ASSERT_TRUE(flow_.ProcessLogin("localhost", std::to_string(server.Port()), {}, unused))
            << ::testing::PrintToString(prompts_.shown);
        // The rounds count the client's steps: "client-0" opens, "client-1" and "client-2" answer
        // the two server tokens.
        EXPECT_EQ(flow_.SspiRounds(), 3);
        client_.ForceDisconnect();
        const auto seen = server.Seen();
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].code, rqSspiLoginServerManager);
        EXPECT_EQ(seen[0].password, "CORP\\tester");
        EXPECT_EQ(seen[0].token, "client-0");
        // The opening request has no room for the client information and leaves its text empty;
        // the requests that continue carry it, as checked below.
        EXPECT_TRUE(seen[0].info.is_null());
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].code, rqSspiContinueServerManager);
            EXPECT_EQ(seen[i].token, "client-" + std::to_string(i));
            EXPECT_EQ(seen[i].info.value("token", ""), "token-1");
        }
        // Each server token went to the library in turn.
        EXPECT_EQ(gss.inputs, (std::vector<std::string>{"", "server-0", "server-1"}));
        // The server names its target as "HOST/server.corp", and the flow has to turn the slash
        // into an at sign before the library sees it.
        EXPECT_EQ(gss.targets[0], "HOST@server.corp");
    }
    // A server that never ends the exchange is given up on.
    answer.sspiContinues = 1000;
    ScriptedServer server({answer});
    SecureString unused;
    EXPECT_FALSE(flow_.ProcessLogin("localhost", std::to_string(server.Port()), {}, unused));
    // The flow stops after 16 rounds, long before the 1000 continuations of the script are used
    // up.
    EXPECT_EQ(flow_.SspiRounds(), 16);
    // The sign-in that succeeded before showed nothing, so this warning must be the only entry.
    ASSERT_EQ(prompts_.shown.size(), 1u);
    EXPECT_EQ(prompts_.shown[0],
              "warning:The single sign-on exchange with the server did not end.");
}

TEST_F(SignInTransitions, ClientInformationInItsOrder) {
    // The whole string is compared, which fixes the order of the keys and that each value is a
    // string: trust false becomes "0", not false.
    EXPECT_EQ(flow_.GetClientInfo("123", false),
              R"({"token":"token-1","code":"123","trust":"0","description":"HOST",)"
              R"("platform":"Linux","version":"18.0.0"})");
}

TEST_F(SignInTransitions, AnUnverifiedCertificateIsAskedAboutOncePerRun) {
    // The system's store does not know the test authority.
    flow_.Trust().caFile.clear();
    {
        ScriptedServer server({Answer{}});
        SecureString password("pw");
        EXPECT_FALSE(
            flow_.ProcessLogin("localhost", std::to_string(server.Port()), "admin", password));
        // Two entries: the question about the certificate and, after the refusal, the warning that
        // ends the attempt.
        ASSERT_EQ(prompts_.shown.size(), 2u);
        EXPECT_EQ(prompts_.shown[0], "certificate");
        // The refusal must come before any sign-in request, so the password has not left the
        // client.
        EXPECT_TRUE(server.Seen().empty());
    }
    prompts_.shown.clear();
    prompts_.confirmCertificate = true;
    // Both runs really connect, so the server needs two answers even though the question is
    // expected once.
    ScriptedServer server({Answer{}, Answer{}});
    for (int run = 0; run < 2; ++run) {
        SecureString password("pw");
        EXPECT_TRUE(
            flow_.ProcessLogin("localhost", std::to_string(server.Port()), "admin", password));
        // The server takes its next connection only after the current one has closed, so the
        // second run would hang without this.
        client_.ForceDisconnect();
    }
    EXPECT_EQ(prompts_.shown, std::vector<std::string>{"certificate"});
}

TEST_F(SignInTransitions, ATrustedCertificateIsRememberedPerServerAcrossStarts) {
    const test::TempFolder folder("cv_known_servers");
    // A store in a temporary folder, so the test neither reads nor changes the settings of the
    // machine.
    const MachineSettingsStore store(folder / "registry.ini");
    const auto signIn = [&](SignInFlow& flow, std::uint16_t port) {
        SecureString password("pw");
        const bool done = flow.ProcessLogin("localhost", std::to_string(port), "admin", password);
        client_.ForceDisconnect();
        return done;
    };
    // Builds a flow as a fresh program start would: whatever an earlier flow remembered in memory
    // is gone and only the store carries over. No authority file is set, so trust has to come from
    // the prompt or the store.
    const auto newStart = [&] {
        auto flow = std::make_unique<SignInFlow>(client_, session_, prompts_, prompts_,
                                                 LoadWebAuthnApi(), prompts_, browser_);
        flow->Settings().knownServers = &store;
        flow->Settings().identity = flow_.Settings().identity;
        return flow;
    };
    prompts_.confirmCertificate = true;
    // Three answers for the three starts that reach this port: the first acceptance, the silent
    // one and the changed certificate.
    ScriptedServer server({Answer{}, Answer{}, Answer{}});
    // The temporary flow lives until the end of the full expression, so it is still there while
    // signIn uses it.
    EXPECT_TRUE(signIn(*newStart(), server.Port()));
    EXPECT_EQ(prompts_.shown, std::vector<std::string>{"certificate"});
    // Looked up as "LocalHost" though the sign-in used "localhost": the case of the server name
    // must not matter.
    const std::string fingerprint = LoadServerFingerprint(store, "LocalHost", server.Port());
    // A fingerprint of 32 bytes, two digits each with a separator between them: 32 times 3 less
    // the last separator is 95 characters.
    EXPECT_EQ(fingerprint.size(), 32u * 3 - 1);

    // The next start trusts it without asking.
    prompts_.shown.clear();
    EXPECT_TRUE(signIn(*newStart(), server.Port()));
    EXPECT_TRUE(prompts_.shown.empty());

    // Another certificate than the one trusted is asked about as a change;
    // refused, the fingerprint kept stays.
    SaveServerFingerprint(store, "localhost", server.Port(), "00:11:22");
    prompts_.confirmCertificate = false;
    EXPECT_FALSE(signIn(*newStart(), server.Port()));
    ASSERT_FALSE(prompts_.shown.empty());
    // Only the first entry is compared, as a warning about the failed sign-in may follow the
    // question.
    EXPECT_EQ(prompts_.shown.front(), "certificate:changed");
    EXPECT_EQ(LoadServerFingerprint(store, "localhost", server.Port()), "00:11:22");

    // Another server (port) is asked about on its own.
    prompts_.shown.clear();
    ScriptedServer other({Answer{}});
    // The server name is the same and the port differs, so the fingerprint kept for the first port
    // must not be consulted. If it were, the question would come as a change.
    EXPECT_FALSE(signIn(*newStart(), other.Port()));
    ASSERT_FALSE(prompts_.shown.empty());
    EXPECT_EQ(prompts_.shown.front(), "certificate");
}

TEST_F(SignInTransitions, ConnectionProblemsNameTheServerAndWhatIsLikelyWrong) {
    // A port nothing listens on: bound once, then let go.
    std::uint16_t closed = 0;
    {
        asio::io_context io;
        tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
        closed = probe.local_endpoint().port();
    }
    // A plain-text program that answers the secure greeting with text.
    asio::io_context io;
    tcp::acceptor web(io, {asio::ip::address_v4::loopback(), 0});
    std::thread answering([&web] {
        // Errors are taken as codes because an exception leaving the thread's function would end
        // the whole test program.
        boost::system::error_code ec;
        tcp::socket peer = web.accept(ec);
        if (!ec) {
            std::array<char, 512> hello{};
            // The greeting is read before the reply is sent, so the client gets the text as the
            // answer to its own TLS hello.
            peer.read_some(asio::buffer(hello), ec);
            const std::string_view reply = "HTTP/1.1 400 Bad Request\r\n\r\n";
            asio::write(peer, asio::buffer(reply), ec);
        }
    });
    const std::uint16_t webPort = web.local_endpoint().port();
    const struct {
        std::string server;
        std::uint16_t port;
        std::string text;
        // Whether a second paragraph with the library's words follows. Input turned down before
        // any connection has none.
        bool details;
    } cases[] = {
        {"localhost", closed, ConnectionProblemText(TransportFailure::Refused, "localhost", closed),
         true},
        {"localhost", webPort,
         ConnectionProblemText(TransportFailure::NotTls, "localhost", webPort), true},
        {"", 25018, "Enter the name or address of the server.", false},
        {"https://vault.example.com", 25018, ServerAddressProblem("https://x"), false},
        {"no-such-host.invalid", 25018,
         ConnectionProblemText(TransportFailure::UnknownHost, "no-such-host.invalid", 25018), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + ":" + std::to_string(c.port));
        prompts_.shown.clear();
        SecureString password("pw");
        EXPECT_FALSE(flow_.ProcessLogin(c.server, std::to_string(c.port), "admin", password));
        ASSERT_EQ(prompts_.shown.size(), 1u);
        const std::string& shown = prompts_.shown.front();
        // Cuts the message at the blank line. Without one, find returns npos and substr keeps the
        // whole text, so both kinds of row pass through here.
        EXPECT_EQ(shown.substr(0, shown.find("\n\n")), "warning:" + c.text);
        // The library's own words stay available.
        EXPECT_EQ(shown.find("\n\n") != std::string::npos, c.details);
        // The port 25018 marks the rows that do not connect to localhost; the two others must name
        // the server and port in their message.
        if (c.port != 25018) {
            EXPECT_NE(shown.find("localhost:" + std::to_string(c.port)), std::string::npos);
        }
    }
    // The one accept was used by the row with webPort, so the thread has ended or is about to. It
    // must be joined before it is destroyed, or the program would terminate.
    answering.join();
}

TEST(OidcToken, TheChoiceFollowsResponseTypesThenPresence) {
    const SecureString id("ID");
    const SecureString access("AT");
    const SecureString empty;
    // The response types are a set of bits, each at the position of its enumerator, so types can
    // be combined with a bitwise or.
    constexpr std::uint8_t code = 1u << rtCode;
    constexpr std::uint8_t idType = 1u << rtIdToken;
    struct Case {
        std::uint8_t types;
        // References to the three strings above, which outlive the table, so no secret is copied
        // into the cases.
        const SecureString& idToken;
        const SecureString& accessToken;
        std::string_view chosen;
    };
    // An ID token wins whenever there is one. Without it the access token is taken for code alone
    // or for no types, but not when an ID token was the type asked for: that case yields an empty
    // string.
    for (const Case& c :
         {Case{idType | code, id, access, "ID"}, Case{code, id, access, "ID"},
          Case{code, empty, access, "AT"}, Case{idType, empty, access, ""},
          Case{0, empty, access, "AT"}, Case{0, empty, empty, ""}, Case{code, empty, empty, ""}}) {
        const SecureString& chosen = ChooseOidcToken(c.types, c.idToken, c.accessToken);
        // Compared through a view of data and size, so an empty choice equals the empty text
        // expected.
        EXPECT_EQ(std::string_view(chosen.data(), chosen.size()), c.chosen);
    }
}

}  // namespace
}  // namespace cv::sign_in_transitions_test
