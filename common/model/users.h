#pragma once
// Accounts of the server: credentials (pass hash, stored password, the user
// key), roles, the address restriction, directory links, the second factor
// (authenticator codes, e-mailed codes, trusted devices, passkeys) and the
// state of the latest sign-in; their collection with the SCIM forms.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model/crv_items.h"
#include "common/model/device_tokens.h"
#include "common/model/fido2_authenticator.h"
#include "common/model/lazy_part.h"
#include "common/model/otpauth.h"
#include "common/passfile/access_rights.h"
#include "common/passfile/passfile_fwd.h"
#include "common/wire/server_roles.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/secure.h"

namespace cv {

struct TCSDataPacket;
class TCRVFileObject;

// The second factor an account asks for.
enum TTwoFactorMode : std::int32_t {
    tfmServerDefault = 0,  // the server's setting
    tfmNone = 1,
    tfmTotp = 2,
    tfmEmail = 3,
    tfmFido2 = 4,
};

// The second-factor check's outcomes that sign-in turns into its results.
class ETwoFactorBadCode : public Exception {
  public:
    using Exception::Exception;
};
// A code was given and is wrong (not merely missing); a sign-in counts it as
// a failed attempt, so codes cannot be guessed without limit.
class ETwoFactorWrongCode : public ETwoFactorBadCode {
  public:
    using ETwoFactorBadCode::ETwoFactorBadCode;
};
class ETwoFactorNotActivated : public Exception {
  public:
    using Exception::Exception;
};
class ETwoFactorFido2Registration : public Exception {
  public:
    using Exception::Exception;
};
class ETwoFactorFido2Assertion : public Exception {
  public:
    using Exception::Exception;
};

// The lower-case hexadecimal SHA-256 of the UTF-8 password.
std::string PassHashOf(std::string_view password);

class TCRVUserObject : public TCrvAdObject {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    static constexpr std::string_view kSchemaId = "urn:ietf:params:scim:schemas:core:2.0:User";
    static nlohmann::ordered_json ResourceType();
    static nlohmann::ordered_json Schema();

    TCRVUserObject();
    explicit TCRVUserObject(TIdFromXml tag);
    ~TCRVUserObject() override;

    // The directory-object copy, then the credentials, the address
    // restriction, the tokens, the second-factor secret and mode, the roles
    // and the directory names; not the activation flags, the codes, the
    // connection details, TelephoneMobile, PrivateDB or LockedFiles.
    void AssignTo(TCRVItem& dest) const override;

    // The object XML form, the pass hash and stored password included: the
    // form of the console's requests. Views sent to the console go through
    // TCRVUserObjects::SaveToXML, which leaves both out.
    void SaveToXML(pugi::xml_node node) const override;
    // As SaveToXML without "PassHash" and "Password".
    void SaveViewToXML(pugi::xml_node node) const;
    // Reads the object XML form. A missing "PassHash" or "Password" keeps the
    // stored value. A Boolean or number that does not convert raises
    // EConvertError; what was read before it stays.
    void LoadFromXML(const pugi::xml_node& node) override;
    // Also ends any sign-in state and second-factor ceremony the object held.
    void ResetForReload() override;

  private:
    static constexpr std::array<std::string_view, 22> kUserOwnXmlAttrs = {"FullName",
                                                                          "TelephoneMobile",
                                                                          "Upn",
                                                                          "Sam",
                                                                          "Password",
                                                                          "PassHash",
                                                                          "CurrentIP",
                                                                          "WinAuth",
                                                                          "NeedVerifyIP",
                                                                          "IP",
                                                                          "IPRangeLow",
                                                                          "IPRangeHigh",
                                                                          "CannotChangePass",
                                                                          "MustChangePass",
                                                                          "CurrentFiles",
                                                                          "ServerRoles",
                                                                          "PrivateDB",
                                                                          "AzureUpn",
                                                                          "AzureType",
                                                                          "TwoFactorMode",
                                                                          "CredId",
                                                                          "CredPk"};

  public:
    // The attributes LoadFromXML reads, and LoadFromXML itself on their
    // values taken with XmlAttrValues: for a list's reader that takes
    // attributes of its own from each element in the same pass.
    static constexpr auto kXmlAttrs = JoinXmlAttrNames(kAdObjectXmlAttrs, kUserOwnXmlAttrs);
    void ReadXml(const pugi::xml_node& node,
                 std::span<const TOptionalValue, kXmlAttrs.size()> values);

