/*
 * Runs the server side of the two passkey ceremonies, registering a key and signing in with it.
 * InitUser() loads the account and draws a challenge; a Start method then puts that challenge into
 * the JSON for the client, and the matching Finalize method checks the client's answer against it.
 * Both answers pass through the same client data and authenticator data checks before
 * libfido2-style verifiers test the signature. Registration leaves the credential id, public key
 * and signature counter in the object, and a later assertion is checked against them. Finalizing
 * clears the challenge whatever the outcome, so another ceremony needs InitUser() again. Failures
 * inside a ceremony travel as exceptions and come out as a false or empty result with the text in
 * lastError_.
 */
#include "common/identity/fido2_server.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include "common/identity/auth_data.h"
#include "common/identity/cbor.h"
#include "common/identity/fido2_assert.h"
#include "common/identity/fido2_credentials.h"
#include "common/passfile/outside_json.h"
#include "platform/random.h"
#include "platform/text.h"

namespace cv {

namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kChallengeSize = 32;
// Serves twice: StartClientRegistration() sends the list in this order, which WebAuthn reads as
// the order of preference, and Registration() accepts no algorithm outside it. A new entry also
// needs its key length in CoseAlgorithmOfKey(), or its credentials could register but not sign in.
constexpr int kOfferedAlgorithms[] = {COSE_ES256, COSE_EDDSA, COSE_ES384, COSE_RS256};

bool Offered(int alg) {
    for (const int offered : kOfferedAlgorithms) {
        if (offered == alg) {
            return true;
        }
    }
    return false;
}

bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both
    // sides. Its running time does not depend on where the contents differ, unlike memcmp.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Refuse(const char* message) {
    throw Exception(message);
}

// The text of a member that must be a string.
std::string TextAt(const nlohmann::json& object, const char* name) {
    // at() throws when the member is missing and get() throws when it is not a string, so a
    // malformed answer ends the ceremony through the catch in the Finalize methods.
    return object.at(name).get<std::string>();
}

// The relying party's hash, the presence and (when asked) verification
// flags: what both ceremonies check in the authenticator data.
void CheckAuthData(const TAuthData& authData, std::string_view rpId, fido_opt_t verification) {
    // Presence is required whatever the settings say.
    if (!authData.UserPresent()) {
        Refuse("Parameter user present not set.");
    }
    // Verification is demanded only for FIDO_OPT_TRUE; with any other setting an answer without
    // the flag passes.
    if (verification == FIDO_OPT_TRUE && !authData.UserVerified()) {
        Refuse("Parameter user verified not set.");
    }
    // The authenticator data carries the SHA-256 of the relying party id, not the id itself, so
    // the expected id is hashed before comparing. This refuses an answer made for another site.
    const auto hash = authData.RPIDHash();
    if (!SameBytes(hash, Sha256Of(rpId))) {
        Refuse("The relying party hash does not match.");
    }
}

}  // namespace

// Takes the base64url attestation object apart into its format, authenticator data and statement.
// An early return leaves ok unset even when some fields are already filled, so callers must test
// ok before using anything else. Unknown member names are skipped.
TFidoAttestation ParseAttestationObject(std::string_view text) {
    TFidoAttestation result;
    std::vector<std::uint8_t> rest;
    const TCborItemPtr item = TCborDecoding::DecodeBase64UrlEx(text, rest);
    if (!item) {
        return result;
    }
    const auto& map = CborAs<TCborMap>(*item);
    // The object must be the whole input: bytes left after the first CBOR item make the result not
    // ok.
    if (!rest.empty()) {
        return result;
    }
    for (std::size_t i = 0; i < map.Count(); ++i) {
        const auto* key = dynamic_cast<const TCborUtf8String*>(&map.GetName(i));
        if (key == nullptr) {
            return result;
        }
        const TCborItem& value = map.GetValue(i);
        if (SameText(key->Value(), "attStmt")) {
            const auto& statement = CborAs<TCborMap>(value);
            for (std::size_t j = 0; j < statement.Count(); ++j) {
                const auto* name = dynamic_cast<const TCborUtf8String*>(&statement.GetName(j));
                if (name == nullptr) {
                    return result;
                }
                const TCborItem& member = statement.GetValue(j);
                if (name->Value() == "alg") {
                    result.alg = static_cast<std::int32_t>(CborAs<TCborNegIntItem>(member).Value());
                } else if (name->Value() == "sig") {
                    result.sig = CborAs<TCborByteString>(member).ToBytes();
                } else if (name->Value() == "x5c") {
                    const auto& chain = CborAs<TCborArr>(member);
                    // Only the first certificate is kept; WebAuthn puts the attestation key's own
                    // certificate there, with any issuers after it.
                    result.x5c = CborAs<TCborByteString>(chain.GetItem(0)).ToBytes();
                }
            }
        } else if (SameText(key->Value(), "authData")) {
            result.authData = CborAs<TCborByteString>(value).ToBytes();
        } else if (SameText(key->Value(), "fmt")) {
            result.fmt = std::string(CborAs<TCborUtf8String>(value).Value());
        }
    }
    // Signature and certificate are not required here, since a statement may be empty, as with the
    // "none" format. Whether they suffice is left to the verifier.
    result.ok = !result.fmt.empty() && !result.authData.empty();
    return result;
}

