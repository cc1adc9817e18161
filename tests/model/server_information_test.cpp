/*
 * Checks the server information reply from both ends: the exact text WriteServerInformation puts
 * below the document element, and what ReadServerInformation makes of that text and of replies
 * written by hand. The tests guard the difference between a part that is absent, which stays
 * without a value, and an element that is present but empty, which reads as an empty part. Bad
 * text is handled by kind: an unreadable start time counts as missing, whereas bad counts, roles
 * and switches raise EConvertError.
 */
#include "common/model/server_information.h"

#include <gtest/gtest.h>

#include <optional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/model/object_xml.h"
#include "common/passfile/utils.h"

namespace cv::server_information_test {
namespace {

std::string Written(const ServerInformation& information) {
    pugi::xml_document document;
    WriteServerInformation(document.append_child(kInfoDocumentElement), information);
    std::ostringstream text;
    // Raw output adds no indentation or line breaks, so the whole reply can be compared with one
    // literal.
    document.save(text, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(text).str();
}

// What the console does with a reply: parse with pugi's defaults, read below
// the document element.
std::optional<ServerInformation> ReadBack(const std::string& text) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_buffer(text.data(), text.size()));
    return ReadServerInformation(document.document_element());
}

TEST(ServerInformation, WhatTheServerWritesTheConsoleReadsBackByteForByte) {
    const ServerInformation written{
        .warnings = std::vector<std::string>{"Backup=No backup for 7 days", "Disk=<80% & falling"},
        .clients = ServerClients{.active = 2, .known = 17},
        .server = ServerFacts{.name = "vault01",
                              .version = "18.2.3",
                              .paused = true,
                              .startedAt = 46000.5,
                              .logFileName = "/opt/cv/Logs/audit.log",
                              .port = "25019",
                              .address = "192.0.2.10",
                              .mirrorRole = 1,
                              .mirrorStatus = "linked \"mirror\""},
        .databases = 4,
        .sspiTargets = std::vector<std::string>{"ROZazava/vault01:25019",
                                                "ROZazava/vault01.corp.example:25019"},
    };
    // The start time is written with a decimal comma, 46000.5 becoming 46000,5, and each sign-on
    // target ends with a carriage return and line feed.
    const std::string text = Written(written);
    // The view's form as consoles in the field read it.
    EXPECT_EQ(text,
              "<ROZazavaInfo><ServerInfo><Warnings><warning>Backup=No backup for 7 days</warning>"
              "<warning>Disk=&lt;80% &amp; falling</warning></Warnings>"
              "<Clients Active=\"2\" Known=\"17\"/>"
              "<Server Name=\"vault01\" Version=\"18.2.3\" Paused=\"true\" StartedAt=\"46000,5\" "
              "LogFileName=\"/opt/cv/Logs/audit.log\" Port=\"25019\" Address=\"192.0.2.10\" "
              "MirrorRole=\"1\" MirrorStatus=\"linked &quot;mirror&quot;\"/>"
              "<Files Total=\"4\"/>"
              "<SSPITargets>ROZazava/vault01:25019\r\nROZazava/vault01.corp.example:25019\r\n"
              "</SSPITargets></ServerInfo></ROZazavaInfo>");
    // pugixml's default parsing turns each carriage return and line feed into a single line feed,
    // so the reader has to split the targets there. The break after the last target must not add a
    // third, empty one.
    EXPECT_EQ(ReadBack(text), written);

    // Empty parts keep their elements, and read back empty rather than left
    // out.
    ServerInformation empty;
    // emplace makes a part present without content. The clients are not touched and must come back
    // without a value.
    empty.warnings.emplace();
    empty.server.emplace().startedAt = 0;
    empty.server->mirrorRole = 0;
    empty.sspiTargets.emplace();
    EXPECT_EQ(ReadBack(Written(empty)), empty);
}

TEST(ServerInformation, PartsLeftOutStayUnreadAndAttributesTakeTheirDefaults) {
    // Without a ServerInfo element there is no result at all, which differs from a result whose
    // parts are all missing.
    EXPECT_FALSE(ReadBack("<ROZazavaInfo><ServerOptions/></ROZazavaInfo>"));

    const auto read = ReadBack(
        "<ROZazavaInfo><ServerInfo><Server StartedAt=\"yesterday\"/><Files/></ServerInfo>"
        "</ROZazavaInfo>");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->warnings);
    EXPECT_FALSE(read->clients);
    EXPECT_FALSE(read->sspiTargets);
    // No start, no mirror role or status: the console keeps or fills them.
    EXPECT_EQ(read->server, ServerFacts{});
    EXPECT_EQ(read->databases, 0);

    // Any child of the warnings counts: only its text is shown.
    const auto warnings = ReadBack(
        "<ROZazavaInfo><ServerInfo><Warnings>stray<Warning>A=b</Warning><w/></Warnings>"
        "</ServerInfo></ROZazavaInfo>");
    ASSERT_TRUE(warnings);
    // The bare text is no element and is skipped, while the empty w element still counts as a
    // warning with empty text.
    EXPECT_EQ(warnings->warnings, (std::vector<std::string>{"A=b", ""}));
}

TEST(ServerInformation, CountsRolesAndSwitchesThatDoNotConvertRaise) {
    // 99999999999 consists of digits but does not fit in 32 bits, and 1,5 uses the comma that is
    // accepted for the start time but not for a count.
    for (const char* part : {
             "<Clients Active=\"two\"/>",
             "<Clients Known=\"99999999999\"/>",
             "<Server Paused=\"maybe\"/>",
             "<Server MirrorRole=\"principal\"/>",
             "<Files Total=\"1,5\"/>",
         }) {
        SCOPED_TRACE(part);
        // The fragments form well-formed XML, so the load check in ReadBack passes and the
        // exception comes from the conversion.
        EXPECT_THROW(ReadBack(std::string("<ROZazavaInfo><ServerInfo>") + part +
                              "</ServerInfo></ROZazavaInfo>"),
                     EConvertError);
    }
}

}  // namespace
}  // namespace cv::server_information_test
