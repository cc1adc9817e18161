// Where the console looks for the server's event log: this machine's journal
// for a server reached on a loopback or an own name or address, a text with
// the reader's call for any other; the call is a vector that a hostile host
// name cannot widen, and the journal's output is cut to its newest lines.

#include "console/models/log/system_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/syslog_identifier.h"

namespace cv::system_log_test {
namespace {

TEST(SystemLog, LocalOrRemoteByTheHostTheConsoleReached) {
    const std::vector<std::string> names = {"vault1", "vault1.corp.test"};
    const std::vector<std::string> addresses = {"10.0.0.5", "fe80::1"};
    const struct {
        const char* peer;
        bool local;
        const char* host;
    } cases[] = {
        {"localhost:4430", true, "localhost"},
        {"LOCALHOST:4430", true, "LOCALHOST"},
        {"127.0.0.1:4430", true, "127.0.0.1"},
        {"127.1.2.3:4430", true, "127.1.2.3"},
        {"[::1]:4430", true, "::1"},
        {"::1", true, "::1"},
        {"Vault1.Corp.Test:4430", true, "Vault1.Corp.Test"},
        {"10.0.0.5:4430", true, "10.0.0.5"},
        {"[fe80::1]:4430", true, "fe80::1"},
        {"vault2:4430", false, "vault2"},
        {"10.0.0.6:4430", false, "10.0.0.6"},
        {"vault1.other.test:4430", false, "vault1.other.test"},
        {"x';reboot;'.corp.test:1", false, "x';reboot;'.corp.test"},
    };
    for (const auto& c : cases) {
        const SystemLogPlace place = LocateSystemLog(c.peer, names, addresses);
        EXPECT_EQ(place.local, c.local) << c.peer;
        EXPECT_EQ(place.host, c.host) << c.peer;
    }
}

TEST(SystemLog, TheReaderIsCalledWithoutAShellUnderTheServersIdentifier) {
    const SystemLogPlace place = LocateSystemLog("vault2:4430", {}, {});
    // The server registers this name with syslog: one word, or the journal
    // files its entries under "Corvane" alone.
    EXPECT_EQ(place.identifier, "Corvane-Server-18");
    EXPECT_EQ(place.identifier, SyslogIdentifier(kServerEventSource));
    EXPECT_EQ(place.argv,
              (std::vector<std::string>{"journalctl", "--no-pager", "--quiet", "--output=short-iso",
                                        "--lines=1000", "--identifier=Corvane-Server-18"}));
    EXPECT_EQ(place.commandLine,
              "journalctl --no-pager --quiet --output=short-iso --lines=1000 "
              "--identifier=Corvane-Server-18");
    EXPECT_EQ(SyslogIdentifier("a b\tc"), "a-b-c");
}

TEST(SystemLog, OutputIsCutToItsNewestWholeLines) {
    EXPECT_EQ(BoundedJournalText("one\ntwo\n"), "one\ntwo\n");
    std::string big;
    for (int i = 0; big.size() <= kSystemLogBytes + 100; ++i) {
        big += "line " + std::to_string(i) + " of the journal\n";
    }
    big += "newest\n";
    const std::string cut = BoundedJournalText(big);
    EXPECT_LE(cut.size(), kSystemLogBytes);
    EXPECT_TRUE(cut.starts_with("line ")) << cut.substr(0, 40);
    EXPECT_TRUE(cut.ends_with("of the journal\nnewest\n"));
}

}  // namespace
}  // namespace cv::system_log_test
