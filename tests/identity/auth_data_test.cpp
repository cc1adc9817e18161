/*
 * Builds WebAuthn authenticator data byte by byte and checks how TAuthData reads or refuses it.
 * Header makes the fixed 37 bytes, Attested adds the credential part, and Join strings these
 * together with CBOR for the key and the extensions. The flags byte tells the parser which parts
 * to expect, so a test sets it to agree with the bytes that follow or to contradict them. Parsing
 * happens in the constructor, which is why ParseError needs only to construct an object to get the
 * error text.
 */
#include "common/identity/auth_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::auth_data_test {

using Bytes = std::vector<std::uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Hash 00..1F, the flags, the counter bytes.
Bytes Header(std::uint8_t flags, Bytes counter = {0, 0, 1, 0}) {
    // 32 hash bytes, one flags byte and four counter bytes give the minimum of 37. The counter is
    // big-endian, so the default 0, 0, 1, 0 reads as 256.
    Bytes header;
    for (int i = 0; i < 32; ++i) {
        header.push_back(static_cast<std::uint8_t>(i));
    }
    header.push_back(flags);
    return Join({header, counter});
}

// AAGUID 01..10 and the credential id's length.
Bytes Attested(std::uint16_t idLength, Bytes id) {
    Bytes part;
    for (int i = 1; i <= 16; ++i) {
        part.push_back(static_cast<std::uint8_t>(i));
    }
    // The length is written high byte first and is taken from the caller, not from id, so a test
    // can claim 4 bytes and supply 3.
    part.push_back(static_cast<std::uint8_t>(idLength >> 8));
    part.push_back(static_cast<std::uint8_t>(idLength));
    return Join({part, id});
}

// {1: 2, 3: -7, -1: 1, -2: h'AA', -3: h'BB'}
const Bytes kCoseKey = {0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01,
                        0x21, 0x41, 0xAA, 0x22, 0x41, 0xBB};

std::string ParseError(const Bytes& bytes) {
    try {
        TAuthData data(bytes);
        // No case below expects an empty text, so malformed data that is accepted by mistake fails
        // the comparison.
        return "";
    } catch (const Exception& e) {
        return e.what();
    }
}

TEST(AuthData, RefusesMalformedDataWithItsTexts) {
    // Flags 0x41 announce attested data and 0x81 extensions, both with the user present. The 54
    // bytes are 37 + 17, one short of the 18 that the AAGUID and the id length need. The key cut
    // short announces five pairs (0xA5) and holds one. The malformed extension 0x1C is a CBOR head
    // with a reserved length code.
    const struct {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"36 bytes", Bytes(36, 0), "Error at least 37 bytes required"},
        {"attested, 54 bytes", Join({Header(0x41), Bytes(17, 0)}),
         "Error no memory for attestation data"},
        {"id longer than the rest", Join({Header(0x41), Attested(4, {1, 2, 3})}),
         "Bad attestation data - data too short"},
        {"key without alg", Join({Header(0x41), Attested(1, {9}), {0xA2, 0x01, 0x02, 0x20, 0x01}}),
         "Credential public key does not contain the fields \"1\", \"3\" or \"-1\""},
        {"kty 4",
         Join({Header(0x41), Attested(1, {9}), {0xA3, 0x01, 0x04, 0x03, 0x26, 0x20, 0x01}}),
         "Cose type not in the expected range"},
        {"kty 0",
         Join({Header(0x41), Attested(1, {9}), {0xA3, 0x01, 0x00, 0x03, 0x26, 0x20, 0x01}}),
         "Cose type not in the expected range"},
        {"kty as text",
         Join({Header(0x41), Attested(1, {9}), {0xA3, 0x01, 0x61, 0x32, 0x03, 0x26, 0x20, 0x01}}),
         "Invalid class typecast"},
        {"key not a map", Join({Header(0x41), Attested(1, {9}), {0x82, 0x01, 0x02}}),
         "Invalid class typecast"},
        {"key cut short", Join({Header(0x41), Attested(1, {9}), {0xA5, 0x01, 0x02}}),
         "Stream read error"},
        {"extensions flagged, none there", Header(0x81), "Stream read error"},
        {"extensions malformed", Join({Header(0x81), {0x1C}}), "Error code $1C + not implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseError(c.bytes), c.error);
    }
}