    nlohmann::ordered_json GetResourceType() const override { return ResourceType(); }
    std::string GetSchemaId() const override { return std::string(kSchemaId); }
    nlohmann::ordered_json GetSchema() const override { return Schema(); }
    // "id", "externalId", "userName", "displayName", "schemas".
    nlohmann::ordered_json GetScimObject() const override;
    // Takes "id", "externalId", "userName" and "displayName" when present.
    void SetScimObject(const nlohmann::json& object) override;

    // ---- Credentials.
    const std::string& FullName() const noexcept { return FFullName; }
    void SetFullName(std::string_view value) { FFullName = value; }
    const std::string& TelephoneMobile() const noexcept { return Rare().telephoneMobile; }
    void SetTelephoneMobile(std::string_view value) { PutRare(&RareTexts::telephoneMobile, value); }
    // The password in plain text (deciphered on every read); the empty text
    // stays empty either way.
    std::string GetPassword() const;
    void SetPassword(std::string_view value);
    // The stored, enciphered form.
    std::string_view StoredPassword() const noexcept { return Rare().password; }
    std::string_view PassHash() const noexcept { return FPassHash; }
    void SetPassHash(std::string_view value) { FPassHash.assign(value.begin(), value.end()); }
    // Compares a pass hash with the stored one in constant time; letter case
    // of the hexadecimal digits is ignored. False when none is stored.
    bool CheckPassHash(std::string_view hash) const noexcept;
    const TKey256& Key() const noexcept { return FKey; }
    void SetKey(const TKey256& value) noexcept { FKey = value; }

    bool NeedVerifyIP() const noexcept { return Seldom().needVerifyIP; }
    void SetNeedVerifyIP(bool value) { PutSeldom(&TSeldomState::needVerifyIP, value); }
    const std::string& IP() const noexcept { return Seldom().ip; }
    void SetIP(std::string_view value) { PutSeldom(&TSeldomState::ip, value); }
    const std::string& IPRangeLow() const noexcept { return Seldom().ipRangeLow; }
    void SetIPRangeLow(std::string_view value) { PutSeldom(&TSeldomState::ipRangeLow, value); }
    const std::string& IPRangeHigh() const noexcept { return Seldom().ipRangeHigh; }
    void SetIPRangeHigh(std::string_view value) { PutSeldom(&TSeldomState::ipRangeHigh, value); }
    bool CannotChangePass() const noexcept { return FCannotChangePass; }
    void SetCannotChangePass(bool value) noexcept { FCannotChangePass = value; }
    bool MustChangePass() const noexcept { return FMustChangePass; }
    void SetMustChangePass(bool value) noexcept { FMustChangePass = value; }
    std::vector<std::string>& LockedFiles() { return FSeldom.Make().lockedFiles; }
    // Legacy flag: the password was checked by Windows.
    bool WinAuth() const noexcept { return FWinAuth; }
    void SetWinAuth(bool value) noexcept { FWinAuth = value; }
    std::int32_t FailedAttempts() const noexcept { return FFailedAttempts; }
    void SetFailedAttempts(std::int32_t value) noexcept { FFailedAttempts = value; }
    const std::string& PrivateDB() const noexcept { return Rare().privateDB; }
    void SetPrivateDB(std::string_view value) { PutRare(&RareTexts::privateDB, value); }
    const std::string& Upn() const noexcept { return FUpn; }
    void SetUpn(std::string_view value) { FUpn = value; }
    const std::string& Sam() const noexcept { return FSam; }
    void SetSam(std::string_view value) { FSam = value; }
    const std::string& AzureUpn() const noexcept { return Rare().azureUpn; }
    void SetAzureUpn(std::string_view value) { PutRare(&RareTexts::azureUpn, value); }
    const std::string& AzureType() const noexcept { return Rare().azureType; }
    void SetAzureType(std::string_view value) { PutRare(&RareTexts::azureType, value); }
    // AzureUpn for an Entra ID account, else Upn.
    const std::string& GetUPN() const noexcept;
    // Legacy flag read from old settings files only.
    bool CanAccessPanel() const noexcept { return FCanAccessPanel; }
    void SetCanAccessPanel(bool value) noexcept { FCanAccessPanel = value; }

