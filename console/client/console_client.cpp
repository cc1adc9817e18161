#include "console/client/console_client.h"

#include <algorithm>
#include <array>
#include <thread>

#include "common/passfile/builtin_keys.h"
#include "common/wire/client_description.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/reply_loaders.h"
#include "console/client/reply_readers.h"
#include "console/client/sign_in_requests.h"
#include "platform/stream.h"

namespace cv {

namespace {

// Clears a flag however the scope ends.
struct FlagScope {
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    bool& flag_;
};

// The body of a frame is read in pieces, so a length that promises more
// than the server sends costs no more memory than what arrived.
constexpr std::size_t kReadPiece = 0x10000;

}  // namespace

ConsoleSession::ConsoleSession() : transportKey(BuiltinKey()) {}
ConsoleSession::~ConsoleSession() = default;

void ConsoleSession::SignedIn(const SignedInAccount& account) {
    myId = account.id;
    SetRoles(account.roles);
}

void ConsoleSession::SetRoles(std::uint32_t roles) noexcept {
    myRoles = roles;
    isAdmin = (roles & (srSuperAdmin | srServerAdmin)) != 0;
    isDBAdmin = (roles & srDBAdmin) != 0;
    isUserAdmin = (roles & srUserAdmin) != 0;
    isADOperator = (roles & srADOperator) != 0;
    isLogReader = (roles & srLogReader) != 0;
    isGroupAdmin = (roles & srGroupAdmin) != 0;
}

ConsoleClient::ConsoleClient(ConsoleSession& session, ViewSink& views, IdleHook& idle,
                             const Clock& clock, TransportLimits limits)
    : session_(session),
      views_(views),
      transport_(idle, limits),
      dispatcher_(session, views, clock) {}

void ConsoleClient::Connect(std::string_view host, std::uint16_t port, const TrustSettings& trust,
                            CertificatePrompt& prompt) {
    if (transferring_) {
        throw ERequestBusy();
    }
    ForceDisconnect();
    session_.transportKey = BuiltinKey();
    peer_ = std::string(host) + ":" + std::to_string(port);
    session_.connectedPort = port;
    transport_.Connect(host, port, trust, prompt);
    TCSDataPacket offer;
    try {
        offer = Request(rqNegotiateTransport, "2");
    } catch (const EAbort&) {
        if (session_.abortRequested) {
            throw;
        }
        throw ETransportError(ClientText("ClientNoNegotiation"), TransportFailure::NotServer);
    }
    if (offer.dwRequestType != rqNegotiateTransport) {
        throw Exception(ClientText(kSharedKeyError) + "\r\n" + ClientText("ClientNoKeyAgreement"));
    }
    const std::unique_ptr<TECDH> agreement = ReadTransportOffer(offer);
    const TCSDataPacket accepted = Request(rqExchangeKey, {}, agreement->GetPublicKey());
    if (accepted.dwRequestType == rqExchangeKey && accepted.dwResult == rcOK) {
        session_.transportKey = DeriveTransportKey(*agreement);
    }
}

void ConsoleClient::SignIn(std::string_view user, std::string_view password) {
    session_.SignedIn(PasswordSignIn(
        *this,
        EncodeClientDescription({.version = "18.0.0", .platform = "console", .description = {}}),
        user, password));
    session_.loggedIn = true;
    GetAllInfo();
}

void ConsoleClient::SendDataPacket(TCSDataPacket& packet) {
    if (transferring_ || awaitingReply_) {
        // A request issued while another waits would read that one's reply.
        throw ERequestBusy();
    }
    if (session_.terminating || !transport_.IsOpen()) {
        packet.Finalize();
        throw EAbort();
    }
    const FlagScope transfer(transferring_);
    MemoryStream frame;
    try {
        packet.SaveToStream(frame, session_.transportKey, SendMode(packet));
    } catch (...) {
        packet.Finalize();
        throw;
    }
    pendingRequest_ = packet.dwRequestType;
    packet.Finalize();
    awaitingReply_ = true;
    try {
        transport_.Write(frame.Bytes());
    } catch (const ETransportTimeout&) {
        awaitingReply_ = false;
        LoseConnection();
        throw;
    } catch (const ETransportError&) {
        awaitingReply_ = false;
        Abandon();
    } catch (...) {
        // Cancelled from the idle hook: the transport has closed already.
        awaitingReply_ = false;
        ForceDisconnect();
        throw;
    }
    // A short pause after every request, so that a batch of requests does
    // not flood the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ConsoleClient::ReadReply(TCSDataPacket& packet) {
    std::array<std::uint8_t, 8> header{};
    transport_.Read(header);
    const std::uint32_t length = CheckFrameHeader(header, kConsoleFrameLimits);
    MemoryStream body;
    SecureBytes piece(std::min<std::size_t>(length - 8, kReadPiece));
    for (std::size_t left = length - 8; left > 0;) {
        const auto part = std::span(piece).first(std::min(left, piece.size()));
        transport_.Read(part);
        body.WriteBuffer(part);
        left -= part.size();
    }
    body.SetPosition(0);
    packet.LoadFromStream(body, session_.transportKey, kConsoleFrameLimits.maxBodySize);
}

TCSDataPacket ConsoleClient::GetServerResponse() {
    if (transferring_) {
        throw ERequestBusy();
    }
    TCSDataPacket packet;
    {
        const FlagScope transfer(transferring_);
        if (session_.terminating || !transport_.IsOpen() || !awaitingReply_) {
            awaitingReply_ = false;
            throw EAbort();
        }
        try {
            ReadReply(packet);
            // The server names the user it is about to disconnect before it
            // closes the connection on its own accord.
            while (packet.dwRequestType == rqDisconnectUser &&
                   pendingRequest_ != rqDisconnectUser) {
                packet.Finalize();
                ReadReply(packet);
            }
        } catch (const ETransportTimeout&) {
            // A stalled server is worth saying so; the connection is gone.
            awaitingReply_ = false;
            LoseConnection();
            throw;
        } catch (const std::exception&) {
            // A frame that cannot be read leaves the stream at an unknown
            // place: the connection ends and so does the action, without a
            // message.
            awaitingReply_ = false;
            Abandon();
        }
        awaitingReply_ = false;
        dispatcher_.ProcessDataPacket(packet);
    }
    return packet;
}

TCSDataPacket ConsoleClient::Request(TCSDataPacket& packet) {
    SendDataPacket(packet);
    return GetServerResponse();
}

TCSDataPacket ConsoleClient::Request(std::uint32_t code, std::string_view text,
                                     std::string_view data, std::string_view data2) {
    TCSDataPacket packet;
    packet.dwRequestType = code;
    packet.SetText(text);
    packet.SetDataText(data);
    packet.SetData2Text(data2);
    return Request(packet);
}

void ConsoleClient::SendRefresh(int section) {
    if (section == session_.needRefresh) {
        session_.needRefresh = -1;
    }
    if (session_.terminating) {
        throw EAbort();
    }
    TCSDataPacket packet;
    switch (section) {
        case nsDatabases:
            packet.dwRequestType = rqGetDatabases;
            break;
        case nsUsers:
            packet.dwRequestType = rqGetUsers;
            break;
        case nsGroups:
            // The groups' members are derived from the users of the same moment.
            Request(rqGetUsers);
            packet.dwRequestType = rqGetGroups;
            break;
        case nsLog:
            packet.dwRequestType = rqGetLogFileName;
            break;
        case nsAlerts:
            packet.dwRequestType = rqGetAlerts;
            break;
        case nsPermissions: {
            packet.dwRequestType = rqGetDatabaseTree;
            if (!session_.selectedDatabaseId.empty()) {
                packet.SetText(session_.selectedDatabaseId);
                const auto key = session_.openDatabases.find(session_.selectedDatabaseId);
                if (key != session_.openDatabases.end()) {
                    // The packet wipes its blocks when it is finalised.
                    packet.lpData.assign(key->second.begin(), key->second.end());
                }
            }
            break;
        }
        case nsReports:
            packet.dwRequestType = rqGetAllInfo;
            break;
        default:
            packet.dwRequestType = rqGetServerStatus;
            break;
    }
    Request(packet);
}

void ConsoleClient::GetAllInfo() {
    Request(rqGetAllInfo);
    views_.BuildNavigation();
}

ObjectKinds ReadableKinds(const ConsoleSession& session) noexcept {
    using namespace object_kind;
    if (!session.loggedIn) {
        return 0;
    }
    // As the server's request table gates the list requests.
    ObjectKinds kinds = kServer;
    if (session.isAdmin || session.isDBAdmin || session.isUserAdmin || session.isGroupAdmin) {
        kinds |= kUsers | kGroups;
    }
    if (session.isAdmin || session.isDBAdmin) {
        kinds |= kDatabases | kPermissions;
    }
    if (session.isAdmin) {
        kinds |= kAlerts | kPolicies;
    }
    return kinds;
}

ObjectKinds KindsShownBy(ConsoleView view) noexcept {
    using namespace object_kind;
    switch (view) {
        case ConsoleView::Databases:
            return kDatabases;
        case ConsoleView::Users:
            return kUsers;
        case ConsoleView::Groups:
            return kUsers | kGroups;
        case ConsoleView::Alerts:
            return kAlerts;
        case ConsoleView::Permissions:
            return kPermissions;
        case ConsoleView::Dashboard:
            return kServer;
        case ConsoleView::Log:
        case ConsoleView::Reports:
            break;
    }
    return 0;
}

std::chrono::steady_clock::time_point ListsReadAt(const ConsoleSession& session,
                                                  ObjectKinds kinds) noexcept {
    auto oldest = std::chrono::steady_clock::now();
    for (std::size_t bit = 0; bit < session.listReadAt.size(); ++bit) {
        if ((kinds & (1U << bit)) != 0) {
            oldest = std::min(oldest, session.listReadAt[bit]);
        }
    }
    return oldest;
}

void ConsoleClient::ReadAgain(ObjectKinds kinds, bool permissionsShown) {
    session_.staleKinds |= kinds;
    FollowChanges(permissionsShown);
}

void ConsoleClient::FollowChanges(bool permissionsShown) {
    using namespace object_kind;
    if (!session_.loggedIn || transferring_ || awaitingReply_ || session_.refreshTag != 0) {
        return;
    }
    // Taken before the first reload: a reload that fails is not retried
    // after every later action. A list this account may not read is not
    // asked for.
    const ObjectKinds stale = session_.staleKinds & ReadableKinds(session_);
    session_.staleKinds = 0;
    if ((stale & kGroups) != 0) {
        // With the users first: the groups' members are derived from them.
        SendRefresh(nsGroups);
    } else if ((stale & kUsers) != 0) {
        SendRefresh(nsUsers);
    }
    if ((stale & kDatabases) != 0) {
        SendRefresh(nsDatabases);
    }
    if ((stale & kAlerts) != 0) {
        SendRefresh(nsAlerts);
    }
    if ((stale & kPolicies) != 0) {
        Request(rqGetPolicies);
    }
    if ((stale & kServer) != 0) {
        SendRefresh(nsDashboard);
    }
    // After the databases: a database deleted meanwhile has no tree to ask
    // for, and one with a password of its own none without its key.
    const auto shown = session_.databases.FindByID(session_.selectedDatabaseId);
    if ((stale & kPermissions) != 0 && permissionsShown && shown != nullptr &&
        (shown->KeyType() != 1 || session_.openDatabases.contains(shown->ID()))) {
        SendRefresh(nsPermissions);
    }
}

void ConsoleClient::SendWithoutReply(TCSDataPacket& packet) {
    SendDataPacket(packet);
    awaitingReply_ = false;
}

bool ConsoleClient::CheckConnection() {
    if (transferring_ || awaitingReply_ || !session_.loggedIn) {
        return true;
    }
    if (!transport_.Poll()) {
        LoseConnection();
        return false;
    }
    if (transport_.Buffered() == 0) {
        return true;
    }
    // Something the server sent unasked: only its notice of a disconnect is
    // expected here.
    TCSDataPacket packet;
    try {
        const FlagScope transfer(transferring_);
        ReadReply(packet);
    } catch (const std::exception&) {
        LoseConnection();
        return false;
    }
    if (packet.dwRequestType == rqDisconnectUser) {
        LoseConnection();
        return false;
    }
    return true;
}

void ConsoleClient::HandleDisconnected() {
    session_.loggedIn = false;
    views_.CancelModalDialogs();
    ClearAll(session_, views_);
    views_.RefreshStatus();
}

void ConsoleClient::ForceDisconnect() noexcept {
    try {
        const bool wasOpen = transport_.IsOpen();
        transport_.Close();
        awaitingReply_ = false;
        if (wasOpen || session_.loggedIn) {
            HandleDisconnected();
        }
    } catch (...) {
        // Leaving the session is never refused.
    }
}

void ConsoleClient::Disconnect() noexcept {
    session_.abortRequested = true;
    if (transferring_) {
        // Called from the idle hook: the wait in progress ends with a silent
        // abort, closes the connection and empties the model as it unwinds.
        transport_.Cancel();
        return;
    }
    ForceDisconnect();
}

void ConsoleClient::Cancel() noexcept {
    session_.abortRequested = true;
    transport_.Cancel();
}

void ConsoleClient::Abandon() {
    LoseConnection();
    throw EAbort();
}

void ConsoleClient::LoseConnection() noexcept {
    if (session_.loggedIn) {
        session_.connectionLost = true;
    }
    ForceDisconnect();
}

}  // namespace cv
