/*
 * Turns the server's settings object into an enciphered file and back, and brings what was read
 * into a usable state. A load deciphers into a wiping buffer and reads the properties from it;
 * InitializeSettings must follow, since it upgrades old records and fills the administrator's key
 * that databases and the backup account borrow. A save runs the other way in three steps: stamp,
 * serialise, encipher. Header and key are shared by both directions and travel as a pair. The
 * methods take no lock on their own, so callers hold the storage lock around them. One shared slot
 * at the end hands the current storage to the whole process.
 */
#include "common/model/server_settings_storage.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/cipher.h"
#include "common/passfile/kdf.h"
#include "common/passfile/object_stream.h"
#include "common/passfile/textcipher.h"
#include "platform/datetime.h"
#include "platform/numformat.h"
#include "platform/random.h"
#include "platform/safe_write.h"
#include "platform/text.h"

namespace cv {

namespace {

// A bit in a policy's InfoClasses; ConvertFromOld sets it in the default policy when the settings
// are at version 16 or below.
constexpr std::uint32_t kCertificateInfoClass = 0x800;

// 32 bytes from the CSPRNG as 64 lower-case hexadecimal digits.
SecureString NewSigningSecret() {
    TKey256 bytes;
    RandomBytes(bytes.span());
    static constexpr char kHex[] = "0123456789abcdef";
    SecureString text;
    for (const std::uint8_t b : bytes.span()) {
        // High half first, so the byte 0x3F becomes "3f".
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

// InitializeSettings takes a database key of nothing but zero bytes to mean that no key was set
// yet.
bool IsZeroKey(const TKey256& key) noexcept {
    return std::all_of(key.data(), key.data() + key.size(), [](std::uint8_t b) { return b == 0; });
}

// In "fingerprint=word" lines, a word with the modify right gets the insert
// right; unreadable words count as 0 and stay as they are.
void AddInsertToModify(std::vector<std::string>& lines) {
    for (std::string& line : lines) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::int64_t word = 0;
        if (!TryStrToInt64(std::string_view(line).substr(eq + 1), word)) {
            continue;
        }
        // Keeps the low 32 bits, so a word written signed or unsigned gives the same rights: "-1"
        // and "4294967295" both become 0xFFFFFFFF.
        const auto rights = static_cast<std::uint32_t>(word);
        if ((rights & arModify) != 0) {
            // Cuts the line back to "fingerprint=" before the new word goes on. The word is
            // written as a signed 32-bit number, so rights with the top bit set come out negative.
            line.resize(eq + 1);
            line += std::to_string(static_cast<std::int32_t>(rights | arInsert));
        }
    }
}

}  // namespace

std::optional<SecureString> GivenInitialAdminPassword(std::string_view configured) {
    if (!configured.empty()) {
        return SecureString(configured);
    }
    // A variable that is set but empty counts as not given, like an empty configured value, so an
    // empty password is not handed back from here.
    if (const char* env = std::getenv("CV_INITIAL_ADMIN_PASSWORD"); env != nullptr && *env != 0) {
        return SecureString(env);
    }
    return std::nullopt;
}

SecureString RandomInitialAdminPassword() {
    // 62 characters, picked 20 times, give about 119 bits when the draws are even. Letters and
    // digits alone can be typed or pasted without quoting.
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    SecureString password;
    for (int i = 0; i < 20; ++i) {
        password += kAlphabet[RandomBelow(static_cast<std::uint32_t>(kAlphabet.size()))];
    }
    return password;
}

std::filesystem::path WriteInitialAdminPasswordFile(const SecureString& password,
                                                    const std::filesystem::path& dataDir) {
    // On a first start the data folder may not exist yet, and the file needs it.
    EnsureDirectory(dataDir);
    const std::filesystem::path file = dataDir / kInitialAdminPasswordFile;
    // The copy with the line end is also a SecureString, so the password does not pass through an
    // ordinary string. Whoever reads the file must drop the final newline.
    SecureString content = password;
    content += '\n';
    SafeWriteFile(file, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()},
                  0600);
    return file;
}

SecureString MakeInitialAdminPassword(std::string_view configured,
                                      const std::filesystem::path& dataDir,
                                      std::filesystem::path* writtenTo) {
    // A given password is not written to disk, and writtenTo keeps its old value; a caller can
    // tell from that whether a file was made.
    if (auto given = GivenInitialAdminPassword(configured)) {
        return std::move(*given);
    }
    SecureString password = RandomInitialAdminPassword();
    // Written before the password is returned: if the write raises, no account gets a password
    // that nobody can look up.
    const std::filesystem::path file = WriteInitialAdminPasswordFile(password, dataDir);
    if (writtenTo != nullptr) {
        *writtenTo = file;
    }
    return password;
}

// ---- TCRVServerSettingsStorage ----

const TClassInfo& TCRVServerSettingsStorage::StaticClassInfo() {
    using S = TCRVServerSettingsStorage;
    // Texts held in wiping storage.
    const auto text = [](SecureString S::*field) {
        // The getter returns a view into the field, valid until the field changes; the setter
        // copies the text into the field.
        return std::make_pair([field](const S& s) -> std::string_view { return s.*field; },
                              [field](S& s, std::string_view v) { SetText(s.*field, v); });
    };
    const auto [adPasswordGet, adPasswordSet] = text(&S::ADPassword);
    const auto [keyPasswordGet, keyPasswordSet] = text(&S::SSLKeyFilePassword);
    const auto [restPasswordGet, restPasswordSet] = text(&S::SSLKeyFilePasswordREST);
    const auto [jwtGet, jwtSet] = text(&S::JWTSecret);
    // Built on the first call and shared by all objects. Stored, Default and TypeName apply to the
    // property named just before them. A value equal to its Default is left out of the file, so a
    // Default and the field's initial value in the class belong together: if one changes alone, an
    // absent property is read back as something else.
    static const TClassInfo info =
        TClassBuilder<S>("TCRVServerSettingsStorage")
            .String("AdminLogin", &S::AdminLogin)
            .Stored(false)
            .String("AdminPassword", &S::GetAdminPassword, &S::SetAdminPassword)
            .Stored(false)
            .Collection("FileObjects", &S::FFileObjects)
            .TypeName("TCRVFileObjects")
            .Collection("Users", &S::FUsers)
            .TypeName("TCRVUserObjects")
            .Collection("Groups", &S::FGroups)
            .TypeName("TCRVGroupObjects")
            .Collection("Policies", &S::FPolicies)
            .TypeName("TCRVPolicyObjects")
            .Object("SMTPSettings", &S::FSMTPSettings)
            .Collection("Alerts", &S::FAlerts)
            .TypeName("TCRVAlertObjects")
            .Integer("AlertCount", &S::AlertCount)
            .String("ADServer", &S::ADServer)
            .Stored(false)
            .String("ADUserName", &S::ADUserName)
            .Stored(false)
            .String("ADPassword", adPasswordGet, adPasswordSet)
            .Stored(false)
            .Integer("ADSyncAction", &S::ADSyncAction)
            .Integer("AzureSyncAction", &S::AzureSyncAction)
            .Integer("OidcSyncAction", &S::OidcSyncAction)
            .String("SSLKeyFilePassword", keyPasswordGet, keyPasswordSet)
            .String("SSLKeyFilePasswordREST", restPasswordGet, restPasswordSet)
            .Bool("UseCredentials", &S::UseCredentials)
            .Default(true)
            .Bool("UseSingleSignOn", &S::UseSingleSignOn)
            .Default(false)
            .Integer("FailedLogins", &S::FailedLogins)
            .Default(10)
            .Bool("TwoFactorEnabled", &S::TwoFactorEnabled)
            .Default(false)
            .Integer("TwoFactorMode", &S::TwoFactorMode)
            .Default(0)
            .Integer("TwoFactorTokenExpiry", &S::TwoFactorTokenExpiry)
            .Default(480)
            .Integer("TwoFactorCodeExpiry", &S::TwoFactorCodeExpiry)
            .Default(10)
            .Bool("SupportWindows", &S::SupportWindows)
            .Default(true)
            .Bool("SupportWindowsCE", &S::SupportWindowsCE)
            .Default(true)
            .Bool("SupportMobile", &S::SupportMobile)
            .Default(true)
            .Bool("SupportAndroid", &S::SupportAndroid)
            .Default(true)
            .Bool("SupportIOS", &S::SupportIOS)
            .Default(true)
            .Bool("SupportMacOS", &S::SupportMacOS)
            .Default(true)
            .Bool("SupportWebClient", &S::SupportWebClient)
            .Default(false)
            .Integer("LockEntryTimeout", &S::LockEntryTimeout)
            .Default(5)
            .Integer("Version", &S::Version)
            .Bool("AutoCreatePrivateDB", &S::AutoCreatePrivateDB)
            .Default(false)
            .Bool("AutoDeletePrivateDB", &S::AutoDeletePrivateDB)
            .Default(false)
            .String("JWTSecret", jwtGet, jwtSet)
            .Collection("AzureTenants", &S::FAzureTenants)
            .TypeName("TAzureTenants")
            .DateTime("LastModified", &S::LastModified)
            .Bool("UseAzureTokens", &S::UseAzureTokens)
            .Default(true)
            .Bool("UseOidcTokens", &S::UseOidcTokens)
            .Default(true)
            .Collection("OidcProviders", &S::FOidcProviders)
            .TypeName("TOidcProviders")
            .Integer("AuthDelta", &S::AuthDelta)
            .Default(3)
            .Build();
    return info;
}

// The new signing secret holds until a stream that carries JWTSecret replaces it. The backup
// account exists from here on, so BackupClient() is not null even before InitializeSettings gives
// it a name and key.
TCRVServerSettingsStorage::TCRVServerSettingsStorage()
    : JWTSecret(NewSigningSecret()), FBackupClient(std::make_shared<TCRVUserObject>()) {
    FSMTPSettings.SetSMTPPort(25);
    FSMTPSettings.SetSSLVersion(3);
}

TCRVServerSettingsStorage::~TCRVServerSettingsStorage() = default;

// The field holds the EncryptText form. An empty password bypasses the cipher both here and in the
// setter, so "not set" stays an empty string.
std::string TCRVServerSettingsStorage::GetAdminPassword() const {
    return FAdminPassword.empty() ? std::string() : DecryptText(FAdminPassword);
}

void TCRVServerSettingsStorage::SetAdminPassword(std::string_view value) {
    FAdminPassword = value.empty() ? std::string() : EncryptText(value);
}

// ---- persistence ----

void TCRVServerSettingsStorage::LoadFromFile(const std::filesystem::path& fileName) {
    // Kept even when the file is missing: InitializeSettings uses its folder for the initial
    // password file.
    FFileName = fileName;
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) {
        return;
    }
    FileStream file(fileName, FileStream::Mode::OpenRead);
    LoadFromStream(file);
}

