/*
 * Runs the security-key side of registration and sign-in. A Load method parses the server's
 * options into the base class fields; CreateCredential or CreateAssertion then builds the client
 * data, fills a new libfido2 handle and sends it to the device; GetPublicKeyCredential or
 * GetAssertionObject writes the JSON answer from that same handle. The steps must run in this
 * order, since each reads fields the one before has set. Exceptions stop at these public steps and
 * become false or an empty string, with the text in lastError_.
 */
#include "common/identity/fido2_client.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/identity/cbor.h"
#include "common/passfile/outside_json.h"
#include "platform/text.h"

namespace cv {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Takes one UTF-16 unit, at most 0xFFFF, so the escape is six characters and fits the buffer with
// its terminator. Larger code points must be split by the caller first.
void AppendEscape(std::string& out, std::uint32_t unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    out += buffer;
}

// The code point starting at text[i], advancing i; a byte that starts no
// valid sequence stands for itself.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& i) {
    // Needs i < text.size(). For the bytes C3 A9 the lead gives length 2 and 0x03; the second byte
    // adds 0x29, so the result is (0x03 << 6) | 0x29 = 0xE9 and i moves by 2.
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 1;
    std::uint32_t point = lead;
    if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        point = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        point = lead & 0x1F;
    }
    // Covers ASCII, the bytes 0x80 to 0xC1 that cannot lead a sequence, and a sequence cut off by
    // the end of the text. Testing the length here keeps the loop below from reading past the end.
    if (length == 1 || i + length > text.size()) {
        ++i;
        return lead;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            // Steps over the lead alone, so the byte that broke the sequence is read again as a
            // possible lead.
            ++i;
            return lead;
        }
        point = (point << 6) | (next & 0x3F);
    }
    i += length;
    return point;
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t point = NextCodePoint(text, i);
        if (point == '"' || point == '\\') {
            out += '\\';
            out += static_cast<char>(point);
        } else if (point < 0x20 || (point > 0x7F && point < 0x10000)) {
            AppendEscape(out, point);
        } else if (point >= 0x10000) {
            const std::uint32_t v = point - 0x10000;
            AppendEscape(out, 0xD800 + (v >> 10));
            AppendEscape(out, 0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char>(point);
        }
    }
    out += '"';
}

// A timeout given as a number or as a string of digits; nothing otherwise.
void ReadTimeOut(const nlohmann::json& publicKey, std::int32_t& timeOut) {
    const auto it = publicKey.find("timeout");
    if (it == publicKey.end()) {
        // A missing timeout leaves the caller's value as it was, be it the default or one from an
        // earlier load.
        return;
    }
    if (it->is_number_integer()) {
        timeOut = it->get<std::int32_t>();
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole string must be digits that fit: "60000" is taken, while "60s", an empty string
        // or a number too large for 32 bits changes nothing.
        if (error == std::errc() && end == text.data() + text.size()) {
            timeOut = value;
        }
    }
}

fido_opt_t OptionAt(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    // A missing or non-string member counts as omitted, the same result as "preferred".
    return it != object.end() && it->is_string() ? UserVerificationFromName(it->get<std::string>())
                                                 : FIDO_OPT_OMIT;
}

