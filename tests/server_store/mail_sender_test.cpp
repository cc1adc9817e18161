/*
 * Runs TEmailSenderThread against SMTP servers on loopback and checks three sides of each
 * delivery: what the server received, the sender's queue and failure counters, and the text of
 * email.log. The fixture holds one shared settings object; a test fills it in, starts a sender
 * that fetches it through a function, and queues mails. Delivery happens on the sender's own
 * thread, so results are waited for or polled instead of being read straight after AddMessage.
 * Where a test must show that something did not happen, it destroys the sender first, so that
 * nothing can follow the check.
 */
#include "server/store/mail_sender.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/model/server_settings_storage.h"
#include "platform/event_log.h"
#include "platform/exceptions.h"
#include "server/core/certificates.h"
#include "server/core/server_log.h"
#include "support/free_port.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

namespace cv::mail_sender_test {
namespace {

using namespace std::chrono_literals;
using test::SmtpSink;
using test::TempFolder;

// An authority and a server certificate for 127.0.0.1, made once.
struct SinkCertificates {
    std::filesystem::path ca;
    std::filesystem::path cert;
    std::filesystem::path key;
};

// Both statics are built on the first call and kept until the process ends, so the slow key
// generation is paid once. The folder has to be static too, because the returned paths point into
// it.
const SinkCertificates& Certificates() {
    static TempFolder folder;
    static const SinkCertificates made = [] {
        CertificateIdentity identity;
        identity.addresses = {"127.0.0.1"};
        identity.caKeyBits = 2048;
        MakeDefaultRootCertificate(folder / "CA", identity);
        // Takes the CA folder filled by the call above, so the two calls cannot change places.
        MakeDefaultServerCertificate(folder / "CA", folder / "Cert", identity);
        return SinkCertificates{folder / "CA" / "default_CA.crt",
                                folder / "Cert" / "default_SERVER.crt",
                                folder / "Cert" / "default_SERVER.key"};
    }();
    return made;
}

// A loopback port that nothing listens on.
int FreePort() {
    return test::ReservedPort();
}

// Polls the condition every 10 ms on the calling thread and returns false once the timeout has
// passed. The condition is tested before the clock, so it runs at least once even with a timeout
// of zero. The steady clock keeps the limit right when the system time is changed.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::size_t CountOf(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    // The search resumes one character after the last hit, so overlapping hits count as well: "aa"
    // is found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class MailSender : public ::testing::Test {
  protected:
    MailSender() {
        TSMTPSettings& smtp = storage_->SMTPSettings();
        smtp.SetSMTPServer("127.0.0.1");
        smtp.SetSenderEMail("server@corp.example");
        // The quotes in the name are there for the delivery test, which checks how they are
        // escaped in the From header.
        smtp.SetSenderName("Corvane \"Main\" Server");
        options_.logFolder = folder_ / "Log";
        options_.caFile = Certificates().ca;
        // Short cycles and pauses keep the retry tests quick. A test that needs other values has
        // to set them before Start, which passes these options on.
        options_.cycle = 20ms;
        options_.maxBackOff = 100ms;
        options_.connectTimeout = 5s;
    }

    // Returns a sender that is already running, unlike the constructor without options, which
    // waits for its Start. The lambda holds its own shared pointer, so the settings live as long
    // as the sender can ask for them.
    std::unique_ptr<TEmailSenderThread> Start() {
        auto storage = storage_;
        return std::make_unique<TEmailSenderThread>([storage] { return storage; }, serverLog_,
                                                    options_);
    }
    // Reads the file afresh on each call, which is what lets WaitFor poll for a line that is still
    // to be written.
    std::string MailLog() const { return test::ReadTextFile(options_.logFolder / "email.log"); }

