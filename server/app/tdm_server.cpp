/*
 * Assembles the server from its stores, handlers and listeners and drives its life: set-up, start,
 * stop, restart and periodic tick. The constructor wires the members, registers the routes and
 * runs Create; a failure there is kept, and StartServer then refuses to listen. RestartServer
 * joins a stop and a start and can fall back to the former ports. Posted stops and restarts run on
 * the host or on a thread of their own. dataLoaded_ decides whether a stop saves the data,
 * created_ whether the destructor saves the settings.
 */
#include "server/app/tdm_server.h"

#include <unistd.h>

#include <chrono>
#include <shared_mutex>

#include "common/model/azure_tenants.h"
#include "common/model/ecdh.h"
#include "common/model/fido2_authenticator.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sspi_authenticator.h"
#include "platform/host_info.h"
#include "platform/safe_write.h"
#include "server/app/passkey_ceremonies.h"
#include "server/core/cv_context.h"
#include "server/core/server_utils.h"
#include "server/handlers/sign_in_factors.h"
#include "server/store/admin_key.h"
#include "server/store/alerts.h"
#include "server/store/backup.h"
#include "server/store/cert_storage.h"
#include "server/store/commit/settings_file.h"
#include "server/store/mail_sender.h"
#include "server/store/server_data.h"
#include "server/store/storage_scan.h"
#include "server/store/store_paths.h"
#include "server/store/views.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteProbeSize = 4096;

// Appending an empty path adds the trailing separator: /srv/cv becomes /srv/cv/. The absolute form
// keeps the paths built on it independent of later changes of the working directory.
fs::path WithSeparator(const fs::path& folder) {
    return fs::absolute(folder) / "";
}

}  // namespace

// C++ initialises members in the order of their declaration in the class, whatever the order here,
// so a member that uses another while being built must be declared after it. The lambdas read
// storage, clock and connections when they are called, not now, and so see the values of that
// moment.
TdmServer::TdmServer(const fs::path& baseFolder, EventLog& eventLog, TdmServerHost* host,
                     const HostVariant& variant)
    : programFolder_(WithSeparator(baseFolder)),
      host_(host),
      variant_(variant),
      log_(eventLog, programFolder_),
      audit_(log_, texts_, DnsHostName(), static_cast<std::uint32_t>(::getpid())),
      settings_(programFolder_),
      folders_{programFolder_ / "Cert", programFolder_ / "CA"},
      state_{.version = GetExeVersion(), .mirrorStatus = {}},
      dispatcher_(state_, texts_, &log_,
                  [this] { return DiscoveryAnswer(settings_, state_.version); }),
      connections_(&log_, &audit_, &ipChecker_),
      data_(programFolder_, settings_, log_, texts_, audit_, *this),
      mail_([this] { return data_.Storage(); }, log_),
      alerts_(
          log_, texts_, mail_, [this] { return data_.Storage(); }, [this] { return clock_.Now(); }),
      views_(log_,
             [this] {
                 std::vector<TServerViews::TConnectedAccount> accounts;
                 for (auto& account : connections_.ConnectedAccounts()) {
                     accounts.push_back({std::move(account.id), std::move(account.address)});
                 }
                 return accounts;
             }),
      env_{.log = log_,
           .texts = texts_,
           .audit = audit_,
           .settings = settings_,
           .state = state_,
           .ipChecker = ipChecker_,
           .connections = connections_,
           .data = data_,
           .views = views_,
           .alerts = alerts_,
           .mail = mail_,
           .clock = clock_},
      kit_(env_),
      entries_(env_, kit_),
      entryTree_(env_, kit_),
      permissions_(env_, kit_),
      seals_(env_, kit_),
      identityConnectors_(settings_, programFolder_ / "Data" / "OIDC"),
      factors_(env_, identityConnectors_),
      signIn_(env_, factors_, entries_),
      serverInfo_(env_, kit_),
      accounts_(env_, kit_, *this),
      groups_(env_, kit_, adSync_, entraSync_,
              {.cacheFolder = programFolder_ / "Data" / "OIDC",
               .http = {.caFile = settings_.IdentityCAFile}}),
      serverControl_(env_, kit_, *this),
      alertsTenants_(env_, kit_),
      policies_(env_, kit_),
      databaseLists_(env_, kit_),
      databaseAdmin_(env_, kit_),
      clientInfo_(env_, kit_),
      documents_(env_, kit_),
      udp_([this] { return DiscoveryAnswer(settings_, state_.version); }, &log_),
      backup_(MakeBackups()),
      timers_(settings_, data_, connections_, *backup_, ipChecker_, log_, clock_),
      serverOptions_(env_, kit_, texts_, timers_),
      certificates_(env_, kit_, folders_.ca, folders_.cert),
      mirrorLink_(settings_, data_, texts_, log_, state_),
      mirror_(env_, kit_, signIn_, mirrorLink_, timers_),
      sharedLinkPages_(env_, rest_),
      sharedLinks_(env_, kit_, sharedLinkPages_),
      rest_(env_, folders_) {
    // These links are set before Create runs, because its last step already starts the mirror's
    // work through timers_.
    timers_.SetADSynchronizer(adSync_);
    timers_.SetEntraSynchronizer(entraSync_);
    timers_.SetMirrorLink(mirrorLink_);
    rest_.SetScimRoutes(scim_);
    rest_.SetSharedLinkRoutes(sharedLinkPages_);
    rest_.SetApiRoutes(restApi_);
    RegisterHandlers();
    try {
        Create();
        created_ = true;
    } catch (const std::exception& e) {
        // A server whose data could not be set up never serves: its host
        // ends with the reason.
        createFailure_ = e.what();
        log_.LogMessage(texts_.Text("IDS_158") + " " + e.what(), EventType::Error,
                        EventCategory::Settings, kEventIdError);
        // When the failure came after the data was loaded, this stop still saves it.
        StopServer();
    }
}

