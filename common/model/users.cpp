/*
 * Carries a server user account through its forms (property table, XML, SCIM JSON, copies),
 * applies its rights to an open database and checks its second factor. Scattered state lives in
 * two parts beside the plain fields: rare texts set through PutRare, and the seldom state, which
 * FSeldom.Make() creates on demand while Seldom() only reads it. The second-factor methods take
 * the account's own lock, and some call each other while holding it, so that lock has to be
 * re-entrant. A passkey ceremony runs Start, then Finalize from the same peer within a time limit,
 * and ends by dropping its authenticator. The list class at the end searches accounts and writes
 * them without their secrets.
 */
#include "common/model/users.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/model/file_objects.h"
#include "common/model/object_xml.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/passfile.h"
#include "common/passfile/textcipher.h"
#include "common/wire/packet.h"
#include "platform/numformat.h"
#include "platform/random.h"
#include "platform/text.h"

namespace cv {

namespace {

// The sub-attributes of "groups" differ only in name and description, so the remaining schema
// traits are fixed here once and Schema() passes just the two texts.
nlohmann::ordered_json GroupSubAttribute(std::string_view name, std::string_view description) {
    return ScimSchemaAttribute(name, "string", false, description, true, false, "readOnly",
                               "default", "none");
}

// Equal texts without regard to ASCII case, in time that does not depend on
// where they differ.
bool SameSecretText(std::string_view a, std::string_view b) noexcept {
    // Only the content is compared in constant time. Texts of different length are told apart at
    // once, which also keeps the loop below inside both of them.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) {
            // Only a-z is folded: 'a' (97) becomes 65, the same as 'A'. A char with a negative
            // value converts to a large unsigned number, but equal chars still convert equally, so
            // their XOR is 0.
            return static_cast<unsigned>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        };
        // Differences are gathered with OR and never cleared, so one mismatch is enough: 'a'
        // against 'b' gives 65 ^ 66 = 3, and diff stays nonzero to the end. Leaving the loop early
        // here would make the time depend on the position.
        diff |= fold(a[i]) ^ fold(b[i]);
    }
    return diff == 0;
}

// The decimal digits of a code (at most nine); nothing for anything else.
std::optional<int> CodeValue(std::string_view code) noexcept {
    // Nine digits reach at most 999999999, which fits a 32-bit int; a tenth digit could overflow
    // value below.
    if (code.empty() || code.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : code) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Leading zeros add nothing, so "012345" gives 12345. VerifyOTP compares numbers for this
        // reason and not texts.
        value = value * 10 + (c - '0');
    }
    return value;
}

// Sets the value of the line "name=..." (name in any ASCII case), adding
// the line when there is none.
void SetLineValue(std::vector<std::string>& lines, std::string_view name, std::string_view value) {
    std::string line = std::string(name) + "=" + std::string(value);
    for (std::string& existing : lines) {
        // A line without '=' counts as a name in full, since find then gives npos and substr takes
        // everything. With the name "abc", both "ABC=1" and a bare "abc" are replaced.
        const std::string_view existingName =
            std::string_view(existing).substr(0, existing.find('='));
        if (SameText(existingName, name)) {
            // The first match is replaced in place, so the order of the lines stays; a later line
            // with the same name is left untouched.
            existing = std::move(line);
            return;
        }
    }
    lines.push_back(std::move(line));
}

}  // namespace