    // Members are built in this order: serverLog_ needs events_ and the folder's path, so both
    // stay above it. Destruction runs backwards, so the folder outlasts the log that was given its
    // path.
    TempFolder folder_;
    MemoryEventLog events_;
    ServerLog serverLog_{events_, folder_.Path()};
    std::shared_ptr<TCRVServerSettingsStorage> storage_ =
        std::make_shared<TCRVServerSettingsStorage>();
    MailSenderOptions options_;
};

TEST_F(MailSender, DeliversHeadersAndBodyToARealServer) {
    SmtpSink sink;
    storage_->SMTPSettings().SetSMTPPort(sink.Port());
    auto sender = Start();
    // One call with two recipients is one mail with two envelope recipients, trimmed of blanks.
    // The body has a bare line feed, which must arrive as CRLF, and a line starting with a dot,
    // which must arrive with exactly that one dot although SMTP gives such lines a special
    // meaning.
    sender->AddMessage(" anna@corp.example, ben@corp.example ", "Alert: user added",
                       "First line\r\nSecond line\n.leading dot\r\n");
    // Header texts cannot add headers; other scripts travel encoded.
    sender->AddMessage("ben@corp.example", "Größe\r\nBcc: eve@evil.example", "Grüße\r\n");

    const auto messages = sink.WaitForMessages(2);
    ASSERT_EQ(messages.size(), 2u) << MailLog();
    EXPECT_EQ(messages[0]["mail_from"], "server@corp.example");
    EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json({"anna@corp.example", "ben@corp.example"}));
    EXPECT_EQ(messages[0]["subject"], "Alert: user added");
    // The display name travels as a quoted string, so each quote inside it gets a backslash.
    EXPECT_EQ(messages[0]["from"], "\"Corvane \\\"Main\\\" Server\" <server@corp.example>");
    EXPECT_EQ(messages[0]["body"], "First line\r\nSecond line\r\n.leading dot\r\n");
    EXPECT_NE(messages[0]["date"], "None");
    EXPECT_EQ(messages[1]["rcpt_tos"], nlohmann::json({"ben@corp.example"}));
    // Carriage return and line feed each become one blank, hence the two blanks before "Bcc:". The
    // text stays part of the subject, and the loop below confirms that no header of that name came
    // into being.
    EXPECT_EQ(messages[1]["subject"], "Größe  Bcc: eve@evil.example");
    EXPECT_EQ(messages[1]["body"], "Grüße\r\n");
    for (const auto& name : messages[1]["header_names"]) {
        EXPECT_NE(name, "Bcc");
    }
    // The sink can hold both mails before the sender has written its closing line, so the log is
    // polled for that line first and then read once for the checks below.
    EXPECT_TRUE(WaitFor([&] { return MailLog().find("Disconnected.") != std::string::npos; }));
    const std::string log = MailLog();
    EXPECT_NE(log.find("Connecting to: 127.0.0.1:" + std::to_string(sink.Port())),
              std::string::npos);
    EXPECT_NE(log.find("Sending to: anna@corp.example,ben@corp.example"), std::string::npos);
    EXPECT_EQ(CountOf(log, "Message sent."), 2u);
    EXPECT_EQ(sender->QueuedCount(), 0u);
}

TEST_F(MailSender, MailsQueuedBeforeTheStartGoOutOnceStarted) {
    SmtpSink sink;
    storage_->SMTPSettings().SetSMTPPort(sink.Port());
    auto storage = storage_;
    // Built without options, the sender takes mails into its queue but reports itself unavailable
    // until Start hands it the options.
    TEmailSenderThread sender([storage] { return storage; }, serverLog_);
    EXPECT_FALSE(sender.Available());
    sender.AddMessage("anna@corp.example", "Queued early", "Body\r\n");
    EXPECT_EQ(sender.QueuedCount(), 1u);
    ASSERT_EQ(sender.Queued().size(), 1u);
    EXPECT_EQ(sender.Queued()[0].subject, "Queued early");
    // Nothing is sent and no mail log is written before the start.
    std::this_thread::sleep_for(100ms);
    // The pause is five times the 20 ms cycle in options_, long enough for a sender running with
    // them to have acted.
    EXPECT_EQ(sender.QueuedCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(options_.logFolder / "email.log"));

    sender.Start(options_);
    EXPECT_TRUE(sender.Available());
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << MailLog();
    EXPECT_EQ(messages[0]["subject"], "Queued early");
    // A second start changes nothing.
    sender.Start(options_);
    EXPECT_TRUE(sender.Available());
}