// Without a host there is no service to end, and the call does nothing.
void TdmServer::StopOwnService(int exitCode) {
    if (host_ != nullptr) {
        host_->StopOwnService(exitCode);
    }
}

void TdmServer::CheckExpiringEntries(TCRVFileObject& database) {
    alerts_.CheckExpiringEntries(database);
}

void TdmServer::RaiseAlert(std::int32_t alertType, const std::string& message,
                           const std::shared_ptr<TCRVFileObject>& database,
                           const std::string& param, bool storageLocked) {
    alerts_.EnumAlerts(nullptr, static_cast<TAlertType>(alertType), message, database.get(), {},
                       param, storageLocked);
}

void TdmServer::ConfigureGraphConnector() {
    // Its addresses and authorities follow the settings at each use.
    graph_.AddScope("Directory.Read.All");
    // The standard OpenID Connect scope that asks for a refresh token.
    graph_.AddScope("offline_access");
    // CheckBaseWritable has made this folder by the time Create gets here; the sign-in connectors
    // keep their caches in it too.
    graph_.ConfigFile = programFolder_ / "Data" / "OIDC" / "organizations_config.json";
    graph_.PublicKeysFile = programFolder_ / "Data" / "OIDC" / "organizations_keys.json";
}

void TdmServer::LoadGraphConfig() {
    // Only a server that works with Entra ID asks the identity platform: a
    // start must not wait for an address it will never use.
    bool tenants = false;
    // Without a storage the tenants count as none. The shared lock ends with this block, so the
    // request to the platform below keeps nobody waiting for the storage.
    if (const auto storage = data_.Storage()) {
        const std::shared_lock lock(*storage);
        tenants = storage->AzureTenants().Count() > 0;
    }
    if (settings_.EntraClientId.empty() && !tenants) {
        return;
    }
    // A failure is no reason to leave the rest unloaded: the endpoints keep
    // their defaults and a later load tries again.
    if (std::string error; !entraSync_.LoadPlatformConfig(error)) {
        log_.LogMessage(texts_.Text("IDS_295") + " " + error, EventType::Warning,
                        EventCategory::Settings, kEventIdWarning);
    }
}

