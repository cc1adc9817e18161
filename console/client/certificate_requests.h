#pragma once
// The certificate requests: the server makes a key and certificate from the
// request document and returns its answer document. A refused reply raises
// EServerRefused with the server's text, a lost connection EAbort.

#include <string>
#include <string_view>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/request_link.h"

namespace cv {

class CertificateRequests : public virtual RequestLink {
  public:
    virtual std::string CreateCACertificate(std::string_view requestJson) {
        return Request(rqCreateCACertificate, {}, requestJson).GetDataText();
    }
    virtual std::string CreateServerCertificate(std::string_view requestJson) {
        return Request(rqCreateServerCertificate, {}, requestJson).GetDataText();
    }
};

}  // namespace cv
