#pragma once
// The identity changes: adding, renewing or deleting one Entra ID tenant or
// identity provider, each carrying the record's id and, for an add or a
// change, its request document. A refused reply raises EServerRefused with
// the server's text, a lost connection EAbort; the reply carries nothing
// more.

#include <string_view>

#include "console/client/request_link.h"

namespace cv {

class IdentityRequests : public virtual RequestLink {
  public:
    virtual void AddTenant(std::string_view tenantId, std::string_view tenantXml);
    virtual void ModifyTenant(std::string_view tenantId, std::string_view tenantXml);
    virtual void DeleteTenant(std::string_view tenantId);
    virtual void AddOidcProvider(std::string_view id, std::string_view providerXml);
    virtual void ModifyOidcProvider(std::string_view id, std::string_view providerXml);
    virtual void DeleteOidcProvider(std::string_view id);
};

}  // namespace cv
