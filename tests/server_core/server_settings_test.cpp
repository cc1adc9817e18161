#include "server/core/server_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/event_log.h"
#include "platform/host_info.h"
#include "platform/ini_file.h"
#include "platform/machine_settings.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "support/temp_folder.h"

namespace cv::server_settings_test {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::WriteTextFile;

class ServerSettingsTest : public ::testing::Test {
  protected:
    // Loads from a settings file with the text (none: no file) and the
    // machine settings' language (none: no value).
    TServerSettings Load(std::optional<std::string> ini,
                         std::optional<std::string> registryLanguage = std::nullopt) {
        fs::remove_all(folder_ / "rozazava.ini");
        fs::remove(folder_ / "registry.ini");
        if (ini) {
            WriteTextFile(folder_ / "rozazava.ini", *ini);
        }
        const MachineSettingsStore registry(folder_ / "registry.ini");
        if (registryLanguage) {
            registry.Write(kServerRegistryKey, "ActiveLanguage", *registryLanguage);
        }
        TServerSettings settings(folder_.Path());
        LoadServerSettings(settings, &registry, log_, texts_);
        return settings;
    }

    test::TempFolder folder_;
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts_;
};

TEST_F(ServerSettingsTest, RangeRulesOnLoad) {
    struct Case {
        const char* ini;
        const char* registry;  // null: no value
        int TServerSettings::*member;
        int expected;
    };
    using S = TServerSettings;
    const Case cases[] = {
        {"Language=0", nullptr, &S::Language, 1},
        {"Language=6", nullptr, &S::Language, 1},
        {"Language=7", nullptr, &S::Language, 1},
        {"Language=5", nullptr, &S::Language, 5},
        {"", "abc", &S::Language, 1},
        {"", "3", &S::Language, 3},
        {"", "7", &S::Language, 1},
        {"Language=2", "3", &S::Language, 2},
        {"AutoSaveInterval=5", nullptr, &S::AutoSaveInterval, 20},
        {"AutoSaveInterval=61", nullptr, &S::AutoSaveInterval, 20},
        {"AutoSaveInterval=10", nullptr, &S::AutoSaveInterval, 10},
        {"AutoSaveInterval=60", nullptr, &S::AutoSaveInterval, 60},
        {"AutoSyncIntervalAzure=30", nullptr, &S::AutoSyncIntervalAzure, 60},
        {"AutoSyncInterval=59", nullptr, &S::AutoSyncInterval, 60},
        {"AutoDisconnectClientsInterval=9", nullptr, &S::AutoDisconnectClientsInterval, 10},
        {"KeepAliveTime=65534", nullptr, &S::KeepAliveTime, 65534},
        {"KeepAliveTime=65535", nullptr, &S::KeepAliveTime, 1800},
        {"KeepAliveInterval=300", nullptr, &S::KeepAliveInterval, 300},
        {"KeepAliveInterval=301", nullptr, &S::KeepAliveInterval, 60},
        {"UserFailedLogins=0", nullptr, &S::UserFailedLogins, 0},
        {"UserFailedLogins=-1", nullptr, &S::UserFailedLogins, 7},
        {"UserFailedLogins=101", nullptr, &S::UserFailedLogins, 7},
        {"", nullptr, &S::UserLockoutMinutes, 30},
        {"UserLockoutMinutes=0", nullptr, &S::UserLockoutMinutes, 0},
        {"UserLockoutMinutes=-1", nullptr, &S::UserLockoutMinutes, 30},
        {"", nullptr, &S::SSLMaxVersionREST, 5},
        {"IpLoginAttempts=101", nullptr, &S::IpLoginAttempts, 10},
        {"IpLoginInterval=0", nullptr, &S::IpLoginInterval, 5},
        {"IpUnblockAfter=65535", nullptr, &S::IpUnblockAfter, 65535},
        {"IpUnblockAfter=65536", nullptr, &S::IpUnblockAfter, 30},
        {"ADprotocol=2", nullptr, &S::ADprotocol, 0},
        {"ADprotocol=-1", nullptr, &S::ADprotocol, 0},
        {"PortNumber=abc", nullptr, &S::PortNumber, 25018},
    };
    for (const Case& c : cases) {
        const auto settings =
            Load("[Settings]\n" + std::string(c.ini) + "\n",
                 c.registry ? std::optional<std::string>(c.registry) : std::nullopt);
        EXPECT_EQ(settings.*c.member, c.expected)
            << c.ini << " registry " << (c.registry ? c.registry : "-");
    }
    EXPECT_TRUE(events_.Entries().empty());
}

// A provisioning token short enough to guess is named at the start; it
// stays in the file, and provisioning stays off.
TEST_F(ServerSettingsTest, AShortScimTokenIsReported) {
    for (const auto& [token, reported] :
         {std::pair{std::string(31, 'x'), true}, std::pair{std::string(32, 'x'), false},
          std::pair{std::string(), false}}) {
        const std::size_t before = events_.Entries().size();
        const auto settings = Load("[Settings]\nScimToken=" + token + "\n");
        EXPECT_EQ(settings.ScimToken.size(), token.size());
        const auto entries = events_.Entries();
        ASSERT_EQ(entries.size(), before + (reported ? 1 : 0)) << token.size();
        if (reported) {
            EXPECT_NE(entries.back().text.find("shorter than 32 characters"), std::string::npos);
        }
    }
}

TEST_F(ServerSettingsTest, MissingFileKeepsDefaultsAndSaveWritesEveryKey) {
    const auto loaded = Load(std::nullopt);
    TServerSettings expected(folder_.Path());
    expected.SSPITarget = "HOST/" + DnsHostName();
    expected.ServerName = DnsHostName();
    expected.SpnList = loaded.SpnList;
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(loaded.StorageDir, folder_ / "Data/DB/");
    EXPECT_EQ(loaded.LogFileFolder, folder_ / "Logs/");

    // A value of every kind away from its default survives a write and a read.
    TServerSettings changed = loaded;
    changed.PortNumber = 26000;
    changed.AccessOrigin = "https://example.org";
    changed.SysLog = true;
    changed.AutoBackup = false;
    changed.StorageDir = folder_ / "Store/";
    changed.SSLCertFile = "/etc/ssl/server.pem";
    changed.BackupsFolder = folder_ / "Backups/Daily";
    changed.BackupFrom = EncodeTime(6, 30, 0, 0);
    changed.BackupTo = EncodeTime(23, 15, 45, 0);
    changed.InitialAdminPassword = "S3cret value";
    changed.ScimToken = "provisioning-token-1234567890";
    changed.ScimProvider = "idp-1";
    changed.Fido2RelyingPartyId = "vault.example.org";
    changed.RealmDomains = "CORP.EXAMPLE.COM=EXAMPLE;LAB.EXAMPLE.COM=LABS";
    changed.MirrorRole = 2;
    changed.PrincipalAddress = "10.0.0.1";
    changed.MirrorPort = 26001;
    ASSERT_TRUE(SaveServerSettings(changed));
    EXPECT_EQ(fs::status(folder_ / "rozazava.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // All but the initial password, which only the administrator writes.
    TServerSettings written = changed;
    written.InitialAdminPassword.clear();
    EXPECT_EQ(Load(ReadTextFile(folder_ / "rozazava.ini")), written);

    const IniFile file(folder_ / "rozazava.ini");
    EXPECT_EQ(file.Value("Settings", "StorageDir"), "Store/");
    EXPECT_EQ(file.Value("Settings", "LogFileFolder"), "Logs/");
    EXPECT_EQ(file.Value("Settings", "SSLKeyFile"), "");  // the program folder itself
    EXPECT_EQ(file.Value("Settings", "SSLCertFile"), "/etc/ssl/server.pem");
    EXPECT_EQ(file.Value("Settings", "BackupFrom"), "06:30:00");
    EXPECT_EQ(file.Value("Mirror", "PrincipalAddress"), "10.0.0.1");
    EXPECT_EQ(file.Value("Settings", "MirrorRole"), std::nullopt);
}

TEST_F(ServerSettingsTest, PathsAndComputedNames) {
    const auto settings = Load(
        "[Settings]\nStorageDir=Data/DB/\nSSLKeyFile=../keys/server.key\nBackupFrom=7:05\n"
        "BackupTo=25:00\nSSPITarget=\nServerName=vault.example.org\n");
    EXPECT_EQ(settings.StorageDir, folder_ / "Data/DB/");
    EXPECT_EQ(settings.SSLKeyFile, folder_.Path().parent_path() / "keys/server.key");
    EXPECT_EQ(settings.BackupFrom, EncodeTime(7, 5, 0, 0));
    EXPECT_EQ(settings.BackupTo, EncodeTime(20, 0, 0, 0));  // unreadable: the default stays
    // No directory account here, so the names are the computer's own.
    EXPECT_EQ(settings.SSPITarget, "HOST/" + DnsHostName());
    EXPECT_EQ(settings.ServerName, "vault.example.org");
    EXPECT_TRUE(std::is_sorted(
        settings.SpnList.begin(), settings.SpnList.end(),
        [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; }));
    EXPECT_NE(std::find(settings.SpnList.begin(), settings.SpnList.end(),
                        "HOST/" + FullyQualifiedDnsName()),
              settings.SpnList.end());
    EXPECT_EQ(std::count(settings.SpnList.begin(), settings.SpnList.end(), settings.SSPITarget), 1);

    ASSERT_TRUE(SaveServerSettings(settings));
    const IniFile file(folder_ / "rozazava.ini");
    EXPECT_EQ(file.Value("Settings", "StorageDir"), "Data/DB/");
    EXPECT_EQ(file.Value("Settings", "SSLKeyFile"),
              (folder_.Path().parent_path() / "keys/server.key").string());
}

TEST_F(ServerSettingsTest, UnknownKeysAndCommentsSurviveAWrite) {
    auto settings = Load(
        "; written by hand\n[Settings]\nPortNumber=25100\nFutureOption=keep me\n"
        "[Extra]\nName=value\n");
    EXPECT_EQ(settings.PortNumber, 25100);
    settings.PortNumber = 25200;
    ASSERT_TRUE(SaveServerSettings(settings));
    const std::string text = ReadTextFile(folder_ / "rozazava.ini");
    EXPECT_EQ(text.rfind("; written by hand\n", 0), 0u);
    const IniFile file = IniFile::FromText(text);
    EXPECT_EQ(file.Value("Settings", "FutureOption"), "keep me");
    EXPECT_EQ(file.Value("Extra", "Name"), "value");
    EXPECT_EQ(file.Value("Settings", "PortNumber"), "25200");
}

// A host that registers names of its own class, as a service with a
// directory account does.
class RegisteringVariant final : public HostVariant {
  public:
    std::string SingleSignOnTarget(ComputerNameKind kind, int port) const override {
        return std::string(kServiceClass) + "/" +
               (kind == ComputerNameKind::DnsHostname ? "host" : "host.example.org") + ":" +
               std::to_string(port);
    }
};

TEST_F(ServerSettingsTest, TheHostVariantNamesTheSingleSignOnTargets) {
    const RegisteringVariant registering;
    struct Case {
        const HostVariant& variant;
        std::string target;  // SSPITarget in the file
        std::vector<std::string> list;
        std::string effectiveTarget;
    };
    const std::string host = "HOST/" + DnsHostName();
    const std::string fqdn = "HOST/" + FullyQualifiedDnsName();
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
        names.erase(std::unique(names.begin(), names.end(), SameText), names.end());
        return names;
    };
    const Case cases[] = {
        {DesktopHostVariant(), "", sorted({host, fqdn}), host},
        {DesktopHostVariant(), "HTTP/vault", sorted({host, fqdn, "HTTP/vault"}), "HTTP/vault"},
        // The same name in another letter case is not added twice.
        {DesktopHostVariant(), "host/" + DnsHostName(), sorted({host, fqdn}),
         "host/" + DnsHostName()},
        {registering,
         "",
         {"ROZazava/host.example.org:25100", "ROZazava/host:25100"},
         "ROZazava/host:25100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effectiveTarget);
        WriteTextFile(folder_ / "rozazava.ini",
                      std::string("[Settings]\nPortNumber=25100\nSSPITarget=") + c.target + "\n");
        TServerSettings settings(folder_.Path());
        LoadServerSettings(settings, nullptr, log_, texts_, c.variant);
        EXPECT_EQ(settings.SpnList, c.list);
        EXPECT_EQ(settings.SSPITarget, c.effectiveTarget);
    }
}

TEST_F(ServerSettingsTest, UnreadableFileIsReportedAndNotOverwritten) {
    fs::create_directory(folder_ / "rozazava.ini");
    TServerSettings settings(folder_.Path());
    LoadServerSettings(settings, nullptr, log_, texts_);
    EXPECT_EQ(settings.PortNumber, 25018);
    const auto entries = events_.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text.rfind("Error loading settings: Cannot read ", 0), 0u)
        << entries[0].text;
    EXPECT_EQ(entries[0].type, EventType::Error);
    EXPECT_EQ(entries[0].category, 3);
    EXPECT_EQ(entries[0].eventId, kEventIdError);
    EXPECT_FALSE(SaveServerSettings(settings));
    EXPECT_TRUE(fs::is_directory(folder_ / "rozazava.ini"));
}

TEST_F(ServerSettingsTest, ApplyServerOptions) {
    AuditLog audit(log_, texts_, "127.0.0.1", 1);
    TServerSettings settings(folder_.Path());
    std::optional<TIpBlockOptions> told;
    const auto receiver = [&told](const TIpBlockOptions& options) { told = options; };

    settings.Language = 2;
    settings.IpLoginAttempts = 0;
    ApplyServerOptions(settings, texts_, audit, receiver);
    EXPECT_EQ(texts_.ActiveLanguage(), TextLanguage::German);
    ASSERT_TRUE(told);
    EXPECT_FALSE(told->active);

    settings.Language = 9;
    settings.IpLoginAttempts = 3;
    settings.IpLoginInterval = 4;
    settings.IpUnblockAfter = 15;
    ApplyServerOptions(settings, texts_, audit, receiver);
    EXPECT_EQ(settings.Language, 1);
    EXPECT_EQ(texts_.ActiveLanguage(), TextLanguage::English);
    EXPECT_TRUE(told->active);
    EXPECT_EQ(told->attempts, 3);
    EXPECT_EQ(told->intervalMinutes, 4);
    EXPECT_EQ(told->unblockAfterMinutes, 15);

    // A socket refuses keep-alive times below 1.
    settings.KeepAliveTime = 0;
    settings.KeepAliveInterval = -5;
    EXPECT_EQ(settings.KeepAliveTimeApplied(), 1);
    EXPECT_EQ(settings.KeepAliveIntervalApplied(), 1);
}

}  // namespace
}  // namespace cv::server_settings_test
