#include "console/client/certificate_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

std::string ConsoleRequests::CreateCACertificate(std::string_view requestJson) {
    return client_.Request(rqCreateCACertificate, {}, requestJson).GetDataText();
}

std::string ConsoleRequests::CreateServerCertificate(std::string_view requestJson) {
    return client_.Request(rqCreateServerCertificate, {}, requestJson).GetDataText();
}

}  // namespace cv
