#include "console/client/identity_requests.h"

#include "common/wire/packet.h"
#include "console/client/console_client.h"

namespace cv {

void SendIdentityChange(ConsoleClient& client, std::uint32_t request, std::string_view id,
                        std::string_view recordXml) {
    client.Request(request, id, recordXml);
}

}  // namespace cv