TEST_F(MailSender, TlsModesSignInAndCheckTheCertificate) {
    const auto& certs = Certificates();
    struct Case {
        const char* name;
        std::vector<std::string> sinkOptions;
        // As the cases pair them, 1 is TLS from the first byte, 2 is STARTTLS that the server must
        // offer, and 3 is STARTTLS used if offered.
        std::int32_t useTLS;
        bool trustTestAuthority;
        bool delivered;
    };
    const std::vector<std::string> starttls = {
        "--starttls",       "--cert", certs.cert.string(), "--key",
        certs.key.string(), "--auth", "mailer:s3cret"};
    const std::vector<std::string> implicit = {
        "--implicit",       "--cert", certs.cert.string(), "--key",
        certs.key.string(), "--auth", "mailer:s3cret"};
    // The last case equals the second except for the missing authority, so a failure there can
    // only come from the certificate check.
    const Case cases[] = {
        {"implicit TLS", implicit, 1, true, true},
        {"required STARTTLS", starttls, 2, true, true},
        {"optional STARTTLS", starttls, 3, true, true},
        {"untrusted certificate", starttls, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpSink sink(c.sinkOptions);
        // The settings and options_ live through the whole loop, so each round sets what it
        // depends on. The sender of the round before is already destroyed, which is why no lock on
        // the storage is taken here.
        TSMTPSettings& smtp = storage_->SMTPSettings();
        smtp.SetSMTPPort(sink.Port());
        smtp.SetUseSSL(true);
        smtp.SetUseTLS(c.useTLS);
        smtp.SetSSLVersion(3);  // an obsolete pin must not break the connection
        smtp.SetAuthenticationType(1);
        smtp.SetSMTPAccount("mailer");
        smtp.SetSMTPPassword("s3cret");
        // Without the test authority only the system's authorities count.
        options_.caFile = c.trustTestAuthority ? certs.ca : std::filesystem::path();
        auto sender = Start();
        sender->AddMessage("anna@corp.example", "Over TLS", "Body\r\n");
        if (c.delivered) {
            const auto messages = sink.WaitForMessages(1);
            ASSERT_EQ(messages.size(), 1u) << MailLog();
            // The sink tells whether the mail came over TLS and who signed in, so a silent fall
            // back to clear text or to no sign-in would not pass.
            EXPECT_TRUE(messages[0]["tls"].get<bool>());
            EXPECT_EQ(messages[0]["login"], "mailer");
            EXPECT_EQ(messages[0]["subject"], "Over TLS");
        } else {
            // Retries go on every cycle, so the count may already be past 1 when it is read. The
            // mail itself stays queued: a connection that cannot be trusted is a failure to retry,
            // not a reason to drop.
            EXPECT_TRUE(WaitFor([&] { return sender->FailureCount() >= 1; }));
            EXPECT_EQ(sender->QueuedCount(), 1u);
            EXPECT_TRUE(sink.Messages().empty());
        }
        // Ending the sender first means the search for the password covers everything it logged.
        sender.reset();
        EXPECT_EQ(MailLog().find("s3cret"), std::string::npos);
    }
}

TEST_F(MailSender, ThePasswordNeverCrossesAClearConnection) {
    struct Case {
        const char* name;
        bool useSSL;
        std::int32_t useTLS;
        bool serverNeedsSignIn;
    };
    // The servers offer sign-in in clear and no STARTTLS.
    const Case cases[] = {
        {"optional STARTTLS, sign-in optional", true, 3, false},
        {"optional STARTTLS, sign-in required", true, 3, true},
        {"no TLS, sign-in optional", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"--auth", "mailer:s3cret"};
        // With the extra option the sink takes mail from clients that have not signed in; without
        // it, such mail is refused.
        if (!c.serverNeedsSignIn) {
            options.push_back("--auth-optional");
        }
        SmtpSink sink(options);
        TSMTPSettings& smtp = storage_->SMTPSettings();
        smtp.SetSMTPPort(sink.Port());
        smtp.SetUseSSL(c.useSSL);
        smtp.SetUseTLS(c.useTLS);
        smtp.SetAuthenticationType(1);
        smtp.SetSMTPAccount("mailer");
        smtp.SetSMTPPassword("s3cret");
        auto sender = Start();
        sender->AddMessage("anna@corp.example", "In clear", "Body\r\n");
        if (c.serverNeedsSignIn) {
            // The server refuses the mail without sign-in (a failure or a
            // refusal, depending on where it says no); it never arrives.
            EXPECT_TRUE(
                WaitFor([&] { return sender->FailureCount() >= 1 || sender->QueuedCount() == 0; }));
            EXPECT_TRUE(sink.Messages().empty());
        } else {
            // When the server does not insist, the mail still goes out in clear, just without
            // signing in: the login is empty.
            const auto messages = sink.WaitForMessages(1);
            ASSERT_EQ(messages.size(), 1u) << MailLog();
            EXPECT_FALSE(messages[0]["tls"].get<bool>());
            EXPECT_EQ(messages[0]["login"], "");
        }
        // Once the sender is gone no later attempt can slip past the check. The front() in the
        // failure text is evaluated only if the check fails, so it is not called on an empty list.
        sender.reset();
        EXPECT_TRUE(sink.SignInAttempts().empty()) << sink.SignInAttempts().front().dump();
        EXPECT_NE(MailLog().find("password is not sent over an unencrypted connection"),
                  std::string::npos);
    }
}

TEST_F(MailSender, BacksOffWithoutDroppingAndRecovers) {
    // The number is fixed before any server exists: connections to it fail at first, and later in
    // the test a sink is started on the same port.
    const int port = FreePort();
    storage_->SMTPSettings().SetSMTPPort(port);
    auto sender = Start();
    sender->AddMessage("anna@corp.example", "Kept", "Still here\r\n");

    // Goes three failures past the threshold, so that the single log line and the single warning
    // below prove they are written when the pauses start and not again with each further failure.
    ASSERT_TRUE(WaitFor(
        [&] { return sender->FailureCount() >= TEmailSenderThread::kFailuresBeforeBackOff + 3; }));
    EXPECT_FALSE(sender->Available());
    EXPECT_EQ(sender->QueuedCount(), 1u);
    EXPECT_EQ(CountOf(MailLog(), "retries with growing pauses"), 1u);
    const auto warnings = events_.Entries();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, EventType::Warning);
    EXPECT_EQ(warnings[0].category, 4);

    // The server comes back: the kept message goes out, the state recovers.
    SmtpSink sink({"--port", std::to_string(port)});
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << MailLog();
    EXPECT_EQ(messages[0]["subject"], "Kept");
    // The mail reaches the sink before the sender has done its own bookkeeping, so recovery is
    // polled for. The counters can be read directly after that.
    EXPECT_TRUE(WaitFor([&] { return sender->Available(); }));
    EXPECT_EQ(sender->FailureCount(), 0);
    EXPECT_EQ(sender->QueuedCount(), 0u);
    EXPECT_NE(MailLog().find("Email sender works again."), std::string::npos);
}

