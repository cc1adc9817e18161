/*
 * Runs a Python script as a child process and reads its results from files in a temporary folder
 * that both sides use. The constructor must learn the port before a test can connect. Messages and
 * sign-in attempts then come back as JSON files, read afresh on each call.
 */
#include "support/smtp_sink.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace cv::test {

SmtpSink::SmtpSink(std::vector<std::string> options) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(CV_TEST_SUPPORT_DIR) + "/smtp_sink.py",
                                     folder_.Path().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    process_.emplace(std::move(argv));
    try {
        port_ = process_->ReadPort(std::chrono::seconds(30));
    } catch (const std::exception& e) {
        // A throwing constructor skips the destructor, so the child is stopped here, before the
        // folder it was given is removed.
        Stop();
        throw std::runtime_error(std::string("the SMTP sink did not start: ") + e.what());
    }
}

std::vector<nlohmann::json> SmtpSink::WaitForMessages(std::size_t count,
                                                      std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::vector<nlohmann::json> messages = Messages();
        // The files are read before the clock is checked, so even a zero time-out looks once. On
        // time-out the shorter list is returned, not an error.
        if (messages.size() >= count || std::chrono::steady_clock::now() >= end) {
            return messages;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<nlohmann::json> SmtpSink::Messages() const {
    std::vector<nlohmann::json> result;
    // Numbering starts at 1 and the first missing file ends the list: with 1.json and 3.json only,
    // one message is returned.
    for (std::size_t n = 1;; ++n) {
        std::ifstream in(folder_ / (std::to_string(n) + ".json"));
        if (!in) {
            return result;
        }
        result.push_back(nlohmann::json::parse(in));
    }
}

std::vector<nlohmann::json> SmtpSink::SignInAttempts() const {
    std::vector<nlohmann::json> result;
    std::ifstream in(folder_ / "auth.jsonl");
    for (std::string line; std::getline(in, line);) {
        result.push_back(nlohmann::json::parse(line));
    }
    return result;
}

std::string SmtpSink::Raw(std::size_t n) const {
    return ReadTextFile(folder_ / (std::to_string(n) + ".eml"));
}

void SmtpSink::Stop() {
    if (process_) {
        // The sink does not watch its input: it is told to end at once.
        process_->Stop(std::chrono::milliseconds(0));
    }
}

}  // namespace cv::test
