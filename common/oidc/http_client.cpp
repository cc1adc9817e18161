/*
 * Sends one HTTPS request at a time through libcurl and turns text to and from form encoding. Get
 * and Post both end in Perform, which makes a fresh curl handle, sets its options, runs the
 * transfer and returns the answer. While it runs, curl hands the body and the header lines to two
 * callbacks that fill a Transfer on Perform's stack. Failures to get an answer raise EHttpError;
 * an HTTP error status such as 404 is a normal return.
 */
#include "common/oidc/http_client.h"

#include <curl/curl.h>

#include <memory>

#include "platform/text.h"

namespace cv {

namespace {

// Pairs curl's process-wide setup with its cleanup; the one instance is the static in HttpClient's
// constructor.
struct CurlGlobalInit {
    CurlGlobalInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobalInit() { curl_global_cleanup(); }
};

struct CurlFree {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// The state the callbacks share with Perform. tooLong tells a body refused by WriteBody from other
// transfer errors.
struct Transfer {
    HttpResponse response;
    std::size_t maxBody = 0;
    bool tooLong = false;
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // A body of exactly maxBody bytes still fits. Returning 0 for a non-empty chunk makes curl
    // abort the transfer, so no more than maxBody bytes are ever held.
    if (transfer.response.body.size() + bytes > transfer.maxBody) {
        transfer.tooLong = true;
        return 0;
    }
    transfer.response.body.append(data, bytes);
    return bytes;
}

// Keeps the reason phrase of the last status line.
std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found" is cut to "404 Not Found", then to "Not Found". With no blank
        // after the status the text becomes empty, and StatusMessage falls back to the number.
        std::string_view rest = line.substr(
            line.find(' ') == std::string_view::npos ? line.size() : line.find(' ') + 1);
        const std::size_t blank = rest.find(' ');
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) {
            rest.remove_suffix(1);
        }
        transfer.response.statusText = std::string(rest);
    }
    return size * count;
}

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects: numbers go in as long (0L, 1L), not int.
template <typename T>
void SetOption(CURL* curl, CURLoption option, T value) {
    if (const CURLcode code = curl_easy_setopt(curl, option, value); code != CURLE_OK) {
        throw EHttpError(std::string("HTTP option not accepted: ") + curl_easy_strerror(code));
    }
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '*';
}

}  // namespace

std::string HttpResponse::StatusMessage() const {
    return statusText.empty() ? "HTTP " + std::to_string(status) : statusText;
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
    // Initialised once, by the first client made, and kept until the program ends.
    static const CurlGlobalInit init;
}

HttpResponse HttpClient::Get(const std::string& url, const HttpHeaders& headers) const {
    return Perform(url, nullptr, {}, headers);
}

HttpResponse HttpClient::Post(const std::string& url, std::string_view body,
                              std::string_view contentType, const HttpHeaders& headers) const {
    return Perform(url, &body, contentType, headers);
}

HttpResponse HttpClient::Perform(const std::string& url, const std::string_view* body,
                                 std::string_view contentType, const HttpHeaders& headers) const {
    if (url.size() < 8 || url.compare(0, 8, "https://") != 0) {
        throw EHttpError("Only https addresses are used: \"" + url + "\"");
    }
    const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (curl == nullptr) {
        throw EHttpError("The HTTP client cannot be made.");
    }
    CURL* c = curl.get();
    Transfer transfer;
    transfer.maxBody = options_.maxBody;
    // Must outlive the transfer, as curl writes its detailed message here; it stays empty when
    // curl has none.
    char error[CURL_ERROR_SIZE] = {};
    SetOption(c, CURLOPT_ERRORBUFFER, error);
    SetOption(c, CURLOPT_URL, url.c_str());
    SetOption(c, CURLOPT_PROTOCOLS_STR, "https");
    // A 3xx answer comes back to the caller as it is, and Success() counts it as success.
    SetOption(c, CURLOPT_FOLLOWLOCATION, 0L);
    SetOption(c, CURLOPT_NOSIGNAL, 1L);
    SetOption(c, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(c, CURLOPT_SSL_VERIFYHOST, 2L);
    SetOption(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    SetOption(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    SetOption(c, CURLOPT_USERAGENT, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
    SetOption(c, CURLOPT_TIMEOUT, options_.timeoutSeconds);
    SetOption(c, CURLOPT_CONNECTTIMEOUT, options_.timeoutSeconds);
    if (!options_.caFile.empty()) {
        SetOption(c, CURLOPT_CAINFO, options_.caFile.c_str());
    }
    SetOption(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    SetOption(c, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    SetOption(c, CURLOPT_HEADERFUNCTION, &ReadHeader);
    SetOption(c, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    std::unique_ptr<curl_slist, ListFree> list;
    const auto add = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next == nullptr) {
            throw EHttpError("Out of memory.");
        }
        // Append returns the head of the list, usually the pointer already held. Without the
        // release, reset would free the list it is about to own. On failure the old list is still
        // owned and gets freed.
        static_cast<void>(list.release());
        list.reset(next);
    };
    for (const auto& [name, value] : headers) {
        add(name + ": " + value);
    }
    if (body != nullptr) {
        add("Content-Type: " + std::string(contentType));
        SetOption(c, CURLOPT_POST, 1L);
        // The body is a view without a closing zero, so its length must be given. curl does not
        // copy it: the caller's bytes must last until the transfer ends.
        SetOption(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        SetOption(c, CURLOPT_POSTFIELDS, body->data());
    }
    if (list != nullptr) {
        SetOption(c, CURLOPT_HTTPHEADER, list.get());
    }
    const CURLcode code = curl_easy_perform(c);
    // Checked before the curl code, since the abort by WriteBody would otherwise show as a plain
    // write error.
    if (transfer.tooLong) {
        throw EHttpError("The answer of \"" + url + "\" is too long.");
    }
    if (code != CURLE_OK) {
        throw EHttpError(error[0] != '\0' ? std::string(error) : curl_easy_strerror(code));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

std::string FormEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that bytes above 0x7F give a table index from 0 to 15: 0xC3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // Needs two hex digits after the sign: "%2F" gives 2 * 16 + 15 = 47, a "/", while
            // "100%" and "%4" stay unchanged. The output is not decoded again, so "%2B" ends as
            // "+", not a blank.
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace cv
