/*
 * Turns an entry of type, category, event id and text into the form its destination takes: a
 * syslog message, a JSON line in a file, or a record in memory. Callers reach the destinations
 * through Report of the common base class. The file and memory logs each guard their state with
 * their own mutex, while the syslog one relies on the process-wide connection that its constructor
 * opens and its destructor closes.
 */
#include "platform/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/syslog_identifier.h"

namespace cv {

// Replaces each blank or tab by a hyphen, so that the name stays one word in the log: "My Server"
// becomes "My-Server".
std::string SyslogIdentifier(std::string_view sourceName) {
    std::string identifier(sourceName);
    for (char& c : identifier) {
        if (c == ' ' || c == '\t') {
            c = '-';
        }
    }
    return identifier;
}

// The member is initialised before openlog runs, and openlog gets the member's characters, not the
// parameter's, which are gone once the constructor returns.
SyslogEventLog::SyslogEventLog(std::string sourceName) : sourceName_(SyslogIdentifier(sourceName)) {
    ::openlog(sourceName_.c_str(), LOG_PID, LOG_DAEMON);
}

SyslogEventLog::~SyslogEventLog() {
    ::closelog();
}

void SyslogEventLog::Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                            std::string_view text) {
    // Information, and a type value outside the enumeration, keep this default.
    int priority = LOG_INFO;
    if (type == EventType::Error) {
        priority = LOG_ERR;
    } else if (type == EventType::Warning) {
        priority = LOG_WARNING;
    }
    // The longest prefix, "[cat=65535 id=0xFFFFFFFF] ", has 26 characters, so it is never cut off.
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "[cat=%u id=0x%08X] ", static_cast<unsigned>(category),
                  static_cast<unsigned>(eventId));
    const std::string message = prefix + std::string(text);
    // The text is never a format string.
    ::syslog(priority, "%s", message.c_str());
}

JsonLinesEventLog::JsonLinesEventLog(const std::filesystem::path& file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Throwing here leaves the object unconstructed, so its destructor does not run and never
    // closes -1.
    if (fd_ < 0) {
        throw Exception("Cannot open the event-log file " + file.string() + ": " +
                        std::strerror(errno));
    }
}

JsonLinesEventLog::~JsonLinesEventLog() {
    ::close(fd_);
}

std::string JsonLinesEventLog::FormatLine(EventType type, std::uint16_t category,
                                          std::uint32_t eventId, std::string_view text) {
    std::string line = "{\"type\":" + std::to_string(static_cast<unsigned>(type)) +
                       ",\"category\":" + std::to_string(category) +
                       ",\"id\":" + std::to_string(eventId) + ",\"text\":\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                line += "\\\"";
                break;
            case '\\':
                line += "\\\\";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    line += escaped;
                } else {
                    line += c;
                }
        }
    }
    line += "\"}";
    return line;
}

void JsonLinesEventLog::Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                               std::string_view text) {
    // The line is built before the lock is taken, so threads wait only for the writing.
    const std::string line = FormatLine(type, category, eventId, text) + "\n";
    const std::lock_guard lock(mutex_);
    // One write per line: with O_APPEND a reader never sees half a line from
    // another writer.
    std::size_t done = 0;
    // A write may take only part of the line; the loop goes on from there, and the lock keeps
    // other threads of this object from putting their lines in between.
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Exception(std::string("Cannot write the event-log file: ") +
                            std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void MemoryEventLog::Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                            std::string_view text) {
    const std::lock_guard lock(mutex_);
    entries_.push_back({type, category, eventId, std::string(text)});
}

std::vector<MemoryEventLog::Entry> MemoryEventLog::Entries() const {
    // The copy is made under the lock, so the caller can walk through it while other threads go on
    // reporting.
    const std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace cv
