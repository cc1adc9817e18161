#pragma once
// What a client says about itself when it signs in: JSON with "version",
// "platform" and "description", each optional. The server keeps the members
// it finds, joined, as the session's description; clients of other makes
// send members of other kinds, which it keeps in their JSON form.

#include <optional>
#include <string>
#include <string_view>

namespace cv {

struct ClientDescription {
    std::optional<std::string> version;
    std::optional<std::string> platform;
    std::optional<std::string> description;
};

// The members present, in the order above, compact.
std::string EncodeClientDescription(const ClientDescription& client);

// Nothing for anything but a JSON object; a member that is not a text is
// kept as its JSON text.
ClientDescription DecodeClientDescription(std::string_view json) noexcept;

// The members present joined by '/', as sessions and the log show them.
std::string ClientDescriptionText(const ClientDescription& client);

}  // namespace cv
