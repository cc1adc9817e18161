/*
 * Sends JSON certificate requests through the dispatcher and checks the key and certificate files
 * they leave on disk, partly with the OpenSSL library and partly with the openssl command. A
 * successful reply names the files it made, and those paths feed the later steps: an authority has
 * to exist before a server certificate can be signed with it. One test follows that chain to a
 * verified certificate. The other sends faulty requests and checks the reason given, the audit
 * line and that no file was added.
 */
#include "server/handlers/certificate_requests.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/wire/packet.h"
#include "common/wire/request_codes.h"
#include "server/core/cv_context.h"
#include "server/core/dispatcher.h"
#include "server/core/user_session.h"
#include "server/handlers/handler_kit.h"
#include "support/handler_test_env.h"
#include "support/recording_channel.h"
#include "support/required_tool.h"

namespace cv::certificate_requests_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A file that cannot be opened yields an empty string, so a missing file shows up as a failed
// search in the caller.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Days between the certificate's start and end.
int ValidDays(const fs::path& file) {
    // The certificate is parsed into an object of its own, so the BIO can be freed straight after
    // reading.
    BIO* bio = BIO_new_file(file.c_str(), "r");
    EXPECT_NE(bio, nullptr);
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_NE(cert, nullptr);
    int days = 0;
    int seconds = 0;
    // The difference comes as whole days plus leftover seconds, and the seconds are dropped: a
    // certificate one second short of 365 days would count as 364. Both times belong to the
    // certificate, so it is freed after this call.
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    X509_free(cert);
    return days;
}

class CertificateRequestsTest : public ::testing::Test {
  protected:
    CertificateRequestsTest() {
        // Set before any request is sent, so every authority made in these tests uses this key
        // size.
        handlers_.caKeyBits = 2048;
        handlers_.RegisterRoutes(dispatcher_);
        auto storage = test_.data.Storage();
        TCRVUserObject& admin = storage->Users().Add();
        admin.SetName("Admin");
        admin.SetServerRoles(srSuperAdmin);
        admin.SetControlPanel(true);
        context_.SetClient(std::make_shared<TUserSession>(storage->Users().FindByName("Admin")),
                           rqLoginServerManager, "session-admin");
        context_.PeerAddress = "10.0.0.9";
        context_.LocalPort = static_cast<std::uint16_t>(test_.settings.PortSrvMan);
    }

    // The checks run openssl through the shell. A missing program gives a nonzero status here, so
    // it is reported as a missing tool before the test body runs and not as a bad certificate.
    void SetUp() override {
        if (std::system("openssl version >/dev/null 2>&1") != 0) {
            CV_TOOL_MISSING("openssl is not installed");
        }
    }

    // The JSON travels in the data part of the packet, and the text part stays unset.
    TCSDataPacket Ask(std::uint32_t code, const std::string& data) {
        TCSDataPacket request;
        request.dwRequestType = code;
        request.SetDataText(data);
        channel_.frames.clear();
        dispatcher_.DispatchRequest(context_, request);
        EXPECT_EQ(channel_.frames.size(), 1u);
        return channel_.LastReply();
    }

    // For requests that must succeed. A refusal is recorded with its reply text first; if the data
    // is then not valid JSON, parse throws and ends the test.
    Json Made(std::uint32_t code, const Json& request) {
        const TCSDataPacket reply = Ask(code, request.dump());
        EXPECT_EQ(reply.dwResult, rcOK) << reply.GetText();
        return Json::parse(reply.GetDataText());
    }

    test::HandlerTestEnv test_;
    HandlerEnv& env_ = test_.env;
    HandlerKit kit_{env_};
    // Both folders are just named here, not created, which is what lets a later check use the
    // absence of the certificate folder as proof. They stand before the handlers that are
    // constructed with them.
    fs::path ca_ = test_.folder.Path() / "CA";
    fs::path cert_ = test_.folder.Path() / "Cert";
    CertificateHandlers handlers_{env_, kit_, ca_, cert_};
    TRequestDispatcher dispatcher_{env_.state, env_.texts, &env_.log};
    test::RecordingChannel channel_;
    TCVContext context_{&channel_};
};

