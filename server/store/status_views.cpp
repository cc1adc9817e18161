#include "server/store/status_views.h"

#include <algorithm>
#include <string>

#include "common/model/server_information.h"
#include "common/model/server_options_document.h"
#include "common/model/server_settings_storage.h"
#include "platform/numformat.h"
#include "platform/text.h"
#include "server/core/server_settings.h"
#include "server/store/cert_storage.h"

namespace cv {

ServerOptionValues CurrentServerOptions(const TServerSettings& ini,
                                        TCRVServerSettingsStorage& storage,
                                        const TCertStorageContainer& certificates) {
    ServerOptionValues v;
    v.Language = ini.Language;
    v.PortNumber = ini.PortNumber;
    v.PortSrvMan = ini.PortSrvMan;
    v.PortREST = ini.PortREST;
    v.IPv = ini.IPv;
    v.StorageDir = ini.StorageDir.string();
    v.DisconnectMode = ini.DisconnectMode;
    v.AutoDisconnectClients = ini.AutoDisconnectClients;
    v.AutoDisconnectClientsInterval = ini.AutoDisconnectClientsInterval;
    v.CloseDBbyDisconnect = ini.CloseDBbyDisconnect;
    // The storage keeps a FailedLogins of its own that nothing reads; the
    // sign-in counts against the settings file's value.
    v.FailedLogins = ini.UserFailedLogins;
    v.IpLoginAttempts = ini.IpLoginAttempts;
    v.IpLoginInterval = ini.IpLoginInterval;
    v.IpUnblockAfter = ini.IpUnblockAfter;
    v.UseCredentials = storage.UseCredentials;
    v.UseSingleSignOn = storage.UseSingleSignOn;
    v.UseAzureTokens = storage.UseAzureTokens;
    v.UseOidcTokens = storage.UseOidcTokens;
    v.AutoSyncAD = ini.AutoSyncAD;
    v.AutoSyncIntervalAD = ini.AutoSyncInterval;
    v.ADSyncAction = storage.ADSyncAction;
    v.ADprotocol = ini.ADprotocol;
    v.ServerName = ini.ServerName;
    v.AutoSyncAzure = ini.AutoSyncAzure;
    v.AutoSyncIntervalAzure = ini.AutoSyncIntervalAzure;
    v.AzureSyncAction = storage.AzureSyncAction;
    v.UseSSLforLDAP = ini.UseSSLforLDAP;
    v.TwoFactorEnabled = storage.TwoFactorEnabled;
    v.TwoFactorMode = storage.TwoFactorMode;
    v.TwoFactorTokenExpiry = storage.TwoFactorTokenExpiry;
    v.TwoFactorCodeExpiry = storage.TwoFactorCodeExpiry;
    v.SupportWindows = storage.SupportWindows;
    v.SupportWindowsCE = storage.SupportWindowsCE;
    v.SupportMobile = storage.SupportMobile;
    v.SupportAndroid = storage.SupportAndroid;
    v.SupportIOS = storage.SupportIOS;
    v.SupportMacOS = storage.SupportMacOS;
    v.SupportWebClient = storage.SupportWebClient;
    v.LockEntryTimeout = storage.LockEntryTimeout;
    v.KeepAlive = ini.KeepAlive;
    v.KeepAliveTime = ini.KeepAliveTime;
    v.KeepAliveInterval = ini.KeepAliveInterval;
    v.AutoCreatePrivateDB = storage.AutoCreatePrivateDB;
    v.AutoDeletePrivateDB = storage.AutoDeletePrivateDB;
    v.SSPIPackage = ini.SSPIPackage;
    v.SSPITarget = ini.SSPITarget;

    v.LogFileFolder = ini.LogFileFolder.string();
    v.UseNewLogFile = ini.UseNewLogFile;
    v.MaxLogSize = ini.MaxLogSize;
    v.LogKeepLast = ini.LogKeepLast;
    v.SysLog = ini.SysLog;
    v.SysLogProtocol = ini.SysLogProtocol;
    v.SysLogFormat = ini.SysLogFormat;
    v.SysLogAddress = ini.SysLogAddress;
    v.SysLogPort = ini.SysLogPort;

    v.BackupsFolder = ini.BackupsFolder.string();
    v.AutoBackup = ini.AutoBackup;
    v.BackupRegular = ini.BackupRegular;
    v.BackupHours = ini.BackupHours;
    v.BackupFrom = ini.BackupFrom;
    v.BackupTo = ini.BackupTo;
    v.BackupLog = ini.BackupLog;
    v.LimitNumberBackups = ini.LimitNumberBackups;
    v.DeleteOldBackups = ini.DeleteOldBackups;

    const TSMTPSettings& smtp = storage.SMTPSettings();
    v.SMTPServer = smtp.SMTPServer();
    v.SMTPPort = smtp.SMTPPort();
    v.SMTPAccount = smtp.SMTPAccount();
    v.SMTPPassword = SecureString(smtp.SMTPPassword());
    v.SenderEMail = smtp.SenderEMail();
    v.SenderName = smtp.SenderName();
    v.AuthenticationType = smtp.AuthenticationType();
    v.UseSSL = smtp.UseSSL();
    v.UseTLS = smtp.UseTLS();
    v.SSLVersion = smtp.SSLVersion();

    v.SSLCertFile = ini.SSLCertFile.string();
    v.SSLKeyFile = ini.SSLKeyFile.string();
    v.SSLCAFile = ini.SSLCAFile.string();
    v.SSLKeyFilePassword = certificates.SSLKeyFilePassword;
    v.AccessOrigin = ini.AccessOrigin;
    v.SSLCertFileREST = ini.SSLCertFileREST.string();
    v.SSLKeyFileREST = ini.SSLKeyFileREST.string();
    v.SSLCAFileREST = ini.SSLCAFileREST.string();
    v.SSLKeyFilePasswordREST = certificates.SSLKeyFilePasswordREST;
    return v;
}

namespace {

// Stored passwords travel as the placeholder only, never in clear.
SecureString Masked(std::string_view stored) {
    return SecureString(stored.empty() ? std::string_view() : kSecretPlaceholder);
}

// The options as the reply carries them: every stored password as the
// placeholder.
ServerOptionValues CollectServerOptions(const TServerSettings& ini,
                                        TCRVServerSettingsStorage& storage,
                                        const TCertStorageContainer& certificates) {
    ServerOptionValues values = CurrentServerOptions(ini, storage, certificates);
    values.SMTPPassword = Masked(values.SMTPPassword);
    values.SSLKeyFilePassword = Masked(values.SSLKeyFilePassword);
    values.SSLKeyFilePasswordREST = Masked(values.SSLKeyFilePasswordREST);
    return values;
}

ServerInformation CollectServerInformation(const TServerSettings& settings,
                                           TCRVServerSettingsStorage& storage,
                                           const ServerStatusValues& status) {
    // Folders of the database tree are not databases.
    const TCRVFileObjects& files = storage.FileObjects();
    const auto databases = std::count_if(
        files.begin(), files.end(), [](const TCRVFileObject& file) { return !file.IsFolder(); });
    return ServerInformation{
        .warnings = status.warnings,
        .clients = ServerClients{.active = storage.GetConnectedCount(),
                                 .known = static_cast<std::int32_t>(storage.Users().Count())},
        .server = ServerFacts{.name = settings.ServerName,
                              .version = status.version,
                              .paused = status.paused,
                              .startedAt = status.startedAt,
                              .logFileName = status.logFileName,
                              .port = std::to_string(settings.PortNumber),
                              .address = status.address,
                              .mirrorRole = settings.MirrorRole,
                              .mirrorStatus = status.mirrorStatus},
        .databases = static_cast<std::int32_t>(databases),
        .sspiTargets = settings.SpnList,
    };
}

}  // namespace

void WriteServerInfoXml(pugi::xml_node node, const TServerSettings& settings,
                        TCRVServerSettingsStorage& storage, const ServerStatusValues& status) {
    WriteServerInformation(node, CollectServerInformation(settings, storage, status));
}

void WriteServerOptionsXml(pugi::xml_node node, const TServerSettings& settings,
                           TCRVServerSettingsStorage& storage,
                           const TCertStorageContainer& certificates) {
    WriteServerOptions(node, CollectServerOptions(settings, storage, certificates));
}

}  // namespace cv