// Recovers the algorithm from the length of the raw public key, as only the key is stored. 32
// bytes is an Ed25519 key; 64 and 96 are the x and y coordinates of P-256 (2 x 32) and P-384 (2 x
// 48); 259 is a 2048-bit RSA modulus (256) plus a 3-byte exponent. 0 means no known length.
int CoseAlgorithmOfKey(std::size_t keyLength) noexcept {
    switch (keyLength) {
        case 32:
            return COSE_EDDSA;
        case 64:
            return COSE_ES256;
        case 96:
            return COSE_ES384;
        case 259:
            return COSE_RS256;
        default:
            return 0;
    }
}

TFido2ServerAuthenticator::TFido2ServerAuthenticator() = default;

void TFido2ServerAuthenticator::InitUser(std::string_view displayName, std::string_view userName,
                                         std::string_view userId, std::string_view credId,
                                         std::string_view credPk) {
    displayName_ = displayName.empty() ? userName : displayName;
    userName_ = userName;
    userId_ = userId;
    // The hash serves as the user handle sent to the key: 32 bytes however long the user id is,
    // within WebAuthn's limit of 64. Assertion() compares the returned handle with this value, so
    // changing the derivation would refuse keys that already hold the old one.
    userIdBytes_ = Sha256Of(userId);
    credId_ = credId;
    credPk_ = credPk;
    // Every byte from the whole range; the top bit of the first keeps the
    // challenge's length constant for clients that read it as a number.
    challenge_.assign(kChallengeSize, 0);
    RandomBytes(challenge_);
    // Must follow RandomBytes(), which would overwrite the bit. A first byte of 0x12 becomes 0x92;
    // one of 0x92 stays as it is.
    challenge_[0] |= 0x80;
}

void TFido2ServerAuthenticator::RequireInitialised() const {
    if (userId_.empty() || userName_.empty()) {
        Refuse("User was not initialized.");
    }
    // An empty challenge means that a Finalize method has consumed it or that InitUser() has not
    // run.
    if (challenge_.empty()) {
        Refuse("The challenge has been used: start the ceremony again.");
    }
}

std::string TFido2ServerAuthenticator::StartClientRegistration() {
    try {
        if (userId_.empty() || userName_.empty()) {
            Refuse("User was not InitUser first!");
        }
        OrderedJson selection = OrderedJson::object();
        selection["authenticatorAttachment"] = "cross-platform";
        selection["userVerification"] = FidoOptionName(userVerification_);
        selection["residentKey"] = FidoOptionName(residentKey_);
        if (residentKey_ == FIDO_OPT_TRUE) {
            selection["requireResidentKey"] = "true";
        }
        OrderedJson exclude = OrderedJson::array();
        // Naming the credential already on file lets a key that holds it decline to register a
        // second time.
        if (!credId_.empty()) {
            exclude.push_back({{"id", credId_}, {"type", "public-key"}});
        }
        OrderedJson params = OrderedJson::array();
        for (const int alg : kOfferedAlgorithms) {
            params.push_back({{"alg", alg}, {"type", "public-key"}});
        }
        OrderedJson publicKey = OrderedJson::object();
        publicKey["attestation"] = AttestationTypeName(attestType_);
        publicKey["authenticatorSelection"] = std::move(selection);
        publicKey["challenge"] = Base64UrlEncode(challenge_);
        publicKey["excludeCredentials"] = std::move(exclude);
        publicKey["pubKeyCredParams"] = std::move(params);
        publicKey["rp"] = {{"id", relyingPartyId_}, {"name", relyingPartyName_}};
        publicKey["timeout"] = std::to_string(timeOut_);
        publicKey["user"] = {{"displayName", displayName_},
                             {"name", userName_},
                             {"id", Base64UrlEncode(userIdBytes_)}};
        OrderedJson document = OrderedJson::object();
        document["publicKey"] = std::move(publicKey);
        return document.dump();
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return {};
    }
}

