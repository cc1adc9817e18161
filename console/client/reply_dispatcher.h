#pragma once
// The reply dispatcher: what every reply shares. The second-factor
// bookkeeping of the result codes, the failure of a refused reply, the list
// replies that fill the session's object model and the view refresh. What a
// single request's reply carries is read by its typed call (server_requests.h
// and its siblings), never here. It never talks to the connection: what a
// change leaves stale is marked in the session as its row in the request
// table says (object_changes.h), and ConsoleClient::FollowChanges reads it
// again.

#include <cstdint>
#include <string>

#include "console/client/console_session.h"
#include "console/client/view_sink.h"
#include "platform/clock.h"
#include "platform/exceptions.h"

namespace cv {

struct TCSDataPacket;

// A reply the server refused; the message is the server's text (or a
// general text when it sent none).
class EServerRefused : public Exception {
  public:
    EServerRefused(const std::string& message, std::uint32_t result)
        : Exception(message), result_(result) {}
    std::uint32_t Result() const noexcept { return result_; }

  private:
    std::uint32_t result_;
};

// The key of the text that leads the cause when no shared key can be made.
inline constexpr std::string_view kSharedKeyError = "ClientSharedKeyError";

class ReplyDispatcher {
  public:
    ReplyDispatcher(ConsoleSession& session, ViewSink& views, const Clock& clock)
        : session_(session), views_(views), clock_(clock) {}

    // Dispatches the reply; the packet stays whole for the caller that asked,
    // and is finalised when this raises. Raises EServerRefused for a result
    // other than 0 and 49, and the list's failure text (a line break, then
    // the cause) for a list that cannot be read.
    void ProcessDataPacket(TCSDataPacket& packet);

  private:
    void Dispatch(TCSDataPacket& packet);
    // Marks what the request changed stale and clears what its reply read.
    void MarkStale(std::uint32_t request, ObjectKinds reloaded);
    void ReadAllInfo(const TCSDataPacket& packet);
    void ReadDatabaseTree(const TCSDataPacket& packet, bool permissionsView);

    ConsoleSession& session_;
    ViewSink& views_;
    const Clock& clock_;
};

}  // namespace cv
