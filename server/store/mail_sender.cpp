/*
 * Queues mails in memory and sends them over SMTP with libcurl from one background thread.
 * AddMessage checks the recipients and appends under queueMutex_; once Start has run, Execute
 * wakes every cycle and RunCycle sends the queue from the front over a single Session, building
 * each MIME text just before it goes out. A message leaves the queue only when the server has
 * taken or permanently refused it; other failures keep it and lead to growing pauses. Changed
 * settings are copied at the start of a cycle, so a session works with one fixed set. The log file
 * has its own lock, as callers and the thread both write to it.
 */
#include "server/store/mail_sender.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "common/model/server_settings_storage.h"
#include "common/passfile/encodings.h"
#include "platform/datetime.h"
#include "platform/exceptions.h"
#include "server/core/server_log.h"

namespace cv {

namespace {

// libcurl 7.69 to 8.1 spell this option with three L; the number is the same.
constexpr auto kMailRcptAllowFails = static_cast<CURLoption>(290);

constexpr std::string_view kNoRecipients = "No email recipients defined.";
// Longest line that SMTP carries, without its CR LF.
constexpr std::size_t kMaxLineLength = 998;

// Takes an unsigned char on purpose: with a signed char, the bytes of UTF-8 characters would be
// negative and count as below 0x20.
bool IsControl(unsigned char c) noexcept {
    return c < 0x20 || c == 0x7f;
}

// The text with every control character shown as "?", for messages and logs.
std::string Printable(std::string_view text) {
    std::string result(text);
    std::replace_if(
        result.begin(), result.end(),
        [](char c) { return IsControl(static_cast<unsigned char>(c)); }, '?');
    return result;
}

// Strips spaces and tabs only. A CR or LF at an end stays, and CheckAddress then rejects the
// address.
std::string_view Trim(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Addresses are later put between "<" and ">" in SMTP commands and into header lines without
// escaping, so characters that could end or split them are rejected here. The last "@" must have
// at least one character on each side. Bytes from 0x80 up pass.
void CheckAddress(std::string_view address) {
    static constexpr std::string_view kForbidden = "<>(),;\"\\";
    const bool badChar = std::any_of(address.begin(), address.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return IsControl(u) || u == ' ' || kForbidden.find(c) != std::string_view::npos;
    });
    const auto at = address.rfind('@');
    if (badChar || at == std::string_view::npos || at == 0 || at + 1 == address.size()) {
        throw Exception("Invalid email address \"" + Printable(address) + "\".");
    }
}

}  // namespace

// Keeps header values and log entries on one line: a CR LF inside a subject would otherwise begin
// a new header. Each control character becomes one space, so the length stays the same and "a",
// CR, LF, "b" turns into "a", two spaces, "b".
std::string OneLine(std::string_view text) {
    std::string result(text);
    std::replace_if(
        result.begin(), result.end(),
        [](char c) { return IsControl(static_cast<unsigned char>(c)); }, ' ');
    return result;
}

namespace {

bool IsAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A header value as RFC 2047 encoded words when it is not plain ASCII;
// each word holds whole UTF-8 characters and stays within 75 characters.
std::string EncodeHeaderText(std::string_view text) {
    const std::string line = OneLine(text);
    if (IsAscii(line)) {
        return line;
    }
    std::string result;
    std::size_t start = 0;
    while (start < line.size()) {
        // 45 bytes make 60 base64 characters; with the 10 of the prefix and the 2 of the suffix, a
        // word has 72.
        std::size_t end = std::min(start + 45, line.size());
        // Moves the cut back while it would fall on a UTF-8 continuation byte. A three-byte
        // character at 44 to 46 has its cut moved from 45 to 44 and opens the next word whole. The
        // bound start + 1 leaves at least one byte per word, so the outer loop also ends on
        // malformed text.
        while (end < line.size() && end > start + 1 &&
               (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) {
            --end;
        }
        const std::string_view part(line.data() + start, end - start);
        if (!result.empty()) {
            // Folds the header between words. Readers drop white space between two adjacent
            // encoded words, so the text comes back without a gap.
            result += "\r\n ";
        }
        result += "=?UTF-8?B?";
        result += EncodeBase64({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
        result += "?=";
        start = end;
    }
    return result;
}

// "Mon, 14 Dec 2026 11:27:45 +0100", with English names whatever the locale.
std::string RfcDate() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    // tm_gmtoff is in seconds east of UTC. The sign is split off because division and remainder of
    // a negative number would both print a minus: -12600 gives -210 minutes, printed as "-", "03"
    // and "30".
    const long offset = tm.tm_gmtoff / 60;
    const long absolute = offset < 0 ? -offset : offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return buffer;
}

// The body with CR LF line ends, ending with one.
SecureString NormalizeLines(std::string_view body) {
    SecureString result;
    result.reserve(body.size() + body.size() / 32 + 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // A CR LF pair is consumed as one line end, while a lone CR or LF is replaced by a pair.
        // "a", CR, LF, LF, "b" becomes "a", an empty line and "b", each ended by CR LF.
        if (c == '\r') {
            if (i + 1 < body.size() && body[i + 1] == '\n') {
                ++i;
            }
            result += "\r\n";
        } else if (c == '\n') {
            result += "\r\n";
        } else {
            result += c;
        }
    }
    // An empty body also comes here and becomes a single empty line.
    if (result.size() < 2 || result.compare(result.size() - 2, 2, "\r\n") != 0) {
        result += "\r\n";
    }
    return result;
}

// Decides between the 7bit and the base64 form of a body. A byte from 0x80 up, a control character
// other than CR, LF and tab, or an overlong line makes it false. It counts from LF to LF, so the
// body must have been through NormalizeLines.
bool FitsSevenBit(std::string_view text) noexcept {
    std::size_t lineLength = 0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            lineLength = 0;
            continue;
        }
        if (u >= 0x80 || (IsControl(u) && c != '\r' && c != '\t') ||
            ++lineLength > kMaxLineLength) {
            return false;
        }
    }
    return true;
}

// libcurl's process-wide set-up, held in a static of Start so that it is made before the thread
// creates its first handle and released when the process ends.
class CurlGlobal {
  public:
    CurlGlobal() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw Exception("The mail library could not be initialised.");
        }
    }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// The name is pasted into a URL, so characters such as "/", "@", "?" or "#", which would change
// how the URL is read, are refused. The colon is admitted for IPv6 addresses, which Session puts
// in brackets.
bool ValidHost(std::string_view host) noexcept {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':';
    });
}

}  // namespace

