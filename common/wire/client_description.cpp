/*
 * Writes and reads what a client says about itself at sign-in, alone or together with its second
 * factor, and the short answer on trust. Both forms share the key names and ClientMembers, so a
 * client's members are read by the same rules in either. Reading is lenient: a member of an odd
 * kind gives its JSON text, an empty value or false, and does not fail the whole. Where token and
 * code are involved, the document's strings are overwritten in place once their contents have been
 * copied out.
 */
#include "common/wire/client_description.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>

#include "common/passfile/outside_json.h"
#include "common/passfile/utils.h"
#include "platform/numformat.h"
#include "platform/text.h"

namespace cv {
namespace {

constexpr const char* kClientVersionKey = "version";
constexpr const char* kClientPlatformKey = "platform";
constexpr const char* kClientDescriptionKey = "description";
constexpr const char* kTokenKey = "token";
constexpr const char* kCodeKey = "code";
constexpr const char* kTrustKey = "trust";

// Both the trust asked for and the trust offered are spelled so.
constexpr const char* kTrusted = "-1";
constexpr const char* kNotTrusted = "0";

// Only a missing key gives no value. A number 12 is kept as "12", and a null is present and kept
// as "null".
std::optional<std::string> ClientMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return std::nullopt;
    }
    return found->is_string() ? found->get<std::string>() : found->dump();
}

ClientDescription ClientMembers(const nlohmann::json& object) {
    return ClientDescription{.version = ClientMember(object, kClientVersionKey),
                             .platform = ClientMember(object, kClientPlatformKey),
                             .description = ClientMember(object, kClientDescriptionKey)};
}

// Read straight from the document's own string, which is wiped with it.
SecureString SecretMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return {};
    }
    if (found->is_string()) {
        const auto& text = found->get_ref<const std::string&>();
        return SecureString(text.begin(), text.end());
    }
    // An integer 123456 becomes "123456". JSON numbers have no leading zeros, so a code such as
    // 012345 has to arrive as a string to keep all its digits.
    if (found->is_number_integer()) {
        const std::string digits = found->dump();
        return SecureString(digits.begin(), digits.end());
    }
    return {};
}

// Takes true, a nonzero integer such as -1, or a text that VarAsBoolean reads as true. Other
// kinds, a fraction such as 1.0 among them, mean no trust.
bool FlagMember(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return false;
    }
    if (found->is_boolean()) {
        return found->get<bool>();
    }
    if (found->is_number_integer()) {
        return found->get<std::int64_t>() != 0;
    }
    if (found->is_string()) {
        // A text that cannot be read as a flag ends as no trust and does not break off the
        // sign-in.
        try {
            return VarAsBoolean(found->get_ref<const std::string&>(), false);
        } catch (const std::exception&) {
            return false;
        }
    }
    return false;
}

// A template because the writer uses an ordered document and the reader a plain one. It overwrites
// the bytes of the object's direct string members and leaves their lengths, so their contents are
// of no use afterwards.
template <class Json>
void WipeStrings(Json& object) noexcept {
    for (auto& item : object) {
        if (item.is_string()) {
            auto& text = item.template get_ref<std::string&>();
            SecureZero(text.data(), text.size());
        }
    }
}

}  // namespace

std::string EncodeClientDescription(const ClientDescription& client) {
    // Set to an object at once, since a default document is null and would be written as "null"
    // for a client without members.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    const auto member = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            object[key] = *value;
        }
    };
    member(kClientVersionKey, client.version);
    member(kClientPlatformKey, client.platform);
    member(kClientDescriptionKey, client.description);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ClientDescription DecodeClientDescription(std::string_view json) noexcept {
    // The function is noexcept, so an exception that left it would end the program. A document
    // that cannot be read counts as a client that said nothing about itself.
    try {
        const auto object = ParseOutsideJson(json);
        if (!object.is_object()) {
            return {};
        }
        return ClientMembers(object);
    } catch (const std::exception&) {
        return {};
    }
}

std::string ClientDescriptionText(const ClientDescription& client) {
    std::string text;
    // A flag, and not a test for empty text, decides on the separator: an empty version before the
    // platform "Linux" gives "/Linux", an absent one gives "Linux".
    bool first = true;
    for (const auto* member : {&client.version, &client.platform, &client.description}) {
        if (*member) {
            if (!first) {
                text += '/';
            }
            text += **member;
            first = false;
        }
    }
    return text;
}

SecureString EncodeSignInDetails(const SignInDetails& details) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[kTokenKey] = std::string(details.token.begin(), details.token.end());
    object[kCodeKey] = std::string(details.code.begin(), details.code.end());
    object[kTrustKey] = details.trust ? kTrusted : kNotTrusted;
    const auto member = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            object[key] = *value;
        }
    };
    member(kClientDescriptionKey, details.client.description);
    member(kClientPlatformKey, details.client.platform);
    member(kClientVersionKey, details.client.version);
    std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    SecureString json(text.begin(), text.end());
    SecureZero(text.data(), text.size());
    // Must follow the dump, which reads the strings that are overwritten here.
    WipeStrings(object);
    return json;
}

std::optional<SignInDetails> DecodeSignInDetails(std::string_view json) {
    // Not const, because its strings are overwritten in place below.
    nlohmann::json object = ParseOutsideJson(json, JsonFailure::Discard);
    if (!object.is_object()) {
        return std::nullopt;
    }
    SignInDetails details;
    details.token = SecretMember(object, kTokenKey);
    details.code = SecretMember(object, kCodeKey);
    details.trust = FlagMember(object, kTrustKey);
    details.client = ClientMembers(object);
    // Comes after the last read: token, code and client members are copies by now and keep their
    // contents.
    WipeStrings(object);
    return details;
}

std::string EncodeTrustOffer(bool offered) {
    return offered ? kTrusted : kNotTrusted;
}

bool DecodeTrustOffer(std::string_view text) {
    // Tested by itself because the word is not a number and would otherwise fall through to the
    // final true.
    if (LowerCaseAscii(text) == "false") {
        return false;
    }
    std::int64_t number = 0;
    if (TryStrToInt64(text, number)) {
        return number != 0;
    }
    // Text such as "maybe" ends here and counts as an offer.
    return true;
}

}  // namespace cv
