/*
 * Finds the handler for a decoded request and sees to its reply. A code leads to its row in the
 * request table, and the row's index to the handler's slot. DispatchRequest first tries the
 * requests allowed before sign-in, which reply for themselves, then passes the rest through
 * CheckServerState and sends the packet their handler filled in. Nothing here locks the handler
 * slots, so Register and Unregister must not overlap a dispatch.
 */
#include "server/core/dispatcher.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "platform/datetime.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/server_log.h"
#include "server/core/server_state.h"
#include "server/core/text_store.h"

namespace cv {

namespace {

// Raises for a code outside the table, so a wrong registration shows at once instead of leaving a
// handler no request can reach.
const RequestRow& RowToRegister(std::uint32_t code) {
    const RequestRow* row = FindRequestRow(code);
    if (row == nullptr) {
        throw Exception("No request table row for the request code " + RequestCodeText(code) + ".");
    }
    return *row;
}

}  // namespace

std::string RequestCodeText(std::uint32_t code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x00000000";
    // Fills the eight digits from the right and stops before the "0x": 0x18601 becomes
    // "0x00018601".
    for (std::size_t i = text.size(); i > 2; --i, code >>= 4) {
        text[i - 1] = kDigits[code & 0xF];
    }
    return text;
}

RouteKind RouteKindOf(const RequestRow& row) noexcept {
    // The gate decides first: such a row gets this kind whatever its answered flag says.
    if (row.gate == RequestGate::BeforeSignIn) {
        return RouteKind::BeforeSignIn;
    }
    return row.answered ? RouteKind::Session : RouteKind::SessionNoReply;
}

TRequestDispatcher::TRequestDispatcher(const ServerState& state, const TextStore& texts,
                                       ServerLog* log, std::function<std::string()> serverQuery)
    : state_(state), texts_(texts), log_(log) {
    RegisterBuiltIns(std::move(serverQuery));
}

TRequestDispatcher::~TRequestDispatcher() = default;

void TRequestDispatcher::RegisterBuiltIns(std::function<std::string()> serverQuery) {
    Register(*this, rqNegotiateTransport, [this](TCVContext& context, TCSDataPacket& packet) {
        return NegotiateTransport(context, packet, texts_, log_);
    });
    Register(*this, rqExchangeKey, [this](TCVContext& context, TCSDataPacket& packet) {
        return ExchangeKey(context, packet, log_);
    });
    // An empty function is not registered, since calling it would raise on each request.
    if (serverQuery) {
        Register(*this, rqServerQuery,
                 [query = std::move(serverQuery)](TCVContext& context, TCSDataPacket& packet) {
                     packet.SetText("");
                     packet.SetDataText(query());
                     packet.ClearData2();
                     packet.dwResult = rcOK;
                     SendReply(context, packet);
                     return true;
                 });
    }
}

void TRequestDispatcher::Register(std::uint32_t code, Handler handler) {
    Register(code, nullptr, std::move(handler));
}

void TRequestDispatcher::Register(std::uint32_t code, const void* group, Handler handler) {
    const RequestRow& row = RowToRegister(code);
    // The check is skipped for a null group, which is what the two-argument overload passes.
    if (group != nullptr && group != row.answeredBy) {
        throw Exception("The request code " + RequestCodeText(code) +
                        " is answered by another handler group than its row names.");
    }
    const std::size_t index = RequestRowIndex(row);
    // A second registration for the same code replaces the first without an error.
    handlers_[index] = std::move(handler);
    registeredBy_[index] = group;
}

void TRequestDispatcher::Unregister(std::uint32_t code) {
    const std::size_t index = RequestRowIndex(RowToRegister(code));
    handlers_[index] = nullptr;
    registeredBy_[index] = nullptr;
}

const void* TRequestDispatcher::RegisteredBy(std::uint32_t code) const noexcept {
    const RequestRow* row = FindRequestRow(code);
    // Null has three meanings here: the code has no row, the row has no handler, or the handler
    // was registered without a group.
    return row != nullptr && HandlerOf(row) != nullptr ? registeredBy_[RequestRowIndex(*row)]
                                                       : nullptr;
}

const TRequestDispatcher::Handler* TRequestDispatcher::HandlerOf(
    const RequestRow* row) const noexcept {
    if (row == nullptr) {
        return nullptr;
    }
    const Handler& handler = handlers_[RequestRowIndex(*row)];
    // An emptied slot, as Unregister leaves it, counts as no handler.
    return handler ? &handler : nullptr;
}

bool TRequestDispatcher::RunsOnArrival(std::uint32_t code) const noexcept {
    // Looks the code up as sent, offline bit included, just as the first lookup in DispatchRequest
    // does, so the two agree on which request it is.
    const RequestRow* row = FindRequestRow(code);
    return row != nullptr && row->gate == RequestGate::BeforeSignIn &&
           row->runs == RunsOn::Arrival && HandlerOf(row) != nullptr;
}

void TRequestDispatcher::Report(const std::string& message) noexcept {
    if (log_ != nullptr) {
        log_->LogMessage(message, EventType::Error, EventCategory::Server, kEventIdError);
    }
}

void TRequestDispatcher::DispatchRequest(TCVContext& context, TCSDataPacket& packet) {
    context.LastActivity = Now();
    const std::uint32_t code = packet.dwRequestType;
    // The reply is built in the request's packet: the result word the client
    // sent would otherwise come back from every handler that succeeds
    // without setting one.
    packet.dwResult = rcOK;

    // Sign-ins and the handshake: matched as sent, before the gate. They
    // reply (and close after a failure) for themselves.
    const RequestRow* row = FindRequestRow(code);
    // Without a handler the request falls through to the session gate, and is refused further down
    // even if it passes.
    if (row != nullptr && row->gate == RequestGate::BeforeSignIn) {
        if (const Handler* handler = HandlerOf(row)) {
            // EAbort goes on to the caller with no report and no answer; other standard exceptions
            // are logged and answered as errors.
            try {
                (*handler)(context, packet);
            } catch (const EAbort&) {
                throw;
            } catch (const std::exception& e) {
                Report(e.what());
                AnswerError(context, packet, code, e.what());
            }
            return;
        }
    }

    // On false the client has already been answered and the connection dropped, so nothing more
    // may be sent.
    if (!CheckServerState(context, packet)) {
        return;
    }
    // The packet keeps its code as sent; handlers that honour the offline
    // bit read it there.
    row = FindRequestRow(code & ~rqOfflineFlag);
    // A row for use before sign-in can turn up here if it had no handler above, or if only
    // clearing the offline bit made the code match. Neither may run past this point, so both are
    // refused as unknown.
    const Handler* handler =
        row != nullptr && row->gate != RequestGate::BeforeSignIn ? HandlerOf(row) : nullptr;
    if (handler == nullptr) {
        // A client blocks until its request is answered, so an unknown
        // request is refused rather than left without a reply.
        const std::string message = SysErrorMessage(kErrInvalidParameter);
        Report(message);
        AnswerError(context, packet, code, message);
        return;
    }
    try {
        (*handler)(context, packet);
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        Report(e.what());
        // A request whose row expects no answer gets none on failure either; the error is only
        // logged.
        if (row->answered) {
            AnswerError(context, packet, code, e.what());
        }
        return;
    }
    if (!row->answered) {
        return;
    }
    try {
        SendReply(context, packet);
    } catch (const std::exception& e) {
        // For instance the handler closed this very connection.
        Report(e.what());
    }
}

void TRequestDispatcher::AnswerError(TCVContext& context, TCSDataPacket& packet, std::uint32_t code,
                                     const std::string& message) noexcept {
    try {
        // The handler may have changed the type, so the code the client sent is put back, with its
        // offline bit.
        packet.dwRequestType = code;
        packet.SetErrorReply(message);
        SendReply(context, packet);
    } catch (const std::exception& e) {
        if (log_ != nullptr) {
            log_->DebugLog(std::string("TdmServer.DispatchRequest: ") + e.what());
        }
    }
}

bool TRequestDispatcher::CheckServerState(TCVContext& context, TCSDataPacket& packet) {
    // Read once, so that the decision and the text of the refusal agree even if the server is
    // paused or resumed meanwhile.
    const bool paused = state_.paused;
    bool pass = false;
    try {
        const auto client = context.Client();
        // While paused, only an administrator whose account is not disabled passes. Otherwise an
        // enabled account is enough, and a connection with no account fails either way.
        pass = client && !client->Disabled() && (!paused || client->IsAdmin());
    } catch (const std::exception&) {
        // An account that cannot be checked is treated as one that may not pass.
        pass = false;
    }
    if (pass) {
        return true;
    }
    // The refusal reuses the request's packet, so the client's own data is removed before it goes
    // back.
    packet.ClearData();
    packet.ClearData2();
    try {
        // Pause takes precedence: a disabled account is told of the pause while it lasts, and gets
        // the other text at other times.
        if (paused) {
            packet.dwResult = rcPaused;
            packet.SetText(texts_.Text("IDS_316"));
        } else {
            packet.dwResult = rcFailed;
            packet.SetText(texts_.Text("IDS_317"));
        }
        SendReply(context, packet);
    } catch (const std::exception& e) {
        if (log_ != nullptr) {
            log_->DebugLog(std::string("TdmServer.CheckServerState: ") + e.what());
        }
    }
    // The close waits for the queued reply, so no pause is needed here.
    DropConnection(context, false, log_);
    return false;
}

}  // namespace cv