// The hash covers the exact bytes of the password, so case and spaces count. The result is
// lowercase hex, while CheckPassHash accepts either case.
std::string PassHashOf(std::string_view password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest returns 1 on success and puts the digest's length in size; the buffer holds the
    // largest digest OpenSSL has.
    if (EVP_Digest(password.data(), password.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw Exception("SHA-256 failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hash;
    // Two digits per byte, high half first: 0xAF becomes "af", and the 32 bytes of SHA-256 give 64
    // characters.
    for (unsigned int i = 0; i < size; ++i) {
        hash += kHex[digest[i] >> 4];
        hash += kHex[digest[i] & 0xF];
    }
    return hash;
}

// ---- TCRVUserObject ----

const TClassInfo& TCRVUserObject::StaticClassInfo() {
    using T = TCRVUserObject;
    // Built on the first call and shared afterwards; the language makes the initialization of a
    // local static thread-safe. A Stored call belongs to the property declared just before it, so
    // a new property must not be put between the two. LastOtpStep is stored only when it differs
    // from -1, the value for "no code accepted yet".
    static const TClassInfo info =
        TClassBuilder<T>("TCRVUserObject", TCrvAdObject::StaticClassInfo())
            .String("FullName", &T::FFullName)
            .String("TelephoneMobile", &T::TelephoneMobile, &T::SetTelephoneMobile)
            .String("Password", &T::GetPassword, &T::SetPassword)
            .Stored(false)
            .String("PassHash", &T::PassHash, &T::SetPassHash)
            .Bool("NeedVerifyIP", &T::NeedVerifyIP, &T::SetNeedVerifyIP)
            .String("IP", &T::IP, &T::SetIP)
            .String("IPRangeLow", &T::IPRangeLow, &T::SetIPRangeLow)
            .String("IPRangeHigh", &T::IPRangeHigh, &T::SetIPRangeHigh)
            .Bool("CannotChangePass", &T::FCannotChangePass)
            .Bool("MustChangePass", &T::FMustChangePass)
            .Strings("LockedFiles",
                     [](T& u) -> std::vector<std::string>& { return u.LockedFiles(); })
            .Stored(false)
            .Bool("WinAuth", &T::FWinAuth)
            .Integer("FailedAttempts", &T::FFailedAttempts)
            .String("PrivateDB", &T::PrivateDB, &T::SetPrivateDB)
            .Integer("ServerRoles", &T::FServerRoles)
            .String("Upn", &T::FUpn)
            .String("Sam", &T::FSam)
            .String("AzureUpn", &T::AzureUpn, &T::SetAzureUpn)
            .String("AzureType", &T::AzureType, &T::SetAzureType)
            .Bool("CanAccessPanel", &T::FCanAccessPanel)
            .Stored(false)
            .Collection("TwoFactorTokens", &T::FTwoFactorTokens)
            .TypeName("TCRVTwoFactorDeviceTokens")
            .String("TwoFactorSecret", &T::TwoFactorSecret, &T::SetTwoFactorSecret)
            .Bool("TwoFactorDisabled", &T::FTwoFactorDisabled)
            .Stored(false)
            .Bool("TwoFactorSecretActivated", &T::FTwoFactorSecretActivated)
            .Int64("LastOtpStep", &T::LastOtpStep, &T::SetLastOtpStep)
            .Stored([](const T& user) { return user.LastOtpStep() != -1; })
            .Bool("TwoFactorEmailActivated", &T::FTwoFactorEmailActivated)
            .Bool("TwoFactorFido2Activated", &T::FTwoFactorFido2Activated)
            .Integer("TwoFactorMode", &T::FTwoFactorMode)
            .Integer("WebSocketMode", &T::FWebSocketMode)
            .Stored(false)
            .Integer("WebSocketPort", &T::FWebSocketPort)
            .Stored(false)
            .String("Fido2CredentialId", &T::Fido2CredentialId,
                    // The stored credential, without the reset of its counter.
                    [](T& u, std::string_view v) { u.PutRare(&RareTexts::fido2CredentialId, v); })
            .String("Fido2CredentialPk", &T::Fido2CredentialPk, &T::SetFido2CredentialPk)
            .DefineBinary(
                "Key", [](const T& u) -> const TKey256& { return u.FKey; }, &T::SetKeyBytes,
                &T::HasKeyProperty)
            .Build();
    return info;
}

nlohmann::ordered_json TCRVUserObject::ResourceType() {
    return ScimResourceType("User", "/Users", "User object", kSchemaId);
}

// The id is the same kSchemaId that ResourceType() refers to and GetScimObject() lists under
// "schemas", so the three must change together.
nlohmann::ordered_json TCRVUserObject::Schema() {
    nlohmann::ordered_json groups =
        ScimSchemaAttribute("groups", "complex", true,
                            "A list of groups to which the user belongs through direct membership.",
                            false, std::nullopt, "immutable", "default", "none");
    // Has to be set before groups is moved into the attribute array below; after the move groups
    // must not be used.
    groups["subAttributes"] =
        nlohmann::ordered_json::array({GroupSubAttribute("value", "The identifier of the group."),
                                       GroupSubAttribute("displayName", "The name of the group.")});

    nlohmann::ordered_json schema;
    schema["id"] = kSchemaId;
    schema["name"] = "User";
    schema["description"] = "User schema";
    schema["attributes"] = nlohmann::ordered_json::array(
        {ScimSchemaAttribute("id", "string", false,
                             "Global UUID of the object used internally by the Corvane Server.",
                             true, false, "immutable", "always", "server"),
         ScimSchemaAttribute("userName", "string", false,
                             "Account name for the user, typically used by the user to directly "
                             "authenticate to the Corvane Server. Each User MUST include a "
                             "non-empty userName value.",
                             true, false, "readWrite", "default", "none"),
         ScimSchemaAttribute("email", "string", false, "Email address for the user.", false, false,
                             "readWrite", "default", "none"),
         std::move(groups)});
    return schema;
}

TCRVUserObject::TCRVUserObject() = default;

TCRVUserObject::TCRVUserObject(TIdFromXml tag) : TCrvAdObject(tag) {}

TCRVUserObject::~TCRVUserObject() = default;

// Copies the account into dest. The base class does its share first, and a dest of another class
// gets no more than that share. The fields are copied in their stored form, so no text is
// decrypted and encrypted again on the way.
void TCRVUserObject::AssignTo(TCRVItem& dest) const {
    TCrvAdObject::AssignTo(dest);
    auto* user = dynamic_cast<TCRVUserObject*>(&dest);
    if (user == nullptr || user == this) {
        return;
    }
    const TSeldomState& state = Seldom();
    user->SetNeedVerifyIP(state.needVerifyIP);
    user->SetIPRangeHigh(state.ipRangeHigh);
    user->SetIPRangeLow(state.ipRangeLow);
    user->FFullName = FFullName;
    user->SetIP(state.ip);
    user->SetConnected(state.connected);
    user->SetConnectedAt(state.connectedAt);
    user->SetCurrentIP(state.currentIP);
    // The encrypted text is taken over as it is; going through SetPassword would encrypt it a
    // second time.
    user->PutRare(&RareTexts::password, Rare().password);
    user->FCannotChangePass = FCannotChangePass;
    user->FMustChangePass = FMustChangePass;
    user->PutSeldom(&TSeldomState::allowedFiles, state.allowedFiles);
    user->PutSeldom(&TSeldomState::currentFiles, state.currentFiles);
    user->FWinAuth = FWinAuth;
    user->SetDepartment(Department());
    user->FKey = FKey;
    user->FPassHash = FPassHash;
    user->FFailedAttempts = FFailedAttempts;
    // The tokens are replaced, not merged: without the Clear a second copy into the same account
    // would double them.
    user->FTwoFactorTokens.Clear();
    for (const TCRVTwoFactorDeviceToken& token : FTwoFactorTokens) {
        TCRVTwoFactorDeviceToken& copy = user->FTwoFactorTokens.Add();
        copy.SetCreated(token.Created());
        copy.SetValue(token.Value());
        copy.SetDescription(token.Description());
    }
    // The secret has to come before the step. SetTwoFactorSecret sets an existing lastOtpStep back
    // to -1, so the other order would lose the copied step, and a code already used at the source
    // could be accepted again by the copy.
    user->SetTwoFactorSecret(FTwoFactorSecret);
    user->SetLastOtpStep(state.lastOtpStep);
    user->FTwoFactorMode = FTwoFactorMode;
    user->FServerRoles = FServerRoles;
    user->FUpn = FUpn;
    user->FSam = FSam;
    const RareTexts& texts = Rare();
    user->PutRare(&RareTexts::azureUpn, texts.azureUpn);
    user->PutRare(&RareTexts::azureType, texts.azureType);
    user->PutRare(&RareTexts::fido2CredentialId, texts.fido2CredentialId);
    user->PutRare(&RareTexts::fido2CredentialPk, texts.fido2CredentialPk);
}

// Shared by both XML forms, which differ only in PassHash and Password. An attribute added here
// needs its counterpart in UserXmlAttr and ReadXml, or it is lost on reading.
void TCRVUserObject::WriteXml(pugi::xml_node node, bool withSecrets) const {
    TCrvAdObject::SaveToXML(node);
    // Written before the connection, because WriteUserConnection looks for this attribute and
    // places its own right behind it.
    SetXmlFlag(node, "IsAdmin", IsAdmin());
    const TSeldomState& state = Seldom();
    if (state.connected) {
        WriteUserConnection(node, &state.currentIP);
    }
    SetXmlText(node, "FullName", FFullName);
    SetXmlText(node, "TelephoneMobile", Rare().telephoneMobile);
    SetXmlText(node, "Sam", FSam);
    SetXmlText(node, "Upn", FUpn);
    if (withSecrets) {
        SetXmlText(node, "PassHash", FPassHash);
        SetXmlText(node, "Password", Rare().password);
    }
    SetXmlFlag(node, "NeedVerifyIP", state.needVerifyIP);
    SetXmlText(node, "IP", state.ip);
    SetXmlText(node, "IPRangeLow", state.ipRangeLow);
    SetXmlText(node, "IPRangeHigh", state.ipRangeHigh);
    SetXmlFlag(node, "CannotChangePass", FCannotChangePass);
    SetXmlFlag(node, "MustChangePass", FMustChangePass);
    if (!state.currentFiles.empty()) {
        SetXmlAttr(node, "CurrentFiles", LinesToText(state.currentFiles));
    }
    SetXmlFlag(node, "WinAuth", FWinAuth);
    SetXmlText(node, "PrivateDB", Rare().privateDB);
    if (FServerRoles != 0) {
        // Written as a signed number: with the top bit set, 0x80000000 becomes "-2147483648".
        // ReadXml reads it as 64 bits and cuts it back to 32, which gives 0x80000000 again.
        SetXmlAttr(node, "ServerRoles", std::to_string(static_cast<std::int32_t>(FServerRoles)));
    }
    SetXmlText(node, "AzureUpn", Rare().azureUpn);
    SetXmlText(node, "AzureType", Rare().azureType);
    if (FTwoFactorMode != 0) {
        SetXmlAttr(node, "TwoFactorMode", std::to_string(FTwoFactorMode));
    }
    SetXmlText(node, "CredId", Rare().fido2CredentialId);
    SetXmlText(node, "CredPk", Rare().fido2CredentialPk);
}

// The full form, with the password hash and the encrypted password. Use SaveViewToXML for a reader
// who must not get them.
void TCRVUserObject::SaveToXML(pugi::xml_node node) const {
    WriteXml(node, true);
}

// The form without secrets, which TCRVUserObjects::SaveToXML uses for the list. ReadXml keeps the
// stored secrets when these attributes are absent, so reading this form back into an existing
// account does not erase them.
void TCRVUserObject::SaveViewToXML(pugi::xml_node node) const {
    WriteXml(node, false);
}

namespace {

// Indexes into the account's own part of the attribute values. The order must follow
// kUserOwnXmlAttrs entry by entry: the static_assert in ReadXml compares only the counts, so two
// swapped entries would compile and load into each other's fields.
enum UserXmlAttr : std::size_t {
    uxFullName,
    uxTelephoneMobile,
    uxUpn,
    uxSam,
    uxPassword,
    uxPassHash,
    uxCurrentIP,
    uxWinAuth,
    uxNeedVerifyIP,
    uxIP,
    uxIPRangeLow,
    uxIPRangeHigh,
    uxCannotChangePass,
    uxMustChangePass,
    uxCurrentFiles,
    uxServerRoles,
    uxPrivateDB,
    uxAzureUpn,
    uxAzureType,
    uxTwoFactorMode,
    uxCredId,
    uxCredPk,
    uxUserAttrCount
};

// The text of the attribute, or the empty text, in the room the field has.
void AssignText(std::string& field, const TOptionalValue& value) {
    if (value) {
        field.assign(*value);
    } else {
        field.clear();
    }
}

}  // namespace

void TCRVUserObject::LoadFromXML(const pugi::xml_node& node) {
    static constexpr XmlAttrNames kNames(kXmlAttrs);
    // The temporary XmlAttrValues lives until the end of this statement, so the values handed on
    // stay valid for the whole of ReadXml but no longer; ReadXml therefore copies what it keeps.
    ReadXml(node, XmlAttrValues(node, kNames).Part<0, kXmlAttrs.size()>());
}

// Fills the account from attribute values already looked up. The array starts with the base
// classes' attributes, the item's being the front part of the AD object's, and the account's own
// follow. Apart from the secrets, a missing attribute resets its field to empty, false or 0 and
// does not keep the old value.
void TCRVUserObject::ReadXml(const pugi::xml_node& node,
                             std::span<const TOptionalValue, kXmlAttrs.size()> all) {
    ReadItemXml(all.first<kItemXmlAttrs.size()>());
    ReadAdObjectXml(node, all.first<kAdObjectXmlAttrs.size()>());
    static_assert(kUserOwnXmlAttrs.size() == uxUserAttrCount);
    // Skips the base classes' values so that the UserXmlAttr indexes start at 0.
    const auto attrs = all.subspan<kAdObjectXmlAttrs.size(), uxUserAttrCount>();
    AssignText(FFullName, attrs[uxFullName]);
    PutRare(&RareTexts::telephoneMobile, attrs[uxTelephoneMobile].value_or(std::string_view()));
    AssignText(FUpn, attrs[uxUpn]);
    AssignText(FSam, attrs[uxSam]);
    // A request that leaves a secret out keeps the stored one.
    if (const TOptionalValue& password = attrs[uxPassword]) {
        // The value is already encrypted text, as WriteXml wrote it, so it is stored directly and
        // not through SetPassword. An attribute that is present but empty does clear the password.
        PutRare(&RareTexts::password, *password);
    }
    if (const TOptionalValue& hash = attrs[uxPassHash]) {
        SetPassHash(*hash);
    }
    // Most accounts of a list are neither signed in nor restricted: with no
    // such attribute and no part made, there is nothing to store.
    const bool seldom = FSeldom.Get() != nullptr || attrs[uxCurrentIP] || attrs[uxNeedVerifyIP] ||
                        attrs[uxIP] || attrs[uxIPRangeLow] || attrs[uxIPRangeHigh] ||
                        attrs[uxCurrentFiles];
    // If the part exists already, this runs even with no such attribute in the XML, so that an old
    // address or restriction is cleared and does not survive the load.
    if (seldom) {
        SetCurrentIP(attrs[uxCurrentIP].value_or(std::string_view()));
    }
    FWinAuth = VarAsBoolean(attrs[uxWinAuth], false);
    if (seldom) {
        SetNeedVerifyIP(VarAsBoolean(attrs[uxNeedVerifyIP], false));
        SetIP(attrs[uxIP].value_or(std::string_view()));
        SetIPRangeLow(attrs[uxIPRangeLow].value_or(std::string_view()));
        SetIPRangeHigh(attrs[uxIPRangeHigh].value_or(std::string_view()));
    }
    FCannotChangePass = VarAsBoolean(attrs[uxCannotChangePass], false);
    FMustChangePass = VarAsBoolean(attrs[uxMustChangePass], false);
    if (const TOptionalValue& files = attrs[uxCurrentFiles]) {
        PutSeldom(&TSeldomState::currentFiles, TextToLines(*files));
    } else if (TSeldomState* const state = FSeldom.Get()) {
        // No attribute means no open files, but only an existing part can hold old ones; PutSeldom
        // is not needed to empty it.
        state->currentFiles.clear();
    }
    const TOptionalValue& roles = attrs[uxServerRoles];
    FServerRoles = roles ? static_cast<std::uint32_t>(XmlInt64(*roles)) : 0;
    PutRare(&RareTexts::privateDB, attrs[uxPrivateDB].value_or(std::string_view()));
    PutRare(&RareTexts::azureUpn, attrs[uxAzureUpn].value_or(std::string_view()));
    PutRare(&RareTexts::azureType, attrs[uxAzureType].value_or(std::string_view()));
    FTwoFactorMode = VarAsInteger(attrs[uxTwoFactorMode], 0);
    PutRare(&RareTexts::fido2CredentialId, attrs[uxCredId].value_or(std::string_view()));
    PutRare(&RareTexts::fido2CredentialPk, attrs[uxCredPk].value_or(std::string_view()));
}

// Brings the account back to its initial state so that it can be loaded anew, base class first.
// Values left out of a stored account would otherwise keep their old contents, so a new field has
// to be reset here too.
void TCRVUserObject::ResetForReload() {
    TCrvAdObject::ResetForReload();
    FFullName.clear();
    // Wiped before clear(), which only sets the length to 0 and leaves the characters in the
    // buffer. The order matters, because after clear() size() is 0 and nothing would be wiped.
    SecureZero(FPassHash.data(), FPassHash.size());
    FPassHash.clear();
    FCannotChangePass = false;
    FMustChangePass = false;
    FWinAuth = false;
    FFailedAttempts = 0;
    FServerRoles = 0;
    FUpn.clear();
    FSam.clear();
    FCanAccessPanel = false;
    FTwoFactorTokens.Clear();
    SecureZero(FTwoFactorSecret.data(), FTwoFactorSecret.size());
    FTwoFactorSecret.clear();
    FTwoFactorDisabled = false;
    FTwoFactorSecretActivated = false;
    FTwoFactorEmailActivated = false;
    FTwoFactorFido2Activated = false;
    FTwoFactorMode = tfmServerDefault;
    FWebSocketMode = 0;
    FWebSocketPort = 0;
    rareTexts_.Reset();
    FKey.Clear();
    // Drops the whole seldom part at once: connection, IP restrictions, pending code, last OTP
    // step, clock and a running passkey ceremony.
    FSeldom.Reset();
}

nlohmann::ordered_json TCRVUserObject::GetScimObject() const {
    nlohmann::ordered_json object;
    object["id"] = ID();
    object["externalId"] = AzureId();
    object["userName"] = Name();
    object["displayName"] = FFullName;
    object["schemas"] = nlohmann::ordered_json::array({kSchemaId});
    return object;
}

// Takes over only the fields present in the object; an absent one keeps its value, unlike in
// ReadXml. JSON that is not an object changes nothing. "schemas" is not read.
void TCRVUserObject::SetScimObject(const nlohmann::json& object) {
    if (!object.is_object()) {
        return;
    }
    // The fields are set as they are; the change flag stays as it was.
    const bool changed = Changed();
    if (const auto it = object.find("id"); it != object.end()) {
        SetID(JsonText(*it));
    }
    if (const auto it = object.find("externalId"); it != object.end()) {
        SetAzureId(JsonText(*it));
    }
    if (const auto it = object.find("userName"); it != object.end()) {
        SetName(JsonText(*it));
    }
    if (const auto it = object.find("displayName"); it != object.end()) {
        FFullName = JsonText(*it);
    }
    SetChanged(changed);
}

// An empty text stands for "no password" and is neither decrypted here nor encrypted in
// SetPassword, so the two agree on it.
std::string TCRVUserObject::GetPassword() const {
    return Rare().password.empty() ? std::string() : DecryptText(Rare().password);
}

void TCRVUserObject::SetPassword(std::string_view value) {
    PutRare(&RareTexts::password, value.empty() ? std::string() : EncryptText(value));
}

// An account without a stored hash matches nothing; without that test an empty hash would equal
// the empty stored one and be accepted.
bool TCRVUserObject::CheckPassHash(std::string_view hash) const noexcept {
    return !FPassHash.empty() && SameSecretText(hash, FPassHash);
}

// The bit test picks the Entra ID name when that mode is among the account's modes, and the
// directory name otherwise. The result is a reference, so copy it before changing the account.
const std::string& TCRVUserObject::GetUPN() const noexcept {
    return (AuthMode() & amEntraId) != 0 ? Rare().azureUpn : FUpn;
}

// Decides whether the "Key" property exists for this account: only the one whose ID is AdminUserID
// has it.
bool TCRVUserObject::HasKeyProperty() const {
    return SameText(ID(), AdminUserID);
}

// Accepts any length: longer input is cut to the size of the key, and shorter input leaves the
// remaining bytes as Clear() set them, with nothing of the former key.
void TCRVUserObject::SetKeyBytes(std::span<const std::uint8_t> bytes) noexcept {
    FKey.Clear();
    std::copy_n(bytes.begin(), std::min(bytes.size(), FKey.size()), FKey.data());
}

// ---- rights ----

void TCRVUserObject::SetRightsOnFile(TCRVFileObject& fileObj, TDateTime now) const {
    // The shared pointer keeps the settings alive until the method ends, even if they are replaced
    // meanwhile. Both checks come before any change to the database.
    const std::shared_ptr<TCRVServerSettingsStorage> settings = ServerSettings();
    if (settings == nullptr) {
        throw Exception("The server settings are not loaded.");
    }
    TPassFile* const data = fileObj.FileData();
    if (data == nullptr) {
        throw Exception("The database \"" + fileObj.Name() + "\" is not loaded.");
    }
    TPassFile& db = *data;
    const std::shared_ptr<TCRVPolicyObject> policy = settings->DefaultPolicy();

    // Everything that can fail to convert is read before the database is
    // touched, so a bad policy value leaves no half-prepared state behind.
    const bool dictionaryCheck = policy->BoolValue(TPolicyValue::DictionaryCheck);
    const bool policyForce = policy->BoolValue(TPolicyValue::PolicyForce);
    const bool includeAtLeast = policy->BoolValue(TPolicyValue::PolicyIncludeAtLeast);
    const bool mustUseSecondPass = policy->BoolValue(TPolicyValue::MustUseSecondPass);
    const std::int32_t minLength = policy->IntValue(TPolicyValue::PolicyMinLength);
    const std::int32_t minGroups = policy->IntValue(TPolicyValue::PolicyMinGroups);
    const std::int32_t selectedGroups = policy->IntValue(TPolicyValue::PolicySelectedGroups);

    // The account's groups are fetched once, since concerns runs for each active permission of the
    // file.
    const auto groups = settings->Groups().GetMemberOfAll(MemberOfGroups());
    // A permission concerns the account when it was granted to it, issued by it, or granted to one
    // of its groups. The issuer is compared with the account alone, not with the groups.
    const auto concerns = [&](const TCRVAccessRights& p) {
        if (SameText(p.UserID, ID()) || SameText(p.Issuer, ID())) {
            return true;
        }
        return std::any_of(groups.begin(), groups.end(),
                           [&](const auto& group) { return SameText(p.UserID, group->ID()); });
    };
    struct Taken {
        const TCRVAccessRights* permission;
        std::uint32_t attr;  // with the policy applied
    };
    // The matching permissions and their adjusted attributes are collected before the database's
    // list is cleared. The pointers lead into fileObj.AccessUsers(), which must not change until
    // the copy loop is done.
    std::vector<Taken> taken;
    for (const TCRVAccessRights& p : fileObj.AccessUsers()) {
        if (p.IsActive(now) && concerns(p)) {
            taken.push_back({&p, policy->ModifyAttr(p.Attr)});
        }
    }

    db.AccessPermissions().Clear();
    for (const Taken& t : taken) {
        TCRVAccessRights& copy = db.AccessPermissions().Add();
        t.permission->AssignTo(copy);
        // Set after AssignTo, which would otherwise put the attributes from before the policy
        // back.
        copy.Attr = t.attr;
    }

    // The rights come from this account's permissions alone: none granted
    // means no rights, never what the database held before.
    db.UserID = ID();
    db.AccessRights = 0;
    db.AccessAllow.clear();
    db.AccessDeny.clear();
    db.UpdateAccessRights(now);
    db.UpdateIncludedFolders();
    // Comes after the update of the rights because it reads CanDelete and CanModify. A server
    // administrator needs neither; a database administrator needs both.
    db.CanRecycleBin = RoleServerAdmin() || (RoleDBAdmin() && db.CanDelete && db.CanModify);

    db.DictionaryCheck = dictionaryCheck;
    db.PolicyForce = policyForce;
    db.PolicyIncludeAtLeast = includeAtLeast;
    db.MustUseSecondPass = mustUseSecondPass;
    db.PolicyMinLength = minLength;
    db.PolicyMinGroups = minGroups;
    db.PolicySelectedGroups = selectedGroups;
    db.InfoClasses = policy->InfoClasses();

    db.LogAcess = fileObj.LogAccess();
    db.ReasonDelete = fileObj.ReasonDelete();
    db.AccessPolicy = true;
    db.ServerUser = Name();
    db.AuthType = AuthType();

    db.AccessLimitHours = policy->AccessLimitHours();
    // Below one hour means no limit, and both fields are emptied so that an earlier limit does not
    // stay in force.
    if (db.AccessLimitHours < 1) {
        db.AccessTimeServer.clear();
        db.AccessLimitTime = 0;
    } else {
        db.AccessTimeServer = policy->TimeServer();
        // TDateTime counts days, so hours are divided by 24: a limit of 36 hours ends at now +
        // 1.5. The 24.0 keeps this from being an integer division, which would give 1.
        db.AccessLimitTime = now + db.AccessLimitHours / 24.0;
    }

    db.FingerPrint = fileObj.ID();
    // Keeps one "ID=time" line per account, so opening the database again updates the time and
    // adds no second line.
    SetLineValue(fileObj.RWUsers(), ID(), FloatToStr(now));
}

// ---- second factor ----

void TCRVUserObject::SetClock(TcvOTPAuthenticator::Clock clock) {
    const std::lock_guard guard(*this);
    // The clock serves emailed codes, OTP steps and the age of passkey ceremonies alike, so a
    // replaced clock moves them together.
    FSeldom.Make().clock = std::move(clock);
}

// Seconds since the Unix epoch, from the clock set through SetClock or else from the system clock.
std::int64_t TCRVUserObject::ClockNow() const {
    if (const TcvOTPAuthenticator::Clock& clock = Seldom().clock) {
        return clock();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Steps accepted under the old secret mean nothing for a new one, so the last step goes back to
// -1. If the seldom part does not exist there is no step to reset, and it is not created for this.
void TCRVUserObject::SetTwoFactorSecret(std::string_view value) {
    FTwoFactorSecret.assign(value.begin(), value.end());
    if (TSeldomState* const state = FSeldom.Get()) {
        state->lastOtpStep = -1;
    }
}

void TCRVUserObject::SetLastOtpStep(std::int64_t step) {
    // -1 is what an account without the seldom part reports anyway, so storing it must not create
    // the part.
    if (step != -1 || FSeldom.Get() != nullptr) {
        FSeldom.Make().lastOtpStep = step;
    }
}

// Replaces any code still pending, so only the latest one can be verified, and restarts the expiry
// time.
std::string TCRVUserObject::GenerateCode() {
    const std::lock_guard guard(*this);
    // Adding 100000 to a draw below 900000 keeps the code between 100000 and 999999: six digits
    // with no leading zero.
    const std::string code = std::to_string(100000 + RandomBelow(900000));
    TSeldomState& state = FSeldom.Make();
    state.currentCode.assign(code.begin(), code.end());
    state.codeSentAt = ClockNow();
    return code;
}

// Checks an emailed code. usedCode holds the last code tried, right or wrong, and the same text is
// refused when it comes again directly after.
bool TCRVUserObject::VerifyCode(std::string_view code, std::int32_t expiryMinutes) {
    const std::lock_guard guard(*this);
    TSeldomState& state = FSeldom.Make();
    if (code == std::string_view(state.usedCode)) {
        return false;
    }
    // The end of the period is exclusive: with a code sent at 1000 and 5 minutes allowed, 1000 +
    // 300 > now holds up to 1299 and fails at 1300. The test for an empty currentCode keeps an
    // empty input from matching when no code is pending.
    const bool ok = !state.currentCode.empty() && SameSecretText(code, state.currentCode) &&
                    state.codeSentAt + std::int64_t{expiryMinutes} * 60 > ClockNow();
    if (ok) {
        FTwoFactorEmailActivated = true;
        state.currentCode.clear();  // one use only
    }
    // Recorded on failure too, which is why the seldom part is created at the start even for a
    // code that turns out wrong.
    state.usedCode.assign(code.begin(), code.end());
    return ok;
}

// Going through SetTwoFactorSecret also resets the last accepted step, so codes of the new secret
// are not refused because of the old one's.
std::string TCRVUserObject::GenerateSecret() {
    const std::lock_guard guard(*this);
    SetTwoFactorSecret(TcvOTPAuthenticator::GenerateOTPSecret());
    return std::string(FTwoFactorSecret);
}

// Accepts a code for the current time step or up to delta steps to either side, which allows for
// clocks that disagree. A code that is not 1 to 9 digits, a missing secret or a negative delta
// fails before anything is computed.
bool TCRVUserObject::VerifyOTP(std::string_view code, std::int32_t delta) {
    const std::lock_guard guard(*this);
    const auto token = CodeValue(code);
    if (FTwoFactorSecret.empty() || !token || delta < 0) {
        return false;
    }
    // A step at or before the last accepted one is never accepted again, so
    // an observed code cannot be replayed inside its window.
    TSeldomState& state = FSeldom.Make();
    const TcvOTPAuthenticator otp(state.clock);
    const std::int64_t now = otp.CurrentStep();
    // With now = 100, delta = 1 and last step 99, the search runs from max(99, 100) = 100 to 101.
    // With no step accepted yet (-1) it starts at 99. If the last step was 101 it would start at
    // 102 and try nothing.
    for (std::int64_t step = std::max(now - delta, state.lastOtpStep + 1); step <= now + delta;
         ++step) {
        if (otp.CalculateOTP(FTwoFactorSecret, step) == static_cast<std::uint32_t>(*token)) {
            // Storing the matched step, and not the current one, is what bars it and the steps
            // before it. A match one step ahead therefore also rules out the current step.
            state.lastOtpStep = step;
            FTwoFactorSecretActivated = true;
            return true;
        }
    }
    return false;
}

// Creates the authenticator once per ceremony but sets the user each time, because names and
// credential may have changed since. Callers holding the account's lock enter it a second time
// here.
void TCRVUserObject::InitFido2Authenticator() {
    const std::lock_guard guard(*this);
    std::unique_ptr<Fido2Ceremonies>& authenticator = FSeldom.Make().fido2ServerAuthenticator;
    if (!authenticator) {
        authenticator = NewFido2Authenticator();
        const std::string id = Fido2RelyingPartyId();
        authenticator->SetRelyingParty(id, "crvs://" + id);
    }
    authenticator->InitUser(FFullName, Name(), ID(), Rare().fido2CredentialId,
                            Rare().fido2CredentialPk);
}

// Starts either kind of ceremony and puts the options for the client into the packet. No standard
// exception leaves this method: it becomes result code 9 with the message as text, and the data
// fields are emptied so that no options go out with an error.
void TCRVUserObject::StartFido2(TCSDataPacket& packet, bool registration, std::string_view peer) {
    try {
        const std::lock_guard guard(*this);
        InitFido2Authenticator();
        TSeldomState& state = FSeldom.Make();
        Fido2Ceremonies& fido = *state.fido2ServerAuthenticator;
        fido.SetUserVerification(registration ? TFido2Option::True : TFido2Option::Omitted);
        fido.SetResidentKey(TFido2Option::True);
        const std::string options =
            registration ? fido.StartClientRegistration() : fido.StartClientAssertion();
        // Empty options are how the authenticator reports failure; throwing leads into the handler
        // below with its message.
        if (options.empty()) {
            throw Exception(fido.LastError());
        }
        // Peer and start time are what OpenFido2Ceremony later checks the answer against.
        state.fido2Peer = peer;
        state.fido2StartedAt = ClockNow();
        packet.SetDataText(options);
    } catch (const std::exception& e) {
        packet.dwResult = 9;
        packet.SetText(e.what());
        packet.ClearData();
        packet.ClearData2();
    }
}

void TCRVUserObject::StartFido2Registration(TCSDataPacket& packet, std::string_view peer) {
    StartFido2(packet, true, peer);
}

void TCRVUserObject::StartFido2Assertion(TCSDataPacket& packet, std::string_view peer) {
    StartFido2(packet, false, peer);
}

// Returns the running ceremony or throws. The caller must hold the account's lock, and the
// reference is valid only until fido2ServerAuthenticator is reset.
Fido2Ceremonies& TCRVUserObject::OpenFido2Ceremony(std::string_view peer, const char* noneMessage) {
    TSeldomState* const state = FSeldom.Get();
    if (state == nullptr || !state->fido2ServerAuthenticator) {
        throw Exception(noneMessage);
    }
    // An age equal to kFido2CeremonySeconds still passes. A negative age means the clock was set
    // back, so the true age is unknown and the ceremony counts as expired.
    const std::int64_t age = ClockNow() - state->fido2StartedAt;
    if (peer != state->fido2Peer || age < 0 || age > kFido2CeremonySeconds) {
        // Whatever the answer, this challenge serves no one any more.
        state->fido2ServerAuthenticator.reset();
        throw Exception(peer != state->fido2Peer ? "The passkey ceremony was started elsewhere."
                                                 : "The passkey ceremony has expired.");
    }
    return *state->fido2ServerAuthenticator;
}

void TCRVUserObject::FinalizeFido2Registration(std::string_view clientResponse,
                                               std::string_view peer) {
    const std::lock_guard guard(*this);
    Fido2Ceremonies& fido = OpenFido2Ceremony(peer, "No passkey registration has been started.");
    TSeldomState& state = FSeldom.Make();  // made by the ceremony's start
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(clientResponse.data());
    const bool accepted = fido.FinalizeClientRegistration({bytes, clientResponse.size()});
    if (!accepted) {
        // Copied before the reset, which destroys the authenticator and whatever it holds.
        std::string error = fido.LastError();
        state.fido2ServerAuthenticator.reset();
        throw Exception(error);
    }
    // The credential and its counter are read while the authenticator still exists. Only an
    // accepted answer gets this far, so a failed registration leaves the earlier credential and
    // mode in place.
    PutRare(&RareTexts::fido2CredentialId, fido.CredId());
    PutRare(&RareTexts::fido2CredentialPk, fido.CredPk());
    state.fido2SignCount = fido.SignCount();
    state.fido2ServerAuthenticator.reset();
    FTwoFactorMode = tfmFido2;
    FTwoFactorFido2Activated = true;
}

void TCRVUserObject::FinalizeFido2Assertion(std::string_view clientResponse,
                                            std::string_view peer) {
    const std::lock_guard guard(*this);
    Fido2Ceremonies& fido = OpenFido2Ceremony(peer, "No passkey assertion has been started.");
    TSeldomState& state = FSeldom.Make();  // made by the ceremony's start
    // The authenticator is new for each ceremony, so it has to be given the counter of the last
    // accepted sign-in before it judges this one.
    fido.SetSignCount(state.fido2SignCount);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(clientResponse.data());
    const bool accepted = fido.FinalizeClientAssertion({bytes, clientResponse.size()});
    // Error and counter are taken out before the reset, which happens for accepted and refused
    // answers alike: one challenge gets one answer, and another try needs a new start.
    std::string error = fido.LastError();
    const std::uint32_t counter = fido.SignCount();
    state.fido2ServerAuthenticator.reset();
    if (!accepted) {
        throw Exception(error);
    }
    // Stored only after acceptance, so a refused answer cannot move the counter.
    state.fido2SignCount = counter;
}

// Gives up a running ceremony; a Finalize call after this throws its "none started" message. Does
// nothing when no ceremony is open.
void TCRVUserObject::FinalizeFido2Authenticator() {
    const std::lock_guard guard(*this);
    if (TSeldomState* const state = FSeldom.Get()) {
        state->fido2ServerAuthenticator.reset();
    }
}

// ---- TCRVUserObjects ----

std::shared_ptr<TCRVUserObject> TCRVUserObjects::FindByUpn(std::string_view upn) const {
    // A linear search that ignores case and returns the first match in list order, or null. It
    // compares the directory name FUpn, not the Entra ID name that GetUPN may give.
    for (std::size_t i = 0; i < Count(); ++i) {
        if (SameText((*this)[i].Upn(), upn)) {
            return Item(i);
        }
    }
    return nullptr;
}

std::shared_ptr<TCRVUserObject> TCRVUserObjects::FindBySam(std::string_view sam) const {
    for (std::size_t i = 0; i < Count(); ++i) {
        if (SameText((*this)[i].Sam(), sam)) {
            return Item(i);
        }
    }
    return nullptr;
}

// Sets or removes the connection attributes on an account's element. A null address means not
// connected; an empty one means connected with no address to show. The old attributes go first, so
// repeated calls on the same element neither duplicate them nor leave a stale address.
void WriteUserConnection(pugi::xml_node node, const std::string* address) {
    node.remove_attribute(kConnectedAttribute);
    node.remove_attribute(kCurrentIpAttribute);
    if (address == nullptr) {
        return;
    }
    // Both branches leave the same sequence of the new attributes: the connected flag, then the
    // address behind it. Without "IsAdmin" they go to the end.
    const pugi::xml_attribute after = node.attribute("IsAdmin");
    pugi::xml_attribute connected = after ? node.insert_attribute_after(kConnectedAttribute, after)
                                          : node.append_attribute(kConnectedAttribute);
    connected.set_value("true");
    if (!address->empty()) {
        node.insert_attribute_after(kCurrentIpAttribute, connected).set_value(address->c_str());
    }
}

void TCRVUserObjects::SaveToXML(pugi::xml_node node) const {
    pugi::xml_node users = node.append_child(kUserListElement);
    for (const TCRVUserObject& user : *this) {
        user.SaveViewToXML(users.append_child(kUserElement));
    }
}

// Replaces the list: the present accounts are dropped first. The new objects start without
// secrets, so a list written by SaveToXML comes back with none.
void TCRVUserObjects::LoadFromXML(const pugi::xml_node& node) {
    Clear();
    for (const pugi::xml_node& child : XmlElements(node.child(kUserListElement))) {
        AddFromXml().LoadFromXML(child);
    }
}

}  // namespace cv
