#pragma once
// Readers of single replies: each turns the blocks of one reply into the
// values its typed call returns. They keep no state and touch no session,
// so the request loop, the typed calls and their tests share them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/model/ecdh.h"
#include "console/client/console_session.h"
#include "platform/secure.h"

namespace cv {

struct TCSDataPacket;

// The account a sign-in reply names: its id and its roles.
struct SignedInAccount {
    std::string id;
    std::uint32_t roles = 0;
};

// A decimal number as the server writes it; 0 when unreadable or out of
// the 32-bit range.
std::int32_t DecimalOr0(std::string_view text);

// The server's half of the key agreement from the negotiation reply (text:
// the curve, data: its public key); the shared-key error text when unusable.
std::unique_ptr<TECDH> ReadTransportOffer(const TCSDataPacket& reply);
// The transport key both sides derive once the exchange was accepted.
TKey256 DeriveTransportKey(TECDH& agreement);

// Text: the account's id; data: its roles as a decimal number.
SignedInAccount ReadSignedInAccount(const TCSDataPacket& reply);

// Text: the mirroring status; data: the mirror-settings JSON, numbers as
// numbers or decimal text. Fills the values in the JSON's order; a missing
// member raises and keeps the members read before it.
void ReadMirrorSettings(const TCSDataPacket& reply, MirrorSettingsValues& values);

}  // namespace cv
