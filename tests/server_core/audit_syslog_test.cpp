// Audit lines as a real syslog collector (rsyslogd) parses them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/event_log.h"
#include "server/core/audit_log.h"
#include "server/core/server_log.h"
#include "server/core/server_settings.h"
#include "server/core/text_store.h"
#include "support/required_tool.h"
#include "support/temp_folder.h"

// POSIX leaves the declaration of environ to the program. The collector is spawned with it and so
// inherits the environment of the test.
extern char** environ;

namespace cv::audit_syslog_test {
namespace {

namespace fs = std::filesystem;
using test::ReadTextFile;
using test::WriteTextFile;

// Returns the first candidate this user may execute, or an empty path, which the test takes to
// mean that the tool is missing. The paths are absolute because posix_spawn, unlike posix_spawnp,
// does not search PATH.
fs::path FindRsyslogd() {
    for (const char* candidate : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd", "/usr/bin/rsyslogd"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// A UDP port on the loopback interface that nobody uses right now.
int FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port in the cleared address is 0, which makes the kernel choose an unused one during
    // bind; getsockname then reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free UDP port");
    }
    ::close(fd);
    // The address holds the port in network byte order. The socket is closed by now, since the
    // collector could not bind the port while it was held here.
    return ntohs(address.sin_port);
}

// UDP has no handshake that would show a listener, so the probe tries to bind the same address
// itself. EADDRINUSE means that someone holds the port; any other failure counts as not taken. A
// bind that succeeds is undone by the close.
bool PortTaken(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                       errno == EADDRINUSE;
    ::close(fd);
    // The result was worked out before the close, which may itself change errno.
    return taken;
}

// rsyslogd in the foreground with its own configuration: UDP on a loopback
// port, every message parsed as RFC 5424 with its structured data taken apart
// (mmpstrucdata), one line of fields per message in a file.
class Rsyslogd {
  public:
    // Returns as soon as the process is spawned, not when it is ready: call WaitUntilListening
    // before sending. The folder must exist until the object is destroyed, because the collector
    // keeps its work files and output there.
    Rsyslogd(const fs::path& program, const fs::path& folder)
        : folder_(folder), port_(FreeUdpPort()) {
        const fs::path config = folder / "rsyslog.conf";
        std::ostringstream text;
        // The input is bound to the ruleset, so a datagram passes through mmpstrucdata first and
        // is then written by omfile; in the other order the template would find no parsed
        // structured data. That JSON is the last field of the template because its values may
        // contain a bar themselves, while the six fields before it are split at bars.
        text << "global(workDirectory=\"" << folder.string() << "\")\n"
             << "module(load=\"imudp\")\n"
             << "module(load=\"mmpstrucdata\")\n"
             << "template(name=\"fields\" type=\"string\" string=\"%pri%|%protocol-version%|"
                "%hostname%|%app-name%|%procid%|%msgid%|%$!rfc5424-sd%\\n\")\n"
             << "ruleset(name=\"audit\") {\n"
             << "  action(type=\"mmpstrucdata\" sd_name.lowercase=\"off\")\n"
             << "  action(type=\"omfile\" file=\"" << Output().string()
             << "\" template=\"fields\")\n"
             << "}\n"
             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_
             << "\" ruleset=\"audit\")\n";
        WriteTextFile(config, text.str());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (folder / "rsyslogd.out").string();
        // Order matters here: descriptor 1 is opened on the file first, then duplicated to 2, so
        // that standard output and errors both end up in the text Diagnostics returns.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string pidFile = (folder / "rsyslogd.pid").string();
        // With -n the collector does not fork into the background, so pid_ stays the process to
        // signal and reap. The separate pid file given by -i keeps it apart from a collector the
        // system may already run.
        std::vector<std::string> args = {program.string(), "-n", "-f",
                                         config.string(),  "-i", pidFile};
        // The pointers lead into the strings of args, so args must be complete before this loop
        // and stay unchanged until the spawn is done.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        // The argument array has no length of its own; the null pointer marks its end.
        argv.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number instead of setting errno, and what it leaves in
        // pid_ after a failure is unspecified, hence the reset.
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start rsyslogd");
        }
    }
    // Waits for the process to end after the signal, so that no zombie stays behind and nothing
    // writes to the folder while it is being removed. The test on pid_ is essential: kill with -1
    // would signal every process this user may signal.
    ~Rsyslogd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Two copies would signal and reap the same process.
    Rsyslogd(const Rsyslogd&) = delete;
    Rsyslogd& operator=(const Rsyslogd&) = delete;

    int Port() const noexcept { return port_; }
    fs::path Output() const { return folder_ / "received.txt"; }
    std::string Diagnostics() const { return ReadTextFile(folder_ / "rsyslogd.out"); }

