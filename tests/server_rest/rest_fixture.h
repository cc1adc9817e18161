#pragma once
// A REST server of its own for each test, on a loopback port, over the
// handlers' test environment.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/core/server_settings.h"
#include "server/rest/tdm_rest.h"
#include "support/handler_test_env.h"
#include "support/https_tools.h"
#include "support/required_tool.h"
#include "support/test_certificates.h"

namespace cv::rest_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HaveTool;
using test::RawAnswer;
using test::RawClient;
using test::RunTool;
using test::ToolResult;

class RestServerTest : public ::testing::Test {
  protected:
    RestServerTest() {
        const auto& certs = test::SharedCertificates();
        const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
        fs::copy(certs.cert, env_.folder / "Cert", options);
        fs::copy(certs.ca, env_.folder / "CA", options);
        env_.settings.PortREST = 0;
        env_.settings.IPv = 1;
    }

    // Builds and starts the server with the settings as the test left them.
    void Start(HttpsListenerOptions listener = {}) {
        listener.loopbackOnly = true;
        if (listener.ioThreads == 0) {
            listener.ioThreads = 2;
            listener.workerThreads = 2;
        }
        rest_.emplace(env_.env, folders_, RestOptions{listener});
        rest_->StartServer();
        ASSERT_TRUE(rest_->Active()) << LoggedText();
        port_ = rest_->LocalPorts().at(0);
    }

    std::string Url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // curl's answer: the headers, a blank line and the body; -k because the
    // test authority is not the system's.
    ToolResult Curl(std::vector<std::string> args) {
        args.insert(args.begin(), {"curl", "-sk", "-i", "--max-time", test::kCurlMaxTime});
        return RunTool(args);
    }

    std::string LoggedText() const {
        std::string all;
        for (const auto& entry : env_.events.Entries()) {
            all += entry.text + "\n";
        }
        return all;
    }

    test::HandlerTestEnv env_;
    TlsFolders folders_{env_.folder / "Cert", env_.folder / "CA"};
    std::optional<TdmREST> rest_;
    std::uint16_t port_ = 0;
};

}  // namespace cv::rest_test
