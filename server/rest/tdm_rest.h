#pragma once
// The REST server: the HTTPS listener on PortREST and the one road every
// request takes (common headers, CORS, the address block list, the path
// checks, dispatch by path, the JSON error answer), the icon files and the
// temporary enrolment images. The server core starts it once its own
// listener runs and stops it first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/tls_setup.h"
#include "server/rest/http_message.h"
#include "server/rest/https_listener.h"
#include "server/rest/rest_files.h"
#include "server/rest/rest_paths.h"
#include "server/rest/rest_routes.h"

namespace cv {

struct HandlerEnv;

// The handlers behind the paths that are not plain files, each reached by
// the rows of its area in the route table. Each answers into the response or
// raises one of the REST failures (rest_errors.h). Until one is set, its
// paths are answered "Not Implemented".

// Paths holding "/shared/": the shared-link pages.
class SharedLinkRoutes {
  public:
    virtual ~SharedLinkRoutes() = default;
    virtual void ServeSharedLink(RestConnection& connection, const RestRequest& request,
                                 const RequestPath& path, RestResponse& response) = 0;
};

// Paths holding "/scim/": the directory provisioning endpoints, by the SCIM
// rows of the route table.
class ScimRoutes {
  public:
    virtual ~ScimRoutes() = default;
    virtual void HandleScimRequest(const RestRoute& route, RestConnection& connection,
                                   const RestRequest& request, const RequestPath& path,
                                   RestResponse& response) = 0;
};

// The API's rows of the route table (rest_routes.h).
class ApiRoutes {
  public:
    virtual ~ApiRoutes() = default;
    virtual void RouteApiRequest(const RestRoute& route, RestConnection& connection,
                                 const RestRequest& request, const RequestPath& path,
                                 RestResponse& response) = 0;
};

// Which origins browsers may call the API from, by AccessOrigin: "*" any
// (then without credentials, and a preflight admits no sign-in headers),
// origins separated by blanks, commas or semicolons (those, with
// credentials), empty none (the default).
class CorsPolicy {
  public:
    explicit CorsPolicy(std::string_view accessOrigin);
    // Sets the CORS headers of an answer to a request from the origin (the
    // request's Origin header; may be empty).
    void Apply(std::string_view origin, RestResponse& response) const;
    // The methods and headers a preflight from the origin may ask for; none
    // for an origin that may not call.
    void ApplyPreflight(std::string_view origin, RestResponse& response) const;

  private:
    enum class Mode { None, Any, Listed };
    Mode mode_ = Mode::None;
    std::vector<std::string> origins_;  // lower case
};

struct RestOptions {
    HttpsListenerOptions listener;
};

class TdmREST final : private HttpHandler {
  public:
    // Writes the icon files, creates the temporary folder and empties it.
    // The listener stays inactive.
    TdmREST(HandlerEnv& env, const TlsFolders& folders, RestOptions options = {});
    // Stops the listener and empties the temporary folder.
    ~TdmREST();
    TdmREST(const TdmREST&) = delete;
    TdmREST& operator=(const TdmREST&) = delete;

    // (Re)starts the listener on PortREST with the TLS of the settings. A
    // failure is logged ("Could not start REST server ...") and leaves the
    // listener down; the server core runs on. Never raises.
    void StartServer() noexcept;
    // Closes every connection and stops the listener. Never raises.
    void StopServer() noexcept;
    bool Active() const noexcept { return listener_.Active(); }
    std::vector<std::uint16_t> LocalPorts() const { return listener_.LocalPorts(); }

    // The REST certificate settings changed: copies or converts the files
    // they name into the certificate folder. Raises on failure.
    void UpdateLocalCertificate();

    // The handlers of the shared-link pages, SCIM and the API. Set before the
    // start.
    void SetSharedLinkRoutes(SharedLinkRoutes& routes) noexcept { sharedLinks_ = &routes; }
    void SetScimRoutes(ScimRoutes& routes) noexcept { scim_ = &routes; }
    void SetApiRoutes(ApiRoutes& routes) noexcept { api_ = &routes; }

    // Keeps an enrolment QR image for one fetch within kTempImageMinutes and
    // returns the path a client fetches it by ("/v1.0/temp/" + 64 random
    // hexadecimal digits + ".png"). Raises when it cannot be written.
    std::string AddTempImage(std::span<const std::uint8_t> png);

    // The main loop's tick (about once a second): cleans the temporary
    // folder every kTempCleanInterval while images are waiting.
    void OnTimer() noexcept;
    // One cleaning round: images older than kTempImageMinutes go; the timer
    // stays on while any file is left.
    void QRTimerTimer() noexcept;
    bool QRTimerEnabled() const;

    // The whole road of one request, as the listener calls it.
    void Handle(RestConnection& connection, const RestRequest& request,
                RestResponse& response) noexcept override;
    // The plain files and the answers without a handler (preflights, HEAD)
    // need no worker.
    bool AnswersAtOnce(const RestRequest& request) const noexcept override;
    // The error answer of a failure: status and reason text of its class and
    // {"error": message, "code": "status"}. Never raises.
    void SendApiError(const std::exception& error, RestResponse& response) noexcept;

    const std::filesystem::path& IconsDir() const noexcept { return iconsDir_; }
    const std::filesystem::path& TempDir() const noexcept { return tempDir_; }

  private:
    void Refuse(int status, std::string_view reason, RestResponse& response) noexcept override;
    void ReportFault(std::string_view what) noexcept override;
    void SetCommonHeaders(const RestRequest& request, RestResponse& response) const;
    void ServeFile(const RestRoute& route, const RequestPath& path, RestResponse& response);
    std::shared_ptr<const CorsPolicy> Cors() const;
    void EnableQRTimer();

    HandlerEnv& env_;
    const TlsFolders folders_;
    const std::filesystem::path iconsDir_;
    const std::filesystem::path tempDir_;
    TempImages tempImages_;
    SharedLinkRoutes* sharedLinks_ = nullptr;
    ScimRoutes* scim_ = nullptr;
    ApiRoutes* api_ = nullptr;
    // The origins of the settings as the listener started; requests read
    // them on worker threads while the settings may change.
    mutable std::mutex corsMutex_;
    std::shared_ptr<const CorsPolicy> cors_;
    // The QR timer: off, or the time of its next round.
    mutable std::mutex timerMutex_;
    std::optional<std::chrono::steady_clock::time_point> nextClean_;
    HttpsListener listener_;  // last: stops before the parts it calls go
};

}  // namespace cv
