/*
 * Keeps one connection's keys and account behind a mutex and carries out the two handshake
 * requests. NegotiateTransport records the mode and may offer a public key; ExchangeKey turns the
 * peer's key into a new transport key; a failure in either ends in DropConnection. Binding and
 * forgetting an account both pass through SetAccountIdLocked, which tells the channel while the
 * lock is held. The account's own methods are called with that lock released.
 */
#include "server/core/cv_context.h"

#include <charconv>
#include <utility>

#include "common/model/ecdh.h"
#include "common/passfile/builtin_keys.h"
#include "common/passfile/kdf.h"
#include "common/wire/request_codes.h"
#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "server/core/server_log.h"
#include "server/core/sso_exchange.h"
#include "server/core/text_store.h"

namespace cv {

namespace {

inline constexpr std::uint32_t kTypeSizeTooBig = 0x800288C5;  // TYPE_E_SIZETOOBIG
inline constexpr std::size_t kMaxHandshakeText = 255;
inline constexpr std::size_t kMaxPeerKeySize = 0xFFFF;

// The whole text must be a number: "3" gives 3, while "", " 3" and "3x" give 0, as does a value
// too big for 64 bits. The cast keeps the low 32 bits, so 4294967296 gives 0 too.
std::uint32_t DecimalOrZero(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

void Debug(ServerLog* log, std::string_view prefix, const std::exception& e) {
    if (log != nullptr) {
        log->DebugLog(std::string("TdmServer.") + std::string(prefix) + ": " + e.what());
    }
}

}  // namespace

TCVContext::TCVContext(ConnectionChannel* channel)
    : channel_(channel), transportKey_(BuiltinKey()) {}

// Defined here because the header only forward-declares TECDH and SsoExchange, and their
// unique_ptr members need the complete types to be destroyed.
TCVContext::~TCVContext() = default;

TKey256 TCVContext::TransportKey() const {
    const std::lock_guard lock(mutex_);
    return transportKey_;
}

void TCVContext::SetTransportKey(const TKey256& key) {
    const std::lock_guard lock(mutex_);
    transportKey_ = key;
}

void TCVContext::ResetTransportKey() {
    SetTransportKey(BuiltinKey());
}

std::shared_ptr<SessionAccount> TCVContext::Client() const {
    const std::lock_guard lock(mutex_);
    return client_;
}

void TCVContext::SetClient(std::shared_ptr<SessionAccount> client, std::uint32_t clientType,
                           std::string userName) {
    // Read before the lock: the account's own monitor is taken there.
    std::string id = client ? client->ID() : std::string();
    // An account comes back only when the context is closed. It is told after Rebind has released
    // the lock, so its code does not run under the context's mutex.
    if (auto refused = Rebind(std::move(client), std::move(id), clientType, std::move(userName))) {
        refused->Disconnected();
    }
}

std::shared_ptr<SessionAccount> TCVContext::TakeClient() {
    const std::lock_guard lock(mutex_);
    return ForgetClientLocked();
}

std::shared_ptr<SessionAccount> TCVContext::Close() {
    const std::lock_guard lock(mutex_);
    // Set in the same locked step that forgets the account: a sign-in racing with the end is
    // either bound first and returned from here, or comes later and is turned away by Rebind.
    closed_ = true;
    return ForgetClientLocked();
}

std::shared_ptr<SessionAccount> TCVContext::ForgetClientLocked() {
    // Clearing this also puts FrameLimits back to the limits that apply before sign-in.
    signedIn_ = false;
    SetAccountIdLocked({});
    return std::exchange(client_, nullptr);
}

void TCVContext::SetAccountIdLocked(std::string accountId) {
    // An unchanged ID is not announced, so forgetting twice, or binding the same account again,
    // gives the channel no second call.
    if (accountId == accountId_) {
        return;
    }
    const std::string previous = std::exchange(accountId_, std::move(accountId));
    // The mutex is held here and is not recursive, so AccountChanged must not call back into
    // Client, UserName or another locking method of this context.
    if (channel_ != nullptr) {
        channel_->AccountChanged(previous, accountId_);
    }
}

std::shared_ptr<SessionAccount> TCVContext::Rebind(std::shared_ptr<SessionAccount> client,
                                                   std::string accountId, std::uint32_t clientType,
                                                   std::string userName) {
    const std::lock_guard lock(mutex_);
    // Only a real account is turned away; a null one still goes through and clears the binding.
    if (closed_ && client) {
        // A sign-in that finished after its connection ended.
        return client;
    }
    signedIn_ = client != nullptr;
    client_ = std::move(client);
    clientType_ = clientType;
    userName_ = std::move(userName);
    SetAccountIdLocked(std::move(accountId));
    return nullptr;
}

std::uint32_t TCVContext::ClientType() const {
    const std::lock_guard lock(mutex_);
    return clientType_;
}

TECDH& TCVContext::KeyAgreement() {
    if (!ecdh_) {
        if (keyAgreementOver_) {
            throw Exception("AContext.FECDH not initilaized.");
        }
        // Stored only once Initialize has succeeded: if it raises, the member stays empty and no
        // half-made key agreement is handed out later.
        auto made = std::make_unique<TECDH>();
        made->Initialize();
        ecdh_ = std::move(made);
    }
    return *ecdh_;
}

void TCVContext::EndKeyAgreement() noexcept {
    ecdh_.reset();
    // Stays set for the life of the context, so a second key exchange on the same connection
    // raises in KeyAgreement.
    keyAgreementOver_ = true;
}

void TCVContext::SetPendingSso(std::unique_ptr<SsoExchange> exchange) noexcept {
    ssoExchange_ = std::move(exchange);
}

void TCVContext::ClearPendingSso() noexcept {
    ssoExchange_.reset();
}

std::string TCVContext::UserName() const {
    const std::lock_guard lock(mutex_);
    return userName_;
}

bool TCVContext::SendStream(SecureBytes frame) {
    if (channel_ == nullptr) {
        return false;
    }
    channel_->QueueFrame(std::move(frame));
    return true;
}

void SendReply(TCVContext& context, TCSDataPacket& packet) {
    MemoryStream stream;
    // The key is copied under the lock and used after it is released. The frame is encoded here,
    // before it is queued, so a later key change does not affect it.
    packet.SaveToStream(stream, context.TransportKey(), SendMode(packet));
    packet.Finalize();
    if (!context.SendStream(stream.Take())) {
        throw Exception("The connection is closed.");
    }
}

bool NegotiateTransport(TCVContext& context, TCSDataPacket& packet, const TextStore& texts,
                        ServerLog* log) {
    bool ok = true;
    try {
        // Sizes are checked before the text is read: a text size of 255 passes, 256 raises.
        if (packet.dwTextSize() > kMaxHandshakeText || packet.dwDataSize() != 0 ||
            packet.dwDataSize2() != 0) {
            RaiseOSError(kErrBadLength);
        }
        context.SetTransportMode(DecimalOrZero(packet.GetText()));
        // Zero stands for an unreadable text as well as for a literal "0"; both are refused.
        if (context.TransportMode() == 0) {
            throw Exception(texts.Text("IDS_210"));
        }
        // Modes 2 and 3 have this bit and get a key in the answer; mode 1 does not, and its text
        // goes back as it came.
        if ((context.TransportMode() & 2) != 0) {
            // The key pair is made here, on the request's worker, and only
            // for the connections that ask for the exchange.
            const TECDH& ecdh = context.KeyAgreement();
            packet.SetText(std::to_string(ecdh.NID()));
            packet.SetDataText(ecdh.GetPublicKey());
        }
        packet.ClearData2();
    } catch (const std::exception& e) {
        Debug(log, "NegotiateTransport", e);
        ok = false;
        packet.SetErrorReply(e.what());
    }
    // A separate try, so that the error reply built above is sent as well. The drop comes after
    // it, since a graceful close lets queued frames out first.
    try {
        SendReply(context, packet);
    } catch (const std::exception& e) {
        Debug(log, "NegotiateTransport", e);
        ok = false;
    }
    if (!ok) {
        DropConnection(context, false, log);
    }
    return ok;
}

bool ExchangeKey(TCVContext& context, TCSDataPacket& packet, ServerLog* log) {
    SecureString secret;
    bool ok = true;
    try {
        if (packet.dwTextSize() > kMaxHandshakeText || packet.dwDataSize2() != 0) {
            RaiseOSError(kErrBadLength);
        }
        if (packet.dwDataSize() > kMaxPeerKeySize) {
            RaiseOSError(kTypeSizeTooBig);
        }
        TECDH& ecdh = context.KeyAgreement();
        ecdh.SetPeerKey(packet.GetDataText());
        secret = ecdh.GetCommonSecret();
        context.EndKeyAgreement();
        packet.SetText("OK");
        packet.ClearData();
        packet.ClearData2();
    } catch (const std::exception& e) {
        Debug(log, "ExchangeKey", e);
        ok = false;
        // A failed exchange is final too: the key pair is not kept for another attempt.
        context.EndKeyAgreement();
        packet.SetErrorReply(e.what());
    }
    try {
        SendReply(context, packet);
    } catch (const std::exception& e) {
        Debug(log, "ExchangeKey", e);
        ok = false;
    }
    if (ok) {
        // Installed only after the reply is queued. Any earlier, SendReply would encode the "OK"
        // under a key the client does not use yet.
        context.SetTransportKey(DeriveFileKey(std::string_view(secret.data(), secret.size()),
                                              nullptr, kdfLMD, "", 4096));
    } else {
        DropConnection(context, false, log);
    }
    return ok;
}

void DropConnection(TCVContext& context, bool closeDatabase, ServerLog* log) noexcept {
    // Held from the start because the notice needs the ID before TakeClient unbinds the account.
    std::shared_ptr<SessionAccount> client = context.Client();
    try {
        if (closeDatabase) {
            TCSDataPacket notice;
            if (client) {
                notice.dwRequestType = rqDisconnectUser;
                notice.SetText(client->ID());
            }
            SendReply(context, notice);
        }
        if (context.Channel() != nullptr) {
            context.Channel()->CloseGracefully();
        }
    } catch (const std::exception& e) {
        Debug(log, "DropConnection", e);
    }
    // Kept apart from the notice and close, so the account is released even if they raise.
    // TakeClient swaps it out under the lock, so when two threads drop the connection at once,
    // only one gets the account and calls Disconnected.
    try {
        if (auto taken = context.TakeClient()) {
            taken->Disconnected();
        }
    } catch (const std::exception& e) {
        Debug(log, "DropConnection", e);
    }
    // Comes last because the notice above must still be encoded under the key in use.
    context.ResetTransportKey();
}

}  // namespace cv
