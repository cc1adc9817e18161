#pragma once
// The server's run-time settings: built-in defaults overridden by the
// sections "Settings" and "Mirror" of "rozazava.ini" beside the program, the
// language also taken from the machine settings. Paths are held in full and
// written back relative to the program folder when they lie below it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/secure.h"
#include "server/core/file_utils.h"
#include "server/core/host_variant.h"

namespace cv {

class MachineSettingsStore;
class ServerLog;
class TextStore;
class AuditLog;

inline constexpr std::string_view kServerSettingsFileName = "rozazava.ini";
// The shortest ScimToken that turns provisioning on.
inline constexpr std::size_t kMinScimTokenLength = 32;
// The key of the machine settings that holds "ActiveLanguage".
inline constexpr std::string_view kServerRegistryKey = "Software\\Dralmond\\Corvane Server 18";
// The service class of the server's service principal names.
inline constexpr std::string_view kServiceClass = "ROZazava";

struct TServerSettings {
    // The defaults; the folders below the program folder.
    explicit TServerSettings(const std::filesystem::path& programFolder);

    std::filesystem::path ProgramFolder;  // with a trailing separator

    // Section "Settings".
    int Language = 1;
    int PortNumber = 25018;
    int PortSrvMan = 25018;
    int PortREST = 8714;
    int IPv = 0;
    std::filesystem::path SSLKeyFile;
    std::filesystem::path SSLCertFile;
    std::filesystem::path SSLCAFile;
    std::filesystem::path SSLKeyFileREST;
    std::filesystem::path SSLCertFileREST;
    std::filesystem::path SSLCAFileREST;
    // The origins whose pages may call the REST API; empty: none.
    std::string AccessOrigin;
    int SSLMinVersionREST = 4;
    // TLS 1.2 and 1.3 (4 and 5) by default.
    int SSLMaxVersionREST = 5;
    bool UseSSLforLDAP = false;
    // The authorities that verify the directory's certificate over LDAPS;
    // empty: the system's.
    std::filesystem::path LDAPCAFile;
    int AutoSaveInterval = 10;
    std::filesystem::path StorageDir;
    int UseNewLogFile = 0;
    int MaxLogSize = 20480;
    int LogKeepLast = 0;
    std::filesystem::path LogFileFolder;
    bool SysLog = false;
    int SysLogProtocol = 0;
    int SysLogFormat = 0;
    std::string SysLogAddress = "127.0.0.1";
    int SysLogPort = 514;
    int SysLogIPV = 0;
    bool AutoBackup = true;
    std::filesystem::path BackupsFolder;
    int BackupRegular = 1;
    int BackupHours = 4;
    TDateTime BackupFrom = 8.0 / 24;
    TDateTime BackupTo = 20.0 / 24;
    std::string BackupLog = "backup.log";
    int LimitNumberBackups = 0;
    int DeleteOldBackups = 0;
    int DisconnectMode = 1;
    bool AutoSyncAD = false;
    int AutoSyncInterval = 240;
    bool AutoSyncAzure = false;
    int AutoSyncIntervalAzure = 280;
    bool AutoDisconnectClients = false;
    bool CloseDBbyDisconnect = false;
    int AutoDisconnectClientsInterval = 60;
    bool KeepAlive = true;
    int KeepAliveTime = 1800;
    int KeepAliveInterval = 60;
    // Seconds a connection may stay open without signing in.
    int LoginTimeout = 60;
    // Connections not signed in yet that one address, and all addresses
    // together, may hold; more are refused as they come.
    int PreSignInLimitPerAddress = 64;
    int PreSignInLimit = 1000;
    bool DebugMode = false;
    int UserFailedLogins = 7;
    // Minutes an account locked by failed sign-ins stays locked, and the
    // window in which its failures count; 0: locked until an administrator
    // enables it (failures then count within 30 minutes).
    int UserLockoutMinutes = 30;
    int IpLoginAttempts = 10;
    int IpLoginInterval = 5;
    int IpUnblockAfter = 30;
    int SSPIPackage = 1;
    std::string SSPITarget;
    // Kerberos realms whose Windows domain is not their first label, as
    // "REALM=DOMAIN;..." (ParseRealmDomains); empty: every realm's domain is
    // its first label.
    std::string RealmDomains;
    std::string ServerName;
    int ADprotocol = 0;
    bool ADStrictNaming = true;
    // A Server Manager sign-in from the local machine skips the second factor.
    bool SkipTwoFactorLocalConsole = false;
    // The mail server's certificate is checked against the system's trusted
    // authorities; switching this off is logged as a warning.
    bool SMTPVerifyCertificate = true;
    // The built-in administrator's first password; empty: the environment or
    // a generated one.
    SecureString InitialAdminPassword;
    // The relying-party identifier of passkeys, which must match the name
    // clients use for the server; empty: the computer's fully qualified name.
    std::string Fido2RelyingPartyId;
    // Token sign-in: the system's own Entra ID application (client) id, the
    // identity platform it signs in at, and the authorities that verify the
    // identity providers' certificates (empty: the system's).
    std::string EntraClientId;
    std::string EntraAuthority = "https://login.microsoftonline.com";
    // The Graph service the Entra ID synchronisation reads (scheme and host).
    std::string EntraGraphAddress = "https://graph.microsoft.com";
    std::filesystem::path IdentityCAFile;
    // Directory provisioning: the bearer token its clients present (empty or
    // shorter than kMinScimTokenLength: provisioning is off), and the
    // OpenID Connect provider whose sign-in
    // the accounts it makes use (their TenantId).
    SecureString ScimToken;
    std::string ScimProvider;

