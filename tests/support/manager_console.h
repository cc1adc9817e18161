#pragma once
// A Server Manager console's connection served in process: the requests go
// through a dispatcher's routes as the console's would, on one connection
// signed in as an account, and each is answered with one reply.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/server_settings.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_env.h"
#include "support/recording_channel.h"

namespace cv::test {

class ManagerConsole {
  public:
    explicit ManagerConsole(HandlerEnv& env)
        : env_(env), dispatcher_(env.state, env.texts, &env.log) {}

    // Where the handlers under test register their routes.
    TRequestDispatcher& Dispatcher() noexcept { return dispatcher_; }

    // A Server Manager session of the account, from an address of the
    // local network on the manager's port.
    void SignIn(std::shared_ptr<TCRVUserObject> account, std::string_view session) {
        context_.SetClient(std::make_shared<TUserSession>(std::move(account)), rqLoginServerManager,
                           std::string(session));
        context_.PeerAddress = "10.0.0.9";
        context_.LocalPort = static_cast<std::uint16_t>(env_.settings.PortSrvMan);
    }

    // The reply to a request of these blocks; one reply is expected.
    TCSDataPacket Ask(std::uint32_t code, std::string_view text = {}, std::string_view data = {},
                      std::string_view data2 = {}) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetText(text);
        request.SetDataText(data);
        request.SetData2Text(data2);
        channel_.frames.clear();
        dispatcher_.DispatchRequest(context_, request);
        EXPECT_EQ(channel_.frames.size(), 1u);
        return channel_.LastReply();
    }

  private:
    HandlerEnv& env_;
    TRequestDispatcher dispatcher_;
    RecordingChannel channel_;
    TCVContext context_{&channel_};
};

}  // namespace cv::test
