#include "server/handlers/server_options.h"

#include <tuple>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/wire/packet.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/dispatcher.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/server_state.h"
#include "server/core/server_utils.h"
#include "server/core/settings_options.h"
#include "server/core/text_store.h"
#include "server/core/tls_setup.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/store/alerts.h"
#include "server/store/cert_storage.h"
#include "server/store/commit/settings_changes.h"
#include "server/store/mail_sender.h"
#include "server/store/server_data.h"
#include "server/store/server_timers.h"
#include "server/store/status_views.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

bool IsBundle(const fs::path& file) {
    const std::string extension = LowerCaseAscii(file.extension().string());
    return extension == ".pfx" || extension == ".p12";
}

// A folder as the settings hold it: in full (a relative one below the
// program folder), normalised, with a trailing separator.
fs::path FullFolder(const fs::path& programFolder, std::string_view text) {
    fs::path folder(text);
    if (folder.empty()) {
        return folder;
    }
    if (folder.is_relative()) {
        folder = programFolder / folder;
    }
    return folder.lexically_normal() / "";
}

bool SameFolder(const fs::path& a, const fs::path& b) {
    return (a / "").lexically_normal() == (b / "").lexically_normal();
}

// The password stays as stored when the placeholder comes back.
void KeepPlaceholderSecret(SecureString& value, const SecureString& stored) {
    if (std::string_view(value) == kSecretPlaceholder) {
        value = stored;
    }
}

// The settings file's part of the options, on a copy of the settings.
void PutSettings(const ServerOptionValues& v, TServerSettings& ini) {
    ForEachSettingsOption([&](auto setting, auto option) { ini.*setting = v.*option; });
}

void PutStorage(const ServerOptionValues& v, TCRVServerSettingsStorage& storage) {
    storage.ADSyncAction = v.ADSyncAction;
    storage.AzureSyncAction = v.AzureSyncAction;
    storage.UseCredentials = v.UseCredentials;
    storage.UseSingleSignOn = v.UseSingleSignOn;
    storage.UseAzureTokens = v.UseAzureTokens;
    storage.UseOidcTokens = v.UseOidcTokens;
    storage.TwoFactorEnabled = v.TwoFactorEnabled;
    storage.TwoFactorMode = v.TwoFactorMode;
    storage.TwoFactorTokenExpiry = v.TwoFactorTokenExpiry;
    storage.TwoFactorCodeExpiry = v.TwoFactorCodeExpiry;
    storage.SupportWindows = v.SupportWindows;
    storage.SupportWindowsCE = v.SupportWindowsCE;
    storage.SupportMobile = v.SupportMobile;
    storage.SupportAndroid = v.SupportAndroid;
    storage.SupportIOS = v.SupportIOS;
    storage.SupportMacOS = v.SupportMacOS;
    storage.SupportWebClient = v.SupportWebClient;
    storage.LockEntryTimeout = v.LockEntryTimeout;
    storage.AutoCreatePrivateDB = v.AutoCreatePrivateDB;
    storage.AutoDeletePrivateDB = v.AutoDeletePrivateDB;

    TSMTPSettings& smtp = storage.SMTPSettings();
    smtp.SetSMTPServer(v.SMTPServer);
    smtp.SetSMTPPort(v.SMTPPort);
    smtp.SetSMTPAccount(v.SMTPAccount);
    smtp.SetSMTPPassword(std::string_view(v.SMTPPassword));
    smtp.SetSenderEMail(v.SenderEMail);
    smtp.SetSenderName(v.SenderName);
    smtp.SetAuthenticationType(v.AuthenticationType);
    smtp.SetUseSSL(v.UseSSL);
    smtp.SetUseTLS(v.UseTLS);
    smtp.SetSSLVersion(v.SSLVersion);
}

}  // namespace

void ServerOptionsHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqSetServerOptions, [this](HandlerCall& call) {
        SetServerOptions(call.packet.GetDataText(), call.user.get(), call.commit);
        call.packet.ClearText();
        call.packet.ClearData();
        call.packet.ClearData2();
    });
}

