/*
 * Turns a section reload into a SendRefresh call on the client.
 */
#include "console/client/console_requests.h"

#include "console/client/console_client.h"

namespace cv {

void ConsoleRequests::Refresh(int section) {
    client_.SendRefresh(section);
}

}  // namespace cv