void TCRVServerSettingsStorage::LoadFromStream(Stream& stream) {
    MemoryStream plain;  // wipes itself on every way out
    // Header and key are worked out in locals, so an error while deciphering leaves the members
    // with their former pair.
    TEncryptHeader header;
    TKey256 key;
    if (ReadEncryptHeader(stream, header)) {
        key = EncryptHeaderKey(header);
        CryptByHeader(stream, plain, header, key, false);
    } else {
        // The oldest form: no header, AES-128 under a key of its own. The
        // empty header kept makes the next save write the current form.
        CryptStreamECB(stream, plain, OldestSettingsKey().span(), false);
    }
    // Header and key change together, so a later save never pairs one
    // file's header with another's key.
    FHeader = header;
    FKey = key;
    // Deciphering left the position at the end of the buffer; reading starts at the front.
    plain.SetPosition(0);
    // Its texts are served in XML lists: a damaged byte must not get there.
    ReadObjectStream(plain, *this, kObjectStreamMaxDepth, TTextCheck::Xml10);
}

void TCRVServerSettingsStorage::SaveToStream(Stream& stream) {
    // The stamp comes first because WritePlain serialises LastModified and EncipherPlain needs a
    // signed header with its key.
    StampForSave();
    MemoryStream plain;
    WritePlain(plain);
    EncipherPlain(plain, stream, FHeader, FKey);
}

