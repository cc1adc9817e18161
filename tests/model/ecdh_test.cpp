#include "common/model/ecdh.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/passfile/encodings.h"
#include "support/failure_of.h"

namespace cv::ecdh_test {
namespace {

using test::FailureOf;

// Existing clients speak this curve; its number is part of the protocol.
static_assert(kTransportCurveNID == 684);

struct Pair {
    TECDH a, b;
    Pair() {
        a.Initialize();
        b.Initialize();
        a.SetPeerKey(b.GetPublicKey());
        b.SetPeerKey(a.GetPublicKey());
    }
};

TEST(ECDH, TwoPartiesAgreeA21ByteSecret) {
    Pair p;
    EXPECT_EQ(p.a.NID(), kTransportCurveNID);
    const SecureString secret = p.a.GetCommonSecret();
    EXPECT_EQ(secret, p.b.GetCommonSecret());
    EXPECT_EQ(secret.size(), 42u);
    EXPECT_EQ(secret.find_first_not_of("0123456789ABCDEF"), SecureString::npos);

    // A fresh pair agrees a different secret.
    Pair q;
    EXPECT_NE(q.a.GetCommonSecret(), secret);
}

TEST(ECDH, PublicKeysArePem) {
    Pair p;
    const std::string key = p.a.GetPublicKey();
    EXPECT_EQ(key.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_TRUE(key.ends_with("-----END PUBLIC KEY-----\n"));
    EXPECT_EQ(p.b.GetPeerKey(), key);
    EXPECT_EQ(TECDH().GetPublicKey(), "");
}

TEST(ECDH, MissingKeysAreReported) {
    TECDH own;
    own.SetPeerKey("");
    EXPECT_EQ(FailureOf([&] { own.GetCommonSecret(); }), "Private key not available");

    own.Initialize();
    EXPECT_EQ(FailureOf([&] { own.GetCommonSecret(); }), "Peer public key not available");

    // Not a PEM key: no peer key, and no stale OpenSSL error left behind.
    own.SetPeerKey("-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(FailureOf([&] { own.GetCommonSecret(); }), "Peer public key not available");
    EXPECT_EQ(ERR_peek_error(), 0u);

    // Setting the empty text drops a peer key that was set.
    Pair p;
    p.a.SetPeerKey("");
    EXPECT_EQ(FailureOf([&] { p.a.GetCommonSecret(); }), "Peer public key not available");
}

TEST(ECDH, PeerKeyOnAnotherCurveRaisesSSLError) {
    TECDH own, other;
    other.SetNID(NID_X9_62_prime256v1);
    own.Initialize();
    other.Initialize();
    own.SetPeerKey(other.GetPublicKey());
    try {
        own.GetCommonSecret();
        ADD_FAILURE() << "derived with a key on another curve";
    } catch (const ESSLError& e) {
        EXPECT_NE(e.ErrorCode(), 0u);
        EXPECT_FALSE(e.Msg().empty());
    }
}

// OpenSSL's own reader and writer: the text it makes of the key it reads, or
// nothing when it reads none.
std::string OpenSSLRoundTrip(std::string_view pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free_all)> in(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free_all);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ERR_clear_error();
    if (!key) {
        return "";
    }
    const std::unique_ptr<BIO, decltype(&BIO_free_all)> out(BIO_new(BIO_s_mem()), BIO_free_all);
    EXPECT_EQ(PEM_write_bio_PUBKEY(out.get(), key.get()), 1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> DerOf(std::string_view pem) {
    std::string body;
    for (const char c : pem.substr(0, pem.find("-----END"))) {
        if (c != '\n') {
            body += c;
        }
    }
    body.erase(0, body.find("-----", 5) + 5);
    const SecureBytes der = DecodeBase64(body);
    return {der.begin(), der.end()};
}

std::string PemOf(const std::vector<std::uint8_t>& der, std::size_t lineLength = 64,
                  std::string_view lineEnd = "\n") {
    const std::string body = EncodeBase64(der);
    std::string pem = "-----BEGIN PUBLIC KEY-----" + std::string(lineEnd);
    for (std::size_t i = 0; i < body.size(); i += lineLength) {
        pem += body.substr(i, lineLength) + std::string(lineEnd);
    }
    return pem + "-----END PUBLIC KEY-----" + std::string(lineEnd);
}

// The transport curve's point of order two, (0, sqrt(b)), uncompressed.
std::vector<std::uint8_t> OrderTwoPoint() {
    const std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(
        EC_GROUP_new_by_curve_name(kTransportCurveNID), EC_GROUP_free);
    const auto bn = [] { return std::unique_ptr<BIGNUM, decltype(&BN_free)>(BN_new(), BN_free); };
    const auto p = bn(), a = bn(), b = bn(), y = bn();
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    EXPECT_EQ(EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), ctx.get()), 1);
    EXPECT_EQ(BN_GF2m_mod_sqrt(y.get(), b.get(), p.get(), ctx.get()), 1);
    const int size = (EC_GROUP_get_degree(group.get()) + 7) / 8;
    std::vector<std::uint8_t> point(1 + 2 * static_cast<std::size_t>(size));
    point[0] = POINT_CONVERSION_UNCOMPRESSED;
    EXPECT_EQ(BN_bn2binpad(y.get(), point.data() + 1 + size, size), size);
    return point;
}

// The peer key built straight from its point is the one OpenSSL's decoder
// reads, and text in any other layout still gets OpenSSL's reading.
TEST(ECDH, PeerKeysReadAsOpenSSLReadsThem) {
    Pair p;
    const std::string pem = p.b.GetPublicKey();
    ASSERT_EQ(OpenSSLRoundTrip(pem), pem);
    const std::vector<std::uint8_t> der = DerOf(pem);
    ASSERT_EQ(PemOf(der), pem);
    const std::size_t pointSize = 43;
    ASSERT_EQ(der.size(), 26 + pointSize);
    ASSERT_EQ(der[der.size() - pointSize], POINT_CONVERSION_UNCOMPRESSED);

    const auto withPoint = [&](const std::vector<std::uint8_t>& point) {
        std::vector<std::uint8_t> changed(der.begin(), der.end() - pointSize);
        changed.insert(changed.end(), point.begin(), point.end());
        return PemOf(changed);
    };
    std::vector<std::uint8_t> offCurve(der.end() - pointSize, der.end());
    offCurve.back() ^= 1;
    std::vector<std::uint8_t> tooWide(der.end() - pointSize, der.end());
    tooWide[1] |= 0xF0;  // x beyond the field's 163 bits
    std::vector<std::uint8_t> truncated(der.begin(), der.end() - 1);

    TECDH p256;
    p256.SetNID(NID_X9_62_prime256v1);
    p256.Initialize();

    const struct {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"as written", pem, true},
        {"CR LF line ends", PemOf(der, 64, "\r\n"), true},
        {"one long line", PemOf(der, 92), true},
        {"text before it", "key:\n" + pem, true},
        {"no final line break", pem.substr(0, pem.size() - 1), true},
        {"another curve", p256.GetPublicKey(), true},
        {"point off the curve", withPoint(offCurve), false},
        {"coordinate beyond the field", withPoint(tooWide), false},
        {"point shorter than its header says", withPoint({0}), false},
        {"truncated", PemOf(truncated), false},
        {"bad Base64",
         "-----BEGIN PUBLIC KEY-----\n" + std::string(92, '*') + "\n" +
             "-----END PUBLIC KEY-----\n",
         false},
        {"no end line", pem.substr(0, pem.find("-----END")), false},
        {"not PEM", "garbage", false},
    };
    for (const auto& c : cases) {
        TECDH own;
        own.Initialize();
        own.SetPeerKey(c.text);
        EXPECT_EQ(own.GetPeerKey(), OpenSSLRoundTrip(c.text)) << c.name;
        EXPECT_EQ(own.GetPeerKey().empty(), !c.read) << c.name;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
    }

    // The same key read either way agrees the same secret.
    const SecureString secret = p.a.GetCommonSecret();
    p.a.SetPeerKey(PemOf(der, 92));
    EXPECT_EQ(p.a.GetCommonSecret(), secret);
    EXPECT_EQ(p.a.GetPeerKey(), pem);
}

// A peer that is OpenSSL's alone: a key of its own generation and its
// generic PEM writer.
struct OpenSSLPeer {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string pem;

