#pragma once
// The check of a certificate to be installed on the server, made before the
// paths are sent: the certificate file (PEM or PKCS#12) must read, carry or
// come with its private key, the key must belong to the certificate, and
// the certificate must be valid now. The paths name files on the server;
// when they are not on this computer as well, nothing can be checked here
// and the server's own check at its next start decides.

#include <string>
#include <string_view>

namespace cv {

struct CertificateCheck {
    // False when the certificate file is not on this computer.
    bool checked = false;
    // Empty when the files are fit to be installed.
    std::string error;
};

CertificateCheck CheckCertificateFiles(const std::string& certificateFile,
                                       const std::string& keyFile, std::string_view password);

}  // namespace cv