TEST_F(CertificateRequestsTest, AuthorityAndServerCertificateVerify) {
    // The fixed date supplies the 20261214 prefix of the expected file names.
    test_.clock.Set(EncodeDateTime(2026, 12, 14, 10, 0, 0, 0));
    const std::string caPassword = "ca-secret-31g";
    const Json ca = Made(rqCreateCACertificate, {{"CA",
                                                  {{"C", "DE"},
                                                   {"O", "Corvane Test"},
                                                   {"OU", ""},
                                                   {"CN", "Test Root"},
                                                   {"PASS", caPassword}}}});
    EXPECT_EQ(ca["private"], (ca_ / "20261214_CA.key").string());
    EXPECT_EQ(ca["public"], (ca_ / "20261214_CA.crt").string());
    // The password is not echoed, so the signing request below has to supply it again.
    EXPECT_EQ(ca["pass"], "");
    // Without YEARS an authority runs for 3650 days, 10 times 365. The second one asks for 2 years
    // and gets 730, so a year counts as 365 days with no leap day added.
    EXPECT_EQ(ValidDays(ca["public"].get<std::string>()), 3650);
    struct stat info {};
    ASSERT_EQ(::stat(ca["private"].get<std::string>().c_str(), &info), 0);
    // The mask leaves the permission bits alone: the owner may read and write the key, and nobody
    // else has access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The word appears in the PEM text of a password-protected key, so its absence would mean the
    // key was written in the clear.
    EXPECT_NE(ReadText(ca["private"].get<std::string>()).find("ENCRYPTED"), std::string::npos);

    // A second authority the same day leaves the first one's files alone.
    const Json second = Made(rqCreateCACertificate, {{"CA", {{"CN", "Second"}, {"YEARS", "2"}}}});
    EXPECT_EQ(second["private"], (ca_ / "20261214_CA_2.key").string());
    EXPECT_EQ(ValidDays(second["public"].get<std::string>()), 730);

    // The authority's key is given as a bare file name and its certificate as a full path, so both
    // forms must resolve to the authority folder. The blank domain is there to be skipped.
    const Json server = Made(
        rqCreateServerCertificate,
        {{"CA", {{"private", "20261214_CA.key"}, {"public", ca["public"]}, {"pass", caPassword}}},
         {"SERVER", {{"CN", "vault.corp.example"}, {"O", "Corvane Test"}}},
         {"Domains", {"localhost", "  ", "vault.corp.example"}},
         {"Addresses", Json::array({"127.0.0.1", "::1"})}});
    EXPECT_EQ(server["private"], (cert_ / "20261214_SERVER.key").string());
    EXPECT_EQ(ValidDays(server["public"].get<std::string>()), 365);
    // The first authority is the one CA file given, and the purpose check also requires the
    // certificate to be usable for a TLS server.
    const std::string verify = "openssl verify -CAfile " + ca["public"].get<std::string>() +
                               " -purpose sslserver " + server["public"].get<std::string>() +
                               " >/dev/null 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0);
    const std::string names = "openssl x509 -noout -ext subjectAltName -in " +
                              server["public"].get<std::string>() + " > " +
                              (test_.folder.Path() / "san.txt").string() + " 2>/dev/null";
    ASSERT_EQ(std::system(names.c_str()), 0);
    const std::string san = ReadText(test_.folder.Path() / "san.txt");
    // One unbroken match covers the order, names before addresses, and shows that the blank domain
    // left no entry. OpenSSL prints ::1 in its long form.
    EXPECT_NE(san.find("DNS:localhost, DNS:vault.corp.example, IP Address:127.0.0.1, "
                       "IP Address:0:0:0:0:0:0:0:1"),
              std::string::npos)
        << san;

    // No password reached a log.
    for (const std::string& line : test_.AuditLines()) {
        EXPECT_EQ(line.find(caPassword), std::string::npos) << line;
    }
}

TEST_F(CertificateRequestsTest, RefusedRequestsMakeNothing) {
    // A working authority is made first, so the server cases fail for their own fault and not for
    // want of a CA.
    const Json made = Made(rqCreateCACertificate, {{"CA", {{"CN", "Root"}}}});
    const Json caFiles = {{"private", made["private"]}, {"public", made["public"]}};
    const auto server = [&](Json subject, Json domains, Json addresses, Json ca) {
        return Json{{"CA", std::move(ca)},
                    {"SERVER", std::move(subject)},
                    {"Domains", std::move(domains)},
                    {"Addresses", std::move(addresses)}}
            .dump();
    };
    // The file really exists, so the refusal is about where it lies. From the authority folder,
    // "../elsewhere.key" leads to this same file, which covers the relative and the absolute way
    // out.
    const fs::path outside = test_.folder.Path() / "elsewhere.key";
    std::ofstream(outside) << "x";
    // Each case has one fault and a fragment of the reason expected for it. The \n sits in a raw
    // string, so it becomes a line break when the JSON is parsed; "1O" ends in a letter, not a
    // zero; 300 is too large for an IPv4 part.
    const struct {
        std::uint32_t code;
        std::string request;
        std::string reason;
    } cases[] = {
        {rqCreateCACertificate, "{\"CA\": ", "JSON"},
        {rqCreateCACertificate, R"({"CA": {"CN": "a\nemailAddress = x"}})", "control character"},
        {rqCreateCACertificate, R"({"CA": {"C": "DEU"}})", "two letters"},
        {rqCreateCACertificate, R"({"CA": {"YEARS": "1O"}})", "YEARS"},
        {rqCreateServerCertificate,
         server({{"CN", "x"}}, Json::array({"a b.example"}), Json::array(), caFiles), "DNS name"},
        {rqCreateServerCertificate,
         server({{"CN", "x"}}, Json::array(), Json::array({"300.1.1.1"}), caFiles), "IP address"},
        {rqCreateServerCertificate,
         server({{"CN", "x"}}, Json::array(), Json::array(),
                {{"private", "../elsewhere.key"}, {"public", made["public"]}}),
         "must lie in"},
        {rqCreateServerCertificate,
         server({{"CN", "x"}}, Json::array(), Json::array(),
                {{"private", outside.string()}, {"public", made["public"]}}),
         "must lie in"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.request);
        const TCSDataPacket reply = Ask(item.code, item.request);
        EXPECT_EQ(reply.dwResult, rcError);
        EXPECT_NE(reply.GetText().find(item.reason), std::string::npos) << reply.GetText();
        EXPECT_NE(test_.LastAuditLine().find("643"), std::string::npos);
    }
    // The folder was never created, so the server requests were refused before any output was
    // prepared.
    EXPECT_FALSE(fs::exists(cert_));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(ca_)) {
        ++files;
    }
    // The two files are the key and certificate of the authority made at the start; a leftover
    // from a refused request would raise the count.
    EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace cv::certificate_requests_test
