/*
 * Raises the session's refreshTag for the marker's lifetime; counting lets markers nest.
 */
#include "console/models/user_requests.h"

#include "console/client/console_session.h"

namespace cv {

BatchMarker::BatchMarker(ConsoleSession& session) : session_(session) {
    ++session_.refreshTag;
}

BatchMarker::~BatchMarker() {
    --session_.refreshTag;
}

}  // namespace cv
