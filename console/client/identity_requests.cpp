#include "console/client/identity_requests.h"

#include "common/wire/packet.h"
#include "console/client/console_client.h"
#include "console/client/console_requests.h"

namespace cv {

void ConsoleRequests::SendIdentityChange(std::uint32_t request, std::string_view id,
                                         std::string_view recordXml) {
    client_.Request(request, id, recordXml);
}

}  // namespace cv
