/*
 * Checks the audit log from its name and line formatting up to files on disk. The fixture gives
 * AuditLog a clock that reads now_, so a test moves time by assigning it and the next write
 * decides whether a new file is due. Open() chooses the mode, size limit and number of files to
 * keep; Write() sends one event through SysLog. Results are read from the files in the Logs
 * folder, and failures from the in-memory event log, which most tests expect to stay empty.
 */
#include "server/core/audit_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>

#include "platform/event_log.h"
#include "server/core/server_log.h"
#include "server/core/text_store.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace cv::audit_log_test {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::WriteTextFile;

TEST(AuditLogNames, FileNameByModeAndDate) {
    struct Case {
        int mode;
        int year, month, day;
        const char* expected;
    };
    // 1 January 2027 lies in ISO week 53 of 2026 but is named 2027W53, and 31 December 2024 lies
    // in week 1 of 2025 but is named 2024W01. Modes outside 1 to 4 give the single file name.
    const Case cases[] = {
        {1, 2025, 3, 7, "20250307.log"},
        {2, 2025, 12, 31, "20251231.log"},
        // The ISO week goes with the calendar year of the date.
        {3, 2027, 1, 1, "2027W53.log"},
        {3, 2021, 1, 3, "2021W53.log"},
        {3, 2024, 12, 31, "2024W01.log"},
        {3, 2025, 6, 15, "2025W24.log"},
        {3, 2026, 1, 5, "2026W02.log"},
        {4, 2025, 2, 1, "2025M02.log"},
        {0, 2025, 2, 1, "zidoz_srv.log"},
        {5, 2025, 2, 1, "zidoz_srv.log"},
        {-1, 2025, 2, 1, "zidoz_srv.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogFileNameForMode(c.mode, EncodeDateTime(c.year, c.month, c.day, 23, 59, 59, 0)),
                  c.expected)
            << c.mode << " " << c.year << "-" << c.month << "-" << c.day;
    }
    // Clean-up may delete what this test accepts, so the pattern must be tight. Letter case does
    // not matter, but a number in brackets must be there and be digits, and a date needs all
    // eight.
    for (const char* name : {"zidoz_srv.log", "ZIDOZ_SRV.LOG", "zidoz_srv(2).logx",
                             "zidoz_srv(17).logx", "20250307.log", "2027W53.log", "2025m02.log"}) {
        EXPECT_TRUE(IsAuditLogFileName(name)) << name;
    }
    for (const char* name : {"email.log", "backup.log", "debug.log", "zidoz_srv().logx",
                             "zidoz_srv(x).logx", "2025030.log", "2025X02.log", "20250307.txt"}) {
        EXPECT_FALSE(IsAuditLogFileName(name)) << name;
    }
}

TEST(AuditLogNames, LineFormatAndEscaping) {
    // Quote, backslash and closing bracket get a backslash. Control characters below 0x20 become
    // one space each, so a value cannot break the line; 0x7f and UTF-8 bytes pass unchanged.
    EXPECT_EQ(EscapeSyslogValue("a\"b\\c]d[e\x01\n\x1f\x7f\xc3\xa4"),
              "a\\\"b\\\\c\\]d[e   \x7f\xc3\xa4");
    AuditEvent event;
    event.user = "bob]";
    event.address = "10.0.0.1\"";
    // The number in angle brackets is facility * 8 + severity: 4 * 8 + 6 = 38.
    event.facility = 4;
    event.severity = 6;
    event.eventId = 101;
    event.reason = "two\nlines";
    EXPECT_EQ(FormatSyslogLine(event, "2025-01-02T03:04:05.006Z", "192.0.2.7", 4242, "Log on."),
              "<38>1 2025-01-02T03:04:05.006Z 192.0.2.7 derudi15 4242 101 [cv@2020 user=\"bob\\]\" "
              "ip=\"10.0.0.1\\\"\" event=\"Log on.\" db=\"\" objectID=\"\" objectName=\"\" "
              "newObject=\"\" reason=\"two lines\" category=\"\" tags=\"\"]");
}

class AuditLogTest : public ::testing::Test {
  protected:
    AuditLogTest() {
        // A tenth of a second before midnight, so that a small step already crosses into the next
        // day.
        now_ = EncodeDateTime(2025, 3, 7, 23, 59, 59, 900);
        fs::create_directories(logs_);
    }

