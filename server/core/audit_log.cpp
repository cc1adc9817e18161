/*
 * Turns audit events into single RFC 5424 text lines, appends them to a log file picked by period
 * or size, and passes the same line on to a UDP collector and the debug log. Each event takes one
 * path: format, take the stream lock, switch or roll the file, write, then send with that lock
 * released. The descriptor, file name, options and counted size share streamMutex_, while the
 * collector's target and socket have a mutex of their own, so slow name resolution does not hold
 * up file writers. Opening must come before writing in the single-file modes; otherwise a line is
 * refused and the refusal goes to the server log.
 */
#include "server/core/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/exceptions.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"

namespace cv {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// The roll-over names in NextRollOverName and the prefix in IsAuditLogFileName repeat this stem as
// literals, so the three must change together.
constexpr std::string_view kSingleFileName = "zidoz_srv.log";
// A writer that cannot get the stream within this time gives up its line with an error instead of
// blocking the audited action for as long as the disk stalls.
constexpr auto kStreamLockWait = std::chrono::milliseconds(1000);
// Another process may truncate the single file or append to it; its real
// size is read again after this many lines, and whenever the counted size
// passes the limit.
constexpr unsigned kLinesPerSizeRead = 64;

struct EventText {
    std::uint16_t id;
    std::string_view key;
};

// Scanned from the front, so the order of the rows is free and the first match wins. An id without
// a row, such as 616, still gets its line, but with an empty event text.
constexpr EventText kEventTexts[] = {
    {101, "IDS_616"}, {102, "IDS_617"}, {103, "IDS_618"}, {104, "IDS_619"}, {201, "IDS_620"},
    {202, "IDS_621"}, {203, "IDS_622"}, {204, "IDS_703"}, {205, "IDS_704"}, {301, "IDS_623"},
    {302, "IDS_624"}, {303, "IDS_625"}, {304, "IDS_626"}, {305, "IDS_627"}, {306, "IDS_628"},
    {307, "IDS_629"}, {403, "IDS_630"}, {404, "IDS_631"}, {406, "IDS_632"}, {501, "IDS_633"},
    {502, "IDS_634"}, {503, "IDS_635"}, {601, "IDS_636"}, {602, "IDS_637"}, {603, "IDS_638"},
    {604, "IDS_639"}, {605, "IDS_640"}, {606, "IDS_641"}, {607, "IDS_642"}, {608, "IDS_643"},
    {609, "IDS_644"}, {610, "IDS_645"}, {611, "IDS_646"}, {612, "IDS_647"}, {613, "IDS_648"},
    {614, "IDS_649"}, {615, "IDS_650"}, {617, "IDS_651"}, {618, "IDS_652"}, {621, "IDS_654"},
    {625, "IDS_705"}, {626, "IDS_706"}, {627, "IDS_707"}, {628, "IDS_708"}, {629, "IDS_709"},
    {630, "IDS_710"}, {631, "IDS_711"}, {640, "IDS_712"}, {641, "IDS_713"}, {642, "IDS_714"},
    {701, "IDS_169"}, {702, "IDS_156"}, {703, "IDS_657"}, {704, "IDS_381"}, {705, "IDS_382"},
    {706, "IDS_522"}, {707, "IDS_523"}, {708, "IDS_662"},
};

// Empty text is refused, so that "zidoz_srv().logx" does not pass for a roll-over file.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The ISO 8601 week number of a date.
unsigned IsoWeek(int y, int m, int d) {
    using namespace std::chrono;
    const sys_days date{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}};
    // The week belongs to the year of its Thursday.
    const sys_days thursday = date + days{4 - static_cast<int>(weekday{date}.iso_encoding())};
    const sys_days first{year_month_day{thursday}.year() / January / 1};
    // For 1 Jan 2027, a Friday, the Thursday is 31 Dec 2026 and the first day 1 Jan 2026: 364 days
    // apart, 364 / 7 + 1 = week 53.
    return static_cast<unsigned>((thursday - first).count() / 7 + 1);
}

