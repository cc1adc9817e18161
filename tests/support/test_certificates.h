#pragma once
// One authority and server certificate per test process, made on first use
// in a folder that lives until the process ends.

#include <filesystem>

#include "server/core/certificates.h"

namespace cv::test {

struct TestCertificates {
    std::filesystem::path root;
    std::filesystem::path ca;
    std::filesystem::path cert;
    CertificateIdentity identity;

    std::filesystem::path ServerCert() const { return cert / "default_SERVER.crt"; }
    std::filesystem::path ServerKey() const { return cert / "default_SERVER.key"; }
    std::filesystem::path CACert() const { return ca / "default_CA.crt"; }
};

const TestCertificates& SharedCertificates();

}  // namespace cv::test