std::string TFido2ServerAuthenticator::StartClientAssertion() {
    try {
        RequireInitialised();
        OrderedJson allow = OrderedJson::array();
        // The stored id tells the client which credential to use, and the transports hint at how
        // to reach the key.
        if (!credId_.empty()) {
            OrderedJson transports = OrderedJson::array();
            for (const TFidoAuthenticatorTransport transport : transports_) {
                transports.push_back(TransportName(transport));
            }
            OrderedJson credential = OrderedJson::object();
            credential["type"] = "public-key";
            credential["id"] = credId_;
            credential["transports"] = std::move(transports);
            allow.push_back(std::move(credential));
        }
        OrderedJson publicKey = OrderedJson::object();
        publicKey["challenge"] = Base64UrlEncode(challenge_);
        publicKey["rpId"] = relyingPartyId_;
        publicKey["allowCredentials"] = std::move(allow);
        publicKey["timeout"] = std::to_string(timeOut_);
        publicKey["userVerification"] = FidoOptionName(userVerification_);
        OrderedJson document = OrderedJson::object();
        document["publicKey"] = std::move(publicKey);
        return document.dump();
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return {};
    }
}

// Checks the client's JSON record of the ceremony and returns the hash that the key's signature
// covers; throws on any mismatch. The type separates the ceremonies, so a registration answer
// cannot pass as a sign-in.
std::vector<std::uint8_t> TFido2ServerAuthenticator::CheckClientData(
    std::string_view clientDataBase64, std::string_view type) const {
    const std::vector<std::uint8_t> bytes = Base64UrlDecode(clientDataBase64);
    const nlohmann::json clientData = ParseOutsideJson(bytes);
    if (!clientData.is_object()) {
        Refuse("The client data is not a JSON object.");
    }
    if (TextAt(clientData, "type") != type) {
        Refuse("The client data belongs to another ceremony.");
    }
    if (!SameBytes(Base64UrlDecode(TextAt(clientData, "challenge")), challenge_)) {
        Refuse("The challenge does not match.");
    }
    const std::string origin = TextAt(clientData, "origin");
    if (origin != relyingPartyId_ && origin != "https://" + relyingPartyId_) {
        Refuse("The origin does not match the relying party.");
    }
    // A page embedded in another site's frame does not sign in here.
    if (const auto cross = clientData.find("crossOrigin");
        cross != clientData.end() && cross->is_boolean() && cross->get<bool>()) {
        Refuse("The origin does not match the relying party.");
    }
    // Hashes the bytes as received. Writing the parsed JSON out again could change spacing or
    // member order, and the signature would no longer match.
    return Sha256Of(bytes);
}

// Checks run from the cheap ones to the signature, and the members are assigned only at the end,
// so a refused answer leaves the stored credential as it was.
void TFido2ServerAuthenticator::Registration(std::span<const std::uint8_t> response) {
    RequireInitialised();
    const nlohmann::json document = ParseOutsideJson(response);
    const nlohmann::json& body = document.at("response");
    const std::vector<std::uint8_t> clientDataHash =
        CheckClientData(TextAt(body, "clientDataJSON"), "webauthn.create");
    const std::string attestationText = TextAt(body, "attestationObject");
    const std::string id = TextAt(document, "id");
    if (TextAt(document, "type") != "public-key") {
        Refuse("Unsupported credential type.");
    }
    const TFidoAttestation attestation = ParseAttestationObject(attestationText);
    if (!attestation.ok) {
        Refuse("Decoding of attestation object failed.");
    }
    const TAuthData authData(attestation.authData);
    CheckAuthData(authData, relyingPartyId_, userVerification_);
    if (!authData.HasAttestedData() || authData.CredID().empty() || authData.CoseMap() == nullptr) {
        Refuse("The authenticator data holds no credential.");
    }
    // The id the key signed, not the one the message names beside it.
    const std::string attestedId = Base64UrlEncode(authData.CredID());
    if (id != attestedId) {
        Refuse("The credential id does not match the authenticator data.");
    }
    // The credential's own algorithm (the statement's is the attestation
    // key's, which may differ).
    const TCborItem* algItem = authData.CoseMap()->GetValueByName("3");
    // Label 3 of a COSE key is its algorithm. A key without it yields 0, which is not in the
    // offered list and is refused below.
    const int alg =
        algItem != nullptr ? static_cast<int>(CborAs<TCborNegIntItem>(*algItem).Value()) : 0;
    if (!Offered(alg)) {
        Refuse("The credential's algorithm was not offered.");
    }
    // The verification option reports what the key did, taken from its flags; whether that is
    // enough was already decided by CheckAuthData().
    TFidoCredVerify verifier(alg, FidoFormatFromName(attestation.fmt), relyingPartyId_,
                             relyingPartyName_, attestation.authData, attestation.x5c,
                             attestation.sig, residentKey_,
                             authData.UserVerified() ? FIDO_OPT_TRUE : FIDO_OPT_FALSE, 0, {});
    if (!verifier.Verify(clientDataHash)) {
        throw Exception("The attestation does not verify: " + verifier.ErrorMsg());
    }
    credId_ = attestedId;
    credPk_ = Base64UrlEncode(verifier.GetPK());
    signCount_ = authData.SigCount();
}

