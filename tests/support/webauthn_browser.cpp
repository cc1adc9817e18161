/*
 * Carries out passkey ceremonies by exchanging single lines of JSON with a Python child process.
 * The constructor blocks until the driver reports "ready"; after that Create and Get both go
 * through Ceremony, which writes one request and waits for its answer. Requests carry no id, so
 * answers are matched by order alone and calls on one object must not overlap.
 */
#include "support/webauthn_browser.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace cv::test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDriver = CV_TEST_SUPPORT_DIR "/webauthn_browser.py";
// Browser start and one ceremony each stay far below this, even under ASan
// on loaded cores.
constexpr auto kLineLimit = std::chrono::seconds(90);

bool OnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

}  // namespace

bool WebAuthnBrowser::Available() {
    return (OnPath("chromium") || OnPath("chromium-browser")) &&
           std::system("/usr/bin/python3 -c 'import websocket' >/dev/null 2>&1") == 0;
}

// rpId_ is declared before driver_, so it is already filled when the driver's arguments are built
// from it.
WebAuthnBrowser::WebAuthnBrowser(std::string rpId)
    : rpId_(std::move(rpId)), driver_({kPython, kDriver, rpId_}) {
    const std::string first = driver_.ReadLine(kLineLimit);
    if (first != "ready") {
        throw std::runtime_error("the browser did not start: " + first);
    }
}

WebAuthnBrowser::~WebAuthnBrowser() {
    // End of input: the driver ends the browser and leaves.
    driver_.Stop(std::chrono::seconds(20));
}

std::string WebAuthnBrowser::Ceremony(std::string_view op, std::string_view options,
                                      std::string_view host) {
    // Parsing embeds the options as an object rather than a quoted string, and malformed options
    // throw before anything is sent, so no stray answer is left waiting.
    nlohmann::json request = {{"op", op}, {"options", nlohmann::json::parse(options)}};
    if (!host.empty()) {
        request["host"] = host;
    }
    driver_.WriteLine(request.dump());
    const nlohmann::json answer = nlohmann::json::parse(driver_.ReadLine(kLineLimit));
    // The answer line is already consumed here, so a refused ceremony does not leave its error for
    // the next one to read.
    if (!answer.at("ok").get<bool>()) {
        throw std::runtime_error(answer.at("error").get<std::string>());
    }
    return answer.at("response").dump();
}

std::string WebAuthnBrowser::Create(std::string_view options, std::string_view host) {
    return Ceremony("create", options, host);
}

std::string WebAuthnBrowser::Get(std::string_view options, std::string_view host) {
    return Ceremony("get", options, host);
}

}  // namespace cv::test
