#pragma once
// The server as its hosts drive it: builds the server's parts and the one
// environment the handlers reach them through, creates its folders, reads
// its settings, opens its logs, and starts and stops the TLS listener and the
// discovery responder, and the REST server with them. The host is reached
// through TdmServerHost: its own stop when data cannot be saved, and work
// posted to its main loop.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/model/ecdh.h"
#include "common/oidc/graph_connector.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/event_log.h"
#include "platform/secure.h"
#include "server/app/server_identity_connectors.h"
#include "server/core/audit_log.h"
#include "server/core/dispatcher.h"
#include "server/core/host_variant.h"
#include "server/core/ip_checker.h"
#include "server/core/server_connections.h"
#include "server/core/server_host.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "server/core/udp_discovery.h"
#include "server/handlers/accounts.h"
#include "server/handlers/alerts_tenants.h"
#include "server/handlers/certificate_requests.h"
#include "server/handlers/client_info.h"
#include "server/handlers/database_admin.h"
#include "server/handlers/database_lists.h"
#include "server/handlers/documents.h"
#include "server/handlers/entries.h"
#include "server/handlers/entry_tree.h"
#include "server/handlers/group_requests.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/mirror_handlers.h"
#include "server/handlers/permissions.h"
#include "server/handlers/policies.h"
#include "server/handlers/seals.h"
#include "server/handlers/server_control.h"
#include "server/handlers/server_info.h"
#include "server/handlers/server_options.h"
#include "server/handlers/shared_link_requests.h"
#include "server/handlers/sign_in_factors.h"
#include "server/handlers/signin.h"
#include "server/rest/rest_api.h"
#include "server/rest/scim_endpoints.h"
#include "server/rest/shared_link_pages.h"
#include "server/rest/tdm_rest.h"
#include "server/store/ad_sync.h"
#include "server/store/alerts.h"
#include "server/store/entra_sync.h"
#include "server/store/mail_sender.h"
#include "server/store/mirror_link.h"
#include "server/store/server_data.h"
#include "server/store/server_timers.h"
#include "server/store/views.h"

namespace cv {

class TBackupService;
class TBackupSources;

class TdmServer final : public ServerLifecycle, public AdminKeyChanger, private TServerDataEvents {
  public:
    // Runs the creation sequence. Failures are logged ("IDS_158") and leave
    // the server created but not usable; StartServer still may be called.
    // The variant is the host's (the service's or the desktop program's).
    // Without a host, a stop for data that cannot be saved is only logged
    // and posted work runs on a thread of the server's own.
    TdmServer(const std::filesystem::path& baseFolder, EventLog& eventLog,
              TdmServerHost* host = nullptr, const HostVariant& variant = ServiceHostVariant());
    ~TdmServer();
    TdmServer(const TdmServer&) = delete;
    TdmServer& operator=(const TdmServer&) = delete;

    // Never raise; failures go to the event log. Call them from the main loop.
    void StartServer() noexcept;
    void StopServer() noexcept;
    void PauseServer() noexcept;
    // Lifts every address block of the block list and of the administrator's
    // sign-in, and logs how many were lifted.
    void LiftAddressBlocks() noexcept;
    // Stops, re-opens the audit log, checks the storage folder, resets the
    // backup schedule and starts again. When the start fails (a port that
    // cannot be bound), starts once more with the settings the listener
    // last ran with, so that a remote console can reach the server again.
    // Call it from the main loop.
    void RestartServer() noexcept;
    // Queue StopServer and RestartServer on the main loop (the host's Post).
    void PostStop() override;
    void PostRestart() override;
    void ContinueServer() noexcept { StartServer(); }
    bool Paused() const noexcept { return state_.paused; }
    // False when the server's data could not be set up (a settings file that
    // cannot be read, a base folder that cannot be written): such a server
    // never starts, and StartFailure says why.
    bool Created() const noexcept { return created_; }
    // Why the last start left the listener stopped (the event log has it
    // too); empty after a start that listens.
    const std::string& StartFailure() const noexcept { return startFailure_; }

    TServerSettings& Settings() noexcept { return settings_; }
    ServerLog& Log() noexcept { return log_; }
    AuditLog& Audit() noexcept { return audit_; }
    const TextStore& Texts() const noexcept { return texts_; }
    // The listener while the server runs, and the open connections.
    ServerConnections& Connections() noexcept { return connections_; }
    ServerState& State() noexcept { return state_; }
    // What the handlers reach of the server.
    HandlerEnv& Env() noexcept { return env_; }
    // Every request handler, registered while the server is built.
    TRequestDispatcher& Dispatcher() noexcept { return dispatcher_; }
    TSignIn& SignIn() noexcept { return signIn_; }
    // The address block list; Prune belongs on a timer.
    TIpChecker& IpChecker() noexcept { return ipChecker_; }
    const TlsFolders& Folders() const noexcept { return folders_; }
    std::vector<std::uint16_t> UdpPorts() const { return udp_.LocalPorts(); }
    // The data files and the databases.
    TServerData& Data() noexcept { return data_; }
    // Alerts and mail; the sender sends once the settings file has been read.
    ServerAlerts& Alerts() noexcept { return alerts_; }
    TEmailSenderThread& MailSender() noexcept { return mail_; }
    // Queues one mail; false when it could not be queued.
    bool QueueMail(std::string_view recipients, std::string_view subject, std::string_view body);
    // False while the mail sender backs off after failures.
    bool MailAvailable() const noexcept;
    TServerViews& Views() noexcept { return views_; }
    TBackupService& Backups() noexcept { return *backup_; }
    // Active Directory synchronisation: the AutoSyncAD timer runs
    // RunADSync on its worker thread, never on the main loop; the console's
    // single refreshes use the same object (the latest deleted objects).
    TADSynchronizer& ADSync() noexcept { return adSync_; }
    // The REST server; it starts after the listener and stops before it.
    TdmREST& Rest() noexcept { return rest_; }