TEST_F(MailSender, EmptyHostKeepsMailsAndLogsOnce) {
    storage_->SMTPSettings().SetSMTPServer("");
    auto sender = Start();
    sender->AddMessage("anna@corp.example", "Waiting", "Body\r\n");
    std::this_thread::sleep_for(300ms);  // about fifteen cycles
    // A missing host counts as waiting, not as failing: the mail is kept, no failure is counted,
    // the sender stays available, and the many cycles leave one log line between them.
    EXPECT_EQ(CountOf(MailLog(), "no mail server set"), 1u);
    EXPECT_EQ(sender->QueuedCount(), 1u);
    EXPECT_EQ(sender->FailureCount(), 0);
    EXPECT_TRUE(sender->Available());

    SmtpSink sink;
    {
        // This sender is running and may fetch the settings at any moment. Host and port change
        // under one lock, or a cycle could pair the new host with the old port.
        const std::lock_guard lock(*storage_);
        storage_->SMTPSettings().SetSMTPServer("127.0.0.1");
        storage_->SMTPSettings().SetSMTPPort(sink.Port());
    }
    // Called after the block above has released the storage lock.
    sender->SetModified();
    EXPECT_EQ(sink.WaitForMessages(1).size(), 1u) << MailLog();
}

TEST_F(MailSender, RefusedRecipientsDoNotBlockTheQueue) {
    // The sink turns away the recipient "nobody" but accepts the other one.
    SmtpSink sink({"--reject", "nobody"});
    storage_->SMTPSettings().SetSMTPPort(sink.Port());
    auto sender = Start();
    sender->AddMessage("nobody@corp.example", "Refused", "Body\r\n");
    sender->AddMessage("nobody@corp.example, anna@corp.example", "Partly", "Body\r\n");

    // The first mail has no accepted recipient and is dropped, so only the second can arrive,
    // addressed to the one recipient that is left.
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1u) << MailLog();
    EXPECT_EQ(messages[0]["subject"], "Partly");
    EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json({"anna@corp.example"}));
    EXPECT_TRUE(WaitFor([&] { return sender->QueuedCount() == 0; }));
    EXPECT_NE(MailLog().find("Message refused by the mail server, dropped: "), std::string::npos);
    // A refusal is the server's answer about one mail, so it does not count towards the back-off.
    EXPECT_EQ(sender->FailureCount(), 0);
}

