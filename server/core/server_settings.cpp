/*
 * Loads, saves and applies the server's settings through one table, kKeys, whose entries tie a
 * section and key to a TServerSettings member. LoadServerSettings takes the language from the
 * machine settings, then hands the entries in order to ReadKey; WriteServerSettings walks the same
 * table through WriteKey. The order matters: PortNumber must be read before the service principal
 * names are built from it, and those before SSPITarget, which is added to them. ApplyServerOptions
 * then pushes values already loaded into the text store, the audit log and the block list.
 */
#include "server/core/server_settings.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>

#include "common/model/fido2_authenticator.h"
#include "common/passfile/utils.h"
#include "platform/ini_file.h"
#include "platform/machine_settings.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

using S = TServerSettings;

// The kind picks the branch in ReadKey and WriteKey, and with it the member pointer that is
// followed. A new kind needs a case in both switches: neither has a default, so an unhandled kind
// would be passed over in silence.
enum class Kind {
    Integer,
    Boolean,
    Text,
    Path,  // a file or folder, held in full
    Time,
    Secret,
    // Read, never written: the administrator sets it, and it leaves the file
    // once used (RemoveInitialAdminPassword).
    HandSetSecret,
    ServicePrincipalNames,  // not a key: the names are made at this point
    SspiTarget,             // empty gives the host's service principal name
    ServerName,             // empty gives the DNS host name
};

// A value outside low..high gives the fallback.
struct Range {
    // Both bounds are themselves allowed. INT_MIN or INT_MAX leaves an end open: KeepAliveTime
    // with INT_MIN, 65534, 1800 keeps a -5 as read, and KeepAliveTimeApplied lifts it to 1 only
    // when it is used.
    int low;
    int high;
    // Need not equal the member's default: AutoSaveInterval starts at 10, while a 5 in the file
    // lies outside 10..60 and becomes 20.
    int fallback;
};

// An entry of kKeys. The one member pointer that is set must fit the kind, because ReadKey and
// WriteKey follow it without a test for null. The ServicePrincipalNames entry sets none, as
// neither function follows a pointer for it.
struct Key {
    Key(std::string_view sectionName, std::string_view keyName, Kind keyKind)
        : section(sectionName), name(keyName), kind(keyKind) {}

    // Section and name are views that own no characters, so they must refer to text that outlives
    // the table, as string literals do.
    std::string_view section;
    std::string_view name;
    Kind kind;
    // These name a field of the type and not of one object, so the one constant table serves
    // whichever TServerSettings is passed in.
    int S::*integer = nullptr;
    bool S::*boolean = nullptr;
    std::string S::*text = nullptr;
    fs::path S::*path = nullptr;
    TDateTime S::*time = nullptr;
    SecureString S::*secret = nullptr;
    // Looked at for Kind::Integer alone; without a range the number is taken as read.
    std::optional<Range> range;
};

constexpr std::string_view kSettings = "Settings";
constexpr std::string_view kMirror = "Mirror";

Key Int(std::string_view name, int S::*member, std::optional<Range> range = std::nullopt,
        std::string_view section = kSettings) {
    Key key{section, name, Kind::Integer};
    key.integer = member;
    key.range = range;
    return key;
}
Key Bool(std::string_view name, bool S::*member) {
    Key key{kSettings, name, Kind::Boolean};
    key.boolean = member;
    return key;
}
// The kind is a parameter because SSPITarget and ServerName are text members too: they share
// WriteKey's text branch but have branches of their own in ReadKey.
Key Text(std::string_view name, std::string S::*member, std::string_view section = kSettings,
         Kind kind = Kind::Text) {
    Key key{section, name, kind};
    key.text = member;
    return key;
}
Key Path(std::string_view name, fs::path S::*member) {
    Key key{kSettings, name, Kind::Path};
    key.path = member;
    return key;
}
// The kind separates ScimToken, which is written back, from InitialAdminPassword, which WriteKey
// passes over.
Key Secret(std::string_view name, SecureString S::*member, Kind kind = Kind::Secret) {
    Key key{kSettings, name, kind};
    key.secret = member;
    return key;
}
Key Time(std::string_view name, TDateTime S::*member) {
    Key key{kSettings, name, Kind::Time};
    key.time = member;
    return key;
}

