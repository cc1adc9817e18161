#pragma once
// What the single sign-on and token sign-in tests share: the password
// sign-in whose shared steps the roads use, over an account store, and a
// connection that keeps its replies.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/packet.h"
#include "common/passfile/request_codes.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/signin.h"
#include "server/core/text_store.h"
#include "server/core/user_session.h"
#include "support/recording_channel.h"
#include "support/temp_folder.h"

namespace cv::test {

// One connection: its context over a recording channel.
struct TestConnection {
    explicit TestConnection(std::string peer = "10.0.0.7") { context.PeerAddress = peer; }
    RecordingChannel channel;
    TCVContext context{&channel};

    std::shared_ptr<TCRVUserObject> Account() const { return SessionUser(context); }
};

// The password sign-in over an account store, with stand-ins for the
// second factor, the alerts and the list of open connections.
class SignInEnv {
  public:
    SignInEnv() {
        storage_ = std::make_shared<TCRVServerSettingsStorage>();
        SetServerSettings(storage_);
        audit_.OpenLogFile({folder_.Path() / "logs", 0, 0, 0});
        ipChecker_.Configure(true, 1000, 60, 1);
        services_.texts = &texts;
        services_.audit = &audit_;
        services_.log = &log_;
        services_.ipChecker = &ipChecker_;
        services_.storage = [this] { return storage_; };
        services_.options = [this] { return options; };
        services_.forEachSessionOf = [this](std::string_view,
                                            const std::function<void(TCVContext&)>&) {
            ++duplicateChecks;
        };
        services_.twoFactor = [this](TCVContext&, TCRVUserObject&,
                                     TCSDataPacket& packet) -> TSecondFactorAnswer {
            ++secondFactorChecks;
            return secondFactor ? secondFactor(packet) : TSecondFactorAnswer{};
        };
        services_.raiseAlert = [this](TSignInAlert kind,
                                      const std::shared_ptr<TCRVUserObject>& account,
                                      const std::string&) {
            alerts.push_back({kind, account ? account->Name() : ""});
        };
        signIn_ = std::make_unique<TSignIn>(services_);
    }
    ~SignInEnv() { SetServerSettings(nullptr); }

    TSignIn& SignIn() { return *signIn_; }

    TCRVUserObject& AddUser(std::string_view name, std::uint32_t authMode) {
        TCRVUserObject& user = storage_->Users().Add();
        user.SetName(name);
        user.SetAuthMode(authMode);
        return user;
    }
    TCRVServerSettingsStorage& Storage() { return *storage_; }

    // Failed sign-ins the address block list counted for the address.
    int Failures(std::string_view peer) const {
        TIpItem item;
        return ipChecker_.Find(peer, item) ? item.Counter : 0;
    }

    // The last audit line.
    std::string LastAuditLine() const {
        const auto lines = TextToLines(ReadTextFile(folder_.Path() / "logs" / "zidoz_srv.log"));
        return lines.empty() ? std::string() : lines.back();
    }
    std::size_t AuditLineCount() const {
        return TextToLines(ReadTextFile(folder_.Path() / "logs" / "zidoz_srv.log")).size();
    }

    struct Alert {
        TSignInAlert kind;
        std::string account;
    };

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

    TempFolder folder_;
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts;
    AuditLog audit_{log_, texts, "127.0.0.1", 42};
    TSignInOptions options;
    std::function<TSecondFactorAnswer(TCSDataPacket&)> secondFactor;
    int secondFactorChecks = 0;
    int duplicateChecks = 0;
    std::vector<Alert> alerts;

  private:
    TIpChecker ipChecker_;
    TSignInServices services_;
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
    std::unique_ptr<TSignIn> signIn_;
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
