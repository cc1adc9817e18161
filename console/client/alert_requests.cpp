#include "console/client/alert_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string AddAlert(ConsoleClient& client, std::string_view name, std::string_view alertXml) {
    return client.Request(rqAddAlert, name, alertXml).GetText();
}

void ModifyAlert(ConsoleClient& client, std::string_view id, std::string_view alertXml) {
    client.Request(rqModifyAlert, id, alertXml);
}

void DeleteAlert(ConsoleClient& client, std::string_view id) {
    client.Request(rqDeleteAlert, id);
}

}  // namespace cv
