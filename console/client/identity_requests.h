#pragma once
// The identity changes: adding, renewing or deleting one Entra ID tenant or
// identity provider, each carrying the record's id and, for an add or a
// change, its request document. A refused reply raises EServerRefused with
// the server's text, a lost connection EAbort; the reply carries nothing
// more.

#include <string_view>

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/request_link.h"

namespace cv {

class IdentityRequests : public virtual RequestLink {
  public:
    virtual void AddTenant(std::string_view tenantId, std::string_view tenantXml) {
        Request(rqAddTenant, tenantId, tenantXml);
    }
    virtual void ModifyTenant(std::string_view tenantId, std::string_view tenantXml) {
        Request(rqModifyTenant, tenantId, tenantXml);
    }
    virtual void DeleteTenant(std::string_view tenantId) { Request(rqDeleteTenant, tenantId); }
    virtual void AddOidcProvider(std::string_view id, std::string_view providerXml) {
        Request(rqAddOidcProvider, id, providerXml);
    }
    virtual void ModifyOidcProvider(std::string_view id, std::string_view providerXml) {
        Request(rqModifyOidcProvider, id, providerXml);
    }
    virtual void DeleteOidcProvider(std::string_view id) { Request(rqDeleteOidcProvider, id); }
};

}  // namespace cv
