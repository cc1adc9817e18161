// The certificate requests and their answer as both programs write and read
// them.

#include "common/wire/certificate_payloads.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace cv::certificate_payloads_test {
namespace {

// The quotes in the organization and the non-ASCII letter in the locality make each round trip
// exercise JSON escaping and UTF-8. All seven values differ, so two fields swapped between writer
// and reader would show.
const CertificateSubjectFields kSubject{.commonName = "Vault CA",
                                        .organization = "Example \"Org\"",
                                        .organizationalUnit = "IT",
                                        .locality = "Köln",
                                        .state = "NRW",
                                        .country = "DE",
                                        .email = "pki@example.org"};

// Uses EXPECT rather than ASSERT so that one run reports every field that differs. A field added
// to the subject has to be compared here too, or its loss goes unnoticed.
void ExpectSameSubject(const CertificateSubjectFields& back, const CertificateSubjectFields& sent) {
    EXPECT_EQ(back.commonName, sent.commonName);
    EXPECT_EQ(back.organization, sent.organization);
    EXPECT_EQ(back.organizationalUnit, sent.organizationalUnit);
    EXPECT_EQ(back.locality, sent.locality);
    EXPECT_EQ(back.state, sent.state);
    EXPECT_EQ(back.country, sent.country);
    EXPECT_EQ(back.email, sent.email);
}

TEST(CertificatePayloads, RequestsAndAnswerReadBackWhole) {
    const CACertificateRequest ca{.subject = kSubject, .password = "ca pass", .years = 10};
    const std::string caJson = EncodeCACertificateRequest(ca);
    // With a start position of 0, rfind can only match at the very beginning, so this pins the
    // opening of the text and the order of its first members, not just their presence.
    EXPECT_EQ(caJson.rfind(R"({"CA":{"CN":"Vault CA","O":)", 0), 0u) << caJson;
    const CACertificateRequest caBack = DecodeCACertificateRequest(caJson);
    ExpectSameSubject(caBack.subject, ca.subject);
    EXPECT_EQ(caBack.password, ca.password);
    EXPECT_EQ(caBack.years, 10);

    const ServerCertificateRequest server{.caKeyFile = "/ca/r.key",
                                          .caCertFile = "/ca/r.crt",
                                          .caPassword = "root",
                                          .subject = kSubject,
                                          .password = "",
                                          .years = 2,
                                          .domains = {"localhost", "vault.example"},
                                          .addresses = {"10.0.0.5"}};
    // Encoding and decoding are checked against each other here, so a member name changed on both
    // sides alike would still pass; the literal JSON in the other checks is what ties the names
    // down.
    const ServerCertificateRequest serverBack =
        DecodeServerCertificateRequest(EncodeServerCertificateRequest(server));
    EXPECT_EQ(serverBack.caKeyFile, server.caKeyFile);
    EXPECT_EQ(serverBack.caCertFile, server.caCertFile);
    EXPECT_EQ(serverBack.caPassword, server.caPassword);
    ExpectSameSubject(serverBack.subject, server.subject);
    EXPECT_EQ(serverBack.password, server.password);
    EXPECT_EQ(serverBack.years, 2);
    EXPECT_EQ(serverBack.domains, server.domains);
    EXPECT_EQ(serverBack.addresses, server.addresses);

    // Without an e-mail address or a validity, neither is written, and the
    // reader leaves the validity to the server's default.
    CACertificateRequest bare;
    bare.subject.commonName = "Bare";
    const std::string bareJson = EncodeCACertificateRequest(bare);
    // The search covers the whole text, values included, so the subject used here must not itself
    // contain MAIL or YEARS.
    EXPECT_EQ(bareJson.find("MAIL"), std::string::npos) << bareJson;
    EXPECT_EQ(bareJson.find("YEARS"), std::string::npos) << bareJson;
    EXPECT_FALSE(DecodeCACertificateRequest(bareJson).years.has_value());

    const CertificateReply reply{.keyFile = "/c/s.key", .certFile = "/c/s.crt", .password = {}};
    // A password that is present but empty is written as "pass":"", whereas the reply above holds
    // no password at all and must come back without one. The two states have to stay distinct on
    // the wire.
    EXPECT_EQ(EncodeCertificateReply(
                  {.keyFile = "/c/s.key", .certFile = "/c/s.crt", .password = SecureString()}),
              R"({"private":"/c/s.key","public":"/c/s.crt","pass":""})");
    const CertificateReply replyBack = DecodeCertificateReply(EncodeCertificateReply(reply));
    EXPECT_EQ(replyBack.keyFile, reply.keyFile);
    EXPECT_EQ(replyBack.certFile, reply.certFile);
    EXPECT_FALSE(replyBack.password.has_value());

    // An answer that carries no file reads back as one.
    EXPECT_EQ(EncodeCertificateReply({}), "{}");
    const CertificateReply emptyBack = DecodeCertificateReply(EncodeCertificateReply({}));
    EXPECT_FALSE(emptyBack.keyFile || emptyBack.certFile || emptyBack.password);
}

TEST(CertificatePayloads, ReadersNameWhatIsWrong) {
    // Each row holds one fault, so the message shows which check fired. For the validity, "0" is
    // accepted as a number and then fails the range, while "ten" already fails as an integer.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {"[]", "The request is not a JSON object."},
        {R"({"SERVER":{}})", "The request has no \"CA\" object."},
        {R"({"CA":{"CN":5}})", "\"CN\" must be a string."},
        {R"({"CA":{"YEARS":"0"}})", "\"YEARS\" must lie in 1..100."},
        {R"({"CA":{"YEARS":"ten"}})", "\"YEARS\" must be an integer."},
    };
    for (const auto& c : cases) {
        try {
            DecodeCACertificateRequest(c.json);
            // Reached only when the reader accepts the bad text. An exception of a type not
            // derived from Exception is not caught below and fails the test as well.
            ADD_FAILURE() << c.json;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message) << c.json;
        }
    }
    // Numbers are read as validity too; blank names are dropped and trimmed.
    const ServerCertificateRequest server = DecodeServerCertificateRequest(
        R"({"CA":{},"SERVER":{"years":3},"Domains":[" a ","  "],"Addresses":null})");
    // The validity is found here under the lower-case name "years" and as a bare number, although
    // the cases above spell it "YEARS" and give it as text.
    EXPECT_EQ(server.years, 3);
    EXPECT_EQ(server.domains, std::vector<std::string>{"a"});
    // A null list reads as an empty one instead of being refused.
    EXPECT_TRUE(server.addresses.empty());
    // Blank entries are dropped, but an entry that is not a string makes the whole request fail.
    EXPECT_THROW(DecodeServerCertificateRequest(R"({"CA":{},"SERVER":{},"Domains":[1]})"),
                 Exception);
    // The "SERVER" object is required even when "CA" is there; an empty one is enough, as the
    // request with "years" left out of it would otherwise show.
    EXPECT_THROW(DecodeServerCertificateRequest(R"({"CA":{}})"), Exception);
    EXPECT_THROW(DecodeCertificateReply("x"), Exception);
    // An answer member of another kind counts as missing.
    const CertificateReply reply = DecodeCertificateReply(R"({"private":1,"public":"c"})");
    // Unlike the request readers, which throw on a "CN" of 5, the reply reader passes over the
    // number and still takes the valid member beside it.
    EXPECT_FALSE(reply.keyFile.has_value());
    EXPECT_EQ(reply.certFile, "c");
}

}  // namespace
}  // namespace cv::certificate_payloads_test