    // ---- Roles.
    std::uint32_t ServerRoles() const noexcept { return FServerRoles; }
    void SetServerRoles(std::uint32_t value) noexcept { FServerRoles = value; }
    bool IsSuperAdmin() const noexcept { return (FServerRoles & srSuperAdmin) != 0; }
    // Bit 0x1 or 0x2.
    bool IsAdmin() const noexcept { return (FServerRoles & (srSuperAdmin | srServerAdmin)) != 0; }
    bool CanAccessServerManager() const noexcept { return FServerRoles != 0; }
    bool RoleServerAdmin() const noexcept { return IsAdmin(); }
    // Sets or clears 0x2 only.
    void SetRoleServerAdmin(bool value) noexcept { SetRole(srServerAdmin, value); }
    bool RoleDBAdmin() const noexcept { return (FServerRoles & srDBAdmin) != 0; }
    void SetRoleDBAdmin(bool value) noexcept { SetRole(srDBAdmin, value); }
    bool RoleUserAdmin() const noexcept { return (FServerRoles & srUserAdmin) != 0; }
    void SetRoleUserAdmin(bool value) noexcept { SetRole(srUserAdmin, value); }
    bool RoleADOperator() const noexcept { return (FServerRoles & srADOperator) != 0; }
    void SetRoleADOperator(bool value) noexcept { SetRole(srADOperator, value); }
    bool RoleLogReader() const noexcept { return (FServerRoles & srLogReader) != 0; }
    void SetRoleLogReader(bool value) noexcept { SetRole(srLogReader, value); }
    bool RoleGroupAdmin() const noexcept { return (FServerRoles & srGroupAdmin) != 0; }
    void SetRoleGroupAdmin(bool value) noexcept { SetRole(srGroupAdmin, value); }

    // ---- Rights.
    // Prepares the loaded database of the object for this account: the
    // permissions active at now that are the account's, its groups' (direct
    // and inherited, disabled ones left out) or issued by it, with the
    // default policy applied; the rights merged from them (none when no
    // permission grants any), the recycle-bin right, the policy's password
    // rules and entry kinds, the access-limit window from now, and the
    // account's line in the object's RWUsers. Reads the process-wide
    // settings storage, whose lock the caller holds. The caller also holds
    // the object's lock and a TAccessStateScope of the database for as long
    // as the prepared state is used. Raises Exception when no storage is set
    // or the database is not loaded.
    void SetRightsOnFile(TCRVFileObject& fileObj, TDateTime now) const;
    void SetRightsOnFile(TCRVFileObject& fileObj) const { SetRightsOnFile(fileObj, Now()); }

    // ---- Second factor. Every operation below holds the object's monitor,
    // since the connections of one account share the object.
    TCRVTwoFactorDeviceTokens& TwoFactorTokens() noexcept { return FTwoFactorTokens; }
    const TCRVTwoFactorDeviceTokens& TwoFactorTokens() const noexcept { return FTwoFactorTokens; }
    std::string_view TwoFactorSecret() const noexcept { return FTwoFactorSecret; }
    void SetTwoFactorSecret(std::string_view value);
    // The authenticator step last accepted (-1: none): kept with the account,
    // so that a restart does not let a used code in again.
    std::int64_t LastOtpStep() const noexcept { return Seldom().lastOtpStep; }
    void SetLastOtpStep(std::int64_t step);
    bool TwoFactorDisabled() const noexcept { return FTwoFactorDisabled; }
    void SetTwoFactorDisabled(bool value) noexcept { FTwoFactorDisabled = value; }
    bool TwoFactorSecretActivated() const noexcept { return FTwoFactorSecretActivated; }
    void SetTwoFactorSecretActivated(bool value) noexcept { FTwoFactorSecretActivated = value; }
    bool TwoFactorEmailActivated() const noexcept { return FTwoFactorEmailActivated; }
    void SetTwoFactorEmailActivated(bool value) noexcept { FTwoFactorEmailActivated = value; }
    bool TwoFactorFido2Activated() const noexcept { return FTwoFactorFido2Activated; }
    void SetTwoFactorFido2Activated(bool value) noexcept { FTwoFactorFido2Activated = value; }
    std::int32_t TwoFactorMode() const noexcept { return FTwoFactorMode; }
    void SetTwoFactorMode(std::int32_t value) noexcept { FTwoFactorMode = value; }
    const std::string& Fido2CredentialId() const noexcept { return Rare().fido2CredentialId; }
    void SetFido2CredentialId(std::string_view value) {
        PutRare(&RareTexts::fido2CredentialId, value);
        if (TSeldomState* const state = FSeldom.Get()) {
            state->fido2SignCount = 0;
        }
    }
    const std::string& Fido2CredentialPk() const noexcept { return Rare().fido2CredentialPk; }
    void SetFido2CredentialPk(std::string_view value) {
        PutRare(&RareTexts::fido2CredentialPk, value);
    }

