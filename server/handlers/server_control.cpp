#include "server/handlers/server_control.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_connections.h"
#include "server/core/server_state.h"
#include "server/handlers/handler_env.h"
#include "server/handlers/handler_kit.h"
#include "server/handlers/signin.h"

namespace cv {

namespace {

void ClearControlBlocks(TCSDataPacket& packet) noexcept {
    packet.ClearText();
    packet.ClearData();
    packet.ClearData2();
}

}  // namespace

void ServerControlHandlers::RegisterRoutes(TRequestDispatcher& dispatcher) {
    kit_.Route(*this, dispatcher, rqPauseServer, [this](HandlerCall& call) {
        const std::uint32_t result = Pause();
        ClearControlBlocks(call.packet);
        call.packet.dwResult = result;
    });
    kit_.Route(*this, dispatcher, rqContinueServer, [this](HandlerCall& call) {
        const std::uint32_t result = Continue();
        ClearControlBlocks(call.packet);
        call.packet.dwResult = result;
    });
    kit_.Route(*this, dispatcher, rqShutdownServer, [this](HandlerCall& call) {
        Shutdown();
        ClearControlBlocks(call.packet);
    });
    kit_.Route(*this, dispatcher, rqRestartServer, [this](HandlerCall& call) {
        Restart();
        ClearControlBlocks(call.packet);
    });
}

std::uint32_t ServerControlHandlers::Pause() {
    const bool wasPaused = env_.state.paused.exchange(true);
    // The walk runs over a snapshot of the connections, so closing one in it
    // is safe; a console session stays and meets the session gate.
    // Whether a connection is a console session is its own sign-in's, not
    // the account's latest one: one account may hold both kinds.
    env_.connections.ForEachContext([this](TCVContext& context) {
        if (!context.SignedIn()) {
            // Not signed in yet: the session gate refuses it while paused.
            return;
        }
        if (!IsServerManagerSignIn(context.ClientType())) {
            DropConnection(context, false, &env_.log);
        }
    });
    return wasPaused ? rcPaused : 0;
}

std::uint32_t ServerControlHandlers::Continue() {
    const bool wasPaused = env_.state.paused.exchange(false);
    return wasPaused ? 0 : rcPaused;
}

}  // namespace cv
