/*
 * Checks the document that carries the server's options as attributes, grouped in the sections
 * Server, LogFile, Backup, SMTPSettings, SSL and REST. GenerateServerOptions and the two
 * certificate functions produce complete texts, WriteServerOptions adds the reply below a given
 * node, and ReadServerOptions reads into values that already exist. The tests therefore look at
 * what a read overwrites, what it keeps and where it stops. OptionSide selects which options are
 * taken, so that one side does not replace settings that belong to the other.
 */
#include "common/model/server_options_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::server_options_document_test {
namespace {

// Returns the names in document order. A missing section yields a null node and so an empty list,
// which means that an empty result does not tell a missing section from one without attributes.
std::vector<std::string> AttributeNames(const std::string& document, const char* section) {
    pugi::xml_document xml;
    EXPECT_TRUE(xml.load_string(document.c_str())) << document;
    std::vector<std::string> names;
    for (const pugi::xml_attribute attribute :
         xml.child("ROZazavaInfo").child("ServerOptions").child(section).attributes()) {
        names.emplace_back(attribute.name());
    }
    return names;
}

TEST(ServerOptionsDocument, WholeDocumentHasEveryConsoleAttributeInOrder) {
    ServerOptionValues values;
    values.ServerName = "vault <01> & \"main\"";
    // Times are fractions of a day: 7.5 / 24 is 0.3125, half past seven. This fraction is exact in
    // binary, so it comes back without rounding.
    values.BackupFrom = 7.5 / 24;
    values.SMTPPassword = "p\xC3\xA4ss";
    const std::string document = GenerateServerOptions(values);
    std::size_t total = 0;
    std::vector<std::string> sections;
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(document.c_str()));
    for (const pugi::xml_node section : xml.child("ROZazavaInfo").child("ServerOptions")) {
        sections.emplace_back(section.name());
        total += AttributeNames(document, section.name()).size();
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"Server", "LogFile", "Backup", "SMTPSettings",
                                                  "SSL", "REST"}));
    // An option added to or dropped from the generated document changes this total, and one in the
    // Server section also changes the 46 below.
    EXPECT_EQ(total, 83u);
    EXPECT_EQ(AttributeNames(document, "SSL"),
              (std::vector<std::string>{"UseServerSSL", "SSLCertFile", "SSLKeyFile",
                                        "SSLKeyFilePassword"}));
    const std::vector<std::string> server = AttributeNames(document, "Server");
    EXPECT_EQ(server.size(), 46u);
    EXPECT_EQ(server.front(), "Language");
    EXPECT_EQ(server.back(), "SSPITarget");

    ServerOptionValues read;
    // Differs from the initial value, which is true, so the match at the end shows that the
    // document carried the switch.
    read.UseServerSSL = false;
    const OptionsReadResult result = ReadServerOptions(document, read, OptionSide::Console);
    EXPECT_EQ(result.failure, "");
    // 20:00 comes back rounded to 15 significant digits.
    EXPECT_NEAR(read.BackupTo, values.BackupTo, 1e-15);
    // Takes the known rounding out of the way, so that the exact comparison below can cover all
    // the other options.
    read.BackupTo = values.BackupTo;
    EXPECT_EQ(read, values);
}

TEST(ServerOptionsDocument, TimesUseTheDecimalComma) {
    // One second, 1.0 / 86400, is small enough to be written with an exponent. Zero and one half
    // show that no trailing digits are added.
    const struct {
        double value;
        const char* text;
    } cases[] = {{8.0 / 24, "0,333333333333333"},
                 {20.0 / 24, "0,833333333333333"},
                 {0, "0"},
                 {0.5, "0,5"},
                 {1.0 / 86400, "1,15740740740741E-5"}};
    for (const auto& item : cases) {
        EXPECT_EQ(FormatOptionTime(item.value), item.text);
        // Starts at a value that none of the cases has, so a parse that reports success without
        // storing a result fails.
        double back = -1;
        EXPECT_TRUE(ParseOptionTime(item.text, back)) << item.text;
        EXPECT_NEAR(back, item.value, 1e-15);
    }
    double kept = 0.25;
    // A decimal point is refused, and so is a point that groups thousands ahead of a comma.
    EXPECT_FALSE(ParseOptionTime("0.5", kept));
    EXPECT_FALSE(ParseOptionTime("1.000,5", kept));
    // A time that does not parse keeps its value and does not stop the read.
    ServerOptionValues values;
    const OptionsReadResult result = ReadServerOptions(
        "<ROZazavaInfo><ServerOptions><Backup BackupFrom=\"0.5\" BackupHours=\"6\"/>"
        "</ServerOptions></ROZazavaInfo>",
        values, OptionSide::Console);
    EXPECT_EQ(result.failure, "");
    // The time stays at its initial 8.0 / 24, while BackupHours, which follows it in the same
    // element, is still read.
    EXPECT_DOUBLE_EQ(values.BackupFrom, 8.0 / 24);
    EXPECT_EQ(values.BackupHours, 6);
}

