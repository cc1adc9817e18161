/*
 * Writes the server's event-log entries and, in debug mode, the debug log, and runs the thread
 * that measures CPU use. LogMessage reports to the event log and then passes the text to DebugLog,
 * which the measuring thread also calls. Writes to the file and changes of its descriptor happen
 * under fileMutex_, while cpuMutex_ guards only the pointer to the thread. Since the thread takes
 * fileMutex_ when it logs, it must be joined while that mutex is free.
 */
#include "server/core/server_log.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/datetime.h"
#include "platform/tick.h"

namespace cv {

namespace {

// For example, 1.5 s arrives as 1 s and 500,000 µs and gives 10,000,000 + 5,000,000 = 15,000,000
// units.
std::uint64_t To100ns(const timeval& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 10'000'000u +
           static_cast<std::uint64_t>(time.tv_usec) * 10u;
}

// User and kernel CPU time of this process, in 100-ns units.
void ProcessTimes(std::uint64_t& user, std::uint64_t& kernel) {
    rusage usage{};
    // On failure both outputs keep what the caller put in them.
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        user = To100ns(usage.ru_utime);
        kernel = To100ns(usage.ru_stime);
    }
}

constexpr auto kMeasurePeriod = std::chrono::milliseconds(800);

}  // namespace

float CpuUsagePercent(std::uint64_t delta100ns, std::uint32_t elapsedMs) {
    if (elapsedMs == 0) {
        return 0;
    }
    // A millisecond is 10,000 units, so the factor 100 for percent leaves a divisor of 100 per
    // millisecond: 4,000,000 units in 800 ms give 4,000,000 / 80,000 = 50. Threads busy on several
    // processors can take it above 100.
    return static_cast<float>(static_cast<double>(delta100ns) /
                              (static_cast<double>(elapsedMs) * 100.0));
}

std::optional<std::string> CpuUsageReport(float usage) {
    // Written as a negation so that NaN also gives no report. Exactly 50 gives none, while 50.4
    // gives "CPU: 50 %".
    if (!(usage > 50)) {
        return std::nullopt;
    }
    char text[32];
    // Rounds half to even.
    std::snprintf(text, sizeof text, "CPU: %d %%", static_cast<int>(std::nearbyint(usage)));
    return text;
}

std::string LogTimeStamp(TDateTime when) {
    const auto date = DecodeDate(when);
    const auto time = DecodeTime(when);
    char text[96];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", date.year, date.month,
                  date.day, time.hour, time.minute, time.second, time.millisecond);
    return text;
}

TCPUMeasureThread::TCPUMeasureThread(ServerLog& log) : log_(log) {
    data_.PID = static_cast<std::uint32_t>(::getpid());
    data_.LastUpdateTime = GetTickCount32();
    // The baseline is taken before the thread starts, so the first measurement covers the time
    // since construction.
    ProcessTimes(data_.oldUser, data_.oldKernel);
    thread_ = std::jthread([this](std::stop_token stop) { Execute(std::move(stop)); });
}

TCPUMeasureThread::~TCPUMeasureThread() {
    // The stop request also ends the wait in Execute, so the join does not sit out the rest of a
    // period.
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TCPUMeasureThread::Execute(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex_);
            // Wakes early only when asked to stop.
            wake_.wait_for(lock, stop, kMeasurePeriod, [] { return false; });
        }
        if (stop.stop_requested()) {
            break;
        }
        try {
            Measure();
        } catch (...) {
            // A failed measurement is skipped.
        }
    }
}

