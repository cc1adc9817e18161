/*
 * Runs FIDO2 registration and sign-in without hardware, using an OpenSSL key pair that plays the
 * security key. The server's options supply a challenge; Register or Assert put it into client
 * data, sign it and return an Answer, which a test may change and sign again before Finish hands
 * its JSON to the server. ExpectRegistration and ExpectAssertion run a whole ceremony around one
 * such change. For the client tests the same SoftKey sits behind a FidoDriver, so the client
 * builds the response itself. AuthData moves the key's counter on at each call, so the number of
 * ceremonies run before a check matters to the counters it expects.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/identity/cbor.h"
#include "common/identity/fido2_client.h"
#include "common/identity/fido2_server.h"

namespace cv::fido2_ceremony_test {

using Bytes = std::vector<std::uint8_t>;
using EvpKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Hashed into the authenticator data and used as the host of the default origin; server and key
// must agree on it.
constexpr std::string_view kRpId = "passkeys.example.org";

// Authenticator data and the signed message are plain concatenations with no separators, so the
// order of the parts is the format.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes BytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string Text(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

Bytes FromSpan(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// CBOR has separate types for negative and other integers, and COSE keys use both as labels. Zero
// belongs to the unsigned type.
TCborItemPtr Int(std::int64_t value) {
    if (value < 0) {
        return std::make_unique<TCborNegIntItem>(value);
    }
    return std::make_unique<TCborUINTItem>(static_cast<std::uint64_t>(value));
}

TCborItemPtr Str(std::string text) {
    return std::make_unique<TCborUtf8String>(std::move(text));
}

TCborItemPtr Blob(Bytes bytes) {
    return std::make_unique<TCborByteString>(std::move(bytes));
}

// A security key made of an OpenSSL key: it makes credentials and signs
// assertions the way an authenticator does, with a counter that it moves on.
class SoftKey {
  public:
    // The id takes its fourth byte from the algorithm, so -7 gives 0xF9. Two keys of the same
    // algorithm share an id although their key pairs differ.
    explicit SoftKey(int alg = COSE_ES256) : alg_(alg), key_(NewKey(alg)) {
        credId_ = Bytes{0xC0, 0xFF, 0xEE, static_cast<std::uint8_t>(alg & 0xFF), 0x01, 0x02};
    }

    int Alg() const { return alg_; }
    const Bytes& CredId() const { return credId_; }
    std::string CredIdText() const { return Base64UrlEncode(credId_); }
    // Public so that a test can line it up with the account's stored count. AuthData adds one
    // before writing it, so a new key reports 1 first.
    std::uint32_t counter = 0;

    // The public key as libfido2 keeps it: x || y, the raw Ed25519 key, or n || e.
    Bytes RawPublicKey() const {
        if (alg_ == COSE_EDDSA) {
            Bytes raw(32);
            std::size_t length = raw.size();
            EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
            return raw;
        }
        if (alg_ == COSE_RS256) {
            // 256 bytes of n and 3 of e; CoseKey relies on this split at 256.
            return Join({Number("n", 256), Number("e", 3)});
        }
        // Large enough for both curves: an uncompressed point takes 65 bytes for P-256 and 97 for
        // P-384.
        Bytes point(200);
        std::size_t length = 0;
        EVP_PKEY_get_octet_string_param(key_.get(), "encoded-pub-key", point.data(), point.size(),
                                        &length);
        // Drops the leading byte that marks an uncompressed point, leaving x and y, 64 or 96 bytes
        // together.
        return {point.begin() + 1, point.begin() + static_cast<std::ptrdiff_t>(length)};
    }

    // Wraps the raw key in the COSE map that goes into attested credential data. The meaning of a
    // negative label depends on the key type: -2 is the whole key for Ed25519, the exponent for
    // RSA and x for the curves.
    Bytes CoseKey() const {
        const Bytes pk = RawPublicKey();
        TCborMap map;
        if (alg_ == COSE_EDDSA) {
            map.Add(Int(1), Int(1));
            map.Add(Int(3), Int(alg_));
            map.Add(Int(-1), Int(6));
            map.Add(Int(-2), Blob(pk));
        } else if (alg_ == COSE_RS256) {
            map.Add(Int(1), Int(3));
            map.Add(Int(3), Int(alg_));
            map.Add(Int(-1), Blob(Bytes(pk.begin(), pk.begin() + 256)));
            map.Add(Int(-2), Blob(Bytes(pk.begin() + 256, pk.end())));
        } else {
            // x and y have equal length, 32 bytes each for P-256 and 48 for P-384, so the middle
            // of the raw key separates them.
            const auto half = static_cast<std::ptrdiff_t>(pk.size() / 2);
            map.Add(Int(1), Int(2));
            map.Add(Int(3), Int(alg_));
            map.Add(Int(-1), Int(alg_ == COSE_ES384 ? 2 : 1));
            map.Add(Int(-2), Blob(Bytes(pk.begin(), pk.begin() + half)));
            map.Add(Int(-3), Blob(Bytes(pk.begin() + half, pk.end())));
        }
        return CborEncodeBytes(map);
    }

    // Flags 0x01 user present, 0x04 user verified, 0x40 attested credential.
    Bytes AuthData(std::string_view rpId, std::uint8_t flags, bool attested) {
        // Counts registrations as well as sign-ins: a new key gives 1 when it registers and 2 at
        // its first sign-in.
        ++counter;
        // Highest byte first, so a count of 5 is 00 00 00 05.
        const Bytes count = {
            static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
            static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        // The fixed part is 37 bytes: the hash at 0 to 31, the flags at 32 and the counter at 33
        // to 36. Tests that patch authData use these positions.
        Bytes data = Join({Sha256Of(rpId), {flags}, count});
        if (attested) {
            // Adds a 16-byte authenticator id, the credential id with its two-byte length, and the
            // key. The high length byte is fixed at zero, so the id must stay below 256 bytes.
            data = Join({data,
                         Bytes(16, 0x22),
                         {0x00, static_cast<std::uint8_t>(credId_.size())},
                         credId_,
                         CoseKey()});
        }
        return data;
    }

    Bytes Sign(const Bytes& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
        // Ed25519 hashes the message itself and must be given no digest; ES256 and RS256 share
        // SHA-256.
        const EVP_MD* digest = alg_ == COSE_EDDSA   ? nullptr
                               : alg_ == COSE_ES384 ? EVP_sha384()
                                                    : EVP_sha256();
        std::size_t length = 0;
        EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key_.get());
        // The first call, without a buffer, only asks for the largest size the signature can have.
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size());
        Bytes signature(length);
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size());
        // An ECDSA signature is DER encoded and often shorter than that largest size. Left in
        // place, the spare bytes would follow the signature.
        signature.resize(length);
        return signature;
    }

  private:
    static EvpKey NewKey(int alg) {
        // The default covers COSE_ES256, and an unknown algorithm also ends up with a P-256 key.
        switch (alg) {
            case COSE_ES384:
                return {EVP_EC_gen("P-384"), EVP_PKEY_free};
            case COSE_EDDSA:
                return {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
            case COSE_RS256:
                return {EVP_RSA_gen(2048), EVP_PKEY_free};
            default:
                return {EVP_EC_gen("P-256"), EVP_PKEY_free};
        }
    }

    Bytes Number(const char* name, int width) const {
        // Starts as null so that OpenSSL allocates the number, which is why it has to be freed
        // below.
        BIGNUM* number = nullptr;
        EVP_PKEY_get_bn_param(key_.get(), name, &number);
        Bytes bytes(static_cast<std::size_t>(width));
        // Pads with leading zeros to the full width; a shorter n would move the border between n
        // and e.
        BN_bn2binpad(number, bytes.data(), width);
        BN_free(number);
        return bytes;
    }

    int alg_;
    // Owned alone, so a SoftKey cannot be copied and the helpers take it by reference.
    EvpKey key_;
    Bytes credId_;
};

std::string ClientData(std::string_view type, std::string_view challenge, std::string_view origin) {
    return nlohmann::json{{"type", type}, {"challenge", challenge}, {"origin", origin}}.dump();
}

// Throws when the options are empty or have no challenge, so a start that failed stops the test
// here rather than later with a misleading error.
std::string ChallengeOf(const std::string& options) {
    return nlohmann::json::parse(options).at("publicKey").at("challenge").get<std::string>();
}

// Everything a test may change in a response before it is sent.
struct Answer {
    std::string type = "public-key";
    // Base64url text, sent outside the signed data: changing it needs no new signature.
    std::string id;
    // Kept as plain JSON text and base64url encoded only when the response is written. The
    // signature covers its SHA-256, so after a change here Resign is needed.
    std::string clientData;
    // Raw bytes in the layout of SoftKey::AuthData; covered by the signature as well.
    Bytes authData;
    Bytes signature;
    std::string fmt = "packed";
    // Left empty by Assert; a test that wants the handle compared fills it in.
    std::string userHandle;

    // Builds the CBOR attestation object from fmt, attStmt and authData, then puts it into the
    // JSON response as base64url. It reads the fields at the time of the call, so changes must
    // come first.
    std::string Registration() const {
        TCborMap signedObject;
        signedObject.Add(Str("fmt"), Str(fmt));
        auto signedStatement = std::make_unique<TCborMap>();
        signedStatement->Add(Str("alg"), Int(-7));
        signedStatement->Add(Str("sig"), Blob(signature));
        signedObject.Add(Str("attStmt"), std::move(signedStatement));
        signedObject.Add(Str("authData"), Blob(authData));
        return nlohmann::json{
            {"type", type},
            {"id", id},
            {"response",
             {{"clientDataJSON", Base64UrlEncode(BytesOf(clientData))},
              {"attestationObject", Base64UrlEncode(CborEncodeBytes(signedObject))}}}}
            .dump();
    }

    // A sign-in has no attestation object: authenticator data and signature travel as members of
    // their own. The user handle is written even when it is empty.
    std::string Assertion() const {
        return nlohmann::json{{"type", type},
                              {"id", id},
                              {"response",
                               {{"clientDataJSON", Base64UrlEncode(BytesOf(clientData))},
                                {"authenticatorData", Base64UrlEncode(authData)},
                                {"signature", Base64UrlEncode(signature)},
                                {"userHandle", userHandle}}}}
            .dump();
    }
};

// Packed self attestation of a new credential for the server's latest options.
Answer Register(SoftKey& key, const std::string& options,
                std::string origin = "https://" + std::string(kRpId)) {
    Answer a;
    a.id = key.CredIdText();
    a.clientData = ClientData("webauthn.create", ChallengeOf(options), origin);
    // 0x45 is 0x40 + 0x04 + 0x01: credential attached, user verified and user present.
    a.authData = key.AuthData(kRpId, 0x45, true);
    // The key signs the authenticator data followed by the SHA-256 of the client data, not the
    // client data itself.
    a.signature = key.Sign(Join({a.authData, Sha256Of(a.clientData)}));
    return a;
}

Answer Assert(SoftKey& key, const std::string& options, std::uint8_t flags = 0x05,
              std::string origin = "https://" + std::string(kRpId)) {
    Answer a;
    a.id = key.CredIdText();
    a.clientData = ClientData("webauthn.get", ChallengeOf(options), origin);
    // Without an attached credential only the fixed 37 bytes are made; the server has to know the
    // public key from registration.
    a.authData = key.AuthData(kRpId, flags, false);
    a.signature = key.Sign(Join({a.authData, Sha256Of(a.clientData)}));
    return a;
}

// Signs the answer again after a test changed what the key signs.
void Resign(SoftKey& key, Answer& a) {
    // Without this, a changed answer could be refused for its signature and the check under test
    // would go unproved. The counter does not move, because AuthData is not called again.
    a.signature = key.Sign(Join({a.authData, Sha256Of(a.clientData)}));
}

bool Finish(TFido2ServerAuthenticator& server, const std::string& response, bool registration) {
    const Bytes bytes = BytesOf(response);
    return registration ? server.FinalizeClientRegistration(bytes)
                        : server.FinalizeClientAssertion(bytes);
}

// Sets the relying party but no user, so a test calls InitUser before it starts a ceremony; a
// start without it gives empty options.
std::unique_ptr<TFido2ServerAuthenticator> NewServer() {
    auto server = std::make_unique<TFido2ServerAuthenticator>();
    server->SetRelyingPartyId(std::string(kRpId));
    server->SetRelyingPartyName("crvs://" + std::string(kRpId));
    return server;
}

// ---- options documents ----

TEST(Fido2Server, OptionsDocumentsKeepTheirMemberOrder) {
    TFido2ServerAuthenticator server;
    server.SetRelyingPartyId("rp.example");
    server.SetRelyingPartyName("crvs://rp.example");
    // A start before InitUser gives an empty string and no exception, and the two ceremonies word
    // their errors differently.
    EXPECT_EQ(server.StartClientRegistration(), "");
    EXPECT_EQ(server.LastError(), "User was not InitUser first!");
    EXPECT_EQ(server.StartClientAssertion(), "");
    EXPECT_EQ(server.LastError(), "User was not initialized.");

    // With no display name given, the account name "jdoe" appears in both name fields of the
    // options.
    server.InitUser("", "jdoe", "user-17", "", "");
    // The options carry the SHA-256 of the user id in base64url, not the id itself.
    const std::string handle = Base64UrlEncode(Sha256Of("user-17"));
    std::string options = server.StartClientRegistration();
    std::string challenge = ChallengeOf(options);
    // Compared as text, since a parsed comparison would hide a change of member order or of the
    // timeout's type, which is a string here. Only the random challenge is taken from the document
    // itself.
    EXPECT_EQ(options,
              R"({"publicKey":{"attestation":"direct","authenticatorSelection":{)"
              R"("authenticatorAttachment":"cross-platform","userVerification":"preferred",)"
              R"("residentKey":"preferred"},"challenge":")" +
                  challenge +
                  R"(","excludeCredentials":[],"pubKeyCredParams":[{"alg":-7,"type":"public-key"},)"
                  R"({"alg":-8,"type":"public-key"},{"alg":-35,"type":"public-key"},)"
                  R"({"alg":-257,"type":"public-key"}],"rp":{"id":"rp.example","name":)"
                  R"("crvs://rp.example"},"timeout":"120000","user":{"displayName":"jdoe",)"
                  R"("name":"jdoe","id":")" +
                  handle + R"("}}})");
    // The challenge belongs to InitUser: both kinds of start hand out the same one until the user
    // is set again.
    EXPECT_EQ(ChallengeOf(server.StartClientAssertion()), challenge);
    EXPECT_EQ(server.StartClientAssertion(),
              R"({"publicKey":{"challenge":")" + challenge +
                  R"(","rpId":"rp.example","allowCredentials":[],"timeout":"120000",)"
                  R"("userVerification":"preferred"}})");

    server.SetResidentKey(FIDO_OPT_TRUE);
    server.SetUserVerification(FIDO_OPT_FALSE);
    // With a credential id set, the same id shows up twice: registration excludes it and sign-in
    // allows it.
    server.InitUser("Jane Doe", "jdoe", "user-17", "Y3JlZA", "");
    options = server.StartClientRegistration();
    // requireResidentKey is written only when a resident key is required; the first document above
    // has no such member.
    EXPECT_NE(options.find(R"("userVerification":"discouraged","residentKey":"required",)"
                           R"("requireResidentKey":"true"})"),
              std::string::npos)
        << options;
    EXPECT_NE(options.find(R"("excludeCredentials":[{"id":"Y3JlZA","type":"public-key"}])"),
              std::string::npos);
    EXPECT_NE(options.find(R"("displayName":"Jane Doe")"), std::string::npos);
    EXPECT_NE(
        server.StartClientAssertion().find(
            R"("allowCredentials":[{"type":"public-key","id":"Y3JlZA","transports":["usb"]}])"),
        std::string::npos);
}

TEST(Fido2Server, ChallengesAreFreshAndUseTheWholeByteRange) {
    TFido2ServerAuthenticator server;
    std::set<std::string> seen;
    std::vector<int> counts(256, 0);
    for (int i = 0; i < 200; ++i) {
        // Setting the same user again is what draws a new challenge.
        server.InitUser("", "jdoe", "user-17", "", "");
        const Bytes challenge = FromSpan(server.Challenge());
        ASSERT_EQ(challenge.size(), 32u);
        // The first byte has its top bit set, so it covers only half the range. The count below
        // starts at byte 1 for that reason.
        EXPECT_GE(challenge[0], 0x80);
        seen.insert(Text(challenge));
        // 31 bytes in each of 200 challenges give the 6,200 draws.
        for (std::size_t k = 1; k < challenge.size(); ++k) {
            ++counts[challenge[k]];
        }
        // Unlike the challenge, the user handle must stay the same from one InitUser to the next.
        EXPECT_EQ(FromSpan(server.UserIdBytes()), Sha256Of("user-17"));
    }
    // A set drops repeats, so 200 entries mean that no challenge came twice.
    EXPECT_EQ(seen.size(), 200u);
    // 6,200 draws miss a given value with a chance of e^-24: 0xFF must show.
    EXPECT_GT(counts[0xFF], 0);
}

// ---- registration and sign-in ----

class Fido2Algorithms : public ::testing::TestWithParam<int> {};

// Registers a new key on one server object and signs in on another, so what passes between them is
// only the id, the public key and the count.
TEST_P(Fido2Algorithms, AKeyOfEveryOfferedAlgorithmRegistersAndSignsIn) {
    SoftKey key(GetParam());
    auto server = NewServer();
    server->InitUser("", "jdoe", "user-17", "", "");
    const Answer reg = Register(key, server->StartClientRegistration());
    ASSERT_TRUE(Finish(*server, reg.Registration(), true)) << server->LastError();
    EXPECT_EQ(server->CredId(), key.CredIdText());
    // The account stores the raw key in base64url, not the COSE map that the authenticator sent.
    EXPECT_EQ(Base64UrlDecode(server->CredPk()), key.RawPublicKey());
    EXPECT_EQ(server->SignCount(), 1u);

    // The account keeps id, key and counter; a new object signs in with them.
    auto signIn = NewServer();
    // The stored count is 1 and the key's next one is 2, so the sign-in passes the check that the
    // counter has grown.
    signIn->SetSignCount(server->SignCount());
    signIn->InitUser("", "jdoe", "user-17", server->CredId(), server->CredPk());
    Answer a = Assert(key, signIn->StartClientAssertion());
    // A handle that is sent must match the hash of the account's user id.
    a.userHandle = Base64UrlEncode(Sha256Of("user-17"));
    EXPECT_TRUE(Finish(*signIn, a.Assertion(), false)) << signIn->LastError();
    EXPECT_EQ(signIn->SignCount(), 2u);
}

// The same four algorithms that the options list in pubKeyCredParams: -7, -8, -35 and -257.
INSTANTIATE_TEST_SUITE_P(Offered, Fido2Algorithms,
                         ::testing::Values(COSE_ES256, COSE_EDDSA, COSE_ES384, COSE_RS256));

// The answer a test changes before it is sent; it re-signs what it changes.
using Change = std::function<void(SoftKey&, Answer&)>;

// One change of the answer and the server's refusal of it ("" where it
// accepts).
struct AnswerCase {
    const char* name;
    // A plain function pointer, so the lambdas in the tables cannot capture; a change that has to
    // capture goes through Change instead.
    void (*change)(SoftKey&, Answer&);
    const char* error;
};

// A registration with the answer changed: refused with that error, or
// accepted where the error is empty.
void ExpectRegistration(const Change& change, const char* error) {
    SoftKey key;
    auto server = NewServer();
    // Required here so that a cleared "user verified" flag leads to a refusal; under the default
    // "preferred" that row would not test the requirement.
    server->SetUserVerification(FIDO_OPT_TRUE);
    server->InitUser("", "jdoe", "user-17", "", "");
    Answer a = Register(key, server->StartClientRegistration());
    // Runs after signing, so a change to signed data has to call Resign itself.
    change(key, a);
    const bool accepted = Finish(*server, a.Registration(), true);
    EXPECT_EQ(accepted, std::string(error).empty());
    if (!accepted) {
        EXPECT_EQ(server->LastError(), error);
        // A refused registration must leave no credential id that a caller could store.
        EXPECT_EQ(server->CredId(), "");
    }
}

// A sign-in of a registered key with the answer changed: refused with that
// error, or accepted once where the error is empty.
void ExpectAssertion(const Change& change, const char* error) {
    SoftKey key;
    auto server = NewServer();
    server->InitUser("", "jdoe", "user-17", "", "");
    // The account is made by a real registration. An ASSERT leaves only this helper, so a caller's
    // loop goes on to its next case.
    ASSERT_TRUE(
        Finish(*server, Register(key, server->StartClientRegistration()).Registration(), true));
    const std::string credId = server->CredId();
    const std::string credPk = server->CredPk();
    // Account and key both stand at 5, so Assert writes 6 and an unchanged answer is accepted.
    server->SetSignCount(5);
    key.counter = 5;
    // Draws a new challenge, since the one from the registration has been used.
    server->InitUser("", "jdoe", "user-17", credId, credPk);
    Answer a = Assert(key, server->StartClientAssertion());
    change(key, a);
    const std::string response = a.Assertion();
    const bool accepted = Finish(*server, response, false);
    EXPECT_EQ(accepted, std::string(error).empty()) << server->LastError();
    if (!accepted) {
        EXPECT_EQ(server->LastError(), error);
    } else {
        // The same answer again: the challenge is used up.
        EXPECT_FALSE(Finish(*server, response, false));
        EXPECT_EQ(server->LastError(), "The challenge has been used: start the ceremony again.");
        // Nor does it serve the next start's challenge.
        server->InitUser("", "jdoe", "user-17", credId, credPk);
        // InitUser has replaced the challenge, so the error is now a mismatch instead of "has been
        // used".
        server->StartClientAssertion();
        EXPECT_FALSE(Finish(*server, response, false));
        EXPECT_EQ(server->LastError(), "The challenge does not match.");
    }
}

TEST(Fido2Server, RegistrationRefusals) {
    const AnswerCase cases[] = {
        {"accepted", [](SoftKey&, Answer&) {}, ""},
        {"id beside the attested one",
         [](SoftKey&, Answer& a) {
             // The id in the JSON is not signed, so the answer stays valid apart from the conflict
             // with the id inside the authenticator data.
             a.id = Base64UrlEncode(Bytes{1, 2, 3});
         },
         "The credential id does not match the authenticator data."},
        {"user not present",
         [](SoftKey& k, Answer& a) {
             // Byte 32 holds the flags: 0x45 & 0xFE is 0x44, which clears only "user present".
             a.authData[32] &= 0xFE;
             Resign(k, a);
         },
         "Parameter user present not set."},
        {"user not verified though required",
         [](SoftKey& k, Answer& a) {
             // 0x45 & 0xFB is 0x41: the user is present but not verified.
             a.authData[32] &= 0xFB;
             Resign(k, a);
         },
         "Parameter user verified not set."},
        {"another relying party",
         [](SoftKey& k, Answer& a) {
             // The relying party hash fills the first 32 bytes, so the copy replaces it and leaves
             // the flags alone.
             const Bytes other = Sha256Of("example.org");
             std::copy(other.begin(), other.end(), a.authData.begin());
             Resign(k, a);
         },
         "The relying party hash does not match."},
        {"type of the response", [](SoftKey&, Answer& a) { a.type = "packed"; },
         "Unsupported credential type."},
        {"empty format", [](SoftKey&, Answer& a) { a.fmt.clear(); },
         "Decoding of attestation object failed."},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRegistration(c.change, c.error);
    }

    // A bad signature says so (the message is never left empty).
    SoftKey key;
    auto server = NewServer();
    server->InitUser("", "jdoe", "user-17", "", "");
    Answer a = Register(key, server->StartClientRegistration());
    // One flipped bit and no new signature, so only the signature is wrong. The case stands
    // outside the table because just a part of its message is checked.
    a.signature.back() ^= 0x01;
    EXPECT_FALSE(Finish(*server, a.Registration(), true));
    EXPECT_NE(server->LastError().find("The attestation does not verify"), std::string::npos)
        << server->LastError();
}

TEST(Fido2Server, AssertionRefusals) {
    const AnswerCase cases[] = {
        {"accepted", [](SoftKey&, Answer&) {}, ""},
        {"credential id differing in case",
         [](SoftKey&, Answer& a) {
             // Base64url is case sensitive, so swapping the case of the letters names other bytes.
             // This shows that ids are compared exactly.
             for (char& c : a.id) {
                 // The casts matter: islower and toupper are undefined for negative values, which
                 // a plain char can have.
                 c = static_cast<char>(std::islower(static_cast<unsigned char>(c))
                                           ? std::toupper(static_cast<unsigned char>(c))
                                           : std::tolower(static_cast<unsigned char>(c)));
             }
         },
         "Unregistered credential."},
        {"type", [](SoftKey&, Answer& a) { a.type = "packed"; }, "Unsupported assertion type."},
        {"user handle of another account",
         [](SoftKey&, Answer& a) { a.userHandle = Base64UrlEncode(Sha256Of("user-18")); },
         "The user handle belongs to another account."},
        {"user not present",
         [](SoftKey& k, Answer& a) {
             // Clears the verified flag together with the presence flag; the error expected is the
             // one about presence.
             a.authData[32] = 0x00;
             Resign(k, a);
         },
         "Parameter user present not set."},
        {"counter not moved on",
         [](SoftKey& k, Answer& a) {
             // Index 36 is the lowest byte of the counter, which Assert had set to 6. A count
             // equal to the stored one is refused, not just a smaller one.
             a.authData[36] = 0x05;  // the account saw 5 last time
             Resign(k, a);
         },
         "The signature counter did not increase: the key may have been cloned."},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAssertion(c.change, c.error);
    }
}

// Both ceremonies read the client data alike: each change refused (or
// accepted) the same by either.
TEST(Fido2Server, ClientDataOfBothCeremonies) {
    struct Case {
        const char* name;
        // Works on the parsed client data, so one row serves both ceremonies; the loop turns the
        // result back into text and signs it.
        void (*change)(nlohmann::json& data);
        const char* error;
    };
    const Case cases[] = {
        {"bare relying party as origin (the console's form)",
         [](nlohmann::json& data) { data["origin"] = kRpId; }, ""},
        {"challenge of another start",
         [](nlohmann::json& data) { data["challenge"] = Base64UrlEncode(Bytes(32, 0x81)); },
         "The challenge does not match."},
        {"another challenge",
         [](nlohmann::json& data) { data["challenge"] = Base64UrlEncode(Bytes(32, 0x90)); },
         "The challenge does not match."},
        {"another origin",
         [](nlohmann::json& data) { data["origin"] = "https://evil.example.org"; },
         "The origin does not match the relying party."},
        {"the relying party's name at the start of another's",
         [](nlohmann::json& data) { data["origin"] = "https://passkeys.example.org.evil.test"; },
         "The origin does not match the relying party."},
        {"inside another site's frame", [](nlohmann::json& data) { data["crossOrigin"] = true; },
         "The origin does not match the relying party."},
        {"the other ceremony's client data",
         [](nlohmann::json& data) {
             // Swaps the type for the opposite one, so the row is wrong in whichever ceremony it
             // runs.
             data["type"] = data["type"] == "webauthn.create" ? "webauthn.get" : "webauthn.create";
         },
         "The client data belongs to another ceremony."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds c by reference, so it must not outlive this pass of the loop.
        const Change change = [&c](SoftKey& k, Answer& a) {
            auto data = nlohmann::json::parse(a.clientData);
            c.change(data);
            // The signature covers the hash of the exact text, so the dumped form has to be stored
            // before signing.
            a.clientData = data.dump();
            Resign(k, a);
        };
        {
            SCOPED_TRACE("registration");
            ExpectRegistration(change, c.error);
        }
        {
            SCOPED_TRACE("sign-in");
            ExpectAssertion(change, c.error);
        }
    }
}

TEST(Fido2Server, AttestationObjectsAreReadStrictly) {
    // The extra bytes come after a complete map, to show what the parser does with data left over.
    const auto encode = [](TCborMap& map, Bytes extra = {}) {
        return Base64UrlEncode(Join({CborEncodeBytes(map), extra}));
    };
    {
        TCborMap map;
        map.Add(Str("fmt"), Str("packed"));
        // "AuthData" and "attstmt" differ in case from the usual names and must still be found,
        // although a TCborMap look-up by itself is exact.
        map.Add(Str("AuthData"), Blob({1, 2, 3}));
        auto statement = std::make_unique<TCborMap>();
        statement->Add(Str("alg"), Int(-7));
        auto chain = std::make_unique<TCborArr>();
        // The chain is an array of certificates; the parser gives back the bytes of this entry.
        chain->Add(Blob({9, 9}));
        statement->Add(Str("x5c"), std::move(chain));
        map.Add(Str("attstmt"), std::move(statement));
        const TFidoAttestation read = ParseAttestationObject(encode(map));
        EXPECT_TRUE(read.ok);
        EXPECT_EQ(read.authData, (Bytes{1, 2, 3}));
        EXPECT_EQ(read.alg, -7);
        EXPECT_EQ(read.x5c, (Bytes{9, 9}));
        // The same map with a single byte behind it is refused.
        EXPECT_FALSE(ParseAttestationObject(encode(map, {0x00})).ok);
    }
    {
        TCborMap map;
        map.Add(Str("fmt"), Str("packed"));
        EXPECT_FALSE(ParseAttestationObject(encode(map)).ok);
        // With an integer among the text keys the object is refused, even though authData is
        // present this time.
        map.Add(Int(1), Blob({1}));
        map.Add(Str("authData"), Blob({1}));
        EXPECT_FALSE(ParseAttestationObject(encode(map)).ok);
    }
    {
        TCborMap map;
        map.Add(Str("authData"), Str("not bytes"));
        // A member of the wrong CBOR type raises, while the refusals above return ok as false; a
        // caller has to handle both.
        EXPECT_THROW(ParseAttestationObject(encode(map)), CborTypeError);
        // An array in place of the outer map raises the same type error.
        TCborArr notAMap;
        EXPECT_THROW(ParseAttestationObject(Base64UrlEncode(CborEncodeBytes(notAMap))),
                     CborTypeError);
    }
}

// ---- the console's authenticator over a software key ----

// Stands in for a USB key: an OpenSSL P-256 key that makes packed self
// attestations and assertions for whatever the handles ask.
class SoftKeyDriver final : public FidoDriver {
  public:
    SoftKey key;
    std::vector<std::string> pins;
    std::vector<std::string> clientDataHashes;
    // User present and user verified; MakeCredential adds 0x40 for the attached credential.
    std::uint8_t flags = 0x05;

    // These calls do nothing and report success or empty properties, which is enough for the
    // client to go on to the two calls that use the key.
    std::vector<FidoDevInfo> Manifest(std::size_t) override { return {}; }
    int Open(fido_dev_t*, const std::string&) override { return FIDO_OK; }
    void Close(fido_dev_t*) noexcept override {}
    FidoDevProperties ReadProperties(fido_dev_t*) override { return {}; }
    Fido2Info ReadInfo(fido_dev_t*) override { return {}; }
    bool HasPin(fido_dev_t*) override { return false; }
    int SetPin(fido_dev_t*, const char*, const char*) override { return FIDO_OK; }
    int Reset(fido_dev_t*) override { return FIDO_OK; }

    int MakeCredential(fido_dev_t*, fido_cred_t* cred, const char* pin) override {
        pins.emplace_back(pin != nullptr ? pin : "<none>");
        // The client has already hashed its client data into the handle; the driver never sees the
        // text.
        const Bytes hash(fido_cred_clientdata_hash_ptr(cred),
                         fido_cred_clientdata_hash_ptr(cred) + fido_cred_clientdata_hash_len(cred));
        clientDataHashes.push_back(Base64UrlEncode(hash));
        // The relying party id comes from the handle, so an id set wrongly by the client would
        // show up as a hash mismatch at the server.
        const Bytes authData = key.AuthData(fido_cred_rp_id(cred), flags | 0x40, true);
        TCborMap statement;
        statement.Add(Str("alg"), Int(-7));
        // Signs the authenticator data followed by the hash, which is already a SHA-256 and must
        // not be hashed again.
        statement.Add(Str("sig"), Blob(key.Sign(Join({authData, hash}))));
        const Bytes encoded = CborEncodeBytes(statement);
        // The raw setter takes the plain bytes, not a CBOR byte string around them. The statement
        // is set only if this worked, so the first error is the one returned.
        int r = fido_cred_set_authdata_raw(cred, authData.data(), authData.size());
        if (r == FIDO_OK) {
            r = fido_cred_set_attstmt(cred, encoded.data(), encoded.size());
        }
        return r;
    }

    int GetAssertion(fido_dev_t*, fido_assert_t* assertion, const char* pin) override {
        pins.emplace_back(pin != nullptr ? pin : "<none>");
        const Bytes hash(fido_assert_clientdata_hash_ptr(assertion),
                         fido_assert_clientdata_hash_ptr(assertion) +
                             fido_assert_clientdata_hash_len(assertion));
        const Bytes authData = key.AuthData(fido_assert_rp_id(assertion), flags, false);
        const Bytes sig = key.Sign(Join({authData, hash}));
        // The count makes room for the assertion; the setters below address it by index 0 and
        // would fail without it.
        int r = fido_assert_set_count(assertion, 1);
        if (r == FIDO_OK) {
            r = fido_assert_set_authdata_raw(assertion, 0, authData.data(), authData.size());
        }
        if (r == FIDO_OK) {
            r = fido_assert_set_sig(assertion, 0, sig.data(), sig.size());
        }
        return r;
    }
};

TEST(Fido2Client, ASoftwareKeyRegistersAndSignsInWithTheServer) {
    SoftKeyDriver driver;
    const auto device = TFidoDevice::CreateFromPath("/dev/soft-key", driver);
    auto server = NewServer();
    server->SetUserVerification(FIDO_OPT_TRUE);
    server->SetResidentKey(FIDO_OPT_TRUE);
    server->InitUser("Jane", "jdoe", "user-17", "", "");

    TFido2ClientAuthenticator client;
    EXPECT_EQ(client.UserPresense(), FIDO_OPT_TRUE);
    // Asking for the result before a credential exists gives an empty string and an error text,
    // not an exception.
    EXPECT_EQ(client.GetPublicKeyCredential(), "");
    EXPECT_EQ(client.LastErrorText(), "Credential not available.");
    ASSERT_TRUE(client.LoadCredentialCreationOptions(BytesOf(server->StartClientRegistration())))
        << client.LastErrorText();
    EXPECT_EQ(client.UserVerification(), FIDO_OPT_TRUE);
    EXPECT_EQ(client.ResidentKey(), FIDO_OPT_TRUE);
    // The server writes the timeout as the string "120000"; the client has to give it back as a
    // number.
    EXPECT_EQ(client.TimeOut(), 120000);
    EXPECT_EQ(client.UserName(), "jdoe");
    EXPECT_EQ(client.RelyingPartyName(), "crvs://passkeys.example.org");
    ASSERT_TRUE(client.CreateCredential(*device, "")) << client.LastErrorText();
    const std::string challenge = Base64UrlEncode(server->Challenge());
    // The client uses the bare relying party id as origin, without a scheme, and the server
    // accepts this form. Member order counts because the hash is taken over this exact text.
    EXPECT_EQ(client.ClientData(), R"({"challenge":")" + challenge +
                                       R"(","origin":"passkeys.example.org",)"
                                       R"("type":"webauthn.create","hashAlgorithm":"SHA-256"})");
    // The driver must have signed the hash of the same text that the client later sends.
    EXPECT_EQ(driver.clientDataHashes.back(), Base64UrlEncode(Sha256Of(client.ClientData())));
    const std::string registration = client.GetPublicKeyCredential();
    const auto document = nlohmann::json::parse(registration);
    EXPECT_EQ(document.at("type"), "public-key");
    // The attestation object's keys, in order: attStmt, authData, fmt.
    const TCborItemPtr object = TCborDecoding::DecodeBase64Url(
        document.at("response").at("attestationObject").get<std::string>());
    const auto& map = CborAs<TCborMap>(*object);
    ASSERT_EQ(map.Count(), 3u);
    // Names are items, not strings, so they are compared through the text form of a string item.
    EXPECT_EQ(map.GetName(0).ToString(), TCborUtf8String("attStmt").ToString());
    EXPECT_EQ(map.GetName(1).ToString(), TCborUtf8String("authData").ToString());
    EXPECT_EQ(map.GetName(2).ToString(), TCborUtf8String("fmt").ToString());
    ASSERT_TRUE(Finish(*server, registration, true)) << server->LastError();
    EXPECT_EQ(server->CredId(), driver.key.CredIdText());

    // Copied before InitUser is called again with them in the loop.
    const std::string credId = server->CredId();
    const std::string credPk = server->CredPk();
    // Two sign-ins on the same server and client: one without a PIN and one with it.
    for (const char* pin : {"", "1234"}) {
        // Each pass needs a new challenge, since the one before has been used.
        server->InitUser("Jane", "jdoe", "user-17", credId, credPk);
        server->SetUserVerification(FIDO_OPT_OMIT);
        ASSERT_TRUE(client.LoadAssertionOptions(BytesOf(server->StartClientAssertion())));
        EXPECT_EQ(client.CredIdText(), credId);
        ASSERT_TRUE(client.CreateAssertion(*device, pin)) << client.LastErrorText();
        // Stays 1 in both passes although the key's signature counter moves on to 2 and then 3, so
        // this is not the signature counter.
        EXPECT_EQ(client.AssertCounter(), 1);
        // hashAlgorithm is part of the client data at registration only.
        EXPECT_EQ(client.ClientData().find("hashAlgorithm"), std::string::npos);
        const std::string assertion = client.GetAssertionObject();
        EXPECT_TRUE(Finish(*server, assertion, false)) << server->LastError() << assertion;
    }
    // The registration and the first sign-in passed an empty PIN, which must reach the driver as
    // null and not as an empty string.
    EXPECT_EQ(driver.pins, (std::vector<std::string>{"<none>", "<none>", "1234"}));
}

TEST(Fido2Client, OptionsAreReadAsTheServerAndBrowsersWriteThem) {
    TFido2ClientAuthenticator client;
    // Here the timeout is a number and the second credential has no type, and both are accepted.
    EXPECT_TRUE(client.LoadAssertionOptions(BytesOf(
        R"({"publicKey":{"challenge":"AQI","rpId":"rp.example","timeout":90000,)"
        R"("allowCredentials":[{"id":"Zmlyc3Q","type":"public-key"},{"id":"c2Vjb25k"}]}})")));
    EXPECT_EQ(client.TimeOut(), 90000);
    // With several allowed credentials the client takes the first.
    EXPECT_EQ(client.CredIdText(), "Zmlyc3Q");
    // A member that is absent is reported as omitted and not replaced by "preferred".
    EXPECT_EQ(client.UserVerification(), FIDO_OPT_OMIT);
    EXPECT_EQ(FromSpan(client.Challenge()), (Bytes{1, 2}));

    // Loaded into the same client on purpose: the credential id of the earlier options must not
    // stay behind.
    EXPECT_TRUE(client.LoadCredentialCreationOptions(
        BytesOf(R"({"publicKey":{"challenge":"AQI","rp":{"id":"rp.example","name":"RP"},)"
                R"("timeout":"45000","excludeCredentials":[]}})")));
    EXPECT_EQ(client.TimeOut(), 45000);
    EXPECT_EQ(client.CredIdText(), "");
    EXPECT_EQ(client.ResidentKey(), FIDO_OPT_OMIT);
    EXPECT_EQ(client.UserVerification(), FIDO_OPT_OMIT);

    // Creation options without the rp member are refused with an error text.
    EXPECT_FALSE(
        client.LoadCredentialCreationOptions(BytesOf(R"({"publicKey":{"challenge":"AQI"}})")));
    EXPECT_FALSE(client.LastErrorText().empty());
    // Text that is not JSON gives false; the parser's exception must not reach the caller.
    EXPECT_FALSE(client.LoadAssertionOptions(BytesOf("not json")));

    // Characters outside ASCII are escaped, so the hashed text is pure ASCII, and an empty hash
    // algorithm leaves its member out.
    EXPECT_EQ(Fido2ClientDataJson("c", "r\xC3\xA9\"\x01", "webauthn.get", ""),
              R"({"challenge":"c","origin":"r\u00e9\"\u0001","type":"webauthn.get"})");
    EXPECT_EQ(Fido2ClientDataJson("c", "\xF0\x9F\x94\x91", "t", "SHA-256"),
              R"({"challenge":"c","origin":"\ud83d\udd11","type":"t","hashAlgorithm":"SHA-256"})");
}

}  // namespace cv::fido2_ceremony_test