// Each step leans on the ones before it: the folders must exist before the settings load, the
// settings before logs, mail and data, and the data before recovery and timers. An exception that
// leaves this method ends the set-up. Steps that must not do so, such as InitStorageDirectory and
// RecoverKeyChanges, catch and log their own.
void TdmServer::Create() {
    SelfTestECDH();
    // Enough for a burst of new connections; a pair costs about 2 KB.
    keyReserve_ = std::make_unique<TransportKeyReserve>(32);
    SetFido2AuthenticatorFactory(NewServerPasskeyCeremonies);
    CheckBaseWritable();
    LoadServerSettings(settings_, nullptr, log_, texts_, variant_);
    ConfigureGraphConnector();
    // Debug mode comes from the settings just loaded and is set before the debug log opens.
    log_.SetDebugMode(settings_.DebugMode);
    log_.OpenDebugLog();
    log_.LogMessage(texts_.Text("IDS_155"), EventType::Information, EventCategory::Settings,
                    kEventIdInformation);
    ApplyServerOptions(settings_, texts_, audit_, [this](const TIpBlockOptions& options) {
        ipChecker_.Configure(options.active, options.attempts, options.intervalMinutes,
                             options.unblockAfterMinutes);
    });
    audit_.OpenLogFile({.folder = settings_.LogFileFolder,
                        .mode = settings_.UseNewLogFile,
                        .maxLogSizeKB = settings_.MaxLogSize,
                        .keepLast = settings_.LogKeepLast});
    StartMail();
    data_.LoadAtStart();
    // Set only after the load has returned. Set earlier, a failed load would let StopServer save
    // incomplete data.
    dataLoaded_ = true;
    // May replace StorageDir, so it comes before the key recovery and the synchronisation, which
    // both read it.
    InitStorageDirectory();
    RecoverKeyChanges();
    // Before any client works with the databases.
    SynchronizeOnDisk(data_, settings_.StorageDir);
    // The mirror list is merged with the disk as the start-up leaves it.
    data_.LoadSyncContainer();
    ApplyTimerSettings();
    // Needs the loaded data, since it saves the administrator there before the password is removed
    // from the settings.
    ForgetInitialAdminPassword();
    // On the mirror's worker: an unreachable mirror does not hold up the start.
    timers_.StartMirrorInit();
}

// Makes the folders and proves by a real write that saving works, so that a read-only or full disk
// ends the set-up with a clear reason instead of showing at the first save.
void TdmServer::CheckBaseWritable() {
    const fs::path dataFolder = programFolder_ / "Data";
    try {
        for (const fs::path& folder :
             {folders_.cert, folders_.ca, dataFolder, dataFolder / "OIDC"}) {
            EnsureDirectory(folder);
        }
        // A block's worth: a disk that cannot take it cannot take a save.
        const std::vector<std::uint8_t> probe(kWriteProbeSize, 0);
        const fs::path file = dataFolder / ".write-check";
        // Mode 0600 gives access to the owner only.
        SafeWriteFile(file, probe, 0600);
        // A probe that cannot be removed throws as well and counts as a folder that is not
        // writable.
        fs::remove(file);
    } catch (const std::exception& e) {
        throw Exception(FormatText(texts_.Text("strBaseNotWritable"),
                                   {dataFolder.string(), SaveFailureCause(e)}));
    }
}

// Does nothing unless the configured password was used for the built-in administrator. A failure
// is only logged as a warning, so the server still starts.
void TdmServer::ForgetInitialAdminPassword() noexcept {
    if (!data_.UsedConfiguredAdminPassword()) {
        return;
    }
    const std::string file = settings_.SettingsFile().string();
    try {
        {
            // The new administrator reaches its data file before its
            // password leaves the settings: a start that ends in between
            // still finds one of them.
            const auto storage = data_.Storage();
            // Exclusive while the data is saved; the lock ends with the block, before the settings
            // are changed.
            const std::unique_lock lock(*storage);
            data_.SaveSettingsLocked();
        }
        RemoveInitialAdminPassword(settings_);
        log_.LogMessage(
            "The initial password of the built-in administrator \"admin\" was used "
            "and has been removed from " +
                file + ".",
            EventType::Information, EventCategory::Settings, kEventIdInformation);
    } catch (const std::exception& e) {
        log_.LogMessage(
            "The initial password of the built-in administrator \"admin\" could not "
            "be removed from " +
                file + ": " + e.what(),
            EventType::Warning, EventCategory::Settings, kEventIdWarning);
    }
}

// Create and RestartServer both come through here; the settings are written back only when the
// timers' call returns true.
void TdmServer::ApplyTimerSettings() {
    if (timers_.ApplyTimerSettings()) {
        SaveServerSettings(settings_);
    }
}

