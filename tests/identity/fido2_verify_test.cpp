/*
 * Checks that TFidoAssertVerify and TFidoCredVerify accept genuine WebAuthn data and refuse
 * altered data. Keys and certificates are generated with OpenSSL as the tests run. The helpers
 * turn a key into libfido2's raw form and into COSE, build authenticator data, and sign it
 * followed by the client-data hash. The parameterised tests first show that the unaltered input
 * passes and then change one part at a time, since without the first step a refusal would prove
 * little. The byte offsets of those changes depend on the layout built by AuthData and
 * MakeRegistration.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/identity/cbor.h"
#include "common/identity/fido2_assert.h"
#include "common/identity/fido2_credentials.h"
#include "platform/stream.h"

namespace cv::fido2_verify_test {

using Bytes = std::vector<std::uint8_t>;
using EvpKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Sha256(std::string_view text) {
    Bytes digest(32);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

// Works on its own copy, so the caller's good value stays usable for the next case. Toggling the
// lowest bit is certain to change the byte (0x2A becomes 0x2B), and at() raises on an index past
// the end.
Bytes Flipped(Bytes bytes, std::size_t index) {
    bytes.at(index) ^= 0x01;
    return bytes;
}

// Algorithms not listed get an RSA key. Its 2048 bits matter: PublicKey writes the modulus as 256
// bytes and CoseKey splits the key at that offset, so another size means changing both.
EvpKey NewKey(int alg) {
    EVP_PKEY* key = nullptr;
    switch (alg) {
        case COSE_ES256:
            key = EVP_EC_gen("P-256");
            break;
        case COSE_ES384:
            key = EVP_EC_gen("P-384");
            break;
        case COSE_EDDSA:
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
            break;
        default:
            key = EVP_RSA_gen(2048);
            break;
    }
    if (key == nullptr) {
        throw std::runtime_error("key generation failed");
    }
    return {key, EVP_PKEY_free};
}

// The first EVP_DigestSign call has no buffer and yields the largest possible size; the second
// writes the signature. ECDSA signatures are DER of varying length, so the resize drops the unused
// tail, for example from 72 bytes to 70 for P-256. Ed25519 hashes internally and takes no separate
// digest, hence the null.
Bytes Sign(EVP_PKEY* key, int alg, const Bytes& message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    const EVP_MD* digest = alg == COSE_EDDSA   ? nullptr
                           : alg == COSE_ES384 ? EVP_sha384()
                                               : EVP_sha256();
    std::size_t length = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    Bytes signature(length);
    EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size());
    signature.resize(length);
    return signature;
}

// Padding on the left to a fixed width keeps the parts of an RSA key at known offsets even when a
// number has leading zero bytes. The exponent 65537 at width 3 becomes 01 00 01.
Bytes BigNumber(EVP_PKEY* key, const char* name, int width) {
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    Bytes bytes(static_cast<std::size_t>(width));
    BN_bn2binpad(number, bytes.data(), width);
    BN_free(number);
    return bytes;
}

// The public key as libfido2 stores it: x || y, the raw Ed25519 key, or n || e.
Bytes PublicKey(EVP_PKEY* key, int alg) {
    if (alg == COSE_EDDSA) {
        Bytes raw(32);
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key, raw.data(), &length);
        return raw;
    }
    if (alg == COSE_RS256) {
        return Join({BigNumber(key, "n", 256), BigNumber(key, "e", 3)});
    }
    // The encoded point is one format byte followed by x and y: 65 bytes for P-256, 97 for P-384,
    // both well within the buffer. Skipping the first byte leaves 64 or 96 bytes, which CoseKey
    // cuts in half.
    Bytes point(200);
    std::size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point.data(), point.size(), &length);
    return Bytes(point.begin() + 1, point.begin() + static_cast<std::ptrdiff_t>(length));
}

TCborItemPtr Int(std::int64_t value) {
    if (value < 0) {
        return std::make_unique<TCborNegIntItem>(value);
    }
    return std::make_unique<TCborUINTItem>(static_cast<std::uint64_t>(value));
}

TCborItemPtr Blob(Bytes bytes) {
    return std::make_unique<TCborByteString>(std::move(bytes));
}

// The COSE form of the public key, written with our encoder.
Bytes CoseKey(int alg, const Bytes& pk) {
    // Label 1 is the key type and 3 the algorithm. What the negative labels hold depends on the
    // type: -1 names the curve for elliptic keys but carries the modulus for RSA. The type goes in
    // first, and the attestation test that alters it expects it right after the map header and its
    // label.
    TCborMap map;
    if (alg == COSE_EDDSA) {
        map.Add(Int(1), Int(1));
        map.Add(Int(3), Int(alg));
        map.Add(Int(-1), Int(6));
        map.Add(Int(-2), Blob(pk));
    } else if (alg == COSE_RS256) {
        map.Add(Int(1), Int(3));
        map.Add(Int(3), Int(alg));
        map.Add(Int(-1), Blob(Bytes(pk.begin(), pk.begin() + 256)));
        map.Add(Int(-2), Blob(Bytes(pk.begin() + 256, pk.end())));
    } else {
        const std::size_t half = pk.size() / 2;
        map.Add(Int(1), Int(2));
        map.Add(Int(3), Int(alg));
        map.Add(Int(-1), Int(alg == COSE_ES384 ? 2 : 1));
        map.Add(Int(-2), Blob(Bytes(pk.begin(), pk.begin() + static_cast<std::ptrdiff_t>(half))));
        map.Add(Int(-3), Blob(Bytes(pk.begin() + static_cast<std::ptrdiff_t>(half), pk.end())));
    }
    return CborEncodeBytes(map);
}

const char* const kRpId = "passkeys.example.org";

// Gives 37 bytes when nothing is attested: the hash at 0, the flags at 32 and a big-endian counter
// of 42 at 33 to 36. Flag 0x01 means user present, 0x04 user verified and 0x40 that attested
// credential data follows.
Bytes AuthData(std::uint8_t flags, const Bytes& attested = {}) {
    return Join({Sha256(kRpId), {flags, 0x00, 0x00, 0x00, 0x2A}, attested});
}

std::string AlgName(int alg) {
    switch (alg) {
        case COSE_ES256:
            return "ES256";
        case COSE_ES384:
            return "ES384";
        case COSE_EDDSA:
            return "EdDSA";
        default:
            return "RS256";
    }
}

// Outcome of a check that must not pass: "false" or the exception's text.
template <class Check>
std::string Refusal(Check check) {
    try {
        return check() ? "true" : "false";
    } catch (const Exception& e) {
        return std::string("raised: ") + e.what();
    }
}

// ---- assertions ----

class AssertVectors : public ::testing::TestWithParam<int> {};

TEST_P(AssertVectors, VerifyAndRefuseEveryChangedField) {
    const int alg = GetParam();
    const EvpKey key = NewKey(alg);
    const Bytes pk = PublicKey(key.get(), alg);
    const Bytes clientDataHash = Sha256("{\"type\":\"webauthn.get\",\"challenge\":\"x\"}");
    const Bytes authData = AuthData(0x05);
    const Bytes sig = Sign(key.get(), alg, Join({authData, clientDataHash}));

    // A new verifier for each call keeps state from leaking between cases. The lambda also checks
    // that an error message exists exactly when Verify returns false; if Verify raises, that check
    // is skipped and Refusal reports the exception.
    auto verify = [&](const Bytes& data, const Bytes& signature, const Bytes& hash,
                      const Bytes& publicKey) {
        TFidoAssertVerify verifier;
        verifier.SetRelyingParty(kRpId);
        verifier.SetClientDataHash(hash);
        verifier.SetUserPresence(FIDO_OPT_TRUE);
        verifier.SetAssertType(alg);
        verifier.SetPK(publicKey);
        const bool ok = verifier.Verify(data, signature, 0);
        EXPECT_EQ(verifier.ErrorMsg().empty(), ok);
        return ok;
    };
    EXPECT_TRUE(verify(authData, sig, clientDataHash, pk));

    // The first five rows flip one bit in the signed data or in the signature; index 36, for
    // instance, moves the counter from 42 to 43. The last row is properly signed with the right
    // key but names example.org, so its signature is good and the refusal has to come from
    // comparing the relying-party hash.
    const struct {
        const char* field;
        Bytes data;
        Bytes signature;
        Bytes hash;
    } changes[] = {
        {"relying-party id hash", Flipped(authData, 0), sig, clientDataHash},
        {"flags", Flipped(authData, 32), sig, clientDataHash},
        {"counter", Flipped(authData, 36), sig, clientDataHash},
        {"signature", authData, Flipped(sig, sig.size() - 1), clientDataHash},
        {"client-data hash", authData, sig, Flipped(clientDataHash, 5)},
        {"another relying party",
         Join({Sha256("example.org"), Bytes(authData.begin() + 32, authData.end())}),
         Sign(key.get(), alg,
              Join({Sha256("example.org"), Bytes(authData.begin() + 32, authData.end()),
                    clientDataHash})),
         clientDataHash},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(AlgName(alg) + " " + change.field);
        EXPECT_EQ(Refusal([&] { return verify(change.data, change.signature, change.hash, pk); }),
                  "false");
    }
    // A signature by another key of the same kind.
    const EvpKey other = NewKey(alg);
    EXPECT_EQ(
        Refusal([&] { return verify(authData, sig, clientDataHash, PublicKey(other.get(), alg)); }),
        "false");
}

INSTANTIATE_TEST_SUITE_P(Algorithms, AssertVectors,
                         ::testing::Values(COSE_ES256, COSE_ES384, COSE_EDDSA, COSE_RS256),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return AlgName(tested.param);
                         });

// One verifier is filled in step by step, and each message shows which requirement is looked at
// next. Data, signature and key are checked in that order, so a later gap stays hidden until the
// earlier ones are closed.
TEST(FidoAssertVerify, ChecksItsInputsInOrder) {
    const Bytes data = AuthData(0x01);
    auto message = [](auto check) {
        try {
            check();
            return std::string("no error");
        } catch (const Exception& e) {
            return std::string(e.what());
        }
    };
    TFidoAssertVerify verifier;
    EXPECT_EQ(message([&] { verifier.Verify({}, Bytes{1}, 0); }), "Error authdata block is nil");
    EXPECT_EQ(message([&] { verifier.Verify(data, {}, 0); }), "Error sig block is nil");
    EXPECT_EQ(message([&] { verifier.Verify(data, Bytes{1}, 0); }),
              "error no public key read - initialize with LoadPKfromStream");
    const EvpKey key = NewKey(COSE_ES256);
    verifier.SetPK(PublicKey(key.get(), COSE_ES256));
    EXPECT_EQ(message([&] { verifier.Verify(data, Bytes{1}, 0); }), "Error no client hash set");
    // The client hash is still unset, yet the message now concerns the type: the key is prepared
    // for the chosen algorithm before the hash is looked for.
    verifier.SetAssertType(-999);
    EXPECT_EQ(message([&] { verifier.Verify(data, Bytes{1}, 0); }),
              "No PK for this assert type define.");

    // The stream form is a four-byte little-endian length, here 4, followed by the key. The view
    // needs its explicit size of 8 because the length contains zero bytes, where a plain C string
    // would end. The type is still -999, so loading must not depend on a known algorithm.
    MemoryStream stream(std::string_view("\x04\x00\x00\x00\x0A\x0B\x0C\x0D", 8));
    verifier.LoadPKFromStream(stream);
    EXPECT_EQ(Bytes(verifier.PK().begin(), verifier.PK().end()), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
    // The length claims 0x7FFFFFFF bytes but one byte follows, so the load must end in a read
    // error instead of a short key.
    MemoryStream overlong(std::string_view("\xFF\xFF\xFF\x7F\x0A", 5));
    EXPECT_THROW(verifier.LoadPKFromStream(overlong), EReadError);
}

TEST(FidoAssertVerify, ANewAlgorithmRebuildsTheKey) {
    const Bytes hash = Sha256("client data");
    const Bytes data = AuthData(0x01);
    const EvpKey ec = NewKey(COSE_ES256);
    const EvpKey ed = NewKey(COSE_EDDSA);
    TFidoAssertVerify verifier;
    verifier.SetRelyingParty(kRpId);
    verifier.SetClientDataHash(hash);
    verifier.SetPK(PublicKey(ec.get(), COSE_ES256));
    EXPECT_TRUE(verifier.Verify(data, Sign(ec.get(), COSE_ES256, Join({data, hash})), 0));
    // Until the next call the 32-byte Ed25519 key is paired with the earlier algorithm, so SetPK
    // must accept a key that does not fit yet. The second Verify can succeed only if the key
    // prepared for the first one is no longer used.
    verifier.SetPK(PublicKey(ed.get(), COSE_EDDSA));
    verifier.SetAssertType(COSE_EDDSA);
    EXPECT_TRUE(verifier.Verify(data, Sign(ed.get(), COSE_EDDSA, Join({data, hash})), 0));
}

// ---- attestations ----

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// With a null issuer the certificate names itself as issuer, which makes a root when both keys are
// the same. The subject name is edited in place inside the certificate. Signing comes last because
// the signature covers the fields set before it, and its fixed SHA-256 rules out an Ed25519 issuer
// key.
X509Ptr MakeCertificate(EVP_PKEY* subjectKey, const char* subject, EVP_PKEY* issuerKey,
                        const X509* issuer) {
    X509Ptr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
}

Bytes Der(const X509* cert) {
    unsigned char* data = nullptr;
    const int length = i2d_X509(cert, &data);
    Bytes der(data, data + length);
    OPENSSL_free(data);
    return der;
}

// What a registration yields before it is signed. Each test adds the signature itself, because the
// signer is the attestation key in one and the credential key in the other.
struct Registration {
    Bytes authData;
    Bytes pk;
    Bytes clientDataHash;
};

// After the 37-byte head come the AAGUID at 37, a two-byte big-endian id length at 53, the 8-byte
// id at 55 and the COSE key from 63. Flags 0x41 announce this block and user presence. The
// length's high byte is fixed at zero, so the id must stay below 256 bytes.
Registration MakeRegistration(int alg, const EvpKey& credentialKey) {
    Registration r;
    r.pk = PublicKey(credentialKey.get(), alg);
    const Bytes aaguid(16, 0x11);
    const Bytes credId = {0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x03, 0x04, 0x05};
    r.authData = AuthData(0x41, Join({aaguid,
                                      {0x00, static_cast<std::uint8_t>(credId.size())},
                                      credId,
                                      CoseKey(alg, r.pk)}));
    r.clientDataHash = Sha256("{\"type\":\"webauthn.create\",\"challenge\":\"y\"}");
    return r;
}

class AttestationVectors : public ::testing::TestWithParam<int> {};

// The credential key follows the parameter while the attestation key is P-256 in each run, so the
// signature has to be checked with the certificate's key and not the credential's. The root just
// issues the leaf and is not handed to the verifier.
TEST_P(AttestationVectors, PackedWithACertificateChain) {
    const int alg = GetParam();
    const EvpKey rootKey = NewKey(COSE_ES256);
    const EvpKey attestationKey = NewKey(COSE_ES256);
    const X509Ptr root = MakeCertificate(rootKey.get(), "Test Root", rootKey.get(), nullptr);
    const X509Ptr leaf =
        MakeCertificate(attestationKey.get(), "Test Authenticator", rootKey.get(), root.get());
    const Bytes x5c = Der(leaf.get());
    const EvpKey credentialKey = NewKey(alg);
    const Registration r = MakeRegistration(alg, credentialKey);
    const Bytes sig = Sign(attestationKey.get(), COSE_ES256, Join({r.authData, r.clientDataHash}));

    auto verify = [&](const Bytes& data, const Bytes& cert, const Bytes& signature,
                      const Bytes& hash) {
        TFidoCredVerify verifier(alg, TFidoCredentialFmt::fmFido2, kRpId, "Example", data, cert,
                                 signature, FIDO_OPT_OMIT, FIDO_OPT_OMIT, 0, {});
        return verifier.Verify(hash);
    };
    TFidoCredVerify verifier(alg, TFidoCredentialFmt::fmFido2, kRpId, "Example", r.authData, x5c,
                             sig, FIDO_OPT_OMIT, FIDO_OPT_OMIT, 0, {});
    ASSERT_TRUE(verifier.Verify(r.clientDataHash)) << verifier.ErrorMsg();
    // The key a later sign-in checks against, in the verifier's form.
    EXPECT_EQ(verifier.GetPK(), r.pk);
    EXPECT_EQ(verifier.CredID(), (Bytes{0xC0, 0xFF, 0xEE, 0x01, 0x02, 0x03, 0x04, 0x05}));
    EXPECT_EQ(verifier.AAGuid(), Bytes(16, 0x11));
    EXPECT_EQ(verifier.FormatName(), "packed");
    // The saved key serves a later sign-in with the credential's key.
    MemoryStream saved;
    verifier.SavePKToStream(saved);
    saved.SetPosition(0);
    TFidoAssertVerify signIn;
    signIn.LoadPKFromStream(saved);
    signIn.SetAssertType(alg);
    signIn.SetRelyingParty(kRpId);
    const Bytes getHash = Sha256("{\"type\":\"webauthn.get\"}");
    signIn.SetClientDataHash(getHash);
    const Bytes getData = AuthData(0x01);
    EXPECT_TRUE(signIn.Verify(getData, Sign(credentialKey.get(), alg, Join({getData, getHash})), 0))
        << signIn.ErrorMsg();
    // A copy of the checked credential checks the same.
    TFidoCredVerify copy(static_cast<const TBaseFido2Credentials&>(verifier));
    // The cast selects the constructor that takes the base class, so this covers a verifier
    // rebuilt from base data and not a plain copy.
    EXPECT_TRUE(copy.Verify(r.clientDataHash));

    // The attestation key inside the certificate: its point's last byte.
    Bytes point(200);
    std::size_t pointLength = 0;
    EVP_PKEY_get_octet_string_param(attestationKey.get(), "encoded-pub-key", point.data(),
                                    point.size(), &pointLength);
    point.resize(pointLength);
    // The certificate holds the point as the same uncompressed bytes, so a plain search finds it.
    // Its last byte, 64 past the match for P-256, belongs to y; changing it leaves the DER
    // structure intact.
    const auto at = std::search(x5c.begin(), x5c.end(), point.begin(), point.end());
    ASSERT_NE(at, x5c.end());
    const std::size_t certKeyEnd = static_cast<std::size_t>(at - x5c.begin()) + pointLength - 1;

    // The credential id starts at 55 (32 + 1 + 4 + 16 + 2) and is 8 bytes long, so the COSE map
    // header is at 63, label 1 at 64 and the key type at 65.
    const std::size_t keyStart = 55 + 8;
    const struct {
        const char* field;
        Bytes data;
        Bytes cert;
        Bytes signature;
        Bytes hash;
        bool mayRaise;  // a change that breaks the structure may be refused by raising
    } changes[] = {
        {"relying-party id hash", Flipped(r.authData, 3), x5c, sig, r.clientDataHash, false},
        {"counter", Flipped(r.authData, 36), x5c, sig, r.clientDataHash, false},
        {"AAGUID", Flipped(r.authData, 40), x5c, sig, r.clientDataHash, false},
        {"credential id", Flipped(r.authData, 58), x5c, sig, r.clientDataHash, false},
        {"credential key", Flipped(r.authData, r.authData.size() - 1), x5c, sig, r.clientDataHash,
         true},
        {"credential key type", Flipped(r.authData, keyStart + 2), x5c, sig, r.clientDataHash,
         true},
        {"certificate key", r.authData, Flipped(x5c, certKeyEnd), sig, r.clientDataHash, false},
        {"signature", r.authData, x5c, Flipped(sig, sig.size() - 1), r.clientDataHash, false},
        {"client-data hash", r.authData, x5c, sig, Flipped(r.clientDataHash, 0), false},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(AlgName(alg) + " " + change.field);
        const std::string outcome = Refusal(
            [&] { return verify(change.data, change.cert, change.signature, change.hash); });
        // For the rows that damage the COSE key, raising and returning false are both fine, but a
        // result of true still fails. The other rows must return false without raising.
        if (change.mayRaise && outcome.rfind("raised: ", 0) == 0) {
            continue;
        }
        EXPECT_EQ(outcome, "false");
    }
}

TEST_P(AttestationVectors, SelfAttestation) {
    const int alg = GetParam();
    const EvpKey credentialKey = NewKey(alg);
    const Registration r = MakeRegistration(alg, credentialKey);
    const Bytes sig = Sign(credentialKey.get(), alg, Join({r.authData, r.clientDataHash}));
    // Without a certificate the credential key vouches for itself, so the signature is checked
    // with the key inside the authenticator data.
    TFidoCredVerify verifier(alg, TFidoCredentialFmt::fmFido2, kRpId, "Example", r.authData, {},
                             sig, FIDO_OPT_OMIT, FIDO_OPT_OMIT, 0, {});
    EXPECT_TRUE(verifier.Verify(r.clientDataHash)) << verifier.ErrorMsg();
    EXPECT_FALSE(verifier.Verify(Flipped(r.clientDataHash, 1)));
    EXPECT_FALSE(verifier.ErrorMsg().empty());
}

INSTANTIATE_TEST_SUITE_P(Algorithms, AttestationVectors,
                         ::testing::Values(COSE_ES256, COSE_EDDSA, COSE_RS256),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return AlgName(tested.param);
                         });

TEST(FidoCredVerify, Parameters) {
    TBaseFido2Credentials credentials;
    try {
        credentials.GetPK();
        ADD_FAILURE() << "a key without a credential";
    } catch (const EFidoPropertyException& e) {
        EXPECT_STREQ(e.what(), "No credentials");
    }
    try {
        credentials.SetSmallBlob(Bytes(33, 1));
        ADD_FAILURE() << "33 bytes taken";
    } catch (const EFidoPropertyException& e) {
        EXPECT_STREQ(e.what(), "Blob length exceeds maximum size of 32");
    }
    // Read between the two attempts to show that the refused 33-byte blob left the option alone.
    // Accepting 32 bytes, the inclusive limit, then switches it to true.
    EXPECT_EQ(credentials.ResidentKey(), FIDO_OPT_OMIT);
    credentials.SetSmallBlob(Bytes(32, 1));
    EXPECT_EQ(credentials.ResidentKey(), FIDO_OPT_TRUE);
    credentials.CreateRandomUid(16);
    EXPECT_EQ(credentials.UserId().size(), 16u);
    EXPECT_GE(credentials.UserId()[0], 2);
    credentials.InitCredential();
    EXPECT_EQ(credentials.FormatName(), "packed");
    credentials.SetFmt(TFidoCredentialFmt::fmU2F);
    EXPECT_EQ(credentials.FormatName(), "fido-u2f");
    credentials.SetCredType(COSE_EDDSA);
    EXPECT_EQ(fido_cred_type(credentials.Cred()), COSE_EDDSA);

    // 0x05 joins libfido2's extension bits 0x01 for hmac-secret and 0x04 for the large-blob key,
    // so both getters must report true.
    const TFidoCredVerify both(COSE_ES256, TFidoCredentialFmt::fmFido2, kRpId, "Example", {}, {},
                               {}, FIDO_OPT_OMIT, FIDO_OPT_OMIT, 0x05, {});
    EXPECT_TRUE(both.HMACSecretEnabled());
    EXPECT_TRUE(both.LargeBlobEnabled());
    // This object has been through InitCredential but holds no key. The one below was never
    // initialised, and there the conversion itself must raise.
    EXPECT_THROW(TFidoCredVerify{credentials}.GetPK(), EFidoPropertyException);
    TBaseFido2Credentials empty;
    EXPECT_THROW(TFidoCredVerify{empty}, Exception);
}

}  // namespace cv::fido2_verify_test