    // The clock captures this, so a change of now_ takes effect on the next call and the log must
    // not outlive the fixture.
    std::unique_ptr<AuditLog> Open(int mode, int maxKB = 20480, int keepLast = 0) {
        auto audit =
            std::make_unique<AuditLog>(log_, texts_, "192.0.2.7", 4242, [this] { return now_; });
        audit->OpenLogFile({logs_, mode, maxKB, keepLast});
        return audit;
    }

    // Facility and severity keep their defaults, which give the <14> seen in the expected lines: 1
    // * 8 + 6.
    static void Write(AuditLog& audit, std::uint16_t id, std::string_view user = "alice") {
        AuditEvent event;
        event.user = user;
        event.address = "10.1.1.1";
        event.eventId = id;
        audit.SysLog(event);
    }

    static std::size_t Lines(const fs::path& file) {
        const std::string text = ReadTextFile(file);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    static void SetTime(const fs::path& path, time_t time) {
        const struct timespec times[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    // A sorted set, because directory iteration has no fixed order.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(logs_)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    test::TempFolder folder_;
    // The order of the members matters: logs_ needs folder_, and log_ needs events_ and folder_.
    fs::path logs_ = folder_ / "Logs";
    MemoryEventLog events_;
    ServerLog log_{events_, folder_.Path()};
    TextStore texts_;
    TDateTime now_;
};

TEST_F(AuditLogTest, WritesLinesAndCopiesThemToTheDebugLog) {
    log_.SetDebugMode(true);
    log_.OpenDebugLog();
    auto audit = Open(0);
    Write(*audit, 101);
    // This id yields an empty event name, and the line must be written all the same.
    Write(*audit, 100);
    // Closed before the file is read, so that the whole debug log is on disk.
    log_.CloseDebugLog();
    EXPECT_EQ(audit->CurrentFileName(), logs_ / "zidoz_srv.log");
    const std::string text = ReadTextFile(logs_ / "zidoz_srv.log");
    EXPECT_EQ(text,
              "<14>1 2025-03-07T23:59:59.900Z 192.0.2.7 derudi15 4242 101 [cv@2020 user=\"alice\" "
              "ip=\"10.1.1.1\" event=\"Log on with a client application.\" db=\"\" objectID=\"\" "
              "objectName=\"\" newObject=\"\" reason=\"\" category=\"\" tags=\"\"]\n"
              "<14>1 2025-03-07T23:59:59.900Z 192.0.2.7 derudi15 4242 100 [cv@2020 user=\"alice\" "
              "ip=\"10.1.1.1\" event=\"\" db=\"\" objectID=\"\" objectName=\"\" newObject=\"\" "
              "reason=\"\" category=\"\" tags=\"\"]\n");
    const std::string debug = ReadTextFile(folder_ / "debug.log");
    // The leading space shows that the debug log puts something of its own before the copied line.
    EXPECT_NE(debug.find(" <14>1 2025-03-07T23:59:59.900Z 192.0.2.7 derudi15 4242 101 "),
              std::string::npos);
    EXPECT_TRUE(events_.Entries().empty());
}

// Collectors read the stamp's Z as UTC: a server east of Greenwich stamps
// its local time less its offset, and still names its files by the local day.
TEST_F(AuditLogTest, StampsUtcAndNamesFilesByTheLocalDay) {
    struct Zone {
        explicit Zone(const char* tz) : env(std::in_place, "TZ", tz) { ::tzset(); }
        // TZ must be restored before tzset reads it again. A plain member would be restored only
        // after this body, hence the optional that can be reset here.
        ~Zone() {
            env.reset();
            ::tzset();
        }
        Zone(const Zone&) = delete;
        Zone& operator=(const Zone&) = delete;
        std::optional<test::ScopedEnv> env;
    };
    struct Case {
        TDateTime local;
        const char* stamp;
    };
    // The zone is one hour ahead of UTC in winter and two in summer. 00:30 on 8 March is thus
    // stamped 23:30 on 7 March, yet its file is 20250308.log.
    const Case cases[] = {
        {EncodeDateTime(2025, 3, 7, 23, 59, 59, 900), "2025-03-07T22:59:59.900Z"},
        {EncodeDateTime(2025, 3, 8, 0, 30, 0, 0), "2025-03-07T23:30:00.000Z"},
        {EncodeDateTime(2025, 7, 8, 12, 0, 0, 5), "2025-07-08T10:00:00.005Z"},
    };
    const Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    for (const Case& c : cases) {
        fs::remove_all(logs_);
        now_ = c.local;
        auto audit = Open(2);
        Write(*audit, 101);
        const fs::path file = logs_ / LogFileNameForMode(2, c.local);
        EXPECT_EQ(audit->CurrentFileName(), file) << c.stamp;
        // 31 characters are the 6 of the prefix, the 24 of the stamp and the space after it.
        EXPECT_EQ(ReadTextFile(file).substr(0, 31), std::string("<14>1 ") + c.stamp + " ")
            << c.stamp;
    }
}

TEST_F(AuditLogTest, PeriodSwitchOnTheFirstLineOfANewPeriod) {
    struct Case {
        int mode;
        TDateTime later;
        const char* first;
        const char* second;
    };
    // Mode 1 names its file by the day of opening and keeps it past midnight, while mode 2
    // switches. In mode 3, Sunday 9 March still belongs to week 10 and Monday 10 March begins week
    // 11.
    const Case cases[] = {
        {1, EncodeDateTime(2025, 3, 8, 0, 0, 0, 100), "20250307.log", "20250307.log"},
        {2, EncodeDateTime(2025, 3, 8, 0, 0, 0, 100), "20250307.log", "20250308.log"},
        {3, EncodeDateTime(2025, 3, 9, 12, 0, 0, 0), "2025W10.log", "2025W10.log"},
        {3, EncodeDateTime(2025, 3, 10, 0, 0, 0, 0), "2025W10.log", "2025W11.log"},
        {4, EncodeDateTime(2025, 4, 1, 0, 0, 0, 0), "2025M03.log", "2025M04.log"},
    };
    for (const Case& c : cases) {
        fs::remove_all(logs_);
        now_ = EncodeDateTime(2025, 3, 7, 23, 59, 59, 900);
        auto audit = Open(c.mode);
        Write(*audit, 101);
        now_ = c.later;
        Write(*audit, 102);
        EXPECT_EQ(audit->CurrentFileName(), logs_ / c.second) << c.mode;
        // The string_view makes this compare the texts; two plain pointers would compare
        // addresses.
        if (std::string_view(c.first) == c.second) {
            EXPECT_EQ(Lines(logs_ / c.first), 2u) << c.mode;
        } else {
            EXPECT_EQ(Lines(logs_ / c.first), 1u) << c.mode;
            EXPECT_EQ(Lines(logs_ / c.second), 1u) << c.mode;
        }
    }
    EXPECT_TRUE(events_.Entries().empty());
}

TEST_F(AuditLogTest, SingleFileRollsOverBySize) {
    // Exactly at the limit the file is continued.
    WriteTextFile(logs_ / "zidoz_srv.log", std::string(1024, 'x'));
    // The limit is 1 KB, which the 1024 bytes already in the file just reach.
    auto audit = Open(0, 1);
    Write(*audit, 101);
    EXPECT_EQ(audit->CurrentFileName(), logs_ / "zidoz_srv.log");
    // Above it, the next line goes to the first free numbered file, checked on
    // every write.
    Write(*audit, 102);
    EXPECT_EQ(audit->CurrentFileName(), logs_ / "zidoz_srv(2).logx");
    EXPECT_EQ(Lines(logs_ / "zidoz_srv(2).logx"), 1u);
    // The bound of 100 writes lets a log that never rolls over fail the check below instead of
    // looping for ever.
    for (int i = 0; i < 100 && audit->CurrentFileName() == logs_ / "zidoz_srv(2).logx"; ++i) {
        Write(*audit, 103);
    }
    EXPECT_EQ(audit->CurrentFileName(), logs_ / "zidoz_srv(3).logx");
    EXPECT_GT(fs::file_size(logs_ / "zidoz_srv(2).logx"), 1024u);
    // The size is checked before a write, so a file ends above the limit by less than one line,
    // here under 300 bytes.
    EXPECT_LT(fs::file_size(logs_ / "zidoz_srv(2).logx"), 1024u + 300u);
    audit.reset();
    // A new start finds the first file too large again and takes a free name.
    audit = Open(0, 1);
    // The numbers 2 and 3 are taken by the earlier run, so 4 is the first free one.
    EXPECT_EQ(audit->CurrentFileName(), logs_ / "zidoz_srv(4).logx");
    // Without a limit nothing rolls over.
    audit = Open(0, 0);
    Write(*audit, 101);
    EXPECT_EQ(audit->CurrentFileName(), logs_ / "zidoz_srv.log");
}

TEST_F(AuditLogTest, RollOverFollowsTheFileAsOtherProcessesChangeIt) {
    // The size the log counts itself must give way to the file's own when
    // another process truncates the file or appends to it. Lines are about
    // 190 bytes: 70 of them stay below the 20 KB limit from an empty file.
    struct Case {
        const char* what;
        std::uintmax_t writtenBefore;
        std::uintmax_t sizeByOthers;
        bool rollsOver;
    };
    // The limit is 20 * 1024 = 20480 bytes. After the truncation, 70 lines make about 13300 bytes,
    // but a count that ignored it would reach 31300 and roll over wrongly. In the second case the
    // lines alone stay below the limit and only the foreign 30000 bytes exceed it.
    const Case cases[] = {
        {"truncated", 18000, 0, false},
        {"grown past the limit", 0, 30000, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(logs_);
        fs::create_directories(logs_);
        auto audit = Open(0, 20);
        // At least one line is written even for a target of 0, so the file exists when its size is
        // read and changed.
        do {
            Write(*audit, 101);
        } while (fs::file_size(logs_ / "zidoz_srv.log") < c.writtenBefore);
        fs::resize_file(logs_ / "zidoz_srv.log", c.sizeByOthers);
        for (int i = 0; i < 70; ++i) {
            Write(*audit, 102);
        }
        EXPECT_EQ(audit->CurrentFileName() != logs_ / "zidoz_srv.log", c.rollsOver) << c.what;
    }
    EXPECT_TRUE(events_.Entries().empty());
}

TEST_F(AuditLogTest, CleanUpKeepsTheNewestAuditLogsOnly) {
    const time_t day = 86400;
    const time_t base = 1'700'000'000;
    const char* old[] = {"20250302.log", "20250303.log", "20250304.log",
                         "20250305.log", "20250306.log", "zidoz_srv(2).logx",
                         "email.log",    "backup.log",   "notes.txt"};
    for (std::size_t i = 0; i < std::size(old); ++i) {
        WriteTextFile(logs_ / old[i], "x\n");
        // The five daily files get days 3 to 7 after base, in the order of their names. The others
        // start again at day 0, which makes zidoz_srv(2).logx the oldest although its name sorts
        // last.
        SetTime(logs_ / old[i], base + static_cast<time_t>(i < 5 ? i + 3 : i - 5) * day);
    }
    // Opening the log already cleans up, and the limit of 3 includes the file just opened.
    auto audit = Open(2, 20480, 3);
    // Today's new file and the two newest daily files stay; other programs'
    // logs are never touched.
    EXPECT_EQ(Files(), (std::set<std::string>{"20250307.log", "20250305.log", "20250306.log",
                                              "email.log", "backup.log", "notes.txt"}));
    // The switch to a new day cleans up again.
    now_ = EncodeDateTime(2025, 3, 8, 0, 0, 1, 0);
    Write(*audit, 101);
    EXPECT_EQ(Files(), (std::set<std::string>{"20250308.log", "20250307.log", "20250306.log",
                                              "email.log", "backup.log", "notes.txt"}));
    EXPECT_TRUE(events_.Entries().empty());
}

TEST_F(AuditLogTest, FailuresGoToTheEventLog) {
    fs::remove_all(logs_);
    // A plain file in the folder's place makes both the opening and the later write fail. Neither
    // may throw, and each must leave one entry.
    WriteTextFile(logs_, "a file where the folder should be");
    auto audit = Open(0);
    Write(*audit, 101);
    const auto entries = events_.Entries();
    ASSERT_EQ(entries.size(), 2u);
    // rfind with position 0 tests for a prefix; the system's own error text after it is left open.
    EXPECT_EQ(
        entries[0].text.rfind(
            "Initializing log: Could not access directory \"" + logs_.string() + "\". Error: ", 0),
        0u)
        << entries[0].text;
    EXPECT_EQ(entries[0].eventId, kEventIdWarning);
    EXPECT_EQ(entries[1].text, "Error writing log message: The log file is not open.");
    EXPECT_EQ(entries[1].type, EventType::Error);
    EXPECT_EQ(entries[1].category, 3);
}

}  // namespace
}  // namespace cv::audit_log_test
