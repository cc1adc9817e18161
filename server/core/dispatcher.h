#pragma once
// Where a connection's decoded requests go. Until the request handlers
// exist, the dispatcher answers the transport handshake and the server query
// and refuses everything else the way the session gate refuses a connection
// without a signed-in account.

#include <atomic>
#include <functional>
#include <string>

#include "common/passfile/packet.h"

namespace cv {

class TCVContext;
class ServerLog;
class TextStore;

class RequestDispatcher {
  public:
    virtual ~RequestDispatcher() = default;
    // Called for every decoded request, one at a time per connection, on a
    // worker thread. May block. An exception ends the connection.
    virtual void DispatchRequest(TCVContext& context, TCSDataPacket& packet) = 0;
};

class HandshakeDispatcher : public RequestDispatcher {
  public:
    // serverQuery gives the text of the server-query answer (the discovery
    // object); may be empty, and then the query is refused like the rest.
    HandshakeDispatcher(const TextStore& texts, ServerLog* log,
                        std::function<std::string()> serverQuery = {});

    void DispatchRequest(TCVContext& context, TCSDataPacket& packet) override;

    // The paused flag of the server; the refusal says so while it is set.
    void SetPaused(bool paused) noexcept { paused_ = paused; }

    // The gate: true for a signed-in account that may go on; otherwise
    // answers with the refusal, drops the connection and returns false.
    bool CheckServerState(TCVContext& context, TCSDataPacket& packet);

  private:
    const TextStore& texts_;
    ServerLog* log_;
    std::function<std::string()> serverQuery_;
    std::atomic<bool> paused_{false};
};

}  // namespace cv
