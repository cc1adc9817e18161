#pragma once
// The handlers' environment over a temporary folder, built of the server's
// real parts: the logs (the event log recorded in memory),
// the audit log, the settings, the block list, the connection list without a
// listener, the data with an empty settings storage, the views, the alerts
// and a mail sender that only queues until StartMail. The clock answers the
// time a test sets.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/event_log.h"
#include "server/core/audit_log.h"
#include "server/core/ip_checker.h"
#include "server/core/server_connections.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"
#include "server/handlers/handler_env.h"
#include "server/store/alerts.h"
#include "server/store/mail_sender.h"
#include "server/store/server_data.h"
#include "server/store/views.h"
#include "support/temp_folder.h"

namespace cv {
class TCRVServerSettingsStorage;
}

namespace cv::test {

// The system's time until a test sets one.
class SettableClock final : public Clock {
  public:
    TDateTime Now() const override;
    void Set(TDateTime now) noexcept { now_ = now; }
    // Moves a set time on; sets it from the system's time first if unset.
    void Advance(TDateTime days) noexcept;

  private:
    std::atomic<TDateTime> now_{0};
};

class HandlerTestEnv {
  public:
    // The recipient of the alert definitions WatchAlerts adds.
    static constexpr std::string_view kAlertRecipient = "alerts@test.example";

    HandlerTestEnv();
    ~HandlerTestEnv();
    HandlerTestEnv(const HandlerTestEnv&) = delete;
    HandlerTestEnv& operator=(const HandlerTestEnv&) = delete;

    // The settings storage in effect (also the process-wide one).
    TCRVServerSettingsStorage& Storage();

    // Starts the mail sender without a mail server: mails stay queued (its
    // first cycle is an hour away) and it reports itself available.
    void StartMail();
    // The mails queued, oldest first.
    std::vector<TMailMessage> Mails() const { return mail.Queued(); }

    // Adds an alert definition for each kind, mailed to kAlertRecipient.
    void WatchAlerts(std::initializer_list<TAlertType> kinds);
    struct RaisedAlert {
        TAlertType kind;
        std::string account;  // empty when the alert names none
        std::string message;
    };
    // The alerts of the watched kinds raised so far, read back from their
    // queued mails.
    std::vector<RaisedAlert> RaisedAlerts() const;

    // The audit log's lines.
    std::vector<std::string> AuditLines() const;
    std::string LastAuditLine() const;
    // Debug mode on and the debug log open.
    void EnableDebugLog();
    // The debug log's lines, each after its time stamp.
    std::vector<std::string> DebugLines() const;
    // Failed sign-ins the block list counted for the address.
    int Failures(std::string_view peer) const;

    TempFolder folder;
    MemoryEventLog events;
    ServerLog log;
    TextStore texts;
    AuditLog audit;
    TServerSettings settings;
    ServerState state;
    TIpChecker ipChecker;
    ServerConnections connections;
    TServerData data;
    TEmailSenderThread mail;
    SettableClock clock;
    ServerAlerts alerts;
    TServerViews views;
    HandlerEnv env;
};

}  // namespace cv::test
