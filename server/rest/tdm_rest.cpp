/*
 * Runs the REST server's life cycle and takes each request from the listener to an answer. Handle
 * sets the common headers, checks the address and the path, finds the route and either serves a
 * file itself or passes the request to the handler registered for that area; failures come back as
 * exceptions and leave as JSON through SendApiError. Requests may run on worker threads while the
 * main loop ticks, so the CORS policy and the cleaning time each have their own mutex. Temporary
 * images are written by AddTempImage, handed out by ServeFile and cleared by a timer that is armed
 * only when needed.
 */
#include "server/rest/tdm_rest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "platform/clock.h"
#include "platform/error_codes.h"
#include "platform/safe_write.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/ip_checker.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/tcp_server.h"
#include "server/core/text_store.h"
#include "server/handlers/handler_env.h"
#include "server/rest/rest_errors.h"
#include "server/rest/rest_tls.h"

namespace cv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kBlockedText =
    "Your IP address has been blocked. Please contact your CV server administrator or try "
    "again later.";
constexpr std::string_view kAllowedMethods = "GET, POST, PUT, DELETE, PATCH";
constexpr std::string_view kAllowedHeaders =
    "Authorization, Origin, X-Requested-With, Content-Security-Policy, "
    "Strict-Transport-Security, X-Content-Type-Options, X-XSS-Protection, Content-Type, Accept, "
    "user, pass, tfacode, id_token, access_token, client_id, idp, secondeye";
// What a page of any origin may send: no credentials of a sign-in.
constexpr std::string_view kAnyOriginHeaders =
    "Authorization, Origin, X-Requested-With, Content-Type, Accept, access_token, client_id";
// The methods the server answers: the API's and the preflight.
constexpr std::string_view kServedMethods = "GET, HEAD, POST, PUT, DELETE, PATCH, OPTIONS";

// The methods HTTP defines that no route serves; any other method but HEAD
// is one the server does not know.
bool IsUnservedMethod(std::string_view method) {
    // Compared exactly, as HTTP methods are case-sensitive: "trace" counts as an unknown method,
    // not as TRACE.
    return method == "CONNECT" || method == "TRACE";
}

// An SVG is a document that could hold script; as an image it needs none.
constexpr std::string_view kFilePolicy = "default-src 'none'; style-src 'unsafe-inline'; sandbox";

// Handle and AnswersAtOnce both ask this, and must agree. A method left out never reaches the
// block list or a route; HEAD and OPTIONS are left out because their answers are empty.
bool IsAddressCheckedMethod(std::string_view method) {
    static constexpr std::array<std::string_view, 5> kChecked{"GET", "POST", "DELETE", "PUT",
                                                              "PATCH"};
    return std::find(kChecked.begin(), kChecked.end(), method) != kChecked.end();
}

// The answer for paths whose handlers are not set.
[[noreturn]] void RefuseUnrouted() {
    // Being [[noreturn]], it lets Handle use the handler pointer right after the null check.
    throw ECVNotImplemented(SysErrorMessage(kErrNotSupported));
}

std::string Lowered(std::string_view text) {
    return LowerCaseAscii(text);
}

}  // namespace

// Splits the setting at blanks, tabs, commas and semicolons. "A/; b" gives "A/", which is stored
// as "a", then an empty token between ";" and the blank, which is dropped, then "b". A "*"
// anywhere overrides the list, so "a, *" allows any origin.
CorsPolicy::CorsPolicy(std::string_view accessOrigin) {
    bool any = false;
    std::string token;
    const auto flush = [&] {
        // Origins compare as scheme://host[:port]; a trailing "/" is no part.
        while (!token.empty() && token.back() == '/') {
            token.pop_back();
        }
        if (token == "*") {
            any = true;
        } else if (!token.empty()) {
            origins_.push_back(Lowered(token));
        }
        token.clear();
    };
    for (const char c : accessOrigin) {
        if (c == ' ' || c == ',' || c == ';' || c == '\t') {
            flush();
        } else {
            token.push_back(c);
        }
    }
    // The last origin has no separator after it, so it is stored only by this call.
    flush();
    if (any) {
        origins_.clear();
        mode_ = Mode::Any;
    } else {
        mode_ = origins_.empty() ? Mode::None : Mode::Listed;
    }
}

// An origin that is not allowed gets no headers here, and the browser then gives up the call.
// Access-Control-Allow-Origin is already set by then, because Handle runs Apply for every request
// first.
void CorsPolicy::ApplyPreflight(std::string_view origin, RestResponse& response) const {
    if (mode_ == Mode::Any) {
        response.SetHeader("Access-Control-Allow-Methods", kAllowedMethods);
        response.SetHeader("Access-Control-Allow-Headers", kAnyOriginHeaders);
    } else if (mode_ == Mode::Listed &&
               std::find(origins_.begin(), origins_.end(), Lowered(origin)) != origins_.end()) {
        response.SetHeader("Access-Control-Allow-Methods", kAllowedMethods);
        response.SetHeader("Access-Control-Allow-Headers", kAllowedHeaders);
    }
}

