#pragma once
// The server as its hosts drive it: creates its folders, reads its settings,
// opens its logs, and starts and stops the TLS listener and the discovery
// responder. The parts that later steps add (data files, timers, mail,
// mirror, REST) are reached through hooks.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/event_log.h"
#include "platform/secure.h"
#include "server/core/audit_log.h"
#include "server/core/dispatcher.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/signin.h"
#include "server/core/tcp_server.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "server/core/udp_discovery.h"

namespace cv {

class ServerAlerts;
class TBackupService;
class TEmailSenderThread;
class TIdentityConnectors;
class TSignInFactors;
class TServerData;
class TServerViews;
struct AdminKeyChangeServices;

struct TdmServerHooks {
    // Reads the data files, the policies and the sync container; a failure
    // raises and ends the creation.
    std::function<void()> loadData;
    // Writes the data files and databases back.
    std::function<void()> saveData;
    // Stops the server in order and ends the process with the exit code
    // (the host's "stop own service"); used when data cannot be saved.
    std::function<void(int exitCode)> stopOwnService;
    std::function<void()> startRest;
    std::function<void()> stopRest;
    // What sign-in takes from the other parts of the server (the storage,
    // the second factor, alerts, views, downloads). The server fills in the
    // texts, logs, block list, settings and connection list itself.
    TSignInServices signIn;
    // Validate the tokens of token sign-ins; none: every token is refused.
    std::shared_ptr<TIdentityConnectors> identityConnectors;
};

class TdmServer {
  public:
    // Runs the creation sequence. Failures are logged ("IDS_158") and leave
    // the server created but not usable; StartServer still may be called.
    TdmServer(const std::filesystem::path& baseFolder, EventLog& eventLog,
              TdmServerHooks hooks = {});
    ~TdmServer();
    TdmServer(const TdmServer&) = delete;
    TdmServer& operator=(const TdmServer&) = delete;

    // Never raise; failures go to the event log. Call them from the main loop.
    void StartServer() noexcept;
    void StopServer() noexcept;
    void PauseServer() noexcept;
    void ContinueServer() noexcept { StartServer(); }
    bool Paused() const noexcept { return paused_; }
    bool Created() const noexcept { return created_; }

    TServerSettings& Settings() noexcept { return settings_; }
    ServerLog& Log() noexcept { return log_; }
    AuditLog& Audit() noexcept { return audit_; }
    const TextStore& Texts() const noexcept { return texts_; }
    TcpServer* Listener() noexcept { return tcp_.get(); }
    // Later handlers register here.
    TRequestDispatcher& Dispatcher() noexcept { return dispatcher_; }
    TSignIn& SignIn() noexcept { return *signIn_; }
    // The address block list; Prune belongs on a timer.
    TIpChecker& IpChecker() noexcept { return ipChecker_; }
    const TlsFolders& Folders() const noexcept { return folders_; }
    std::vector<std::uint16_t> UdpPorts() const { return udp_.LocalPorts(); }
    // The data files and the databases.
    TServerData& Data() noexcept { return *data_; }
    // Alerts and mail; null before the settings file has been read.
    ServerAlerts* Alerts() noexcept { return alerts_.get(); }
    TEmailSenderThread* MailSender() noexcept { return mail_.get(); }
    // Queues one mail; false when it could not be queued (no sender yet).
    bool QueueMail(std::string_view recipients, std::string_view subject, std::string_view body);
    // False while the mail sender backs off after failures.
    bool MailAvailable() const noexcept;
    TServerViews& Views() noexcept { return *views_; }
    TBackupService* Backups() noexcept { return backup_.get(); }

    // The periodic work of the main loop's timer: the periodic save of the
    // data (every AutoSaveInterval minutes), the address block list's
    // pruning and the backup schedule. Call it about once a minute. Never
    // raises.
    void OnTimer() noexcept;

    // The password of the listener's encrypted key file and of configured
    // bundles: SSLKeyFilePassword of the certificate store; empty before the
    // store has been read.
    SecureString GetSslKeyPassword() const;

    // Re-keys every database under the administrator key after the built-in
    // administrator's password changed; raises with the first failure.
    void ChangeAdminPassword(std::string_view userName, std::string_view userAddress,
                             const TKey256& oldKey, const TKey256& newKey);

  private:
    void Create();
    void InitStorageDirectory();
    void StartListener(const TlsFiles& files);
    void MakeSignIn();
    void MakeMailAndBackups();
    void RecoverKeyChanges() noexcept;

    const std::filesystem::path programFolder_;
    TdmServerHooks hooks_;
    ServerLog log_;
    TextStore texts_;
    AuditLog audit_;
    TServerSettings settings_;
    TlsFolders folders_;
    std::string serverVersion_;
    TRequestDispatcher dispatcher_;
    TIpChecker ipChecker_;
    std::unique_ptr<TEmailSenderThread> mail_;
    std::unique_ptr<ServerAlerts> alerts_;
    std::unique_ptr<TServerViews> views_;
    std::unique_ptr<TSignInFactors> factors_;
    std::unique_ptr<TSignIn> signIn_;
    std::unique_ptr<TcpServer> tcp_;
    UdpDiscovery udp_;
    std::unique_ptr<TServerData> data_;
    std::unique_ptr<TBackupService> backup_;
    TDateTime lastAutoSave_ = 0;
    std::atomic<bool> paused_{false};
    bool created_ = false;
    bool dataLoaded_ = false;
    TDateTime startedAt_ = 0;
};

}  // namespace cv
