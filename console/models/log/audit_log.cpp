#include "console/models/log/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "console/models/common/console_env.h"
#include "console/models/common/wait_dialog.h"
#include "platform/exceptions.h"
#include "platform/text.h"

namespace cv {
namespace {

// U+FEFF in UTF-8.
constexpr std::string_view kLogByteOrderMark = "\xEF\xBB\xBF";
// Stops at this size as at kMaxLogRows: the rows then already take several
// times as much memory.
constexpr std::uint64_t kMaxLogBytes = std::uint64_t{1} << 30;
constexpr std::size_t kLogReadChunk = 1 << 20;
constexpr std::size_t kProgressEveryLines = 4096;
// The server's shortest line is well over this; a row costs several hundred
// bytes, so a file of tiny lines would otherwise take a hundred times its
// size. Rows beyond total / kLeastLineBytes + kRowsAnyway are not read.
constexpr std::uint64_t kLeastLineBytes = 64;
constexpr std::uint64_t kRowsAnyway = 4096;

struct EventText {
    std::uint16_t id;
    std::string_view text;
};

constexpr EventText kEventTexts[] = {
    {101, "Log on with a client application."},
    {102, "Log out of a client application."},
    {103, "List of available databases sent."},
    {104, "User changed master password."},
    {105, "Connecting to the server."},
    {201, "Database sent to the user."},
    {202, "Database closed by user."},
    {203, "Database opened by user."},
    {204, "Exporting entries."},
    {205, "Printing entries."},
    {301, "Entry locked."},
    {302, "Entry unlocked."},
    {303, "Entry updated."},
    {304, "New entry created."},
    {305, "Entry accessed."},
    {306, "Entry deleted."},
    {307, "Entry moved."},
    {308, "Requesting approval on opening entry."},
    {309, "Breaking an entry seal."},
    {320, "Creating a shared link."},
    {321, "Updating a shared link."},
    {322, "Deleting a shared link."},
    {323, "Accessing a shared link."},
    {403, "Folder updated."},
    {404, "New folder created."},
    {406, "Folder deleted."},
    {501, "Document content received from the user."},
    {502, "Document content sent to the user."},
    {503, "Document content deleted from the database."},
    {601, "Log on from the Server Manager."},
    {602, "Log out from the Server Manager."},
    {603, "New database installed on the server."},
    {604, "Default Server Policies modified."},
    {605, "Database properties modified."},
    {606, "Group created or modified."},
    {607, "Notification created or modified."},
    {608, "User created or modified."},
    {609, "Database deleted from the server."},
    {610, "User deleted from the server."},
    {611, "Group deleted from the server."},
    {612, "Notification deleted from the server."},
    {613, "User disconnected from the server."},
    {614, "Server stopped."},
    {615, "Server started."},
    {617, "Server options modified."},
    {618, "Database received from the server."},
    {620, "Resetting 2FA options for a user."},
    {622, "Deleting a permission."},
    {623, "Creating/modifying a permission."},
    {625, "Sending users list."},
    {626, "Sending groups list."},
    {627, "Sending server information."},
    {628, "Sending server log."},
    {629, "Sending list of databases."},
    {630, "Sending list of notifications."},
    {631, "Sending client policies."},
    {636, "Modifying the mirroring options."},
    {640, "Updating a tenant object."},
    {641, "Creating a new tenant object."},
    {642, "Deleting a tenant object."},
    {650, "Updating an OIDC Identity Provider."},
    {651, "Creating an OIDC Identity Provider."},
    {652, "Deleting an OIDC Identity Provider."},
    {701, "Starting synchronization with Active Directory..."},
    {702, "Synchronizing with Active Directory completed."},
    {703, "Error synchronizing with Active Directory."},
    {704, "Object has been disabled by synchronizing with Active Directory."},
    {705, "Object has been deleted by synchronizing with Active Directory."},
    {706, "New object has been added by synchronizing with Active Directory."},
    {707, "Error by adding a new object by synchronizing with Active Directory."},
    {708, "Object has been updated by synchronizing with Active Directory."},
    {801, "Retrieving the mirror server status."},
    {802, "Updating a file on the mirror server."},
    {803, "Receiving a file from the mirror server."},
};

constexpr std::array<std::string_view, 8> kSeverityTexts = {
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug",
};

// A whole token of decimal digits that fits; none otherwise.
std::optional<std::uint32_t> LogNumber(std::string_view token) noexcept {
    std::uint32_t value = 0;
    const char* end = token.data() + token.size();
    const auto [ptr, ec] = std::from_chars(token.data(), end, value);
    if (token.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// Splits text into lines and parses them into rows; lines may arrive in
// pieces, as a file is read.
class LogLineCollector {
  public:
    LogLineCollector(LogLoadResult& result, LogProgress* progress, std::uint64_t total)
        : result_(result),
          progress_(progress),
          total_(total),
          maxRows_(static_cast<std::size_t>(
              std::min<std::uint64_t>(kMaxLogRows, total / kLeastLineBytes + kRowsAnyway))) {
        // Server lines are a few hundred bytes; a guess saves the copies of
        // a growing list.
        result_.rows.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(total / 200, 1 << 20)));
    }

    // False once reading must stop (cancelled, or too many rows).
    bool Feed(std::string_view text) {
        if (first_) {
            first_ = false;
            if (text.starts_with(kLogByteOrderMark)) {
                text.remove_prefix(kLogByteOrderMark.size());
                done_ += kLogByteOrderMark.size();
            }
        }
        while (!text.empty()) {
            const std::size_t end = text.find_first_of("\r\n");
            const std::string_view part = text.substr(0, end);
            if (!overlong_) {
                if (pending_.size() + part.size() > kMaxLogLineBytes) {
                    overlong_ = true;
                    pending_.clear();
                    pending_.shrink_to_fit();
                } else if (end == std::string_view::npos || !pending_.empty()) {
                    pending_.append(part);
                }
            }
            if (end == std::string_view::npos) {
                done_ += text.size();
                return true;
            }
            const std::string_view line = pending_.empty() && !overlong_ ? part : pending_;
            if (!EndLine(line)) {
                return false;
            }
            done_ += end + 1;
            text.remove_prefix(end + 1);
        }
        return true;
    }

    bool Finish() { return EndLine(pending_); }

    bool Report() {
        if (progress_ != nullptr && !progress_->Step(done_, total_)) {
            result_.cancelled = true;
            return false;
        }
        return true;
    }

  private:
    bool EndLine(std::string_view line) {
        const bool overlong = overlong_;
        overlong_ = false;
        if (!overlong && (line.empty() || line.front() == '#')) {
            pending_.clear();
            return true;
        }
        if (result_.rows.size() >= maxRows_) {
            result_.truncated = true;
            return false;
        }
        TLogEntry& row = result_.rows.emplace_back();
        row.No = static_cast<std::int32_t>(result_.rows.size() - 1);
        if (overlong) {
            row.Severity = 7;
            row.Reason = "The line is longer than 1 MiB; it was not read.";
        } else {
            ParseLogLine(line, row);
        }
        pending_.clear();
        if (++lines_ % kProgressEveryLines == 0) {
            return Report();
        }
        return true;
    }

    LogLoadResult& result_;
    LogProgress* progress_;
    const std::uint64_t total_;
    const std::size_t maxRows_;
    std::uint64_t done_ = 0;
    std::size_t lines_ = 0;
    std::string pending_;
    bool overlong_ = false;
    bool first_ = true;
};

class LogFileCloser {
  public:
    explicit LogFileCloser(int fd) : fd_(fd) {}
    ~LogFileCloser() { ::close(fd_); }
    LogFileCloser(const LogFileCloser&) = delete;
    LogFileCloser& operator=(const LogFileCloser&) = delete;

