#include "console/client/request_link.h"

#include <stdexcept>

#include "console/client/console_client.h"
#include "console/client/list_reloads.h"

namespace cv {

ConsoleClient& RequestLink::Client() const {
    if (client_ == nullptr) {
        throw std::logic_error("a typed call its stand-in does not script was sent");
    }
    return *client_;
}

void ListReloads::Refresh(int section) {
    Client().SendRefresh(section);
}

}  // namespace cv
