#pragma once
// Delivery of every mail the server sends (alerts, second-factor codes, seal
// approvals): a queue that any thread fills and one thread that drains it
// over SMTP once a second.
//
// A mail server that cannot be reached does not end delivery for good: the
// queue is kept, and after kFailuresBeforeBackOff failed cycles in a row the
// thread waits longer between attempts (doubling up to a limit) and reports
// itself unavailable until a message goes through again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/secure.h"

namespace cv {

class ServerLog;
class TCRVServerSettingsStorage;

// Where mails go; the sender thread is the real one, tests record.
class MailQueue {
  public:
    virtual ~MailQueue() = default;
    // Queues one mail to the comma-separated addresses. Raises Exception
    // when the addresses are empty or malformed; nothing is queued then.
    virtual void AddMessage(std::string_view recipients, std::string_view subject,
                            std::string_view body) = 0;
};

// One queued mail. The body may hold a one-time code, so it wipes itself.
struct TMailMessage {
    std::vector<std::string> recipients;
    std::string subject;
    SecureString body;
};

// The addresses of a comma-separated list, blanks around them dropped and
// empty items skipped. Raises Exception for an address that could change
// the mail's headers or envelope (control characters, blanks, angle
// brackets, quotes, commas) or that has no "@" between two non-empty parts.
std::vector<std::string> ParseRecipients(std::string_view list);

// The text on one line, every control character a blank: safe in a header
// field or a log line.
std::string OneLine(std::string_view text);

// The SMTP settings as the sender applies them; a copy taken under the
// settings storage's lock.
struct TMailServerSettings {
    std::string host;
    std::int32_t port = 25;
    std::string account;  // empty: no sign-in
    SecureString password;
    std::string senderEMail;
    std::string senderName;
    bool useSSL = false;
    std::int32_t useTLS = 0;      // 0 no TLS, 1 implicit, 2 required, 3 explicit
    std::int32_t sslVersion = 0;  // 0 negotiate ... 4 TLS 1.2, 5 TLS 1.3
};

// The whole message as it goes after DATA: headers (Date, From, To,
// Subject, MIME headers) and the body with CR LF line ends. Header texts are
// cleared of line breaks and encoded (RFC 2047) when not plain ASCII; the
// body goes as 7bit when it is plain ASCII with short lines, else as Base64.
SecureString BuildMimeMessage(const TMailMessage& message, std::string_view senderEMail,
                              std::string_view senderName);

struct MailSenderOptions {
    // Folder of "email.log".
    std::filesystem::path logFolder;
    // The mail server's certificate is checked against the system's trusted
    // authorities (or caFile when given). Switching the check off is logged
    // as a warning when the thread starts.
    bool verifyCertificate = true;
    std::filesystem::path caFile;
    // The pause between two cycles.
    std::chrono::milliseconds cycle{1000};
    // The longest pause while backing off.
    std::chrono::milliseconds maxBackOff{std::chrono::minutes(5)};
    // Connection and whole-transfer limits of one message.
    std::chrono::seconds connectTimeout{30};
    std::chrono::seconds transferTimeout{120};
};

class TEmailSenderThread final : public MailQueue {
  public:
    // Failed cycles in a row after which the thread backs off and reports
    // itself unavailable.
    static constexpr int kFailuresBeforeBackOff = 11;

    using SettingsSource = std::function<std::shared_ptr<TCRVServerSettingsStorage>()>;

    // A sender that queues mails but sends none until Start. log must
    // outlive this object.
    TEmailSenderThread(SettingsSource settings, ServerLog& log);
    // Made and started at once.
    TEmailSenderThread(SettingsSource settings, ServerLog& log, MailSenderOptions options);
    // Stops the thread (an SMTP exchange in progress is abandoned), drops
    // the queued mails and closes the mail log.
    ~TEmailSenderThread() override;
    TEmailSenderThread(const TEmailSenderThread&) = delete;
    TEmailSenderThread& operator=(const TEmailSenderThread&) = delete;

    // Opens the mail log and starts the thread, which applies the SMTP
    // settings of the storage that settings gives. log receives the warning
    // when the certificate check is off. Only the first call acts.
    void Start(MailSenderOptions options);
    bool Started() const noexcept { return started_; }

    // Thread-safe. A failure is also written to the mail log.
    void AddMessage(std::string_view recipients, std::string_view subject,
                    std::string_view body) override;

    // The SMTP settings changed: the next cycle applies them again.
    void SetModified() noexcept { modified_ = true; }

    // False before Start and while the thread backs off after repeated
    // failures; the e-mail second factor does not offer codes then.
    bool Available() const noexcept { return Started() && available_; }
    // Failed cycles since the last successful connection.
    int FailureCount() const noexcept { return failures_; }
    std::size_t QueuedCount() const;
    // Copies of the mails waiting, oldest first.
    std::vector<TMailMessage> Queued() const;
    std::filesystem::path LogFileName() const { return options_.logFolder / "email.log"; }

  private:
    class Session;

    void Execute(std::stop_token stop);
    void RunCycle(const std::stop_token& stop);
    void ApplySettings();
    void CycleFailed(std::string_view message);
    void WriteLog(std::string_view text) noexcept;

    const SettingsSource settingsSource_;
    ServerLog& log_;
    // Set once by Start, before the thread runs.
    MailSenderOptions options_;

    int logFd_ = -1;
    std::mutex logMutex_;

    mutable std::mutex queueMutex_;
    std::deque<TMailMessage> queue_;

    // Only the thread touches these, after construction.
    TMailServerSettings settings_;
    bool loggedNoHost_ = false;
    bool loggedBackOff_ = false;
    bool loggedClearNote_ = false;  // since the settings were last applied
    std::chrono::milliseconds backOff_{0};
    std::chrono::steady_clock::time_point nextAttempt_{};

    std::atomic<bool> modified_{true};
    std::atomic<bool> available_{true};
    std::atomic<int> failures_{0};

    std::mutex wakeMutex_;
    std::condition_variable_any wake_;
    std::atomic<bool> started_{false};
    std::jthread thread_;  // last: starts after everything above exists
};

}  // namespace cv
