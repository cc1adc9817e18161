#pragma once
// The state of one client connection: its transport key and key agreement,
// the transport mode it asked for, the signed-in account and its address.
// The connection's own requests run one at a time, but pushes, drops and the
// idle check reach it from other threads, so the shared fields are guarded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/wire/packet.h"
#include "platform/datetime.h"
#include "platform/secure.h"

namespace cv {

// The signed-in account as the connection layer needs it; the sign-in code
// binds one to the context.
class SessionAccount {
  public:
    virtual ~SessionAccount() = default;
    virtual std::string ID() const = 0;
    virtual std::string Name() const = 0;
    virtual bool Disabled() const = 0;
    // A server administrator (passes the session gate while paused).
    virtual bool IsAdmin() const { return false; }
    // Whether the account has the database of that name open.
    virtual bool HasOpenDatabase(std::string_view name) const = 0;
    // The connection ended or was dropped: clear the connected flag and
    // forget the open databases.
    virtual void Disconnected() = 0;
};

// How a context reaches its connection. Both calls are safe from any thread
// and never block on the network.
class ConnectionChannel {
  public:
    virtual ~ConnectionChannel() = default;
    // Queues a whole frame behind the frames already queued.
    virtual void QueueFrame(SecureBytes frame) = 0;
    // Closes the connection once the queued frames are out.
    virtual void CloseGracefully() = 0;
    // The answers of the request being handled go out only after the pause;
    // no thread waits for it. Called on the thread handling the request.
    virtual void DelayAnswers(std::chrono::milliseconds /*pause*/) {}
    // The account bound to the context changed (an empty ID: none). Called
    // with the context's lock held.
    virtual void AccountChanged(const std::string& /*previousId*/,
                                const std::string& /*accountId*/) {}
};

class TECDH;
struct SsoExchange;

class TCVContext {
  public:
    // channel may be null (a context without a connection: nothing is sent).
    explicit TCVContext(ConnectionChannel* channel);
    ~TCVContext();
    TCVContext(const TCVContext&) = delete;
    TCVContext& operator=(const TCVContext&) = delete;

    TKey256 TransportKey() const;
    void SetTransportKey(const TKey256& key);
    // Back to the bootstrap key.
    void ResetTransportKey();

    // The key agreement of the transport key exchange, with its key pair
    // made on first use. Raises once the exchange is over.
    TECDH& KeyAgreement();
    // The exchange is over (done or failed): the key agreement is freed and
    // no other one is made.
    void EndKeyAgreement() noexcept;
    std::uint32_t TransportMode() const noexcept { return transportMode_; }
    void SetTransportMode(std::uint32_t mode) noexcept { transportMode_ = mode; }

    std::shared_ptr<SessionAccount> Client() const;
    // Binds the account (none: forgets it). Once the context is closed an
    // account is not bound but told it is disconnected.
    void SetClient(std::shared_ptr<SessionAccount> client, std::uint32_t clientType,
                   std::string userName);
    // Forgets the account and returns it (null when none was bound).
    std::shared_ptr<SessionAccount> TakeClient();
    // The connection has ended: forgets the account for good and returns it.
    std::shared_ptr<SessionAccount> Close();
    bool SignedIn() const noexcept { return signedIn_.load(); }
    std::uint32_t ClientType() const;
    std::string UserName() const;

    std::string PeerAddress;
    // The listener port the connection came in on.
    std::uint16_t LocalPort = 0;
    std::atomic<TDateTime> LastActivity{0};

    // The single sign-on exchange in progress, replaced by every first step
    // and freed with the context. Only the connection's own requests use it.
    SsoExchange* PendingSso() const noexcept { return ssoExchange_.get(); }
    void SetPendingSso(std::unique_ptr<SsoExchange> exchange) noexcept;
    void ClearPendingSso() noexcept;

    // The frame limits for the connection's current state.
    const TFrameLimits& FrameLimits() const noexcept {
        return SignedIn() ? kServerFrameLimits : kServerPreSignInLimits;
    }

    // Encodes and queues a frame under the current transport key; false
    // without a connection or when encoding fails.
    bool SendStream(SecureBytes frame);
    ConnectionChannel* Channel() const noexcept { return channel_; }

  private:
    // Binds under the lock; returns the account when the context is closed.
    std::shared_ptr<SessionAccount> Rebind(std::shared_ptr<SessionAccount> client,
                                           std::string accountId, std::uint32_t clientType,
                                           std::string userName);
    // With the lock held.
    std::shared_ptr<SessionAccount> ForgetClientLocked();
    void SetAccountIdLocked(std::string accountId);

    ConnectionChannel* const channel_;
    mutable std::mutex mutex_;
    TKey256 transportKey_;
    std::shared_ptr<SessionAccount> client_;
    std::string accountId_;
    std::uint32_t clientType_ = 0;
    std::string userName_;
    std::atomic<bool> signedIn_{false};
    bool closed_ = false;

    // Only the connection's own requests use these.
    std::unique_ptr<TECDH> ecdh_;
    bool keyAgreementOver_ = false;
    std::uint32_t transportMode_ = 0;
    std::unique_ptr<SsoExchange> ssoExchange_;
};

class ServerLog;
class TextStore;

// Encodes the packet under the context's key (mode 0, or compressed when
// large), finalises it and queues the frame. Raises when encoding fails.
void SendReply(TCVContext& context, TCSDataPacket& packet);

// Request 0x18601: records the transport mode and, for the key agreement
// mode, answers with the curve and the server's public key.
bool NegotiateTransport(TCVContext& context, TCSDataPacket& packet, const TextStore& texts,
                        ServerLog* log);
// Request 0x18602: agrees the new transport key with the client's public
// key. The reply goes out under the old key; the next frame uses the new one.
bool ExchangeKey(TCVContext& context, TCSDataPacket& packet, ServerLog* log);
// Optionally tells the client (0x18055), closes the connection once that is
// out, forgets the account and resets the key. Never raises.
void DropConnection(TCVContext& context, bool closeDatabase, ServerLog* log) noexcept;

}  // namespace cv
