#pragma once
// Where a connection's decoded requests go. Handlers are registered by
// request code: the handshake, the server query and the sign-ins run before
// the session gate and answer for themselves; every other handler runs only
// for a signed-in session, changes the request packet into its reply, and
// the dispatcher sends that reply.

#include <atomic>
#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/passfile/packet.h"

namespace cv {

class TCVContext;
class ServerLog;
class TextStore;

// How a registered handler is reached and answered.
enum class RouteKind {
    // Matched on the code as sent (the offline bit set never matches),
    // before the session gate; the handler sends its own reply.
    BeforeSignIn,
    // Behind the session gate, matched with the offline bit removed; the
    // dispatcher sends the packet back as the reply after the handler.
    Session,
    // Behind the session gate; the request gets no reply.
    SessionNoReply,
};

class TRequestDispatcher {
  public:
    // The handler's result says whether the request succeeded; the
    // dispatcher does not use it.
    using Handler = std::function<bool(TCVContext&, TCSDataPacket&)>;

    // Registers the transport handshake and, when serverQuery is given, the
    // server query (the discovery object as text).
    TRequestDispatcher(const TextStore& texts, ServerLog* log,
                       std::function<std::string()> serverQuery = {});

    // Adds or replaces the handler of a code. Safe while requests run.
    void Register(std::uint32_t code, Handler handler, RouteKind kind = RouteKind::Session);
    void Unregister(std::uint32_t code);

    // Called for every decoded request, one at a time per connection, on a
    // worker thread. May block. A handler's error is answered with result 9
    // and its message, and the connection goes on; only EAbort escapes,
    // which ends the connection.
    void DispatchRequest(TCVContext& context, TCSDataPacket& packet);

    // The paused flag of the server; the refusal says so while it is set.
    void SetPaused(bool paused) noexcept { paused_ = paused; }
    bool Paused() const noexcept { return paused_; }

    // Called after the gate before every session handler.
    void SetBeforeLogin(std::function<void()> hook);

    // The gate: true for a signed-in, enabled account that may go on (while
    // paused, administrators only); otherwise answers with the refusal,
    // drops the connection and returns false.
    bool CheckServerState(TCVContext& context, TCSDataPacket& packet);

  private:
    struct Route {
        Handler handler;
        RouteKind kind = RouteKind::Session;
    };

    bool Find(std::uint32_t code, bool beforeSignIn, Route& route) const;
    void Report(const std::string& message) noexcept;
    // Result 9 with the message, for the request of that code.
    void AnswerError(TCVContext& context, TCSDataPacket& packet, std::uint32_t code,
                     const std::string& message) noexcept;

    const TextStore& texts_;
    ServerLog* log_;
    mutable std::shared_mutex routesMutex_;
    std::unordered_map<std::uint32_t, Route> beforeSignIn_;
    std::unordered_map<std::uint32_t, Route> session_;
    std::function<void()> beforeLogin_;
    std::atomic<bool> paused_{false};
};

}  // namespace cv
