/*
 * Wires the server's services together in a temporary folder, so that handlers can be tested
 * without a running server. The constructor connects them, gathers references to them in env and
 * installs an empty settings storage. Tests then change the storage or the clock, run a handler
 * and read the outcome back from the mail queue, the log files or the address checker.
 */
#include "support/handler_test_env.h"

#include <chrono>
#include <filesystem>

#include "common/model/server_settings_storage.h"
#include "platform/text.h"

namespace cv::test {

// Zero stands for "not set", in which case the real time is returned.
TDateTime SettableClock::Now() const {
    const TDateTime now = now_;
    return now != 0 ? now : cv::Now();
}

// The first call also stops the clock: from then on Now() returns a fixed value. Advance(0.5) on
// an unset clock fixes it twelve hours from the present.
void SettableClock::Advance(TDateTime days) noexcept {
    now_ = Now() + days;
}

// Mail and alerts get functions instead of a storage, because the storage is installed only at the
// end of this constructor and may be replaced later; they ask for the current one at each call.
HandlerTestEnv::HandlerTestEnv()
    : folder("cv_handlers"),
      log(events, folder.Path() / ""),
      audit(log, texts, "127.0.0.1", 42),
      settings(folder.Path() / ""),
      connections(&log, &audit, &ipChecker),
      data(folder.Path() / "", settings, log, texts, audit),
      mail([this] { return data.Storage(); }, log),
      alerts(
          log, texts, mail, [this] { return data.Storage(); }, [this] { return clock.Now(); }),
      views(log,
            [this] {
                // Copies the connections' accounts into the type the views use, moving the strings
                // out of the loop's list.
                std::vector<TServerViews::TConnectedAccount> accounts;
                for (auto& account : connections.ConnectedAccounts()) {
                    accounts.push_back({std::move(account.id), std::move(account.address)});
                }
                return accounts;
            }),
      env{.log = log,
          .texts = texts,
          .audit = audit,
          .settings = settings,
          .state = state,
          .ipChecker = ipChecker,
          .connections = connections,
          .data = data,
          .views = views,
          .alerts = alerts,
          .mail = mail,
          .clock = clock} {
    audit.OpenLogFile({folder.Path() / "logs", 0, 0, 0});
    std::filesystem::create_directories(folder.Path() / "Data");
    ipChecker.Configure(true, 1000, 60, 1);
    // A storage of its own that is also the process-wide one, as the
    // server's loaded storage is.
    data.SetStorage(std::make_shared<TCRVServerSettingsStorage>());
}

HandlerTestEnv::~HandlerTestEnv() {
    // Closed here, before the members, the temporary folder among them, are destroyed.
    log.CloseDebugLog();
}

// The reference belongs to the storage installed now; after another SetStorage it has to be
// fetched again.
TCRVServerSettingsStorage& HandlerTestEnv::Storage() {
    return *data.Storage();
}

void HandlerTestEnv::EnableDebugLog() {
    log.SetDebugMode(true);
    log.OpenDebugLog();
}

void HandlerTestEnv::StartMail() {
    MailSenderOptions options;
    options.logFolder = folder.Path() / "logs";
    options.cycle = std::chrono::hours(1);
    mail.Start(std::move(options));
}

// Adds one alert for each kind, with the one recipient that RaisedAlerts looks for. Without it, a
// raised alert would not show up there.
void HandlerTestEnv::WatchAlerts(std::initializer_list<TAlertType> kinds) {
    auto& storage = Storage();
    for (const TAlertType kind : kinds) {
        TCRVAlertObject& alert = storage.Alerts().Add();
        alert.SetAlertType(kind);
        alert.Recipients() = {std::string(kAlertRecipient)};
        alert.SetDescription("watched");
    }
}

// Works backwards from the queued mails: the subject gives the kind, and the body lines give the
// account and message. It uses the same text table as the alerts, so the comparison does not
// depend on the wording.
std::vector<HandlerTestEnv::RaisedAlert> HandlerTestEnv::RaisedAlerts() const {
    const std::string subjectPrefix = texts.Text("IDS_121");
    const std::string accountPrefix = texts.Text("IDS_126");
    const std::string messagePrefix = texts.Text("IDS_127");
    std::vector<RaisedAlert> raised;
    for (const TMailMessage& message : mail.Queued()) {
        // The recipient list has to be exactly this one address; mail to others, or to several, is
        // passed over.
        if (message.recipients != std::vector<std::string>{std::string(kAlertRecipient)}) {
            continue;
        }
        RaisedAlert alert{};
        bool known = false;
        for (std::int32_t kind = 0; kind < kAlertTypeCount; ++kind) {
            // There is no kind in the mail itself, so the subject is built for each kind in turn
            // and compared. A mail that fits none is left out.
            if (message.subject == subjectPrefix + AlertTypeText(texts, kind)) {
                alert.kind = static_cast<TAlertType>(kind);
                known = true;
                break;
            }
        }
        if (!known) {
            continue;
        }
        const std::string body(message.body.begin(), message.body.end());
        for (const std::string& line : TextToLines(body)) {
            // rfind from position 0 tests only the start of the line. If the prefix were "User: ",
            // the line "User: olga" would give "olga".
            if (line.rfind(accountPrefix, 0) == 0) {
                alert.account = line.substr(accountPrefix.size());
            } else if (line.rfind(messagePrefix, 0) == 0) {
                alert.message = line.substr(messagePrefix.size());
            }
        }
        raised.push_back(std::move(alert));
    }
    return raised;
}

std::vector<std::string> HandlerTestEnv::AuditLines() const {
    return TextToLines(ReadTextFile(folder.Path() / "logs" / "zidoz_srv.log"));
}

std::string HandlerTestEnv::LastAuditLine() const {
    const auto lines = AuditLines();
    return lines.empty() ? std::string() : lines.back();
}

std::vector<std::string> HandlerTestEnv::DebugLines() const {
    std::vector<std::string> lines;
    // Drops everything up to the first blank: "12:00:01 started" becomes "started". A line without
    // a blank stays whole.
    for (const std::string& line : TextToLines(ReadTextFile(log.DebugLogPath()))) {
        const auto blank = line.find(' ');
        lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return lines;
}

// An address the checker does not know counts as 0 failures.
int HandlerTestEnv::Failures(std::string_view peer) const {
    TIpItem item;
    return ipChecker.Find(peer, item) ? item.Counter : 0;
}

}  // namespace cv::test
