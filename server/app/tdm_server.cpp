#include "server/app/tdm_server.h"

#include <unistd.h>

#include "common/model/ecdh.h"
#include "common/model/server_settings_storage.h"
#include "common/model/sspi_authenticator.h"
#include "platform/host_info.h"
#include "platform/safe_write.h"
#include "server/core/cv_context.h"
#include "server/core/server_utils.h"
#include "server/core/sign_in_factors.h"
#include "server/store/admin_key.h"
#include "server/store/alerts.h"
#include "server/store/backup.h"
#include "server/store/cert_storage.h"
#include "server/store/entry_ops.h"
#include "server/store/mail_sender.h"
#include "server/store/server_data.h"
#include "server/store/storage_scan.h"
#include "server/store/store_paths.h"
#include "server/store/views.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

std::string WithNumber(std::string text, int number) {
    if (const auto at = text.find("%d"); at != std::string::npos) {
        text.replace(at, 2, std::to_string(number));
    }
    return text;
}

fs::path WithSeparator(const fs::path& folder) {
    return fs::absolute(folder) / "";
}

}  // namespace

TdmServer::TdmServer(const fs::path& baseFolder, EventLog& eventLog, TdmServerHooks hooks)
    : programFolder_(WithSeparator(baseFolder)),
      hooks_(std::move(hooks)),
      log_(eventLog, programFolder_),
      audit_(log_, texts_, DnsHostName(), static_cast<std::uint32_t>(::getpid())),
      settings_(programFolder_),
      folders_{programFolder_ / "Cert", programFolder_ / "CA"},
      serverVersion_(GetExeVersion()),
      dispatcher_(texts_, &log_, [this] { return DiscoveryAnswer(settings_, serverVersion_); }),
      udp_([this] { return DiscoveryAnswer(settings_, serverVersion_); }, &log_) {
    views_ = std::make_unique<TServerViews>(log_, [this] {
        std::vector<TServerViews::TConnectedAccount> accounts;
        if (tcp_) {
            tcp_->ForEachContext([&](TCVContext& context) {
                if (const auto account = context.Client()) {
                    accounts.push_back({account->ID(), context.PeerAddress});
                }
            });
        }
        return accounts;
    });
    TServerDataHooks dataHooks;
    dataHooks.stopOwnService = hooks_.stopOwnService;
    dataHooks.storage.raiseAlert = [this](std::int32_t kind, const std::string& message,
                                          const std::shared_ptr<TCRVFileObject>& database,
                                          const std::string& param, bool storageLocked) {
        if (alerts_) {
            alerts_->EnumAlerts(nullptr, static_cast<TAlertType>(kind), message, database.get(), {},
                                param, storageLocked);
        }
    };
    dataHooks.storage.checkExpiringEntries = [this](TCRVFileObject& database) {
        if (alerts_) {
            alerts_->CheckExpiringEntries(database);
        }
    };
    // Copied into every database sent, so each send starts a fresh filter.
    dataHooks.storage.exportFilter = TExportFilter();
    data_ = std::make_unique<TServerData>(programFolder_, settings_, log_, texts_, audit_,
                                          std::move(dataHooks));
    MakeSignIn();
    try {
        Create();
        created_ = true;
    } catch (const std::exception& e) {
        log_.LogMessage(texts_.Text("IDS_158") + " " + e.what(), EventType::Error,
                        EventCategory::Settings, kEventIdError);
        StopServer();
    }
}

void TdmServer::Create() {
    SelfTestECDH();
    for (const fs::path& folder :
         {folders_.cert, folders_.ca, programFolder_ / "Data", programFolder_ / "Data" / "OIDC"}) {
        EnsureDirectory(folder);
    }
    LoadServerSettings(settings_, nullptr, log_, texts_);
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
    MakeMailAndBackups();
    data_->LoadAtStart();
    if (hooks_.loadData) {
        hooks_.loadData();
    }
    dataLoaded_ = true;
    InitStorageDirectory();
    data_->LoadSyncContainer();
    RecoverKeyChanges();
    // Before any client works with the databases.
    SynchronizeOnDisk(*data_, settings_.StorageDir);
}

