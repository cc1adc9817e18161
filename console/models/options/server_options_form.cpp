/*
 * Translates the server's option values into the plain control values of the options dialog and
 * back, and answers a few questions the dialog asks in between. Loading clamps numbers and turns
 * unknown combo values into -1; the enable rules are then computed from the controls alone; saving
 * writes the controls back and reports whether a restart is needed. Saving is not the exact
 * reverse of loading: several settings are left as they were when their switch is off or their
 * combo has no selection, so it must be given the values that were loaded, not a blank set.
 * Nothing is remembered between calls.
 */
#include "console/models/options/server_options_form.h"

#include <algorithm>
#include <charconv>

#include "console/models/common/console_texts.h"

namespace cv {
namespace {

using namespace option_ranges;

// A port box's text as a number; anything else gives the fallback.
int PortText(std::string_view text, int fallback) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit without reporting an error, so only
    // the comparison with the end rejects "25x". A leading space or plus sign, or a number too
    // large for int, is reported in ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return fallback;
    }
    return value;
}

// A combo's index, -1 when the value names no item.
int ComboIndex(int value, int count) {
    // With a count of 3, the values 0 to 2 pass and 3 becomes -1. The counts passed in must match
    // the entries of the lists the combos show.
    return value >= 0 && value < count ? value : -1;
}

// Stores the value and raises the flag only when it differs from the stored one. The flag is never
// cleared here, so one flag can collect the result of many calls.
template <typename T>
void StoreNoting(T& stored, const T& value, bool& changed) {
    if (!(stored == value)) {
        changed = true;
        stored = value;
    }
}

}  // namespace