// Every key in the order of reading; writing follows the same order.
const Key kKeys[] = {
    Int("Language", &S::Language, Range{1, 5, 1}),
    Int("PortNumber", &S::PortNumber),
    Int("PortSrvMan", &S::PortSrvMan),
    Int("PortREST", &S::PortREST),
    Int("IPv", &S::IPv),
    Path("SSLKeyFile", &S::SSLKeyFile),
    Path("SSLCertFile", &S::SSLCertFile),
    Path("SSLCAFile", &S::SSLCAFile),
    Path("SSLKeyFileREST", &S::SSLKeyFileREST),
    Path("SSLCertFileREST", &S::SSLCertFileREST),
    Path("SSLCAFileREST", &S::SSLCAFileREST),
    Text("AccessOrigin", &S::AccessOrigin),
    Int("SSLMinVersionREST", &S::SSLMinVersionREST),
    Int("SSLMaxVersionREST", &S::SSLMaxVersionREST),
    Bool("UseSSLforLDAP", &S::UseSSLforLDAP),
    Path("LDAPCAFile", &S::LDAPCAFile),
    Int("AutoSaveInterval", &S::AutoSaveInterval, Range{10, 60, 20}),
    Path("StorageDir", &S::StorageDir),
    Int("UseNewLogFile", &S::UseNewLogFile),
    Int("MaxLogSize", &S::MaxLogSize),
    Int("LogKeepLast", &S::LogKeepLast),
    Path("LogFileFolder", &S::LogFileFolder),
    Bool("SysLog", &S::SysLog),
    Int("SysLogProtocol", &S::SysLogProtocol),
    Int("SysLogFormat", &S::SysLogFormat),
    Text("SysLogAddress", &S::SysLogAddress),
    Int("SysLogPort", &S::SysLogPort),
    Int("SysLogIPV", &S::SysLogIPV),
    Bool("AutoBackup", &S::AutoBackup),
    Path("BackupsFolder", &S::BackupsFolder),
    Int("BackupRegular", &S::BackupRegular),
    Int("BackupHours", &S::BackupHours),
    Time("BackupFrom", &S::BackupFrom),
    Time("BackupTo", &S::BackupTo),
    Text("BackupLog", &S::BackupLog),
    Int("LimitNumberBackups", &S::LimitNumberBackups),
    Int("DeleteOldBackups", &S::DeleteOldBackups),
    Int("DisconnectMode", &S::DisconnectMode),
    Bool("AutoSyncAD", &S::AutoSyncAD),
    Int("AutoSyncInterval", &S::AutoSyncInterval, Range{60, INT_MAX, 60}),
    Bool("AutoSyncAzure", &S::AutoSyncAzure),
    Int("AutoSyncIntervalAzure", &S::AutoSyncIntervalAzure, Range{60, INT_MAX, 60}),
    Bool("AutoDisconnectClients", &S::AutoDisconnectClients),
    Bool("CloseDBbyDisconnect", &S::CloseDBbyDisconnect),
    Int("AutoDisconnectClientsInterval", &S::AutoDisconnectClientsInterval, Range{10, INT_MAX, 10}),
    Bool("KeepAlive", &S::KeepAlive),
    Int("KeepAliveTime", &S::KeepAliveTime, Range{INT_MIN, 65534, 1800}),
    Int("KeepAliveInterval", &S::KeepAliveInterval, Range{INT_MIN, 300, 60}),
    Int("LoginTimeout", &S::LoginTimeout, Range{1, 3600, 60}),
    Int("PreSignInLimitPerAddress", &S::PreSignInLimitPerAddress, Range{1, 1000000, 64}),
    Int("PreSignInLimit", &S::PreSignInLimit, Range{1, 1000000, 1000}),
    Int("MirrorRole", &S::MirrorRole, std::nullopt, kMirror),
    Text("PrincipalAddress", &S::PrincipalAddress, kMirror),
    Int("PrincipalPort", &S::PrincipalPort, std::nullopt, kMirror),
    Text("MirrorAddress", &S::MirrorAddress, kMirror),
    Int("MirrorPort", &S::MirrorPort, std::nullopt, kMirror),
    Int("MirrorInterval", &S::MirrorInterval, Range{1, 3600, 10}, kMirror),
    Text("MirrorCertificate", &S::MirrorCertificate, kMirror),
    Bool("DebugMode", &S::DebugMode),
    Int("UserFailedLogins", &S::UserFailedLogins, Range{0, 100, 7}),
    Int("UserLockoutMinutes", &S::UserLockoutMinutes, Range{0, 100000, 30}),
    Int("IpLoginAttempts", &S::IpLoginAttempts, Range{0, 100, 10}),
    Int("IpLoginInterval", &S::IpLoginInterval, Range{1, 100, 5}),
    Int("IpUnblockAfter", &S::IpUnblockAfter, Range{1, 65535, 30}),
    Key{kSettings, "", Kind::ServicePrincipalNames},
    Int("SSPIPackage", &S::SSPIPackage),
    Text("SSPITarget", &S::SSPITarget, kSettings, Kind::SspiTarget),
    Text("RealmDomains", &S::RealmDomains),
    Text("ServerName", &S::ServerName, kSettings, Kind::ServerName),
    Int("ADprotocol", &S::ADprotocol, Range{0, 1, 0}),
    Bool("ADStrictNaming", &S::ADStrictNaming),
    Bool("SkipTwoFactorLocalConsole", &S::SkipTwoFactorLocalConsole),
    Bool("SMTPVerifyCertificate", &S::SMTPVerifyCertificate),
    Secret("InitialAdminPassword", &S::InitialAdminPassword, Kind::HandSetSecret),
    Text("Fido2RelyingPartyId", &S::Fido2RelyingPartyId),
    Text("EntraClientId", &S::EntraClientId),
    Text("EntraAuthority", &S::EntraAuthority),
    Text("EntraGraphAddress", &S::EntraGraphAddress),
    Path("IdentityCAFile", &S::IdentityCAFile),
    Secret("ScimToken", &S::ScimToken),
    Text("ScimProvider", &S::ScimProvider),
};

