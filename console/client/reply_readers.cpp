#include "console/client/reply_readers.h"

#include <nlohmann/json.hpp>

#include "common/passfile/kdf.h"
#include "common/passfile/outside_json.h"
#include "common/wire/packet.h"
#include "console/client/reply_dispatcher.h"
#include "platform/numformat.h"

namespace cv {

std::int32_t DecimalOr0(std::string_view text) {
    std::int64_t number = 0;
    if (!TryStrToInt64(text, number) || number < INT32_MIN || number > INT32_MAX) {
        return 0;
    }
    return static_cast<std::int32_t>(number);
}

std::unique_ptr<TECDH> ReadTransportOffer(const TCSDataPacket& reply) {
    try {
        auto agreement = std::make_unique<TECDH>();
        if (const int nid = DecimalOr0(reply.GetText()); nid != 0) {
            agreement->SetNID(nid);
        }
        agreement->Initialize();
        agreement->SetPeerKey(reply.GetDataText());
        return agreement;
    } catch (const std::exception& e) {
        throw Exception(std::string(kSharedKeyError) + "\r\n" + e.what());
    }
}

TKey256 DeriveTransportKey(TECDH& agreement) {
    try {
        const SecureString secret = agreement.GetCommonSecret();
        return DeriveFileKey(std::string_view(secret.data(), secret.size()), nullptr, kdfLMD, "",
                             4096);
    } catch (const std::exception& e) {
        throw Exception(std::string(kSharedKeyError) + "\r\n" + e.what());
    }
}

SignedInAccount ReadSignedInAccount(const TCSDataPacket& reply) {
    return {reply.GetText(), static_cast<std::uint32_t>(DecimalOr0(reply.GetDataText()))};
}

void ReadMirrorSettings(const TCSDataPacket& reply, MirrorSettingsValues& values) {
    values.mirrorStatus = reply.GetText();
    const nlohmann::json object = ParseOutsideJson(reply.GetDataText());
    // The server writes numbers as decimal text; either form is read.
    const auto number = [&](const char* name) {
        const nlohmann::json& value = object.at(name);
        return value.is_string() ? DecimalOr0(value.get<std::string>()) : value.get<std::int32_t>();
    };
    values.mirrorRole = number("mirror_role");
    values.principalAddress = object.at("principal_address").get<std::string>();
    values.principalPort = number("principal_port");
    values.mirrorAddress = object.at("mirror_address").get<std::string>();
    values.mirrorPort = number("mirror_port");
}

}  // namespace cv