// Blank parts are skipped, so two addresses with an empty part between them give two results and
// an empty list gives none; AddMessage turns that into an error. One malformed address raises and
// rejects the whole list.
std::vector<std::string> ParseRecipients(std::string_view list) {
    std::vector<std::string> result;
    while (true) {
        const auto comma = list.find(',');
        const std::string_view address = Trim(list.substr(0, comma));
        if (!address.empty()) {
            CheckAddress(address);
            result.emplace_back(address);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return result;
}

// Recipients and sender are expected to have passed CheckAddress, as they enter the headers
// unchanged; name and subject are cleaned here. The body is kept in SecureString from start to
// end.
SecureString BuildMimeMessage(const TMailMessage& message, std::string_view senderEMail,
                              std::string_view senderName) {
    std::string headers = "Date: " + RfcDate() + "\r\nFrom: ";
    const std::string name = OneLine(senderName);
    if (name.empty()) {
        headers += "<" + std::string(senderEMail) + ">";
    } else if (IsAscii(name)) {
        headers += '"';
        // Inside a quoted name, quotes and backslashes need a backslash before them, or the name
        // would end early. A name beyond ASCII takes the other branch, because encoded words are
        // not recognised inside quotes.
        for (const char c : name) {
            if (c == '"' || c == '\\') {
                headers += '\\';
            }
            headers += c;
        }
        headers += "\" <" + std::string(senderEMail) + ">";
    } else {
        headers += EncodeHeaderText(name) + " <" + std::string(senderEMail) + ">";
    }
    headers += "\r\nTo: ";
    for (std::size_t i = 0; i < message.recipients.size(); ++i) {
        headers += (i == 0 ? "" : ",\r\n ") + message.recipients[i];
    }
    headers += "\r\nSubject: " + EncodeHeaderText(message.subject) +
               "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n";

    SecureString body = NormalizeLines(message.body);
    SecureString result(headers.begin(), headers.end());
    if (FitsSevenBit(body)) {
        result += "Content-Transfer-Encoding: 7bit\r\n\r\n";
        result += body;
        return result;
    }
    result += "Content-Transfer-Encoding: base64\r\n\r\n";
    std::string encoded =
        EncodeBase64({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    // MIME allows at most 76 base64 characters on a line. A body of 100 bytes encodes to 136
    // characters and gives lines of 76 and 60; append stops at the end of the text by itself.
    for (std::size_t at = 0; at < encoded.size(); at += 76) {
        result.append(encoded, at, 76);
        result += "\r\n";
    }
    // The encoded copy is an ordinary string that holds the whole body, so it is overwritten
    // before it is released.
    WipeString(encoded);
    return result;
}

// One SMTP connection for one cycle: a libcurl handle that keeps its
// connection from one message to the next.
class TEmailSenderThread::Session {
  public:
    Session(const TMailServerSettings& settings, const MailSenderOptions& options,
            const std::stop_token& stop)
        : stop_(stop), curl_(curl_easy_init()) {
        if (curl_ == nullptr) {
            throw Exception("The mail library could not be initialised.");
        }
        if (!ValidHost(settings.host)) {
            throw Exception("Invalid mail server name \"" + Printable(settings.host) + "\".");
        }
        // With useSSL set, useTLS 1 means TLS from the first byte, and 2 and 3 select STARTTLS
        // further down. Without useSSL, useTLS has no effect.
        const bool implicitTls = settings.useSSL && settings.useTLS == 1;
        const std::string host = settings.host.find(':') != std::string::npos
                                     ? "[" + settings.host + "]"
                                     : settings.host;
        // A port outside 1 to 65535 falls back to the usual one: 0 or 70000 becomes 465 with
        // implicit TLS and 25 otherwise.
        const std::int32_t port =
            settings.port > 0 && settings.port < 65536 ? settings.port : (implicitTls ? 465 : 25);
        url_ =
            std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(port);

        Set(CURLOPT_URL, url_.c_str());
        Set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // Keeps libcurl from using signals for its timeouts, which does not suit a process with
        // several threads.
        Set(CURLOPT_NOSIGNAL, 1L);
        Set(CURLOPT_ERRORBUFFER, error_);
        Set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
        Set(CURLOPT_TIMEOUT, static_cast<long>(options.transferTimeout.count()));
        // libcurl calls the progress function only when this is 0, and that function is how a stop
        // request interrupts a transfer under way.
        Set(CURLOPT_NOPROGRESS, 0L);
        Set(CURLOPT_XFERINFOFUNCTION, &Session::Progress);
        Set(CURLOPT_XFERINFODATA, this);
        // Makes the transfer a mail whose text comes from Read; without upload, libcurl would send
        // an SMTP command instead.
        Set(CURLOPT_UPLOAD, 1L);
        Set(CURLOPT_READFUNCTION, &Session::Read);
        Set(CURLOPT_READDATA, this);
        // One refused recipient does not hold back the mail for the others; the transfer fails
        // when none is accepted.
        Set(kMailRcptAllowFails, 1L);

        // The account's password never crosses a clear connection. Without
        // TLS, mails go without signing in. Optional STARTTLS with an
        // account asks for TLS first; a server that offers none gets the
        // mails without sign-in (Send falls back).
        const bool signIn = !settings.account.empty();
        long useSsl = CURLUSESSL_NONE;
        if (settings.useSSL && settings.useTLS == 2) {
            useSsl = CURLUSESSL_ALL;
        } else if (settings.useSSL && settings.useTLS == 3) {
            useSsl = signIn ? CURLUSESSL_ALL : CURLUSESSL_TRY;
            clearFallback_ = signIn;
        }
        Set(CURLOPT_USE_SSL, useSsl);
        // CURLUSESSL_TRY does not count as encrypted, since it goes on in clear when the server
        // lacks STARTTLS. An account with useSSL off therefore gets the note and no sign-in.
        const bool encrypted = implicitTls || useSsl == CURLUSESSL_ALL;
        if (signIn && !encrypted) {
            note_ =
                "The mail account's password is not sent over an unencrypted connection; "
                "mails go without signing in (choose implicit TLS or STARTTLS to sign in).";
        }
        // Versions before TLS 1.2 are not offered; 1.2 and 1.3 may be pinned.
        long version = CURL_SSLVERSION_TLSv1_2;
        if (settings.sslVersion == 4) {
            version = long{CURL_SSLVERSION_TLSv1_2} | long{CURL_SSLVERSION_MAX_TLSv1_2};
        } else if (settings.sslVersion == 5) {
            version = long{CURL_SSLVERSION_TLSv1_3} | long{CURL_SSLVERSION_MAX_TLSv1_3};
        }
        Set(CURLOPT_SSLVERSION, version);
        // The first option checks the certificate's chain, the second that it was issued for this
        // host name; both follow the same switch.
        Set(CURLOPT_SSL_VERIFYPEER, options.verifyCertificate ? 1L : 0L);
        Set(CURLOPT_SSL_VERIFYHOST, options.verifyCertificate ? 2L : 0L);
        if (!options.caFile.empty()) {
            Set(CURLOPT_CAINFO, options.caFile.c_str());
        }
        if (signIn && encrypted) {
            Set(CURLOPT_USERNAME, settings.account.c_str());
            Set(CURLOPT_PASSWORD, settings.password.c_str());
        }
        // An empty sender is let through and gives "<>", which SMTP knows as the null sender.
        if (!settings.senderEMail.empty()) {
            CheckAddress(settings.senderEMail);
        }
        // A local string is enough, because libcurl copies string options. It does not copy the
        // recipient list, the error buffer or the callback pointers, so those are members and a
        // Session cannot be copied.
        const std::string from = "<" + settings.senderEMail + ">";
        Set(CURLOPT_MAIL_FROM, from.c_str());
    }

    ~Session() {
        // The handle still refers to the recipient list, so it is cleaned up before the list is
        // freed.
        curl_easy_cleanup(curl_);
        curl_slist_free_all(recipients_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sent and Rejected take the message off the queue. Failed keeps it and counts towards the
    // back-off. Stopped keeps it too and ends the cycle without counting as a failure.
    enum class Result { Sent, Rejected, Failed, Stopped };

    // Sends one message; message() tells why it was not sent.
    Result Send(const std::vector<std::string>& recipients, const SecureString& payload) {
        curl_slist_free_all(recipients_);
        recipients_ = nullptr;
        for (const std::string& address : recipients) {
            // curl_slist_append returns null on failure and leaves the old list intact, so
            // recipients_ is replaced only after the check and the destructor can still free it.
            curl_slist* next = curl_slist_append(recipients_, ("<" + address + ">").c_str());
            if (next == nullptr) {
                throw Exception("Out of memory.");
            }
            recipients_ = next;
        }
        Set(CURLOPT_MAIL_RCPT, recipients_);
        // Borrowed for this call only: Read takes its bytes from the caller's payload, and the
        // pointer is cleared again after the transfer.
        payload_ = &payload;
        position_ = 0;
        Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        error_[0] = '\0';
        CURLcode code = curl_easy_perform(curl_);
        // Happens at most once per session, as the flag is cleared at once. The options changed
        // here stay on the handle, so later messages go straight out in clear and without sign-in.
        // With useTLS 2 the flag is never set and the failure stands.
        if (code == CURLE_USE_SSL_FAILED && clearFallback_) {
            // The server offers no STARTTLS: send in clear, but unsigned.
            clearFallback_ = false;
            note_ =
                "The mail server offers no STARTTLS; the mail account's password is not "
                "sent over an unencrypted connection, mails go without signing in.";
            Set(CURLOPT_USERNAME, static_cast<const char*>(nullptr));
            Set(CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
            Set(CURLOPT_USE_SSL, long{CURLUSESSL_NONE});
            // The second attempt must start at the payload's first byte and must not show the
            // first one's error text.
            position_ = 0;
            error_[0] = '\0';
            code = curl_easy_perform(curl_);
        }
        payload_ = nullptr;
        if (code == CURLE_OK) {
            return Result::Sent;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && stop_.stop_requested()) {
            return Result::Stopped;
        }
        // The buffer holds the detailed text when libcurl wrote one; otherwise the code's general
        // description is used.
        message_ = error_[0] != '\0' ? std::string(error_) : curl_easy_strerror(code);
        long reply = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply);
        // The server answered the message itself with a permanent refusal:
        // sending it again cannot succeed, and it must not block the queue.
        const bool messageRefused = code == CURLE_SEND_ERROR || code == CURLE_WEIRD_SERVER_REPLY;
        // Both conditions are needed. A 554 reply to the mail gives Rejected, and a 451 is
        // temporary and gives Failed. A refused login may also answer with a 5xx, but libcurl
        // reports it with another code, so a wrong password does not empty the queue.
        return messageRefused && reply >= 500 && reply < 600 ? Result::Rejected : Result::Failed;
    }

    const std::string& Message() const noexcept { return message_; }
    // Why the session signs in less than the settings ask; taken once.
    std::string TakeNote() { return std::exchange(note_, {}); }

  private:
    // curl_easy_setopt is variadic and reads the value as the type the option expects. Numbers
    // must be passed as long or curl_off_t, hence the 1L and the casts at the callers; a plain int
    // could be misread.
    template <class V>
    void Set(CURLoption option, V value) {
        if (const CURLcode code = curl_easy_setopt(curl_, option, value); code != CURLE_OK) {
            throw Exception(std::string("Mail option not accepted: ") + curl_easy_strerror(code));
        }
    }

    // A value other than 0 makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which Send turns
    // into Stopped.
    static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Session*>(self)->stop_.stop_requested() ? 1 : 0;
    }

    // Hands out the payload in pieces of at most size * count bytes. Returning 0 tells libcurl
    // that the text is complete, which happens once position_ has reached the end.
    static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* data) {
        auto* self = static_cast<Session*>(data);
        if (self->payload_ == nullptr) {
            return 0;
        }
        const std::size_t left = self->payload_->size() - self->position_;
        const std::size_t n = std::min(left, size * count);
        std::copy_n(self->payload_->data() + self->position_, n, buffer);
        self->position_ += n;
        return n;
    }

    // A reference to the caller's token, which must outlive the session; RunCycle passes the one
    // owned by Execute.
    const std::stop_token& stop_;
    CURL* curl_;
    std::string url_;
    curl_slist* recipients_ = nullptr;
    const SecureString* payload_ = nullptr;
    std::size_t position_ = 0;
    char error_[CURL_ERROR_SIZE] = {};
    std::string message_;
    std::string note_;
    // Optional STARTTLS with an account: TLS was asked for first; a server
    // without STARTTLS then gets the mail in clear without sign-in.
    bool clearFallback_ = false;
};

TEmailSenderThread::TEmailSenderThread(SettingsSource settings, ServerLog& log)
    : settingsSource_(std::move(settings)), log_(log) {}

TEmailSenderThread::TEmailSenderThread(SettingsSource settings, ServerLog& log,
                                       MailSenderOptions options)
    : TEmailSenderThread(std::move(settings), log) {
    Start(std::move(options));
}

// The first call wins: a later one returns at once and its options are ignored.
void TEmailSenderThread::Start(MailSenderOptions options) {
    if (started_.exchange(true)) {
        return;
    }
    static const CurlGlobal curlGlobal;
    {
        // A refused mail may be logged from another thread meanwhile.
        const std::lock_guard lock(logMutex_);
        options_ = std::move(options);
        std::error_code ignored;
        std::filesystem::create_directories(options_.logFolder, ignored);
        // Appends to an existing log, creates a new one readable by its owner only and keeps the
        // descriptor out of child processes. If opening fails, logFd_ is negative and WriteLog
        // writes nothing, but mails are still sent.
        logFd_ = ::open(LogFileName().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    // Placed after the block above because WriteLog takes logMutex_ itself and would deadlock
    // inside it.
    if (!options_.verifyCertificate) {
        static constexpr std::string_view kWarning =
            "The mail server's certificate is not verified: mails and the mail account's "
            "password can be read by anyone who can redirect the connection.";
        WriteLog(kWarning);
        log_.LogMessage(kWarning, EventType::Warning, EventCategory::Mail, kEventIdWarning);
    }
    // Started last, so that the thread finds the options and the log file in place.
    thread_ = std::jthread([this](std::stop_token stop) { Execute(std::move(stop)); });
}

TEmailSenderThread::~TEmailSenderThread() {
    // The stop request wakes the waiting thread and aborts a transfer under way. The log is closed
    // only after the join, since the thread writes to it until its end. Mails still queued are not
    // sent.
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (logFd_ >= 0) {
        ::close(logFd_);
    }
}

// Runs in the caller's thread and does not wake the sender, which finds the message in its next
// round. Everything that can be refused is checked before the lock is taken; an error is logged,
// raised to the caller and leaves the queue as it was.
void TEmailSenderThread::AddMessage(std::string_view recipients, std::string_view subject,
                                    std::string_view body) {
    try {
        TMailMessage message;
        message.recipients = ParseRecipients(recipients);
        if (message.recipients.empty()) {
            throw Exception(std::string(kNoRecipients));
        }
        message.subject = subject;
        message.body.assign(body.begin(), body.end());
        const std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(message));
    } catch (const std::exception& error) {
        WriteLog(std::string("Error adding a message to queue: ") + error.what());
        throw;
    }
}

std::vector<TMailMessage> TEmailSenderThread::Queued() const {
    const std::lock_guard lock(queueMutex_);
    return {queue_.begin(), queue_.end()};
}

std::size_t TEmailSenderThread::QueuedCount() const {
    const std::lock_guard lock(queueMutex_);
    return queue_.size();
}

void TEmailSenderThread::Execute(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(wakeMutex_);
            // The predicate is always false, so a spurious wake-up does not shorten the pause;
            // only the timeout or a stop request ends it.
            wake_.wait_for(lock, stop, options_.cycle, [] { return false; });
        }
        if (stop.stop_requested()) {
            break;
        }
        try {
            RunCycle(stop);
        } catch (const std::exception& error) {
            // An exception leaving the thread function would end the process. Caught here, a
            // failed set-up, such as an invalid host name, counts like a failed delivery.
            CycleFailed(error.what());
        } catch (...) {
            CycleFailed("Unknown error.");
        }
    }
}

void TEmailSenderThread::RunCycle(const std::stop_token& stop) {
    // Changed settings end a back-off: the fault may just have been fixed.
    if (QueuedCount() == 0 || (!modified_ && std::chrono::steady_clock::now() < nextAttempt_)) {
        return;
    }
    if (modified_) {
        ApplySettings();
    }
    if (settings_.host.empty()) {
        // Mails wait for a server; saying so every second would flood the log.
        if (!loggedNoHost_) {
            WriteLog("Connecting to: :" + std::to_string(settings_.port) +
                     " (no mail server set; messages stay queued)");
            loggedNoHost_ = true;
        }
        return;
    }
    loggedNoHost_ = false;

    WriteLog("Connecting to: " + settings_.host + ":" + std::to_string(settings_.port));
    Session session(settings_, options_, stop);
    while (!stop.stop_requested()) {
        std::vector<std::string> recipients;
        SecureString payload;
        {
            // The lock covers copying the first message but not sending it, so AddMessage need not
            // wait for the network. The message stays in the queue until its result is known.
            const std::lock_guard lock(queueMutex_);
            if (queue_.empty()) {
                break;
            }
            const TMailMessage& next = queue_.front();
            recipients = next.recipients;
            payload = BuildMimeMessage(next, settings_.senderEMail, settings_.senderName);
        }
        std::string list;
        for (const std::string& address : recipients) {
            list += (list.empty() ? "" : ",") + address;
        }
        WriteLog("Sending to: " + list);
        const Session::Result result = session.Send(recipients, payload);
        // Logged once per set of settings; ApplySettings clears the flag.
        if (std::string note = session.TakeNote(); !note.empty() && !loggedClearNote_) {
            WriteLog(note);
            log_.LogMessage(note, EventType::Warning, EventCategory::Mail, kEventIdWarning);
            loggedClearNote_ = true;
        }
        if (result == Session::Result::Stopped) {
            break;
        }
        if (result == Session::Result::Failed) {
            // The message stays first in the queue for the next attempt.
            CycleFailed(session.Message());
            break;
        }
        WriteLog(result == Session::Result::Sent
                     ? "Message sent."
                     : "Message refused by the mail server, dropped: " + session.Message());
        {
            const std::lock_guard lock(queueMutex_);
            // AddMessage only appends at the end, so the front is still the message just handled.
            queue_.pop_front();
        }
        // A refusal resets the back-off as well: the server was reached and gave its answer, so
        // the path to it works.
        failures_ = 0;
        backOff_ = std::chrono::milliseconds(0);
        nextAttempt_ = {};
        available_ = true;
        if (loggedBackOff_) {
            WriteLog("Email sender works again.");
            loggedBackOff_ = false;
        }
    }
    WriteLog("Disconnected.");
}

void TEmailSenderThread::ApplySettings() {
    WriteLog("Email sender initialization.");
    const std::shared_ptr<TCRVServerSettingsStorage> storage = settingsSource_();
    if (storage == nullptr) {
        // Raised while modified_ is still set, so the next cycle tries again.
        throw Exception("The server settings are not loaded.");
    }
    // Cleared first, so that a change made while copying is applied next time.
    modified_ = false;
    loggedClearNote_ = false;
    try {
        const std::shared_lock lock(*storage);
        const TSMTPSettings& smtp = storage->SMTPSettings();
        // Filled completely before it replaces settings_, so an exception in between leaves the
        // previous settings whole.
        TMailServerSettings copy;
        copy.host = Trim(smtp.SMTPServer());
        copy.port = smtp.SMTPPort();
        // With type 0 the account stays empty, and that is how Session knows not to sign in.
        if (smtp.AuthenticationType() != 0) {
            copy.account = smtp.SMTPAccount();
            copy.password.assign(smtp.SMTPPassword().begin(), smtp.SMTPPassword().end());
        }
        copy.senderEMail = Trim(smtp.SenderEMail());
        copy.senderName = smtp.SenderName();
        copy.useSSL = smtp.UseSSL();
        copy.useTLS = smtp.UseTLS();
        copy.sslVersion = smtp.SSLVersion();
        settings_ = std::move(copy);
    } catch (...) {
        modified_ = true;
        throw;
    }
}

void TEmailSenderThread::CycleFailed(std::string_view message) {
    WriteLog(message);
    const int count = ++failures_;
    // The first failures are retried at the normal pace; only from kFailuresBeforeBackOff on is a
    // pause set.
    if (count < kFailuresBeforeBackOff) {
        return;
    }
    available_ = false;
    // Starts at twice the cycle and doubles up to the limit: a cycle of 1 second and a limit of 10
    // give 2, 4, 8, 10, 10. The steady clock keeps the pause unaffected by changes of the system
    // time.
    backOff_ =
        backOff_.count() == 0 ? 2 * options_.cycle : std::min(2 * backOff_, options_.maxBackOff);
    nextAttempt_ = std::chrono::steady_clock::now() + backOff_;
    // One entry per series of failures; RunCycle clears the flag when a message gets through and
    // then logs the recovery.
    if (!loggedBackOff_) {
        const std::string text =
            "Email sender failed " + std::to_string(count) +
            " times; it keeps the messages and retries with growing pauses of up to " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(options_.maxBackOff).count()) +
            " seconds.";
        WriteLog(text);
        log_.LogMessage(text, EventType::Warning, EventCategory::Mail, kEventIdWarning);
        loggedBackOff_ = true;
    }
}

// Safe to call from a catch block, as it does not raise. The text is made one line first, so a
// server's reply cannot add log lines of its own.
void TEmailSenderThread::WriteLog(std::string_view text) noexcept {
    try {
        const std::string line = DateTimeToStr(Now()) + " " + OneLine(text) + "\r\n";
        const std::lock_guard lock(logMutex_);
        if (logFd_ >= 0) {
            std::size_t done = 0;
            // write may take only part of the line, so the rest is offered again; an error or 0
            // gives the line up. Holding logMutex_ throughout keeps lines of different threads
            // apart.
            while (done < line.size()) {
                const ssize_t n = ::write(logFd_, line.data() + done, line.size() - done);
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
        }
    } catch (...) {
        // The mail log is best effort.
    }
}

}  // namespace cv