// Runs in the constructor before Create, so the dispatcher knows its routes before a listener can
// bring the first request. A new handler class needs its line here, or the dispatcher never learns
// of its routes.
void TdmServer::RegisterHandlers() {
    signIn_.RegisterHandlers(dispatcher_);
    factors_.RegisterHandlers(signIn_, dispatcher_);
    serverInfo_.RegisterRoutes(dispatcher_);
    serverOptions_.RegisterRoutes(dispatcher_);
    certificates_.RegisterRoutes(dispatcher_);
    accounts_.RegisterRoutes(dispatcher_);
    groups_.RegisterRoutes(dispatcher_);
    serverControl_.RegisterRoutes(dispatcher_);
    alertsTenants_.RegisterRoutes(dispatcher_);
    policies_.RegisterRoutes(dispatcher_);
    entries_.RegisterRoutes(dispatcher_);
    entryTree_.RegisterRoutes(dispatcher_);
    permissions_.RegisterRoutes(dispatcher_);
    seals_.RegisterRoutes(dispatcher_);
    databaseLists_.RegisterRoutes(dispatcher_);
    databaseAdmin_.RegisterRoutes(dispatcher_);
    clientInfo_.RegisterRoutes(dispatcher_);
    documents_.RegisterRoutes(dispatcher_);
    mirror_.RegisterRoutes(dispatcher_);
    sharedLinks_.RegisterRoutes(dispatcher_);
}

// The options are copied from the settings once, during Create. RestartServer does not repeat this
// call, so a changed log folder or certificate check does not reach the mail sender through a
// restart.
void TdmServer::StartMail() {
    MailSenderOptions options;
    options.logFolder = settings_.LogFileFolder;
    options.verifyCertificate = settings_.SMTPVerifyCertificate;
    mail_.Start(std::move(options));
}

namespace {

// The backups read the live settings and databases of the running server.
class ServerBackupSources final : public TBackupSources {
  public:
    // Holds references to everything but the folder, so the settings, data, audit log and alerts
    // must outlive this object.
    ServerBackupSources(const TServerSettings& settings, TServerData& data, AuditLog& audit,
                        ServerAlerts& alerts, std::filesystem::path dataFolder)
        : settings_(settings),
          data_(data),
          audit_(audit),
          alerts_(alerts),
          dataFolder_(std::move(dataFolder)) {}

    // Built anew from the live settings at each call, so a changed backup option counts without a
    // restart.
    TBackupOptions Options() const override { return BackupOptionsFrom(settings_); }
    std::filesystem::path StorageFolder() const override { return settings_.StorageDir; }
    std::shared_ptr<TCRVFileObject> FindDatabase(std::string_view name) const override {
        // The shared lock covers the look-up only. The returned shared_ptr keeps the database
        // object alive afterwards, but does not keep others from changing it.
        const auto storage = data_.Storage();
        const std::shared_lock lock(*storage);
        return storage->FileObjects().FindByName(name);
    }
    std::filesystem::path DataFolder() const override { return dataFolder_; }
    void FoldJournals() override {
        data_.FoldJournal();
        data_.Databases().SaveFileObjects();
    }
    std::filesystem::path AuditLogFile() const override { return audit_.CurrentFileName(); }
    void BackupAlert(const std::string& text) override {
        alerts_.EnumAlerts(nullptr, taBackupCreated, text);
    }
    TDateTime LocalNow() const override { return Now(); }

  private:
    const TServerSettings& settings_;
    TServerData& data_;
    AuditLog& audit_;
    ServerAlerts& alerts_;
    const std::filesystem::path dataFolder_;
};

}  // namespace

// Called while backup_ is being initialised, so it may touch only members that are built before
// it. That holds for backupSources_ too, which is assigned here and must be declared ahead of
// backup_.
std::unique_ptr<TBackupService> TdmServer::MakeBackups() {
    backupSources_ = std::make_unique<ServerBackupSources>(settings_, data_, audit_, alerts_,
                                                           programFolder_ / "Data");
    return std::make_unique<TBackupService>(*backupSources_, log_, texts_);
}

// Handles key changes that an earlier run left unfinished. It works through the databases' folders
// before any listener is up; a failure is logged and the set-up goes on.
void TdmServer::RecoverKeyChanges() noexcept {
    try {
        const auto storage = data_.Storage();
        const auto results = RecoverInterruptedKeyChanges(
            settings_.StorageDir, *storage, [this](const TCRVFileObject& fileObj) {
                return DatabaseFolder(settings_.StorageDir, fileObj.Name());
            });
        for (const TKeyChangeRecovery& result : results) {
            // An empty error means there is nothing to report. One folder's error does not keep
            // those of the others from the log.
            if (!result.error.empty()) {
                log_.LogMessage(result.folder.string() + ": " + result.error, EventType::Error,
                                EventCategory::Storage, kEventIdError);
            }
        }
    } catch (const std::exception& e) {
        log_.LogMessage(e.what(), EventType::Error, EventCategory::Storage, kEventIdError);
    }
}

