/*
 * Builds a certificate authority and a server certificate once, in a temporary folder, and hands
 * the same read-only record to every caller. The first call does the work and later calls return
 * the stored result, so tests that need to alter files should copy the folders first.
 */
#pragma once
// One authority and server certificate per test process, made on first use
// in a folder that lives until the process ends.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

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

inline const TestCertificates& SharedCertificates() {
    // Initialisation of a local static runs once even with concurrent callers; if it throws, the
    // next call tries again.
    static const TestCertificates made = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "cv_certs_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        TestCertificates c;
        c.root = pattern;
        c.ca = c.root / "CA";
        c.cert = c.root / "Cert";
        c.identity.country = "DE";
        c.identity.domain = "corp.example";
        c.identity.addresses = {"192.0.2.10", "2001:db8:0:0:0:0:0:1"};
        // The root is made before the server certificate, whose call is given the same CA folder.
        MakeDefaultRootCertificate(c.ca, c.identity);
        MakeDefaultServerCertificate(c.ca, c.cert, c.identity);
        // Being static, this outlives the lambda and removes the folder at normal process exit. It
        // keeps its own copy of the path, so it does not depend on the returned record.
        static struct Cleanup {
            std::filesystem::path path;
            ~Cleanup() {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        } cleanup{c.root};
        return c;
    }();
    return made;
}

}  // namespace cv::test
