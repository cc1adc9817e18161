#pragma once
// What a client says about itself when it signs in: JSON with "version",
// "platform" and "description", each optional. The server keeps the members
// it finds, joined, as the session's description; clients of other makes
// send members of other kinds, which it keeps in their JSON form.
//
// The console's sign-in roads (password, single sign-on, identity token) send
// the same object with its second factor too: this installation's
// trusted-device token, the one-time code and whether the device is to be
// trusted after a good code. A wrong code is answered with whether the
// server would trust the device at all.

#include <optional>
#include <string>
#include <string_view>

#include "platform/secure.h"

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

struct SignInDetails {
    SecureString token;
    SecureString code;
    bool trust = false;
    ClientDescription client;
};

// "token", "code", "trust" ("-1" or "0"), then the client's "description",
// "platform" and "version" where present, compact.
SecureString EncodeSignInDetails(const SignInDetails& details);

// Nothing for anything but a JSON object (within the outside-JSON bounds).
// A token or code that is an integer is read as its decimal text, any other
// kind as empty; the trust flag is a Boolean, an integer or a text of either,
// false when absent or unreadable; the client's members as
// DecodeClientDescription reads them. The document's texts are wiped before
// it is released, since token and code are in it.
std::optional<SignInDetails> DecodeSignInDetails(std::string_view json);

// The data of the wrong-code reply: "-1" when the server would trust the
// device, "0" when not.
std::string EncodeTrustOffer(bool offered);

// "0" and "false" (any case) refuse; any other number offers, and so does
// anything unreadable, so that a server of another make still lets the user
// ask.
bool DecodeTrustOffer(std::string_view text);

}  // namespace cv
