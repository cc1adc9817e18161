/*
 * Assembles the server and runs its life cycle. Construction loads settings and data and registers
 * the sign-in handlers with the dispatcher; StartServer then opens the TLS listener and UDP
 * discovery, and StopServer closes them and saves the data. Requests reach the dispatcher through
 * the listener, while sign-in gets back to the open connections through a callback into this
 * class. The settings object is shared by all these steps, and several callbacks read it at call
 * time. Start, stop and pause log failures rather than throw them.
 */
#include "server/core/tdm_server.h"

#include <unistd.h>

#include "common/model/ecdh.h"
#include "platform/host_info.h"
#include "platform/safe_write.h"
#include "server/core/server_utils.h"
#include "server/store/server_data.h"
#include "server/store/storage_scan.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

// Replaces the first "%d" alone: "Port %d" with 8080 gives "Port 8080". A text without the mark
// comes back unchanged, so a translation may omit the number.
std::string WithNumber(std::string text, int number) {
    if (const auto at = text.find("%d"); at != std::string::npos) {
        text.replace(at, 2, std::to_string(number));
    }
    return text;
}

// Appending an empty path adds the trailing separator: "/opt/cv" becomes "/opt/cv/". Making it
// absolute here keeps the folder fixed if the working directory changes later.
fs::path WithSeparator(const fs::path& folder) {
    return fs::absolute(folder) / "";
}

}  // namespace

// Members initialise in declaration order, so programFolder_ has to be declared ahead of log_,
// settings_ and folders_, which are built from it. The discovery lambdas read settings_ when
// called, not now, and so answer with the settings loaded later.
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
    TServerDataHooks dataHooks;
    dataHooks.stopOwnService = hooks_.stopOwnService;
    data_ = std::make_unique<TServerData>(programFolder_, settings_, log_, texts_, audit_,
                                          std::move(dataHooks));
    MakeSignIn();
    try {
        // A std::exception here is logged, not passed on, so the object exists even after a failed
        // load. created_ then stays false, which keeps the destructor from writing the settings.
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
    // Comes ahead of the debug mode, IP blocking, audit file and storage folder steps, which all
    // take their values from settings_.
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
    data_->LoadAtStart();
    if (hooks_.loadData) {
        hooks_.loadData();
    }
    // Set once both loads are through and before the storage steps. If a load throws, StopServer
    // skips saving and cannot overwrite stored data with a partial set; if a later step throws,
    // the loaded data is still saved.
    dataLoaded_ = true;
    InitStorageDirectory();
    data_->LoadSyncContainer();
    // Before any client works with the databases.
    SynchronizeOnDisk(*data_, settings_.StorageDir);
}

void TdmServer::MakeSignIn() {
    // Works on a copy of the hook's services; the fields assigned below replace whatever the hook
    // put there.
    TSignInServices services = hooks_.signIn;
    services.texts = &texts_;
    services.audit = &audit_;
    services.log = &log_;
    services.ipChecker = &ipChecker_;
    services.storage = [this] { return data_->Storage(); };
    // Built afresh on each call, so a changed setting reaches sign-in without rebuilding signIn_.
    services.options = [this] {
        return TSignInOptions{.ADStrictNaming = settings_.ADStrictNaming,
                              .DisconnectMode = settings_.DisconnectMode,
                              .CloseDBbyDisconnect = settings_.CloseDBbyDisconnect,
                              .PortSrvMan = settings_.PortSrvMan,
                              .UserFailedLogins = settings_.UserFailedLogins,
                              .SkipTwoFactorLocalConsole = settings_.SkipTwoFactorLocalConsole};
    };
    services.forEachContext = [this](const std::function<void(TCVContext&)>& fn) {
        ForEachContextNewestFirst(fn);
    };
    signIn_ = std::make_unique<TSignIn>(std::move(services));
    signIn_->RegisterHandlers(dispatcher_);
}

void TdmServer::ForEachContextNewestFirst(const std::function<void(TCVContext&)>& fn) {
    TcpServer* listener = tcp_.get();
    if (listener == nullptr) {
        return;
    }
    // The list holds shared pointers, so each context outlives fn even when fn drops its
    // connection. Walking it backwards gives newest first, as the list runs from oldest to newest.
    const auto connections = listener->Connections();
    for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
        fn((*it)->Context());
    }
}