TEST_F(MailSender, RefusesAddressesThatCouldChangeTheMail) {
    // Blanks around an address are trimmed and empty parts between commas are skipped, so four
    // commas' worth of input with stray separators still gives just the two addresses.
    EXPECT_EQ(ParseRecipients(" a@b.example ,, c@d.example,"),
              (std::vector<std::string>{"a@b.example", "c@d.example"}));
    // Separators alone give an empty list here without an exception; it is AddMessage, further
    // down, that refuses a mail with no recipient.
    EXPECT_TRUE(ParseRecipients(" , ").empty());
    // Covers line breaks, angle brackets, a blank inside, a missing @ and an empty side of the @.
    // One bad address makes the whole call throw.
    for (const char* bad : {"a@b.example\r\nBcc: e@evil.example", "<a@b.example>", "a b@c.example",
                            "plain", "@b.example", "a@", "a@b.example>\r\nRCPT TO:<e@x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseRecipients(bad), Exception);
    }
    auto sender = Start();
    EXPECT_THROW(sender->AddMessage("a@b.example\nBcc: e@evil.example", "S", "B"), Exception);
    EXPECT_THROW(sender->AddMessage(" , ", "S", "B"), Exception);
    EXPECT_EQ(sender->QueuedCount(), 0u);
    sender.reset();
    // Each refused call both throws and leaves a log line, so two calls give two lines.
    EXPECT_EQ(CountOf(MailLog(), "Error adding a message to queue: "), 2u);
}

TEST_F(MailSender, StopsPromptlyBetweenCyclesAndInsideAnExchange) {
    // After the 50 ms pause about 950 ms of this cycle remain. Stopping in under 500 ms therefore
    // shows that the wait is interrupted and not sat out.
    options_.cycle = 1000ms;
    auto idle = Start();
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    idle.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);

    // A server that takes the connection and never greets.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nobody calls accept: the kernel completes the connection from the backlog, so the sender
    // gets connected and then waits for a greeting. The port was left at 0 for the system to
    // choose, and getsockname reads it back.
    ASSERT_EQ(::listen(fd, 4), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    storage_->SMTPSettings().SetSMTPPort(ntohs(address.sin_port));
    options_.cycle = 20ms;
    auto busy = Start();
    busy->AddMessage("anna@corp.example", "Stuck", "Body\r\n");
    EXPECT_TRUE(WaitFor([&] { return MailLog().find("Sending to: ") != std::string::npos; }));
    std::this_thread::sleep_for(100ms);
    start = std::chrono::steady_clock::now();
    busy.reset();
    // The limit lies below the 5 s connectTimeout, so a stop that only waited for that timeout to
    // run out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::close(fd);
}

}  // namespace
}  // namespace cv::mail_sender_test
