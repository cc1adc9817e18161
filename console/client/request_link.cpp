/*
 * Passes requests and list refreshes on to the console client, with Client as the one place that
 * checks there is one.
 */
#include "console/client/request_link.h"

#include <stdexcept>

#include "common/wire/packet.h"
#include "console/client/console_client.h"
#include "console/client/list_reloads.h"

namespace cv {

ConsoleClient& RequestLink::Client() const {
    // Null for a default-constructed link; raising here stops the call before anything is sent.
    if (client_ == nullptr) {
        throw std::logic_error("a typed call its stand-in does not script was sent");
    }
    return *client_;
}

TCSDataPacket RequestLink::Request(std::uint32_t code, std::string_view text, std::string_view data,
                                   std::string_view data2) const {
    return Client().Request(code, text, data, data2);
}

void ListReloads::Refresh(int section) {
    Client().SendRefresh(section);
}

}  // namespace cv