    // Waits until the collector listens; false after the time limit.
    bool WaitUntilListening() const {
        // 200 rounds of 50 ms make a limit of about 10 seconds.
        for (int i = 0; i < 200; ++i) {
            if (PortTaken(port_)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The lines received so far, once there are at least count of them.
    std::vector<std::string> WaitForLines(std::size_t count) const {
        std::vector<std::string> lines;
        // Polls for about 10 seconds at most and then returns what there is, possibly fewer lines
        // than asked for, so callers must check the size.
        for (int i = 0; i < 200 && lines.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The file is read from its beginning in each round; without this the earlier lines
            // would be counted again.
            lines.clear();
            std::istringstream in(ReadTextFile(Output()));
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
        }
        return lines;
    }

  private:
    fs::path folder_;
    int port_;
    pid_t pid_ = -1;
};

TEST(AuditSyslog, CollectorParsesEveryField) {
    const fs::path program = FindRsyslogd();
    if (program.empty()) {
        CV_TOOL_MISSING(
            "rsyslogd is not installed (Debian package rsyslog); the audit lines were not "
            "checked against a syslog collector.");
    }
    // Declared before the collector and therefore destroyed after it, when the process has ended.
    const test::TempFolder folder;
    Rsyslogd collector(program, folder.Path());
    // A datagram sent before the port is open would be lost, as UDP does not repeat it.
    ASSERT_TRUE(collector.WaitUntilListening()) << collector.Diagnostics();

    MemoryEventLog events;
    ServerLog log(events, folder.Path());
    TextStore texts;
    // This host name and process number must come back as the hostname and procid fields below.
    AuditLog audit(log, texts, "192.0.2.7", 4242);
    audit.OpenLogFile({folder / "Logs", 0, 20480, 0});
    TServerSettings settings(folder.Path());
    settings.SysLog = true;
    settings.SysLogAddress = "127.0.0.1";
    settings.SysLogPort = collector.Port();
    ApplyServerOptions(settings, texts, audit);

    // An event together with what the collector should make of it. An empty reasonReceived means
    // that the reason arrives unchanged.
    struct Sent {
        AuditEvent event;
        std::string pri;
        std::string eventName;
        std::string reasonReceived;
    };
    std::vector<Sent> sent(3);
    sent[0].event = {.user = "alice",
                     .address = "10.1.2.3",
                     .facility = 4,
                     .severity = 6,
                     .eventId = 101,
                     .database = "Main"};
    // The priority is facility * 8 + severity, here 4 * 8 + 6 = 38.
    sent[0].pri = "38";
    sent[0].eventName = "Log on with a client application.";
    // Quotes, backslashes and closing brackets must be escaped inside RFC 5424 parameter values,
    // so they appear here at the start, middle and end of fields, next to UTF-8 text. The object
    // name is split into two literals because the hex escape would otherwise take the following c
    // as another digit.
    sent[1].event = {.user = "bob] \"the\" \\admin\\",
                     .address = "0:0:0:0:0:0:0:1\"]",
                     .facility = 1,
                     .severity = 3,
                     .eventId = 100,
                     .database = "a]b",
                     .objectId = "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                     .objectName =
                         "K\xc3\xbc"
                         "che \xe2\x9c\x93",
                     .newObject = "\\\\server\\share",
                     .reason = "first line\nsecond\tline\x01",
                     .category = "]",
                     .tags = "\""};
    sent[1].pri = "11";
    // The line feed, the tab and the byte 0x01 each arrive as one space, which also explains the
    // space at the end.
    sent[1].reasonReceived = "first line second line ";
    // Empty values must still arrive as parameters, not be left out. The priority is 5 * 8 + 2 =
    // 42.
    sent[2].event = {.user = "", .address = "", .facility = 5, .severity = 2, .eventId = 615};
    sent[2].pri = "42";
    sent[2].eventName = "Starting the server.";
    for (const Sent& s : sent) {
        audit.SysLog(s.event);
    }
    EXPECT_TRUE(events.Entries().empty());

    const auto lines = collector.WaitForLines(sent.size());
    ASSERT_EQ(lines.size(), sent.size()) << collector.Diagnostics();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const AuditEvent& e = sent[i].event;
        std::vector<std::string> fields;
        std::string_view rest = lines[i];
        // Cuts off exactly six fields at their bars; what remains in rest is the JSON, whatever
        // characters it holds.
        for (int f = 0; f < 6; ++f) {
            const auto bar = rest.find('|');
            ASSERT_NE(bar, std::string_view::npos) << lines[i];
            fields.emplace_back(rest.substr(0, bar));
            rest.remove_prefix(bar + 1);
        }
        // The "1" is the protocol version of RFC 5424, and the event number travels as the message
        // id.
        EXPECT_EQ(fields, (std::vector<std::string>{sent[i].pri, "1", "192.0.2.7", "derudi15",
                                                    "4242", std::to_string(e.eventId)}));
        const auto sd = nlohmann::json::parse(rest);
        ASSERT_TRUE(sd.contains("cv@2020")) << rest;
        const auto& params = sd["cv@2020"];
        const std::string reason =
            sent[i].reasonReceived.empty() ? std::string(e.reason) : sent[i].reasonReceived;
        // Whole objects are compared, so a missing parameter and an unexpected extra one both
        // fail.
        const nlohmann::json expected = {
            {"user", e.user},           {"ip", e.address},        {"event", sent[i].eventName},
            {"db", e.database},         {"objectID", e.objectId}, {"objectName", e.objectName},
            {"newObject", e.newObject}, {"reason", reason},       {"category", e.category},
            {"tags", e.tags},
        };
        EXPECT_EQ(params, expected) << lines[i];
    }
    // The same lines are in the file.
    const std::string file = ReadTextFile(folder / "Logs/zidoz_srv.log");
    // One line feed for each event: the one inside the second reason has not split its line.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
}

}  // namespace
}  // namespace cv::audit_syslog_test
