/*
 * Turns the blocks of negotiation, sign-in and mirror replies into values. The transport pair
 * works in order: the agreement ReadTransportOffer returns is the one DeriveTransportKey takes,
 * and both report failure under the same text key. Numbers read through DecimalOr0 fall back to 0,
 * whereas a missing mirror setting raises.
 */
#include "console/client/reply_readers.h"

#include "common/passfile/kdf.h"
#include "common/wire/mirror_settings.h"
#include "common/wire/packet.h"
#include "console/client/client_texts.h"
#include "console/client/reply_dispatcher.h"
#include "platform/error_codes.h"
#include "platform/numformat.h"
#include "platform/syserror.h"

namespace cv {

std::int32_t DecimalOr0(std::string_view text) {
    std::int64_t number = 0;
    // Parsed in 64 bits so that the range is checked before narrowing: 2147483647 is kept,
    // 2147483648 becomes 0.
    if (!TryStrToInt64(text, number) || number < INT32_MIN || number > INT32_MAX) {
        return 0;
    }
    return static_cast<std::int32_t>(number);
}

std::unique_ptr<TECDH> ReadTransportOffer(const TCSDataPacket& reply) {
    try {
        auto agreement = std::make_unique<TECDH>();
        // A curve of 0, which is also what unreadable text gives, leaves the curve TECDH starts
        // with.
        if (const int nid = DecimalOr0(reply.GetText()); nid != 0) {
            agreement->SetNID(nid);
        }
        agreement->Initialize();
        agreement->SetPeerKey(reply.GetDataText());
        return agreement;
    } catch (const std::exception& e) {
        throw Exception(ClientText(kSharedKeyError) + "\r\n" + e.what());
    }
}

TKey256 DeriveTransportKey(TECDH& agreement) {
    try {
        const SecureString secret = agreement.GetCommonSecret();
        return DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "",
                             4096);
    } catch (const std::exception& e) {
        throw Exception(ClientText(kSharedKeyError) + "\r\n" + e.what());
    }
}

SignedInAccount ReadSignedInAccount(const TCSDataPacket& reply) {
    return {reply.GetText(), static_cast<std::uint32_t>(DecimalOr0(reply.GetDataText()))};
}

void ReadMirrorSettings(const TCSDataPacket& reply, MirrorSettingsValues& values) {
    // Set before the decode, so the status is kept even when the settings cannot be read.
    values.mirrorStatus = reply.GetText();
    const MirrorSettings read = DecodeMirrorSettings(reply.GetDataText());
    // The server writes every member; one missing ends the read there.
    const auto take = [](auto& into, const auto& member) {
        if (!member) {
            RaiseOSError(kErrInvalidParameter);
        }
        into = *member;
    };
    // The order shows on failure: without principalPort, the role and principal address are
    // already new and the mirror fields still old.
    take(values.mirrorRole, read.mirrorRole);
    take(values.principalAddress, read.principalAddress);
    take(values.principalPort, read.principalPort);
    take(values.mirrorAddress, read.mirrorAddress);
    take(values.mirrorPort, read.mirrorPort);
}

}  // namespace cv
