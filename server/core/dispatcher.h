#pragma once
// Where a connection's decoded requests go. The request table says how each
// code is reached: the handshake, the server query and the sign-ins run
// before the session gate and answer for themselves; every other handler
// runs only for a signed-in session, changes the request packet into its
// reply, and the dispatcher sends that reply.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/wire/request_codes.h"

namespace cv {

class TCVContext;
class ServerLog;
class TextStore;
struct ServerState;
struct TCSDataPacket;

// How a registered handler is reached and answered; the request table
// decides it for each code.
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

// The route kind a row of the request table gives its code.
RouteKind RouteKindOf(const RequestRow& row) noexcept;

// "0x00018000": a request code as messages name it.
std::string RequestCodeText(std::uint32_t code);

class TRequestDispatcher {
  public:
    // The handler's result says whether the request succeeded; the
    // dispatcher does not use it.
    using Handler = std::function<bool(TCVContext&, TCSDataPacket&)>;

    // Registers the transport handshake and, when serverQuery is given, the
    // server query (the discovery object as text). The paused flag is read
    // from state, which must outlive the dispatcher.
    TRequestDispatcher(const ServerState& state, const TextStore& texts, ServerLog* log,
                       std::function<std::string()> serverQuery = {});
    ~TRequestDispatcher();
    TRequestDispatcher(const TRequestDispatcher&) = delete;
    TRequestDispatcher& operator=(const TRequestDispatcher&) = delete;

    // Sets (or replaces) the handler of a code of the request table; a code
    // without a row raises. The handlers are read without a lock, so all of
    // them are registered before the listener starts and none changes
    // while requests run.
    void Register(std::uint32_t code, Handler handler);
    // The same for the handler group whose class is Group: raises as well
    // when the code's row names another group (RequestRow::answeredBy).
    template <class Group>
    void Register(const Group& /*group*/, std::uint32_t code, Handler handler) {
        Register(code, &kAnsweredBy<Group>, std::move(handler));
    }
    // group: the group's mark (kAnsweredBy), or null for a test's stand-in.
    void Register(std::uint32_t code, const void* group, Handler handler);
    // Removes the handler: the code becomes unknown. Same rule as Register.
    void Unregister(std::uint32_t code);

    // True when the request of this code is answered where its frame
    // arrived: a registered handler before the gate whose row says it cannot
    // wait. Anything else may wait (the gate itself reads the account under
    // its monitor) and goes to the worker pool.
    bool RunsOnArrival(std::uint32_t code) const noexcept;
    // The mark of the handler group that registered the code's handler;
    // null when none did, or a stand-in.
    const void* RegisteredBy(std::uint32_t code) const noexcept;

    // Called for every decoded request, one at a time per connection: on
    // the connection's I/O thread when RunsOnArrival, otherwise on a worker
    // thread, where it may block. An unknown code and a handler's error are
    // recorded in the event log and answered with result 9 and the message
    // (the client waits for an answer), and the connection goes on; only
    // EAbort escapes, which ends the connection.
    void DispatchRequest(TCVContext& context, TCSDataPacket& packet);

    // The gate: true for a signed-in, enabled account that may go on (while
    // paused, administrators only); otherwise answers with the refusal,
    // drops the connection and returns false.
    bool CheckServerState(TCVContext& context, TCSDataPacket& packet);

  private:
    void RegisterBuiltIns(std::function<std::string()> serverQuery);
    // The handler of the row, or null when none is registered.
    const Handler* HandlerOf(const RequestRow* row) const noexcept;
    void Report(const std::string& message) noexcept;
    // Result 9 with the message, for the request of that code.
    void AnswerError(TCVContext& context, TCSDataPacket& packet, std::uint32_t code,
                     const std::string& message) noexcept;

    const ServerState& state_;
    const TextStore& texts_;
    ServerLog* log_;
    // By the row's position in the request table.
    std::array<Handler, kRequestTable.size()> handlers_;
    std::array<const void*, kRequestTable.size()> registeredBy_{};
};

}  // namespace cv
