/*
 * Turns the hello's facts into JSON text and back, with one set of key names for both directions.
 * Encoding appends each present member by hand through one lambda that keeps the commas right and
 * writes the value as a quoted string. Decoding parses once, then reads each field through a
 * helper that checks its kind and range, so a bad member costs only itself.
 */
#include "common/wire/server_hello.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "common/passfile/outside_json.h"
#include "platform/numformat.h"

namespace cv {
namespace {

constexpr const char* kServerVersionKey = "server_version";
constexpr const char* kMinClientVersionKey = "min_client_version";
constexpr const char* kIpvKey = "ipv";
constexpr const char* kSspiPackageKey = "sspi_package";
constexpr const char* kSspiTargetKey = "sspi_target";
constexpr const char* kHelloMirrorAddressKey = "mirror_address";
constexpr const char* kHelloMirrorPortKey = "mirror_port";

constexpr int kLastSspiPackage = 2;

std::optional<std::string> HelloText(const nlohmann::json& hello, const char* key) {
    const auto found = hello.find(key);
    if (found == hello.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The bounds are inclusive, and highest must not be negative because it is also compared as
// unsigned. A fraction such as 5.0 is neither an integer nor a string and gives no value.
std::optional<int> HelloNumber(const nlohmann::json& hello, const char* key, int lowest,
                               int highest) {
    const auto found = hello.find(key);
    if (found == hello.end()) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    // Tested before is_number_integer, which is also true for unsigned values. The limit is
    // checked before the cast, since 18446744073709551615 would turn into -1.
    if (found->is_number_unsigned()) {
        if (found->get<std::uint64_t>() > static_cast<std::uint64_t>(highest)) {
            return std::nullopt;
        }
        number = static_cast<std::int64_t>(found->get<std::uint64_t>());
    } else if (found->is_number_integer()) {
        number = found->get<std::int64_t>();
    } else if (!found->is_string() || !TryStrToInt64(found->get<std::string>(), number)) {
        return std::nullopt;
    }
    if (number < lowest || number > highest) {
        return std::nullopt;
    }
    return static_cast<int>(number);
}

}  // namespace

std::string EncodeServerHello(const ServerHello& hello) {
    std::string answer = "{";
    const auto member = [&answer](std::string_view key, std::string_view value) {
        // A size of 1 means only the opening brace is there, so the first member gets no comma.
        if (answer.size() > 1) {
            answer += ',';
        }
        answer += nlohmann::json(key).dump();
        answer += ':';
        // The replace handler substitutes invalid UTF-8 in a value; the default handler would
        // throw.
        answer +=
            nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const auto text = [&member](const char* key, const std::optional<std::string>& value) {
        if (value) {
            member(key, *value);
        }
    };
    const auto number = [&member](const char* key, const std::optional<int>& value) {
        if (value) {
            member(key, std::to_string(*value));
        }
    };
    text(kServerVersionKey, hello.serverVersion);
    text(kMinClientVersionKey, hello.minClientVersion);
    number(kIpvKey, hello.ipv);
    number(kSspiPackageKey, hello.sspiPackage);
    text(kSspiTargetKey, hello.sspiTarget);
    if (hello.mirrorAddress && hello.mirrorPort) {
        for (int copy = 0; copy < 2; ++copy) {
            text(kHelloMirrorAddressKey, hello.mirrorAddress);
            number(kHelloMirrorPortKey, hello.mirrorPort);
        }
    }
    answer += '}';
    return answer;
}

ServerHello DecodeServerHello(std::string_view json) {
    const nlohmann::json hello = ParseOutsideJson(json, JsonFailure::Discard);
    ServerHello facts;
    if (!hello.is_object()) {
        return facts;
    }
    facts.serverVersion = HelloText(hello, kServerVersionKey);
    facts.minClientVersion = HelloText(hello, kMinClientVersionKey);
    facts.ipv = HelloNumber(hello, kIpvKey, 0, INT32_MAX);
    facts.sspiPackage = HelloNumber(hello, kSspiPackageKey, 0, kLastSspiPackage);
    facts.sspiTarget = HelloText(hello, kSspiTargetKey);
    // Address and port are read independently: a port of 70000 is dropped while the address stays
    // set, so callers must test both.
    facts.mirrorAddress = HelloText(hello, kHelloMirrorAddressKey);
    facts.mirrorPort = HelloNumber(hello, kHelloMirrorPortKey, 0, 65535);
    return facts;
}

}  // namespace cv
