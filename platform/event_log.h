#pragma once
// The machine's event log: entries with a type, a 16-bit category, a 32-bit
// event id and one text. Production writes to syslog; tests and scripted runs
// record entries in memory or as JSON lines in a file.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// The event types, numbered as the event ids and consumers expect them.
enum class EventType : std::uint16_t {
    Error = 1,
    Warning = 2,
    Information = 4,
};

class EventLog {
  public:
    virtual ~EventLog() = default;
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Writes one entry; thread-safe. Raises Exception when the entry cannot be
    // written.
    virtual void Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                        std::string_view text) = 0;
};

// syslog(3) under the source name as ident, facility daemon; the priority
// follows the type, and each message starts with "[cat=N id=0x........] ".
// One per process: the source name is registered for the object's lifetime.
class SyslogEventLog final : public EventLog {
  public:
    explicit SyslogEventLog(std::string sourceName);
    ~SyslogEventLog() override;
    void Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                std::string_view text) override;

  private:
    std::string sourceName_;  // syslog keeps a pointer to it
};

// Appends one JSON object per entry to a file (created mode 0600):
// {"type":4,"category":3,"id":1073742080,"text":"..."}
class JsonLinesEventLog final : public EventLog {
  public:
    explicit JsonLinesEventLog(const std::filesystem::path& file);
    ~JsonLinesEventLog() override;
    void Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                std::string_view text) override;

    // The JSON line of one entry, without the line end.
    static std::string FormatLine(EventType type, std::uint16_t category, std::uint32_t eventId,
                                  std::string_view text);

  private:
    std::mutex mutex_;
    int fd_ = -1;
};

// Keeps the entries in memory.
class MemoryEventLog final : public EventLog {
  public:
    struct Entry {
        EventType type;
        std::uint16_t category;
        std::uint32_t eventId;
        std::string text;
        bool operator==(const Entry&) const = default;
    };
    void Report(EventType type, std::uint16_t category, std::uint32_t eventId,
                std::string_view text) override;
    std::vector<Entry> Entries() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace cv