// write may take just part of the bytes or be interrupted by a signal, so the rest is offered
// again until none is left. The caller holds the stream lock across the loop, which keeps the
// pieces of one line together among threads.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseErrno(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The first roll-over file of the folder that does not exist yet.
fs::path NextRollOverName(const fs::path& folder) {
    // Counting starts at 2 because the file without a number is the first. With (2) and (3)
    // present the result is (4); the upper bound makes the search end.
    for (int n = 2; n < 1'000'000; ++n) {
        fs::path name = folder / ("zidoz_srv(" + std::to_string(n) + ").logx");
        if (!fs::exists(name)) {
            return name;
        }
    }
    throw Exception("No free name for a new log file in \"" + folder.string() + "\".");
}

// Widened before the multiplication: the default 20480 KB gives 20,971,520 bytes, but a large
// setting times 1024 would overflow an int.
std::int64_t SizeLimit(const AuditLogFileOptions& options) {
    return static_cast<std::int64_t>(options.maxLogSizeKB) * 1024;
}

// Mode 1 belongs neither here nor to the single-file modes: its file is named when it is opened
// and is then neither switched by date nor rolled over by size.
bool IsPeriodMode(int mode) {
    return mode >= 2 && mode <= 4;
}
bool IsSingleFileMode(int mode) {
    return mode < 1 || mode > 4;
}

}  // namespace

std::string EscapeSyslogValue(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\' || c == ']') {
            result += '\\';
            result += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // A line break inside a value would split the record in two. The cast matters where
            // char is signed: UTF-8 bytes from 0x80 up would count as negative and be blanked too.
            result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

// For 5 March 2026 the names are "20260305.log" in modes 1 and 2, "2026W10.log" in mode 3 and
// "2026M03.log" in mode 4. IsAuditLogFileName has to recognise each form, or the clean-up would
// pass over those files.
std::string LogFileNameForMode(int mode, TDateTime date) {
    const DateParts d = DecodeDate(date);
    char name[32];
    switch (mode) {
        case 1:
        case 2:
            std::snprintf(name, sizeof name, "%.4d%.2d%.2d.log", d.year, d.month, d.day);
            return name;
        case 3:
            // The calendar year with the ISO week: 1 Jan 2027 is in "2027W53".
            std::snprintf(name, sizeof name, "%.4dW%.2u.log", d.year,
                          IsoWeek(d.year, d.month, d.day));
            return name;
        case 4:
            std::snprintf(name, sizeof name, "%.4dM%.2d.log", d.year, d.month);
            return name;
        default:
            return std::string(kSingleFileName);
    }
}

// DeleteOldLogs removes files by this test, so a looser pattern here would put foreign files of
// the folder up for deletion. Only the shape is checked, not whether the digits form a real date.
bool IsAuditLogFileName(std::string_view name) {
    if (SameText(name, kSingleFileName)) {
        return true;
    }
    const std::string lower = LowerCaseAscii(name);
    const std::string_view text = lower;
    if (text.starts_with("zidoz_srv(") && text.ends_with(").logx")) {
        // 10 is the length of "zidoz_srv(" and 6 that of ").logx": of the 18 characters in
        // "zidoz_srv(12).logx" the two in the middle remain. Prefix and suffix cannot overlap, so
        // the length does not go below zero.
        return AllDigits(text.substr(10, text.size() - 10 - 6));
    }
    if (!text.ends_with(".log")) {
        return false;
    }
    const std::string_view stem = text.substr(0, text.size() - 4);
    if (stem.size() == 8) {
        return AllDigits(stem);
    }
    return stem.size() == 7 && AllDigits(stem.substr(0, 4)) && (stem[4] == 'w' || stem[4] == 'm') &&
           AllDigits(stem.substr(5));
}

std::string FormatSyslogLine(const AuditEvent& event, std::string_view timeStamp,
                             std::string_view host, std::uint32_t processId,
                             std::string_view eventName) {
    // The priority packs both numbers: the default facility 1 and severity 6 give 1 * 8 + 6 = 14,
    // so the line starts with "<14>1 ", where the second 1 is the format version.
    std::string line = "<" + std::to_string(event.facility * 8 + event.severity) + ">1 ";
    line.append(timeStamp).append(" ").append(host).append(" derudi15 ");
    line += std::to_string(processId) + " " + std::to_string(event.eventId) + " [cv@2020";
    // Empty values are written as well, so each line carries the same ten parameters in the same
    // order.
    const std::pair<std::string_view, std::string_view> params[] = {
        {"user", event.user},           {"ip", event.address},
        {"event", eventName},           {"db", event.database},
        {"objectID", event.objectId},   {"objectName", event.objectName},
        {"newObject", event.newObject}, {"reason", event.reason},
        {"category", event.category},   {"tags", event.tags},
    };
    for (const auto& [name, value] : params) {
        line.append(" ").append(name).append("=\"").append(EscapeSyslogValue(value)).append("\"");
    }
    line += ']';
    return line;
}