void TCRVServerSettingsStorage::StampForSave() {
    LastModified = Now();
    if (!FHeader.HasSignature()) {
        // A copy is filled, so if InitEncryptHeader raises, FHeader stays unsigned and the next
        // save tries again. Once signed, header and key are reused by later saves.
        TEncryptHeader header = FHeader;
        FKey = InitEncryptHeader(header);
        FHeader = header;
    }
}

void TCRVServerSettingsStorage::WritePlain(MemoryStream& plain) const {
    // An eighth is added for growth: after a form of 80000 bytes, 90000 are reserved. Before the
    // first save the hint is 0 and the buffer simply grows.
    const std::size_t last = FLastPlainSize;
    plain.Reserve(last + last / 8);
    WriteObjectStream(plain, *this);
    // Several savers may get here together under the shared lock, hence the atomic; whichever size
    // is stored last will do, as it is just a hint.
    FLastPlainSize = plain.Bytes().size();
}

void TCRVServerSettingsStorage::EncipherPlain(MemoryStream& plain, Stream& stream,
                                              const TEncryptHeader& header, const TKey256& key) {
    // The enciphered form is as long as the plain one, plus the header, the
    // chaining block and the last block.
    if (auto* memory = dynamic_cast<MemoryStream*>(&stream)) {
        // The current position counts too, as the stream may already hold data: at position 1000
        // with 80000 plain bytes, 81256 are reserved.
        memory->Reserve(static_cast<std::size_t>(stream.Position()) + plain.Bytes().size() + 256);
    }
    // The header goes out unenciphered, since a load must read it before it can work out the key.
    stream.WriteBuffer(header.ToBytes());
    plain.SetPosition(0);
    CryptByHeader(plain, stream, header, key, true);
}

