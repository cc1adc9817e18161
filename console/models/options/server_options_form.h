#pragma once
// What the server options dialog shows, apart from the widgets: the
// controls' values loaded from the console's copy of the options, the rules
// that enable controls, and the rules that store the controls back (with
// the question whether the server must restart). The dialog only binds
// widgets to these fields.
//
// Passwords travel as the text the server sent: when the server has one it
// sends a placeholder, and the placeholder sent back keeps the stored
// password, so a password the administrator did not touch is never sent.

#include <string>
#include <string_view>
#include <vector>

#include "common/model/server_options_document.h"
#include "console/client/console_session.h"
#include "console/models/options/test_mail.h"
#include "platform/secure.h"

namespace cv {

// The range of a number box.
struct NumberRange {
    int min;
    int max;
    int Clamp(int value) const noexcept { return value < min ? min : (value > max ? max : value); }
};

// Choices that are names (languages in their own tongue, protocols,
// packages, platforms) and read the same in every language, in the order of
// the values they stand for.
namespace option_names {
// not translated: each language is named in its own tongue
inline constexpr std::string_view kLanguages[] = {"English", "Deutsch", "Français", "Español",
                                                  "Nederlands"};
inline constexpr std::string_view kIpVersions[] = {"IPv4, IPv6", "IPv4", "IPv6"};
inline constexpr std::string_view kSysLogProtocols[] = {"UDP"};
// not translated: the protocol's name
inline constexpr std::string_view kSysLogFormats[] = {"SysLog RFC 5424"};
inline constexpr std::string_view kSslVersions[] = {"SSL 2.3", "SSL 3",   "TLS 1",
                                                    "TLS 1.1", "TLS 1.2", "TLS 1.3"};
inline constexpr std::string_view kAdProtocols[] = {"LDAP://", "GC://"};
// not translated: the packages' names
inline constexpr std::string_view kSspiPackages[] = {"NTLM", "Negotiate", "Kerberos"};
// not translated: a platform's name
inline constexpr std::string_view kWindows = "Windows";
// not translated: a platform's name
inline constexpr std::string_view kWindowsCE = "Windows CE";
// not translated: a platform's name
inline constexpr std::string_view kAndroid = "Android";
inline constexpr std::string_view kMacOS = "macOS";
inline constexpr std::string_view kIOS = "iOS";
}  // namespace option_names

namespace option_ranges {
inline constexpr NumberRange kPort{0, 64000};
inline constexpr NumberRange kKeepAlive{1, 600};
inline constexpr NumberRange kAutoDisconnect{10, 10000};
inline constexpr NumberRange kMaxLogSize{100, 65535};
inline constexpr NumberRange kLogKeepLast{1, 255};
inline constexpr NumberRange kBackupHours{1, 12};
inline constexpr NumberRange kDeleteOldBackups{1, 72};
inline constexpr NumberRange kLimitBackups{1, 2000};
inline constexpr NumberRange kLockEntryTimeout{1, 30};
inline constexpr NumberRange kFailedLogins{1, 100};
inline constexpr NumberRange kIpLoginAttempts{5, 100};
inline constexpr NumberRange kIpLoginInterval{1, 100};
// 65384 rather than 65534: the limit administrators have always had.
inline constexpr NumberRange kIpUnblockAfter{1, 65384};
inline constexpr NumberRange kTokenExpiry{0, 2400};
inline constexpr NumberRange kCodeExpiry{1, 60};
inline constexpr NumberRange kSyncInterval{60, 3600};
inline constexpr NumberRange kMirrorPorts{1024, 65535};
}  // namespace option_ranges

// The controls, one field each; a combo index of -1 is "nothing selected".
struct ServerOptionsControls {
    // General
    int language = 0;
    int portNumber = 0;
    int portSrvMan = 0;
    bool useServerSSL = true;
    int ipv = 0;
    bool keepAlive = false;
    int keepAliveMinutes = 1;
    int keepAliveInterval = 1;
    std::string serverName;
    std::string storageDir;
    bool useSSLforREST = true;
    std::string accessOrigin;
    int portREST = 0;
    // Connections
    int disconnectMode = -1;
    bool autoDisconnect = false;
    int autoDisconnectInterval = 10;
    bool closeDBbyDisconnect = false;
    bool useCredentials = false;
    bool useSingleSignOn = false;
    bool useAzure = false;
    bool useOidc = false;
    bool supportWindows = false;
    bool supportWindowsCE = false;
    bool supportAndroid = false;
    bool supportMacOS = false;
    bool supportWebClient = false;
    bool supportIOS = false;
    // Logging
    std::string logsFolder;
    int maxLogSize = 100;
    int newLogFile = 0;
    bool logKeepLastOn = false;
    int logKeepLast = 1;
    bool sysLog = false;
    std::string sysLogAddress;
    std::string sysLogPort;
    int sysLogProtocol = 0;
    int sysLogFormat = 0;
    // Backups
    std::string backupsFolder;
    bool autoBackup = false;
    int backupRegular = 1;  // 1 hourly, 2 daily, 3 weekly, 4 monthly
    int backupHours = 1;
    double backupFrom = 0;
    double backupTo = 0;
    bool deleteOldBackupsOn = false;
    int deleteOldBackups = 1;
    bool limitBackupsOn = false;
    int limitBackups = 1;
    std::string backupLog;
    // Additional
    int lockEntryTimeout = 1;
    bool autoCreatePrivateDB = false;
    bool autoDeletePrivateDB = false;
    bool failedLoginsOn = false;
    int failedLogins = 1;
    bool ipCheckerOn = false;
    int ipLoginAttempts = 5;
    int ipLoginInterval = 1;
    int ipUnblockAfter = 1;
    // Email
    std::string senderEmail;
    std::string senderName;
    std::string smtpServer;
    std::string smtpPort;
    bool smtpAuth = false;
    std::string smtpAccount;
    SecureString smtpPassword;
    bool useSSL = false;
    int useTLS = 0;
    int sslVersion = 0;
    std::vector<std::string> recentRecipients;
    std::string recipient;
    // 2FA Settings
    bool twoFactorEnabled = false;
    int twoFactorMode = 0;
    bool tokenExpiryOn = false;
    int tokenExpiry = 0;
    int codeExpiry = 1;
    // Active Directory
    int adSyncAction = 0;
    bool autoSyncAD = false;
    int autoSyncIntervalAD = 60;
    int adProtocol = -1;
    int sspiPackage = -1;
    std::string sspiTarget;
    std::vector<std::string> sspiTargets;
    // Azure AD
    bool autoSyncAzure = false;
    int autoSyncIntervalAzure = 60;
    int azureSyncAction = 0;
};

// Which controls are enabled; the controls not named here always are
// (while the dialog is not read-only).
struct ServerOptionsEnables {
    bool keepAliveBoxes = false;
    bool autoDisconnectBoxes = false;  // interval and "close database"
    bool autoSyncADInterval = false;
    bool autoSyncAzureInterval = false;
    bool deleteOldBackups = false;
    bool limitBackups = false;
    bool failedLogins = false;
    bool ipChecker = false;
    bool smtpCredentials = false;
    bool tlsCombos = false;
    bool sysLogBoxes = false;
    bool hourlyBoxes = false;
    bool logKeepLast = false;
    bool twoFactorModes = false;
    bool tokenExpiry = false;
    bool codeExpiry = false;
};

// The console's list of recipients that received a test message, newest
// first, and the recipient last tested.
struct TestMailRecipients {
    static constexpr std::size_t kMaxRecent = 15;
    std::vector<std::string> recent;
    std::string last;
};

// The dialog opens with these values.
ServerOptionsControls LoadOptionsControls(const ServerOptionValues& values,
                                          const std::vector<std::string>& sspiTargets,
                                          const TestMailRecipients& recipients);
ServerOptionsEnables OptionsEnableRules(const ServerOptionsControls& controls) noexcept;

struct OptionsSaveResult {
    bool restartRequired = false;
};
// OK: stores the controls into the copy; restartRequired when a setting the
// server reads only at start changed.
OptionsSaveResult SaveOptionsControls(const ServerOptionsControls& controls,
                                      ServerOptionValues& values, TestMailRecipients& recipients);

// The mail tab's current values, for the test message.
TestMailSettings MailSettingsOf(const ServerOptionsControls& controls);

// A recipient that received the test message goes to the top of the list
// unless it is there already.
void RememberRecipient(std::vector<std::string>& recent, std::string_view recipient);

// The warning before the server is switched to a second factor (on, or to
// another mode) that the signed-in administrator (me; none when not in the
// session's users) has not set up, so that the next sign-in may fail;
// empty when the change cannot lock them out.
std::string SecondFactorLockOutWarning(const ServerOptionValues& saved,
                                       const ServerOptionsControls& edited,
                                       const TCRVUserObject* me);

// "Server options (<server>)", with the read-only suffix on a mirror.
std::string ServerOptionsCaption(std::string_view server, bool readOnly);

// What the server sends in place of a stored password.
inline constexpr std::string_view kServerSecretPlaceholder = "********";

// The mirror role in which the server refuses option changes.
inline constexpr int kMirrorRoleMirror = 2;

}  // namespace cv
