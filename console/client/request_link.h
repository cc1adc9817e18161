#pragma once
// The connection every area's typed calls go out on. Each call is declared
// once, in its area's interface, with its one body in the area's file, which
// sends through this link; ConsoleRequests, the object a window's models are
// handed, is all the interfaces over one connection. A virtual base, so that
// an object serving several areas has one link.
//
// A scripted stand-in of the tests has no link: it overrides the calls its
// flow sends, and a call it does not script raises std::logic_error instead
// of reaching a server.

namespace cv {

class ConsoleClient;

class RequestLink {
  public:
    virtual ~RequestLink() = default;

  protected:
    RequestLink() = default;
    explicit RequestLink(ConsoleClient& client) : client_(&client) {}
    RequestLink(const RequestLink&) = default;
    RequestLink& operator=(const RequestLink&) = default;

    ConsoleClient& Client() const;

  private:
    ConsoleClient* client_ = nullptr;
};

}  // namespace cv
