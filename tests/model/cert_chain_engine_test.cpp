/*
 * Runs TCVCertChainEngine against certificates made on the spot under a private test root. Three
 * outputs are followed separately: the returned verdict, the trust bits of the chain, and the last
 * error text. A host mismatch, for example, gives false with zero bits. VerifyCert also makes the
 * presented certificate the current one, even when it is refused, and the fingerprint and viewer
 * tests work on that certificate, so they call VerifyCert first.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/model/cert_chain_engine.h"
#include "platform/exceptions.h"
#include "support/temp_folder.h"
#include "support/test_x509.h"

namespace cv::cert_chain_engine_test {
namespace {

using test::Ca;
using test::CertSpec;
using test::KeyPtr;
using test::MakeCert;
using test::NewKey;
using test::Server;
using test::StoreWith;

// Trust bits are shown as eight upper-case hex digits, so 0x21 becomes "Error Code: 0x00000021".
// That is 22 characters, which fits the buffer.
std::string ErrorCode(std::uint32_t bits) {
    char text[32];
    std::snprintf(text, sizeof text, "Error Code: 0x%08X", bits);
    return text;
}

class CertChain : public ::testing::Test {
  protected:
    // Members are initialised in the order they are declared, so the keys must stay declared
    // before root_, and root_ before engine_, which trusts it.
    CertChain()
        : rootKey_(NewKey()),
          leafKey_(NewKey()),
          root_(MakeCert(Ca("Corp Test Root"), rootKey_.get(), nullptr, rootKey_.get())),
          engine_(StoreWith(root_.get())) {}

    // The leaves made here share one key and are signed by the trusted root, so a test varies just
    // the names, dates or usage in the spec.
    X509Ptr Leaf(CertSpec spec) {
        return MakeCert(spec, leafKey_.get(), root_.get(), rootKey_.get());
    }

    KeyPtr rootKey_;
    KeyPtr leafKey_;
    X509Ptr root_;
    TCVCertChainEngine engine_;
    // Starts with all bits set, so a later zero proves that VerifyCert wrote the result.
    std::uint32_t result_ = 0xFFFFFFFF;
};

TEST_F(CertChain, TrustedChainKeepsCertificate) {
    EXPECT_FALSE(engine_.HasCertificate());
    EXPECT_FALSE(engine_.IsTrustedFingerPrint());
    const X509Ptr leaf = Leaf(Server("srv", "DNS:srv.corp.test,IP:127.0.0.1"));

    // A failure first, to see that success leaves its message alone.
    engine_.SetServerName("other.corp.test");
    EXPECT_FALSE(engine_.VerifyCert(leaf.get(), result_));
    const std::string firstError = engine_.LastError();

    // The same leaf matches its DNS name in either case and its IP address, and an empty server
    // name turns the host check off. LastError still holds the earlier failure after a success, so
    // callers must go by the returned value and not by whether a message is present.
    for (const char* host : {"srv.corp.test", "SRV.corp.test", "127.0.0.1", ""}) {
        SCOPED_TRACE(host);
        engine_.SetServerName(host);
        result_ = 0xFFFFFFFF;
        EXPECT_TRUE(engine_.VerifyCert(leaf.get(), result_));
        EXPECT_EQ(result_, 0u);
        EXPECT_EQ(engine_.LastError(), firstError);
    }

    // The kept certificate is a copy of the presented one.
    ASSERT_TRUE(engine_.HasCertificate());
    EXPECT_EQ(X509_cmp(engine_.Certificate(), leaf.get()), 0);
    const auto der = engine_.CertificateDer();
    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a separate one.
    const unsigned char* p = der.data();
    X509Ptr decoded(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(X509_cmp(decoded.get(), leaf.get()), 0);
    EXPECT_EQ(engine_.CertificatePem().rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(engine_.CertificateFingerPrint().size(), 64u);
}

TEST_F(CertChain, HostMismatch) {
    const X509Ptr leaf = Leaf(Server("srv", "DNS:srv.corp.test,DNS:*.web.corp.test"));
    // These names come close without matching: the address is not listed in the certificate, the
    // third merely begins with a valid name, and the last has two labels where the wildcard covers
    // one. With a single label, x.web.corp.test is accepted below.
    for (const char* host :
         {"other.corp.test", "127.0.0.1", "srv.corp.test.evil", "a.b.web.corp.test"}) {
        SCOPED_TRACE(host);
        engine_.SetServerName(host);
        EXPECT_FALSE(engine_.VerifyCert(leaf.get(), result_));
        EXPECT_EQ(result_, 0u);  // the chain itself is fine
        EXPECT_EQ(engine_.LastError(),
                  "The certificate's CN name does not match the passed value.");
        EXPECT_TRUE(engine_.HasCertificate());
    }
    engine_.SetServerName("x.web.corp.test");
    EXPECT_TRUE(engine_.VerifyCert(leaf.get(), result_));
}

TEST_F(CertChain, TrustFailures) {
    const KeyPtr otherKey = NewKey();
    const X509Ptr otherRoot = MakeCert(Ca("Other Root"), otherKey.get(), nullptr, otherKey.get());
    const X509Ptr selfSigned =
        MakeCert(Server("self", "DNS:srv.corp.test"), leafKey_.get(), nullptr, leafKey_.get());
    const X509Ptr underOther = MakeCert(Server("srv", "DNS:srv.corp.test"), leafKey_.get(),
                                        otherRoot.get(), otherKey.get());
    // Offsets of -30 and -1 put the whole validity period in the past, while 2 and 30 on the next
    // certificate put it in the future.
    const X509Ptr expired = Leaf(Server("srv", "DNS:srv.corp.test", -30, -1));
    const X509Ptr notYetValid = Leaf(Server("srv", "DNS:srv.corp.test", 2, 30));
    // Named as issued by the trusted root but signed by another key.
    const X509Ptr forged =
        MakeCert(Server("srv", "DNS:srv.corp.test"), leafKey_.get(), root_.get(), otherKey.get());
    const X509Ptr clientOnly = Leaf(Server("srv", "DNS:srv.corp.test", -1, 30, "clientAuth"));

    // The pointers are borrowed from the owners above, which must outlive the table.
    struct Case {
        const char* what;
        X509* cert;
        std::vector<X509*> intermediates;
        std::uint32_t bits;
    };
    // Each row has one fault and expects exactly its bit. The same underOther certificate appears
    // twice: with its root sent along the chain is complete but ends in an untrusted root, and
    // without it the chain is merely partial. Sending a root must therefore never make it trusted.
    const Case cases[] = {
        {"self-signed", selfSigned.get(), {}, kCertTrustIsUntrustedRoot},
        {"untrusted root sent along",
         underOther.get(),
         {otherRoot.get()},
         kCertTrustIsUntrustedRoot},
        {"issuer unknown", underOther.get(), {}, kCertTrustIsPartialChain},
        {"expired", expired.get(), {}, kCertTrustIsNotTimeValid},
        {"not yet valid", notYetValid.get(), {}, kCertTrustIsNotTimeValid},
        {"bad signature", forged.get(), {}, kCertTrustIsNotSignatureValid},
        {"not for servers", clientOnly.get(), {}, kCertTrustIsNotValidForUsage},
    };
    // Matches the name in these certificates, so a failure comes from the chain and not from the
    // host check.
    engine_.SetServerName("srv.corp.test");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(engine_.VerifyCert(c.cert, result_, c.intermediates));
        EXPECT_EQ(result_, c.bits);
        EXPECT_EQ(engine_.LastError(), ErrorCode(c.bits));
        // The certificate stays current for display even on failure.
        ASSERT_TRUE(engine_.HasCertificate());
        EXPECT_EQ(X509_cmp(engine_.Certificate(), c.cert), 0);
    }

    // Several faults at once are all reported.
    const X509Ptr expiredSelfSigned = MakeCert(Server("old", "DNS:srv.corp.test", -30, -1),
                                               leafKey_.get(), nullptr, leafKey_.get());
    EXPECT_FALSE(engine_.VerifyCert(expiredSelfSigned.get(), result_));
    EXPECT_EQ(result_, kCertTrustIsUntrustedRoot | kCertTrustIsNotTimeValid);
    EXPECT_EQ(engine_.LastError(), "Error Code: 0x00000021");
}

TEST_F(CertChain, IntermediateFromThePeer) {
    const KeyPtr midKey = NewKey();
    const X509Ptr mid = MakeCert(Ca("Corp Issuing CA"), midKey.get(), root_.get(), rootKey_.get());
    const X509Ptr leaf =
        MakeCert(Server("srv", "DNS:srv.corp.test"), leafKey_.get(), mid.get(), midKey.get());
    engine_.SetServerName("srv.corp.test");
    EXPECT_FALSE(engine_.VerifyCert(leaf.get(), result_));
    EXPECT_EQ(result_, kCertTrustIsPartialChain);
    // The intermediate is not in the trust store; it comes with the call and just closes the gap
    // between the leaf and the trusted root.
    EXPECT_TRUE(engine_.VerifyCert(leaf.get(), result_, std::vector<X509*>{mid.get()}));
    EXPECT_EQ(result_, 0u);
}

TEST_F(CertChain, PinnedFingerPrint) {
    const X509Ptr selfSigned =
        MakeCert(Server("self", "DNS:srv.corp.test"), leafKey_.get(), nullptr, leafKey_.get());
    EXPECT_FALSE(engine_.VerifyCert(selfSigned.get(), result_));
    const std::string pin = engine_.CertificateFingerPrint();

    unsigned char digest[32];
    unsigned int size = 0;
    ASSERT_EQ(X509_digest(selfSigned.get(), EVP_sha256(), digest, &size), 1);
    char expected[65];
    // Each step writes two digits and a terminator, and the next step overwrites that terminator.
    // The 32 digest bytes thus give 64 digits plus one final zero, which fills the 65 characters.
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(expected + 2 * i, 3, "%02X", digest[i]);
    }
    EXPECT_EQ(pin, expected);

    std::string lower = pin;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string changed = pin;
    changed[63] = changed[63] == '0' ? '1' : '0';
    std::string colons;
    for (std::size_t i = 0; i < pin.size(); i += 2) {
        colons += (i ? ":" : "") + pin.substr(i, 2);
    }
    struct Case {
        std::string fingerPrint;
        bool trusted;
    };
    // A pin must match the full 64 digits, ignoring case. A half, an extended or a colon-separated
    // form is refused, and so is an empty pin, which means that no pin trusts nothing. The answer
    // follows each new pin without another VerifyCert.
    const Case cases[] = {
        {pin, true},         {lower, true},   {changed, false}, {pin.substr(0, 32), false},
        {pin + "00", false}, {colons, false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fingerPrint);
        engine_.SetTrustedFingerPrint(c.fingerPrint);
        EXPECT_EQ(engine_.IsTrustedFingerPrint(), c.trusted);
    }

    // The pin belongs to that certificate only.
    engine_.SetTrustedFingerPrint(pin);
    const X509Ptr other = Leaf(Server("srv", "DNS:srv.corp.test"));
    // VerifyCert replaces the current certificate but leaves the pin in place, so the pin no
    // longer matches although this chain is trusted.
    EXPECT_TRUE(engine_.VerifyCert(other.get(), result_));
    EXPECT_FALSE(engine_.IsTrustedFingerPrint());
}

// Records what the engine shows; answers as told.
class RecordingViewer final : public CertificateViewer {
  public:
    bool ShowCertificate(std::string_view shownTitle, std::string_view shownDetails,
                         std::string_view shownPem, bool enableAddToStore) override {
        // Counted before the possible throw, so a failing call is included. The views are copied
        // into strings because the test reads them after the call has ended.
        ++shown;
        title = shownTitle;
        details = shownDetails;
        pem = shownPem;
        addToStore = enableAddToStore;
        if (fail) {
            throw std::runtime_error("no display");
        }
        return answer;
    }
    int shown = 0;
    std::string title;
    std::string details;
    std::string pem;
    bool addToStore = false;
    bool answer = true;
    bool fail = false;
};

TEST_F(CertChain, ViewsTheLastCertificateOnly) {
    RecordingViewer viewer;
    EXPECT_FALSE(engine_.ViewCertLastVerified(viewer, true, "Server Certificate"));
    EXPECT_EQ(viewer.shown, 0);

    // A refused certificate is the one the user wants to see.
    const X509Ptr leaf = Leaf(Server("srv.corp.test", "DNS:srv.corp.test", -30, -1));
    EXPECT_FALSE(engine_.VerifyCert(leaf.get(), result_));
    for (const bool addToStore : {true, false}) {
        EXPECT_TRUE(engine_.ViewCertLastVerified(viewer, addToStore, "Server Certificate"));
        EXPECT_EQ(viewer.addToStore, addToStore);
    }
    EXPECT_EQ(viewer.title, "Server Certificate");
    EXPECT_NE(viewer.details.find("CN = srv.corp.test"), std::string::npos) << viewer.details;
    EXPECT_NE(viewer.details.find("Corp Test Root"), std::string::npos);
    EXPECT_NE(viewer.details.find("DNS:srv.corp.test"), std::string::npos);
    EXPECT_NE(viewer.details.find("SHA-256 fingerprint: " + engine_.CertificateFingerPrint()),
              std::string::npos);
    EXPECT_EQ(viewer.pem, engine_.CertificatePem());

    // What the viewer could not do is a false result, never an exception.
    viewer.answer = false;
    EXPECT_FALSE(engine_.ViewCertLastVerified(viewer, true, "t"));
    viewer.fail = true;
    EXPECT_FALSE(engine_.ViewCertLastVerified(viewer, true, "t"));
    // Two successful calls, one declined and one that threw. The first attempt, made before there
    // was a certificate, did not reach the viewer.
    EXPECT_EQ(viewer.shown, 4);
}

TEST_F(CertChain, TrustStoreFromAFile) {
    test::TempFolder folder;
    test::WritePem(folder / "ca.crt", root_.get());
    TCVCertChainEngine engine(TCVCertChainEngine::TrustStoreOf({}));
    const X509Ptr leaf = Leaf(Server("srv", "DNS:srv.corp.test"));
    // Refused at first, which shows that the root is not trusted by default. SetTrustStore then
    // takes effect on the next VerifyCert of the same engine.
    EXPECT_FALSE(engine.VerifyCert(leaf.get(), result_));
    engine.SetTrustStore(TCVCertChainEngine::TrustStoreOf(folder / "ca.crt"));
    EXPECT_TRUE(engine.VerifyCert(leaf.get(), result_));
    // A missing file and a file without a certificate both raise, so a wrong path is noticed at
    // once and not later as failing connections.
    EXPECT_THROW(TCVCertChainEngine::TrustStoreOf(folder / "missing.crt"), Exception);
    test::WriteTextFile(folder / "empty.crt", "not a certificate\n");
    EXPECT_THROW(TCVCertChainEngine::TrustStoreOf(folder / "empty.crt"), Exception);
}

TEST(CertChainEngine, NoCertificateAndSystemStore) {
    TCVCertChainEngine engine;  // the system's trust store
    std::uint32_t result = 1;
    // A null certificate returns false but sets the result to 0, so a zero result alone does not
    // mean success.
    EXPECT_FALSE(engine.VerifyCert(nullptr, result));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(engine.LastError(), "The parameter is incorrect.");
    EXPECT_FALSE(engine.HasCertificate());
    EXPECT_TRUE(engine.CertificatePem().empty());

    // A certificate of our own making is not trusted by the system.
    const KeyPtr key = NewKey();
    const X509Ptr selfSigned =
        MakeCert(Server("self", "DNS:localhost"), key.get(), nullptr, key.get());
    EXPECT_FALSE(engine.VerifyCert(selfSigned.get(), result));
    EXPECT_EQ(result, kCertTrustIsUntrustedRoot);
}

TEST(CertChainEngine, TrustStatusOfVerifyErrors) {
    EXPECT_EQ(CertTrustStatusOf(X509_V_OK), 0u);
    EXPECT_EQ(CertTrustStatusOf(X509_V_ERR_CERT_REVOKED), kCertTrustIsRevoked);
    EXPECT_EQ(CertTrustStatusOf(X509_V_ERR_CERT_SIGNATURE_FAILURE), kCertTrustIsNotSignatureValid);
    EXPECT_EQ(CertTrustStatusOf(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT), kCertTrustIsPartialChain);
    // Whatever the error, it must never read as success.
    EXPECT_NE(CertTrustStatusOf(X509_V_ERR_UNSPECIFIED), 0u);
    // 12345 is not a known OpenSSL error, and the mapping must still give a nonzero status for it.
    EXPECT_NE(CertTrustStatusOf(12345), 0u);
}

}  // namespace
}  // namespace cv::cert_chain_engine_test
