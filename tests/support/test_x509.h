#pragma once
// Certificates made on the spot for tests of certificate checks: authorities,
// server certificates with chosen names, validity and usage, and the PEM
// files and TLS peers that present them.

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/model/cert_chain_engine.h"

namespace cv::test {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A new P-256 key.
KeyPtr NewKey();

struct CertSpec {
    std::string name;  // the subject's common name
    bool ca = false;
    long validFromDays = -1;
    long validToDays = 30;
    std::string altNames;  // subjectAltName value, e.g. "DNS:srv.corp.test"
    std::string usage = "serverAuth";
};

CertSpec Ca(std::string name);
CertSpec Server(std::string name, std::string altNames, long validFromDays = -1,
                long validToDays = 30, std::string usage = "serverAuth");

// A certificate for `key`, signed by `signer` and named as issued by `issuer`
// (itself when null).
X509Ptr MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer);

// A store trusting exactly the root.
X509StorePtr StoreWith(X509* root);
// Writes the certificate as PEM.
void WritePem(const std::filesystem::path& file, X509* cert);

// A TLS 1.3 server on a loopback port of its own that presents the
// certificate (and the chain after it) to every client, completes the
// handshake and keeps the connection until the client leaves.
class TlsPeer {
  public:
    TlsPeer(X509* cert, EVP_PKEY* key, std::vector<X509*> chain = {});
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    std::uint16_t Port() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace cv::test
