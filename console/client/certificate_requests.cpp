/*
 * Sends the certificate requests with an empty text and the JSON as data, and returns the answer
 * from the reply's data block, not its text.
 */
#include "console/client/certificate_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string CertificateRequests::CreateCACertificate(std::string_view requestJson) {
    return Client().Request(rqCreateCACertificate, {}, requestJson).GetDataText();
}

std::string CertificateRequests::CreateServerCertificate(std::string_view requestJson) {
    return Client().Request(rqCreateServerCertificate, {}, requestJson).GetDataText();
}

}  // namespace cv
