#pragma once
// The connection every area's typed calls go out on. Each call is declared
// once, in its area's interface, with its body beside it when it is one
// request (Request below); a body that needs more (a helper, a reply reader)
// is in the area's .cpp. ConsoleRequests, the object a window's models are
// handed, is all the interfaces over one connection. A virtual base, so that
// an object serving several areas has one link.
//
// A scripted stand-in of the tests has no link: it overrides the calls its
// flow sends, and a call it does not script raises std::logic_error instead
// of reaching a server.

#include <cstdint>
#include <string_view>

namespace cv {

class ConsoleClient;
struct TCSDataPacket;

class RequestLink {
  public:
    virtual ~RequestLink() = default;

  protected:
    RequestLink() = default;
    explicit RequestLink(ConsoleClient& client) : client_(&client) {}
    RequestLink(const RequestLink&) = default;
    RequestLink& operator=(const RequestLink&) = default;

    ConsoleClient& Client() const;
    // One request with the given blocks and its reply, as
    // ConsoleClient::Request sends it on the link's connection.
    TCSDataPacket Request(std::uint32_t code, std::string_view text = {},
                          std::string_view data = {}, std::string_view data2 = {}) const;

  private:
    ConsoleClient* client_ = nullptr;
};

}  // namespace cv
