#pragma once
// The typed call of the identity changes: adding, renewing or deleting one
// Entra ID tenant or identity provider, named by the change's request code
// and carrying the record's id and request document.

#include <cstdint>
#include <string_view>

namespace cv {

class ConsoleClient;

// Raises as ConsoleClient::Request does; the reply carries nothing more.
void SendIdentityChange(ConsoleClient& client, std::uint32_t request, std::string_view id,
                        std::string_view recordXml);

}  // namespace cv