void ServerOptionsHandlers::SetServerOptions(std::string_view document,
                                             const TCRVUserObject* requester,
                                             RequestCommit& commit) {
    SettingsChanges& changes = commit.Settings();
    TServerSettings& live = env_.settings;
    const auto storage = env_.data.Storage();
    const auto certificates = env_.data.CertStore();
    const ServerOptionValues current = CurrentServerOptions(live, *storage, *certificates);

    // 1. Read the whole document into a copy.
    ServerOptionValues v = current;
    const OptionsReadResult read = ReadServerOptions(document, v, OptionSide::Server);
    if (!read.failure.empty()) {
        throw Exception(read.failure);
    }
    if (!read.foundServerOptions) {
        throw Exception("The document holds no \"ServerOptions\" element.");
    }
    KeepPlaceholderSecret(v.SMTPPassword, current.SMTPPassword);
    KeepPlaceholderSecret(v.SSLKeyFilePassword, current.SSLKeyFilePassword);
    KeepPlaceholderSecret(v.SSLKeyFilePasswordREST, current.SSLKeyFilePasswordREST);

    // 2. The minimums the options dialog also enforces, then the ranges.
    v.AutoSyncIntervalAD = std::max(v.AutoSyncIntervalAD, 60);
    v.AutoSyncIntervalAzure = std::max(v.AutoSyncIntervalAzure, 60);
    v.AutoDisconnectClientsInterval = std::max(v.AutoDisconnectClientsInterval, 10);
    // Some way of signing in with a password must stay open.
    if (!v.UseCredentials && !v.UseSingleSignOn) {
        v.UseCredentials = true;
    }
    if (const std::string outside = CheckOptionRanges(v); !outside.empty()) {
        throw Exception(outside);
    }

    // 3. The folders: a changed one must be writable (made if missing).
    TServerSettings next = live;
    PutSettings(v, next);
    // The places on this machine the request names, logged once applied.
    std::vector<std::string> places;
    const auto folder = [&](std::string_view text, fs::path& target) {
        const fs::path full = FullFolder(live.ProgramFolder, text);
        if (full.empty() || SameFolder(full, target)) {
            return;
        }
        CheckDirectoryAccess(full, texts_);
        places.push_back("folder " + full.string());
        target = full;
    };
    folder(v.StorageDir, next.StorageDir);
    folder(v.LogFileFolder, next.LogFileFolder);
    folder(v.BackupsFolder, next.BackupsFolder);

    for (const auto& [name, before, after] :
         {std::tuple{"SSLCertFile", &live.SSLCertFile, &next.SSLCertFile},
          std::tuple{"SSLKeyFile", &live.SSLKeyFile, &next.SSLKeyFile},
          std::tuple{"SSLCAFile", &live.SSLCAFile, &next.SSLCAFile},
          std::tuple{"SSLCertFileREST", &live.SSLCertFileREST, &next.SSLCertFileREST},
          std::tuple{"SSLKeyFileREST", &live.SSLKeyFileREST, &next.SSLKeyFileREST},
          std::tuple{"SSLCAFileREST", &live.SSLCAFileREST, &next.SSLCAFileREST}}) {
        if (*before != *after) {
            places.push_back(std::string(name) + " " + after->string());
        }
    }

    // 4. A changed certificate bundle is split into the listener's files.
    if ((next.SSLCertFile != live.SSLCertFile || next.SSLKeyFile != live.SSLKeyFile ||
         v.SSLKeyFilePassword != current.SSLKeyFilePassword) &&
        (IsBundle(next.SSLCertFile) || IsBundle(next.SSLKeyFile))) {
        UpdateLocalCertificate(next, live.ProgramFolder / "Cert", v.SSLKeyFilePassword);
    }
    // The REST listener's files likewise; it takes them at its next start.
    if (next.SSLCertFileREST != live.SSLCertFileREST ||
        next.SSLKeyFileREST != live.SSLKeyFileREST ||
        v.SSLKeyFilePasswordREST != current.SSLKeyFilePasswordREST) {
        UpdateLocalCertificate({next.SSLCertFileREST, next.SSLKeyFileREST},
                               live.ProgramFolder / "Cert", v.SSLKeyFilePasswordREST);
    }

    // 5. Everything read and checked. The settings file takes its part
    // first, through the side-file step: a write the disk refuses leaves
    // nothing of the request in force.
    commit.WriteSideFile(env_.data, live.SettingsFile(), [&] { WriteServerSettings(next); });
    // Then the settings storage's part, durable before the running server
    // follows; a refused commit takes the file back with it.
    const bool portChanged = next.PortSrvMan != live.PortSrvMan;
    changes.Changing(*storage, SettingsChanges::Kind::StorageProperties, {});
    PutStorage(v, *storage);
    const bool keyPasswords = v.SSLKeyFilePassword != current.SSLKeyFilePassword ||
                              v.SSLKeyFilePasswordREST != current.SSLKeyFilePasswordREST;
    if (keyPasswords) {
        certificates->SSLKeyFilePassword = v.SSLKeyFilePassword;
        certificates->SSLKeyFilePasswordREST = v.SSLKeyFilePasswordREST;
        certificates->SetModified(true);
    }
    try {
        commit.CommitSettingsNow(env_.data);
    } catch (...) {
        if (keyPasswords) {
            // Still marked changed: a store written with the new ones before
            // the journal refused is written back at the next save.
            certificates->SSLKeyFilePassword = current.SSLKeyFilePassword;
            certificates->SSLKeyFilePasswordREST = current.SSLKeyFilePasswordREST;
        }
        try {
            // The step logs a failure; the request's own cause is answered.
            commit.WriteSideFile(env_.data, live.SettingsFile(),
                                 [&] { WriteServerSettings(live); });
        } catch (const std::exception&) {
        }
        throw;
    }
    live = std::move(next);
    if (portChanged) {
        env_.state.mustRestartServer = true;
    }
    for (const std::string& place : places) {
        env_.log.LogMessage("Server options: " + place, EventType::Information,
                            EventCategory::Settings, kEventIdInformation);
    }

    // 6. The running parts follow the new settings.
    ApplyServerOptions(live, texts_, env_.audit, [this](const TIpBlockOptions& options) {
        env_.ipChecker.Configure(options.active, options.attempts, options.intervalMinutes,
                                 options.unblockAfterMinutes);
    });
    if (timers_.ApplyTimerSettings()) {
        // The timers spread equal sync intervals apart; each start spreads
        // them again, so the file taking the spread value is no part of the
        // change, and a refusal to write it (in the event log) fails nothing.
        try {
            commit.WriteSideFile(env_.data, live.SettingsFile(),
                                 [&] { WriteServerSettings(live); });
        } catch (const std::exception&) {
        }
    }
    env_.mail.SetModified();
    env_.alerts.EnumAlerts(requester, taServerOptionsModified,
                           env_.texts.Text("strSServerOptionsModified"), nullptr, {}, {}, true);
}

}  // namespace cv
