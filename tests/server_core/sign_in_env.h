/*
 * Drives sign-in code without a network. A context queues its replies into a plain list of frames,
 * and the services the sign-in calls are lambdas that either look an account up in the settings
 * storage or note the call in a public field. A test adds accounts, adjusts the services, takes
 * the roads, hands them a context and a packet, and then reads the outcome from the channel, the
 * bound account, the recorded calls and the audit file. The storage is also installed through
 * SetServerSettings while the environment lives, so two environments must not overlap.
 */
#pragma once
// What the single sign-on and token sign-in tests share: the server parts
// the roads write to, stand-ins for the password sign-in's services, a
// connection that keeps its replies, and an account store.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/model/server_settings_storage.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/packet.h"
#include "platform/event_log.h"
#include "platform/text.h"
#include "server/core/audit_log.h"
#include "server/core/cv_context.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/sign_in_road.h"
#include "server/core/text_store.h"
#include "server_core/temp_folder.h"

namespace cv::test {

// Keeps the frames a handler queues and whether it closed the connection.
class RecordingChannel final : public ConnectionChannel {
  public:
    void QueueFrame(SecureBytes frame) override { frames.push_back(std::move(frame)); }
    void CloseGracefully() override { closed = true; }

    // The last reply, decoded with the bootstrap key.
    TCSDataPacket LastReply() const {
        // back() on an empty vector is undefined, so a test that got no reply fails with an
        // exception instead.
        if (frames.empty()) {
            throw std::runtime_error("no reply");
        }
        const SecureBytes& frame = frames.back();
        // The first 8 bytes are the frame's signature and length; the packet proper starts after
        // them.
        MemoryStream body{std::span<const std::uint8_t>(frame.data() + 8, frame.size() - 8)};
        TCSDataPacket packet;
        packet.LoadFromStream(body, BuiltinKey());
        return packet;
    }

    std::vector<SecureBytes> frames;
    bool closed = false;
};

class TestSession final : public SessionAccount {
  public:
    explicit TestSession(std::shared_ptr<TCRVUserObject> user) : account(std::move(user)) {}
    std::string ID() const override { return account->ID(); }
    std::string Name() const override { return account->Name(); }
    bool Disabled() const override { return account->Disabled(); }
    bool HasOpenDatabase(std::string_view) const override { return false; }
    void Disconnected() override { account->SetConnected(false); }
    std::shared_ptr<TCRVUserObject> account;
};

// One connection: its context over a recording channel.
struct TestConnection {
    explicit TestConnection(std::string peer = "10.0.0.7") { context.PeerAddress = peer; }
    RecordingChannel channel;
    // The context keeps a pointer to the channel, so the channel is declared first and destroyed
    // last.
    TCVContext context{&channel};

