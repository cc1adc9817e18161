#include "support/test_certificates.h"

#include "support/temp_folder.h"

namespace cv::test {

const TestCertificates& SharedCertificates() {
    static const TempFolder folder("cv_certs");
    static const TestCertificates made = [] {
        TestCertificates c;
        c.root = folder.Path();
        c.ca = c.root / "CA";
        c.cert = c.root / "Cert";
        c.identity.country = "DE";
        c.identity.domain = "corp.example";
        c.identity.hostName = "vault";
        c.identity.fullName = "vault.corp.example";
        // The loopback address too: the test directory server is reached by it,
        // under a certificate of the same authority, whose names it constrains.
        c.identity.addresses = {"192.0.2.10", "2001:db8:0:0:0:0:0:1", "127.0.0.1"};
        MakeDefaultRootCertificate(c.ca, c.identity);
        MakeDefaultServerCertificate(c.ca, c.cert, c.identity);
        return c;
    }();
    return made;
}

}  // namespace cv::test