    // A new six-digit code (100000 to 999999, from the CSPRNG) for e-mail;
    // it replaces the previous one.
    std::string GenerateCode();
    // True when the code is the current e-mailed code and younger than the
    // expiry; the code then activates the e-mail factor and is used up. A
    // code equal to the last one tried is refused without being examined.
    bool VerifyCode(std::string_view code, std::int32_t expiryMinutes);
    // A new authenticator secret of the default length.
    std::string GenerateSecret();
    // True when the code (decimal digits) is the authenticator code of a time
    // step within delta of now that is later than the last step accepted;
    // that step then becomes the last accepted and the secret is activated.
    // False without a secret.
    bool VerifyOTP(std::string_view code, std::int32_t delta);

    // The passkey authenticator of the account, made on first use, with the
    // relying party set; InitUser runs every time.
    void InitFido2Authenticator();
    // Put the options JSON into the packet's data block; every failure
    // becomes result 9 with the message in the packet's text. The ceremony
    // belongs to the peer address that asked and stays open for
    // kFido2CeremonySeconds.
    void StartFido2Registration(TCSDataPacket& packet, std::string_view peer = {});
    void StartFido2Assertion(TCSDataPacket& packet, std::string_view peer = {});
    // Raise Exception with the authenticator's last error when refused, or
    // when the ceremony is another peer's or has expired. Either way the
    // challenge is used up. An accepted registration stores the credential
    // and switches the account to passkeys.
    void FinalizeFido2Registration(std::string_view clientResponse, std::string_view peer = {});
    void FinalizeFido2Assertion(std::string_view clientResponse, std::string_view peer = {});
    void FinalizeFido2Authenticator();
    static constexpr std::int64_t kFido2CeremonySeconds = 120;

    // Seconds since 1970-01-01 UTC for the code checks; the system clock
    // unless a test sets another.
    void SetClock(TcvOTPAuthenticator::Clock clock);

    // ---- The latest sign-in (not persisted).
    std::vector<std::string>& CurrentFiles() { return FSeldom.Make().currentFiles; }
    const std::vector<std::string>& CurrentFiles() const noexcept { return Seldom().currentFiles; }
    std::vector<std::string>& AllowedFiles() { return FSeldom.Make().allowedFiles; }
    bool Connected() const noexcept { return Seldom().connected; }
    void SetConnected(bool value) { PutSeldom(&TSeldomState::connected, value); }
    TDateTime ConnectedAt() const noexcept { return Seldom().connectedAt; }
    void SetConnectedAt(TDateTime value) { PutSeldom(&TSeldomState::connectedAt, value); }
    TDateTime LastActivity() const noexcept { return Seldom().lastActivity; }
    void SetLastActivity(TDateTime value) { PutSeldom(&TSeldomState::lastActivity, value); }
    const std::string& CurrentIP() const noexcept { return Seldom().currentIP; }
    void SetCurrentIP(std::string_view value) { PutSeldom(&TSeldomState::currentIP, value); }
    bool ControlPanel() const noexcept { return Seldom().controlPanel; }
    void SetControlPanel(bool value) { PutSeldom(&TSeldomState::controlPanel, value); }
    TAuthenticationType AuthType() const noexcept { return Seldom().authType; }
    void SetAuthType(TAuthenticationType value) { PutSeldom(&TSeldomState::authType, value); }
    std::string_view AccessToken() const noexcept { return Seldom().accessToken; }
    void SetAccessToken(std::string_view value) {
        if (!value.empty() || FSeldom.Get() != nullptr) {
            FSeldom.Make().accessToken.assign(value.begin(), value.end());
        }
    }

  private:
    // What an account holds only while it signs in or is signed in, or only
    // when an administrator restricts its addresses: most accounts of a long
    // list never need it, so it is made on first use (see TLazyPart).
    struct TSeldomState {
        bool needVerifyIP = false;
        bool connected = false;
        bool controlPanel = false;
        TAuthenticationType authType = atPasswordOnly;
        std::string ip;
        std::string ipRangeLow;
        std::string ipRangeHigh;
        std::vector<std::string> lockedFiles;
        std::vector<std::string> allowedFiles;
        std::vector<std::string> currentFiles;
        TDateTime connectedAt = 0;
        TDateTime lastActivity = 0;
        std::string currentIP;
        SecureString accessToken;