TEST(ServerOptionsDocument, ConsoleReadStopsAtTheFirstBadValue) {
    ServerOptionValues values;
    // A marker in a section that comes after the bad value. It may only survive if the read really
    // stops there.
    values.SSLCertFile = "old.crt";
    const OptionsReadResult result = ReadServerOptions(
        "<ROZazavaInfo><ServerOptions>"
        "<Server Language=\"2\" KeepAlive=\"0\"/>"
        "<SMTPSettings SMTPServer=\"mail.example\" SMTPPort=\"\" SMTPAccount=\"acct\"/>"
        "<SSL SSLCertFile=\"new.crt\"/>"
        "</ServerOptions></ROZazavaInfo>",
        values, OptionSide::Console);
    EXPECT_NE(result.failure.find("SMTPPort"), std::string::npos) << result.failure;
    EXPECT_EQ(values.Language, 2);
    EXPECT_FALSE(values.KeepAlive);
    // Absent from "Server": the sign-on package reads as 0, its target empty.
    EXPECT_EQ(values.SSPIPackage, 0);
    // Nothing is rolled back after a failure: the mail server ahead of the port is already taken,
    // the account after it is not.
    EXPECT_EQ(values.SMTPServer, "mail.example");
    EXPECT_EQ(values.SMTPAccount, "");
    EXPECT_EQ(values.SSLCertFile, "old.crt");
}

TEST(ServerOptionsDocument, CertificateDocumentsCarryOnlyTheirAttributes) {
    ServerOptionValues values;
    // The CA path is set, yet it appears in none of the attribute lists expected below.
    values.SSLCAFile = "/ca.crt";
    values.SSLCertFile = "/srv.crt";
    const std::string ssl = GenerateSSLOptions(values);
    EXPECT_EQ(AttributeNames(ssl, "SSL"),
              (std::vector<std::string>{"SSLCertFile", "SSLKeyFile", "SSLKeyFilePassword"}));
    // This document also carries AccessOrigin in its REST section; the one for the REST
    // certificate alone leaves it out.
    EXPECT_EQ(AttributeNames(ssl, "REST"),
              (std::vector<std::string>{"AccessOrigin", "SSLCertFileREST", "SSLKeyFileREST",
                                        "SSLKeyFilePasswordREST"}));
    EXPECT_EQ(AttributeNames(ssl, "Server").size(), 0u);
    EXPECT_EQ(
        AttributeNames(GenerateRestCertificateOptions(values), "REST"),
        (std::vector<std::string>{"SSLCertFileREST", "SSLKeyFileREST", "SSLKeyFilePasswordREST"}));
    // The server reads the CA path, the console does not.
    const std::string withCa =
        "<ROZazavaInfo><ServerOptions><SSL SSLCAFile=\"/other.crt\"/></ServerOptions>"
        "</ROZazavaInfo>";
    // Both sides start from their own copy of the same values, so one read cannot influence the
    // other.
    ServerOptionValues console = values;
    ReadServerOptions(withCa, console, OptionSide::Console);
    EXPECT_EQ(console.SSLCAFile, "/ca.crt");
    ServerOptionValues server = values;
    ReadServerOptions(withCa, server, OptionSide::Server);
    EXPECT_EQ(server.SSLCAFile, "/other.crt");
}

TEST(ServerOptionsDocument, RangesNameTheFirstValueOutside) {
    ServerOptionValues values;
    EXPECT_EQ(CheckOptionRanges(values), "");
    values.SMTPPort = 70000;
    values.PortNumber = 0;
    // SMTPPort was set first, but PortNumber is named: the order of the check decides, not the
    // order of assignment.
    EXPECT_EQ(CheckOptionRanges(values), "PortNumber: 0 is outside 1..65535");
    // 1 is the lower bound and is accepted, which lets the check go on to the mail port.
    values.PortNumber = 1;
    EXPECT_EQ(CheckOptionRanges(values), "SMTPPort: 70000 is outside 1..65535");
}

// What the server's reply carries, the console reads back: every shared
// option; the CA paths are the server's own and the TLS switches the
// console's, so the console keeps its values for those.
TEST(ServerOptionsDocument, ServerReplyReadsBackInTheConsole) {
    ServerOptionValues sent;
    sent.Language = 3;
    sent.ServerName = "vault<01>&";
    sent.StorageDir = "/srv/cv/DB";
    sent.AutoDisconnectClientsInterval = 90;
    sent.CloseDBbyDisconnect = true;
    sent.UseCredentials = false;
    sent.SSPIPackage = 2;
    sent.SSPITarget = "HTTP/vault01";
    sent.SysLogAddress.clear();
    sent.BackupFrom = 0.3;
    sent.SMTPPort = 587;
    sent.SMTPPassword = "********";
    sent.UseTLS = 2;
    sent.SSLCAFile = "/srv/cv/ca.pem";
    sent.SSLCAFileREST = "/srv/cv/ca-rest.pem";
    sent.UseServerSSL = false;
    sent.AccessOrigin = "https://console.example";

    pugi::xml_document document;
    WriteServerOptions(document.append_child("ROZazavaInfo"), sent);
    ServerOptionValues read;
    const OptionsReadResult result =
        ReadServerOptions(document.document_element(), read, OptionSide::Console);
    EXPECT_TRUE(result.foundServerOptions);
    EXPECT_EQ(result.failure, "");

    // Starts from what was sent and undoes what the console does not take over. It read into fresh
    // values, so the CA paths are empty there and UseServerSSL has its initial true.
    ServerOptionValues expected = sent;
    expected.SSLCAFile.clear();
    expected.SSLCAFileREST.clear();
    expected.UseServerSSL = true;
    for (const ServerOptionField& field : ServerOptionFields()) {
        // Comparing field by field names the option that differs, and comparing the texts keeps
        // the rounding of times out of the result.
        EXPECT_EQ(OptionText(read, field), OptionText(expected, field)) << field.name;
    }
    // An attribute handle is false when the attribute does not exist, so this checks for absence
    // and not for a value of false.
    EXPECT_FALSE(
        document.document_element().child("ServerOptions").child("SSL").attribute("UseServerSSL"));
}

}  // namespace
}  // namespace cv::server_options_document_test
