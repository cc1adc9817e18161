/*
 * Collects the parameters of a FIDO2 credential, copies them into a libfido2 credential object,
 * and reads or saves what the key put there. Setters only store a value until InitCredential
 * creates the object; from then on each one pushes the whole set again through the virtual
 * ApplyParameters. The result readers copy bytes out of that object, so a credential must have
 * been made on it before they return anything useful. TFidoCredVerify reuses the same path for
 * checking: its ApplyParameters adds authenticator data, certificate and signature, and Verify
 * builds a new object and lets libfido2 judge it.
 */
#include "common/identity/fido2_credentials.h"

#include "common/identity/cbor.h"
#include "platform/random.h"

namespace cv {

namespace {

// Copies the bytes because the pointer belongs to the libfido2 object and dies with it. A part
// that libfido2 does not hold comes back as null and turns into an empty vector, so callers see
// "absent" and "empty" alike.
std::vector<std::uint8_t> FidoBlob(const unsigned char* data, std::size_t length) {
    if (data == nullptr) {
        return {};
    }
    return {data, data + length};
}

// The pointer stays valid only while the string lives unchanged; callers pass the size separately,
// as the bytes may contain zeros.
const unsigned char* TextBytes(const std::string& text) noexcept {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// Runs before a derived class or a caller can reach any other libfido2 call through this object.
TBaseFido2Credentials::TBaseFido2Credentials() {
    EnsureFidoInit();
}

// Replacing the object drops everything the old one held, including the results of a made
// credential and pointers taken from Cred(). The stored fields survive, and ApplyParameters copies
// them into the new object, whose type is still 0 and therefore gets set.
void TBaseFido2Credentials::SetCredType(int value) {
    credType_ = value;
    // libfido2 sets a credential's type once: another type needs a new object.
    if (cred_ != nullptr && fido_cred_type(cred_.get()) != 0 &&
        fido_cred_type(cred_.get()) != value) {
        FreeCredential();
        AllocCredential();
    }
    ApplyParameters();
}
// Like the other setters, this stores first and applies second. Without a credential object
// ApplyParameters returns at once and the value waits for InitCredential. If libfido2 refuses a
// value, the exception leaves the field changed.
void TBaseFido2Credentials::SetRelyingPartyId(std::string value) {
    relyingPartyId_ = std::move(value);
    ApplyParameters();
}
void TBaseFido2Credentials::SetRelyingPartyName(std::string value) {
    relyingPartyName_ = std::move(value);
    ApplyParameters();
}
// While a hash is stored it takes precedence over the text given to SetClientData; see the choice
// in ApplyParameters.
void TBaseFido2Credentials::SetClientDataHash(std::span<const std::uint8_t> value) {
    clientDataHash_.assign(value.begin(), value.end());
    ApplyParameters();
}
void TBaseFido2Credentials::SetHMACSecretEnabled(bool value) {
    enableHMACSecret_ = value;
    ApplyParameters();
}
void TBaseFido2Credentials::SetResidentKey(fido_opt_t value) {
    residentKey_ = value;
    ApplyParameters();
}
void TBaseFido2Credentials::SetUserVerification(fido_opt_t value) {
    userVerification_ = value;
    ApplyParameters();
}
void TBaseFido2Credentials::SetLargeBlockKeyFlag(bool value) {
    largeBlockKeyFlag_ = value;
    ApplyParameters();
}
// Asks the libfido2 object and not minPinLen_, so it raises before InitCredential even when
// SetMinPinLen was called.
std::size_t TBaseFido2Credentials::MinPinLen() const {
    RequireCredential();
    return fido_cred_pin_minlen(cred_.get());
}
void TBaseFido2Credentials::SetMinPinLen(std::uint32_t value) {
    minPinLen_ = value;
    ApplyParameters();
}
void TBaseFido2Credentials::SetUserName(std::string value) {
    userName_ = std::move(value);
    ApplyParameters();
}
void TBaseFido2Credentials::SetUserDisplayName(std::string value) {
    userDisplayName_ = std::move(value);
    ApplyParameters();
}
void TBaseFido2Credentials::SetUserIcon(std::span<const std::uint8_t> value) {
    userIcon_.assign(value.begin(), value.end());
    ApplyParameters();
}
void TBaseFido2Credentials::SetUserId(std::span<const std::uint8_t> value) {
    userId_.assign(value.begin(), value.end());
    ApplyParameters();
}
void TBaseFido2Credentials::SetID(std::string value) {
    clientID_ = std::move(value);
    ApplyParameters();
}
void TBaseFido2Credentials::SetClientData(std::string value) {
    clientData_ = std::move(value);
    ApplyParameters();
}
void TBaseFido2Credentials::SetFmt(TFidoCredentialFmt value) {
    fmt_ = value;
    ApplyParameters();
}

// The size is checked before any field changes: 32 bytes pass, 33 raise and leave the earlier blob
// and resident-key option as they were. A stored blob also turns on the credential-blob bit in
// ExtensionBits.
void TBaseFido2Credentials::SetSmallBlob(std::span<const std::uint8_t> value) {
    if (value.size() > kFidoSmallBlobMax) {
        throw EFidoPropertyException("Blob length exceeds maximum size of " +
                                     std::to_string(kFidoSmallBlobMax));
    }
    smallBlob_.assign(value.begin(), value.end());
    residentKey_ = FIDO_OPT_TRUE;
    ApplyParameters();
}

// The first byte is drawn again until it is 2 or more, so an id never starts with 0 or 1; the
// other bytes keep their first draw. Length 0 gives an empty id, for which ApplyParameters sets no
// user at all. The new id reaches an existing credential object only with the next setter or
// InitCredential.
void TBaseFido2Credentials::CreateRandomUid(std::size_t length) {
    userId_.assign(length, 0);
    RandomBytes(userId_);
    if (!userId_.empty()) {
        while (userId_[0] < 2) {
            RandomBytes(std::span(userId_.data(), 1));
        }
    }
}

// The bits are combined by OR: hmac-secret (0x01) with the large-blob key (0x04) gives 0x05. The
// credential blob has no flag of its own; its bit follows from smallBlob_ holding data.
int TBaseFido2Credentials::ExtensionBits() const noexcept {
    int bits = 0;
    if (enableHMACSecret_) {
        bits |= FIDO_EXT_HMAC_SECRET;
    }
    if (largeBlockKeyFlag_) {
        bits |= FIDO_EXT_LARGEBLOB_KEY;
    }
    if (!smallBlob_.empty()) {
        bits |= FIDO_EXT_CRED_BLOB;
    }
    return bits;
}

// Keeps an existing object, so a caller that needs an empty one must call FreeCredential first.
void TBaseFido2Credentials::AllocCredential() {
    if (cred_ != nullptr) {
        return;
    }
    cred_.reset(fido_cred_new());
    if (cred_ == nullptr) {
        throw EFidoAllocException("Failed to create credential structure");
    }
}

// A repeated call keeps the object and copies the stored fields into it again.
void TBaseFido2Credentials::InitCredential() {
    AllocCredential();
    ApplyParameters();
}

// Copies every stored parameter, not just the changed one, so a setter need not know which
// libfido2 call its field belongs to. The first refused value raises and ends the run, leaving the
// calls after it undone. TFidoCredVerify extends this method and relies on the type being set here
// first.
void TBaseFido2Credentials::ApplyParameters() {
    fido_cred_t* cred = cred_.get();
    if (cred == nullptr) {
        return;
    }
    // A type of 0 means none was set yet. On later runs the call is skipped, because libfido2
    // rejects a second one; SetCredType handles a real change.
    if (fido_cred_type(cred) == 0) {
        CheckFidoResult(fido_cred_set_type(cred, credType_));
    }
    CheckFidoResult(fido_cred_set_rp(cred, relyingPartyId_.c_str(), relyingPartyName_.c_str()));
    // libfido2 is given no user without an id. The icon goes in as C text, with null standing for
    // "no icon".
    if (!userId_.empty()) {
        const std::string icon(userIcon_.begin(), userIcon_.end());
        CheckFidoResult(fido_cred_set_user(cred, userId_.data(), userId_.size(), userName_.c_str(),
                                           userDisplayName_.c_str(),
                                           icon.empty() ? nullptr : icon.c_str()));
    }
    // The name is read back from libfido2, so FormatName() gives what the object really holds and
    // stays empty before the first run.
    CheckFidoResult(fido_cred_set_fmt(cred, FidoFormatName(fmt_)));
    const char* reported = fido_cred_fmt(cred);
    sFmt_ = reported != nullptr ? reported : "";
    // Comes before the blob and the minimum PIN length: passing 0 here clears the object's
    // extension mask, while those later calls add their own bits to it.
    CheckFidoResult(fido_cred_set_extensions(cred, ExtensionBits()));
    if (!smallBlob_.empty()) {
        CheckFidoResult(fido_cred_set_blob(cred, smallBlob_.data(), smallBlob_.size()));
    }
    if (!clientID_.empty()) {
        CheckFidoResult(fido_cred_set_id(cred, TextBytes(clientID_), clientID_.size()));
    }
    // Either the hash or the text is handed over, never both. Given the text, libfido2 computes
    // the SHA-256 hash itself; given the hash, it uses it as it is.
    if (clientDataHash_.empty()) {
        if (!clientData_.empty()) {
            CheckFidoResult(
                fido_cred_set_clientdata(cred, TextBytes(clientData_), clientData_.size()));
        }
    } else {
        CheckFidoResult(
            fido_cred_set_clientdata_hash(cred, clientDataHash_.data(), clientDataHash_.size()));
    }
    if (minPinLen_ > 0) {
        CheckFidoResult(fido_cred_set_pin_minlen(cred, minPinLen_));
    }
    CheckFidoResult(fido_cred_set_rk(cred, residentKey_));
    CheckFidoResult(fido_cred_set_uv(cred, userVerification_));
}

// Proves only that the object exists, not that a key has filled it. Before a credential is made,
// the readers pass this check and return empty vectors.
void TBaseFido2Credentials::RequireCredential() const {
    if (cred_ == nullptr) {
        throw EFidoPropertyException("No credentials");
    }
}

std::vector<std::uint8_t> TBaseFido2Credentials::GetPK() const {
    RequireCredential();
    return FidoBlob(fido_cred_pubkey_ptr(cred_.get()), fido_cred_pubkey_len(cred_.get()));
}

std::vector<std::uint8_t> TBaseFido2Credentials::CredID() const {
    RequireCredential();
    return FidoBlob(fido_cred_id_ptr(cred_.get()), fido_cred_id_len(cred_.get()));
}

std::vector<std::uint8_t> TBaseFido2Credentials::AAGuid() const {
    RequireCredential();
    return FidoBlob(fido_cred_aaguid_ptr(cred_.get()), fido_cred_aaguid_len(cred_.get()));
}

// Unlike the other result readers this does not raise without an object, so 0 can mean either "no
// object" or a counter of 0.
std::uint32_t TBaseFido2Credentials::SigCount() const {
    return cred_ == nullptr ? 0 : fido_cred_sigcount(cred_.get());
}

// The length goes first so that a reader knows where the bytes end: a 64-byte id is written as the
// number 64 and then its 64 bytes. Empty data still writes its length, 0.
void TBaseFido2Credentials::SaveBytes(Stream& stream, std::span<const std::uint8_t> bytes) const {
    stream.WriteUInt32(static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty()) {
        stream.WriteBuffer(bytes);
    }
}

void TBaseFido2Credentials::SaveBytesToFile(const std::filesystem::path& fileName,
                                            std::span<const std::uint8_t> bytes) const {
    FileStream file(fileName, FileStream::Mode::Create);
    SaveBytes(file, bytes);
}

void TBaseFido2Credentials::SavePKToStream(Stream& stream) const {
    SaveBytes(stream, GetPK());
}
// GetPK runs before SaveBytesToFile opens the file, so a missing credential raises without
// creating one. The other file savers keep this order, some by calling RequireCredential
// themselves.
void TBaseFido2Credentials::SavePKToFile(const std::filesystem::path& fileName) const {
    SaveBytesToFile(fileName, GetPK());
}
void TBaseFido2Credentials::SaveSigToStream(Stream& stream) const {
    RequireCredential();
    SaveBytes(stream, FidoBlob(fido_cred_sig_ptr(cred_.get()), fido_cred_sig_len(cred_.get())));
}
void TBaseFido2Credentials::SaveSigToFile(const std::filesystem::path& fileName) const {
    RequireCredential();
    SaveBytesToFile(fileName,
                    FidoBlob(fido_cred_sig_ptr(cred_.get()), fido_cred_sig_len(cred_.get())));
}
void TBaseFido2Credentials::SaveX5cToStream(Stream& stream) const {
    RequireCredential();
    SaveBytes(stream, FidoBlob(fido_cred_x5c_ptr(cred_.get()), fido_cred_x5c_len(cred_.get())));
}
void TBaseFido2Credentials::SaveX5cToFile(const std::filesystem::path& fileName) const {
    RequireCredential();
    SaveBytesToFile(fileName,
                    FidoBlob(fido_cred_x5c_ptr(cred_.get()), fido_cred_x5c_len(cred_.get())));
}
void TBaseFido2Credentials::SaveCredIDToStream(Stream& stream) const {
    SaveBytes(stream, CredID());
}
void TBaseFido2Credentials::SaveCredIDToFile(const std::filesystem::path& fileName) const {
    SaveBytesToFile(fileName, CredID());
}
// The id comes from userId_ and not from the libfido2 object, yet an object is still demanded, as
// for the other savers.
void TBaseFido2Credentials::SaveUIDToStream(Stream& stream) const {
    RequireCredential();
    SaveBytes(stream, userId_);
}
void TBaseFido2Credentials::SaveUIDToFile(const std::filesystem::path& fileName) const {
    RequireCredential();
    SaveBytesToFile(fileName, userId_);
}

// The flag is the one requested through SetLargeBlockKeyFlag. A key that returned no large-blob
// key leaves the buffer empty.
void TBaseFido2Credentials::SaveBlobToStream(Stream& stream) const {
    RequireCredential();
    if (!largeBlockKeyFlag_) {
        throw EFidoPropertyException("Large blob flag not set - cannot save");
    }
    const std::vector<std::uint8_t> key = FidoBlob(fido_cred_largeblob_key_ptr(cred_.get()),
                                                   fido_cred_largeblob_key_len(cred_.get()));
    stream.WriteBuffer(key);
}

// Both checks are repeated from SaveBlobToStream because there they would come after the file had
// been created.
void TBaseFido2Credentials::SaveBlob(const std::filesystem::path& fileName) const {
    RequireCredential();
    if (!largeBlockKeyFlag_) {
        throw EFidoPropertyException("Large blob flag not set - cannot save");
    }
    FileStream file(fileName, FileStream::Mode::Create);
    SaveBlobToStream(file);
}

// Needs the client data as text in clientData_, since a stored hash cannot be turned back into it.
// All binary parts are written as base64url.
void TBaseFido2Credentials::SavePKCredential(nlohmann::json& json) const {
    RequireCredential();
    fido_cred_t* cred = cred_.get();
    const std::vector<std::uint8_t> attStmt =
        FidoBlob(fido_cred_attstmt_ptr(cred), fido_cred_attstmt_len(cred));
    // The raw form is needed here: TCborByteString adds the one CBOR wrapping that an attestation
    // object has around its authenticator data. The "debug" entry below carries libfido2's other
    // form, which is wrapped already.
    const std::vector<std::uint8_t> rawAuthData =
        FidoBlob(fido_cred_authdata_raw_ptr(cred), fido_cred_authdata_raw_len(cred));
    TCborMap attestation;
    // An attestation object needs a statement even if the key gave none, so an empty one becomes
    // an empty map.
    attestation.Add(std::make_unique<TCborUtf8String>("attStmt"),
                    attStmt.empty() ? TCborItemPtr(std::make_unique<TCborMap>())
                                    : TCborDecoding::DecodeData(attStmt));
    attestation.Add(std::make_unique<TCborUtf8String>("authData"),
                    std::make_unique<TCborByteString>(rawAuthData));
    attestation.Add(std::make_unique<TCborUtf8String>("fmt"),
                    std::make_unique<TCborUtf8String>("packed"));
    json["type"] = "packed";
    json["id"] = Base64UrlEncode(CredID());
    const std::vector<std::uint8_t> clientData(clientData_.begin(), clientData_.end());
    json["response"] = {{"attestationObject", Base64UrlEncode(CborEncodeBytes(attestation))},
                        {"clientDataJSON", Base64UrlEncode(clientData)}};
    json["debug"] = {{"authData", Base64UrlEncode(FidoBlob(fido_cred_authdata_ptr(cred),
                                                           fido_cred_authdata_len(cred)))},
                     {"attestation", Base64UrlEncode(attStmt)}};
}

TFidoCredVerify::TFidoCredVerify(int credType, TFidoCredentialFmt fmt, std::string relyingPartyId,
                                 std::string relyingPartyName,
                                 std::span<const std::uint8_t> authData,
                                 std::span<const std::uint8_t> x509,
                                 std::span<const std::uint8_t> signature, fido_opt_t residentKey,
                                 fido_opt_t userVerification, int extensions,
                                 std::span<const std::uint8_t> smallBlob)
    : authData_(authData.begin(), authData.end()),
      x509_(x509.begin(), x509.end()),
      signature_(signature.begin(), signature.end()) {
    // Only the fields are filled; no libfido2 object exists until Verify, and so bad authenticator
    // data is not noticed here. Of the extensions just bits 0x01 and 0x04 are read: 0x05 sets both
    // flags. The credential-blob bit follows from smallBlob.
    credType_ = credType;
    fmt_ = fmt;
    relyingPartyId_ = std::move(relyingPartyId);
    relyingPartyName_ = std::move(relyingPartyName);
    residentKey_ = residentKey;
    userVerification_ = userVerification;
    enableHMACSecret_ = (extensions & FIDO_EXT_HMAC_SECRET) != 0;
    largeBlockKeyFlag_ = (extensions & FIDO_EXT_LARGEBLOB_KEY) != 0;
    if (smallBlob.size() > kFidoSmallBlobMax) {
        throw EFidoPropertyException("Blob length exceeds maximum size of " +
                                     std::to_string(kFidoSmallBlobMax));
    }
    smallBlob_.assign(smallBlob.begin(), smallBlob.end());
}

// Takes the attestation parts from the source's libfido2 object and the requested options from its
// fields. The bytes are copied, so the source may be freed afterwards.
TFidoCredVerify::TFidoCredVerify(const TBaseFido2Credentials& fromCred) {
    const fido_cred_t* source = fromCred.Cred();
    if (source == nullptr) {
        throw Exception("No Credentials initialized");
    }
    credType_ = fromCred.CredType();
    const char* name = fido_cred_fmt(source);
    sFmt_ = name != nullptr ? name : "";
    fmt_ = FidoFormatFromName(sFmt_);
    residentKey_ = fromCred.ResidentKey();
    relyingPartyId_ = fromCred.RelyingPartyId();
    relyingPartyName_ = fromCred.RelyingPartyName();
    enableHMACSecret_ = fromCred.HMACSecretEnabled();
    largeBlockKeyFlag_ = fromCred.LargeBlobEnabled();
    const auto blob = fromCred.SmallBlob();
    smallBlob_.assign(blob.begin(), blob.end());
    // Raw data, to match fido_cred_set_authdata_raw in ApplyParameters, which expects it without
    // the CBOR wrapping.
    authData_ = FidoBlob(fido_cred_authdata_raw_ptr(source), fido_cred_authdata_raw_len(source));
    x509_ = FidoBlob(fido_cred_x5c_ptr(source), fido_cred_x5c_len(source));
    signature_ = FidoBlob(fido_cred_sig_ptr(source), fido_cred_sig_len(source));
}

// The base class goes first because libfido2 decodes the authenticator data against the credential
// type set there. Empty parts are skipped, as libfido2 refuses empty input.
void TFidoCredVerify::ApplyParameters() {
    TBaseFido2Credentials::ApplyParameters();
    fido_cred_t* cred = Cred();
    if (cred == nullptr) {
        return;
    }
    if (!authData_.empty()) {
        CheckFidoResult(fido_cred_set_authdata_raw(cred, authData_.data(), authData_.size()));
    }
    if (!x509_.empty()) {
        CheckFidoResult(fido_cred_set_x509(cred, x509_.data(), x509_.size()));
    }
    if (!signature_.empty()) {
        CheckFidoResult(fido_cred_set_sig(cred, signature_.data(), signature_.size()));
    }
}

// Pointers from an earlier Cred() are invalid after this call. Data that libfido2 cannot parse
// raises already in InitCredential; false is kept for a check that ran and did not match.
bool TFidoCredVerify::Verify(std::span<const std::uint8_t> clientDataHash) {
    clientDataHash_.assign(clientDataHash.begin(), clientDataHash.end());
    // A fresh credential object for each check: libfido2 1.12 cannot empty one.
    FreeCredential();
    InitCredential();
    // Self attestation ("packed" without a certificate) is signed with the
    // credential's own key.
    const bool self = x509_.empty() && fmt_ == TFidoCredentialFmt::fmFido2;
    const int result = self ? fido_cred_verify_self(Cred()) : fido_cred_verify(Cred());
    if (result == FIDO_OK) {
        return true;
    }
    if (result == FIDO_ERR_INVALID_SIG || result == FIDO_ERR_INVALID_PARAM) {
        error_ = FidoErrorText(result);
        return false;
    }
    throw EFidoException(result);
}

// Empty until Verify has created the credential object.
std::vector<std::uint8_t> TFidoCredVerify::LargeBlobKey() const {
    if (Cred() == nullptr) {
        return {};
    }
    return FidoBlob(fido_cred_largeblob_key_ptr(Cred()), fido_cred_largeblob_key_len(Cred()));
}

}  // namespace cv
