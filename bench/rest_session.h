/*
 * Writes HTTP/1.1 requests by hand and waits for each answer before returning. Call connects on
 * demand, and SignIn itself goes through Call to fetch the bearer token that later calls carry. A
 * 401 comes back like any other status, so the caller runs SignIn and repeats the request.
 */
#pragma once
// A REST session of the benchmarks: signed in as one account over one
// kept-alive TLS connection, opened again when the server closes it.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "bench/durable_stores.h"
#include "support/https_tools.h"

namespace cv::bench {

class RestSession {
  public:
    explicit RestSession(std::uint16_t port, std::string user = "changer0")
        : port_(port), user_(std::move(user)) {
        SignIn();
    }

    test::RawAnswer Call(const std::string& method, const std::string& path,
                         const std::string& body = {}) {
        if (!client_) {
            client_ = std::make_unique<test::RawClient>(port_);
        }
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token_.empty()) {
            request += "Authorization: Bearer " + token_ + "\r\n";
        }
        // The length counts bytes, not characters; an empty body still sends Content-Length: 0.
        request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        client_->Send(request);
        test::RawAnswer answer = client_->Receive();
        // The answer is still returned; only the next Call connects anew, keeping the token.
        if (answer.closed) {
            client_.reset();
        }
        return answer;
    }

    // Signs in (again: a token ends after a while).
    void SignIn() {
        // Cleared first so that the login request carries no Authorization header; after a refusal
        // it stays empty.
        token_.clear();
        const std::string body =
            nlohmann::json{{"user", user_}, {"pass", std::string(kChangerPassword)}}.dump();
        const test::RawAnswer answer = Call("POST", "/v1.0/login", body);
        if (answer.Status() != 200) {
            throw std::runtime_error("REST sign-in refused: " + answer.body);
        }
        token_ = nlohmann::json::parse(answer.body).at("access_token").get<std::string>();
    }

  private:
    std::uint16_t port_;
    std::string user_;
    std::unique_ptr<test::RawClient> client_;
    std::string token_;
};

}  // namespace cv::bench
