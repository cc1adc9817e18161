#pragma once
// The local SMTP server of smtp_sink.py, run for one test: started on a free
// loopback port, stopped (and its folder removed) afterwards. Each accepted
// message is read back as the JSON record the script writes.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/script_process.h"
#include "support/temp_folder.h"

namespace cv::test {

class SmtpSink {
  public:
    explicit SmtpSink(std::vector<std::string> options = {});
    ~SmtpSink() { Stop(); }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int Port() const noexcept { return port_; }

    // Waits up to the timeout for count messages; returns what arrived.
    std::vector<nlohmann::json> WaitForMessages(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    std::vector<nlohmann::json> Messages() const;

    // The sign-in attempts the server saw (with --auth), oldest first.
    std::vector<nlohmann::json> SignInAttempts() const;

    std::string Raw(std::size_t n) const;

    void Stop();

  private:
    TempFolder folder_;
    std::optional<ScriptProcess> process_;
    int port_ = 0;
};

}  // namespace cv::test
