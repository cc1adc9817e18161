/*
 * Sends real test mails to a local SMTP sink and checks both what the sender is told and what the
 * sink received. The first test covers language, headers and envelope without encryption. The
 * second walks one settings object through refused and accepted connections, changing a little at
 * each step, so its steps depend on their order. It needs the openssl command to create a
 * certificate.
 */
#include "console/models/options/test_mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/models/common/console_texts.h"
#include "support/smtp_sink.h"
#include "support/temp_folder.h"

namespace cv::test_mail_test {
namespace {

// Subject and text in the console's language; a subject or sender with
// accents arrives whole, as RFC 2047 words.
TEST(TestMail, ArrivesWithTheTabsSenderInTheConsolesLanguage) {
    // The console language is shared by the whole process. Resetting it in a destructor also works
    // when an ASSERT leaves the test early, so later tests do not inherit Spanish.
    struct EnglishAfterwards {
        ~EnglishAfterwards() { SetConsoleLanguage(TextLanguage::English); }
    } english;
    test::SmtpSink sink;
    TestMailSettings s;
    s.host = "127.0.0.1";
    s.portText = std::to_string(sink.Port());
    s.senderEmail = "vault@example.com";
    // The TLS combos have no effect while encryption is off.
    s.tlsMode = 2;
    s.sslVersion = 1;
    struct Case {
        TextLanguage language;
        const char* sender;
        const char* subject;
        const char* bodyPart;
    };
    const Case cases[] = {
        {TextLanguage::English, "Vault", "Corvane Server Test Email", "test the connection"},
        {TextLanguage::German, "Tresor Müller", "Corvane Server Test-E-Mail",
         "Verbindungseinstellungen zu prüfen"},
        {TextLanguage::Spanish, "Bóveda", "Correo electrónico de prueba de Corvane Server",
         "configuración de conexión"},
    };
    for (const Case& c : cases) {
        SetConsoleLanguage(c.language);
        s.senderName = c.sender;
        const TestMailResult result = SendTestMail(s, "admin@example.com");
        ASSERT_TRUE(result.sent) << result.message;
    }
    const auto messages = sink.WaitForMessages(std::size(cases));
    // The loop below indexes messages by case number, so a missing one must end the test here.
    // Mails are sent one after another, which keeps both lists in the same order.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].subject);
        EXPECT_EQ(messages[i]["subject"], cases[i].subject);
        // The header carries name and address, while the envelope sender on the next line is the
        // bare address.
        EXPECT_EQ(messages[i]["from"], std::string(cases[i].sender) + " <vault@example.com>");
        EXPECT_EQ(messages[i]["mail_from"], "vault@example.com");
        EXPECT_EQ(messages[i]["rcpt_tos"][0], "admin@example.com");
        EXPECT_NE(messages[i]["body"].get<std::string>().find(cases[i].bodyPart),
                  std::string::npos);
    }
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
    // The message is shown to the user, so it must not contain the password.
    EXPECT_EQ(r.message.find("s3cret"), std::string::npos);
    EXPECT_TRUE(sink.SignInAttempts().empty());

    s.useSSL = true;
    s.tlsMode = 3;
    s.sslVersion = 0;
    // An untrusted certificate stops the test.
    r = SendTestMail(s, "admin@example.com");
    EXPECT_FALSE(r.sent);
    // The certificate is checked before signing in, so a refused server never sees the password.
    EXPECT_TRUE(sink.SignInAttempts().empty());
    // Trusted: sent, signed in, over TLS.
    s.caFile = cert;
    r = SendTestMail(s, "admin@example.com");
    ASSERT_TRUE(r.sent) << r.message;
    const auto messages = sink.WaitForMessages(1);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_TRUE(messages[0]["tls"].get<bool>());
    EXPECT_EQ(messages[0]["login"], "mailer");

    // Only this setting differs from the send that just succeeded, so the failure comes from the
    // version choice and not from the certificate or the account.
    s.sslVersion = 1;
    EXPECT_FALSE(SendTestMail(s, "admin@example.com").sent);
}

}  // namespace
}  // namespace cv::test_mail_test