void CorsPolicy::Apply(std::string_view origin, RestResponse& response) const {
    // Set in every mode, since the answer can differ by origin and a cache must not hand one
    // origin's answer to another.
    response.SetHeader("Vary", "Origin");
    if (mode_ == Mode::None) {
        return;
    }
    if (mode_ == Mode::Any) {
        // Any page may read the answers, but none with the visitor's
        // credentials, and none reaches into a private network through a
        // visitor's browser.
        response.SetHeader("Access-Control-Allow-Origin", "*");
        return;
    }
    const std::string asked = Lowered(origin);
    const auto allowed = std::find(origins_.begin(), origins_.end(), asked);
    // An allowed origin is echoed as it was sent, not in lower case, because the browser compares
    // it with its own spelling. Any other gets the first listed origin, which does not match it.
    // front() is valid because the constructor chooses Listed only when the list is not empty.
    response.SetHeader("Access-Control-Allow-Origin",
                       allowed != origins_.end() ? std::string(origin) : origins_.front());
    response.SetHeader("Access-Control-Allow-Credentials", "true");
    response.SetHeader("Access-Control-Allow-Private-Network", "true");
}

// Members are initialised in the order the class declares them, so tempDir_ must stay declared
// ahead of tempImages_, which is built from it. cors_ gets a policy already here, so Cors() never
// returns null, even before the first start.
TdmREST::TdmREST(HandlerEnv& env, const TlsFolders& folders, RestOptions options)
    : env_(env),
      folders_(folders),
      iconsDir_(env.settings.ProgramFolder / "Data" / "v1.0" / "file"),
      tempDir_(env.settings.ProgramFolder / "Data" / "v1.0" / "temp"),
      tempImages_(tempDir_, env.clock),
      cors_(std::make_shared<CorsPolicy>(env.settings.AccessOrigin)),
      listener_(*this, options.listener) {
    WriteIconFiles(iconsDir_, env_.log);
    try {
        EnsureDirectory(tempDir_, 0700);
    } catch (const std::exception& e) {
        env_.log.LogMessage(
            "The temporary folder " + tempDir_.string() + " cannot be made: " + e.what(),
            EventType::Warning, EventCategory::Server, kEventIdWarning);
    }
    // Removes images left by an earlier run that ended without its destructor.
    tempImages_.Clean(0);
}

TdmREST::~TdmREST() {
    // Stopped first, so that no request is still reading an image when the folder is emptied.
    StopServer();
    tempImages_.Clean(0);
}

void TdmREST::StartServer() noexcept {
    try {
        // Comes before everything that can fail, so a failed restart leaves the listener down and
        // not running on old settings. It also frees the port for the new binding.
        StopServer();
        const int port = env_.settings.PortREST;
        if (port < 0 || port > 65535) {
            throw Exception("The port " + std::to_string(port) + " is not valid.");
        }
        {
            const std::lock_guard lock(corsMutex_);
            // Swaps in a new object and leaves the old one unchanged; whoever still holds the old
            // policy finishes with it.
            cors_ = std::make_shared<CorsPolicy>(env_.settings.AccessOrigin);
        }
        auto tls = SetupRestTls({.settings = env_.settings,
                                 .data = env_.data,
                                 .folders = folders_,
                                 .log = env_.log,
                                 .audit = env_.audit,
                                 .texts = env_.texts});
        std::vector<HttpsBinding> bindings;
        for (const ListenerBinding& binding : ListenerBindings(env_.settings.IPv, port, port)) {
            bindings.push_back({binding.ipv6, binding.port});
        }
        if (bindings.empty()) {
            throw Exception("The setting IPv names no address family.");
        }
        listener_.Start(std::move(tls), bindings);
        // Images may have been left waiting across a restart, so the timer is armed for them
        // again.
        if (tempImages_.Pending()) {
            EnableQRTimer();
        }
    } catch (const std::exception& e) {
        env_.log.LogMessage(std::string("Could not start REST server ") + e.what(),
                            EventType::Error, EventCategory::Server, kEventIdError);
    }
}

void TdmREST::StopServer() noexcept {
    listener_.Stop();
}

void TdmREST::UpdateLocalCertificate() {
    UpdateRestCertificate({.settings = env_.settings,
                           .data = env_.data,
                           .folders = folders_,
                           .log = env_.log,
                           .audit = env_.audit,
                           .texts = env_.texts});
}