// Clamping happens here, before the user sees anything, so a stored number outside its box's range
// is written back at the nearest limit even if nobody edits it. A PortNumber of 65000 loads as
// 64000, and saving then sees a change and asks for a restart.
ServerOptionsControls LoadOptionsControls(const ServerOptionValues& v,
                                          const std::vector<std::string>& sspiTargets,
                                          const TestMailRecipients& recipients) {
    ServerOptionsControls c;
    // General
    c.language = ComboIndex(v.Language - 1, 5);
    c.portNumber = kPort.Clamp(v.PortNumber);
    c.portSrvMan = kPort.Clamp(v.PortSrvMan);
    // Set to true without looking at v, as is useSSLforREST below. If v holds false, saving stores
    // true and counts it as a change that needs a restart.
    c.useServerSSL = true;
    c.ipv = ComboIndex(v.IPv, 3);
    c.keepAlive = v.KeepAlive;
    // The box counts minutes and the stored time is 60 times that. The division drops the rest:
    // 150 loads as 2 and is saved as 120. With keep-alive off the boxes keep their defaults and
    // saving leaves the stored times alone.
    if (v.KeepAlive) {
        c.keepAliveMinutes = kKeepAlive.Clamp(v.KeepAliveTime / 60);
        c.keepAliveInterval = kKeepAlive.Clamp(v.KeepAliveInterval);
    }
    c.serverName = v.ServerName;
    c.storageDir = v.StorageDir;
    c.useSSLforREST = true;
    c.accessOrigin = v.AccessOrigin;
    c.portREST = kPort.Clamp(v.PortREST);
    // Connections
    c.disconnectMode = ComboIndex(v.DisconnectMode, 3);
    c.autoDisconnect = v.AutoDisconnectClients;
    c.autoDisconnectInterval = kAutoDisconnect.Clamp(v.AutoDisconnectClientsInterval);
    c.closeDBbyDisconnect = v.CloseDBbyDisconnect;
    c.useCredentials = v.UseCredentials;
    c.useSingleSignOn = v.UseSingleSignOn;
    c.useAzure = v.UseAzureTokens;
    c.useOidc = v.UseOidcTokens;
    c.supportWindows = v.SupportWindows;
    c.supportWindowsCE = v.SupportWindowsCE;
    c.supportAndroid = v.SupportAndroid;
    c.supportMacOS = v.SupportMacOS;
    c.supportWebClient = v.SupportWebClient;
    c.supportIOS = v.SupportIOS;
    // Logging
    c.logsFolder = v.LogFileFolder;
    c.maxLogSize = kMaxLogSize.Clamp(v.MaxLogSize);
    c.newLogFile = ComboIndex(v.UseNewLogFile, 5);
    // One stored number carries both the check box and the box beside it: 0 means off. The clamp
    // then shows 1 in the disabled box, and saving writes 0 again as long as the check box stays
    // off.
    c.logKeepLastOn = v.LogKeepLast >= 1;
    c.logKeepLast = kLogKeepLast.Clamp(v.LogKeepLast);
    c.sysLog = v.SysLog;
    c.sysLogAddress = v.SysLogAddress;
    c.sysLogPort = std::to_string(v.SysLogPort);
    // With a count of 1, only the value 0 selects an entry; anything else loads as -1.
    c.sysLogProtocol = ComboIndex(v.SysLogProtocol, 1);
    c.sysLogFormat = ComboIndex(v.SysLogFormat, 1);
    // Backups
    c.backupsFolder = v.BackupsFolder;
    c.autoBackup = v.AutoBackup;
    c.backupRegular = v.BackupRegular;
    c.backupHours = kBackupHours.Clamp(v.BackupHours);
    c.backupFrom = v.BackupFrom;
    c.backupTo = v.BackupTo;
    c.deleteOldBackupsOn = v.DeleteOldBackups > 0;
    c.deleteOldBackups = kDeleteOldBackups.Clamp(v.DeleteOldBackups);
    c.limitBackupsOn = v.LimitNumberBackups > 0;
    c.limitBackups = kLimitBackups.Clamp(v.LimitNumberBackups);
    c.backupLog = v.BackupLog;
    // Additional
    c.lockEntryTimeout = kLockEntryTimeout.Clamp(v.LockEntryTimeout);
    c.autoCreatePrivateDB = v.AutoCreatePrivateDB;
    c.autoDeletePrivateDB = v.AutoDeletePrivateDB;
    c.failedLoginsOn = v.FailedLogins > 0;
    c.failedLogins = kFailedLogins.Clamp(v.FailedLogins);
    c.ipCheckerOn = v.IpLoginAttempts > 0;
    // Zero attempts means the checker is off; the three boxes then keep the defaults of the
    // controls struct: 5, 1 and 1.
    if (c.ipCheckerOn) {
        c.ipLoginAttempts = kIpLoginAttempts.Clamp(v.IpLoginAttempts);
        c.ipLoginInterval = kIpLoginInterval.Clamp(v.IpLoginInterval);
        c.ipUnblockAfter = kIpUnblockAfter.Clamp(v.IpUnblockAfter);
    }
    // Email
    c.senderEmail = v.SenderEMail;
    c.senderName = v.SenderName;
    c.smtpServer = v.SMTPServer;
    c.smtpPort = std::to_string(v.SMTPPort);
    // Every non-zero type ticks the box, and saving a ticked box writes 1.
    c.smtpAuth = v.AuthenticationType != 0;
    c.smtpAccount = v.SMTPAccount;
    c.smtpPassword = v.SMTPPassword;
    c.useSSL = v.UseSSL;
    c.useTLS = ComboIndex(v.UseTLS, 4);
    c.sslVersion = ComboIndex(v.SSLVersion, 6);
    c.recentRecipients = recipients.recent;
    c.recipient = recipients.last;
    // 2FA Settings
    c.twoFactorEnabled = v.TwoFactorEnabled;
    c.twoFactorMode = v.TwoFactorMode;
    // This range begins at 0, so an expiry that is off stays 0 in the box instead of being raised
    // to 1 like the other switched numbers.
    c.tokenExpiryOn = v.TwoFactorTokenExpiry > 0;
    c.tokenExpiry = kTokenExpiry.Clamp(v.TwoFactorTokenExpiry);
    c.codeExpiry = kCodeExpiry.Clamp(v.TwoFactorCodeExpiry);
    // Active Directory
    c.adSyncAction = ComboIndex(v.ADSyncAction, 3);
    c.autoSyncAD = v.AutoSyncAD;
    c.autoSyncIntervalAD = kSyncInterval.Clamp(v.AutoSyncIntervalAD);
    c.adProtocol = ComboIndex(v.ADprotocol, 2);
    c.sspiPackage = ComboIndex(v.SSPIPackage, 3);
    c.sspiTarget = v.SSPITarget;
    c.sspiTargets = sspiTargets;
    // Azure AD
    c.autoSyncAzure = v.AutoSyncAzure;
    c.autoSyncIntervalAzure = kSyncInterval.Clamp(v.AutoSyncIntervalAzure);
    c.azureSyncAction = ComboIndex(v.AzureSyncAction, 3);
    return c;
}

