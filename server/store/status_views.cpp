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

namespace {

// Stored passwords travel as the placeholder only, never in clear.
SecureString Masked(std::string_view stored) {
    return SecureString(stored.empty() ? std::string_view() : kSecretPlaceholder);
}

ServerOptionValues CollectServerOptions(const TServerSettings& ini,
                                        TCRVServerSettingsStorage& storage,
                                        const TCertStorageContainer& certificates) {
    const TSMTPSettings& smtp = storage.SMTPSettings();
    ServerOptionValues values;
    values.Language = ini.Language;
    values.PortNumber = ini.PortNumber;
    values.PortSrvMan = ini.PortSrvMan;
    values.PortREST = ini.PortREST;
    values.IPv = ini.IPv;
    values.StorageDir = ini.StorageDir.string();
    values.DisconnectMode = ini.DisconnectMode;
    values.AutoDisconnectClients = ini.AutoDisconnectClients;
    values.AutoDisconnectClientsInterval = ini.AutoDisconnectClientsInterval;
    values.CloseDBbyDisconnect = ini.CloseDBbyDisconnect;
    // The storage keeps a FailedLogins of its own that nothing reads; the
    // sign-in counts against the settings file's value.
    values.FailedLogins = ini.UserFailedLogins;
    values.IpLoginAttempts = ini.IpLoginAttempts;
    values.IpLoginInterval = ini.IpLoginInterval;
    values.IpUnblockAfter = ini.IpUnblockAfter;
    values.UseCredentials = storage.UseCredentials;
    values.UseSingleSignOn = storage.UseSingleSignOn;
    values.UseAzureTokens = storage.UseAzureTokens;
    values.UseOidcTokens = storage.UseOidcTokens;
    values.AutoSyncAD = ini.AutoSyncAD;
    values.AutoSyncIntervalAD = ini.AutoSyncInterval;
    values.ADSyncAction = storage.ADSyncAction;
    values.ADprotocol = ini.ADprotocol;
    values.ServerName = ini.ServerName;
    values.AutoSyncAzure = ini.AutoSyncAzure;
    values.AutoSyncIntervalAzure = ini.AutoSyncIntervalAzure;
    values.AzureSyncAction = storage.AzureSyncAction;
    values.UseSSLforLDAP = ini.UseSSLforLDAP;
    values.TwoFactorEnabled = storage.TwoFactorEnabled;
    values.TwoFactorMode = storage.TwoFactorMode;
    values.TwoFactorTokenExpiry = storage.TwoFactorTokenExpiry;
    values.TwoFactorCodeExpiry = storage.TwoFactorCodeExpiry;
    values.SupportWindows = storage.SupportWindows;
    values.SupportWindowsCE = storage.SupportWindowsCE;
    values.SupportMobile = storage.SupportMobile;
    values.SupportAndroid = storage.SupportAndroid;
    values.SupportIOS = storage.SupportIOS;
    values.SupportMacOS = storage.SupportMacOS;
    values.SupportWebClient = storage.SupportWebClient;
    values.LockEntryTimeout = storage.LockEntryTimeout;
    values.KeepAlive = ini.KeepAlive;
    values.KeepAliveTime = ini.KeepAliveTime;
    values.KeepAliveInterval = ini.KeepAliveInterval;
    values.AutoCreatePrivateDB = storage.AutoCreatePrivateDB;
    values.AutoDeletePrivateDB = storage.AutoDeletePrivateDB;
    values.SSPIPackage = ini.SSPIPackage;
    values.SSPITarget = ini.SSPITarget;

    values.LogFileFolder = ini.LogFileFolder.string();
    values.UseNewLogFile = ini.UseNewLogFile;
    values.MaxLogSize = ini.MaxLogSize;
    values.LogKeepLast = ini.LogKeepLast;
    values.SysLog = ini.SysLog;
    values.SysLogProtocol = ini.SysLogProtocol;
    values.SysLogFormat = ini.SysLogFormat;
    values.SysLogAddress = ini.SysLogAddress;
    values.SysLogPort = ini.SysLogPort;

    values.BackupsFolder = ini.BackupsFolder.string();
    values.AutoBackup = ini.AutoBackup;
    values.BackupRegular = ini.BackupRegular;
    values.BackupHours = ini.BackupHours;
    values.BackupFrom = ini.BackupFrom;
    values.BackupTo = ini.BackupTo;
    values.BackupLog = ini.BackupLog;
    values.LimitNumberBackups = ini.LimitNumberBackups;
    values.DeleteOldBackups = ini.DeleteOldBackups;

    values.SMTPServer = smtp.SMTPServer();
    values.SMTPPort = smtp.SMTPPort();
    values.SMTPAccount = smtp.SMTPAccount();
    values.SMTPPassword = Masked(smtp.SMTPPassword());
    values.SenderEMail = smtp.SenderEMail();
    values.SenderName = smtp.SenderName();
    values.AuthenticationType = smtp.AuthenticationType();
    values.UseSSL = smtp.UseSSL();
    values.UseTLS = smtp.UseTLS();
    values.SSLVersion = smtp.SSLVersion();

    values.SSLCertFile = ini.SSLCertFile.string();
    values.SSLKeyFile = ini.SSLKeyFile.string();
    values.SSLCAFile = ini.SSLCAFile.string();
    values.SSLKeyFilePassword = Masked(certificates.SSLKeyFilePassword);

    values.AccessOrigin = ini.AccessOrigin;
    values.SSLCertFileREST = ini.SSLCertFileREST.string();
    values.SSLKeyFileREST = ini.SSLKeyFileREST.string();
    values.SSLCAFileREST = ini.SSLCAFileREST.string();
    values.SSLKeyFilePasswordREST = Masked(certificates.SSLKeyFilePasswordREST);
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