std::string TdmREST::AddTempImage(std::span<const std::uint8_t> png) {
    // Add comes first: if it raises, no timer is armed and no path is returned.
    const std::string name = tempImages_.Add(png);
    EnableQRTimer();
    return "/v1.0/temp/" + name;
}

void TdmREST::EnableQRTimer() {
    const std::lock_guard lock(timerMutex_);
    // A time already set is kept. Otherwise a steady flow of new images would push the next round
    // back again and again, and it would never come.
    if (!nextClean_) {
        nextClean_ = std::chrono::steady_clock::now() + kTempCleanInterval;
    }
}

bool TdmREST::QRTimerEnabled() const {
    const std::lock_guard lock(timerMutex_);
    return nextClean_.has_value();
}

void TdmREST::OnTimer() noexcept {
    {
        // The lock ends with this block because QRTimerTimer takes the same mutex, which cannot be
        // locked twice by one thread.
        const std::lock_guard lock(timerMutex_);
        if (!nextClean_ || std::chrono::steady_clock::now() < *nextClean_) {
            return;
        }
    }
    QRTimerTimer();
}

void TdmREST::QRTimerTimer() noexcept {
    {
        const std::lock_guard lock(timerMutex_);
        // Cleared before the cleaning, not after it: an image added meanwhile arms the timer
        // itself, and a later reset would wipe that out.
        nextClean_.reset();
    }
    tempImages_.Clean(kTempImageMinutes);
    try {
        if (tempImages_.Pending()) {
            EnableQRTimer();
        }
    } catch (const std::exception&) {
        // When it cannot be told whether files are left, the timer stays on, so the next round
        // tries again.
        EnableQRTimer();
    }
}

// Hands out a share of the policy, so the lock is held only for the copy and the policy outlives a
// swap made during the request.
std::shared_ptr<const CorsPolicy> TdmREST::Cors() const {
    const std::lock_guard lock(corsMutex_);
    return cors_;
}

void TdmREST::SetCommonHeaders(const RestRequest& request, RestResponse& response) const {
    Cors()->Apply(request.Header("Origin"), response);
    response.SetHeader("X-Content-Type-Options", "nosniff");
    // The browsers' old filter could itself be used to leak a page; the
    // content policy is the protection now.
    response.SetHeader("X-XSS-Protection", "0");
    // The age is in seconds: 365 days of 86400 seconds each.
    response.SetHeader("Strict-Transport-Security", "max-age=31536000");
}

void TdmREST::Handle(RestConnection& connection, const RestRequest& request,
                     RestResponse& response) noexcept {
    try {
        // Done before any check, so error answers carry the CORS headers too and a page of an
        // allowed origin can read them.
        SetCommonHeaders(request, response);
        if (IsAddressCheckedMethod(request.method)) {
            // Asked before the target is even decoded, so a blocked address gets the same answer
            // whatever path it names.
            if (!env_.ipChecker.CanConnect(request.remoteAddress)) {
                throw ECVNotAuthorized(std::string(kBlockedText));
            }
            const RequestPath path = DecodeRequestTarget(request.target);
            // Tested on the decoded path, so an encoded ".." is caught as well. Any two dots in a
            // row are refused, even inside a name such as "a..b".
            if (path.path.find("..") != std::string::npos) {
                throw ECVBadRequest(SysErrorMessage(kErrBadPathName));
            }
            const RestRoute& route = FindRestRoute(request.method, path.path, path.query);
            switch (route.area) {
                case RestArea::Files:
                case RestArea::TempImages:
                    ServeFile(route, path, response);
                    break;
                case RestArea::SharedLinks:
                    if (sharedLinks_ == nullptr) {
                        RefuseUnrouted();
                    }
                    sharedLinks_->ServeSharedLink(connection, request, path, response);
                    break;
                case RestArea::Scim:
                    if (scim_ == nullptr) {
                        RefuseUnrouted();
                    }
                    scim_->HandleScimRequest(route, connection, request, path, response);
                    break;
                case RestArea::Api:
                    if (api_ == nullptr) {
                        RefuseUnrouted();
                    }
                    api_->RouteApiRequest(route, connection, request, path, response);
                    break;
            }
        } else if (request.method == "OPTIONS") {
            Cors()->ApplyPreflight(request.Header("Origin"), response);
            response.status = 200;
            response.body.clear();
        } else if (request.method == "HEAD") {
            response.status = 200;
            response.body.clear();
        } else {
            // A method of HTTP that no route serves, or one that HTTP does
            // not define.
            SendApiError(ECVNotImplemented(SysErrorMessage(kErrNotSupported)), response);
            // CONNECT and TRACE keep the content type SendApiError has just set, but get status
            // 405 with the list of methods in Allow. Other unknown methods keep the "not
            // supported" answer.
            if (IsUnservedMethod(request.method)) {
                response.status = 405;
                response.reason = "Method Not Allowed";
                const nlohmann::json body = {{"error", "Method Not Allowed"}, {"code", "405"}};
                response.body = body.dump();
                response.SetHeader("Allow", kServedMethods);
            }
        }
    } catch (const std::exception& e) {
        SendApiError(e, response);
    } catch (...) {
        SendApiError(Exception("Unknown failure"), response);
    }
}

