#pragma once
// The test message of the server options' mail tab: the console itself
// sends one message with the values the tab holds, so that an
// administrator can check them before saving. The mail server's
// certificate is verified against the system's trusted authorities; the
// account's password is only ever sent over an encrypted connection and
// never written anywhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

struct TestMailSettings {
    std::string host;
    std::string portText;  // the tab's text; not a number: 25
    bool authenticate = false;
    std::string account;
    SecureString password;
    bool useSSL = false;
    int tlsMode = 0;     // 0 none, 1 implicit, 2 required, 3 explicit (STARTTLS)
    int sslVersion = 0;  // 0 negotiate, 1 SSL 3, 2 TLS 1.0, 3 TLS 1.1, 4 TLS 1.2, 5 TLS 1.3
    std::string senderEmail;
    std::string senderName;
    // A file of trusted authorities instead of the system's (tests).
    std::string caFile;
    bool verifyCertificate = true;
    int timeoutSeconds = 30;
};

struct TestMailResult {
    bool sent = false;
    // Why it was not sent (no password in it).
    std::string message;
};

// The test message's subject in the console's language.
std::string TestMailSubject();

// Sends the test message to one recipient; the recipient must already be a
// valid address. Never raises for a mail failure.
TestMailResult SendTestMail(const TestMailSettings& settings, std::string_view recipient);

}  // namespace cv
