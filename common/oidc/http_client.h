#pragma once
// The HTTPS client of the identity connectors: TLS 1.2 or newer with the
// peer's certificate and name checked, no redirects, no cookies, bounded
// answers and times. Plain HTTP is never spoken.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv {

// The request could not be made or had no answer (name, connection, TLS,
// time-out, an address that is not https).
class EHttpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct HttpOptions {
    // The authorities that verify the provider's certificate; empty: the
    // system's.
    std::filesystem::path caFile;
    long timeoutSeconds = 20;
    std::size_t maxBody = 1024 * 1024;
};

struct HttpResponse {
    long status = 0;
    // The reason phrase of the status line ("Not Found"); may be empty.
    std::string statusText;
    std::string body;

    bool Success() const noexcept { return status >= 200 && status < 400; }
    // The reason phrase, or "HTTP <status>" when the server sent none.
    std::string StatusMessage() const;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
  public:
    explicit HttpClient(HttpOptions options = {});

    // Raise EHttpError when there is no answer.
    HttpResponse Get(const std::string& url, const HttpHeaders& headers = {}) const;
    HttpResponse Post(const std::string& url, std::string_view body, std::string_view contentType,
                      const HttpHeaders& headers = {}) const;

    const HttpOptions& Options() const noexcept { return options_; }

  private:
    HttpResponse Perform(const std::string& url, const std::string_view* body,
                         std::string_view contentType, const HttpHeaders& headers) const;
    HttpOptions options_;
};

// Form encoding of one value (application/x-www-form-urlencoded): letters,
// digits and - . _ * stay, a blank becomes "+", every other byte "%XX".
std::string FormEncode(std::string_view text);
// The reverse; "+" becomes a blank, a bad escape stays as it is.
std::string FormDecode(std::string_view text);

}  // namespace cv
