#pragma once
// The audit log: every auditable action as one RFC 5424 line in the log file
// (named and switched by period or size, old files cleaned up), optionally
// sent to a syslog collector over UDP and copied to the debug log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

class ServerLog;
class TextStore;

// One audit event. Facility and severity are RFC 5424 numbers.
struct AuditEvent {
    std::string_view user{};
    std::string_view address{};
    int facility = 1;
    int severity = 6;
    std::uint16_t eventId = 0;
    std::string_view database{};
    std::string_view objectId{};
    std::string_view objectName{};
    std::string_view newObject{};
    std::string_view reason{};
    std::string_view category{};
    std::string_view tags{};
};

// Where the lines also go; ipVersion 1 is IPv6, any other value IPv4.
struct SyslogTarget {
    bool enabled = false;
    std::string host = "127.0.0.1";
    int port = 514;
    int ipVersion = 0;
};

struct AuditLogFileOptions {
    std::filesystem::path folder;
    // 1 a file per start day, 2 per day, 3 per week, 4 per month; any other
    // value one file that rolls over by size.
    int mode = 0;
    // Size limit of the single file in KB; 0 or less: none.
    int maxLogSizeKB = 20480;
    // Audit log files kept; 0 keeps all.
    int keepLast = 0;
};

// Backslash before '"', '\' and ']'; characters 0x00 to 0x1F become blanks.
std::string EscapeSyslogValue(std::string_view text);

// The log file name of a mode on a (local) date, without folder.
std::string LogFileNameForMode(int mode, TDateTime date);

// True for the names the audit log gives its files (in any mode, roll-over
// files included); the mail and backup logs in the same folder are not.
bool IsAuditLogFileName(std::string_view name);

// The line without its line end.
std::string FormatSyslogLine(const AuditEvent& event, std::string_view timeStamp,
                             std::string_view host, std::uint32_t processId,
                             std::string_view eventName);

class AuditLog {
  public:
    using Clock = std::function<TDateTime()>;

    // host and processId are written into every line; the clock (local time)
    // defaults to Now. The server log and the texts must outlive this object.
    AuditLog(ServerLog& log, const TextStore& texts, std::string host, std::uint32_t processId,
             Clock clock = {});
    ~AuditLog();
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    void SetSyslogTarget(SyslogTarget target);

    // Checks the folder, picks the file for the mode (and the size roll-over)
    // and opens it. Failures go to the event log ("IDS_531"); never raises.
    void OpenLogFile(const AuditLogFileOptions& options) noexcept;
    void CloseLogStream() noexcept;

    // Writes one line; a failure goes to the event log ("IDS_253"). Never
    // raises; thread-safe.
    void SysLog(const AuditEvent& event) noexcept;

    // The event's text in the active language; empty for ids without one.
    std::string GetEventName(std::uint16_t eventId) const;

    // The file the lines go to now.
    std::filesystem::path CurrentFileName() const;

  private:
    struct UdpSender;

    // The callers below hold streamMutex_.
    void SwitchLogFileByPeriod();
    void RollOverBySize();
    void ReadFileSize() noexcept;
    // Opens the file and makes it current; the old stream stays when that
    // fails. Then removes old files when asked to.
    void OpenLogStream(const std::filesystem::path& name);
    void DeleteOldLogs() noexcept;
    void Send(std::string_view line);

    ServerLog& log_;
    const TextStore& texts_;
    const std::string host_;
    const std::uint32_t processId_;
    const Clock clock_;

    mutable std::timed_mutex streamMutex_;
    AuditLogFileOptions options_;
    std::filesystem::path current_;
    int fd_ = -1;
    // The current file's size as counted from the lines written to it, and
    // the lines written since it was last read from the file itself.
    std::int64_t size_ = 0;
    unsigned linesSinceSizeRead_ = 0;

    std::mutex udpMutex_;
    SyslogTarget target_;
    std::unique_ptr<UdpSender> sender_;
};

}  // namespace cv
