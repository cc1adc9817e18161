#include "common/model/ecdh.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>

namespace cv::ecdh_test {
namespace {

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

template <class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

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
    EXPECT_EQ(MessageOf([&] { own.GetCommonSecret(); }), "Private key not available");

    own.Initialize();
    EXPECT_EQ(MessageOf([&] { own.GetCommonSecret(); }), "Peer public key not available");

    // Not a PEM key: no peer key, and no stale OpenSSL error left behind.
    own.SetPeerKey("-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(MessageOf([&] { own.GetCommonSecret(); }), "Peer public key not available");
    EXPECT_EQ(ERR_peek_error(), 0u);

    // Setting the empty text drops a peer key that was set.
    Pair p;
    p.a.SetPeerKey("");
    EXPECT_EQ(MessageOf([&] { p.a.GetCommonSecret(); }), "Peer public key not available");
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

TEST(ECDH, SelfTestPasses) {
    EXPECT_NO_THROW(SelfTestECDH());
}

}  // namespace
}  // namespace cv::ecdh_test
