/*
 * Checks a FIDO2 assertion signature with libfido2, using a stored public key and the caller's
 * authenticator data. The base class keeps the request settings as plain members and copies them
 * into a libfido2 assertion object whenever one exists. The verifying class holds the raw key
 * bytes and turns them into a libfido2 key for the current algorithm. The algorithm, key bytes and
 * client data hash must be set before Verify, which builds a new assertion, fills it, runs the
 * check and frees it again.
 */
#include "common/identity/fido2_assert.h"

#include "platform/random.h"

namespace cv {

namespace {

// libfido2 takes text as C strings.
const unsigned char* FidoBytes(std::string_view text) noexcept {
    // The pointer carries no length and no terminator is added, so callers pass the size beside
    // it.
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// libfido2 has to be initialised before its other functions are used.
TBaseFidoAssert::TBaseFidoAssert() {
    EnsureFidoInit();
}

void TBaseFidoAssert::SetAssertType(int value) {
    assertType_ = value;
    ApplyParameters();
}

void TBaseFidoAssert::SetRelyingParty(std::string value) {
    relyingParty_ = std::move(value);
    ApplyParameters();
}

void TBaseFidoAssert::SetHMACSecret(std::string_view value) {
    macSecret_.assign(value.begin(), value.end());
    ApplyParameters();
}

// Stored only; the hash reaches libfido2 at the next ApplyParameters, which Verify runs itself.
void TBaseFidoAssert::SetClientDataHash(std::span<const std::uint8_t> value) {
    clientDataHash_.assign(value.begin(), value.end());
}

void TBaseFidoAssert::SetClientData(std::string value) {
    clientData_ = std::move(value);
    ApplyParameters();
}

void TBaseFidoAssert::SetHMACSecretEnabled(bool value) {
    enableHMACSecret_ = value;
    ApplyParameters();
}

void TBaseFidoAssert::SetUserPresence(fido_opt_t value) {
    userPresence_ = value;
    ApplyParameters();
}

void TBaseFidoAssert::SetUserVerification(fido_opt_t value) {
    userVerification_ = value;
    ApplyParameters();
}

void TBaseFidoAssert::SetFmt(TFidoCredentialFmt value) {
    fmt_ = value;
    ApplyParameters();
}

// 32 bytes is the length of a SHA-256 digest, the size libfido2 requires for a client data hash.
void TBaseFidoAssert::CreateRandomCID() {
    clientDataHash_.assign(32, 0);
    RandomBytes(clientDataHash_);
    ApplyParameters();
}

// Keeps an existing object with whatever it already holds; a caller that needs an empty one calls
// FreeAssert first.
void TBaseFidoAssert::AllocAssert() {
    if (assert_ != nullptr) {
        return;
    }
    assert_.reset(fido_assert_new());
    if (assert_ == nullptr) {
        throw EFidoAllocException("Error could not allocate memory for Assert");
    }
}

// Without an assertion object this does nothing, so setters may run in any order beforehand and
// their values wait in the members.
void TBaseFidoAssert::ApplyParameters() {
    fido_assert_t* target = assert_.get();
    if (target == nullptr) {
        return;
    }
    // A stored hash wins over client data: after CreateRandomCID, text given to SetClientData is
    // kept but not sent. With no hash, libfido2 hashes the text itself.
    if (clientDataHash_.empty()) {
        if (!clientData_.empty()) {
            CheckFidoResult(
                fido_assert_set_clientdata(target, FidoBytes(clientData_), clientData_.size()));
        }
    } else {
        CheckFidoResult(fido_assert_set_clientdata_hash(target, clientDataHash_.data(),
                                                        clientDataHash_.size()));
    }
    CheckFidoResult(fido_assert_set_rp(target, relyingParty_.c_str()));
    CheckFidoResult(fido_assert_set_up(target, userPresence_));
    CheckFidoResult(fido_assert_set_uv(target, userVerification_));
}

void TFidoAssertVerify::SetPK(std::span<const std::uint8_t> value) {
    pk_.assign(value.begin(), value.end());
}

// Reads a 32-bit length, then that many key bytes. A declared length of 77 with 40 bytes left
// raises EReadError before any allocation.
void TFidoAssertVerify::LoadPKFromStream(Stream& stream) {
    const std::uint32_t length = stream.ReadUInt32();
    if (length > stream.Remaining()) {
        throw EReadError();
    }
    // Read into a local first, so a failed read leaves the previous key bytes in place.
    std::vector<std::uint8_t> key(length);
    stream.ReadBuffer(key);
    pk_ = std::move(key);
}

void TFidoAssertVerify::LoadPKFromFile(const std::filesystem::path& fileName) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    LoadPKFromStream(file);
}

// A built key fits one algorithm. Going from COSE_ES256 to COSE_RS256 drops pk1_, CurrentKey then
// returns the null pk3_, and Verify rebuilds from pk_, whose bytes must suit the new type.
void TFidoAssertVerify::SetAssertType(int value) {
    FreeKeys();
    TBaseFidoAssert::SetAssertType(value);
}

void TFidoAssertVerify::FreeKeys() noexcept {
    pk1_.reset();
    pk2_.reset();
    pk3_.reset();
    pk4_.reset();
}

void TFidoAssertVerify::BuildKey() {
    if (pk_.empty()) {
        throw Exception("error no public key read - initialize with LoadPKfromStream");
    }
    FreeKeys();
    switch (AssertType()) {
        case COSE_RS256:
            pk3_.reset(rs256_pk_new());
            if (pk3_ == nullptr) {
                throw Exception("Memory allocation for RS256 failed");
            }
            CheckFidoResult(rs256_pk_from_ptr(pk3_.get(), pk_.data(), pk_.size()));
            break;
        case COSE_ES384:
            pk4_.reset(es384_pk_new());
            if (pk4_ == nullptr) {
                throw Exception("Memory allocation form es384 failed");
            }
            CheckFidoResult(es384_pk_from_ptr(pk4_.get(), pk_.data(), pk_.size()));
            break;
        case COSE_EDDSA:
            pk2_.reset(eddsa_pk_new());
            if (pk2_ == nullptr) {
                throw Exception("Memory allocation for EDDSA failed");
            }
            CheckFidoResult(eddsa_pk_from_ptr(pk2_.get(), pk_.data(), pk_.size()));
            break;
        case COSE_ES256:
            pk1_.reset(es256_pk_new());
            if (pk1_ == nullptr) {
                throw Exception("Memory allocation form es256 failed");
            }
            CheckFidoResult(es256_pk_from_ptr(pk1_.get(), pk_.data(), pk_.size()));
            break;
        default:
            break;
    }
}

// Null means the key for this type is not built yet; an unsupported type throws instead.
const void* TFidoAssertVerify::CurrentKey() const {
    switch (AssertType()) {
        case COSE_ES256:
            return pk1_.get();
        case COSE_EDDSA:
            return pk2_.get();
        case COSE_RS256:
            return pk3_.get();
        case COSE_ES384:
            return pk4_.get();
        default:
            throw Exception("No PK for this assert type define.");
    }
}

// Missing input and failed setup raise exceptions; false means fido_assert_verify itself refused,
// with the reason in error_. Success leaves error_ untouched, so read it only after false.
bool TFidoAssertVerify::Verify(std::span<const std::uint8_t> authData,
                               std::span<const std::uint8_t> sig, int ext) {
    if (authData.empty()) {
        throw EFidoPropertyException("Error authdata block is nil");
    }
    if (sig.empty()) {
        throw EFidoPropertyException("Error sig block is nil");
    }
    // An unsupported algorithm already throws here, before BuildKey is reached.
    if (CurrentKey() == nullptr) {
        BuildKey();
    }
    const void* key = CurrentKey();
    if (key == nullptr) {
        throw EFidoPropertyException("No public key set!");
    }
    // Client data text alone is not enough here, although ApplyParameters could send it.
    if (ClientDataHash().empty()) {
        throw EFidoPropertyException("Error no client hash set");
    }
    // A fresh assertion object each time: libfido2 1.12 cannot empty one.
    struct Release {
        // Runs on return and on exceptions alike, so no assertion outlives the call.
        TFidoAssertVerify& owner;
        ~Release() { owner.FreeAssert(); }
    } release{*this};
    // AllocAssert would otherwise reuse an object left from earlier, along with its old contents.
    FreeAssert();
    AllocAssert();
    ApplyParameters();
    fido_assert_t* target = Assert();
    if (!HMACSecret().empty()) {
        CheckFidoResult(
            fido_assert_set_hmac_secret(target, 0, FidoBytes(HMACSecret()), HMACSecret().size()));
    }
    CheckFidoResult(fido_assert_set_extensions(target, ext));
    // Creates statement 0, which the authenticator data and signature setters below address by
    // index.
    CheckFidoResult(fido_assert_set_count(target, 1));
    // The raw variant takes the plain authenticator data bytes, not a CBOR byte string wrapping
    // them.
    CheckFidoResult(fido_assert_set_authdata_raw(target, 0, authData.data(), authData.size()));
    CheckFidoResult(fido_assert_set_sig(target, 0, sig.data(), sig.size()));
    const int result = fido_assert_verify(target, 0, AssertType(), key);
    if (result != FIDO_OK) {
        error_ = FidoErrorText(result);
        return false;
    }
    return true;
}

}  // namespace cv