// Defined here so that the header needs no Asio. The socket is built from io and therefore has to
// be declared after it.
struct AuditLog::UdpSender {
    asio::io_context io;
    asio::ip::udp::socket socket{io};
    std::optional<asio::ip::udp::endpoint> endpoint;
    // The target that endpoint was resolved for; Send compares it with the current one to see
    // whether the cached address still holds.
    SyslogTarget resolvedFor;
};

AuditLog::AuditLog(ServerLog& log, const TextStore& texts, std::string host,
                   std::uint32_t processId, Clock clock)
    : log_(log),
      texts_(texts),
      host_(std::move(host)),
      processId_(processId),
      clock_(clock ? std::move(clock) : Clock(&Now)),
      sender_(std::make_unique<UdpSender>()) {}

// Has to stand below the definition of UdpSender, since unique_ptr needs the complete type to
// delete it.
AuditLog::~AuditLog() {
    CloseLogStream();
}

// Just stores the target; the next Send notices the difference and resolves the host, so an
// unknown host shows up there and not here.
void AuditLog::SetSyslogTarget(SyslogTarget target) {
    const std::lock_guard lock(udpMutex_);
    target_ = std::move(target);
}

std::string AuditLog::GetEventName(std::uint16_t eventId) const {
    for (const auto& entry : kEventTexts) {
        if (entry.id == eventId) {
            return texts_.Text(entry.key);
        }
    }
    return {};
}

fs::path AuditLog::CurrentFileName() const {
    const std::lock_guard lock(streamMutex_);
    return current_;
}

void AuditLog::OpenLogFile(const AuditLogFileOptions& options) noexcept {
    try {
        const std::lock_guard lock(streamMutex_);
        // Kept even when a later step fails: in a period mode the next SysLog then tries again to
        // open the file these options name, if it is not the current one.
        options_ = options;
        CheckDirectoryAccess(options_.folder, texts_);
        fs::path name = options_.folder / LogFileNameForMode(options_.mode, clock_());
        // Only the unnumbered file is measured. Once it is over the limit, opening takes a fresh
        // number, even if an earlier roll-over file still has room.
        if (IsSingleFileMode(options_.mode) && SizeLimit(options_) > 0 &&
            static_cast<std::int64_t>(GetFileSizeByName(name)) > SizeLimit(options_)) {
            name = NextRollOverName(options_.folder);
        }
        OpenLogStream(name);
    } catch (const std::exception& error) {
        log_.LogMessage(texts_.Text("IDS_531") + " " + error.what(), EventType::Error,
                        EventCategory::Settings, kEventIdWarning);
    }
}

void AuditLog::CloseLogStream() noexcept {
    const std::lock_guard lock(streamMutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void AuditLog::OpenLogStream(const fs::path& name) {
    // O_APPEND puts each write at the present end of the file, also after another process has
    // truncated or extended it. The mode 0600 applies only when the file is created.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        throw Exception("Cannot open \"" + name.string() + "\": " + std::strerror(error));
    }
    // The old stream is given up only now that the new one is open.
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    current_ = name;
    ReadFileSize();
    // Comes after current_ is set, because the clean-up spares the file of that name.
    DeleteOldLogs();
}

void AuditLog::DeleteOldLogs() noexcept {
    if (options_.keepLast <= 0) {
        return;
    }
    try {
        // The open file always stays and counts among those kept.
        const std::string currentName = current_.filename().string();
        TFileListBuilder list(options_.folder, "*", [&currentName](std::string_view name) {
            return IsAuditLogFileName(name) && name != currentName;
        });
        // With keepLast 5, four other files stay beside the open one; with 1, none does.
        list.KeepLastFiles(static_cast<std::size_t>(options_.keepLast - 1));
    } catch (const std::exception& error) {
        log_.LogMessage(texts_.Text("IDS_168") + " " + error.what(), EventType::Error,
                        EventCategory::Settings, kEventIdError);
    }
}

// No timer is involved: the file changes with the first line written after the period has ended,
// so a day without events leaves no file.
void AuditLog::SwitchLogFileByPeriod() {
    if (!IsPeriodMode(options_.mode)) {
        return;
    }
    const fs::path name = options_.folder / LogFileNameForMode(options_.mode, clock_());
    if (!SameText(name.string(), current_.string())) {
        OpenLogStream(name);
    }
}

void AuditLog::ReadFileSize() noexcept {
    linesSinceSizeRead_ = 0;
    struct stat info {};
    // If fstat fails, the counted size stays in use until the next reading.
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
        size_ = info.st_size;
    }
}