// Depends on nothing but the controls passed in, so it has to be asked again whenever one of the
// switches changes.
ServerOptionsEnables OptionsEnableRules(const ServerOptionsControls& c) noexcept {
    ServerOptionsEnables e;
    e.keepAliveBoxes = c.keepAlive;
    e.autoDisconnectBoxes = c.autoDisconnect;
    e.autoSyncADInterval = c.autoSyncAD;
    e.autoSyncAzureInterval = c.autoSyncAzure;
    e.deleteOldBackups = c.deleteOldBackupsOn;
    e.limitBackups = c.limitBackupsOn;
    e.failedLogins = c.failedLoginsOn;
    e.ipChecker = c.ipCheckerOn;
    e.smtpCredentials = c.smtpAuth;
    e.tlsCombos = c.useSSL;
    e.sysLogBoxes = c.sysLog;
    // Only the hourly mode uses the hours and the from and to times; saving tests the same value
    // before it stores them.
    e.hourlyBoxes = c.backupRegular == 1;
    e.logKeepLast = c.logKeepLastOn;
    e.twoFactorModes = c.twoFactorEnabled;
    e.tokenExpiry = c.twoFactorEnabled && c.tokenExpiryOn;
    // Mode 1 is the code sent by e-mail, the one mode in which the code's expiry can be edited.
    e.codeExpiry = c.twoFactorEnabled && c.twoFactorMode == 1;
    return e;
}