bool TdmServer::QueueMail(std::string_view recipients, std::string_view subject,
                          std::string_view body) {
    return alerts_.QueueMail(recipients, subject, body);
}

bool TdmServer::MailAvailable() const noexcept {
    return mail_.Available();
}

// When the set-up failed before the data was loaded, timers_ has nothing to work on and only the
// REST side gets its tick.
void TdmServer::OnTimer() noexcept {
    if (dataLoaded_) {
        timers_.Tick();
    }
    rest_.OnTimer();
}

void TdmServer::ChangeAdminPassword(std::string_view userName, std::string_view userAddress,
                                    const TKey256& oldKey, const TKey256& newKey) {
    // The qualified name picks the free function. Unqualified, the name would find this member
    // first, and the call would not compile with these arguments.
    cv::ChangeAdminPassword(data_, userName, userAddress, oldKey, newKey);
}

// An unusable storage folder does not end the start. The replacement goes into the live settings,
// so the key recovery, the synchronisation and the backups that follow all read the same folder.
void TdmServer::InitStorageDirectory() {
    try {
        CheckDirectoryAccess(settings_.StorageDir, texts_);
    } catch (const std::exception& e) {
        settings_.StorageDir = programFolder_ / "Data" / "DB";
        log_.LogMessage(
            texts_.Text("IDS_165") + " " + e.what() + "\r\n" + settings_.StorageDir.string(),
            EventType::Error, EventCategory::Storage, kEventIdError);
    }
}

// The order matters. Posted work ends first, because it may itself stop or restart this object;
// then the server stops; then running timer and backup work is awaited, as both may still write to
// the logs that are closed after it.
TdmServer::~TdmServer() {
    {
        // Setting the flag under the mutex keeps RunPosted from missing it between testing its
        // condition and going to sleep.
        const std::lock_guard lock(postMutex_);
        postStopping_ = true;
    }
    postReady_.notify_one();
    // There is no thread to join when nothing was posted or a host took the work.
    if (postThread_.joinable()) {
        postThread_.join();
    }
    StopServer();
    timers_.WaitIdle();
    backup_->WaitIdle();
    audit_.CloseLogStream();
    // An exception leaving a destructor would end the process.
    try {
        log_.CloseDebugLog();
    } catch (const std::exception&) {
    }
    // After a failed set-up settings_ may never have been loaded, and saving it could overwrite
    // the user's file.
    if (created_) {
        SaveServerSettings(settings_);
    }
}

// The callers pass this as a callback, so the password is fetched when it is needed. Without a
// certificate store it is empty.
SecureString TdmServer::GetSslKeyPassword() const {
    const auto certs = data_.CertStore();
    return certs ? certs->SSLKeyFilePassword : SecureString{};
}

// Reads the settings anew at each start, which is how a restart takes up changed ports, limits and
// keep-alive values. Failures are thrown to StartServer, which tells TLS errors from the rest.
void TdmServer::StartListener(const TlsFiles& files) {
    auto tls = MakeServerTlsContext(files, [this] { return GetSslKeyPassword(); });
    TcpServerOptions options;
    options.connection.keepAlive = settings_.KeepAlive;
    options.connection.keepAliveTimeSeconds = settings_.KeepAliveTimeApplied();
    options.connection.keepAliveIntervalSeconds = settings_.KeepAliveIntervalApplied();
    options.connection.loginTimeout = std::chrono::seconds(settings_.LoginTimeout);
    options.preSignInPerAddress = static_cast<unsigned>(settings_.PreSignInLimitPerAddress);
    options.preSignInTotal = static_cast<unsigned>(settings_.PreSignInLimit);
    connections_.Start(std::move(tls), dispatcher_, options,
                       ListenerBindings(settings_.IPv, settings_.PortSrvMan, settings_.PortNumber));
}

