/*
 * Checks that log lines made by the server's own writer come back through the console's parser
 * field by field, and that damaged input turns into a row instead of ending the load. The tests
 * climb from single lines in ParseLogLine to whole texts in ParseLogText and files in LoadLogFile.
 * ServerLine feeds all three levels, so a change to the written format that the parser does not
 * follow fails here. The test of names switches the console's language, which outlives a test, and
 * has to set it back to English.
 */
#include "console/models/log/audit_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "console/models/common/console_texts.h"
#include "console/models/log/audit_log_view.h"
#include "server/core/audit_log.h"
#include "support/temp_folder.h"

namespace cv::audit_log_test {
namespace {

// What the server writes for an event, through its own writer.
std::string ServerLine(const AuditEvent& event, std::string_view host = "srv01") {
    // Time stamp, number and event name are fixed, so lines differ just by the event and the host.
    // The tests that check the time rely on this stamp.
    return FormatSyslogLine(event, "2025-11-10T08:15:30.123Z", host, 4242, "Event name");
}

// The writer turns control characters into blanks; everything else must
// come back as it was.
std::string AsWritten(std::string_view value) {
    std::string out(value);
    for (char& c : out) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed. They would
        // then compare below 0x20, and the Japanese and Greek values would be expected as blanks.
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return out;
}

TEST(AuditLog, HostileValuesRoundTripFromTheServersWriter) {
    const std::vector<std::string> values = {
        "",
        "plain",
        "say \"hi\"",
        R"(C:\path\)",
        R"(ends in backslash\)",
        "\\\"",
        "close ] bracket ]]",
        "[cv@2020 user=\"x\"]",
        "ip=\"6.6.6.6\" user=mallory",
        "tab\there\r\nnew line\x01\x1f",
        "<134>1 fake",
        "ï » ¿ \xEF\xBB\xBF bom inside",
        "日本語 Ελληνικά",
        "#not a comment",
        "  blanks around  ",
        "a=b=c",
    };
    for (const std::string& value : values) {
        // The header's fields are separated by blanks, so an empty host could shift those after
        // it. The writer and the parser have to agree on how it is written.
        for (const std::string_view host : {std::string_view("srv01"), std::string_view("")}) {
            SCOPED_TRACE("value [" + value + "] host [" + std::string(host) + "]");
            AuditEvent event;
            // Syslog packs both numbers into one priority, facility times 8 plus severity. Here
            // that is 16 * 8 + 4 = 132, which the parser has to split again.
            event.facility = 16;
            event.severity = 4;
            event.eventId = 608;
            event.user = value;
            event.address = value;
            event.database = value;
            event.objectId = value;
            event.objectName = value;
            event.newObject = value;
            event.reason = value;
            event.category = value;
            event.tags = value;
            TLogEntry row;
            ParseLogLine(ServerLine(event, host), row);
            const std::string expected = AsWritten(value);
            EXPECT_EQ(row.Facility, 16);
            EXPECT_EQ(row.Severity, 4);
            EXPECT_EQ(row.EventID, 608);
            // The writer's stamp carries 123 milliseconds; the row keeps whole seconds.
            EXPECT_EQ(row.EventTime, EncodeDateTime(2025, 11, 10, 8, 15, 30, 0));
            EXPECT_EQ(row.UserID, expected);
            EXPECT_EQ(row.UserAddress, expected);
            EXPECT_EQ(row.Database, expected);
            EXPECT_EQ(row.EntryID, expected);
            EXPECT_EQ(row.NewData, expected);
            EXPECT_EQ(row.Reason, expected);
            EXPECT_EQ(row.Category, expected);
            EXPECT_EQ(row.Tags, expected);
        }
    }
}

TEST(AuditLog, ParsesTheLinesOfTheEdgeList) {
    AuditEvent event;
    event.facility = 16;
    event.severity = 6;
    event.eventId = 608;
    event.user = "jdoe";
    event.address = "10.0.0.9";
    event.objectName = "Bob";
    TLogEntry row;
    ParseLogLine(ServerLine(event), row);
    EXPECT_EQ(row.Facility, 16);
    EXPECT_EQ(SeveretyToStr(row.Severity), "Informational");
    EXPECT_EQ(EventIdToStr(row.EventID), "User created or modified.");
    EXPECT_EQ(row.UserID, "jdoe");
    EXPECT_EQ(row.UserAddress, "10.0.0.9");
    // The row has one field for the object. With no object ID in the event, it takes the object's
    // name.
    EXPECT_EQ(row.EntryID, "Bob");
    EXPECT_EQ(row.Database, "");
    EXPECT_EQ(row.Tags, "");

    // Two words: priority 13 first, then the missing fields make it a
    // severity 7 row with the reason.
    TLogEntry words;
    ParseLogLine("two words", words);
    // Priority 13 is 1 * 8 + 5. The facility 1 stays from it, while the severity is raised from 5
    // to 7 because the line is incomplete.
    EXPECT_EQ(words.Facility, 1);
    EXPECT_EQ(words.Severity, 7);
    EXPECT_NE(words.Reason.find("2 of the 7"), std::string::npos) << words.Reason;

    TLogEntry empty;
    ParseLogLine("", empty);
    // Passed on its own, an empty line is reported as invalid. ParseLogText skips blank lines and
    // makes no row for them, as a later test shows.
    EXPECT_EQ(empty.Severity, 7);
    EXPECT_EQ(empty.Reason, "Invalid syslog message: empty line");

    // A bad time stamp and event id read as zero; names match in any case.
    TLogEntry odd;
    // The line has its full seven fields, so it is not marked as invalid. The unreadable priority
    // falls back to 13, hence severity 5, and "x" in the place of the event ID reads as 0.
    ParseLogLine(R"(<abc>1 yesterday h a 1 x [cv@2020 USER="u" Ip="i"])", odd);
    EXPECT_EQ(odd.Severity, 5);
    EXPECT_EQ(odd.EventTime, 0);
    EXPECT_EQ(odd.EventID, 0);
    EXPECT_EQ(odd.UserID, "u");
    EXPECT_EQ(odd.UserAddress, "i");

    // An unknown number gives an empty text and not a key. The count of named events in the next
    // test depends on this.
    EXPECT_EQ(EventIdToStr(999), "");
    EXPECT_EQ(SeveretyToStr(8), "");
    EXPECT_EQ(SeveretyToStr(0), "Emergency");
}

// Some event names are the server's texts, under the server's keys; a lookup
// by the wrong key shows the key itself instead of a name.
TEST(AuditLog, EveryEventAndSeverityHasANameInEveryLanguage) {
    EXPECT_EQ(EventIdToStr(204), "Exporting entries.");
    EXPECT_EQ(EventIdToStr(614), "Server stopped.");
    EXPECT_EQ(SeveretyToStr(3), "Error");
    for (const auto language : {TextLanguage::English, TextLanguage::German, TextLanguage::French,
                                TextLanguage::Spanish, TextLanguage::Dutch}) {
        SetConsoleLanguage(language);
        int named = 0;
        for (int id = 0; id < 1000; ++id) {
            const std::string name = EventIdToStr(id);
            named += name.empty() ? 0 : 1;
            EXPECT_FALSE(name.starts_with("logEvent") || name.starts_with("IDS_"))
                << static_cast<int>(language) << " " << id << " " << name;
        }
        // The total is fixed so that a name lost in one language is noticed. It has to be changed
        // here whenever an event name is added or removed.
        EXPECT_EQ(named, 74) << static_cast<int>(language);
        for (int severity = 0; severity < 8; ++severity) {
            const std::string name = SeveretyToStr(severity);
            EXPECT_FALSE(name.empty() || name.starts_with("logSev") || name.starts_with("IDS_"))
                << static_cast<int>(language) << " " << severity;
        }
    }
    SetConsoleLanguage(TextLanguage::English);
}

TEST(AuditLog, AMalformedLineIsARowAndTheLinesAfterItAreRead) {
    AuditEvent event;
    event.eventId = 101;
    event.user = "first";
    // The byte order mark, the comment and the blank line must leave no row behind. Were the mark
    // not removed, the first line would no longer start with the comment sign.
    std::string text = "\xEF\xBB\xBF# comment\r\n" + ServerLine(event) + "\r\n\r\n";
    text += "garbage line\n";
    // Ten bytes over the limit, and ended by a carriage return alone. That has to count as a line
    // end, or the valid line after it would be swallowed by the long one.
    text += std::string(kMaxLogLineBytes + 10, 'x') + "\r";
    event.user = "after";
    text += ServerLine(event);  // no line end at the end of the file

    const LogLoadResult result = ParseLogText(text);
    ASSERT_EQ(result.rows.size(), 4u);
    EXPECT_EQ(result.rows[0].UserID, "first");
    EXPECT_EQ(result.rows[1].Severity, 7);
    EXPECT_FALSE(result.rows[1].Reason.empty());
    EXPECT_EQ(result.rows[2].Severity, 7);
    EXPECT_NE(result.rows[2].Reason.find("longer than"), std::string::npos);
    EXPECT_EQ(result.rows[3].UserID, "after");
    // Rows are numbered from 0 in the order they are made, so skipped lines leave no gaps: the
    // fourth row has number 3.
    EXPECT_EQ(result.rows[3].No, 3);
}

TEST(AuditLog, RowsStayWithinASmallMultipleOfTheFileSize) {
    // Adds up the vector's whole capacity and the heap blocks of the strings. A capacity of up to
    // 15 is taken as held inside the string object itself, which costs nothing extra; a larger one
    // is counted with its terminating zero.
    const auto storage = [](const LogLoadResult& result) {
        std::size_t bytes = result.rows.capacity() * sizeof(TLogEntry);
        for (const TLogEntry& row : result.rows) {
            for (const std::string* text :
                 {&row.UserID, &row.UserAddress, &row.Database, &row.EntryID, &row.NewData,
                  &row.Reason, &row.Category, &row.Tags}) {
                bytes += text->capacity() > 15 ? text->capacity() + 1 : 0;
            }
        }
        return bytes;
    };
    std::string tiny;
    // Two bytes for each line is close to the worst ratio of row size to text. The 4,000,000 bytes
    // may cost at most 64,000,000 in rows, so the parser has to stop early and set truncated.
    for (int i = 0; i < 2'000'000; ++i) {
        tiny += "a\n";
    }
    const LogLoadResult flood = ParseLogText(tiny);
    EXPECT_LE(storage(flood), 16 * tiny.size());
    EXPECT_TRUE(flood.truncated);
    EXPECT_FALSE(flood.rows.empty());

    // The server's own lines, however short, are all read.
    AuditEvent event;
    event.eventId = 101;
    std::string log;
    for (int i = 0; i < 20'000; ++i) {
        // A one letter host and an event with few fields keep these lines short. The limit that
        // stops the flood above must still leave room for each of them.
        log += ServerLine(event, "h") + "\n";
    }
    const LogLoadResult all = ParseLogText(log);
    EXPECT_EQ(all.rows.size(), 20'000u);
    EXPECT_FALSE(all.truncated);
    EXPECT_LE(storage(all), 16 * log.size());
}

TEST(AuditLog, ReadsFilesInPiecesAndSaysWhyItCannot) {
    const test::TempFolder folder("cv_auditlog");
    std::string text;
    AuditEvent event;
    event.eventId = 305;
    for (int i = 0; i < 10000; ++i) {
        const std::string user = "user" + std::to_string(i);
        event.user = user;
        text += ServerLine(event) + "\n";
    }
    test::WriteTextFile(folder / "a.log", text);

    struct Counting : LogProgress {
        int steps = 0;
        bool Step(std::uint64_t done, std::uint64_t total) override {
            EXPECT_LE(done, total);
            // Returns true for the first two calls and false at the third, which asks the loader
            // to stop. The file has to be large enough to need that many steps.
            return ++steps < 3;
        }
    } stopper;
    const LogLoadResult stopped = LoadLogFile(folder / "a.log", &stopper);
    EXPECT_TRUE(stopped.cancelled);
    // A cancelled load gives back fewer rows than the file has lines, so a caller must look at
    // cancelled before taking the result as complete.
    EXPECT_LT(stopped.rows.size(), 10000u);

    const LogLoadResult whole = LoadLogFile(folder / "a.log");
    ASSERT_EQ(whole.rows.size(), 10000u);
    // Lines that cross from one piece into the next have to be joined again. The full count and
    // the last user together show that none was split or lost.
    EXPECT_EQ(whole.rows[9999].UserID, "user9999");
    EXPECT_TRUE(whole.notReadable.empty());

    // The folder is missing as well as the file. The message must still name the path, so the user
    // can see where the console looked.
    const LogLoadResult missing = LoadLogFile(folder / "nope" / "audit.log");
    EXPECT_TRUE(missing.rows.empty());
    EXPECT_NE(missing.notReadable.find("is not on this computer"), std::string::npos);
    EXPECT_NE(missing.notReadable.find("nope/audit.log"), std::string::npos);
    EXPECT_NE(LoadLogFile(folder.Path()).notReadable.find("is a folder"), std::string::npos);
    // Only a file is read: a device could be read for ever, and opening a
    // pipe would wait for a writer.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    for (const std::filesystem::path& other :
         {std::filesystem::path("/dev/zero"), folder / "pipe"}) {
        const LogLoadResult refused = LoadLogFile(other);
        EXPECT_TRUE(refused.rows.empty());
        EXPECT_NE(refused.notReadable.find("\"" + other.string() + "\" is not an ordinary file"),
                  std::string::npos)
            << refused.notReadable;
    }
    // The server keeps its log readable by its own account only.
    EXPECT_NE(LogFileAccessText("/srv/log/x.log", EACCES).find("only by the server's account"),
              std::string::npos);
}

}  // namespace
}  // namespace cv::audit_log_test
