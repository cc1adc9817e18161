/*
 * Gathers the server's configuration and running state into plain value structs and passes them to
 * the document writers, which put them into the XML node. Options flow from three sources into one
 * struct: the settings file's values, the settings storage and the certificate container. That
 * struct first holds the passwords in clear, which code that edits options needs; the XML path
 * masks them in a second step before the writer sees them. No function here locks the storage, so
 * it must stay locked from the first read until the writer returns.
 */
#include "server/store/status_views.h"

#include <algorithm>
#include <string>

#include "common/model/server_information.h"
#include "common/model/server_options_document.h"
#include "common/model/server_settings_storage.h"
#include "platform/numformat.h"
#include "platform/text.h"
#include "server/core/server_settings.h"
#include "server/core/settings_options.h"
#include "server/store/cert_storage.h"

namespace cv {

// An option that is not assigned here keeps the default of ServerOptionValues, and the view then
// shows that default instead of the value in effect. A new storage, mail or certificate option
// therefore needs its own line below, while a plain settings-file option only needs its pair in
// ForEachSettingsOption.
ServerOptionValues CurrentServerOptions(const TServerSettings& ini,
                                        TCRVServerSettingsStorage& storage,
                                        const TCertStorageContainer& certificates) {
    ServerOptionValues v;
    // Both arguments are pointers to members, one into TServerSettings and one into
    // ServerOptionValues. The lambda is generic because the pairs differ in their value type.
    ForEachSettingsOption([&](auto setting, auto option) { v.*option = ini.*setting; });
    // The settings keep folders as filesystem paths and the view keeps them as text, so the three
    // folders are converted one by one instead of through the pair list.
    v.StorageDir = ini.StorageDir.string();
    v.UseCredentials = storage.UseCredentials;
    v.UseSingleSignOn = storage.UseSingleSignOn;
    v.UseAzureTokens = storage.UseAzureTokens;
    v.UseOidcTokens = storage.UseOidcTokens;
    v.ADSyncAction = storage.ADSyncAction;
    v.AzureSyncAction = storage.AzureSyncAction;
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
    v.AutoCreatePrivateDB = storage.AutoCreatePrivateDB;
    v.AutoDeletePrivateDB = storage.AutoDeletePrivateDB;

    v.LogFileFolder = ini.LogFileFolder.string();

    v.BackupsFolder = ini.BackupsFolder.string();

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

    v.SSLKeyFilePassword = certificates.SSLKeyFilePassword;
    v.SSLKeyFilePasswordREST = certificates.SSLKeyFilePasswordREST;
    return v;
}

namespace {

// Stored passwords travel as the placeholder only, never in clear.
SecureString Masked(std::string_view stored) {
    // An empty password stays empty, so the console can tell "none stored" from "stored": "" gives
    // "", and "abc" gives the placeholder. The placeholder has a fixed length and so does not
    // reveal the password's length either.
    return SecureString(stored.empty() ? std::string_view() : kSecretPlaceholder);
}

// The options as the reply carries them: every stored password as the
// placeholder.
ServerOptionValues CollectServerOptions(const TServerSettings& ini,
                                        TCRVServerSettingsStorage& storage,
                                        const TCertStorageContainer& certificates) {
    // The masking works on this local copy; the storage and the certificate container keep the
    // real passwords. A further password added to CurrentServerOptions has to be masked here as
    // well, or it would reach the console in clear.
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
    // Only objects that are not folders are counted: three databases sorted into two folders give
    // 3, not 5. The count has the iterator's difference type and is narrowed to 32 bits below.
    const auto databases = std::count_if(
        files.begin(), files.end(), [](const TCRVFileObject& file) { return !file.IsFolder(); });
    // What an administrator configured (name, port, mirror role, single sign-on targets) comes
    // from the settings, what holds only for this run comes from the status values, and the client
    // and database counts come from the storage.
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

// The node is passed by value, but a pugixml node is only a handle, so what is appended lands in
// the caller's document.
void WriteServerInfoXml(pugi::xml_node node, const TServerSettings& settings,
                        TCRVServerSettingsStorage& storage, const ServerStatusValues& status) {
    WriteServerInformation(node, CollectServerInformation(settings, storage, status));
}

// The writer gets the masked collection, not CurrentServerOptions directly; calling the latter
// here would send stored passwords in clear.
void WriteServerOptionsXml(pugi::xml_node node, const TServerSettings& settings,
                           TCRVServerSettingsStorage& storage,
                           const TCertStorageContainer& certificates) {
    WriteServerOptions(node, CollectServerOptions(settings, storage, certificates));
}

}  // namespace cv