    // Section "Mirror".
    int MirrorRole = 0;
    std::string PrincipalAddress;
    int PrincipalPort = 25018;
    std::string MirrorAddress;
    int MirrorPort = 25018;
    // Seconds between two push cycles of a principal.
    int MirrorInterval = 10;
    // The SHA-256 fingerprint (hexadecimal) of the mirror's certificate as
    // the first link saw it; empty until then. Saving the mirror settings
    // clears it.
    std::string MirrorCertificate;

    // The service principal names, sorted, without duplicates.
    std::vector<std::string> SpnList;

    // The keep-alive times as set on a socket, which refuses values below 1.
    int KeepAliveTimeApplied() const noexcept { return std::max(KeepAliveTime, 1); }
    int KeepAliveIntervalApplied() const noexcept { return std::max(KeepAliveInterval, 1); }

    std::filesystem::path SettingsFile() const { return ProgramFolder / kServerSettingsFileName; }

    bool operator==(const TServerSettings&) const = default;
};

// Reads the language from the machine settings (may be null), then the file
// and the single sign-on targets the host's variant names. An error while
// reading the file stops the reading there and is reported in the event log
// ("IDS_79"); never raises.
void LoadServerSettings(TServerSettings& settings, const MachineSettingsStore* registry,
                        ServerLog& log, const TextStore& texts,
                        const HostVariant& variant = ServiceHostVariant()) noexcept;

// Writes every key of both sections but InitialAdminPassword, which only the
// administrator writes, keeping the file's other lines; false when anything
// failed.
bool SaveServerSettings(const TServerSettings& settings) noexcept;
// The same, raising the failure (the file's old content stays then).
void WriteServerSettings(const TServerSettings& settings);
// Takes InitialAdminPassword out of the settings file, the other lines
// staying as they are (the value in memory stays). Raises Exception when the
// file cannot be read or written.
void RemoveInitialAdminPassword(const TServerSettings& settings);

// Registers "class/computer name:port" as a service principal name of the
// computer's directory account. This system keeps no directory account of
// its own, so nothing is registered and the result is empty.
std::string RegisterServiceSpn(ComputerNameKind nameKind, std::string_view serviceClass, int port);

// What the address block list takes from the settings.
struct TIpBlockOptions {
    bool active = false;
    int attempts = 0;
    int intervalMinutes = 0;
    int unblockAfterMinutes = 0;
};

// Pushes the language, the syslog target and the block-list options into the
// running components; a language the text store refuses becomes 1. The block
// list is told only when a receiver is given.
void ApplyServerOptions(TServerSettings& settings, TextStore& texts, AuditLog& auditLog,
                        const std::function<void(const TIpBlockOptions&)>& ipBlockList = {});

}  // namespace cv
