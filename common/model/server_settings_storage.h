#pragma once
// Everything the server persists about its accounts and policies, in one
// object: the databases, users, groups, policies, alerts, Entra tenants and
// OpenID Connect providers, the mail settings and the server-wide sign-in and
// second-factor settings. It lives in "Data/crv_srv.cfg": its properties as a
// binary object stream behind the settings container's 48-byte header,
// enciphered under the built-in key (or a key derived from it).
//
// After every load InitializeSettings converts settings of older versions and
// makes sure the built-in administrator and the built-in backup account exist.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/model/alerts.h"
#include "common/model/azure_tenants.h"
#include "common/model/file_objects.h"
#include "common/model/groups.h"
#include "common/model/oidc_providers.h"
#include "common/model/policies.h"
#include "common/model/smtp_settings.h"
#include "common/model/users.h"
#include "common/passfile/properties.h"
#include "common/passfile/settings_container.h"
#include "platform/secure.h"
#include "platform/stream.h"

namespace cv {

// What directory synchronisation does with an object that disappeared there.
enum TDirSyncAction : std::int32_t { dsaNone = 0, dsaDisable = 1, dsaDelete = 2 };

// The server's second factor (not an account's TTwoFactorMode).
enum TServerTwoFactorMode : std::int32_t { tfsTotp = 0, tfsEmail = 1, tfsFido2 = 2 };

// The version InitializeSettings leaves.
inline constexpr std::int32_t kSettingsVersion = 17;

// The built-in administrator (identifier AdminUserID) and the backup account.
inline constexpr std::string_view kAdminLoginName = "admin";
inline constexpr std::string_view kBackupUserID = "EBC3CDCD-BDBC-4CC8-8D94-2DF686CFDFC1";
inline constexpr std::string_view kBackupUserName = "BackupService";
// The file in the data folder that holds a first password the server made.
inline constexpr std::string_view kInitialAdminPasswordFile = "initial-admin-password";

// The built-in administrator's first password: the configured one, else the
// environment variable CV_INITIAL_ADMIN_PASSWORD, else 20 random letters and
// digits written once to dataDir/"initial-admin-password" (mode 0600; the
// file's name is then given in writtenTo, never the password).
SecureString MakeInitialAdminPassword(std::string_view configured,
                                      const std::filesystem::path& dataDir,
                                      std::filesystem::path* writtenTo = nullptr);
// Its parts: the configured or the environment's password, if any; a random
// one; and the file that names a random one, whose path is returned.
std::optional<SecureString> GivenInitialAdminPassword(std::string_view configured);
SecureString RandomInitialAdminPassword();
std::filesystem::path WriteInitialAdminPasswordFile(const SecureString& password,
                                                    const std::filesystem::path& dataDir);

class TCRVServerSettingsStorage : public TPersistent {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    static constexpr std::chrono::milliseconds kLockTimeout{10000};

    // Empty collections, mail port 25 and SSL version 3, the backup account
    // outside every collection, the initial values below, a new signing
    // secret, key and header zero.
    TCRVServerSettingsStorage();
    TCRVServerSettingsStorage(const TCRVServerSettingsStorage&) = delete;
    TCRVServerSettingsStorage& operator=(const TCRVServerSettingsStorage&) = delete;
    ~TCRVServerSettingsStorage() override;

    // ---- Persistence. A missing file changes nothing. A damaged or wrongly
    // keyed file, or a text with a character XML 1.0 forbids, raises; what
    // was read before the error stays, so a failed load's object is for
    // throwing away.
    void LoadFromFile(const std::filesystem::path& fileName);
    void LoadFromStream(Stream& stream);
    // LastModified := now; safe write (mode 0600), so a failure leaves the
    // previous file as it was.
    void SaveToFile(const std::filesystem::path& fileName);
    void SaveToStream(Stream& stream);
    // SaveToStream in steps, so that the costly one needs no exclusive hold:
    // StampForSave under the exclusive lock (LastModified := now, and a key
    // for settings of the oldest form), WritePlain under the shared lock
    // (changes nothing), and EncipherPlain with the Header and FileKey read
    // under that lock, outside any.
    void StampForSave();
    void WritePlain(MemoryStream& plain) const;
    static void EncipherPlain(MemoryStream& plain, Stream& stream, const TEncryptHeader& header,
                              const TKey256& key);
    const std::filesystem::path& FileName() const noexcept { return FFileName; }
    const TEncryptHeader& Header() const noexcept { return FHeader; }
    // The key the file was last read or written with: the key of its journal.
    const TKey256& FileKey() const noexcept { return FKey; }

    // ConvertFromOld, then the built-in administrator (made with the
    // password from initialPassword when missing), its key for databases
    // without one, the backup account, the old administrators group removed,
    // expired device tokens removed.
    void InitializeSettings(const std::function<SecureString()>& initialPassword);
    // Settings of older versions; the default policy is applied to the stored
    // permissions once, when the settings come from an older version.
    void ConvertFromOld();
    std::shared_ptr<TCRVPolicyObject> DefaultPolicy() { return FPolicies.DefaultPolicy(); }
    // Removes every trusted-device token older than TwoFactorTokenExpiry hours.
    void DeleteOldTokens();