// "hh:mm:ss" of the time of day.
std::string FormatTime(TDateTime time) {
    // The hour is taken modulo 24, so an hour of 24 would come out as 00. ParseTime accepts the
    // form written here, which lets a saved time be loaded again.
    const TimeParts parts = DecodeTime(time);
    char text[16];
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", parts.hour % 24, parts.minute, parts.second);
    return text;
}

// True only when the whole text is one decimal number that fits an int. from_chars takes a leading
// minus but no plus and no leading blanks, so ParseTime and RegistryLanguage trim first. Use value
// only after true: "12x" fails, yet value is already 12.
bool ParseNumber(std::string_view text, int& value) {
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end;
}

// "h:mm" or "h:mm:ss"; none for anything else.
std::optional<TDateTime> ParseTime(std::string_view text) {
    int parts[3] = {0, 0, 0};
    int count = 0;
    // Each turn takes the text up to the next colon as one part. "8:30" fills 8 and 30, finds no
    // further colon and stops with count at 2, which leaves the seconds at 0.
    for (std::string_view rest = TrimText(text); count < 3;) {
        const auto colon = rest.find(':');
        if (!ParseNumber(rest.substr(0, colon), parts[count++])) {
            return std::nullopt;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
        // A colon after the third part means that more would follow, as in "8:30:00:5".
        if (count == 3) {
            return std::nullopt;
        }
    }
    // A lone number such as "8" is refused rather than read as an hour.
    if (count < 2) {
        return std::nullopt;
    }
    // Up to here the parts may be any integers, even negative ones. EncodeTime judges their
    // ranges, and its Exception turns into "none", so ReadKey keeps the time it had.
    try {
        return EncodeTime(parts[0], parts[1], parts[2], 0);
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// Relative to the program folder when the path lies below it ("" for the
// folder itself), else in full.
std::string PathText(const fs::path& programFolder, const fs::path& path) {
    // The comparison is by text alone and touches no disk. With the program folder /opt/srv/, the
    // path /opt/srv/Data/DB/ gives Data/DB/, while /var/db gives ../../var/db, whose first part is
    // ".." and which is therefore returned in full. An empty path against an absolute folder gives
    // an empty result and stays empty.
    const fs::path relative = path.lexically_relative(programFolder);
    if (relative == ".") {
        return {};
    }
    if (!relative.empty() && *relative.begin() != "..") {
        return relative.string();
    }
    return path.string();
}

// Sorted without regard to letter case; a name already there is not added.
void AddName(std::vector<std::string>& list, const std::string& name) {
    // The binary search works only while the list is sorted by CompareText, so names should enter
    // the list through here. Of two names that differ only in letter case, the first spelling
    // stays.
    const auto at = std::lower_bound(
        list.begin(), list.end(), name,
        [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    if (at == list.end() || !SameText(*at, name)) {
        list.insert(at, name);
    }
}

// Fills one member from the file. Number, boolean, text and path reads pass the member's present
// value as the default, so what the constructor or RegistryLanguage put there counts when the key
// is absent. Loading into the same object again thus starts from its earlier values, not from the
// built-in ones.
void ReadKey(const IniFile& file, const Key& key, S& settings, const HostVariant& variant) {
    switch (key.kind) {
        case Kind::Integer: {
            int value = file.ReadInteger(key.section, key.name, settings.*key.integer);
            // The check covers the default as well: a language of 9 from the machine settings,
            // with no key in the file, is outside 1..5 and leaves here as 1.
            if (key.range && (value < key.range->low || value > key.range->high)) {
                value = key.range->fallback;
            }
            settings.*key.integer = value;
            break;
        }
        case Kind::Boolean:
            settings.*key.boolean = file.ReadBool(key.section, key.name, settings.*key.boolean);
            break;
        case Kind::Text:
            settings.*key.text = file.ReadString(key.section, key.name, settings.*key.text);
            break;
        case Kind::Path: {
            const std::string text =
                file.ReadString(key.section, key.name, (settings.*key.path).string());
            // A path whose default is empty (the system's own) stays empty
            // rather than becoming the program folder.
            settings.*key.path = text.empty() && (settings.*key.path).empty()
                                     ? fs::path()
                                     : ResolveProgramPath(settings.ProgramFolder, text);
            break;
        }
        case Kind::Time:
            // The default is an empty text, which ParseTime refuses, so a missing time and a
            // malformed one both keep the present value.
            if (const auto time = ParseTime(file.ReadString(key.section, key.name, ""))) {
                settings.*key.time = *time;
            }
            break;
        case Kind::Secret:
        case Kind::HandSetSecret: {
            // An absent key leaves the secret as it is. The plain copy read from the file is
            // overwritten once its characters are taken over, so that this copy does not linger in
            // freed memory.
            if (auto value = file.Value(key.section, key.name)) {
                (settings.*key.secret).assign(value->begin(), value->end());
                SecureZero(value->data(), value->size());
            }
            break;
        }
        case Kind::ServicePrincipalNames:
            // Cleared first, so that a second load does not keep names built with an earlier port.
            // When the host name and the fully qualified name give the same target, AddName keeps
            // one.
            settings.SpnList.clear();
            AddName(settings.SpnList,
                    variant.SingleSignOnTarget(ComputerNameKind::DnsHostname, settings.PortNumber));
            AddName(settings.SpnList,
                    variant.SingleSignOnTarget(ComputerNameKind::DnsFullyQualified,
                                               settings.PortNumber));
            break;
        case Kind::SspiTarget:
            settings.SSPITarget = file.ReadString(key.section, key.name, settings.SSPITarget);
            // An empty target becomes the host name form, which the list already holds, so only a
            // differing target adds a name. This must run after the ServicePrincipalNames entry,
            // whose clear would drop the name again.
            if (settings.SSPITarget.empty()) {
                settings.SSPITarget =
                    variant.SingleSignOnTarget(ComputerNameKind::DnsHostname, settings.PortNumber);
            }
            AddName(settings.SpnList, settings.SSPITarget);
            break;
        case Kind::ServerName:
            settings.ServerName = file.ReadString(key.section, key.name, settings.ServerName);
            if (settings.ServerName.empty()) {
                settings.ServerName = GetDnsHostName();
            }
            break;
    }
}

void WriteKey(IniFile& file, const Key& key, const S& settings) {
    switch (key.kind) {
        case Kind::Integer:
            file.WriteInteger(key.section, key.name, settings.*key.integer);
            break;
        case Kind::Boolean:
            file.WriteBool(key.section, key.name, settings.*key.boolean);
            break;
        case Kind::Text:
        // A target or server name that ReadKey derived is written out like one set by hand, so the
        // next load finds it in the file and does not derive it again.
        case Kind::SspiTarget:
        case Kind::ServerName:
            file.WriteString(key.section, key.name, settings.*key.text);
            break;
        case Kind::Path:
            file.WriteString(key.section, key.name,
                             PathText(settings.ProgramFolder, settings.*key.path));
            break;
        case Kind::Time:
            file.WriteString(key.section, key.name, FormatTime(settings.*key.time));
            break;
        case Kind::Secret:
            file.WriteString(key.section, key.name, std::string_view(settings.*key.secret));
            break;
        case Kind::HandSetSecret:
        // These names are rebuilt from the port during loading and have no key to be written to.
        case Kind::ServicePrincipalNames:
            break;
    }
}

// "ActiveLanguage" of the machine settings; 1 when it is not a number or
// cannot be read, the current value when it is not there.
int RegistryLanguage(const MachineSettingsStore* registry, int current) noexcept {
    // LoadServerSettings calls this outside its own try block and both are noexcept, so an
    // exception let through here would end the process.
    try {
        if (registry == nullptr) {
            return current;
        }
        const auto value = registry->Read(kServerRegistryKey, "ActiveLanguage");
        if (!value) {
            return current;
        }
        int language = 0;
        // No range is checked here; the Language entry of kKeys does that once the file is read.
        return ParseNumber(TrimText(*value), language) ? language : 1;
    } catch (...) {
        return 1;
    }
}

}  // namespace

// ProgramFolder is declared first in the struct and is therefore initialised first; the other
// paths are built from it and rely on that. LDAPCAFile and IdentityCAFile stay empty, and ReadKey
// keeps them so when the file gives no path.
TServerSettings::TServerSettings(const fs::path& programFolder)
    : ProgramFolder(ResolveProgramPath(programFolder, "")),
      SSLKeyFile(ProgramFolder),
      SSLCertFile(ProgramFolder),
      SSLCAFile(ProgramFolder),
      SSLKeyFileREST(ProgramFolder),
      SSLCertFileREST(ProgramFolder),
      SSLCAFileREST(ProgramFolder),
      StorageDir(ProgramFolder / "Data/DB/"),
      LogFileFolder(ProgramFolder / "Logs/"),
      BackupsFolder(ProgramFolder / "Backups/") {}

void LoadServerSettings(TServerSettings& settings, const MachineSettingsStore* registry,
                        ServerLog& log, const TextStore& texts,
                        const HostVariant& variant) noexcept {
    // Done before the file is opened, so that a Language key in the file wins, and so that the
    // language is set even when the file cannot be read.
    settings.Language = RegistryLanguage(registry, settings.Language);
    try {
        const IniFile file(settings.SettingsFile());
        // When an entry throws, those before it keep their new values and those after it the
        // values they came with.
        for (const Key& key : kKeys) {
            ReadKey(file, key, settings, variant);
        }
        // A short token could be guessed: it is kept in the file, but
        // provisioning stays off until a longer one is set.
        if (!settings.ScimToken.empty() && settings.ScimToken.size() < kMinScimTokenLength) {
            // An empty token simply means that provisioning is not wanted and gives no warning; 31
            // characters give one, 32 do not.
            log.LogMessage(texts.Text("strScimTokenShort"), EventType::Warning,
                           EventCategory::Settings, kEventIdWarning);
        }
    } catch (const std::exception& error) {
        // Building or logging the message can itself throw, for instance for want of memory. As
        // nothing may leave a noexcept function, that second failure is dropped.
        try {
            log.LogMessage(texts.Text("IDS_79") + " " + error.what(), EventType::Error,
                           EventCategory::Settings, kEventIdError);
        } catch (...) {
        }
    }
}

void WriteServerSettings(const TServerSettings& settings) {
    // Read again, so that lines written by others since the start survive.
    IniFile file(settings.SettingsFile());
    for (const Key& key : kKeys) {
        WriteKey(file, key, settings);
    }
    file.Save();
}

bool SaveServerSettings(const TServerSettings& settings) noexcept {
    try {
        WriteServerSettings(settings);
        return true;
    } catch (...) {
        return false;
    }
}

void RemoveInitialAdminPassword(const TServerSettings& settings) {
    IniFile file(settings.SettingsFile());
    // Saved only when a key was taken out, so that a call with nothing to remove does not rewrite
    // the file.
    if (file.DeleteKey(kSettings, "InitialAdminPassword")) {
        file.Save();
    }
}

std::string RegisterServiceSpn(ComputerNameKind, std::string_view, int) {
    return {};
}

void ApplyServerOptions(TServerSettings& settings, TextStore& texts, AuditLog& auditLog,
                        const std::function<void(const TIpBlockOptions&)>& ipBlockList) {
    // The settings are changed here and not only read: a refused language becomes 1 in the struct
    // too, so a later save writes the language in use.
    if (!texts.SetActiveLanguage(settings.Language)) {
        settings.Language = 1;
        texts.SetActiveLanguage(1);
    }
    // Empty: the machine's fully qualified name.
    SetFido2RelyingPartyId(settings.Fido2RelyingPartyId);
    auditLog.SetSyslogTarget(
        {settings.SysLog, settings.SysLogAddress, settings.SysLogPort, settings.SysLogIPV});
    // Calling an empty std::function would throw std::bad_function_call, hence the test.
    if (ipBlockList) {
        // An IpLoginAttempts of 0, which its range allows, makes the list inactive; the other
        // numbers are passed on regardless.
        ipBlockList({settings.IpLoginAttempts > 0, settings.IpLoginAttempts,
                     settings.IpLoginInterval, settings.IpUnblockAfter});
    }
}

}  // namespace cv