TEST(AuthData, ReadsTheLayout) {
    const TAuthData plain(Header(0x01));
    EXPECT_TRUE(plain.UserPresent());
    EXPECT_FALSE(plain.UserVerified());
    EXPECT_FALSE(plain.HasAttestedData());
    EXPECT_EQ(plain.SigCount(), 256u);
    EXPECT_EQ(plain.RPIDHash()[31], 31);
    EXPECT_EQ(plain.CoseMap(), nullptr);
    // A counter with its top bit set must stay a large unsigned number. Flags 0x05 are user
    // present (0x01) and user verified (0x04).
    EXPECT_EQ(TAuthData(Header(0x05, {0x80, 0, 0, 1})).SigCount(), 0x80000001u);

    // An id of length zero with no key after it is accepted: the id is empty and there is no key
    // map.
    const TAuthData empty(Join({Header(0x45), Attested(0, {})}));
    EXPECT_TRUE(empty.UserVerified());
    EXPECT_TRUE(empty.CredentialId().empty());
    EXPECT_EQ(empty.CoseMap(), nullptr);
    EXPECT_EQ(empty.AAUID()[15], 16);

    // The key's bytes only; what follows is ignored while no extensions are flagged.
    const TAuthData keyed(
        Join({Header(0x41), Attested(3, {0xFB, 0xFF, 0x01}), kCoseKey, {0xDE, 0xAD}}));
    // The id is given as unpadded base64url: FB FF 01 splits into the six-bit values 62, 63, 60
    // and 1, which are "-", "_", "8" and "B".
    EXPECT_EQ(keyed.CredentialId(), "-_8B");
    EXPECT_EQ(Bytes(keyed.CosePublicKey().begin(), keyed.CosePublicKey().end()), kCoseKey);
    EXPECT_EQ(keyed.CoseMap()->Count(), 5u);
    // The AAGUID is shown as GUID text, so its first three fields are byte-swapped: 01 02 03 04
    // becomes 04030201. Byte strings turn into base64url (AA into qg), and the key is a string
    // holding JSON, hence the doubled escapes.
    EXPECT_EQ(
        keyed.ToString(),
        "{\"aauid\":\"{04030201-0605-0807-090A-0B0C0D0E0F10}\",\"UserPresent\":\"true\","
        "\"UserVerified\":\"false\",\"sigCnt\":\"256\",\"hash\":"
        "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\",\"cred\":"
        "\"{\\\"1\\\":2,\\\"3\\\":-7,\\\"-1\\\":1,\\\"-2\\\":\\\"qg\\\",\\\"-3\\\":\\\"uw\\\"}\"}");

    // Extensions after the key, and extensions alone.
    const TAuthData both(
        Join({Header(0xC1), Attested(1, {7}), kCoseKey, {0xA1, 0x61, 0x78, 0x02}}));
    // With both flags set (0xC1) the parser must find where the key ends, since the extensions
    // start at the very next byte.
    ASSERT_NE(both.Extensions(), nullptr);
    EXPECT_EQ(both.Extensions()->ToString(), "{\"x\":2}");
    // Without attested data the extensions start right after the 37 bytes, and 0xF5 is CBOR true,
    // so they need not be a map.
    const TAuthData only(Join({Header(0x81), {0xF5}}));
    EXPECT_EQ(only.Extensions()->ToString(), "true");

    const Bytes raw = Header(0x00);
    EXPECT_EQ(TAuthData(raw.data(), static_cast<std::uint32_t>(raw.size())).SigCount(), 256u);
    // One byte short of a GUID gives an empty text and no exception.
    EXPECT_EQ(UUIDToGuid(Bytes(15, 0)), "");
}

}  // namespace cv::auth_data_test
