#include "console/client/identity_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

void ConsoleRequests::AddTenant(std::string_view tenantId, std::string_view tenantXml) {
    client_.Request(rqAddTenant, tenantId, tenantXml);
}

void ConsoleRequests::ModifyTenant(std::string_view tenantId, std::string_view tenantXml) {
    client_.Request(rqModifyTenant, tenantId, tenantXml);
}

void ConsoleRequests::DeleteTenant(std::string_view tenantId) {
    client_.Request(rqDeleteTenant, tenantId);
}

void ConsoleRequests::AddOidcProvider(std::string_view id, std::string_view providerXml) {
    client_.Request(rqAddOidcProvider, id, providerXml);
}

void ConsoleRequests::ModifyOidcProvider(std::string_view id, std::string_view providerXml) {
    client_.Request(rqModifyOidcProvider, id, providerXml);
}

void ConsoleRequests::DeleteOidcProvider(std::string_view id) {
    client_.Request(rqDeleteOidcProvider, id);
}

}  // namespace cv
