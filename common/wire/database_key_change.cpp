/*
 * Writes a key change as JSON by hand and reads it back with the JSON library. The writer appends
 * to a single SecureString, so the passwords stay in that type from the structure to the finished
 * text. The reader fetches its members with at(), which raises when one is missing.
 */
#include "common/wire/database_key_change.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string>

#include "common/passfile/outside_json.h"
#include "platform/exceptions.h"

namespace cv {
namespace {

void AppendJsonString(SecureString& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Written as a text; a number is read too, through its decimal text, so that
// one outside the range is refused as such a text is instead of wrapping
// into another key type.
std::int32_t KeyTypeOf(const nlohmann::json& value) {
    const std::string text = value.is_number_integer() ? value.dump() : value.get<std::string>();
    std::int32_t keyType = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), keyType);
    // "1x" leaves the end short of the text and 2147483648 sets the error, so both are refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw Exception("\"" + text + "\" is not a valid key type.");
    }
    return keyType;
}

SecureString SecureText(const nlohmann::json& value) {
    std::string text = value.get<std::string>();
    SecureString secure(text.begin(), text.end());
    SecureZero(text.data(), text.size());
    return secure;
}

}  // namespace

SecureString EncodeDatabaseKeyChange(const DatabaseKeyChange& change) {
    SecureString json;
    // The fixed text and the quotes take 40 characters, which leaves 8 for the key type. Escapes
    // in a password can still make the string grow.
    json.reserve(48 + change.oldPassword.size() + change.newPassword.size());
    json += R"({"oldpass":)";
    AppendJsonString(json, change.oldPassword);
    json += R"(,"newpass":)";
    AppendJsonString(json, change.newPassword);
    json += R"(,"keytype":)";
    AppendJsonString(json, std::to_string(change.keyType));
    json += '}';
    return json;
}

DatabaseKeyChange DecodeDatabaseKeyChange(std::string_view json) {
    const nlohmann::json request = ParseOutsideJson(json);
    DatabaseKeyChange change;
    change.oldPassword = SecureText(request.at("oldpass"));
    change.newPassword = SecureText(request.at("newpass"));
    change.keyType = KeyTypeOf(request.at("keytype"));
    return change;
}

}  // namespace cv
