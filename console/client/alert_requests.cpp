/*
 * Passes each alert request to the client as text plus optional XML data; adding returns the
 * reply's text, while changing and deleting discard the reply.
 */
#include "console/client/alert_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

std::string AlertRequests::AddAlert(std::string_view name, std::string_view alertXml) {
    return Client().Request(rqAddAlert, name, alertXml).GetText();
}

void AlertRequests::ModifyAlert(std::string_view id, std::string_view alertXml) {
    Client().Request(rqModifyAlert, id, alertXml);
}

void AlertRequests::DeleteAlert(std::string_view id) {
    Client().Request(rqDeleteAlert, id);
}

}  // namespace cv
