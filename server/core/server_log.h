#pragma once
// The server's reports about itself: entries in the machine's event log under
// the server's source, and, in debug mode, the plain "debug.log" in the base
// folder with a periodic note of high CPU use.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "platform/datetime.h"
#include "platform/event_log.h"
#include "platform/syslog_identifier.h"

namespace cv {

// The event source under which the server's entries appear.
inline constexpr std::string_view kEventSourceName = kServerEventSource;

// What an entry is about.
enum class EventCategory : std::uint16_t {
    Server = 1,    // start, stop, TLS, listeners, REST server, mirror link
    Storage = 2,   // the storage folder
    Settings = 3,  // initialisation, settings, log files, audit writes, data files
    Mail = 4,
};

// Event ids; a caller picks one independently of the type.
inline constexpr std::uint32_t kEventIdInformation = 0x40000100;
inline constexpr std::uint32_t kEventIdWarning = 0x80000101;
inline constexpr std::uint32_t kEventIdError = 0xC0000102;

// The CPU use of the server process measured by TCPUMeasureThread.
struct TCPUUsageData {
    std::uint32_t PID = 0;
    std::uint64_t oldUser = 0;         // user CPU time, 100-ns units
    std::uint64_t oldKernel = 0;       // kernel CPU time, 100-ns units
    std::uint32_t LastUpdateTime = 0;  // tick count (ms)
    float LastUsage = 0;               // percent of one processor
};

// Percent of one processor for a CPU-time delta over an elapsed time.
float CpuUsagePercent(std::uint64_t delta100ns, std::uint32_t elapsedMs);
// The debug-log line for a measured use: "CPU: %d %%" above 50, else none.
std::optional<std::string> CpuUsageReport(float usage);

// "yyyy-mm-ddThh:nn:ss.zzzZ": the audit log's stamp of a UTC date-time; the
// debug log stamps its local time so (the Z stays although the time is local).
std::string LogTimeStamp(TDateTime when);

class ServerLog;

// Every 800 ms, measures the server's CPU use since the last measurement and
// writes it to the debug log when above 50 % of one processor. Stops, and is
// joined, when destroyed.
class TCPUMeasureThread {
  public:
    explicit TCPUMeasureThread(ServerLog& log);
    ~TCPUMeasureThread();
    TCPUMeasureThread(const TCPUMeasureThread&) = delete;
    TCPUMeasureThread& operator=(const TCPUMeasureThread&) = delete;

  private:
    void Execute(std::stop_token stop);
    void Measure();

    ServerLog& log_;
    TCPUUsageData data_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: starts after the fields above exist
};

class ServerLog {
  public:
    // The event log must outlive this object.
    ServerLog(EventLog& eventLog, std::filesystem::path baseFolder);
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // The DebugMode setting; OpenDebugLog, CloseDebugLog and DebugLog act
    // only while it is on.
    void SetDebugMode(bool on) noexcept { debugMode_ = on; }
    bool DebugMode() const noexcept { return debugMode_; }

    // Writes one event-log entry and, in debug mode, the text to the debug
    // log. Never raises; thread-safe.
    void LogMessage(std::string_view text, EventType type, EventCategory category,
                    std::uint32_t eventId) noexcept;

    // Opens "debug.log" in the base folder for appending (created mode 0600)
    // and starts the CPU measurement.
    void OpenDebugLog();
    // Stops (and joins) the CPU measurement and closes the file.
    void CloseDebugLog();
    // Writes the time stamp, a blank and the text as one line ending in CR LF,
    // and flushes. Errors are ignored; thread-safe, lines never interleave.
    void DebugLog(std::string_view text) noexcept;

    void StartCPUMeasure();
    void StopCPUMeasure();

    std::filesystem::path DebugLogPath() const { return baseFolder_ / "debug.log"; }

  private:
    EventLog& eventLog_;
    const std::filesystem::path baseFolder_;
    std::atomic<bool> debugMode_{false};
    std::mutex fileMutex_;
    int fd_ = -1;
    std::mutex cpuMutex_;
    std::unique_ptr<TCPUMeasureThread> cpuThread_;
};

}  // namespace cv
