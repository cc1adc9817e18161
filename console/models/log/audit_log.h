#pragma once
// The server's audit log as the console reads it: one RFC 5424 line per
// event, split into tokens by the rules of the server's writer and parsed
// into a row of twelve columns; the severity and event texts; and reading a
// whole file with bounded line length and size, reporting progress so that
// a caller can keep its window alive and stop early.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace cv {

// One parsed line.
struct TLogEntry {
    std::int32_t No = 0;
    std::uint16_t Facility = 0;
    std::uint16_t Severity = 0;
    std::uint16_t EventID = 0;
    TDateTime EventTime = 0;
    std::string UserID;
    std::string UserAddress;
    std::string Database;
    std::string EntryID;
    std::string NewData;
    std::string Reason;
    std::string Category;
    std::string Tags;
};

// The tokens of a line: the priority, the header fields, then one token per
// structured-data parameter ("name=value", quotes removed, escapes undone).
std::vector<std::string> SplitLogTokens(std::string_view line);

// Fills the row from the line; a line that does not parse leaves severity 7
// and the failure's text as reason (what was read before it stays).
void ParseLogLine(std::string_view line, TLogEntry& row);

// "Emergency" ... "Debug"; empty outside 0 to 7.
std::string SeveretyToStr(int severity);
// The console's description of an event id; empty for ids it does not know.
std::string EventIdToStr(int eventId);

// The lines a log file may hold and the longest line; a longer line becomes
// one row saying so, and the lines after it are read as usual.
inline constexpr std::size_t kMaxLogLineBytes = 1 << 20;
inline constexpr std::size_t kMaxLogRows = 2'000'000;

// Told how far a long read or write has come; false stops it.
class LogProgress {
  public:
    virtual ~LogProgress() = default;
    virtual bool Step(std::uint64_t done, std::uint64_t total) = 0;
};

class WaitDialog;

// Progress on the wait dialog: the bar follows the steps, its Cancel stops.
class LogWaitProgress final : public LogProgress {
  public:
    explicit LogWaitProgress(WaitDialog& wait) : wait_(wait) {}
    bool Step(std::uint64_t done, std::uint64_t total) override;

  private:
    WaitDialog& wait_;
};

struct LogLoadResult {
    std::vector<TLogEntry> rows;
    // The file could not be opened: why, for people (empty: it was read).
    std::string notReadable;
    // Reading stopped halfway (read error); the rows before it are kept.
    std::string error;
    // The caller stopped it, or the file holds more lines than kMaxLogRows
    // (or than its size allows for lines the server writes).
    bool cancelled = false;
    bool truncated = false;
};

// Reads a log file: empty lines and lines starting with "#" are skipped, a
// UTF-8 byte-order mark at the start is dropped, lines end at CR, LF or
// CR LF. Progress is reported every few thousand lines.
LogLoadResult LoadLogFile(const std::filesystem::path& path, LogProgress* progress = nullptr);
// The same for text in memory (the fuzz target and the tests).
LogLoadResult ParseLogText(std::string_view text, LogProgress* progress = nullptr);

// Why the file at path cannot be read by this process, for people: not on
// this computer, or readable by the server's account only.
std::string LogFileAccessText(const std::filesystem::path& path, int error);

}  // namespace cv
