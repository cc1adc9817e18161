#pragma once
// The certificate requests: the server makes a key and certificate from the
// request document and returns its answer document. A refused reply raises
// EServerRefused with the server's text, a lost connection EAbort.

#include <string>
#include <string_view>

namespace cv {

class CertificateRequests {
  public:
    virtual ~CertificateRequests() = default;
    virtual std::string CreateCACertificate(std::string_view requestJson) = 0;
    virtual std::string CreateServerCertificate(std::string_view requestJson) = 0;
};

}  // namespace cv
