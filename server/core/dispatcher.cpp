#include "server/core/dispatcher.h"

#include <mutex>

#include "common/passfile/request_codes.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "server/core/cv_context.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"

namespace cv {

namespace {

inline constexpr std::uint32_t kInvalidParameter = 87;

}  // namespace

TRequestDispatcher::TRequestDispatcher(const TextStore& texts, ServerLog* log,
                                       std::function<std::string()> serverQuery)
    : texts_(texts), log_(log) {
    Register(
        rqNegotiateTransport,
        [this](TCVContext& context, TCSDataPacket& packet) {
            return NegotiateTransport(context, packet, texts_, log_);
        },
        RouteKind::BeforeSignIn);
    Register(
        rqExchangeKey,
        [this](TCVContext& context, TCSDataPacket& packet) {
            return ExchangeKey(context, packet, log_);
        },
        RouteKind::BeforeSignIn);
    if (serverQuery) {
        Register(
            rqServerQuery,
            [query = std::move(serverQuery)](TCVContext& context, TCSDataPacket& packet) {
                packet.SetText("");
                packet.SetDataText(query());
                packet.ClearData2();
                packet.dwResult = rcOK;
                SendReply(context, packet);
                return true;
            },
            RouteKind::BeforeSignIn);
    }
}

void TRequestDispatcher::Register(std::uint32_t code, Handler handler, RouteKind kind) {
    const std::unique_lock lock(routesMutex_);
    beforeSignIn_.erase(code);
    session_.erase(code & ~rqOfflineFlag);
    if (kind == RouteKind::BeforeSignIn) {
        beforeSignIn_[code] = Route{std::move(handler), kind};
    } else {
        session_[code & ~rqOfflineFlag] = Route{std::move(handler), kind};
    }
}

void TRequestDispatcher::Unregister(std::uint32_t code) {
    const std::unique_lock lock(routesMutex_);
    beforeSignIn_.erase(code);
    session_.erase(code & ~rqOfflineFlag);
}

void TRequestDispatcher::SetBeforeLogin(std::function<void()> hook) {
    const std::unique_lock lock(routesMutex_);
    beforeLogin_ = std::move(hook);
}

bool TRequestDispatcher::Find(std::uint32_t code, bool beforeSignIn, Route& route) const {
    const std::shared_lock lock(routesMutex_);
    const auto& table = beforeSignIn ? beforeSignIn_ : session_;
    const auto found = table.find(code);
    if (found == table.end()) {
        return false;
    }
    route = found->second;
    return true;
}

void TRequestDispatcher::Report(const std::string& message) noexcept {
    if (log_ != nullptr) {
        log_->LogMessage(message, EventType::Error, EventCategory::Server, kEventIdError);
    }
}

void TRequestDispatcher::DispatchRequest(TCVContext& context, TCSDataPacket& packet) {
    context.LastActivity = Now();
    const std::uint32_t code = packet.dwRequestType;
    bool answered = true;
    try {
        Route route;
        if (Find(code, true, route)) {
            // These handlers answer and close for themselves.
            route.handler(context, packet);
            return;
        }
        if (!CheckServerState(context, packet)) {
            return;
        }
        std::function<void()> beforeLogin;
        {
            const std::shared_lock lock(routesMutex_);
            beforeLogin = beforeLogin_;
        }
        if (beforeLogin) {
            beforeLogin();
        }
        if (!Find(code & ~rqOfflineFlag, false, route)) {
            // A client blocks until its request is answered, so an unknown
            // request is refused rather than left without a reply.
            throw Exception(SysErrorMessage(kInvalidParameter));
        }
        answered = route.kind == RouteKind::Session;
        route.handler(context, packet);
        if (answered) {
            SendReply(context, packet);
        }
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        // The client waits for the answer to its request; the connection
        // stays open and the client reads on.
        Report(e.what());
        if (answered) {
            AnswerError(context, packet, code, e.what());
        }
    }
}

void TRequestDispatcher::AnswerError(TCVContext& context, TCSDataPacket& packet, std::uint32_t code,
                                     const std::string& message) noexcept {
    try {
        packet.dwRequestType = code;
        packet.dwResult = rcError;
        packet.SetText(message);
        packet.ClearData();
        packet.ClearData2();
        SendReply(context, packet);
    } catch (const std::exception& e) {
        if (log_ != nullptr) {
            log_->DebugLog(std::string("TdmServer.DispatchRequest: ") + e.what());
        }
    }
}

bool TRequestDispatcher::CheckServerState(TCVContext& context, TCSDataPacket& packet) {
    bool pass = false;
    try {
        const auto client = context.Client();
        pass = client && !client->Disabled() && (!paused_ || client->IsAdmin());
    } catch (const std::exception&) {
        pass = false;
    }
    if (pass) {
        return true;
    }
    packet.ClearData();
    packet.ClearData2();
    if (paused_) {
        packet.dwResult = rcPaused;
        packet.SetText(texts_.Text("IDS_316"));
    } else {
        packet.dwResult = rcFailed;
        packet.SetText(texts_.Text("IDS_317"));
    }
    try {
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
