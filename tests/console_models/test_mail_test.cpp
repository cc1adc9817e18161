#include "console/models/options/test_mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/smtp_sink.h"
#include "support/temp_folder.h"

namespace cv::test_mail_test {
namespace {

TEST(TestMail, ArrivesWithTheTabsSenderAndTheFixedTexts) {
    test::SmtpSink sink;
    TestMailSettings s;
    s.host = "127.0.0.1";
    s.portText = std::to_string(sink.Port());
    s.senderEmail = "vault@example.com";
    s.senderName = "Vault";
    // The TLS combos have no effect while encryption is off.
    s.tlsMode = 2;
    s.sslVersion = 1;
    const TestMailResult result = SendTestMail(s, "admin@example.com");
    ASSERT_TRUE(result.sent) << result.message;
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0]["subject"], TestMailSubject());
    EXPECT_EQ(messages[0]["mail_from"], "vault@example.com");
    EXPECT_EQ(messages[0]["rcpt_tos"][0], "admin@example.com");
    EXPECT_NE(messages[0]["body"].get<std::string>().find("test the connection"),
              std::string::npos);
}

TEST(TestMail, PasswordOnlyOverTlsAndCertificateVerified) {
    const test::TempFolder folder;
    const std::string cert = (folder.Path() / "cert.pem").string();
    const std::string key = (folder.Path() / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "openssl is needed";
    test::SmtpSink sink({"--starttls", "--cert", cert, "--key", key, "--auth", "mailer:s3cret"});
    TestMailSettings s;
    s.host = "127.0.0.1";
    s.portText = std::to_string(sink.Port());
    s.senderEmail = "vault@example.com";
    s.authenticate = true;
    s.account = "mailer";
    s.password = SecureString("s3cret");

    // No encryption chosen: the password is not sent at all.
    TestMailResult r = SendTestMail(s, "admin@example.com");
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
    EXPECT_TRUE(sink.SignInAttempts().empty());

    s.useSSL = true;
    s.tlsMode = 3;
    s.sslVersion = 0;
    // An untrusted certificate stops the test.
    r = SendTestMail(s, "admin@example.com");
    EXPECT_FALSE(r.sent);
    EXPECT_TRUE(sink.SignInAttempts().empty());
    // Trusted: sent, signed in, over TLS.
    s.caFile = cert;
    r = SendTestMail(s, "admin@example.com");
    ASSERT_TRUE(r.sent) << r.message;
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0]["tls"].get<bool>());
    EXPECT_EQ(messages[0]["login"], "mailer");

    s.sslVersion = 1;
    EXPECT_FALSE(SendTestMail(s, "admin@example.com").sent);
}

}  // namespace
}  // namespace cv::test_mail_test