void TdmServer::InitStorageDirectory() {
    try {
        CheckDirectoryAccess(settings_.StorageDir, texts_);
    } catch (const std::exception& e) {
        // Replaces the setting itself, so that SynchronizeOnDisk, which runs later in Create,
        // works on the fallback folder.
        settings_.StorageDir = programFolder_ / "Data" / "DB";
        log_.LogMessage(
            texts_.Text("IDS_165") + " " + e.what() + "\r\n" + settings_.StorageDir.string(),
            EventType::Error, EventCategory::Storage, kEventIdError);
    }
}

TdmServer::~TdmServer() {
    // Has to come first: stopping still writes to the log, which is closed below.
    StopServer();
    audit_.CloseLogStream();
    try {
        log_.CloseDebugLog();
    } catch (const std::exception&) {
    }
    if (created_) {
        SaveServerSettings(settings_);
    }
}

// tcp_ is assigned before Start, so a throw from Start leaves an inactive listener behind;
// StartServer either replaces it or resets it.
void TdmServer::StartListener(const TlsFiles& files) {
    auto tls = MakeServerTlsContext(files, hooks_.keyPassword);
    TcpServerOptions options;
    options.connection.keepAlive = settings_.KeepAlive;
    options.connection.keepAliveTimeSeconds = settings_.KeepAliveTimeApplied();
    options.connection.keepAliveIntervalSeconds = settings_.KeepAliveIntervalApplied();
    options.connection.loginTimeout = std::chrono::seconds(settings_.LoginTimeout);
    tcp_ = std::make_unique<TcpServer>(std::move(tls), dispatcher_, options, &log_, &audit_);
    // Installed before Start so that the very first connection is already checked.
    tcp_->SetConnectionFilter(
        [this](const std::string& address) { return ipChecker_.CanConnect(address); });
    // With IPv 0 and ports 5000 and 5001 this opens four bindings; with both ports equal, two.
    tcp_->Start(ListenerBindings(settings_.IPv, settings_.PortSrvMan, settings_.PortNumber));
}

void TdmServer::StartServer() noexcept {
    try {
        // The pause is lifted before the check for a running listener, so calling StartServer on a
        // paused server simply resumes it.
        paused_ = false;
        dispatcher_.SetPaused(false);
        if (tcp_ && tcp_->Active()) {
            return;
        }
        const TlsFiles files = InitSSL(settings_, folders_, LocalCertificateIdentity,
                                       hooks_.keyPassword, log_, audit_, texts_);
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
        // Discovery is optional: if its port cannot be opened, a warning is logged and the TLS
        // listener keeps running.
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

// Works in any state, with or without a listener, since the constructor calls it after a failed
// load and the destructor calls it again. Do not call it from a connection's own thread, because
// TcpServer::Stop waits for connections to end.
void TdmServer::StopServer() noexcept {
    try {
        if (hooks_.stopRest) {
            hooks_.stopRest();
        }
    } catch (const std::exception&) {
    }
    // Remembered because tcp_ is gone by the time the stop message is logged.
    const bool wasActive = tcp_ && tcp_->Active();
    if (wasActive) {
        try {
            tcp_->Stop();
        } catch (const std::exception& e) {
            log_.LogMessage(texts_.Text("IDS_162") + " " + e.what(), EventType::Error,
                            EventCategory::Server, kEventIdWarning);
        }
    }
    // Dropped before saving, so that changes made by the last requests are in the saved data. From
    // here ForEachContextNewestFirst finds no listener and does nothing.
    tcp_.reset();
    // Whatever was loaded is saved, even when the listener never started.
    if (dataLoaded_) {
        data_->SaveAtStop();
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

// Leaves the listener, its connections and discovery open and saves nothing; StartServer undoes
// it.
void TdmServer::PauseServer() noexcept {
    paused_ = true;
    dispatcher_.SetPaused(true);
}

}  // namespace cv
