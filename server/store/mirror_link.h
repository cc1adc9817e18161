#pragma once
// The principal's side of mirroring: a TLS client of the mirror server that
// signs in as the mirror account, asks for the mirror's list of files and
// pushes every file or folder that is newer on this side.
//
// The link has one owner at a time: a mutex guards it, the push cycle runs
// on a timer's worker thread, and a settings change waits for the running
// cycle before it closes and opens the link again.
//
// The mirror's certificate is pinned on first use: the SHA-256 fingerprint
// of the first certificate that completed a sign-in is kept in the settings,
// and a different certificate ends the connection before anything is sent.
// Saving the mirror settings again clears the pin.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

class ServerLog;
class TextStore;
class TServerData;
class TSyncFileContainer;
struct ServerState;
struct TServerSettings;
struct TCSDataPacket;

inline constexpr int kMirroringOff = 0;
inline constexpr int kMirroringPrincipal = 1;
inline constexpr int kMirroringMirror = 2;

// The localised text of a role.
std::string GetMirrorRoleText(const TextStore& texts, int role);

// The lowercase hexadecimal SHA-256 of a certificate's DER form.
std::string CertificateSha256Hex(std::span<const std::uint8_t> der);

class TMirrorLink {
  public:
    // Everything given must outlive the object. The status text goes to
    // state.mirrorStatus.
    TMirrorLink(TServerSettings& settings, TServerData& data, const TextStore& texts,
                ServerLog& log, ServerState& state);
    ~TMirrorLink();
    TMirrorLink(const TMirrorLink&) = delete;
    TMirrorLink& operator=(const TMirrorLink&) = delete;

    // (Re)starts mirroring after start-up or a settings change: closes the
    // link and, on a principal, connects and asks the mirror's status. Waits
    // for a running cycle. Never raises; a failure is logged and the next
    // cycle tries again.
    void InitMirror() noexcept;
    // What the mirror timer runs on its worker: connect when needed, then
    // push. Never raises; a failure is logged.
    void TimerCycle() noexcept;
    // Closes the link (server stop). Waits for a running cycle.
    void Close() noexcept;

    // The status text now.
    std::string Status() const;
    // The role the mirror reported; 0 before it answered.
    int RemoteRole() const noexcept { return remoteRole_.load(); }

  private:
    struct Connection;

    // These run with mutex_ held and raise on failure.
    void ConnectToMirror();
    void GetMirrorStatus();
    void SyncWithMirror();
    struct PushResult {
        // Objects the mirror refused this cycle.
        std::size_t pending = 0;
        // The text of the last refusal.
        std::string refusal;
    };
    PushResult PushChangesToMirror(TSyncFileContainer& own);
    void SendToMirror(TCSDataPacket& packet);
    void ReadMirrorReply(std::uint32_t request);
    void HandleMirrorReply(std::uint32_t request, TCSDataPacket& reply);
    void OpenConnection();
    void CheckPinnedCertificate();
    void PinCertificate();
    void Disconnect() noexcept;
    bool Connected() const noexcept;

    // Once per start: loads each database not loaded whose journal file is
    // there, so that records answered before a kill are folded into its file
    // by the next save and pushed with it, without waiting for a reader.
    void LoadJournalledDatabases() noexcept;
    // The loaded databases holding changes their files lack: changes the
    // mirror has not got.
    std::size_t UnsavedDatabases() const noexcept;

    void SetStatus(std::string_view line, std::string_view message = {});
    std::string RoleText() const;

    TServerSettings& settings_;
    TServerData& data_;
    const TextStore& texts_;
    ServerLog& log_;
    ServerState& state_;

    // Guards everything below: the link, its key and the remote list.
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    TKey256 transportKey_{};
    // The fingerprint of the certificate the connection presented.
    std::string peerFingerprint_;
    std::unique_ptr<TSyncFileContainer> remoteList_;
    std::atomic<int> remoteRole_{0};
    std::atomic<bool> syncWithMirror_{false};
    bool serverResult_ = false;
    std::uint32_t lastServerResult_ = 0;
    std::string lastServerResponse_;
    // Refusals already written to the event log.
    std::set<std::string> loggedRefusals_;
    bool journalsLoaded_ = false;
};

}  // namespace cv