// Tells whether a request can be answered without a worker; it only chooses the way, and Handle
// makes its own checks in either case.
bool TdmREST::AnswersAtOnce(const RestRequest& request) const noexcept {
    if (!IsAddressCheckedMethod(request.method)) {
        return true;
    }
    // Taken on the text as sent; a path that names the folders only once
    // decoded goes the longer way, with the same answer.
    const std::string_view target = request.target;
    // For "/v1.0/temp/x.png?a=1" the mark is 16: the path is the first 16 characters and the query
    // is "a=1". Without a "?" the mark is npos, and npos + 1 wraps to 0, which would pass the
    // whole target as the query; hence the test below.
    const std::size_t mark = target.find('?');
    return FindRestRoute(
               request.method, target.substr(0, mark),
               mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1))
        .atOnce;
}

void TdmREST::ServeFile(const RestRoute& route, const RequestPath& path, RestResponse& response) {
    // Only the last part of the path is used, so the route alone decides the folder.
    const std::string_view name = LastPathPart(path.path);
    std::optional<std::string> content;
    if (route.area == RestArea::Files) {
        content = ReadServedFile(iconsDir_, name);
    } else {
        content = tempImages_.Take(name);
        // A one-time secret: no copy anywhere on the way.
        response.SetHeader("Cache-Control", "no-store");
    }
    if (!content) {
        // The header was set before it was known whether the image exists; headers stay on the
        // response when an exception is raised, so it is taken off again here.
        response.RemoveHeader("Cache-Control");
        throw ECVNotFound(SysErrorMessage(kErrFileNotFound));
    }
    response.status = 200;
    response.SetHeader("Content-Type", ContentTypeOf(name));
    response.SetHeader("Content-Security-Policy", kFilePolicy);
    response.body = std::move(*content);
}

void TdmREST::SendApiError(const std::exception& error, RestResponse& response) noexcept {
    try {
        const ApiStatus status = ApiStatusOf(error);
        std::string message = error.what();
        // Only a 500 hides its text: the caller gets the plain reason and the log gets the detail.
        // An ECVInternal is the exception, and its message goes out as it is.
        if (status.status == 500 && dynamic_cast<const ECVInternal*>(&error) == nullptr) {
            // The detail is for the administrator, not for whoever asked.
            env_.log.LogMessage("REST request failed: " + message, EventType::Warning,
                                EventCategory::Server, kEventIdWarning);
            message = std::string(status.reason);
        }
        const nlohmann::json body = {{"error", message}, {"code", std::to_string(status.status)}};
        // A message may hold bytes that are not valid UTF-8, on which dump would raise by default;
        // with replace they become the replacement character and the answer still goes out.
        response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        response.status = status.status;
        response.reason = std::string(status.reason);
        response.SetHeader("Content-Type", kJsonType);
    } catch (...) {
        // Building the answer failed, perhaps for lack of memory, so only steps that allocate
        // nothing are left.
        response.status = 500;
        response.reason.clear();
        response.body.clear();
    }
}

// Answers for the listener without going through Handle, so it sets two of the common headers
// itself. There is no request at hand, hence no CORS headers.
void TdmREST::Refuse(int status, std::string_view reason, RestResponse& response) noexcept {
    try {
        response.SetHeader("X-Content-Type-Options", "nosniff");
        response.SetHeader("Strict-Transport-Security", "max-age=31536000");
        const nlohmann::json body = {{"error", reason}, {"code", std::to_string(status)}};
        response.body = body.dump();
        response.status = status;
        response.reason = std::string(reason);
        response.SetHeader("Content-Type", kJsonType);
    } catch (...) {
        response.status = status;
    }
}

// A failure to log is swallowed, because an exception leaving a noexcept function would end the
// whole process.
void TdmREST::ReportFault(std::string_view what) noexcept {
    try {
        env_.log.LogMessage(
            "A REST connection was closed after an unexpected failure: " + std::string(what),
            EventType::Error, EventCategory::Server, kEventIdError);
    } catch (...) {
    }
}

}  // namespace cv
