#pragma once
// The mirroring link as both programs carry it in the data of the
// mirror-settings requests and replies: one JSON object of five members,
// numbers written as decimal texts and read as numbers or texts. The server
// writes every member; a change from the console may leave one out to keep
// the value in force.

#include <optional>
#include <string>
#include <string_view>

namespace cv {

struct MirrorSettings {
    std::optional<int> mirrorRole;
    std::optional<std::string> principalAddress;
    std::optional<int> principalPort;
    std::optional<std::string> mirrorAddress;
    std::optional<int> mirrorPort;
};

// Compact JSON of the members present, in the order above.
std::string EncodeMirrorSettings(const MirrorSettings& settings);

// Raises EOSError 87 (the parameter is incorrect) for anything but a JSON
// object whose members have their kinds: a 32-bit number, a port of 0 to
// 65535, a text of at most 255 bytes. Members it does not know are ignored.
MirrorSettings DecodeMirrorSettings(std::string_view json);

}  // namespace cv