    OpenSSLPeer() {
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY* made = nullptr;
        EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_group_name(ctx.get(), "c2pnb163v1"), 1);
        EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &made), 1);
        key.reset(made);
        const std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new(BIO_s_mem()), BIO_free_all);
        EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), made), 1);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        pem.assign(data, static_cast<std::size_t>(size));
    }
};

// OpenSSL's ECDH from its own key to the public key in PEM text, with the
// full check of that key, in upper-case hex.
std::string OpenSSLSecret(EVP_PKEY* own, const std::string& peerPem) {
    const std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(
        BIO_new_mem_buf(peerPem.data(), static_cast<int>(peerPem.size())), BIO_free_all);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    EXPECT_NE(peer, nullptr);
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(own, nullptr), EVP_PKEY_CTX_free);
    std::size_t size = 64;
    std::vector<std::uint8_t> secret(size);
    EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), secret.data(), &size), 1);
    secret.resize(size);
    std::string hex;
    for (const std::uint8_t b : secret) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        hex += kHex[b >> 4];
        hex += kHex[b & 0x0F];
    }
    return hex;
}

// Whole key exchanges between our side and OpenSSL's generic one: OpenSSL
// reads and fully checks our public keys, and both sides derive the same
// secret.
TEST(ECDH, KeyExchangesWithOpenSSLAgree) {
    for (int i = 0; i < 64; ++i) {
        const OpenSSLPeer peer;
        TECDH ours;
        ours.Initialize();
        ours.SetPeerKey(peer.pem);
        ASSERT_EQ(ours.GetPeerKey(), peer.pem);
        const SecureString secret = ours.GetCommonSecret();
        ASSERT_EQ(std::string(secret.begin(), secret.end()),
                  OpenSSLSecret(peer.key.get(), ours.GetPublicKey()));
    }
}

