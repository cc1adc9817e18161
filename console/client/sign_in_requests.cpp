/*
 * Packs each sign-in attempt into one request packet, sends it through the client and reads the
 * account or the next token from the reply. The password and token sign-ins share one path and
 * differ in the request code and in what the second text names. Single sign-on is an exchange:
 * SspiSignIn once, then SspiContinue with each new client token until a step is finished. Nothing
 * is kept here between rounds, so the caller carries the exchange on.
 */
#include "console/client/sign_in_requests.h"

#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "console/client/console_client.h"

namespace cv {

namespace {

// The secret travels in the second data block, wiped with the packet.
SignedInAccount SignInWith(ConsoleClient& client, std::uint32_t request, std::string_view text,
                           std::string_view data, std::span<const char> secret) {
    TCSDataPacket packet;
    packet.dwRequestType = request;
    packet.SetText(text);
    packet.SetDataText(data);
    // Copies the secret; the caller's own buffer is left as it was.
    packet.lpData2.assign(secret.begin(), secret.end());
    return ReadSignedInAccount(client.Request(packet));
}

SspiStep SspiRound(ConsoleClient& client, TCSDataPacket& packet) {
    // The packet's request code tells the rounds apart, so both callers must set it before they
    // come here.
    const bool continuing = packet.dwRequestType == rqSspiContinueServerManager;
    const TCSDataPacket reply = client.Request(packet);
    SspiStep step;
    // The first round always expects another; a later one ends unless the
    // server asks to continue.
    if (continuing && reply.dwResult != rcSspiContinue) {
        step.finished = true;
        step.account = ReadSignedInAccount(reply);
    } else {
        // finished stays false and account stays empty, so the caller should look at finished
        // before it uses either result.
        step.serverToken = reply.lpData;
    }
    return step;
}

}  // namespace

SignedInAccount PasswordSignIn(ConsoleClient& client, std::string_view clientInfo,
                               std::string_view user, std::span<const char> password) {
    return SignInWith(client, rqLoginServerManager, clientInfo, user, password);
}

SignedInAccount EntraSignIn(ConsoleClient& client, std::string_view clientInfo,
                            std::string_view userId, std::span<const char> token) {
    return SignInWith(client, rqAzureLoginServerManager, clientInfo, userId, token);
}

SignedInAccount OidcSignIn(ConsoleClient& client, std::string_view clientInfo,
                           std::string_view providerId, std::span<const char> token) {
    return SignInWith(client, rqOidcLoginServerManager, clientInfo, providerId, token);
}

SspiStep SspiSignIn(ConsoleClient& client, std::string_view logonName, SecureBytes clientToken) {
    TCSDataPacket packet;
    packet.dwRequestType = rqSspiLoginServerManager;
    // The name goes into the second block because the first one carries the token.
    packet.SetData2Text(logonName);
    packet.lpData = std::move(clientToken);
    return SspiRound(client, packet);
}

SspiStep SspiContinue(ConsoleClient& client, std::string_view clientInfo, SecureBytes clientToken) {
    TCSDataPacket packet;
    packet.dwRequestType = rqSspiContinueServerManager;
    packet.SetText(clientInfo);
    packet.lpData = std::move(clientToken);
    return SspiRound(client, packet);
}

void GetSignInProviders(ConsoleClient& client) {
    client.Request(rqGetOidcProviders);
}

}  // namespace cv