    std::shared_ptr<TCRVUserObject> Account() const {
        // Yields null both when nothing is bound and when the bound session is not a TestSession,
        // so a test can compare the result directly with the account it expects.
        const auto session = std::dynamic_pointer_cast<TestSession>(context.Client());
        return session ? session->account : nullptr;
    }
};

class SignInEnv {
  public:
    SignInEnv() {
        storage_ = std::make_shared<TCRVServerSettingsStorage>();
        SetServerSettings(storage_);
        audit_.OpenLogFile({folder_.Path() / "logs", 0, 0, 0});
        services.findAccount = [this](std::string_view name) -> std::shared_ptr<TCRVUserObject> {
            const std::shared_lock lock(*storage_);
            if (name.find('@') != std::string_view::npos) {
                return storage_->Users().FindByUpn(name);
            }
            if (name.find('\\') != std::string_view::npos) {
                return storage_->Users().FindBySam(name);
            }
            return storage_->Users().FindByName(name);
        };
        services.splitAccountName = [](std::string_view name, std::string& user,
                                       std::string& domain) {
            const auto slash = name.find('\\');
            domain = slash == std::string_view::npos ? "" : std::string(name.substr(0, slash));
            user = std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
        };
        // One string holds both the account and the kind of sign-in, for example "jsmith/panel",
        // so tests can compare the whole vector.
        services.checkDuplicateLogin = [this](TCVContext&, TCRVUserObject& account, bool panel) {
            duplicateChecks.push_back(account.Name() + (panel ? "/panel" : "/client"));
        };
        services.checkUserIP = [](TCVContext&, const TCRVUserObject&) {};
        // The count goes up before the hook runs, so a check whose hook throws is counted too.
        services.checkSecondFactor = [this](TCVContext&, TCSDataPacket&, TCRVUserObject&) {
            ++secondFactorChecks;
            if (secondFactor) {
                secondFactor();
            }
        };
        // Binds a TestSession because TestConnection::Account() casts to that type; another
        // session class here would make it return null.
        services.bindSession = [](TCVContext& context,
                                  const std::shared_ptr<TCRVUserObject>& account,
                                  std::uint32_t clientType, std::string userName) {
            context.SetClient(std::make_shared<TestSession>(account), clientType,
                              std::move(userName));
        };
        services.loginFailed = [this](std::string_view peer) { failedFrom.emplace_back(peer); };
        services.clearBlockedAddresses = [this] { ++blockListCleared; };
        services.clientDescription = [](std::string_view json) {
            return json.empty() ? std::string() : "described";
        };
        services.raiseAlerts = [this](SignInAlert kind, const TCRVUserObject* account,
                                      std::string_view) {
            // An alert may come without an account; it is then recorded with an empty name.
            alerts.push_back({kind, account != nullptr ? account->Name() : ""});
        };
    }
    // Withdraws the storage so that a later test does not run on this one's settings.
    ~SignInEnv() { SetServerSettings(nullptr); }

    // The roads over the services as they are now.
    SignInRoads& Roads() {
        // Built on the first call and kept, so a test that replaces a service must do so before it
        // first asks for the roads.
        if (!roads_) {
            roads_.emplace(settings, texts, audit_, &log_, services);
        }
        return *roads_;
    }

    // Returns the record inside the storage, so a test can go on setting fields through the
    // reference. No lock is taken here, unlike in findAccount.
    TCRVUserObject& AddUser(std::string_view name, std::uint32_t authMode) {
        TCRVUserObject& user = storage_->Users().Add();
        user.SetName(name);
        user.SetAuthMode(authMode);
        return user;
    }
    TCRVServerSettingsStorage& Storage() { return *storage_; }

    // The last audit line.
    std::string LastAuditLine() const {
        // The file is read afresh on each call, so lines written since the last call are seen.
        const auto lines = TextToLines(ReadTextFile(folder_.Path() / "logs" / "zidoz_srv.log"));
        return lines.empty() ? std::string() : lines.back();
    }
    std::size_t AuditLineCount() const {
        return TextToLines(ReadTextFile(folder_.Path() / "logs" / "zidoz_srv.log")).size();
    }

    struct Alert {
        SignInAlert kind;
        std::string account;
    };

    // The order of these members matters: the log and the settings take the folder's path, and the
    // audit log takes the log and the texts. Destruction runs the other way, so the folder goes
    // after what writes into it.
    TempFolder folder_;
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts;
    AuditLog audit_{log_, texts, "127.0.0.1", 42};
    TServerSettings settings{folder_.Path()};
    SignInServices services;
    std::function<void()> secondFactor;
    int secondFactorChecks = 0;
    std::vector<std::string> duplicateChecks;
    std::vector<std::string> failedFrom;
    int blockListCleared = 0;
    std::vector<Alert> alerts;

  private:
    std::shared_ptr<TCRVServerSettingsStorage> storage_;
    // Declared last so that the roads are destroyed before the services, settings and logs they
    // were built from.
    std::optional<SignInRoads> roads_;
};

// Builds the packet as a handler would see it after decoding, so no frame or key is involved.
// Tests that send a binary token overwrite lpData afterwards.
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