void TdmServer::MakeSignIn() {
    TSignInServices services = hooks_.signIn;
    services.texts = &texts_;
    services.audit = &audit_;
    services.log = &log_;
    services.ipChecker = &ipChecker_;
    services.storage = [this] { return data_->Storage(); };
    if (!services.raiseAlert) {
        services.raiseAlert = [this](TSignInAlert kind,
                                     const std::shared_ptr<TCRVUserObject>& account,
                                     const std::string& text) {
            if (!alerts_) {
                return;
            }
            TAlertType type = taConnectUser;
            switch (kind) {
                case TSignInAlert::ConnectUser:
                    type = taConnectUser;
                    break;
                case TSignInAlert::ConnectAdmin:
                    type = taConnectAdmin;
                    break;
                case TSignInAlert::FailedConnectClient:
                    type = taFailedConnectClient;
                    break;
                case TSignInAlert::FailedConnectAdmin:
                    type = taFailedConnectAdmin;
                    break;
                case TSignInAlert::UserDisabled:
                    type = taUserDisabled;
                    break;
            }
            alerts_->EnumAlerts(account.get(), type, text);
        };
    }
    if (!services.oidcProvidersXml) {
        services.oidcProvidersXml = [this] {
            const auto storage = data_->Storage();
            const auto document = NewServerInfoDocument();
            {
                const std::shared_lock lock(*storage);
                TServerViews::WriteOidcProvidersXml(document->document_element(), *storage,
                                                    TOidcProviderView::PreSignIn);
            }
            return ServerInfoText(*document);
        };
    }
    if (!services.setModified) {
        services.setModified = [this] { data_->SetModified(); };
    }
    services.options = [this] {
        return TSignInOptions{.ADStrictNaming = settings_.ADStrictNaming,
                              .DisconnectMode = settings_.DisconnectMode,
                              .CloseDBbyDisconnect = settings_.CloseDBbyDisconnect,
                              .PortSrvMan = settings_.PortSrvMan,
                              .UserFailedLogins = settings_.UserFailedLogins,
                              .SkipTwoFactorLocalConsole = settings_.SkipTwoFactorLocalConsole,
                              .SSPIPackage = settings_.SSPIPackage};
    };
    services.forEachSessionOf = [this](std::string_view accountId,
                                       const std::function<void(TCVContext&)>& fn) {
        if (TcpServer* listener = tcp_.get()) {
            listener->ForEachSessionOf(accountId, fn);
        }
    };
    factors_ = std::make_unique<TSignInFactors>(
        texts_, log_,
        TTwoFactorServices{
            .QueueMail =
                [this](std::string_view recipients, std::string_view subject,
                       std::string_view body) { return QueueMail(recipients, subject, body); },
            .MailAvailable = [this] { return MailAvailable(); },
            .SetModified = [this] { data_->SetModified(); },
            .DebugLog = [this](std::string_view text) { log_.DebugLog(text); },
            .Clock = {}},
        hooks_.identityConnectors);
    factors_->FillServices(services);
    signIn_ = std::make_unique<TSignIn>(std::move(services));
    signIn_->RegisterHandlers(dispatcher_);
    factors_->RegisterHandlers(*signIn_, dispatcher_);
}

void TdmServer::MakeMailAndBackups() {
    MailSenderOptions options;
    options.logFolder = settings_.LogFileFolder;
    options.verifyCertificate = settings_.SMTPVerifyCertificate;
    mail_ = std::make_unique<TEmailSenderThread>([this] { return data_->Storage(); }, log_,
                                                 std::move(options));
    alerts_ =
        std::make_unique<ServerAlerts>(log_, texts_, *mail_, [this] { return data_->Storage(); });

    TBackupSources sources;
    sources.options = [this] { return BackupOptionsFrom(settings_); };
    sources.storageFolder = [this] { return settings_.StorageDir; };
    sources.findDatabase = [this](std::string_view name) {
        const auto storage = data_->Storage();
        const std::shared_lock lock(*storage);
        return storage->FileObjects().FindByName(name);
    };
    sources.dataFolder = programFolder_ / "Data";
    sources.auditLogFile = [this] { return audit_.CurrentFileName(); };
    sources.backupAlert = [this](const std::string& text) {
        if (alerts_) {
            alerts_->EnumAlerts(nullptr, taBackupCreated, text);
        }
    };
    backup_ = std::make_unique<TBackupService>(std::move(sources), log_, texts_);
}

