/*
 * Follows the server's settings storage from first setup to saving over an existing file: the
 * accounts it creates, the properties it writes, the enciphered container and the migration of an
 * older file. The tests load a file first and call InitializeSettings second; after both steps the
 * accounts, groups and rights are those of version 17, and a save makes that permanent. Most
 * comparisons use the plain object stream from Body, since the file itself is enciphered. Fill
 * supplies a storage with content in every collection, and Version13File builds the older form by
 * hand.
 */
#include "common/model/server_settings_storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/model/policy_container.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/kdf.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/settings_container.h"
#include "platform/safe_write.h"
#include "support/temp_folder.h"

namespace cv::server_settings_storage_test {
namespace {

using test::ReadTextFile;
using test::TempFolder;

// A function and not a string, because InitializeSettings asks for the password only when it has
// to create the administrator.
const auto kPassword = [] { return SecureString("initial-pw"); };

// Gives the stored form without header or cipher, so storages can be compared byte by byte and
// searched for single properties.
std::vector<std::uint8_t> Body(const TPersistent& object) {
    MemoryStream stream;
    WriteObjectStream(stream, object);
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

TEST(SettingsStorage, NewStorageInitialised) {
    TCRVServerSettingsStorage storage;
    EXPECT_EQ(storage.JWTSecret.size(), 64u);
    // The second, temporary storage shows that the secret is made anew for each object and is not
    // a constant.
    EXPECT_NE(storage.JWTSecret, TCRVServerSettingsStorage().JWTSecret);
    EXPECT_EQ(storage.SMTPSettings().SMTPPort(), 25);
    EXPECT_EQ(storage.SMTPSettings().SSLVersion(), 3);
    EXPECT_EQ(storage.FailedLogins, 3);

    storage.InitializeSettings(kPassword);
    EXPECT_EQ(storage.Version, 17);
    ASSERT_EQ(storage.Users().Count(), 1u);
    ASSERT_EQ(storage.Policies().Count(), 1u);
    const TCRVUserObject& admin = storage.Users()[0];
    EXPECT_EQ(admin.ID(), AdminUserID);
    EXPECT_EQ(admin.Name(), "admin");
    EXPECT_EQ(admin.ServerRoles(), 1u);
    EXPECT_EQ(admin.AuthMode(), amPassword);
    EXPECT_FALSE(admin.MustChangePass());
    EXPECT_TRUE(admin.CheckPassHash(PassHashOf("initial-pw")));
    // With the same password and parameters the derivation gives the same key, so the test can
    // repeat it and compare.
    EXPECT_TRUE(SameKey(admin.Key(), DeriveFileKey("initial-pw", nullptr, kdfLMD, {}, 4096)));
    EXPECT_TRUE(SameKey(storage.AdminKey(), admin.Key()));
    EXPECT_EQ(storage.AdminHash(), PassHashOf("initial-pw"));

    const TCRVUserObject& backup = *storage.BackupClient();
    EXPECT_EQ(backup.Name(), "BackupService");
    EXPECT_EQ(backup.ID(), kBackupUserID);
    EXPECT_TRUE(SameKey(backup.Key(), storage.AdminKey()));
    EXPECT_TRUE(backup.CheckPassHash(PassHashOf("initial-pw")));
    // The backup account is kept apart from the ordinary users: a search by name does not find it,
    // and the count above stays at 1.
    EXPECT_EQ(storage.Users().FindByName("BackupService"), nullptr);

    // A second run finds the administrator and makes nothing new.
    storage.Users()[0].SetDisabled(true);
    // The function throws if it is called, which shows that an existing administrator needs no
    // password. The run also enables the administrator that was just disabled.
    storage.InitializeSettings([]() -> SecureString { throw Exception("not asked"); });
    EXPECT_EQ(storage.Users().Count(), 1u);
    EXPECT_FALSE(storage.Users()[0].Disabled());
}

TEST(SettingsStorage, InitialAdministratorPassword) {
    TempFolder folder;
    std::filesystem::path written;
    // The sources are tried in order: the configured password, then the environment variable, and
    // only then a newly made one that is written to a file. The path must stay empty for the first
    // two.
    EXPECT_EQ(MakeInitialAdminPassword("configured", folder.Path(), &written), "configured");
    ::setenv("CV_INITIAL_ADMIN_PASSWORD", "from-env", 1);
    EXPECT_EQ(MakeInitialAdminPassword("", folder.Path(), &written), "from-env");
    ::unsetenv("CV_INITIAL_ADMIN_PASSWORD");
    EXPECT_TRUE(written.empty());

    // The Data folder does not exist yet, so the call has to create it before it can write the
    // file.
    const SecureString made = MakeInitialAdminPassword("", folder / "Data", &written);
    EXPECT_EQ(made.size(), 20u);
    EXPECT_EQ(written, folder / "Data" / "initial-admin-password");
    // The file ends with a line feed that is not part of the password; whoever reads it back has
    // to strip it.
    EXPECT_EQ(ReadTextFile(written), std::string(made) + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(written.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second call in the same folder makes a new password and does not take up the one in the
    // existing file.
    EXPECT_NE(MakeInitialAdminPassword("", folder / "Data"), made);
}

TEST(SettingsStorage, WrittenOnlyWhenNotDefault) {
    TCRVServerSettingsStorage storage;
    // Searches the body for a property as it is stored: a length byte, the name, then the given
    // value bytes. FailedLogins with 3 is 0x0C, twelve letters, 0x02, 0x03. The length byte keeps
    // a name from matching the end of a longer one, and an empty value asks only whether the name
    // is there.
    const auto has = [&](std::string_view name, std::vector<std::uint8_t> value) {
        std::vector<std::uint8_t> want{static_cast<std::uint8_t>(name.size())};
        want.insert(want.end(), name.begin(), name.end());
        want.insert(want.end(), value.begin(), value.end());
        const auto body = Body(storage);
        return std::search(body.begin(), body.end(), want.begin(), want.end()) != body.end();
    };
    EXPECT_FALSE(has("UseCredentials", {}));
    EXPECT_TRUE(has("FailedLogins", {0x02, 0x03}));  // 3 differs from the declared 10
    // Version and AlertCount are written even when they are 0, and Users even when the collection
    // is empty.
    EXPECT_TRUE(has("Version", {0x02, 0x00}));
    EXPECT_TRUE(has("AlertCount", {0x02, 0x00}));
    EXPECT_TRUE(has("Users", {0x0E, 0x00}));
    EXPECT_FALSE(has("AdminLogin", {}));
    storage.UseCredentials = false;
    storage.FailedLogins = 10;
    storage.AdminLogin = "old";
    EXPECT_TRUE(has("UseCredentials", {0x08}));
    EXPECT_FALSE(has("FailedLogins", {}));
    EXPECT_FALSE(has("AdminLogin", {}));

    MemoryStream file;
    storage.SaveToStream(file);
    // Saving leaves the position behind the last byte; without going back, the load would find
    // nothing to read.
    file.SetPosition(0);
    TCRVServerSettingsStorage back;
    back.LoadFromStream(file);
    EXPECT_FALSE(back.UseCredentials);
    EXPECT_EQ(back.FailedLogins, 3);  // 10 is not written and reads back as 3
}

// One of every collection and a change of every setting.
void Fill(TCRVServerSettingsStorage& s) {
    TCRVFileObject& file = s.FileObjects().Add();
    file.SetName("Finance");
    // Larger than 2147483647, so the size only survives if it is stored in more than 32 bits.
    file.SetSize(3'000'000'000);
    file.SetLogAccess(true);
    TKey256 key;
    key[5] = 9;
    // The byte set at index 5 is looked up again after loading, so a key that was lost or shifted
    // is noticed.
    file.SetKey(key);
    TCRVAccessRights& permission = file.AccessUsers().Add();
    permission.UserID = "U1";
    permission.ItemAllowRights = {"FP=2"};
    permission.ExpiryDate = 46000.5;

    TCRVUserObject& user = s.Users().Add();
    user.SetName("jdoe");
    user.SetPassHash(PassHashOf("x"));
    user.MemberOfGroups() = {"G1"};
    user.SetServerRoles(0x48);
    user.SetTwoFactorSecret("JBFHX9CSUMMI2IFV");
    user.SetTwoFactorSecretActivated(true);
    user.SetTwoFactorMode(tfmTotp);
    // The last three bytes are one character in UTF-8, so the text must pass through without being
    // recoded.
    user.TwoFactorTokens().AddToken("device", "phone \xE2\x82\xAC");
    user.SetFido2CredentialId("cred");

    TCRVGroupObject& group = s.Groups().Add();
    group.SetName("Sales");
    group.Admins() = {"U1", "U2"};
    group.SetAdsSync(true);

    TCRVPolicyObject& policy = s.Policies().Add();
    policy.SetValue(TPolicyValue::AllowPrint, TVariant(false));
    policy.SetValue(TPolicyValue::PolicyForce, TVariant());  // unset, though set when new
    policy.SetValue(TPolicyValue::AllowRead, TVariant("true"));
    policy.SetValue(TPolicyValue::PolicyMinLength, TVariant(std::int32_t{14}));
    policy.SetTimeServer("time.example.org");
    policy.SetAccessLimitHours(48);

    s.SMTPSettings().SetSMTPServer("mail.example.org");
    s.SMTPSettings().SetSMTPPassword("smtp-secret");
    s.SMTPSettings().SetUseSSL(true);

    TCRVAlertObject& alert = s.Alerts().Add();
    alert.SetAlertType(4);
    alert.Recipients() = {"a@example.org"};
    alert.SelectedEntries().Add().SetID("E1");

    TAzureTenant& tenant = s.AzureTenants().Add();
    tenant.SetTenantId("T1");
    tenant.SetClientSecret("tenant-secret");
    tenant.SetLastAccessed(45678.25);

    TOidcProvider& provider = s.OidcProviders().Add();
    provider.FDisplayName = "Okta";
    provider.FScopes = {"openid"};
    provider.FResponseTypes = 1;

    // A setting added to the storage belongs in this list with a value other than its default. A
    // default may not be written at all, and the round trip would then pass without testing it.
    s.AlertCount = 2;
    s.ADSyncAction = dsaDisable;
    s.AzureSyncAction = dsaDelete;
    s.OidcSyncAction = dsaDisable;
    s.SSLKeyFilePassword = "k1";
    s.SSLKeyFilePasswordREST = "k2";
    s.UseCredentials = false;
    s.UseSingleSignOn = true;
    s.FailedLogins = 4;
    s.TwoFactorEnabled = true;
    s.TwoFactorMode = tfsFido2;
    s.TwoFactorTokenExpiry = 24;
    s.TwoFactorCodeExpiry = 5;
    s.SupportWindows = s.SupportWindowsCE = s.SupportMobile = false;
    s.SupportAndroid = s.SupportIOS = s.SupportMacOS = false;
    s.SupportWebClient = true;
    s.LockEntryTimeout = 15;
    s.Version = 17;
    s.AutoCreatePrivateDB = s.AutoDeletePrivateDB = true;
    s.UseAzureTokens = s.UseOidcTokens = false;
    s.AuthDelta = 1;
}

TEST(SettingsStorage, EveryCollectionAndSettingRoundTrips) {
    TCRVServerSettingsStorage storage;
    Fill(storage);
    MemoryStream file;
    storage.SaveToStream(file);
    EXPECT_GT(storage.LastModified, 40000.0);
    // Saving supplies the header: even a storage loaded from a file without one has a signature
    // after its next save, as the migration test shows.
    EXPECT_TRUE(storage.Header().HasSignature());
    EXPECT_EQ(storage.Header().EncType, etAES_CBC);

    file.SetPosition(0);
    TCRVServerSettingsStorage back;
    back.LoadFromStream(file);
    // One comparison of the streams covers all stored properties; the checks that follow pin
    // single values or things outside the stream.
    EXPECT_EQ(Body(back), Body(storage));
    // The new storage began with a secret of its own, so equality means that the stored one
    // replaced it.
    EXPECT_EQ(back.JWTSecret, storage.JWTSecret);
    EXPECT_EQ(back.LastModified, storage.LastModified);
    EXPECT_EQ(back.Header(), storage.Header());
    EXPECT_TRUE(back.Policies()[0].Value(TPolicyValue::PolicyForce).IsNull());
    EXPECT_EQ(back.Policies()[0].Value(TPolicyValue::AllowPrint), TVariant(false));
    EXPECT_EQ(back.FileObjects()[0].Key()[5], 9);
    EXPECT_EQ(back.Users()[0].Key()[0], 0);  // only the built-in administrator's key travels
    EXPECT_EQ(back.SMTPSettings().SMTPPassword(), "smtp-secret");
    EXPECT_EQ(back.OidcProviders()[0].FScopes, std::vector<std::string>{"openid"});
    EXPECT_EQ(back.Users()[0].TwoFactorTokens()[0].Description(), "phone \xE2\x82\xAC");

    // The body is enciphered: none of the secrets appears in the file.
    const std::string_view bytes(reinterpret_cast<const char*>(file.Bytes().data()),
                                 file.Bytes().size());
    // TPF0 is the signature at the start of an object stream, so finding it would mean that the
    // body was written in the clear.
    for (const char* secret : {"smtp-secret", "tenant-secret", "JBFHX9CSUMMI2IFV", "TPF0"}) {
        EXPECT_EQ(bytes.find(secret), std::string_view::npos) << secret;
    }
}

TEST(SettingsStorage, DamagedFilesAreRefused) {
    TCRVServerSettingsStorage storage;
    MemoryStream file;
    storage.SaveToStream(file);
    // XOR with a mask other than zero changes the byte whatever it held before, so the damage is
    // certain.
    file.Bytes()[48] ^= 0x55;  // the first cipher block
    file.SetPosition(0);
    TCRVServerSettingsStorage back;
    EXPECT_THROW(back.LoadFromStream(file), Exception);

    // Keeps the 48 bytes ahead of the first cipher block and only two bytes of that block.
    MemoryStream truncated(file.Bytes().first(50));
    EXPECT_THROW(back.LoadFromStream(truncated), Exception);

    TempFolder folder;
    back.LoadFromFile(folder / "missing.cfg");  // nothing, no error
    EXPECT_EQ(back.Users().Count(), 0u);
    // The name is remembered even though there was no file to read.
    EXPECT_EQ(back.FileName(), folder / "missing.cfg");
}

TEST(SettingsStorage, ReceivedContainersAskingForCostlyKeysAreRefusedAtOnce) {
    // The server's data and the client policy as a mirror receives them, an
    // administrator sends the policy, or the console reads it back.
    TCRVServerSettingsStorage storage;
    TPolicyContainer policy;
    // Both containers are read through the same signature, so one loop can apply the same bytes
    // and the same time limit to each.
    const std::function<void(Stream&)> readers[] = {
        [&](Stream& s) { storage.LoadFromStream(s); },
        [&](Stream& s) { policy.LoadFromStream(s); },
    };
    TEncryptHeader header;
    header.Signature = kEncryptHeaderSignature;
    header.EncType = etAES_CBC;
    header.KDFType = kdfPBKDF2;
    // Ten million rounds would make the key derivation slow. The header is valid in its signature
    // and cipher, so the refusal has to come from this number.
    header.Iterations = 10'000'000;
    const auto head = header.ToBytes();
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    // The filler never has to decipher to anything. Its 64 bytes are four whole AES blocks, so the
    // length gives no reason of its own to refuse the input.
    bytes.resize(bytes.size() + 64, 0x5a);
    for (std::size_t i = 0; i < std::size(readers); ++i) {
        // A fresh stream for each reader, because reading moves the position.
        MemoryStream stream(bytes);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(readers[i](stream), EInvalidFileFormat) << i;
        // The exception alone could also come after the costly derivation; the time limit shows
        // that the header is refused before it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << i;
    }
}

// A file of version 13 as the older server wrote it: properties that are no
// longer stored, the old administrators group, no header.
std::vector<std::uint8_t> Version13File() {
    MemoryStream body;
    TObjectWriter w(body);
    const auto name = [&](std::string_view n) { w.WriteShortString(n); };
    w.WriteSignature();
    name("TCRVServerSettingsStorage");
    name("");
    // Each collection has the same frame: the type marker, then for each item a list begin, its
    // properties and a list end, and one more list end for the collection itself. An end too few
    // or too many shifts the meaning of all that follows.
    name("FileObjects");
    w.WriteValueType(TValueType::vaCollection);
    w.WriteListBegin();
    name("name");
    w.WriteString("Finance");
    name("AccessUsers");
    w.WriteValueType(TValueType::vaCollection);
    w.WriteListBegin();
    name("UserID");
    w.WriteString("U1");
    name("Attr");
    w.WriteInteger(0x101);  // read and print
    // A list of strings is stored under the property's name with .Strings added, as a plain list
    // without the collection marker.
    name("ItemAllowRights.Strings");
    w.WriteListBegin();
    w.WriteString("FP=2");
    w.WriteString("FP2=x");
    w.WriteListEnd();
    name("ItemDenyRights.Strings");
    w.WriteListBegin();
    w.WriteString("FP3=-2147483646");  // 0x80000002
    w.WriteListEnd();
    w.WriteListEnd();  // the permission
    w.WriteListEnd();  // AccessUsers
    w.WriteListEnd();  // the database object
    w.WriteListEnd();  // FileObjects
    name("Users");
    w.WriteValueType(TValueType::vaCollection);
    w.WriteListBegin();
    name("name");
    w.WriteString("jdoe");
    name("MemberOfGroups.Strings");
    w.WriteListBegin();
    // Membership in the old administrators group stands beside an ordinary one, so the migration
    // has to remove the first and keep the second.
    w.WriteString(kOldAdminGroupID);
    w.WriteString("G1");
    w.WriteListEnd();
    name("Password");
    w.WriteString("old-pw");
    name("WinAuth");
    w.WriteBoolean(true);
    name("CanAccessPanel");
    w.WriteBoolean(true);
    name("TwoFactorDisabled");
    w.WriteBoolean(true);
    w.WriteListEnd();
    w.WriteListEnd();
    name("Groups");
    w.WriteValueType(TValueType::vaCollection);
    // data() is used here as a C string, which requires the group id constant to end with a zero
    // byte.
    for (const char* id : {kOldAdminGroupID.data(), "G1", "G2"}) {
        w.WriteListBegin();
        name("ID");
        w.WriteString(id);
        // Compared as a view because two char pointers would be compared by address and not by
        // content.
        if (std::string_view(id) == "G1") {
            name("AdsSync");
            w.WriteBoolean(true);
        }
        w.WriteListEnd();
    }
    w.WriteListEnd();
    name("Policies");
    w.WriteValueType(TValueType::vaCollection);
    w.WriteListBegin();
    name("AllowPrint");
    w.WriteBoolean(false);
    name("InfoClasses");
    w.WriteInteger(0x7FF);
    w.WriteListEnd();
    w.WriteListEnd();
    name("AdminLogin");
    w.WriteString("admin");
    name("Version");
    w.WriteInteger(13);
    // The first end closes the storage's properties, the second the list of child components,
    // which has no entries.
    w.WriteListEnd();
    w.WriteListEnd();

    body.SetPosition(0);
    MemoryStream file;
    // The enciphered stream is the whole file, with no header ahead of it, so the loader has to
    // recognise the old form by that absence.
    CryptStreamECB(body, file, OldestSettingsKey().span(), true);
    return {file.Bytes().begin(), file.Bytes().end()};
}

TEST(SettingsStorage, Version13FileMigratesAndKeepsLaterGrants) {
    TempFolder folder;
    const std::filesystem::path path = folder / "crv_srv.cfg";
    const auto old = Version13File();
    SafeWriteFile(path, old);

    TCRVServerSettingsStorage storage;
    storage.LoadFromFile(path);
    EXPECT_FALSE(storage.Header().HasSignature());
    EXPECT_EQ(storage.AdminLogin, "admin");
    storage.InitializeSettings(kPassword);
    EXPECT_EQ(storage.Version, 17);

    const auto user = storage.Users().FindByName("jdoe");
    ASSERT_NE(user, nullptr);
    // The file holds no ServerRoles property. The value 6, bits 1 and 2, has to be derived from
    // the older properties of the user.
    EXPECT_EQ(user->ServerRoles(), 0x6u);
    EXPECT_EQ(user->MemberOfGroups(), std::vector<std::string>{"G1"});
    // The old TwoFactorDisabled switch is turned into a mode of none and then cleared.
    EXPECT_EQ(user->TwoFactorMode(), tfmNone);
    EXPECT_FALSE(user->TwoFactorDisabled());
    EXPECT_EQ(user->AuthMode(), amWindows | amSingleSignOn);
    // The plain password of the old file ends up as the hash and as the derived key, both made
    // from the same text.
    EXPECT_TRUE(user->CheckPassHash(PassHashOf("old-pw")));
    EXPECT_TRUE(SameKey(user->Key(), DeriveFileKey("old-pw", nullptr, kdfLMD, {}, 4096)));

    ASSERT_EQ(storage.Groups().Count(), 2u);  // the old administrators group is gone
    // For groups AdsSync decides the way to sign in: G1 had it and gets Windows with single
    // sign-on, while G2 did not and gets the password.
    EXPECT_EQ(storage.Groups().FindByID("G1")->AuthMode(), amWindows | amSingleSignOn);
    EXPECT_EQ(storage.Groups().FindByID("G2")->AuthMode(), amPassword);

    const auto policy = storage.DefaultPolicy();
    // The file held 0x7FF, eleven bits; the migration adds the twelfth, 0x800.
    EXPECT_EQ(policy->InfoClasses(), 0xFFFu);
    TCRVAccessRights& permission = storage.FileObjects()[0].AccessUsers()[0];
    // The stored 0x101 is first passed through the default policy, which denies printing, and then
    // gets the right to open the database. That is why arPrint is gone in the next check.
    EXPECT_EQ(permission.Attr, policy->ModifyAttr(0x101) | arOpenDatabase);
    EXPECT_EQ(permission.Attr & arPrint, 0u);
    // The migration adds the bit 4 to numeric rights, so 2 becomes 6, and leaves a value that is
    // not a number as it was.
    EXPECT_EQ(permission.ItemAllowRights, (std::vector<std::string>{"FP=6", "FP2=x"}));
    // The same step on a signed number: -2147483646 is 0x80000002, and with the bit 4 it becomes
    // 0x80000006, which is -2147483642.
    EXPECT_EQ(permission.ItemDenyRights, std::vector<std::string>{"FP3=-2147483642"});
    // The old file has no key for the database, so it takes over the administrator's.
    EXPECT_TRUE(SameKey(storage.FileObjects()[0].Key(), storage.AdminKey()));

    // A grant the policy denies today survives the next loads, and so does
    // an account or group left without any sign-in way.
    permission.Attr |= arPrint;
    user->SetAuthMode(0);
    storage.Groups().FindByID("G2")->SetAuthMode(0);
    storage.SaveToFile(path);
    EXPECT_TRUE(storage.Header().HasSignature());
    EXPECT_EQ(storage.Header().EncType, etAES_CBC);
    // Each round saves over the file it has just loaded, so damage done by one load would reach
    // the next. The migration has to depend on the stored version, as running it again would take
    // the print right away once more.
    for (int load = 0; load < 2; ++load) {
        TCRVServerSettingsStorage again;
        again.LoadFromFile(path);
        again.InitializeSettings(kPassword);
        EXPECT_NE(again.FileObjects()[0].AccessUsers()[0].Attr & arPrint, 0u);
        EXPECT_EQ(again.Users().FindByName("jdoe")->AuthMode(), 0u);
        EXPECT_EQ(again.Groups().FindByID("G2")->AuthMode(), 0u);
        // The user jdoe and the administrator created by the first run; later runs must not add
        // another.
        EXPECT_EQ(again.Users().Count(), 2u);
        again.SaveToFile(path);
    }
}

TEST(SettingsStorage, DeleteOldTokens) {
    TCRVServerSettingsStorage storage;
    storage.TwoFactorTokenExpiry = 24;
    TCRVUserObject& user = storage.Users().Add();
    // Token ages are counted in days, so 25.0 / 24 is 25 hours against a limit of 24. A margin of
    // one hour on both sides keeps the result independent of how long the test takes.
    user.TwoFactorTokens().AddToken("old", "")->SetCreated(Now() - 25.0 / 24);
    user.TwoFactorTokens().AddToken("recent", "")->SetCreated(Now() - 23.0 / 24);
    storage.DeleteOldTokens();
    ASSERT_EQ(user.TwoFactorTokens().Count(), 1u);
    EXPECT_EQ(user.TwoFactorTokens()[0].Value(), "recent");
}

TEST(SettingsStorage, ConnectedCount) {
    TCRVServerSettingsStorage storage;
    storage.Users().Add().SetConnected(true);
    TCRVUserObject& console = storage.Users().Add();
    console.SetConnected(true);
    console.SetControlPanel(true);
    storage.Users().Add();
    // Of the three users only the first counts: the second is connected as a control panel and the
    // third is not connected.
    EXPECT_EQ(storage.GetConnectedCount(), 1);
}

// Restores the file-size limit and the signal it raises.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit fails
        // with an error that the code under test can report.
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; with the hard limit unchanged, the destructor may raise
        // it again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first and the signal handler second, so the low limit is never in force
    // together with the default action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another test.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t previous_{};
};

TEST(SettingsStorage, AFailingWriteLeavesThePreviousFile) {
    TempFolder folder;
    const std::filesystem::path path = folder / "crv_srv.cfg";
    TCRVServerSettingsStorage storage;
    storage.InitializeSettings(kPassword);
    storage.SaveToFile(path);
    const std::string before = ReadTextFile(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The descriptions alone add 200 times 100 bytes, 20000 in all, far more than the 1024 bytes
    // of room left below.
    for (int i = 0; i < 200; ++i) {
        storage.Users().Add().SetDescription(std::string(100, 'd'));
    }
    {
        // The limit holds for all files the process writes, so it lives in a block of its own and
        // ends before the checks.
        const FileSizeLimit limit(before.size() + 1024);
        EXPECT_THROW(storage.SaveToFile(path), Exception);
    }
    EXPECT_EQ(ReadTextFile(path), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);  // no temporary file left behind
    TCRVServerSettingsStorage back;
    back.LoadFromFile(path);
    // The storage in memory now has 201 users, so a count of 1 shows that the file still holds the
    // earlier save.
    EXPECT_EQ(back.Users().Count(), 1u);
}

TEST(SettingsStorage, ProcessWideStorage) {
    // Needs a process in which no storage is installed, so any test that sets one has to clear it
    // again, as this one does.
    EXPECT_EQ(ServerSettings(), nullptr);
    auto storage = std::make_shared<TCRVServerSettingsStorage>();
    SetServerSettings(storage);
    EXPECT_EQ(ServerSettings(), storage);
    SetServerSettings(nullptr);
    EXPECT_EQ(ServerSettings(), nullptr);
    // After clearing, the test holds the only reference, so the process-wide holder kept no hidden
    // copy.
    EXPECT_EQ(storage.use_count(), 1);
}

}  // namespace
}  // namespace cv::server_settings_storage_test