// Stores in three ways: a plain copy, StoreNoting for settings whose change requires a restart,
// and a guarded store that keeps the old value when a combo is at -1 or a switch is off. A new
// setting needs the same guard here that its loading implies, or an unknown value would be
// overwritten.
OptionsSaveResult SaveOptionsControls(const ServerOptionsControls& c, ServerOptionValues& v,
                                      TestMailRecipients& recipients) {
    bool restart = false;
    // General
    if (c.language >= 0) {
        // The combo counts from 0 and the stored language from 1: Language 2 loads as index 1,
        // "Deutsch", and is saved as 2 again.
        v.Language = c.language + 1;
    }
    StoreNoting(v.PortNumber, c.portNumber, restart);
    StoreNoting(v.PortSrvMan, c.portSrvMan, restart);
    StoreNoting(v.UseServerSSL, c.useServerSSL, restart);
    // A stored value that matched no entry stays as it is and does not ask for a restart.
    if (c.ipv >= 0) {
        StoreNoting(v.IPv, c.ipv, restart);
    }
    v.KeepAlive = c.keepAlive;
    if (c.keepAlive) {
        v.KeepAliveTime = c.keepAliveMinutes * 60;
        v.KeepAliveInterval = c.keepAliveInterval;
    }
    v.ServerName = c.serverName;
    v.StorageDir = c.storageDir;
    StoreNoting(v.UseSSLforREST, c.useSSLforREST, restart);
    v.AccessOrigin = c.accessOrigin;
    StoreNoting(v.PortREST, c.portREST, restart);
    // Connections
    if (c.disconnectMode >= 0) {
        v.DisconnectMode = c.disconnectMode;
    }
    v.AutoDisconnectClients = c.autoDisconnect;
    if (c.autoDisconnect) {
        v.AutoDisconnectClientsInterval = c.autoDisconnectInterval;
        v.CloseDBbyDisconnect = c.closeDBbyDisconnect;
    }
    // At least one way to sign in with an account stays open.
    v.UseCredentials = c.useCredentials || !c.useSingleSignOn;
    // The token sign-ins do not count for the rule above: with credentials and single sign-on both
    // off, UseCredentials is stored as true even when Azure or OIDC is on.
    v.UseSingleSignOn = c.useSingleSignOn;
    v.UseAzureTokens = c.useAzure;
    v.UseOidcTokens = c.useOidc;
    v.SupportWindows = c.supportWindows;
    v.SupportWindowsCE = c.supportWindowsCE;
    v.SupportAndroid = c.supportAndroid;
    v.SupportMacOS = c.supportMacOS;
    v.SupportWebClient = c.supportWebClient;
    v.SupportIOS = c.supportIOS;
    // Logging
    v.LogFileFolder = c.logsFolder;
    v.MaxLogSize = c.maxLogSize;
    if (c.newLogFile >= 0) {
        v.UseNewLogFile = c.newLogFile;
    }
    // Zero is how "off" is stored, the counterpart of the test when loading. The two backup limits
    // and the failed logins follow the same pattern.
    v.LogKeepLast = c.logKeepLastOn ? c.logKeepLast : 0;
    v.SysLog = c.sysLog;
    if (c.sysLog) {
        v.SysLogAddress = c.sysLogAddress;
        // An empty or malformed text becomes 514, the usual syslog port.
        v.SysLogPort = PortText(c.sysLogPort, 514);
        // No selection becomes 0, the only entry of this list and of the format list, instead of
        // storing -1.
        v.SysLogProtocol = std::max(c.sysLogProtocol, 0);
        v.SysLogFormat = std::max(c.sysLogFormat, 0);
    }
    // Backups
    v.BackupsFolder = c.backupsFolder;
    v.AutoBackup = c.autoBackup;
    v.BackupRegular = c.backupRegular;
    if (c.backupRegular == 1) {
        v.BackupHours = c.backupHours;
        v.BackupFrom = c.backupFrom;
        v.BackupTo = c.backupTo;
    }
    v.DeleteOldBackups = c.deleteOldBackupsOn ? c.deleteOldBackups : 0;
    v.LimitNumberBackups = c.limitBackupsOn ? c.limitBackups : 0;
    v.BackupLog = c.backupLog;
    // Additional
    v.LockEntryTimeout = c.lockEntryTimeout;
    v.AutoCreatePrivateDB = c.autoCreatePrivateDB;
    v.AutoDeletePrivateDB = c.autoDeletePrivateDB;
    v.FailedLogins = c.failedLoginsOn ? c.failedLogins : 0;
    if (c.ipCheckerOn) {
        v.IpLoginAttempts = c.ipLoginAttempts;
        v.IpLoginInterval = c.ipLoginInterval;
        v.IpUnblockAfter = c.ipUnblockAfter;
    } else {
        // The attempts alone switch the checker off; the stored interval and unblock time are
        // kept.
        v.IpLoginAttempts = 0;
    }
    // Email
    v.SenderEMail = c.senderEmail;
    v.SenderName = c.senderName;
    v.SMTPServer = c.smtpServer;
    v.SMTPPort = PortText(c.smtpPort, 25);
    v.AuthenticationType = c.smtpAuth ? 1 : 0;
    v.SMTPAccount = c.smtpAccount;
    v.SMTPPassword = c.smtpPassword;
    v.UseSSL = c.useSSL;
    if (c.useTLS >= 0) {
        v.UseTLS = c.useTLS;
    }
    if (c.sslVersion >= 0) {
        v.SSLVersion = c.sslVersion;
    }
    recipients.recent = c.recentRecipients;
    // The list runs from newest to oldest, so cutting its end drops the oldest entries.
    if (recipients.recent.size() > TestMailRecipients::kMaxRecent) {
        recipients.recent.resize(TestMailRecipients::kMaxRecent);
    }
    recipients.last = c.recipient;
    // 2FA Settings
    v.TwoFactorEnabled = c.twoFactorEnabled;
    // With the factor off, mode and expiry times keep their stored values; with it on, a token
    // expiry of 0 stands for "no expiry".
    if (c.twoFactorEnabled) {
        v.TwoFactorMode = c.twoFactorMode;
        v.TwoFactorTokenExpiry = c.tokenExpiryOn ? c.tokenExpiry : 0;
        v.TwoFactorCodeExpiry = c.codeExpiry;
    }
    // Active Directory
    if (c.adSyncAction >= 0) {
        v.ADSyncAction = c.adSyncAction;
    }
    v.AutoSyncAD = c.autoSyncAD;
    if (c.autoSyncAD) {
        v.AutoSyncIntervalAD = c.autoSyncIntervalAD;
    }
    if (c.adProtocol >= 0) {
        v.ADprotocol = c.adProtocol;
    }
    if (c.sspiPackage >= 0) {
        StoreNoting(v.SSPIPackage, c.sspiPackage, restart);
    }
    StoreNoting(v.SSPITarget, c.sspiTarget, restart);
    // Azure AD
    v.AutoSyncAzure = c.autoSyncAzure;
    if (c.autoSyncAzure) {
        v.AutoSyncIntervalAzure = c.autoSyncIntervalAzure;
    }
    if (c.azureSyncAction >= 0) {
        v.AzureSyncAction = c.azureSyncAction;
    }
    return {.restartRequired = restart};
}