void AuditLog::RollOverBySize() {
    if (fd_ < 0 || !IsSingleFileMode(options_.mode) || SizeLimit(options_) <= 0) {
        return;
    }
    // The count goes up only while the size is within the limit: 63 calls return here and the 64th
    // reads the real size. Past the limit the size is read at once, since another process may have
    // emptied the file meanwhile.
    if (size_ <= SizeLimit(options_) && ++linesSinceSizeRead_ < kLinesPerSizeRead) {
        return;
    }
    ReadFileSize();
    // Tested before the line is written, so a file may end up over its limit by its last line; the
    // following line then opens the next file.
    if (size_ > SizeLimit(options_)) {
        OpenLogStream(NextRollOverName(options_.folder));
    }
}

void AuditLog::Send(std::string_view line) {
    const std::lock_guard lock(udpMutex_);
    if (!target_.enabled) {
        return;
    }
    UdpSender& sender = *sender_;
    if (!sender.endpoint || sender.resolvedFor.host != target_.host ||
        sender.resolvedFor.port != target_.port ||
        sender.resolvedFor.ipVersion != target_.ipVersion) {
        // Cleared first, so that a failure below leaves no stale address and the next line tries
        // to resolve again.
        sender.endpoint.reset();
        if (target_.port < 1 || target_.port > 65535) {
            throw Exception("Invalid syslog port " + std::to_string(target_.port) + ".");
        }
        const auto protocol = target_.ipVersion == 1 ? asio::ip::udp::v6() : asio::ip::udp::v4();
        asio::ip::udp::resolver resolver(sender.io);
        const auto results = resolver.resolve(protocol, target_.host, std::to_string(target_.port),
                                              asio::ip::udp::resolver::numeric_service);
        if (results.empty()) {
            throw Exception("Cannot resolve the syslog host \"" + target_.host + "\".");
        }
        // A socket keeps the address family it was opened with, so a change between IPv4 and IPv6
        // needs a new one.
        if (sender.socket.is_open()) {
            sender.socket.close();
        }
        sender.socket.open(protocol);
        sender.endpoint = results.begin()->endpoint();
        sender.resolvedFor = target_;
    }
    sender.socket.send_to(asio::buffer(line.data(), line.size()), *sender.endpoint);
}

void AuditLog::SysLog(const AuditEvent& event) noexcept {
    try {
        // Collectors read the Z as UTC; the clock's local time names the files.
        std::string text = FormatSyslogLine(event, LogTimeStamp(LocalToUTC(clock_())), host_,
                                            processId_, GetEventName(event.eventId));
        text += '\n';
        // A view into text without the line end, which a datagram does not need; text must not
        // change from here on.
        const std::string_view line(text.data(), text.size() - 1);
        {
            std::unique_lock lock(streamMutex_, std::defer_lock);
            if (!lock.try_lock_for(kStreamLockWait)) {
                throw Exception("The log file is busy.");
            }
            // Under the lock, so that no writer still holds the old stream.
            SwitchLogFileByPeriod();
            RollOverBySize();
            if (fd_ < 0) {
                throw Exception("The log file is not open.");
            }
            WriteAll(fd_, text);
            size_ += static_cast<std::int64_t>(text.size());
        }
        // Reached only after the file has the line: an error in the block above skips the
        // collector and the debug log too.
        Send(line);
        if (log_.DebugMode()) {
            log_.DebugLog(line);
        }
    } catch (const std::exception& error) {
        log_.LogMessage(texts_.Text("IDS_253") + error.what(), EventType::Error,
                        EventCategory::Settings, kEventIdError);
    } catch (...) {
    }
}

}  // namespace cv
