#pragma once
// One HTTP request and its answer as the REST handlers see them, without the
// transport: the listener fills the request and writes the response.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

class TCRVUserObject;

struct RestHeader {
    std::string name;
    std::string value;
};

struct RestRequest {
    std::string method;  // as sent ("GET", "OPTIONS", ...)
    std::string target;  // the request target as sent, query included
    std::vector<RestHeader> headers;
    std::string body;
    // The peer in the server's one address form.
    std::string remoteAddress;

    // The first header of that name (letter case ignored); empty when none.
    std::string_view Header(std::string_view name) const noexcept;
    bool HasHeader(std::string_view name) const noexcept;
};

struct RestResponse {
    int status = 200;
    // Empty: the standard text of the status.
    std::string reason;
    std::vector<RestHeader> headers;
    std::string body;

    // Replaces every header of that name (letter case ignored).
    void SetHeader(std::string_view name, std::string_view value);
    void RemoveHeader(std::string_view name) noexcept;
    std::string_view Header(std::string_view name) const noexcept;
};

// What one keep-alive connection keeps between its requests: the account an
// authorisation or sign-in bound to it.
struct RestConnection {
    std::shared_ptr<TCRVUserObject> client;
    std::string userName;
};

// The request road behind the listener.
class HttpHandler {
  public:
    virtual ~HttpHandler() = default;
    // Answers one request. Runs on a worker thread, or on the connection's
    // I/O thread when AnswersAtOnce says so. It answers its own failures;
    // what it raises all the same is reported, answered as an internal
    // error, and ends the connection.
    virtual void Handle(RestConnection& connection, const RestRequest& request,
                        RestResponse& response) = 0;
    // Whether the answer needs nothing that may block (a lock held long, the
    // network), so that the hand-over to a worker can be saved.
    virtual bool AnswersAtOnce(const RestRequest& /*request*/) const noexcept { return false; }
    // The answer to a request the listener refused before it was whole
    // (malformed, headers or body too large); the connection closes after it.
    virtual void Refuse(int status, std::string_view reason, RestResponse& response) noexcept = 0;
    // What serving a connection raised unexpectedly (the connection is
    // closed, the server runs on), for the event log.
    virtual void ReportFault(std::string_view /*what*/) noexcept {}
};

}  // namespace cv