// Reads the controls, not the stored options, so a test can use settings that have not been saved.
// Account and password are handed over only when authentication is on.
TestMailSettings MailSettingsOf(const ServerOptionsControls& c) {
    TestMailSettings s;
    s.host = c.smtpServer;
    s.portText = c.smtpPort;
    s.authenticate = c.smtpAuth;
    if (c.smtpAuth) {
        s.account = c.smtpAccount;
        s.password = c.smtpPassword;
    }
    s.useSSL = c.useSSL;
    // No TLS mode applies while SSL is off, and a combo without a selection counts as entry 0.
    s.tlsMode = c.useSSL ? std::max(c.useTLS, 0) : 0;
    s.sslVersion = std::max(c.sslVersion, 0);
    s.senderEmail = c.senderEmail;
    s.senderName = c.senderName;
    return s;
}

void RememberRecipient(std::vector<std::string>& recent, std::string_view recipient) {
    // The comparison is exact, so two spellings that differ in letter case are two entries.
    if (std::find(recent.begin(), recent.end(), recipient) == recent.end()) {
        recent.insert(recent.begin(), std::string(recipient));
        if (recent.size() > TestMailRecipients::kMaxRecent) {
            recent.resize(TestMailRecipients::kMaxRecent);
        }
    }
}

std::string ServerOptionsCaption(std::string_view server, bool readOnly) {
    return ConsoleTextWith(readOnly ? "optCaptionReadOnly" : "optCaption",
                           server.empty() ? std::string_view("localhost") : server);
}

std::string SecondFactorLockOutWarning(const ServerOptionValues& saved,
                                       const ServerOptionsControls& edited,
                                       const TCRVUserObject* me) {
    // Only a change can lock someone out: the check goes on when the factor was off before or its
    // mode differs from the saved one.
    if (!edited.twoFactorEnabled ||
        (saved.TwoFactorEnabled && saved.TwoFactorMode == edited.twoFactorMode)) {
        return {};
    }
    // An account with a mode of its own, or with the factor turned off for
    // it, does not follow the server's.
    if (me != nullptr && (me->TwoFactorDisabled() || me->TwoFactorMode() != tfmServerDefault)) {
        return {};
    }
    std::string_view warning;
    // Stays false when me is null, so an unknown account gets the warning.
    bool ready = false;
    switch (edited.twoFactorMode) {
        case 0:
            warning = "opt2FALockOutTotp";
            ready = me != nullptr && me->TwoFactorSecretActivated();
            break;
        case 1:
            warning = "opt2FALockOutEmail";
            ready = me != nullptr && me->TwoFactorEmailActivated();
            break;
        // Any mode other than 0 and 1 is treated as FIDO2.
        default:
            warning = "opt2FALockOutFido2";
            ready = me != nullptr && me->TwoFactorFido2Activated();
            break;
    }
    return ready ? std::string() : ConsoleText(warning);
}

}  // namespace cv
