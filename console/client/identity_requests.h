#pragma once
// The identity changes: adding, renewing or deleting one Entra ID tenant or
// identity provider, named by the change's request code and carrying the
// record's id and request document. A refused reply raises EServerRefused
// with the server's text, a lost connection EAbort; the reply carries
// nothing more.

#include <cstdint>
#include <string_view>

namespace cv {

class IdentityRequests {
  public:
    virtual ~IdentityRequests() = default;
    virtual void SendIdentityChange(std::uint32_t request, std::string_view id,
                                    std::string_view recordXml) = 0;
};

}  // namespace cv
