#pragma once
// The server options as one XML document: "ServerOptions" under the document
// element "ROZazavaInfo", with the sections Server, LogFile, Backup,
// SMTPSettings, SSL and REST, every option an attribute. The console keeps a
// copy of the options (ServerOptionValues), reads the server's copy from its
// view and sends an edited document back; the server reads the same document
// when it applies it. One table (ServerOptionFields) names every attribute,
// its section, its form and its range, for both sides.
//
// Written forms: integers in decimal, Booleans "true"/"false", texts as
// they are, times of day as the day fraction in general form with up to 15
// significant digits and "," as the decimal separator ("0,333333333333333").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <pugixml.hpp>

#include "common/model/object_xml.h"
#include "platform/secure.h"

namespace cv {

inline constexpr std::string_view kServerOptionsRoot = kInfoDocumentElement;
inline constexpr std::string_view kServerOptionsElement = "ServerOptions";

// Every option with the console's initial value.
struct ServerOptionValues {
    // Server
    int Language = 1;
    int PortNumber = 25018;
    int PortSrvMan = 25018;
    int PortREST = 8714;
    int IPv = 0;
    std::string StorageDir = "Data/DB/";
    int DisconnectMode = 1;
    bool AutoDisconnectClients = false;
    int AutoDisconnectClientsInterval = 60;
    bool CloseDBbyDisconnect = false;
    int FailedLogins = 7;
    int IpLoginAttempts = 10;
    int IpLoginInterval = 5;
    int IpUnblockAfter = 30;
    bool UseCredentials = true;
    bool UseSingleSignOn = false;
    bool UseAzureTokens = true;
    bool UseOidcTokens = true;
    bool AutoSyncAD = false;
    int AutoSyncIntervalAD = 240;
    int ADSyncAction = 0;
    int ADprotocol = 0;
    std::string ServerName;
    bool AutoSyncAzure = false;
    int AutoSyncIntervalAzure = 280;
    int AzureSyncAction = 0;
    bool UseSSLforLDAP = false;
    bool TwoFactorEnabled = false;
    int TwoFactorMode = 0;
    int TwoFactorTokenExpiry = 480;
    int TwoFactorCodeExpiry = 10;
    bool SupportWindows = true;
    bool SupportWindowsCE = true;
    bool SupportMobile = true;
    bool SupportAndroid = true;
    bool SupportIOS = true;
    bool SupportMacOS = true;
    bool SupportWebClient = false;
    int LockEntryTimeout = 5;
    bool KeepAlive = true;
    int KeepAliveTime = 1800;
    int KeepAliveInterval = 60;
    bool AutoCreatePrivateDB = false;
    bool AutoDeletePrivateDB = false;
    int SSPIPackage = 1;
    std::string SSPITarget;
    // LogFile
    std::string LogFileFolder;
    int UseNewLogFile = 0;
    int MaxLogSize = 20480;
    int LogKeepLast = 0;
    bool SysLog = false;
    int SysLogProtocol = 0;
    int SysLogFormat = 0;
    std::string SysLogAddress = "127.0.0.1";
    int SysLogPort = 514;
    // Backup
    std::string BackupsFolder;
    bool AutoBackup = true;
    int BackupRegular = 1;
    int BackupHours = 4;
    double BackupFrom = 8.0 / 24;
    double BackupTo = 20.0 / 24;
    std::string BackupLog = "backup.log";
    int LimitNumberBackups = 0;
    int DeleteOldBackups = 0;
    // SMTPSettings
    std::string SMTPServer;
    int SMTPPort = 25;
    std::string SMTPAccount;
    SecureString SMTPPassword;
    std::string SenderEMail;
    std::string SenderName;
    int AuthenticationType = 0;
    bool UseSSL = false;
    int UseTLS = 0;
    int SSLVersion = 3;
    // SSL
    bool UseServerSSL = true;
    std::string SSLCertFile;
    std::string SSLKeyFile;
    std::string SSLCAFile;
    SecureString SSLKeyFilePassword;
    // REST
    std::string AccessOrigin = "*";
    bool UseSSLforREST = true;
    std::string SSLCertFileREST;
    std::string SSLKeyFileREST;
    std::string SSLCAFileREST;
    SecureString SSLKeyFilePasswordREST;

    bool operator==(const ServerOptionValues&) const = default;
};

// Which side writes (and reads) an attribute: the console alone writes the
// TLS switches, the server alone the CA certificate paths.
enum class OptionSide : std::uint8_t { Both, Console, Server };

struct ServerOptionField {
    using Member = std::variant<int ServerOptionValues::*, bool ServerOptionValues::*,
                                std::string ServerOptionValues::*,
                                SecureString ServerOptionValues::*, double ServerOptionValues::*>;
    std::string_view section;
    std::string_view name;
    Member member;
    // The range an integer must lie in (a time: 0 to below 1) for the server
    // to accept it; min > max: any 32-bit value.
    std::int64_t min = 1;
    std::int64_t max = 0;
    OptionSide side = OptionSide::Both;
};

// Every attribute, in the writer's order: sections in document order, each
// section's attributes in order.
std::span<const ServerOptionField> ServerOptionFields();

// The value's written form.
std::string OptionText(const ServerOptionValues& values, const ServerOptionField& field);

// A time of day as the document writes it, and read back: "," is the only
// decimal separator; false for anything else (a "." included).
std::string FormatOptionTime(double dayFraction);
bool ParseOptionTime(std::string_view text, double& dayFraction);

// The whole document as the console sends it (no CA paths); empty text on a
// failure.
std::string GenerateServerOptions(const ServerOptionValues& values);
// Only the certificate attributes: SSL (certificate, key, password) and REST
// (allowed origin, certificate, key, password).
std::string GenerateSSLOptions(const ServerOptionValues& values);
// The REST certificate document: SSL and REST with certificate, key and
// password each.
std::string GenerateRestCertificateOptions(const ServerOptionValues& values);

struct OptionsReadResult {
    // Empty when every attribute present was read; else what stopped the
    // reading (the attribute and its text).
    std::string failure;
    bool foundServerOptions = false;
};

// Reads "ServerOptions" below the document element into values. A section
// or attribute that is absent keeps its value; an integer or Boolean whose
// text does not convert stops the reading at once (values read before it
// stay changed); a time that does not parse keeps its value. The console
// reads its own side's attributes (and takes an absent SSPIPackage as 0, an
// absent SSPITarget as empty); the server reads its own side's.
OptionsReadResult ReadServerOptions(pugi::xml_node documentElement, ServerOptionValues& values,
                                    OptionSide reader);
// As above from the document's text; an unparsable text is a failure.
OptionsReadResult ReadServerOptions(std::string_view documentText, ServerOptionValues& values,
                                    OptionSide reader);

// The server's reply: "ServerOptions" appended below parent with the
// server's side of every section, in the order consoles have always received
// it. Stored secrets must already be the placeholder or empty.
void WriteServerOptions(pugi::xml_node parent, const ServerOptionValues& values);

// The first value outside its field's range, as "<attribute>: <value> is
// outside <min>..<max>"; empty when all are in range.
std::string CheckOptionRanges(const ServerOptionValues& values);

}  // namespace cv