void TCPUMeasureThread::Measure() {
    const std::uint32_t elapsed = TickDiff(GetTickCount32(), data_.LastUpdateTime);
    // A wait that ends a little early leaves the baseline alone, so the next measurement covers
    // both periods.
    if (elapsed < kMeasurePeriod.count()) {
        return;
    }
    data_.LastUpdateTime = GetTickCount32();
    // Preset to the old values: if the times cannot be read, the delta is 0 rather than a huge
    // wrapped number.
    std::uint64_t user = data_.oldUser;
    std::uint64_t kernel = data_.oldKernel;
    ProcessTimes(user, kernel);
    const std::uint64_t delta = (user + kernel) - (data_.oldUser + data_.oldKernel);
    data_.oldUser = user;
    data_.oldKernel = kernel;
    data_.LastUsage = CpuUsagePercent(delta, elapsed);
    // The debug log serialises its writers, so the note is written from here
    // rather than handed to the main thread, which may be waiting to join us.
    if (const auto report = CpuUsageReport(data_.LastUsage)) {
        log_.DebugLog(*report);
    }
}

ServerLog::ServerLog(EventLog& eventLog, std::filesystem::path baseFolder)
    : eventLog_(eventLog), baseFolder_(std::move(baseFolder)) {}

ServerLog::~ServerLog() {
    // Joined before fileMutex_ is taken, as the thread may be waiting for that mutex in DebugLog.
    StopCPUMeasure();
    const std::lock_guard lock(fileMutex_);
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void ServerLog::LogMessage(std::string_view text, EventType type, EventCategory category,
                           std::uint32_t eventId) noexcept {
    try {
        // If this raises, the debug log receives the error's text in place of the message.
        eventLog_.Report(type, static_cast<std::uint16_t>(category), eventId, text);
        if (DebugMode()) {
            DebugLog(text);
        }
    } catch (const std::exception& error) {
        if (DebugMode()) {
            // Building the string can itself raise, and an exception leaving a noexcept function
            // would end the process.
            try {
                DebugLog(std::string("TdmServer.LogMessage: ") + error.what());
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

void ServerLog::OpenDebugLog() {
    if (!DebugMode()) {
        return;
    }
    {
        const std::lock_guard lock(fileMutex_);
        // A file already open is kept; a repeated call then only restarts the CPU measurement.
        if (fd_ < 0) {
            const auto path = DebugLogPath();
            // Every audit line reaches this file in debug mode: owner only.
            fd_ =
                ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            // The mode given to open applies only to a file it creates, so one that already
            // existed is set to owner only here. If open failed, for instance because the path is
            // a symbolic link, fd_ stays negative and DebugLog drops its lines.
            if (fd_ >= 0) {
                ::fchmod(fd_, 0600);
            }
        }
    }
    StartCPUMeasure();
}

void ServerLog::CloseDebugLog() {
    StopCPUMeasure();
    const std::lock_guard lock(fileMutex_);
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the file as closed, so DebugLog writes nothing and OpenDebugLog can open it again.
        fd_ = -1;
    }
}

void ServerLog::DebugLog(std::string_view text) noexcept {
    if (!DebugMode()) {
        return;
    }
    try {
        std::string line = LogTimeStamp(Now());
        line += ' ';
        line += text;
        line += "\r\n";
        const std::lock_guard lock(fileMutex_);
        if (fd_ < 0) {
            return;
        }
        std::size_t done = 0;
        // A write may take only part of the line: if 40 of 60 bytes go out, the next round sends
        // the remaining 20. An interrupted call is repeated; any other failure abandons the rest
        // of the line.
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    } catch (...) {
    }
}

void ServerLog::StartCPUMeasure() {
    const std::lock_guard lock(cpuMutex_);
    // Joining under cpuMutex_ cannot deadlock, because the measuring thread never takes that
    // mutex.
    cpuThread_.reset();  // a running one is stopped and joined first
    cpuThread_ = std::make_unique<TCPUMeasureThread>(*this);
}

void ServerLog::StopCPUMeasure() {
    std::unique_ptr<TCPUMeasureThread> thread;
    {
        const std::lock_guard lock(cpuMutex_);
        // Leaves the member null, so a further call finds nothing to stop.
        thread = std::move(cpuThread_);
    }
    thread.reset();  // joins, outside the lock
}

}  // namespace cv