std::string TextOr(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The id of the first entry of a credential list, when there is one.
std::string FirstCredentialId(const nlohmann::json& publicKey, const char* list) {
    const auto it = publicKey.find(list);
    if (it == publicKey.end() || !it->is_array() || it->empty()) {
        return {};
    }
    // Later entries are ignored. An entry without a string id throws, which makes the Load method
    // that called this return false.
    return (*it)[0].at("id").get<std::string>();
}

std::vector<std::uint8_t> Blob(const unsigned char* data, std::size_t length) {
    // The libfido2 getters return null for a part that is absent; that becomes an empty vector.
    // The bytes are copied, so the result does not depend on the handle's lifetime.
    return data == nullptr ? std::vector<std::uint8_t>()
                           : std::vector<std::uint8_t>(data, data + length);
}

std::string Utf8Base64Url(std::string_view text) {
    return Base64UrlEncode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

// Builds the CBOR map a registration answer carries. The statement arrives already encoded, so it
// is decoded and added as an item; adding its bytes directly would make it a byte string instead
// of a map.
std::vector<std::uint8_t> Fido2AttestationObject(std::span<const std::uint8_t> statement,
                                                 std::span<const std::uint8_t> authData,
                                                 const char* format) {
    TCborMap attestation;
    // No statement becomes an empty map, so attStmt is present in either case.
    attestation.Add(
        std::make_unique<TCborUtf8String>("attStmt"),
        statement.empty() ? std::make_unique<TCborMap>() : TCborDecoding::DecodeData(statement));
    attestation.Add(std::make_unique<TCborUtf8String>("authData"),
                    std::make_unique<TCborByteString>(
                        std::vector<std::uint8_t>(authData.begin(), authData.end())));
    // The format the key answered with, which the server checks the
    // statement by.
    attestation.Add(std::make_unique<TCborUtf8String>("fmt"),
                    std::make_unique<TCborUtf8String>(format != nullptr ? format : "packed"));
    std::vector<std::uint8_t> encoded = CborEncodeBytes(attestation);
    // The statement sits one level down in the object: one the key nested to
    // the reader's limit would make an object the server cannot read, so it
    // is refused here, where the key's answer is still at hand.
    static_cast<void>(TCborDecoding::DecodeData(encoded));
    return encoded;
}

// libfido2 returns an assertion's authenticator data wrapped as a CBOR byte string, while the
// server's answer needs the bare bytes. For 37 bytes of data the wrapped form starts with 58 25,
// and this strips those two. The credential path needs no such step because it reads the raw
// getter.
std::vector<std::uint8_t> Fido2AssertionAuthData(std::span<const std::uint8_t> wrapped) {
    const TCborItemPtr authData = TCborDecoding::DecodeData(wrapped);
    if (!authData) {
        throw Exception("The key returned no authenticator data.");
    }
    const std::span<const std::uint8_t> value = CborAs<TCborByteString>(*authData).Value();
    return {value.begin(), value.end()};
}

// Built by hand so that member order and escaping are fixed. Challenge 01 02 03 with origin
// example.com gives {"challenge":"AQID","origin":"example.com","type":"webauthn.get"};
// hashAlgorithm is added only when not empty. The exact bytes matter, as their hash is what the
// key signs over.
std::string Fido2ClientDataJson(std::string_view challenge, std::string_view origin,
                                std::string_view type, std::string_view hashAlgorithm) {
    std::string out = "{\"challenge\":";
    AppendJsonString(out, challenge);
    out += ",\"origin\":";
    AppendJsonString(out, origin);
    out += ",\"type\":";
    AppendJsonString(out, type);
    if (!hashAlgorithm.empty()) {
        out += ",\"hashAlgorithm\":";
        AppendJsonString(out, hashAlgorithm);
    }
    out += '}';
    return out;
}

TFido2ClientAuthenticator::TFido2ClientAuthenticator() {
    // Sign-in asks for a touch explicitly; PrepareAssertion passes this on as the "up" option.
    userPresense_ = FIDO_OPT_TRUE;
}

// The challenge, rp.id and rp.name are required: a missing one throws inside the try and gives
// false. User details, selection and timeout are optional. Fields are assigned while reading, so
// go on to CreateCredential only after true.
bool TFido2ClientAuthenticator::LoadCredentialCreationOptions(
    std::span<const std::uint8_t> serverResponse) {
    try {
        const nlohmann::json document = ParseOutsideJson(serverResponse);
        const nlohmann::json& publicKey = document.at("publicKey");
        // Reset first, so that a document without a selection does not inherit the options of an
        // earlier load.
        userVerification_ = FIDO_OPT_OMIT;
        residentKey_ = FIDO_OPT_OMIT;
        if (const auto selection = publicKey.find("authenticatorSelection");
            selection != publicKey.end() && selection->is_object()) {
            userVerification_ = OptionAt(*selection, "userVerification");
            residentKey_ = OptionAt(*selection, "residentKey");
            if (const auto attachment = selection->find("authenticatorAttachment");
                attachment != selection->end() && attachment->is_string()) {
                // Any string other than "platform" counts as cross-platform; when the member is
                // absent the earlier value stays.
                attachment_ = SameText(attachment->get<std::string>(), "platform")
                                  ? TFidoAuthenticatorAttachment::aaPlatform
                                  : TFidoAuthenticatorAttachment::aaCrossPlatform;
            }
        }
        challenge_ = Base64UrlDecode(publicKey.at("challenge").get<std::string>());
        credPk_.clear();
        // The first excluded credential goes into credId_, which CreateCredential hands to the key
        // as one it must not register again.
        credId_ = FirstCredentialId(publicKey, "excludeCredentials");
        relyingPartyId_ = publicKey.at("rp").at("id").get<std::string>();
        relyingPartyName_ = publicKey.at("rp").at("name").get<std::string>();
        ReadTimeOut(publicKey, timeOut_);
        userName_.clear();
        displayName_.clear();
        userId_.clear();
        if (const auto user = publicKey.find("user");
            user != publicKey.end() && user->is_object()) {
            userName_ = TextOr(*user, "name");
            displayName_ = TextOr(*user, "displayName");
            userId_ = TextOr(*user, "id");
        }
        // libfido2 takes the user id as bytes, while the document and userId_ hold base64url text.
        // Without a user the text is empty, and decoding it replaces any bytes from an earlier
        // load.
        userIdBytes_ = Base64UrlDecode(userId_);
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

// Sign-in options name the relying party in rpId rather than in an rp object, and keep
// userVerification at the top level. User fields are left untouched.
bool TFido2ClientAuthenticator::LoadAssertionOptions(std::span<const std::uint8_t> serverResponse) {
    try {
        const nlohmann::json document = ParseOutsideJson(serverResponse);
        const nlohmann::json& publicKey = document.at("publicKey");
        challenge_ = Base64UrlDecode(publicKey.at("challenge").get<std::string>());
        relyingPartyId_ = publicKey.at("rpId").get<std::string>();
        ReadTimeOut(publicKey, timeOut_);
        userVerification_ = OptionAt(publicKey, "userVerification");
        credPk_.clear();
        // Here credId_ means the credential to sign with. It stays empty when the server lists
        // none, and the key may then pick one it stores itself.
        credId_ = FirstCredentialId(publicKey, "allowCredentials");
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

// Needs the challenge and relying party from a Load method. The challenge is encoded again from
// its decoded bytes, and text and hash are set together so that the answer sends exactly what was
// hashed.
void TFido2ClientAuthenticator::MakeClientData(std::string_view type,
                                               std::string_view hashAlgorithm) {
    // The console is no browser page: its origin is the relying party itself.
    clientData_ =
        Fido2ClientDataJson(Base64UrlEncode(challenge_), relyingPartyId_, type, hashAlgorithm);
    clientDataHash_ = Sha256Of(clientData_);
}

// Copies the loaded fields into cred_. Each setter's result is checked, so a rejected value throws
// before the device is contacted.
void TFido2ClientAuthenticator::PrepareCredential() {
    fido_cred_t* cred = cred_.get();
    if (cred == nullptr) {
        throw EFidoPropertyException("Credential not initialized.");
    }
    CheckFidoResult(fido_cred_set_type(cred, credType_));
    CheckFidoResult(fido_cred_set_rp(cred, relyingPartyId_.c_str(), relyingPartyName_.c_str()));
    CheckFidoResult(fido_cred_set_user(cred, userIdBytes_.data(), userIdBytes_.size(),
                                       userName_.c_str(), displayName_.c_str(), nullptr));
    CheckFidoResult(fido_cred_set_fmt(cred, FidoFormatName(fmt_)));
    // Either the hash or the text is given, since fido_cred_set_clientdata would hash the text
    // itself. After MakeClientData the hash is always filled, so CreateCredential takes this
    // branch.
    if (!clientDataHash_.empty()) {
        CheckFidoResult(
            fido_cred_set_clientdata_hash(cred, clientDataHash_.data(), clientDataHash_.size()));
    } else if (!clientData_.empty()) {
        CheckFidoResult(fido_cred_set_clientdata(
            cred, reinterpret_cast<const unsigned char*>(clientData_.data()), clientData_.size()));
    }
    CheckFidoResult(fido_cred_set_rk(cred, residentKey_));
    CheckFidoResult(fido_cred_set_uv(cred, userVerification_));
}

// The sign-in counterpart of PrepareCredential, with the same choice between hash and text. The
// allowed credential is not set here; CreateAssertion adds it afterwards.
void TFido2ClientAuthenticator::PrepareAssertion() {
    fido_assert_t* assertion = assert_.get();
    if (assertion == nullptr) {
        throw EFidoPropertyException("Assert not initialized.");
    }
    if (!clientDataHash_.empty()) {
        CheckFidoResult(fido_assert_set_clientdata_hash(assertion, clientDataHash_.data(),
                                                        clientDataHash_.size()));
    } else if (!clientData_.empty()) {
        CheckFidoResult(fido_assert_set_clientdata(
            assertion, reinterpret_cast<const unsigned char*>(clientData_.data()),
            clientData_.size()));
    }
    CheckFidoResult(fido_assert_set_rp(assertion, relyingPartyId_.c_str()));
    CheckFidoResult(fido_assert_set_up(assertion, userPresense_));
    CheckFidoResult(fido_assert_set_uv(assertion, userVerification_));
}

bool TFido2ClientAuthenticator::CreateCredential(TFidoDevice& fidoDevice, std::string_view pin) {
    try {
        EnsureFidoInit();
        // A fresh handle each time: libfido2 cannot empty an exclude list.
        cred_.reset(fido_cred_new());
        if (!cred_) {
            throw EFidoAllocException("Failed to create credential structure.");
        }
        // Must come before PrepareCredential, which copies the hash; in the other order the handle
        // would get the hash of an earlier ceremony, or none.
        MakeClientData("webauthn.create", "SHA-256");
        PrepareCredential();
        if (!credId_.empty()) {
            // An id that decodes to nothing is skipped, because libfido2 rejects an empty
            // credential id.
            const std::vector<std::uint8_t> exclude = Base64UrlDecode(credId_);
            if (!exclude.empty()) {
                CheckFidoResult(fido_cred_exclude(cred_.get(), exclude.data(), exclude.size()));
            }
        }
        CheckFidoResult(fidoDevice.MakeCredential(cred_.get(), pin));
        // A key without a certificate attests with the credential's own key.
        const bool self = fido_cred_x5c_ptr(cred_.get()) == nullptr;
        // Checks the attestation signature against the client-data hash set above, so it has to
        // follow MakeCredential, which fills in the key's answer. A failed check returns false
        // like any other error.
        CheckFidoResult(self ? fido_cred_verify_self(cred_.get()) : fido_cred_verify(cred_.get()));
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

bool TFido2ClientAuthenticator::CreateAssertion(TFidoDevice& fidoDevice, std::string_view pin) {
    try {
        EnsureFidoInit();
        // A fresh handle each time: libfido2 cannot empty an allow list.
        assert_.reset(fido_assert_new());
        if (!assert_) {
            throw EFidoAllocException("Failed to create assert structure.");
        }
        // The empty second argument leaves hashAlgorithm out of the sign-in client data, unlike at
        // registration.
        MakeClientData("webauthn.get", {});
        PrepareAssertion();
        if (!credId_.empty()) {
            const std::vector<std::uint8_t> allow = Base64UrlDecode(credId_);
            if (!allow.empty()) {
                CheckFidoResult(fido_assert_allow_cred(assert_.get(), allow.data(), allow.size()));
            }
        }
        CheckFidoResult(fidoDevice.GetAssertion(assert_.get(), pin));
        // Without an allow list a key can return several assertions; GetAssertionObject uses the
        // one at index 0.
        assertCounter_ = static_cast<std::int32_t>(fido_assert_count(assert_.get()));
        return true;
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return false;
    }
}

// Relies on CreateCredential having returned true, and on no new options or client data since: the
// attestation comes from cred_, the JSON text from clientData_, and the two must belong together.
std::string TFido2ClientAuthenticator::GetPublicKeyCredential() {
    try {
        const fido_cred_t* cred = cred_.get();
        if (cred == nullptr) {
            throw Exception("Credential not available.");
        }
        const std::vector<std::uint8_t> statement =
            Blob(fido_cred_attstmt_ptr(cred), fido_cred_attstmt_len(cred));
        const std::vector<std::uint8_t> authData =
            Blob(fido_cred_authdata_raw_ptr(cred), fido_cred_authdata_raw_len(cred));
        const std::vector<std::uint8_t> attestation =
            Fido2AttestationObject(statement, authData, fido_cred_fmt(cred));
        OrderedJson document = OrderedJson::object();
        document["type"] = "public-key";
        document["id"] = Base64UrlEncode(Blob(fido_cred_id_ptr(cred), fido_cred_id_len(cred)));
        // The nested pairs become a JSON object because each has two elements and starts with a
        // string. The ordered type keeps the members in the order written.
        document["response"] = {{"attestationObject", Base64UrlEncode(attestation)},
                                {"clientDataJSON", Utf8Base64Url(clientData_)}};
        return document.dump();
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return {};
    }
}

std::string TFido2ClientAuthenticator::GetAssertionObject() {
    try {
        const fido_assert_t* assertion = assert_.get();
        // A handle with a count of zero means the request was prepared but the key gave no answer,
        // so index 0 must not be read.
        if (assertion == nullptr || fido_assert_count(assertion) == 0) {
            throw Exception("Assert not available.");
        }
        const std::vector<std::uint8_t> authData = Fido2AssertionAuthData(
            Blob(fido_assert_authdata_ptr(assertion, 0), fido_assert_authdata_len(assertion, 0)));
        std::vector<std::uint8_t> id =
            Blob(fido_assert_id_ptr(assertion, 0), fido_assert_id_len(assertion, 0));
        // A key may leave out the credential when only one was allowed.
        const std::string idText = id.empty() ? credId_ : Base64UrlEncode(id);
        OrderedJson document = OrderedJson::object();
        document["type"] = "public-key";
        document["id"] = idText;
        // The signature and user handle are copied as the key gave them. A key that returns no
        // user id leaves an empty Blob, and userHandle is still written.
        document["response"] = {
            {"authenticatorData", Base64UrlEncode(authData)},
            {"signature", Base64UrlEncode(Blob(fido_assert_sig_ptr(assertion, 0),
                                               fido_assert_sig_len(assertion, 0)))},
            {"userHandle", Base64UrlEncode(Blob(fido_assert_user_id_ptr(assertion, 0),
                                                fido_assert_user_id_len(assertion, 0)))},
            {"clientDataJSON", Utf8Base64Url(clientData_)}};
        return document.dump();
    } catch (const std::exception& e) {
        lastError_ = e.what();
        return {};
    }
}

}  // namespace cv