void TdmServer::RecoverKeyChanges() noexcept {
    try {
        const auto storage = data_->Storage();
        const auto results = RecoverInterruptedKeyChanges(
            settings_.StorageDir, *storage, [this](const TCRVFileObject& fileObj) {
                return DatabaseFolder(settings_.StorageDir, fileObj.Name());
            });
        for (const TKeyChangeRecovery& result : results) {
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
    return alerts_ != nullptr && alerts_->QueueMail(recipients, subject, body);
}

bool TdmServer::MailAvailable() const noexcept {
    return mail_ != nullptr && mail_->Available();
}

void TdmServer::OnTimer() noexcept {
    if (!dataLoaded_) {
        return;
    }
    const TDateTime now = Now();
    try {
        ipChecker_.Prune(now);
    } catch (const std::exception& e) {
        log_.LogMessage(e.what(), EventType::Warning, EventCategory::Server, kEventIdWarning);
    }
    const TDateTime interval = std::max(1, settings_.AutoSaveInterval) / (24.0 * 60.0);
    if (lastAutoSave_ == 0) {
        lastAutoSave_ = now;
    } else if (now - lastAutoSave_ >= interval) {
        lastAutoSave_ = now;
        try {
            data_->AutoSave();
        } catch (const std::exception& e) {
            log_.LogMessage(e.what(), EventType::Error, EventCategory::Storage, kEventIdError);
        }
    }
    if (backup_) {
        backup_->BackupTick(now);
    }
}

void TdmServer::ChangeAdminPassword(std::string_view userName, std::string_view userAddress,
                                    const TKey256& oldKey, const TKey256& newKey) {
    const auto storage = data_->Storage();
    cv::ChangeAdminPassword(
        AdminKeyChangeServices{
            .settings = *storage,
            .texts = texts_,
            .openFileObject =
                [this](TCRVFileObject& fileObj) { data_->Databases().OpenFileObject(fileObj); },
            .databaseFolder =
                [this](const TCRVFileObject& fileObj) {
                    return DatabaseFolder(settings_.StorageDir, fileObj.Name());
                },
            .saveServerData = [this] { data_->SaveInfo(); },
            .audit = [this](const AuditEvent& event) { audit_.SysLog(event); },
            .savingFiles = data_->Databases().SavingFiles()},
        userName, userAddress, oldKey, newKey);
}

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

TdmServer::~TdmServer() {
    StopServer();
    if (backup_) {
        backup_->WaitIdle();
    }
    audit_.CloseLogStream();
    try {
        log_.CloseDebugLog();
    } catch (const std::exception&) {
    }
    if (created_) {
        SaveServerSettings(settings_);
    }
}

SecureString TdmServer::GetSslKeyPassword() const {
    const auto certs = data_->CertStore();
    return certs ? certs->SSLKeyFilePassword : SecureString{};
}

void TdmServer::StartListener(const TlsFiles& files) {
    auto tls = MakeServerTlsContext(files, [this] { return GetSslKeyPassword(); });
    TcpServerOptions options;
    options.connection.keepAlive = settings_.KeepAlive;
    options.connection.keepAliveTimeSeconds = settings_.KeepAliveTimeApplied();
    options.connection.keepAliveIntervalSeconds = settings_.KeepAliveIntervalApplied();
    options.connection.loginTimeout = std::chrono::seconds(settings_.LoginTimeout);
    options.preSignInPerAddress = static_cast<unsigned>(settings_.PreSignInLimitPerAddress);
    options.preSignInTotal = static_cast<unsigned>(settings_.PreSignInLimit);
    tcp_ = std::make_unique<TcpServer>(std::move(tls), dispatcher_, options, &log_, &audit_);
    tcp_->SetConnectionFilter(
        [this](const std::string& address) { return ipChecker_.CanConnect(address); });
    tcp_->Start(ListenerBindings(settings_.IPv, settings_.PortSrvMan, settings_.PortNumber));
}

void TdmServer::StartServer() noexcept {
    try {
        paused_ = false;
        dispatcher_.SetPaused(false);
        if (tcp_ && tcp_->Active()) {
            return;
        }
        try {
            factors_->ConfigureWindowsPasswords(settings_.SSPIPackage, settings_.SSPITarget,
                                                ParseRealmDomains(settings_.RealmDomains));
        } catch (const std::exception& e) {
            log_.LogMessage(e.what(), EventType::Warning, EventCategory::Server, kEventIdWarning);
        }
        const TlsFiles files = InitSSL(
            settings_, folders_, LocalCertificateIdentity, [this] { return GetSslKeyPassword(); },
            log_, audit_, texts_);
        try {
            StartListener(files);
            if (hooks_.startRest) {
                hooks_.startRest();
            }
        } catch (const ESSLError& e) {
            log_.LogMessage(texts_.Text("IDS_159") + " " + e.what(), EventType::Error,
                            EventCategory::Server, kEventIdError);
            log_.LogMessage("Attempting to use default SSL certificates...", EventType::Warning,
                            EventCategory::Server, kEventIdWarning);
            // The fall-back serves this run only; the configured files stay
            // in the settings for the next start.
            const CertificateIdentity identity = LocalCertificateIdentity();
            GenerateDefaultRootCertificate(folders_, identity, audit_);
            GenerateDefaultServerCertificate(folders_, identity, audit_);
            const std::string base(kDefaultServerName);
            StartListener({folders_.cert / (base + ".crt"), folders_.cert / (base + ".key")});
        }
        if (tcp_ && tcp_->Active()) {
            startedAt_ = Now();
            log_.LogMessage(WithNumber(texts_.Text("IDS_3"), settings_.PortNumber),
                            EventType::Information, EventCategory::Server, kEventIdInformation);
            SaveServerSettings(settings_);
        }
        if (!udp_.Active()) {
            try {
                udp_.Start(settings_.IPv, static_cast<std::uint16_t>(settings_.PortNumber));
            } catch (const std::exception& e) {
                log_.LogMessage(texts_.Text("IDS_304") + " " + e.what(), EventType::Warning,
                                EventCategory::Server, kEventIdWarning);
            }
        }
    } catch (const std::exception& e) {
        tcp_.reset();
        log_.LogMessage(texts_.Text("IDS_37") + " " + e.what(), EventType::Error,
                        EventCategory::Server, kEventIdError);
    }
}

void TdmServer::StopServer() noexcept {
    try {
        if (hooks_.stopRest) {
            hooks_.stopRest();
        }
    } catch (const std::exception&) {
    }
    const bool wasActive = tcp_ && tcp_->Active();
    try {
        if (wasActive) {
            tcp_->Stop();
        }
        tcp_.reset();
    } catch (const std::exception& e) {
        log_.LogMessage(texts_.Text("IDS_162") + " " + e.what(), EventType::Error,
                        EventCategory::Server, kEventIdWarning);
    }
    // Whatever was loaded is saved, even when the listener never started or
    // did not stop cleanly.
    if (dataLoaded_) {
        try {
            data_->SaveAtStop();
        } catch (const std::exception& e) {
            log_.LogMessage(e.what(), EventType::Error, EventCategory::Storage, kEventIdError);
        }
    }
    if (dataLoaded_ && hooks_.saveData) {
        try {
            hooks_.saveData();
        } catch (const std::exception& e) {
            log_.LogMessage(e.what(), EventType::Error, EventCategory::Server, kEventIdWarning);
        }
    }
    if (wasActive) {
        log_.LogMessage(texts_.Text("IDS_38"), EventType::Information, EventCategory::Server,
                        kEventIdInformation);
    }
    try {
        udp_.Stop();
    } catch (const std::exception&) {
    }
}

void TdmServer::PauseServer() noexcept {
    paused_ = true;
    dispatcher_.SetPaused(true);
}

}  // namespace cv