// FFileName is not changed, so a save to another path leaves FileName() at the file that was
// loaded.
void TCRVServerSettingsStorage::SaveToFile(const std::filesystem::path& fileName) {
    SafeWriteFile(
        fileName, [this](Stream& stream) { SaveToStream(stream); }, 0600);
}

// ---- set-up and conversion ----

void TCRVServerSettingsStorage::InitializeSettings(
    const std::function<SecureString()>& initialPassword) {
    // Must run first: it can give the administrator a key and pass hash from an old stored
    // password, and both are copied further down.
    ConvertFromOld();

    // Looked up by identifier, so an administrator with another login name is found and no second
    // one is made.
    std::shared_ptr<TCRVUserObject> admin = FUsers.FindByID(AdminUserID);
    if (admin == nullptr) {
        // The callback decides when there is one. Otherwise a random password's file lands beside
        // the settings: "Data/crv_srv.cfg" leads to the folder "Data".
        const SecureString password =
            initialPassword
                ? initialPassword()
                : MakeInitialAdminPassword(
                      {}, FFileName.empty() ? std::filesystem::path(".") : FFileName.parent_path());
        TCRVUserObject& user = FUsers.Add();
        user.SetID(AdminUserID);
        user.SetName(kAdminLoginName);
        // Key and pass hash come from the same password and have to change together.
        user.SetKey(DeriveFileKey(password, nullptr, kdfLMD, {}, kDefaultKDFIterations));
        user.SetPassHash(PassHashOf(password));
        user.SetAuthMode(amPassword);
        // Add returned a reference, but the code below needs the shared pointer; the new account
        // is the last item.
        admin = FUsers.Item(FUsers.Count() - 1);
    }
    // Repeated at each call, whatever the file says, so stored settings cannot leave the built-in
    // administrator disabled or without its role.
    admin->SetDisabled(false);
    admin->SetWinAuth(false);
    admin->SetServerRoles(admin->ServerRoles() | srSuperAdmin);
    FAdminKey = admin->Key();
    FAdminHash.assign(admin->PassHash().begin(), admin->PassHash().end());

    for (TCRVFileObject& file : FFileObjects) {
        if (IsZeroKey(file.Key())) {
            file.SetKey(FAdminKey);
        }
    }

    FBackupClient->SetName(kBackupUserName);
    FBackupClient->SetID(kBackupUserID);
    FBackupClient->SetKey(FAdminKey);
    FBackupClient->SetPassHash(FAdminHash);
    FBackupClient->SetDisabled(false);

    // Runs backwards because Delete moves later items down. With three groups i takes 2, 1, 0;
    // with none the body is not entered.
    for (std::size_t i = FGroups.Count(); i-- > 0;) {
        if (FGroups[i].IsAdminGroup()) {
            FGroups.Delete(i);
        }
    }
    DeleteOldTokens();
}