        // Second-factor state, in memory only but for the last step.
        SecureString currentCode;       // the e-mailed code last made
        std::int64_t codeSentAt = 0;    // when, in Unix seconds
        SecureString usedCode;          // the e-mailed code last tried
        std::int64_t lastOtpStep = -1;  // the authenticator step last accepted
        TcvOTPAuthenticator::Clock clock;
        std::unique_ptr<Fido2Ceremonies> fido2ServerAuthenticator;
        std::string fido2Peer;             // the address that started the ceremony
        std::int64_t fido2StartedAt = 0;   // when, in Unix seconds
        std::uint32_t fido2SignCount = 0;  // the key's counter at its last accepted use
    };
    // The part, or its defaults while it is not made.
    const TSeldomState& Seldom() const noexcept { return FSeldom.GetOrDefaults(); }
    template <class M, class V>
    void PutSeldom(M TSeldomState::*field, V&& value) {
        FSeldom.Put(field, std::forward<V>(value));
    }

    // Texts few accounts have. Each takes the room of a text in every
    // account that has it in place, and a long list of accounts is quicker
    // to make, read and free when its objects are small (see TLazyPart).
    struct RareTexts {
        std::string telephoneMobile;
        std::string password;  // EncryptText form
        std::string privateDB;
        std::string azureUpn;
        std::string azureType;
        std::string fido2CredentialId;
        std::string fido2CredentialPk;
    };
    // The part, or empty texts while it is not made.
    const RareTexts& Rare() const noexcept { return rareTexts_.GetOrDefaults(); }
    void PutRare(std::string RareTexts::*field, std::string_view value) {
        rareTexts_.Put(field, value);
    }

    void SetRole(std::uint32_t bit, bool value) noexcept {
        FServerRoles = value ? (FServerRoles | bit) : (FServerRoles & ~bit);
    }
    void WriteXml(pugi::xml_node node, bool withSecrets) const;
    bool HasKeyProperty() const;
    void SetKeyBytes(std::span<const std::uint8_t> bytes) noexcept;
    std::int64_t ClockNow() const;
    void StartFido2(TCSDataPacket& packet, bool registration, std::string_view peer);
    // The open ceremony's authenticator after the peer and age checks.
    Fido2Ceremonies& OpenFido2Ceremony(std::string_view peer, const char* noneMessage);

    std::string FFullName;
    SecureString FPassHash;
    bool FCannotChangePass = false;
    bool FMustChangePass = false;
    bool FWinAuth = false;
    std::int32_t FFailedAttempts = 0;
    std::uint32_t FServerRoles = 0;
    std::string FUpn;
    std::string FSam;
    bool FCanAccessPanel = false;
    TCRVTwoFactorDeviceTokens FTwoFactorTokens;
    SecureString FTwoFactorSecret;
    bool FTwoFactorDisabled = false;
    bool FTwoFactorSecretActivated = false;
    bool FTwoFactorEmailActivated = false;
    bool FTwoFactorFido2Activated = false;
    std::int32_t FTwoFactorMode = tfmServerDefault;
    std::int32_t FWebSocketMode = 0;
    std::int32_t FWebSocketPort = 0;
    TKey256 FKey;
    TLazyPart<TSeldomState> FSeldom;
    TLazyPart<RareTexts> rareTexts_;
};

// The accounts' list elements, in the settings file and in the server's
// replies alike.
inline constexpr char kUserListElement[] = "Users";
inline constexpr char kUserElement[] = "User";
// A listed account's live connection: whether it is signed in, and from where.
inline constexpr char kConnectedAttribute[] = "Connected";
inline constexpr char kCurrentIpAttribute[] = "CurrentIP";

// Puts the connection attributes after "IsAdmin" in place of any the element
// holds: none for an account that is not signed in (null), the address only
// when it is known.
void WriteUserConnection(pugi::xml_node node, const std::string* address);

class TCRVUserObjects : public TCRVItemsOf<TCRVUserObject, TCrvAdObjects> {
  public:
    // The first account whose Upn (Sam) equals the text without regard to
    // ASCII case, or null.
    std::shared_ptr<TCRVUserObject> FindByUpn(std::string_view upn) const;
    std::shared_ptr<TCRVUserObject> FindBySam(std::string_view sam) const;
    // The users view: a child "Users" with one "User" per account, without
    // pass hashes and stored passwords.
    void SaveToXML(pugi::xml_node node) const;
    // Empties the collection and reads one account per element below "Users".
    void LoadFromXML(const pugi::xml_node& node);
};

}  // namespace cv
