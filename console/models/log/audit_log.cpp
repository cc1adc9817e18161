#include "console/models/log/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>

#include "console/models/common/console_env.h"
#include "console/models/common/console_texts.h"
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

// The events the console describes; each has the text "logEvent<id>" unless
// kSharedEventTexts names the one the server writes too.
constexpr std::uint16_t kEventIds[] = {
    101, 102, 103, 104, 105, 201, 202, 203, 204, 205, 301, 302, 303, 304, 305, 306, 307, 308, 309,
    320, 321, 322, 323, 403, 404, 406, 501, 502, 503, 601, 602, 603, 604, 605, 606, 607, 608, 609,
    610, 611, 612, 613, 614, 615, 617, 618, 620, 622, 623, 625, 626, 627, 628, 629, 630, 631, 636,
    640, 641, 642, 650, 651, 652, 701, 702, 703, 704, 705, 706, 707, 708, 801, 802, 803,
};

// The two programs number some of these events differently (the server's
// 205 is "Exporting entries.", the console's 204), so a text is shared by its
// own key rather than by the number.
struct SharedEventText {
    std::uint16_t id;
    std::string_view key;
};
constexpr SharedEventText kSharedEventTexts[] = {
    {101, "IDS_616"}, {102, "IDS_617"}, {204, "IDS_704"}, {205, "IDS_705"}, {403, "IDS_630"},
    {602, "IDS_637"}, {614, "IDS_38"},  {625, "IDS_706"}, {626, "IDS_707"}, {627, "IDS_708"},
    {628, "IDS_709"}, {630, "IDS_710"}, {631, "IDS_711"}, {640, "IDS_712"}, {641, "IDS_713"},
    {642, "IDS_714"}, {701, "IDS_169"}, {702, "IDS_156"}, {703, "IDS_657"}, {704, "IDS_381"},
    {705, "IDS_382"}, {706, "IDS_522"}, {707, "IDS_523"}, {708, "IDS_662"},
};

constexpr std::array<std::string_view, 8> kSeverityTexts = {
    "logSevEmergency", "logSevAlert",  "logSevCritical",      "IDS_46",
    "logSevWarning",   "logSevNotice", "logSevInformational", "logSevDebug",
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
            row.Reason = ConsoleText("logLineTooLong");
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
            throw Exception(ConsoleText("logEmptyLine"));
        }
        thread_local std::vector<std::string> tokens;
        const std::size_t count = SplitLogTokensInto(line, tokens);
        const auto token = [&](std::size_t index) -> const std::string& {
            if (index >= count) {
                throw Exception(ConsoleTextWith("logTooFewFields", std::to_string(count)));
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
    constexpr int kLogBarSteps = 1000;
    const std::uint64_t position = total == 0 ? 0 : std::min(done, total) * kLogBarSteps / total;
    wait_.Update({}, static_cast<int>(position), kLogBarSteps);
    return !wait_.Cancelled();
}

std::string SeveretyToStr(int severity) {
    if (severity < 0 || severity >= static_cast<int>(kSeverityTexts.size())) {
        return {};
    }
    return ConsoleText(kSeverityTexts[static_cast<std::size_t>(severity)]);
}

std::string EventIdToStr(int eventId) {
    if (std::find(std::begin(kEventIds), std::end(kEventIds), eventId) == std::end(kEventIds)) {
        return {};
    }
    const auto* shared =
        std::find_if(std::begin(kSharedEventTexts), std::end(kSharedEventTexts),
                     [eventId](const SharedEventText& e) { return e.id == eventId; });
    if (shared != std::end(kSharedEventTexts)) {
        return ConsoleText(shared->key);
    }
    return ConsoleText("logEvent" + std::to_string(eventId));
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
    // Not waiting on the open: a pipe would wait for a writer that never
    // comes. Reading a file ignores the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.notReadable = LogFileAccessText(path, errno);
        return result;
    }
    const LogFileCloser closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.notReadable = LogFileAccessText(path, errno);
        return result;
    }
    if (S_ISDIR(info.st_mode)) {
        result.notReadable = LogFileAccessText(path, EISDIR);
        return result;
    }
    // A device or a pipe has no size to show progress by, and may never end.
    if (!S_ISREG(info.st_mode)) {
        result.notReadable = ConsoleTextWith("logNotAFile", "\"" + path.string() + "\"");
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
            return ConsoleTextWith("logNotHere", name);
        case EACCES:
        case EPERM:
            return ConsoleTextWith("logServerOnly", name);
        case EISDIR:
            return ConsoleTextWith("logIsFolder", name);
        default:
            return ConsoleTextWith("logCannotRead", name) + std::strerror(error);
    }
}

}  // namespace cv
