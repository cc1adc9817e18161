/*
 * Sends one test message by SMTP through libcurl and reports either success or a text saying why
 * it failed. Settings that cannot work are turned down first, before a connection is made. The
 * whole message, headers included, is then built in memory, and curl fetches it piece by piece
 * through a read callback. The call blocks until the transfer ends or the timeout strikes, and the
 * message must stay unchanged until then because the callback reads it through a view.
 */
#include "console/models/options/test_mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "common/passfile/encodings.h"
#include "console/models/common/console_texts.h"

namespace cv {
namespace {

// One deleter for both kinds of curl object; the pointer's type picks the matching cleanup
// function.
struct CurlFree {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

struct Upload {
    std::string_view data;
    std::size_t position = 0;
};

std::size_t ReadUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    // Copies what fits and returns 0 once all is read, which curl takes as the end. With 1000
    // bytes and room for 600, the calls return 600, 400 and 0.
    const std::size_t n = std::min(size * count, upload->data.size() - upload->position);
    std::memcpy(buffer, upload->data.data() + upload->position, n);
    upload->position += n;
    return n;
}

// A header value on one line.
std::string HeaderText(std::string_view text) {
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
    return out;
}

bool IsAscii(std::string_view text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// A header text as RFC 2047 words when it is not plain ASCII, since a
// translated subject or a sender's name may carry accents and a header must
// not; each word holds whole UTF-8 characters and stays within the 75
// characters allowed.
std::string EncodedHeader(std::string_view text) {
    if (IsAscii(text)) {
        return std::string(text);
    }
    std::string words;
    while (!text.empty()) {
        // 45 bytes become 60 Base64 characters; with 10 for the opening and 2 for the closing
        // mark, a word has 72.
        std::size_t end = std::min<std::size_t>(45, text.size());
        // Steps back while the next word would begin with a UTF-8 continuation byte. If a two-byte
        // character starts at offset 44, the cut moves from 45 to 44. The lower bound of 1 makes
        // sure each round consumes something.
        while (end < text.size() && end > 1 &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        // Further words go on a folded line, which must begin with a space; readers drop the break
        // between adjacent encoded words.
        words += words.empty() ? "=?UTF-8?B?" : "\r\n =?UTF-8?B?";
        words += EncodeBase64({reinterpret_cast<const std::uint8_t*>(text.data()), end});
        words += "?=";
        text.remove_prefix(end);
    }
    return words;
}

}  // namespace

TestMailResult SendTestMail(const TestMailSettings& s, std::string_view recipient) {
    TestMailResult result;
    int port = 25;
    if (const auto [end, ec] =
            std::from_chars(s.portText.data(), s.portText.data() + s.portText.size(), port);
        s.portText.empty() || ec != std::errc() || end != s.portText.data() + s.portText.size() ||
        port <= 0 || port > 65535) {
        // A text like "70000" parses without an error and has already overwritten port, so the
        // default is set again.
        port = 25;
    }
    const int tlsMode = s.useSSL ? s.tlsMode : 0;
    if (s.useSSL && s.sslVersion == 1) {
        result.message = ConsoleText("mailSsl3");
        return result;
    }
    const bool implicitTls = tlsMode == 1;
    // Mode 1 speaks TLS from the first byte, modes 2 and 3 upgrade a plain connection with
    // STARTTLS. Mode 0 is unencrypted and therefore refused together with an account.
    const bool encrypted = implicitTls || tlsMode == 2 || tlsMode == 3;
    if (s.authenticate && !encrypted) {
        result.message = ConsoleText("mailNeedsEncryption");
        return result;
    }
    const std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        result.message = ConsoleText("mailLibraryInit");
        return result;
    }
    CURL* c = curl.get();
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    const std::string host = s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host;
    const std::string url =
        std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(s.timeoutSeconds));
    // With an account, "explicit" TLS must succeed: the password never goes
    // in clear.
    long useSsl = CURLUSESSL_NONE;
    if (tlsMode == 2 || (tlsMode == 3 && s.authenticate)) {
        useSsl = CURLUSESSL_ALL;
    } else if (tlsMode == 3) {
        // Without an account there is no password to protect, so the mail may go out unencrypted
        // if the server offers no TLS.
        useSsl = CURLUSESSL_TRY;
    }
    curl_easy_setopt(c, CURLOPT_USE_SSL, useSsl);
    // TLS 1.2 is the lowest version for every choice, including the older entries of the list.
    // Choices 4 and 5 also set an upper limit, which pins the connection to exactly 1.2 or 1.3.
    long version = CURL_SSLVERSION_TLSv1_2;
    if (s.sslVersion == 4) {
        version = long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2};
    } else if (s.sslVersion == 5) {
        version = long{CURL_SSLVERSION_TLSv1_3} | long{CURL_SSLVERSION_MAX_TLSv1_3};
    }
    curl_easy_setopt(c, CURLOPT_SSLVERSION, version);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, s.verifyCertificate ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, s.verifyCertificate ? 2L : 0L);
    if (!s.caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
    }
    if (s.authenticate) {
        curl_easy_setopt(c, CURLOPT_USERNAME, s.account.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    }
    const std::string from = "<" + s.senderEmail + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    // curl keeps only the pointer to this list, so it has to live until the transfer is over.
    const std::unique_ptr<curl_slist, CurlFree> rcpt(
        curl_slist_append(nullptr, ("<" + std::string(recipient) + ">").c_str()));
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    // not translated: the header names of a mail message
    std::string message = "From: ";
    const std::string name = HeaderText(s.senderName);
    if (!name.empty()) {
        message += (IsAscii(name) ? "\"" + name + "\"" : EncodedHeader(name)) + " ";
    }
    message += from;
    // not translated: the header names of a mail message
    message += "\r\nTo: <" + HeaderText(recipient) + ">\r\nSubject: ";
    message += EncodedHeader(HeaderText(ConsoleText("mailTestSubject")));
    // not translated: the header names of a mail message
    message +=
        "\r\nX-Mailer: Corvane Server\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n\r\n";
    message += ConsoleText("mailTestBody");
    message += "\r\n";
    Upload upload{message};
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    const CURLcode code = curl_easy_perform(c);
    if (code == CURLE_OK) {
        result.sent = true;
    } else {
        // The error buffer holds the more detailed text but can be empty; the general text for the
        // code fills in then.
        result.message = error[0] != '\0' ? std::string(error) : curl_easy_strerror(code);
    }
    return result;
}

}  // namespace cv