// Whatever the own key, a peer at the point of order two never yields the
// secret it would make known in advance.
TEST(ECDH, PeerKeyOfSmallOrderIsRefused) {
    const std::vector<std::uint8_t> point = OrderTwoPoint();
    Pair p;
    std::vector<std::uint8_t> der = DerOf(p.a.GetPublicKey());
    std::copy(point.begin(), point.end(), der.end() - static_cast<std::ptrdiff_t>(point.size()));
    for (int i = 0; i < 8; ++i) {
        TECDH own;
        own.Initialize();
        own.SetPeerKey(PemOf(der));
        ASSERT_FALSE(own.GetPeerKey().empty());
        EXPECT_THROW(own.GetCommonSecret(), ESSLError);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

// Every object shares the curve's parameters; connections agree keys at once.
TEST(ECDH, AgreementsRunConcurrently) {
    std::atomic<int> agreed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                Pair p;
                if (p.a.GetCommonSecret() == p.b.GetCommonSecret()) {
                    ++agreed;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(agreed, 80);
}

// Pairs made ahead are handed out once each and agree like fresh ones; with
// the reserve gone every object makes its own again.
TEST(ECDH, ReserveHandsOutEachReadyPairOnce) {
    std::set<std::string> publicKeys;
    {
        TransportKeyReserve reserve(4);
        // The maker runs on idle time only: on a busy machine it takes a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reserve.Ready() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(reserve.Ready(), 4u);
        Pair p;
        EXPECT_EQ(reserve.HandedOut(), 2u);
        EXPECT_EQ(p.a.GetCommonSecret(), p.b.GetCommonSecret());
        for (int i = 0; i < 32; ++i) {
            TECDH own;
            own.Initialize();
            publicKeys.insert(own.GetPublicKey());
        }
        publicKeys.insert(p.a.GetPublicKey());
        publicKeys.insert(p.b.GetPublicKey());
        EXPECT_EQ(publicKeys.size(), 34u);
    }
    Pair after;
    EXPECT_EQ(after.a.GetCommonSecret(), after.b.GetCommonSecret());
    EXPECT_FALSE(publicKeys.contains(after.a.GetPublicKey()));
}

TEST(ECDH, SelfTestPasses) {
    EXPECT_NO_THROW(SelfTestECDH());
}

}  // namespace
}  // namespace cv::ecdh_test