  private:
    int fd_;
};

}  // namespace

namespace {

// The tokens of the line into tokens[0, count), reusing their storage, so
// that reading a large log allocates little per line.
std::size_t SplitLogTokensInto(std::string_view line, std::vector<std::string>& tokens) {
    std::size_t count = 0;
    const auto next = [&]() -> std::string& {
        if (count == tokens.size()) {
            tokens.emplace_back();
        }
        tokens[count].clear();
        return tokens[count];
    };
    std::string* token = &next();
    const auto emit = [&] {
        ++count;
        token = &next();
    };
    bool inPriority = false;
    bool inQuotes = false;
    std::size_t i = 0;
    if (line.starts_with('<')) {
        inPriority = true;
        i = 1;
    }
    while (i < line.size()) {
        // Ordinary characters in one run.
        const std::string_view specials =
            inQuotes ? std::string_view("\"\\") : std::string_view("\"\\ ]>\xEF");
        const std::size_t special = line.find_first_of(specials, i);
        const std::size_t runEnd = special == std::string_view::npos ? line.size() : special;
        token->append(line.substr(i, runEnd - i));
        i = runEnd;
        if (i >= line.size()) {
            break;
        }
        const char c = line[i];
        if (c == '\\') {
            if (i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                *token += line[i + 1];
                i += 2;
            } else {
                // Any other character reads as if no backslash stood before it.
                ++i;
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
            ++i;
        } else if (c == '>') {
            if (inPriority) {
                inPriority = false;
                emit();
            } else {
                *token += c;
            }
            ++i;
        } else if (c == ' ' || c == ']') {
            emit();
            ++i;
        } else if (line.substr(i).starts_with(kLogByteOrderMark)) {
            // The free-text part of a message: the rest is one token. Inside
            // a quoted value the mark is only a character of that value.
            token->clear();
            inQuotes = true;
            i += kLogByteOrderMark.size();
        } else {
            *token += c;
            ++i;
        }
    }
    if (!token->empty()) {
        ++count;
    }
    return count;
}

}  // namespace

std::vector<std::string> SplitLogTokens(std::string_view line) {
    std::vector<std::string> tokens;
    tokens.resize(SplitLogTokensInto(line, tokens));
    return tokens;
}

void ParseLogLine(std::string_view line, TLogEntry& row) {
    try {
        if (line.empty()) {
            throw Exception("Invalid syslog message: empty line");
        }
        thread_local std::vector<std::string> tokens;
        const std::size_t count = SplitLogTokensInto(line, tokens);
        const auto token = [&](std::size_t index) -> const std::string& {
            if (index >= count) {
                throw Exception("Not an audit line: it has " + std::to_string(count) +
                                " of the 7 fields before its values.");
            }
            return tokens[index];
        };
        const auto priority = count == 0 ? std::nullopt : LogNumber(tokens[0]);
        const std::uint32_t prio = priority && *priority <= 0xFFFF * 8 ? *priority : 13;
        row.Facility = static_cast<std::uint16_t>(prio / 8);
        row.Severity = static_cast<std::uint16_t>(prio % 8);
        row.EventTime = ParseIsoDateTime(token(2));
        const auto eventId = LogNumber(token(6));
        row.EventID = eventId && *eventId <= 0xFFFF ? static_cast<std::uint16_t>(*eventId) : 0;
        struct Named {
            std::string_view name;
            std::string TLogEntry::*field;
        };
        static constexpr Named kNamed[] = {
            {"user", &TLogEntry::UserID},       {"ip", &TLogEntry::UserAddress},
            {"db", &TLogEntry::Database},       {"objectName", &TLogEntry::EntryID},
            {"newObject", &TLogEntry::NewData}, {"reason", &TLogEntry::Reason},
            {"category", &TLogEntry::Category}, {"tags", &TLogEntry::Tags},
        };
        bool found[std::size(kNamed)] = {};
        // The header fields hold no parameters; values start after them. The
        // first parameter of a name counts.
        for (std::size_t i = 7; i < count; ++i) {
            const std::string_view t = tokens[i];
            const std::size_t equals = t.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            for (std::size_t k = 0; k < std::size(kNamed); ++k) {
                if (!found[k] && SameText(t.substr(0, equals), kNamed[k].name)) {
                    row.*kNamed[k].field = std::string(t.substr(equals + 1));
                    found[k] = true;
                    break;
                }
            }
        }
    } catch (const std::exception& error) {
        row.Severity = 7;
        row.Reason = error.what();
    }
}

bool LogWaitProgress::Step(std::uint64_t done, std::uint64_t total) {
    constexpr int kBarSteps = 1000;
    const std::uint64_t position = total == 0 ? 0 : std::min(done, total) * kBarSteps / total;
    wait_.Update({}, static_cast<int>(position), kBarSteps);
    return !wait_.Cancelled();
}

std::string SeveretyToStr(int severity) {
    if (severity < 0 || severity >= static_cast<int>(kSeverityTexts.size())) {
        return {};
    }
    return std::string(kSeverityTexts[static_cast<std::size_t>(severity)]);
}

std::string EventIdToStr(int eventId) {
    for (const EventText& entry : kEventTexts) {
        if (entry.id == eventId) {
            return std::string(entry.text);
        }
    }
    return {};
}

LogLoadResult ParseLogText(std::string_view text, LogProgress* progress) {
    LogLoadResult result;
    LogLineCollector lines(result, progress, text.size());
    if (lines.Feed(text)) {
        lines.Finish();
    }
    return result;
}

LogLoadResult LoadLogFile(const std::filesystem::path& path, LogProgress* progress) {
    LogLoadResult result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.notReadable = LogFileAccessText(path, errno);
        return result;
    }
    const LogFileCloser closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result.notReadable = LogFileAccessText(path, S_ISDIR(info.st_mode) ? EISDIR : errno);
        return result;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(info.st_size);
    LogLineCollector lines(result, progress, total);
    std::string chunk(kLogReadChunk, '\0');
    std::uint64_t read = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = std::strerror(errno);
            return result;
        }
        if (got == 0) {
            break;
        }
        read += static_cast<std::uint64_t>(got);
        if (!lines.Feed(std::string_view(chunk.data(), static_cast<std::size_t>(got))) ||
            !lines.Report()) {
            return result;
        }
        if (read >= kMaxLogBytes) {
            result.truncated = true;
            return result;
        }
    }
    lines.Finish();
    return result;
}

std::string LogFileAccessText(const std::filesystem::path& path, int error) {
    const std::string name = "\"" + path.string() + "\"";
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "The audit log " + name +
                   " is not on this computer. The server writes it in its own folder; the console "
                   "reads it only when it runs on the server's machine (or opens a copy).";
        case EACCES:
        case EPERM:
            return "The audit log " + name +
                   " can be read only by the server's account (permission denied). Open a copy "
                   "that account has made readable, or run the console as that account.";
        case EISDIR:
            return "The audit log " + name + " is a folder, not a file.";
        default:
            return "The audit log " + name + " cannot be read: " + std::strerror(error);
    }
}

}  // namespace cv
