// The console's transport against TLS peers on loopback that present
// certificates made for each case: only the certificate-chain check, a pinned
// fingerprint or the user's confirmation lets a connection through.

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "console/client/client_texts.h"
#include "console/client/tls_transport.h"
#include "support/temp_folder.h"
#include "support/test_x509.h"

namespace cv::tls_transport_test {
namespace {

using test::MakeCert;
using test::NewKey;
using test::Server;

// Answers as told and records what it was shown, including whether the
// certificate could be viewed from the question.
class RecordingPrompt final : public CertificatePrompt {
  public:
    explicit RecordingPrompt(bool answer) : answer_(answer) {}
    bool ConfirmCertificate(const CertificateFacts& facts) override {
        asked.push_back(facts);
        viewable.push_back(facts.chain != nullptr && facts.chain->HasCertificate() &&
                           facts.chain->CertificateFingerPrint() == Plain(facts.fingerprint));
        return answer_;
    }
    static std::string Plain(std::string text) {
        std::erase(text, ':');
        return text;
    }
    std::vector<CertificateFacts> asked;
    std::vector<bool> viewable;

  private:
    bool answer_;
};

class TransportChecks : public ::testing::Test {
  protected:
    TransportChecks()
        : rootKey_(NewKey()),
          midKey_(NewKey()),
          leafKey_(NewKey()),
          root_(MakeCert(test::Ca("Corp Test Root"), rootKey_.get(), nullptr, rootKey_.get())),
          mid_(MakeCert(test::Ca("Corp Issuing CA"), midKey_.get(), root_.get(), rootKey_.get())) {
        test::WritePem(folder_ / "root.crt", root_.get());
        trust_.caFile = folder_ / "root.crt";
    }

    // A leaf issued by the intermediate authority, which the peer sends along.
    X509Ptr Leaf(test::CertSpec spec) {
        return MakeCert(spec, leafKey_.get(), mid_.get(), midKey_.get());
    }
    void Connect(const test::TlsPeer& peer, std::string_view host, RecordingPrompt& prompt) {
        transport_.Connect(host, peer.Port(), trust_, prompt);
    }

    test::TempFolder folder_;
    test::KeyPtr rootKey_;
    test::KeyPtr midKey_;
    test::KeyPtr leafKey_;
    X509Ptr root_;
    X509Ptr mid_;
    TrustSettings trust_;
    NoIdle idle_;
    TlsTransport transport_{idle_};
};

TEST_F(TransportChecks, AVerifiedChainForItsHostConnectsWithoutAsking) {
    const X509Ptr leaf = Leaf(Server("vault", "DNS:localhost,IP:127.0.0.1"));
    const test::TlsPeer peer(leaf.get(), leafKey_.get(), {mid_.get()});
    RecordingPrompt prompt(false);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ASSERT_NO_THROW(Connect(peer, host, prompt));
        EXPECT_TRUE(transport_.IsOpen());
        EXPECT_TRUE(transport_.ConfirmedFingerprint().empty());
        EXPECT_EQ(transport_.CertChain().ServerName(), host);
        EXPECT_EQ(X509_cmp(transport_.CertChain().Certificate(), leaf.get()), 0);
    }
    EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(TransportChecks, WhatTheCheckRefusesIsAskedAndRefused) {
    const test::KeyPtr otherKey = NewKey();
    const X509Ptr otherRoot =
        MakeCert(test::Ca("Other Root"), otherKey.get(), nullptr, otherKey.get());
    const X509Ptr wrongHost = Leaf(Server("vault", "DNS:vault.corp.test"));
    const X509Ptr expired = Leaf(Server("vault", "DNS:localhost", -30, -1));
    const X509Ptr untrusted =
        MakeCert(Server("vault", "DNS:localhost"), leafKey_.get(), otherRoot.get(), otherKey.get());
    const X509Ptr unchained = Leaf(Server("vault", "DNS:localhost"));
    struct Case {
        const char* what;
        X509* cert;
        std::vector<X509*> chain;
        std::string problem;
    };
    const Case cases[] = {
        {"wrong host",
         wrongHost.get(),
         {mid_.get()},
         "The certificate's CN name does not match the passed value."},
        {"expired", expired.get(), {mid_.get()}, "Error Code: 0x00000001"},
        {"untrusted root", untrusted.get(), {otherRoot.get()}, "Error Code: 0x00000020"},
        // Without the intermediate the chain does not reach the root.
        {"chain not sent", unchained.get(), {}, "Error Code: 0x00010000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::TlsPeer peer(c.cert, leafKey_.get(), c.chain);
        RecordingPrompt prompt(false);
        EXPECT_THROW(Connect(peer, "localhost", prompt), ECertificateRefused);
        EXPECT_FALSE(transport_.IsOpen());
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].problem, c.problem);
        EXPECT_NE(prompt.asked[0].subject.find("vault"), std::string::npos);
        EXPECT_EQ(prompt.asked[0].fingerprint.size(), 32u * 3 - 1);
        EXPECT_TRUE(prompt.viewable[0]);
    }
    // The question is in the console's language, the chain's code with it.
    SetClientTextLanguage(TextLanguage::Spanish);
    {
        const test::TlsPeer peer(unchained.get(), leafKey_.get(), {});
        RecordingPrompt prompt(false);
        EXPECT_THROW(Connect(peer, "localhost", prompt), ECertificateRefused);
        ASSERT_EQ(prompt.asked.size(), 1u);
        EXPECT_EQ(prompt.asked[0].problem, "C\u00f3digo de error: 0x00010000");
    }
    SetClientTextLanguage(TextLanguage::English);
}

TEST_F(TransportChecks, AConfirmedOrPinnedFingerprintIsTheOnlyOverride) {
    const X509Ptr selfSigned =
        MakeCert(Server("vault", "DNS:localhost"), leafKey_.get(), nullptr, leafKey_.get());
    const test::TlsPeer peer(selfSigned.get(), leafKey_.get());

    // Confirmed by the user: connected, and the fingerprint is given back.
    RecordingPrompt accept(true);
    ASSERT_NO_THROW(Connect(peer, "localhost", accept));
    ASSERT_EQ(accept.asked.size(), 1u);
    EXPECT_TRUE(transport_.IsOpen());
    const std::string fingerprint = transport_.ConfirmedFingerprint();
    EXPECT_EQ(fingerprint, accept.asked[0].fingerprint);

    // Pinned: connected without asking, also under another name.
    trust_.pinnedFingerprint = fingerprint;
    RecordingPrompt refuse(false);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        ASSERT_NO_THROW(Connect(peer, host, refuse));
        EXPECT_TRUE(transport_.IsOpen());
    }
    EXPECT_TRUE(refuse.asked.empty());

    // Another certificate of the same name is not the pinned one.
    const X509Ptr other =
        MakeCert(Server("vault", "DNS:localhost"), midKey_.get(), nullptr, midKey_.get());
    const test::TlsPeer impostor(other.get(), midKey_.get());
    EXPECT_THROW(Connect(impostor, "localhost", refuse), ECertificateRefused);
    EXPECT_EQ(refuse.asked.size(), 1u);

    // An authority file that cannot be read refuses before connecting.
    trust_.caFile = folder_ / "missing.crt";
    EXPECT_THROW(Connect(peer, "localhost", refuse), ETransportError);
    EXPECT_EQ(refuse.asked.size(), 1u);
}

}  // namespace
}  // namespace cv::tls_transport_test
