#include "server/core/cv_context.h"

#include <charconv>
#include <utility>

#include "common/passfile/builtin_keys.h"
#include "common/passfile/kdf.h"
#include "common/passfile/request_codes.h"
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
    const std::lock_guard lock(mutex_);
    signedIn_ = client != nullptr;
    client_ = std::move(client);
    clientType_ = clientType;
    userName_ = std::move(userName);
}

std::shared_ptr<SessionAccount> TCVContext::TakeClient() {
    const std::lock_guard lock(mutex_);
    signedIn_ = false;
    return std::exchange(client_, nullptr);
}

std::uint32_t TCVContext::FClientType() const {
    const std::lock_guard lock(mutex_);
    return clientType_;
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
    packet.SaveToStream(stream, context.TransportKey(), SendMode(packet));
    packet.Finalize();
    const auto bytes = stream.Bytes();
    if (!context.SendStream(SecureBytes(bytes.begin(), bytes.end()))) {
        throw Exception("The connection is closed.");
    }
}

bool NegotiateTransport(TCVContext& context, TCSDataPacket& packet, const TextStore& texts,
                        ServerLog* log) {
    bool ok = true;
    try {
        if (packet.dwTextSize() > kMaxHandshakeText || packet.dwDataSize() != 0 ||
            packet.dwDataSize2() != 0) {
            RaiseOSError(24);
        }
        context.FTransportMode = DecimalOrZero(packet.GetText());
        if (context.FTransportMode == 0) {
            throw Exception(texts.Text("IDS_210"));
        }
        if ((context.FTransportMode & 2) != 0) {
            if (!context.FECDH) {
                throw Exception("AContext.FECDH not initilaized.");
            }
            packet.SetText(std::to_string(context.FECDH->NID()));
            packet.SetDataText(context.FECDH->GetPublicKey());
        }
        packet.ClearData2();
    } catch (const std::exception& e) {
        Debug(log, "NegotiateTransport", e);
        ok = false;
        packet.dwResult = rcError;
        packet.SetText(e.what());
        packet.ClearData();
        packet.ClearData2();
    }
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
            RaiseOSError(24);
        }
        if (packet.dwDataSize() > kMaxPeerKeySize) {
            RaiseOSError(kTypeSizeTooBig);
        }
        if (!context.FECDH) {
            throw Exception("AContext.FECDH not initilaized.");
        }
        context.FECDH->SetPeerKey(packet.GetDataText());
        secret = context.FECDH->GetCommonSecret();
        context.FECDH.reset();
        packet.SetText("OK");
        packet.ClearData();
        packet.ClearData2();
    } catch (const std::exception& e) {
        Debug(log, "ExchangeKey", e);
        ok = false;
        context.FECDH.reset();
        packet.dwResult = rcError;
        packet.SetText(e.what());
        packet.ClearData();
        packet.ClearData2();
    }
    try {
        SendReply(context, packet);
    } catch (const std::exception& e) {
        Debug(log, "ExchangeKey", e);
        ok = false;
    }
    if (ok) {
        context.SetTransportKey(DeriveFileKey(std::string_view(secret.data(), secret.size()),
                                              nullptr, kdfLMD, "", 4096));
    } else {
        DropConnection(context, false, log);
    }
    return ok;
}

void DropConnection(TCVContext& context, bool closeDatabase, ServerLog* log) noexcept {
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
    try {
        if (auto taken = context.TakeClient()) {
            taken->Disconnected();
        }
    } catch (const std::exception& e) {
        Debug(log, "DropConnection", e);
    }
    context.ResetTransportKey();
}

}  // namespace cv
