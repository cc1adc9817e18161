#include "console/client/alert_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

std::string ConsoleRequests::AddAlert(std::string_view name, std::string_view alertXml) {
    return client_.Request(rqAddAlert, name, alertXml).GetText();
}

void ConsoleRequests::ModifyAlert(std::string_view id, std::string_view alertXml) {
    client_.Request(rqModifyAlert, id, alertXml);
}

void ConsoleRequests::DeleteAlert(std::string_view id) {
    client_.Request(rqDeleteAlert, id);
}

}  // namespace cv
