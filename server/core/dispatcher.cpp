#include "server/core/dispatcher.h"

#include <chrono>
#include <thread>

#include "common/passfile/request_codes.h"
#include "platform/datetime.h"
#include "server/core/cv_context.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"

namespace cv {

HandshakeDispatcher::HandshakeDispatcher(const TextStore& texts, ServerLog* log,
                                         std::function<std::string()> serverQuery)
    : texts_(texts), log_(log), serverQuery_(std::move(serverQuery)) {}

void HandshakeDispatcher::DispatchRequest(TCVContext& context, TCSDataPacket& packet) {
    context.LastActivity = Now();
    switch (packet.dwRequestType) {
        case rqNegotiateTransport:
            NegotiateTransport(context, packet, texts_, log_);
            return;
        case rqExchangeKey:
            ExchangeKey(context, packet, log_);
            return;
        case rqServerQuery:
            if (serverQuery_) {
                packet.SetText("");
                packet.SetDataText(serverQuery_());
                packet.ClearData2();
                packet.dwResult = rcOK;
                SendReply(context, packet);
                return;
            }
            break;
        default:
            break;
    }
    if (!CheckServerState(context, packet)) {
        return;
    }
    // No handler serves a signed-in session yet.
    if (log_ != nullptr) {
        log_->LogMessage(
            "Unknown request: 0x" +
                [&] {
                    char text[16];
                    std::snprintf(text, sizeof text, "%X", packet.dwRequestType);
                    return std::string(text);
                }(),
            EventType::Error, EventCategory::Server, kEventIdError);
    }
}

bool HandshakeDispatcher::CheckServerState(TCVContext& context, TCSDataPacket& packet) {
    const auto client = context.Client();
    // No administrator exists before the sign-in handlers do, so a pause
    // refuses every session.
    if (client && !client->Disabled() && !paused_) {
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
    DropConnection(context, false, log_);
    return false;
}

}  // namespace cv