// Updates the copies kept here and the backup account. The administrator's own record in Users is
// not touched, so the caller changes that itself.
void TCRVServerSettingsStorage::SetAdminCredentials(const TKey256& key, std::string_view hash) {
    FAdminKey = key;
    FAdminHash.assign(hash.begin(), hash.end());
    FBackupClient->SetKey(FAdminKey);
    FBackupClient->SetPassHash(FAdminHash);
}

void TCRVServerSettingsStorage::ConvertFromOld() {
    // AuthMode 0 (no sign-in way at all) is a choice in the current format;
    // only files of older versions meant "not set" by it.
    const bool oldFormat = Version < kSettingsVersion;
    // Apart from the AuthMode step, this runs for current settings too; each step leaves an
    // account that is already converted as it is.
    for (TCRVUserObject& user : FUsers) {
        if (user.PassHash().empty() && !user.StoredPassword().empty()) {
            const SecureString password(user.GetPassword());
            // A stored password that decodes to nothing is skipped; the account stays without a
            // pass hash instead of getting the hash of an empty text.
            if (!password.empty()) {
                user.SetPassHash(PassHashOf(password));
                user.SetKey(DeriveFileKey(password, nullptr, kdfLMD, {}, kDefaultKDFIterations));
            }
        }
        if (user.CanAccessPanel()) {
            user.SetServerRoles(user.ServerRoles() | srDBAdmin);
        }
        std::vector<std::string>& memberOf = user.MemberOfGroups();
        const auto oldAdmins = std::remove_if(memberOf.begin(), memberOf.end(), [](const auto& id) {
            return SameText(id, kOldAdminGroupID);
        });
        // The server role is granted just to those who were listed in the old group; the entry
        // then goes, its membership now being expressed by the role.
        if (oldAdmins != memberOf.end()) {
            memberOf.erase(oldAdmins, memberOf.end());
            user.SetServerRoles(user.ServerRoles() | srServerAdmin);
        }
        // The old flag is cleared once it is carried over; left set, it would undo a later choice
        // of mode at the next load.
        if (user.TwoFactorDisabled()) {
            user.SetTwoFactorMode(tfmNone);
            user.SetTwoFactorDisabled(false);
        }
        if (oldFormat && user.AuthMode() == 0) {
            user.SetAuthMode(user.WinAuth() ? amWindows | amSingleSignOn : amPassword);
        }
    }
    for (TCRVGroupObject& group : FGroups) {
        if (oldFormat && group.AuthMode() == 0) {
            group.SetAuthMode(group.AdsSync() ? amWindows | amSingleSignOn : amPassword);
        }
    }

    // The policy is applied to the stored grants once, on the way from an
    // older version. At use time it is applied anyway; applying it at every
    // load would take away for good what the policy denies today.
    if (!oldFormat) {
        return;
    }
    const std::shared_ptr<TCRVPolicyObject> policy = DefaultPolicy();
    for (TCRVFileObject& file : FFileObjects) {
        TCRVAccessUsers& permissions = file.AccessUsers();
        for (std::size_t i = 0; i < permissions.Count(); ++i) {
            permissions[i].Attr = policy->ModifyAttr(permissions[i].Attr);
        }
    }
    // Versions climb in steps: 12 becomes 15 here and 17 below, while 14 to 16 take just the last
    // step. A new object starts at 0 and passes through both.
    if (Version < 14) {
        Version = 15;
        for (TCRVFileObject& file : FFileObjects) {
            TCRVAccessUsers& permissions = file.AccessUsers();
            for (std::size_t i = 0; i < permissions.Count(); ++i) {
                TCRVAccessRights& permission = permissions[i];
                // Opening a database is a right of its own from here on, so whoever could read
                // gets it and keeps access.
                if ((permission.Attr & arRead) != 0) {
                    permission.Attr |= arOpenDatabase;
                }
                AddInsertToModify(permission.ItemAllowRights);
                // The deny list is widened as well, so that someone denied modifying is also
                // denied inserting.
                AddInsertToModify(permission.ItemDenyRights);
            }
        }
    }
    if (Version <= 16) {
        Version = kSettingsVersion;
        policy->SetInfoClasses(policy->InfoClasses() | kCertificateInfoClass);
    }
}