// Checks a sign-in against the credential, user handle and counter held in the object. Only the
// counter changes, and only after every check has passed.
void TFido2ServerAuthenticator::Assertion(std::span<const std::uint8_t> response) {
    RequireInitialised();
    const nlohmann::json document = ParseOutsideJson(response);
    const nlohmann::json& body = document.at("response");
    const std::vector<std::uint8_t> clientDataHash =
        CheckClientData(TextAt(body, "clientDataJSON"), "webauthn.get");
    const std::vector<std::uint8_t> signature = Base64UrlDecode(TextAt(body, "signature"));
    const std::string id = TextAt(document, "id");
    const std::string type = TextAt(document, "type");
    const std::vector<std::uint8_t> rawAuthData =
        Base64UrlDecode(TextAt(body, "authenticatorData"));
    if (credId_.empty() || id != credId_) {
        Refuse("Unregistered credential.");
    }
    if (type != "public-key") {
        Refuse("Unsupported assertion type.");
    }
    // A key that returns the user handle must return this account's.
    if (const auto handle = body.find("userHandle");
        handle != body.end() && handle->is_string() && !handle->get<std::string>().empty() &&
        !SameBytes(Base64UrlDecode(handle->get<std::string>()), userIdBytes_)) {
        Refuse("The user handle belongs to another account.");
    }
    const TAuthData authData(rawAuthData);
    CheckAuthData(authData, relyingPartyId_, userVerification_);
    const std::vector<std::uint8_t> key = Base64UrlDecode(credPk_);
    // The length of the stored key selects the algorithm, so the answer has no say in how its
    // signature is checked.
    const int alg = CoseAlgorithmOfKey(key.size());
    if (alg == 0) {
        Refuse("The stored credential key is not usable.");
    }
    TFidoAssertVerify verifier;
    verifier.SetAssertType(alg);
    verifier.SetRelyingParty(relyingPartyId_);
    verifier.SetClientDataHash(clientDataHash);
    verifier.SetFmt(TFidoCredentialFmt::fmFido2);
    verifier.SetUserVerification(authData.UserVerified() ? FIDO_OPT_TRUE : FIDO_OPT_FALSE);
    verifier.SetUserPresence(authData.UserPresent() ? FIDO_OPT_TRUE : FIDO_OPT_FALSE);
    verifier.SetPK(key);
    if (!verifier.Verify(rawAuthData, signature, 0)) {
        throw Exception("The assertion signature does not verify: " + verifier.ErrorMsg());
    }
    // Keys without a counter report 0 every time; a key with one must move it on.
    const std::uint32_t counter = authData.SigCount();
    // The counter is read from the signed data, so it is compared only once the signature has
    // verified. With 5 stored, 6 passes while 5 and 0 are refused; with 0 stored, 0 passes again
    // and so does 3.
    if ((counter != 0 || signCount_ != 0) && counter <= signCount_) {
        Refuse("The signature counter did not increase: the key may have been cloned.");
    }
    signCount_ = counter;
}

// Turns exceptions into false plus lastError_. The challenge is dropped on both paths, so neither
// a good nor a failed answer can be submitted again under it.
bool TFido2ServerAuthenticator::FinalizeClientRegistration(std::span<const std::uint8_t> response) {
    try {
        Registration(response);
        challenge_.clear();
        return true;
    } catch (const std::exception& e) {
        challenge_.clear();
        lastError_ = e.what();
        return false;
    }
}

bool TFido2ServerAuthenticator::FinalizeClientAssertion(std::span<const std::uint8_t> response) {
    try {
        Assertion(response);
        challenge_.clear();
        return true;
    } catch (const std::exception& e) {
        // A failed sign-in uses up the challenge too; the next attempt must begin with InitUser().
        challenge_.clear();
        lastError_ = e.what();
        return false;
    }
}

}  // namespace cv
