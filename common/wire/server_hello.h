#pragma once
// The server's facts as it tells them before sign-in, in the reply to the
// hello and in the answer to a discovery datagram: one JSON object, numbers
// written as decimal texts. While the server mirrors, the mirror's address
// and port follow twice, the form consoles expect; a JSON object type would
// fold the pair into one, so the text is written member by member.

#include <optional>
#include <string>
#include <string_view>

namespace cv {

struct ServerHello {
    std::optional<std::string> serverVersion;
    // The oldest console the server talks to.
    std::optional<std::string> minClientVersion;
    std::optional<int> ipv;
    // The single sign-on package: 0 to 2.
    std::optional<int> sspiPackage;
    std::optional<std::string> sspiTarget;
    std::optional<std::string> mirrorAddress;
    std::optional<int> mirrorPort;
};

// The members present, in the order above; the mirror pair only when both
// are present.
std::string EncodeServerHello(const ServerHello& hello);

// Never raises: a text that is not a bounded JSON object reads as no facts,
// and a member missing or of another kind (a number as a number or decimal
// text) stays unset.
ServerHello DecodeServerHello(std::string_view json);

}  // namespace cv