void TCRVServerSettingsStorage::DeleteOldTokens() {
    const TDateTime now = Now();
    // TDateTime counts days, so hours are divided by 24: 480 hours are 20 days. A token exactly
    // that old stays; it goes once it is older.
    const double lifetime = TwoFactorTokenExpiry / 24.0;
    for (TCRVUserObject& user : FUsers) {
        TCRVTwoFactorDeviceTokens& tokens = user.TwoFactorTokens();
        for (std::size_t i = tokens.Count(); i-- > 0;) {
            if (now > tokens[i].Created() + lifetime) {
                tokens.Delete(i);
            }
        }
    }
}

// ---- locking and state ----

void TCRVServerSettingsStorage::Lock() {
    // On a timeout nothing is held, so the caller must not unlock. Standard guards fit this: when
    // lock() raises in their constructor, their destructor does not run.
    if (!FLock.try_lock_for(kLockTimeout)) {
        throw ELockTimeout("settings storage");
    }
}

void TCRVServerSettingsStorage::Unlock() {
    // Must be called by the thread that locked, as the standard mutex demands.
    FLock.unlock();
}

void TCRVServerSettingsStorage::LockShared() {
    // Readers hold this side by side. A thread that already holds either form must not ask again.
    if (!FLock.try_lock_shared_for(kLockTimeout)) {
        throw ELockTimeout("settings storage");
    }
}

void TCRVServerSettingsStorage::UnlockShared() {
    FLock.unlock_shared();
}

// Walks Users without locking, so the caller holds at least the shared lock.
std::int32_t TCRVServerSettingsStorage::GetConnectedCount() const {
    return static_cast<std::int32_t>(std::count_if(
        FUsers.begin(), FUsers.end(),
        [](const TCRVUserObject& user) { return user.Connected() && !user.ControlPanel(); }));
}

// ---- the process-wide storage ----

namespace {

// Made on first use, so it is ready even for code that runs during static initialisation.
std::mutex& ServerSettingsLock() {
    static std::mutex lock;
    return lock;
}

// The reference is to be used just while ServerSettingsLock is held. The slot is null until
// SetServerSettings fills it.
std::shared_ptr<TCRVServerSettingsStorage>& ServerSettingsSlot() {
    static std::shared_ptr<TCRVServerSettingsStorage> storage;
    return storage;
}

}  // namespace

std::shared_ptr<TCRVServerSettingsStorage> ServerSettings() {
    const std::lock_guard guard(ServerSettingsLock());
    // The copy is made before the guard lets go, so a replacement at the same moment cannot free
    // the storage under the caller.
    return ServerSettingsSlot();
}

void SetServerSettings(std::shared_ptr<TCRVServerSettingsStorage> storage) {
    const std::lock_guard guard(ServerSettingsLock());
    // After the swap the parameter holds the former storage, which is released after the guard;
    // its destructor, if this was the last owner, does not run under the lock.
    ServerSettingsSlot().swap(storage);
}

}  // namespace cv