// On a server that already listens this only ends a pause. Otherwise it prepares the certificates,
// opens the main listener, then starts REST and the timers, and discovery last. It does not throw:
// a failure goes to startFailure_ and the log, and RestartServer learns the outcome from
// connections_.Active().
void TdmServer::StartServer() noexcept {
    try {
        state_.paused = false;
        if (connections_.Active()) {
            return;
        }
        if (!created_) {
            // The reason why the set-up failed is given again as the reason why the start fails.
            startFailure_ = createFailure_;
            return;
        }
        startFailure_.clear();
        // Unusable settings for Windows passwords give a warning and do not keep the server from
        // starting.
        try {
            factors_.ConfigureWindowsPasswords(settings_.SSPIPackage, settings_.SSPITarget,
                                               ParseRealmDomains(settings_.RealmDomains));
        } catch (const std::exception& e) {
            log_.LogMessage(e.what(), EventType::Warning, EventCategory::Server, kEventIdWarning);
        }
        const TlsFiles files = InitSSL(
            settings_, folders_, [this] { return LocalCertificateIdentity(settings_.ServerName); },
            [this] { return GetSslKeyPassword(); }, log_, audit_, texts_);
        // Only a TLS error leads to the default certificates. Others, such as a port already in
        // use, go to the outer handler, since new certificates would not cure them.
        try {
            StartListener(files);
        } catch (const ESSLError& e) {
            log_.LogMessage(texts_.Text("IDS_159") + " " + e.what(), EventType::Error,
                            EventCategory::Server, kEventIdError);
            log_.LogMessage("Attempting to use default SSL certificates...", EventType::Warning,
                            EventCategory::Server, kEventIdWarning);
            // The fall-back serves this run only; the configured files stay
            // in the settings for the next start.
            const CertificateIdentity identity = LocalCertificateIdentity(settings_.ServerName);
            GenerateDefaultRootCertificate(folders_, identity, audit_);
            GenerateDefaultServerCertificate(folders_, identity, audit_);
            const std::string base(kDefaultServerName);
            // A second failure is not caught here; it ends the start in the outer handler.
            StartListener({folders_.cert / (base + ".crt"), folders_.cert / (base + ".key")});
        }
        if (connections_.Active()) {
            // The listener now runs on the ports the settings name.
            state_.mustRestartServer = false;
            // Remembers the ports that a listener really opened, for RestartServer to fall back
            // on.
            lastStarted_ =
                ListenerSettings{settings_.IPv, settings_.PortSrvMan, settings_.PortNumber};
            rest_.StartServer();
            state_.startedAt = clock_.Now();
            // The creation scanned the storage folder before the first start.
            timers_.ServerStarted(startedBefore_);
            // Changed only after the call above, so the first start passes false and later ones
            // true.
            startedBefore_ = true;
            // A console pointed at the clients' port is the common mistake,
            // so the line always says which port is which.
            const std::string started = FormatText(
                texts_.Text("strStartedOnPorts"),
                {std::to_string(settings_.PortNumber), std::to_string(settings_.PortSrvMan)});
            log_.LogMessage(started, EventType::Information, EventCategory::Server,
                            kEventIdInformation);
            SaveServerSettings(settings_);
        }
        // Discovery is a help, not a condition: when its port cannot be opened, clients can still
        // connect, so this only warns.
        if (!udp_.Active()) {
            try {
                udp_.Start(settings_.IPv, static_cast<std::uint16_t>(settings_.PortNumber));
            } catch (const std::exception& e) {
                log_.LogMessage(texts_.Text("IDS_304") + " " + e.what(), EventType::Warning,
                                EventCategory::Server, kEventIdWarning);
            }
        }
    } catch (const std::exception& e) {
        // Closes a listener that opened before a later step failed, so that a failed start does
        // not leave the server half running.
        connections_.Stop();
        // Copying the message can itself run out of memory, and an exception leaving a noexcept
        // function would end the process.
        try {
            startFailure_ = e.what();
        } catch (const std::exception&) {
        }
        log_.LogMessage(texts_.Text("IDS_37") + " " + e.what(), EventType::Error,
                        EventCategory::Server, kEventIdError);
    }
}

