#pragma once
// Headless Chromium for tests of the server's HTML pages, driven over the
// DevTools protocol by page_browser.py: open a page, submit its form, read
// values of the document the browser built.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/script_process.h"

namespace cv::test {

class PageBrowser {
  public:
    // Whether Chromium and the DevTools client the driver needs are installed.
    static bool Available();

    // Starts the browser; raises std::runtime_error when it does not come up.
    PageBrowser();
    ~PageBrowser();
    PageBrowser(const PageBrowser&) = delete;
    PageBrowser& operator=(const PageBrowser&) = delete;

    // Each raises std::runtime_error with the driver's error.
    // Loads the address and waits until the page is complete.
    void Open(std::string_view url);
    // Clicks the page's first submit input and waits for the page it leads to.
    void Submit();
    // The value of a JavaScript expression on the page (JSON null for undefined).
    nlohmann::json Eval(std::string_view expression);
    // Saves the page as a PNG picture of that many pixels.
    void Screenshot(const std::string& path, int width, int height);

  private:
    nlohmann::json Call(const nlohmann::json& request);

    ScriptProcess driver_;
};

}  // namespace cv::test