    // The main loop's tick: runs the timer duties due (ServerTimers). Call
    // it about once a second. Never raises.
    void OnTimer() noexcept;
    // Sets the timers from the settings (creation, restart, options
    // request); writes the settings file when that changed a setting.
    void ApplyTimerSettings();
    ServerTimers& Timers() noexcept { return timers_; }
    // The principal's link to its mirror.
    TMirrorLink& MirrorLink() noexcept { return mirrorLink_; }

    // The password of the listener's encrypted key file and of configured
    // bundles: SSLKeyFilePassword of the certificate store; empty before the
    // store has been read.
    SecureString GetSslKeyPassword() const;

    // Re-keys every database under the administrator key after the built-in
    // administrator's password changed; raises with the first failure.
    void ChangeAdminPassword(std::string_view userName, std::string_view userAddress,
                             const TKey256& oldKey, const TKey256& newKey) override;

  private:
    // What the data layer asks of the rest of the server.
    void StopOwnService(int exitCode) override;
    // The identity platform's discovery document, when Entra ID is used.
    void LoadGraphConfig() override;
    void CheckExpiringEntries(TCRVFileObject& database) override;
    void RaiseAlert(std::int32_t alertType, const std::string& message,
                    const std::shared_ptr<TCRVFileObject>& database, const std::string& param,
                    bool storageLocked) override;
    // The Graph connector's scopes and caches.
    void ConfigureGraphConnector();
    std::unique_ptr<TBackupService> MakeBackups();
    void Create();
    void InitStorageDirectory();
    // Makes the base's folders and writes a probe file in "Data/"; raises
    // with the message for the administrator when that fails.
    void CheckBaseWritable();
    void StartListener(const TlsFiles& files);
    // Every request handler, before the listener starts.
    void RegisterHandlers();
    void StartMail();
    void RecoverKeyChanges() noexcept;
    // After the first start made the administrator with the password of the
    // setting InitialAdminPassword, takes that password out of the settings
    // file (logged, never the value).
    void ForgetInitialAdminPassword() noexcept;
    void Post(std::function<void()> work);
    void RunPosted();

    const std::filesystem::path programFolder_;
    TdmServerHost* const host_;
    const HostVariant& variant_;
    ServerLog log_;
    TextStore texts_;
    AuditLog audit_;
    TServerSettings settings_;
    TlsFolders folders_;
    ServerState state_;
    Clock clock_;
    TRequestDispatcher dispatcher_;
    TIpChecker ipChecker_;
    ServerConnections connections_;
    TServerData data_;
    TADSynchronizer adSync_{data_};
    TCVGraphConnector graph_;
    TEntraSynchronizer entraSync_{data_, graph_};
    TEmailSenderThread mail_;
    ServerAlerts alerts_;
    TServerViews views_;
    HandlerEnv env_;
    HandlerKit kit_;
    EntryHandlers entries_;
    EntryTreeHandlers entryTree_;
    PermissionHandlers permissions_;
    SealHandlers seals_;
    ServerIdentityConnectors identityConnectors_;
    TSignInFactors factors_;
    TSignIn signIn_;
    ServerInfoHandlers serverInfo_;
    AccountHandlers accounts_;
    GroupRequestHandlers groups_;
    ServerControlHandlers serverControl_;
    AlertTenantHandlers alertsTenants_;
    PolicyHandlers policies_;
    DatabaseListHandlers databaseLists_;
    DatabaseAdminHandlers databaseAdmin_;
    ClientInfoHandlers clientInfo_;
    DocumentHandlers documents_;
    UdpDiscovery udp_;
    std::unique_ptr<TBackupSources> backupSources_;
    std::unique_ptr<TBackupService> backup_;
    ServerTimers timers_;
    ServerOptionsHandlers serverOptions_;
    CertificateHandlers certificates_;
    TMirrorLink mirrorLink_;
    MirrorHandlers mirror_;
    ScimEndpoints scim_{env_, accounts_, groups_};
    SharedLinkPages sharedLinkPages_;
    SharedLinkHandlers sharedLinks_;
    TdmREST rest_;
    RestApi restApi_{env_, signIn_, factors_, entries_, entryTree_, rest_};
    // Key pairs for the connections' key exchange, made while the server idles.
    std::unique_ptr<TransportKeyReserve> keyReserve_;
    bool created_ = false;
    // A start after the first scans the storage folder again.
    bool startedBefore_ = false;
    bool dataLoaded_ = false;
    // The listener settings of the last successful start.
    struct ListenerSettings {
        int ipv = 0;
        int portSrvMan = 0;
        int portNumber = 0;
    };
    std::optional<ListenerSettings> lastStarted_;
    std::string startFailure_;
    std::string createFailure_;
    // Without a host: the posted work, run one at a time on a thread of
    // the server's (what is queued when the server ends still runs).
    std::mutex postMutex_;
    std::condition_variable postReady_;
    std::deque<std::function<void()>> posted_;
    bool postStopping_ = false;
    std::thread postThread_;
};

}  // namespace cv
