/*
 * Drives the browser through a Python child process that takes one JSON line per request and
 * answers with one line. The constructor waits for the driver's first line, and the page
 * operations then all go through Call. Call blocks until the answer is read, so requests and
 * answers pair up by order alone and carry no number.
 */
#include "support/page_browser.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace cv::test {

namespace {

constexpr const char* kPageDriver = CV_TEST_SUPPORT_DIR "/page_browser.py";
// A browser start and one page load stay far below this, even under ASan on
// loaded cores.
constexpr auto kPageLineLimit = std::chrono::seconds(90);

}  // namespace

bool PageBrowser::Available() {
    // Either program name will do, but the module must load in the same interpreter that the
    // constructor starts.
    return (std::system("command -v chromium >/dev/null 2>&1") == 0 ||
            std::system("command -v chromium-browser >/dev/null 2>&1") == 0) &&
           std::system("/usr/bin/python3 -c 'import websocket' >/dev/null 2>&1") == 0;
}

PageBrowser::PageBrowser() : driver_({"/usr/bin/python3", kPageDriver}) {
    const std::string first = driver_.ReadLine(kPageLineLimit);
    if (first != "ready") {
        throw std::runtime_error("the browser did not start: " + first);
    }
}

PageBrowser::~PageBrowser() {
    // End of input: the driver ends the browser and leaves.
    driver_.Stop(std::chrono::seconds(20));
}

nlohmann::json PageBrowser::Call(const nlohmann::json& request) {
    // dump() without an indent writes a single line and escapes line breaks inside strings, so a
    // multi-line expression still travels as one request.
    driver_.WriteLine(request.dump());
    const nlohmann::json answer = nlohmann::json::parse(driver_.ReadLine(kPageLineLimit));
    if (!answer.at("ok").get<bool>()) {
        throw std::runtime_error(answer.at("error").get<std::string>());
    }
    return answer.at("value");
}

void PageBrowser::Open(std::string_view url) {
    Call({{"op", "open"}, {"url", url}});
}

void PageBrowser::Submit() {
    Call({{"op", "submit"}});
}

nlohmann::json PageBrowser::Eval(std::string_view expression) {
    return Call({{"op", "eval"}, {"expression", expression}});
}

void PageBrowser::Screenshot(const std::string& path, int width, int height) {
    Call({{"op", "screenshot"}, {"path", path}, {"width", width}, {"height", height}});
}

}  // namespace cv::test
