/*
 * Writes the mirroring settings as one JSON object and reads them back with checks. Encoding skips
 * unset members; decoding leaves a missing member unset, so a caller can tell "not given" from a
 * value. Each member goes through a reader that returns a checked value or raises, so one bad
 * member fails the whole decode and no partial settings come back.
 */
#include "common/wire/mirror_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/passfile/outside_json.h"
#include "platform/error_codes.h"
#include "platform/numformat.h"
#include "platform/syserror.h"

namespace cv {
namespace {

constexpr std::size_t kMirrorSettingsTextLimit = 255;

constexpr const char* kMirrorRoleKey = "mirror_role";
constexpr const char* kPrincipalAddressKey = "principal_address";
constexpr const char* kPrincipalPortKey = "principal_port";
constexpr const char* kMirrorAddressKey = "mirror_address";
constexpr const char* kMirrorPortKey = "mirror_port";

// Takes JSON integers and decimal texts within 32 bits. Fractions, booleans, null and values out
// of range fall through to the error at the end.
int MirrorSettingsNumber(const nlohmann::json& value) {
    // Unsigned values are tested first because is_number_integer is true for them as well, and
    // reading 18446744073709551615 as a signed 64-bit number would turn it into -1.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= INT32_MAX) {
            return static_cast<int>(value.get<std::uint64_t>());
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= INT32_MIN && number <= INT32_MAX) {
            return static_cast<int>(number);
        }
    } else if (value.is_string()) {
        std::int64_t number = 0;
        if (TryStrToInt64(value.get<std::string>(), number) && number >= INT32_MIN &&
            number <= INT32_MAX) {
            return static_cast<int>(number);
        }
    }
    RaiseOSError(kErrInvalidParameter);
}

int MirrorSettingsPort(const nlohmann::json& value) {
    const int port = MirrorSettingsNumber(value);
    if (port < 0 || port > 65535) {
        RaiseOSError(kErrInvalidParameter);
    }
    return port;
}

std::string MirrorSettingsText(const nlohmann::json& value) {
    // The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
    if (!value.is_string() || value.get<std::string>().size() > kMirrorSettingsTextLimit) {
        RaiseOSError(kErrInvalidParameter);
    }
    return value.get<std::string>();
}

template <class T, class Read>
void ReadMirrorMember(const nlohmann::json& object, const char* key, std::optional<T>& into,
                      Read read) {
    // Only an absent key leaves the member unset. A key with a null value still goes to the
    // reader, which raises.
    if (const auto it = object.find(key); it != object.end()) {
        into = read(*it);
    }
}

}  // namespace

std::string EncodeMirrorSettings(const MirrorSettings& settings) {
    // ordered_json keeps the order of insertion; the plain json type would sort the keys by name.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    const auto number = [&](const char* key, const std::optional<int>& value) {
        if (value) {
            object[key] = std::to_string(*value);
        }
    };
    const auto text = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            object[key] = *value;
        }
    };
    number(kMirrorRoleKey, settings.mirrorRole);
    text(kPrincipalAddressKey, settings.principalAddress);
    number(kPrincipalPortKey, settings.principalPort);
    text(kMirrorAddressKey, settings.mirrorAddress);
    number(kMirrorPortKey, settings.mirrorPort);
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

MirrorSettings DecodeMirrorSettings(std::string_view json) {
    const nlohmann::json object = ParseOutsideJson(json, JsonFailure::Discard);
    if (!object.is_object()) {
        RaiseOSError(kErrInvalidParameter);
    }
    MirrorSettings settings;
    // The role is held only to the 32-bit range, so negative numbers pass here; the ports use the
    // narrower reader.
    ReadMirrorMember(object, kMirrorRoleKey, settings.mirrorRole, MirrorSettingsNumber);
    ReadMirrorMember(object, kPrincipalAddressKey, settings.principalAddress, MirrorSettingsText);
    ReadMirrorMember(object, kPrincipalPortKey, settings.principalPort, MirrorSettingsPort);
    ReadMirrorMember(object, kMirrorAddressKey, settings.mirrorAddress, MirrorSettingsText);
    ReadMirrorMember(object, kMirrorPortKey, settings.mirrorPort, MirrorSettingsPort);
    return settings;
}

}  // namespace cv
