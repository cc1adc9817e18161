/*
 * Sends the server's administrative requests and keeps the session in step with what they change.
 * Session fields are written after Request returns, so a request that raises leaves the pause flag
 * and mirror facts as they were. Reading and changing the mirror settings share NoteMirrorReply,
 * which takes both from the server's reply. RestartServer differs from the rest in not waiting for
 * an answer.
 */
#include "console/client/server_requests.h"

#include "common/wire/mirror_settings.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"
#include "console/client/reply_readers.h"

namespace cv {

namespace {

// A mirror-settings reply renews the server facts the dashboard and the
// options dialog show.
MirrorSettingsValues NoteMirrorReply(ConsoleClient& client, const TCSDataPacket& reply) {
    ServerInfoValues& facts = client.Session().serverInfo;
    MirrorSettingsValues values;
    // Starts from the known role, so a reply that fails before its role is read writes the same
    // role back below.
    values.mirrorRole = facts.mirrorRole;
    try {
        ReadMirrorSettings(reply, values);
    } catch (...) {
        // The part that was read still counts: a reply lacking only mirrorPort renews the status
        // and role here, and the caller gets the exception instead of the values.
        facts.mirrorStatus = values.mirrorStatus;
        facts.mirrorRole = values.mirrorRole;
        throw;
    }
    facts.mirrorStatus = values.mirrorStatus;
    facts.mirrorRole = values.mirrorRole;
    return values;
}

// The view owns nothing, so the bytes must outlive the request made with it.
std::string_view Bytes(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string ServerQuery(ConsoleClient& client) {
    return client.Request(rqServerQuery).GetDataText();
}

void PauseServer(ConsoleClient& client) {
    client.Request(rqPauseServer);
    client.Session().paused = true;
}

void ContinueServer(ConsoleClient& client) {
    client.Request(rqContinueServer);
    client.Session().paused = false;
}

void ShutdownServer(ConsoleClient& client) {
    client.Request(rqShutdownServer);
}

void RestartServer(ConsoleClient& client) {
    TCSDataPacket packet;
    packet.dwRequestType = rqRestartServer;
    client.SendWithoutReply(packet);
}

void SetServerOptions(ConsoleClient& client, std::string_view optionsXml) {
    client.Request(rqSetServerOptions, {}, optionsXml);
}

MirrorSettingsValues GetMirrorSettings(ConsoleClient& client) {
    return NoteMirrorReply(client, client.Request(rqGetMirrorSettings));
}

MirrorSettingsValues SetMirrorSettings(ConsoleClient& client, const MirrorSettingsValues& values) {
    // The result is what the server answered, which need not equal the values passed in.
    return NoteMirrorReply(client,
                           client.Request(rqSetMirrorSettings, {}, MirrorSettingsJson(values)));
}

std::string MirrorSettingsJson(const MirrorSettingsValues& mirror) {
    // The status is not sent; it only comes back, as the text of a reply.
    return EncodeMirrorSettings({.mirrorRole = mirror.mirrorRole,
                                 .principalAddress = mirror.principalAddress,
                                 .principalPort = mirror.principalPort,
                                 .mirrorAddress = mirror.mirrorAddress,
                                 .mirrorPort = mirror.mirrorPort});
}

void SetDefaultPolicy(ConsoleClient& client, std::string_view policyXml) {
    client.Request(rqSetDefaultPolicy, {}, policyXml);
}

SecureBytes GetLocalPolicyAdmin(ConsoleClient& client, std::string_view accountSid) {
    TCSDataPacket reply = client.Request(rqGetLocalPolicyAdmin, accountSid);
    // A member of a local is not moved implicitly on return; std::move hands over the block
    // instead of copying it.
    return std::move(reply.lpData);
}

void SetLocalPolicy(ConsoleClient& client, std::span<const std::uint8_t> container) {
    client.Request(rqSetLocalPolicy, {}, Bytes(container));
}

}  // namespace cv