// May be called on a server that never started, as the constructor does after a failed set-up, or
// on one already stopped. REST, connections and timers are stopped before the data is saved, so
// that their last changes are part of it.
void TdmServer::StopServer() noexcept {
    rest_.StopServer();
    // Read before the stop, which would make it false; the stop is logged only when there was
    // something to stop.
    const bool wasActive = connections_.Active();
    try {
        connections_.Stop();
    } catch (const std::exception& e) {
        log_.LogMessage(texts_.Text("IDS_162") + " " + e.what(), EventType::Error,
                        EventCategory::Server, kEventIdWarning);
    }
    // The timers' save ends before the stop's own save starts.
    timers_.ServerStopped();
    // Whatever was loaded is saved, even when the listener never started or
    // did not stop cleanly.
    if (dataLoaded_) {
        try {
            data_.SaveAtStop();
        } catch (const std::exception& e) {
            log_.LogMessage(e.what(), EventType::Error, EventCategory::Storage, kEventIdError);
        }
    }
    if (wasActive) {
        log_.LogMessage(texts_.Text("IDS_38"), EventType::Information, EventCategory::Server,
                        kEventIdInformation);
    }
    // A discovery socket that fails to close must not turn the stop into a failure.
    try {
        udp_.Stop();
    } catch (const std::exception&) {
    }
}

// Only sets the flag: the listeners stay open, and the next StartServer clears it.
void TdmServer::PauseServer() noexcept {
    state_.paused = true;
}

void TdmServer::LiftAddressBlocks() noexcept {
    try {
        // Blocks are kept in two places, the address checker and the sign-in's own for
        // administrators. The message gives their sum: 3 and 2 lifted are reported as 5.
        const std::size_t lifted = ipChecker_.UnblockAll() + signIn_.UnblockAllAdminAddresses();
        log_.LogMessage(
            TSignIn::FormatText(texts_.Text("strAddressBlocksLifted"), {std::to_string(lifted)}),
            EventType::Information, EventCategory::Server, kEventIdInformation);
    } catch (const std::exception& e) {
        log_.LogMessage(e.what(), EventType::Warning, EventCategory::Server, kEventIdWarning);
    }
}

// Hands the work to the host if there is one. Otherwise it goes into a queue that a single thread,
// made at the first call, works off in order.
void TdmServer::Post(std::function<void()> work) {
    if (host_ != nullptr) {
        host_->Post(std::move(work));
        return;
    }
    // One at a time, and never on the asking connection's thread, which the
    // stop waits for; the asking thread only queues.
    const std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(work));
    // Tested under the mutex, so that two callers at once cannot both create the thread.
    if (!postThread_.joinable()) {
        postThread_ = std::thread([this] { RunPosted(); });
    }
    postReady_.notify_one();
}

// The body of the posting thread, which runs until the destructor sets postStopping_.
void TdmServer::RunPosted() {
    std::unique_lock lock(postMutex_);
    for (;;) {
        postReady_.wait(lock, [this] { return postStopping_ || !posted_.empty(); });
        // The wait ends with an empty queue only when stopping. Work still queued at that point is
        // run first, so a posted stop is not lost.
        if (posted_.empty()) {
            return;
        }
        auto work = std::move(posted_.front());
        posted_.pop_front();
        // Held during the work, the mutex would block every Post until the work ended, and a
        // restart can take long.
        lock.unlock();
        work();
        lock.lock();
    }
}

void TdmServer::PostStop() {
    Post([this] { StopServer(); });
}

void TdmServer::PostRestart() {
    Post([this] { RestartServer(); });
}

// Between stop and start it takes up settings that a running server keeps: the audit log's file,
// the storage folder and the timers. If the new settings do not lead to a listening server, it
// tries once more with the former ports.
void TdmServer::RestartServer() noexcept {
    // Copied before the start, because StartServer sets lastStarted_ as soon as the listener is up
    // and a later step may still fail; the ports to return to would then be gone.
    const std::optional<ListenerSettings> previous = lastStarted_;
    StopServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    audit_.OpenLogFile({.folder = settings_.LogFileFolder,
                        .mode = settings_.UseNewLogFile,
                        .maxLogSizeKB = settings_.MaxLogSize,
                        .keepLast = settings_.LogKeepLast});
    InitStorageDirectory();
    backup_->ResetLastBackup();
    ApplyTimerSettings();
    StartServer();
    // Without a previous successful start there are no ports to go back to, and the failure
    // stands.
    if (connections_.Active() || !previous) {
        return;
    }
    log_.LogMessage(
        "The server could not start with its new settings; it starts again with the "
        "ports it ran on before.",
        EventType::Warning, EventCategory::Server, kEventIdWarning);
    // Only these three values are put back; other changed settings stay. When this start succeeds,
    // StartServer saves the settings, the former ports included.
    settings_.IPv = previous->ipv;
    settings_.PortSrvMan = previous->portSrvMan;
    settings_.PortNumber = previous->portNumber;
    StartServer();
}

}  // namespace cv
