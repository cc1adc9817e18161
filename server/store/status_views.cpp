#include "server/store/status_views.h"

#include <algorithm>
#include <string>

#include "common/model/server_information.h"
#include "common/model/server_settings_storage.h"
#include "platform/numformat.h"
#include "platform/text.h"
#include "server/core/server_settings.h"
#include "server/store/cert_storage.h"

namespace cv {

namespace {

// Appends rather than sets: each attribute is written once, in the view's
// order.
void PutText(pugi::xml_node node, const char* name, std::string_view value) {
    node.append_attribute(name).set_value(std::string(value).c_str());
}

void PutInt(pugi::xml_node node, const char* name, std::int64_t value) {
    PutText(node, name, std::to_string(value));
}

void PutBool(pugi::xml_node node, const char* name, bool value) {
    PutText(node, name, value ? "true" : "false");
}

void PutPath(pugi::xml_node node, const char* name, const std::filesystem::path& value) {
    PutText(node, name, value.string());
}

void PutTime(pugi::xml_node node, const char* name, TDateTime value) {
    PutText(node, name, FloatToStr(value));
}

void PutSecret(pugi::xml_node node, const char* name, std::string_view stored) {
    PutText(node, name, stored.empty() ? std::string_view() : kSecretPlaceholder);
}

void WriteServerOptions(pugi::xml_node server, const TServerSettings& ini,
                        const TCRVServerSettingsStorage& storage) {
    PutInt(server, "Language", ini.Language);
    PutInt(server, "PortNumber", ini.PortNumber);
    PutInt(server, "PortSrvMan", ini.PortSrvMan);
    PutInt(server, "PortREST", ini.PortREST);
    PutInt(server, "IPv", ini.IPv);
    PutPath(server, "StorageDir", ini.StorageDir);
    PutInt(server, "DisconnectMode", ini.DisconnectMode);
    // The storage keeps a FailedLogins of its own that nothing reads; the
    // sign-in counts against the settings file's value.
    PutInt(server, "FailedLogins", ini.UserFailedLogins);
    PutInt(server, "IpLoginAttempts", ini.IpLoginAttempts);
    PutInt(server, "IpLoginInterval", ini.IpLoginInterval);
    PutInt(server, "IpUnblockAfter", ini.IpUnblockAfter);
    PutBool(server, "AutoSyncAD", ini.AutoSyncAD);
    PutInt(server, "AutoSyncIntervalAD", ini.AutoSyncInterval);
    PutInt(server, "ADSyncAction", storage.ADSyncAction);
    PutInt(server, "ADprotocol", ini.ADprotocol);
    PutText(server, "ServerName", ini.ServerName);
    PutBool(server, "AutoSyncAzure", ini.AutoSyncAzure);
    PutInt(server, "AutoSyncIntervalAzure", ini.AutoSyncIntervalAzure);
    PutInt(server, "AzureSyncAction", storage.AzureSyncAction);
    PutBool(server, "UseSSLforLDAP", ini.UseSSLforLDAP);
    PutBool(server, "AutoDisconnectClients", ini.AutoDisconnectClients);
    PutBool(server, "CloseDBbyDisconnect", ini.CloseDBbyDisconnect);
    PutInt(server, "AutoDisconnectClientsInterval", ini.AutoDisconnectClientsInterval);
    PutBool(server, "UseCredentials", storage.UseCredentials);
    PutBool(server, "UseSingleSignOn", storage.UseSingleSignOn);
    PutBool(server, "UseAzureTokens", storage.UseAzureTokens);
    PutBool(server, "UseOidcTokens", storage.UseOidcTokens);
    PutBool(server, "TwoFactorEnabled", storage.TwoFactorEnabled);
    PutInt(server, "TwoFactorMode", storage.TwoFactorMode);
    PutInt(server, "TwoFactorTokenExpiry", storage.TwoFactorTokenExpiry);
    PutInt(server, "TwoFactorCodeExpiry", storage.TwoFactorCodeExpiry);
    PutBool(server, "SupportWindows", storage.SupportWindows);
    PutBool(server, "SupportWindowsCE", storage.SupportWindowsCE);
    PutBool(server, "SupportMobile", storage.SupportMobile);
    PutBool(server, "SupportAndroid", storage.SupportAndroid);
    PutBool(server, "SupportIOS", storage.SupportIOS);
    PutBool(server, "SupportMacOS", storage.SupportMacOS);
    PutBool(server, "SupportWebClient", storage.SupportWebClient);
    PutInt(server, "LockEntryTimeout", storage.LockEntryTimeout);
    PutBool(server, "KeepAlive", ini.KeepAlive);
    PutInt(server, "KeepAliveTime", ini.KeepAliveTime);
    PutInt(server, "KeepAliveInterval", ini.KeepAliveInterval);
    PutBool(server, "AutoCreatePrivateDB", storage.AutoCreatePrivateDB);
    PutBool(server, "AutoDeletePrivateDB", storage.AutoDeletePrivateDB);
    PutInt(server, "SSPIPackage", ini.SSPIPackage);
    PutText(server, "SSPITarget", ini.SSPITarget);
}

void WriteLogFileOptions(pugi::xml_node log, const TServerSettings& ini) {
    PutPath(log, "LogFileFolder", ini.LogFileFolder);
    PutInt(log, "UseNewLogFile", ini.UseNewLogFile);
    PutInt(log, "MaxLogSize", ini.MaxLogSize);
    PutInt(log, "LogKeepLast", ini.LogKeepLast);
    PutBool(log, "SysLog", ini.SysLog);
    PutInt(log, "SysLogProtocol", ini.SysLogProtocol);
    PutInt(log, "SysLogFormat", ini.SysLogFormat);
    PutText(log, "SysLogAddress", ini.SysLogAddress);
    PutInt(log, "SysLogPort", ini.SysLogPort);
}

void WriteBackupOptions(pugi::xml_node backup, const TServerSettings& ini) {
    PutPath(backup, "BackupsFolder", ini.BackupsFolder);
    PutBool(backup, "AutoBackup", ini.AutoBackup);
    PutInt(backup, "BackupRegular", ini.BackupRegular);
    PutInt(backup, "BackupHours", ini.BackupHours);
    PutTime(backup, "BackupFrom", ini.BackupFrom);
    PutTime(backup, "BackupTo", ini.BackupTo);
    PutText(backup, "BackupLog", ini.BackupLog);
    PutInt(backup, "LimitNumberBackups", ini.LimitNumberBackups);
    PutInt(backup, "DeleteOldBackups", ini.DeleteOldBackups);
}

void WriteMailOptions(pugi::xml_node mail, const TSMTPSettings& smtp) {
    PutText(mail, "SMTPServer", smtp.SMTPServer());
    PutText(mail, "SMTPAccount", smtp.SMTPAccount());
    PutSecret(mail, "SMTPPassword", smtp.SMTPPassword());
    PutText(mail, "SenderEMail", smtp.SenderEMail());
    PutText(mail, "SenderName", smtp.SenderName());
    PutInt(mail, "SMTPPort", smtp.SMTPPort());
    PutInt(mail, "AuthenticationType", smtp.AuthenticationType());
    PutInt(mail, "UseTLS", smtp.UseTLS());
    PutInt(mail, "SSLVersion", smtp.SSLVersion());
    PutBool(mail, "UseSSL", smtp.UseSSL());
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
    pugi::xml_node options = node.append_child("ServerOptions");
    WriteServerOptions(options.append_child("Server"), settings, storage);
    WriteLogFileOptions(options.append_child("LogFile"), settings);
    WriteBackupOptions(options.append_child("Backup"), settings);
    WriteMailOptions(options.append_child("SMTPSettings"), storage.SMTPSettings());

    pugi::xml_node ssl = options.append_child("SSL");
    PutPath(ssl, "SSLCertFile", settings.SSLCertFile);
    PutPath(ssl, "SSLKeyFile", settings.SSLKeyFile);
    PutPath(ssl, "SSLCAFile", settings.SSLCAFile);
    PutSecret(ssl, "SSLKeyFilePassword", std::string_view(certificates.SSLKeyFilePassword));

    pugi::xml_node rest = options.append_child("REST");
    PutText(rest, "AccessOrigin", settings.AccessOrigin);
    PutPath(rest, "SSLCertFileREST", settings.SSLCertFileREST);
    PutPath(rest, "SSLKeyFileREST", settings.SSLKeyFileREST);
    PutPath(rest, "SSLCAFileREST", settings.SSLCAFileREST);
    PutSecret(rest, "SSLKeyFilePasswordREST",
              std::string_view(certificates.SSLKeyFilePasswordREST));
}

}  // namespace cv