    // The storage-wide lock of the collections: exclusive for changes and
    // while the file is written, shared for reading. Not re-entrant. Both
    // raise ELockTimeout after kLockTimeout without entering.
    void Lock();
    void Unlock();
    void LockShared();
    void UnlockShared();
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    void lock_shared() { LockShared(); }
    void unlock_shared() { UnlockShared(); }

    // Users signed in and whose latest sign-in is not a console one.
    std::int32_t GetConnectedCount() const;

    TCRVFileObjects& FileObjects() noexcept { return FFileObjects; }
    TCRVUserObjects& Users() noexcept { return FUsers; }
    TCRVGroupObjects& Groups() noexcept { return FGroups; }
    TCRVPolicyObjects& Policies() noexcept { return FPolicies; }
    TSMTPSettings& SMTPSettings() noexcept { return FSMTPSettings; }
    TCRVAlertObjects& Alerts() noexcept { return FAlerts; }
    TAzureTenants& AzureTenants() noexcept { return FAzureTenants; }
    TOidcProviders& OidcProviders() noexcept { return FOidcProviders; }
    const TCRVFileObjects& FileObjects() const noexcept { return FFileObjects; }
    const TCRVUserObjects& Users() const noexcept { return FUsers; }
    const TCRVGroupObjects& Groups() const noexcept { return FGroups; }
    const TCRVPolicyObjects& Policies() const noexcept { return FPolicies; }
    const TSMTPSettings& SMTPSettings() const noexcept { return FSMTPSettings; }
    const TCRVAlertObjects& Alerts() const noexcept { return FAlerts; }
    const TAzureTenants& AzureTenants() const noexcept { return FAzureTenants; }
    const TOidcProviders& OidcProviders() const noexcept { return FOidcProviders; }

    // The built-in administrator's key and pass hash, set by InitializeSettings.
    const TKey256& AdminKey() const noexcept { return FAdminKey; }
    std::string_view AdminHash() const noexcept { return FAdminHash; }
    // After the built-in administrator's password changed and the databases
    // were re-keyed: the new key and pass hash, also for the backup account.
    void SetAdminCredentials(const TKey256& key, std::string_view hash);
    // The built-in backup account; not a member of Users.
    const std::shared_ptr<TCRVUserObject>& BackupClient() const noexcept { return FBackupClient; }

    // ---- The persisted settings.
    std::string AdminLogin;  // older versions only
    std::string GetAdminPassword() const;
    void SetAdminPassword(std::string_view value);
    std::int32_t AlertCount = 0;
    std::string ADServer;  // older versions only, like the next two
    std::string ADUserName;
    SecureString ADPassword;
    std::int32_t ADSyncAction = dsaNone;
    std::int32_t AzureSyncAction = dsaNone;
    std::int32_t OidcSyncAction = dsaNone;
    SecureString SSLKeyFilePassword;
    SecureString SSLKeyFilePasswordREST;
    bool UseCredentials = true;
    bool UseSingleSignOn = false;
    std::int32_t FailedLogins = 3;  // not used; written when not 10
    bool TwoFactorEnabled = false;
    std::int32_t TwoFactorMode = tfsTotp;
    std::int32_t TwoFactorTokenExpiry = 480;  // hours
    std::int32_t TwoFactorCodeExpiry = 10;    // minutes
    bool SupportWindows = true;
    bool SupportWindowsCE = true;
    bool SupportMobile = true;
    bool SupportAndroid = true;
    bool SupportIOS = true;
    bool SupportMacOS = true;
    bool SupportWebClient = false;
    std::int32_t LockEntryTimeout = 5;  // minutes
    std::int32_t Version = 0;
    bool AutoCreatePrivateDB = false;
    bool AutoDeletePrivateDB = false;
    SecureString JWTSecret;
    TDateTime LastModified = 0;
    bool UseAzureTokens = true;
    bool UseOidcTokens = true;
    std::int32_t AuthDelta = 3;

  private:
    static void SetText(SecureString& field, std::string_view value) {
        field.assign(value.begin(), value.end());
    }

    std::shared_timed_mutex FLock;
    std::filesystem::path FFileName;
    TKey256 FKey;
    TEncryptHeader FHeader;
    // The size of the last serialised form: the next save reserves room for
    // it at once instead of growing its buffer step by step.
    // A hint for the next plain form's buffer, set under the shared lock.
    mutable std::atomic<std::size_t> FLastPlainSize{0};
    TKey256 FAdminKey;
    SecureString FAdminHash;
    std::string FAdminPassword;  // EncryptText form

    TCRVFileObjects FFileObjects;
    TCRVUserObjects FUsers;
    TCRVGroupObjects FGroups;
    TCRVPolicyObjects FPolicies;
    TSMTPSettings FSMTPSettings;
    TCRVAlertObjects FAlerts;
    TAzureTenants FAzureTenants;
    TOidcProviders FOidcProviders;
    std::shared_ptr<TCRVUserObject> FBackupClient;
};

// The server's one storage; the server sets it when it makes or replaces the
// storage. A caller keeps the storage it got alive while it uses it.
std::shared_ptr<TCRVServerSettingsStorage> ServerSettings();
void SetServerSettings(std::shared_ptr<TCRVServerSettingsStorage> storage);

}  // namespace cv
