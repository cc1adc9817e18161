#pragma once
// The console's request loop: one request, then exactly one reply, on the
// session's single connection. A transfer waits with the idle hook pumping
// the window; while it runs, a second request fails at once instead of
// reading the first one's reply. A reply that cannot be read ends the
// connection and the action silently (EAbort); a refused reply raises the
// server's text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/client/client_texts.h"
#include "console/client/console_session.h"
#include "console/client/reply_dispatcher.h"
#include "console/client/tls_transport.h"
#include "console/client/view_sink.h"

namespace cv {

struct TCSDataPacket;

// A request started while another one waits for its reply.
class ERequestBusy : public Exception {
  public:
    ERequestBusy() : Exception(ClientText("ClientRequestBusy")) {}
};

// The lists the signed-in account may read, as the server gates them.
ObjectKinds ReadableKinds(const ConsoleSession& session) noexcept;
// The lists a view shows (the groups view shows the users as members).
ObjectKinds KindsShownBy(ConsoleView view) noexcept;
// When the oldest of the kinds' lists was last read; the clock's epoch for
// a list never read, and now for no kinds.
std::chrono::steady_clock::time_point ListsReadAt(const ConsoleSession& session,
                                                  ObjectKinds kinds) noexcept;

class ConsoleClient {
  public:
    ConsoleClient(ConsoleSession& session, ViewSink& views, IdleHook& idle, const Clock& clock,
                  TransportLimits limits = {});

    // TLS, then the transport negotiation and the key exchange.
    void Connect(std::string_view host, std::uint16_t port, const TrustSettings& trust,
                 CertificatePrompt& prompt);
    // Signs in with an account name and password and loads everything.
    void SignIn(std::string_view user, std::string_view password);

    // Encodes and writes one request (compressed above the size threshold);
    // the packet is empty afterwards.
    void SendDataPacket(TCSDataPacket& packet);
    // Writes a request whose reply is not read (the server goes away after
    // it); whatever still arrives is read by the connection check.
    void SendWithoutReply(TCSDataPacket& packet);
    // Reads exactly one reply, runs the steps every reply shares (result
    // codes, second-factor bookkeeping, list loads, the reload it asks for)
    // and hands the reply back; a refused reply raises instead.
    TCSDataPacket GetServerResponse();
    // Both, for a packet filled by the caller. The typed calls of
    // server_requests.h and its siblings are built on these.
    TCSDataPacket Request(TCSDataPacket& packet);
    // A request with the given blocks.
    TCSDataPacket Request(std::uint32_t code, std::string_view text = {},
                          std::string_view data = {}, std::string_view data2 = {});

    // Reloads the list of one navigation section.
    void SendRefresh(int section);
    // Loads everything after sign-in.
    void GetAllInfo();
    // The one road by which lists are read again: every list this console
    // changed on the server and has not read since (the session's
    // staleKinds, marked as the request table says: object_changes.h), each
    // once, so that the views showing them follow; the selected database's tree only
    // when its view is open; no list the account may not read. Nothing is
    // sent while signed out, during a transfer or a batch.
    void FollowChanges(bool permissionsShown);
    // The same road for lists that went stale elsewhere (another console,
    // a timed re-read of the view shown): the kinds count as stale, then
    // FollowChanges reads them with the rest.
    void ReadAgain(ObjectKinds kinds, bool permissionsShown);

    // The connection timer's check: while no transfer runs and someone is
    // signed in, a closed connection signs out, and a message the server
    // sent unasked is handled. False when the session ended.
    bool CheckConnection();
    void HandleDisconnected();
    void ForceDisconnect() noexcept;
    // The disconnect action: batch loops stop, the connection closes.
    void Disconnect() noexcept;
    // The user's Cancel during a wait (from the idle hook): the connection
    // attempt or the request that waits ends with a silent abort, which
    // closes the connection; batch loops stop too.
    void Cancel() noexcept;

    bool Transferring() const noexcept { return transferring_; }
    // "host:port" of the last connection attempt.
    const std::string& Peer() const noexcept { return peer_; }
    ConsoleSession& Session() noexcept { return session_; }
    TlsTransport& Transport() noexcept { return transport_; }
    ReplyDispatcher& Dispatcher() noexcept { return dispatcher_; }

  private:
    void ReadReply(TCSDataPacket& packet);
    // The bytes of one frame, as the packet codec reads them.
    void Abandon();
    // The connection failed under the session: it ends, and a signed-in
    // session is marked as lost.
    void LoseConnection() noexcept;

    ConsoleSession& session_;
    ViewSink& views_;
    TlsTransport transport_;
    ReplyDispatcher dispatcher_;
    bool transferring_ = false;
    bool awaitingReply_ = false;
    std::uint32_t pendingRequest_ = 0;
    std::string peer_;
};

}  // namespace cv
