/*
 * Sends tenant and identity provider changes, each as one request with the record's id as its
 * text. The reply is dropped, so returning normally is the only sign of success.
 */
#include "console/client/identity_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

void IdentityRequests::AddTenant(std::string_view tenantId, std::string_view tenantXml) {
    Client().Request(rqAddTenant, tenantId, tenantXml);
}

void IdentityRequests::ModifyTenant(std::string_view tenantId, std::string_view tenantXml) {
    Client().Request(rqModifyTenant, tenantId, tenantXml);
}

// Only the id is sent; both data blocks keep Request's empty defaults, as for deleting a provider.
void IdentityRequests::DeleteTenant(std::string_view tenantId) {
    Client().Request(rqDeleteTenant, tenantId);
}

void IdentityRequests::AddOidcProvider(std::string_view id, std::string_view providerXml) {
    Client().Request(rqAddOidcProvider, id, providerXml);
}

void IdentityRequests::ModifyOidcProvider(std::string_view id, std::string_view providerXml) {
    Client().Request(rqModifyOidcProvider, id, providerXml);
}

void IdentityRequests::DeleteOidcProvider(std::string_view id) {
    Client().Request(rqDeleteOidcProvider, id);
}

}  // namespace cv
