#pragma once
// What the sign-in tests share: the password sign-in over the handlers'
// test environment, whose roads the single sign-on and token tests reuse,
// with a second factor the test decides, and a connection that keeps its
// replies.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/builtin_keys.h"
#include "common/wire/packet.h"
#include "common/wire/result_codes.h"
#include "server/core/cv_context.h"
#include "server/core/user_session.h"
#include "server/handlers/signin.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"
#include "support/sign_in_stand_ins.h"

namespace cv::test {

// One connection: its context over a recording channel.
struct TestConnection {
    explicit TestConnection(std::string peer = "10.0.0.7") {
        context.PeerAddress = peer;
        context.LocalPort = 25018;
    }
    RecordingChannel channel;
    TCVContext context{&channel};

    std::shared_ptr<TCRVUserObject> Account() const { return SessionUser(context); }
};

// The checks beyond the password as a test sets them: the second factor
// passes unless secondFactor answers otherwise, no image is made and no
// Windows password passes.
class TestSignInChecks final : public SignInChecks {
  public:
    TSecondFactorAnswer CheckSecondFactor(TCVContext&, TCRVUserObject&,
                                          TCSDataPacket& packet) override {
        ++calls;
        return secondFactor ? secondFactor(packet) : TSecondFactorAnswer{};
    }
    void WriteQRCode(TCRVUserObject&, TCSDataPacket&) override {}
    bool CheckWindowsAccount(std::string_view, std::string_view, std::string_view) override {
        return false;
    }

    std::function<TSecondFactorAnswer(TCSDataPacket&)> secondFactor;
    int calls = 0;
};

// The password sign-in over the test environment; the sign-in's alerts are
// watched.
class SignInEnv : public HandlerTestEnv {
  public:
    SignInEnv() {
        WatchAlerts({taConnectUser, taConnectAdmin, taFailedConnectClient, taFailedConnectAdmin,
                     taUserDisabled});
    }

    TSignIn& SignIn() { return signIn_; }

    TCRVUserObject& AddUser(std::string_view name, std::uint32_t authMode) {
        TCRVUserObject& user = Storage().Users().Add();
        user.SetName(name);
        user.SetAuthMode(authMode);
        return user;
    }

    std::size_t AuditLineCount() const { return AuditLines().size(); }
    std::vector<RaisedAlert> Alerts() const { return RaisedAlerts(); }

    // A second-factor refusal that asks for the code; wrongCode: one was
    // given and was wrong.
    static std::function<TSecondFactorAnswer(TCSDataPacket&)> AskForCode(bool wrongCode) {
        return [wrongCode](TCSDataPacket& packet) {
            packet.SetText("Wrong code.");
            packet.SetDataText("-1");
            packet.ClearData2();
            return TSecondFactorAnswer(rcTwoFactorBadCode, wrongCode);
        };
    }

    TestSignInChecks checks;
    NoDatabaseDownload download;

  private:
    TSignIn signIn_{env, checks, download};
};

inline TCSDataPacket Request(std::uint32_t code, std::string_view text, std::string_view data,
                             std::string_view data2) {
    TCSDataPacket packet;
    packet.dwRequestType = code;
    packet.SetText(text);
    packet.SetDataText(data);
    packet.SetData2Text(data2);
    return packet;
}

}  // namespace cv::test
