/*
 * Keeps one process-wide action and runs it either directly or as the start-up work of a marked
 * copy. SetOnElevateProc stores the action; RunElevated and ElevatedEntryCode each take their own
 * copy of it through CurrentProc. For a marked start, RunElevatedEntry reads the command line,
 * lets ElevatedEntryCode turn the outcome into a code and ends the process. The action must
 * therefore be installed before either route is used.
 */
#include "console/models/shell/elevation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/exceptions.h"
#include "platform/runtime_folder.h"
#include "platform/text.h"

namespace cv {

namespace {

// A function-local static is built on first use, so the mutex and the slot below are ready even
// for a call made during static initialisation.
std::mutex& ProcMutex() {
    static std::mutex mutex;
    return mutex;
}

TElevateProc& ProcSlot() {
    static TElevateProc proc;
    return proc;
}

// Returns a copy so that the action runs after the lock is released. An action that itself calls
// SetOnElevateProc or RunElevated therefore does not deadlock.
TElevateProc CurrentProc() {
    const std::lock_guard lock(ProcMutex());
    return ProcSlot();
}

bool IsMarkerSwitch(std::string_view param) {
    // The length is tested first, which keeps param[0] from being read on an empty parameter. Only
    // the parameter is upper-cased, so the marker constant must stay in upper case.
    return param.size() == kElevationMarker.size() + 1 && (param[0] == '/' || param[0] == '-') &&
           UpperCaseAscii(param.substr(1)) == kElevationMarker;
}

bool HasMarker(std::span<const std::string> commandLine) {
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        if (IsMarkerSwitch(commandLine[i])) {
            return true;
        }
    }
    return false;
}

// Only a blank triggers quoting. For example, my "a" becomes "my ""a""", while a parameter without
// a blank is returned unchanged.
std::string Quoted(std::string_view param) {
    if (param.find(' ') == std::string_view::npos) {
        return std::string(param);
    }
    std::string out = "\"";
    for (const char c : param) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

}  // namespace

void SetOnElevateProc(TElevateProc proc) {
    const std::lock_guard lock(ProcMutex());
    ProcSlot() = std::move(proc);
}

std::uint32_t RunElevated(std::string_view params, const void* /*parentWindow*/,
                          const TElevateWaitProc& /*wait*/) {
    const TElevateProc proc = CurrentProc();
    if (!proc) {
        throw std::logic_error("OnElevateProc must be assigned before calling RunElevated");
    }
    return proc(std::string(params));
}

std::optional<std::uint32_t> ElevatedEntryCode(std::span<const std::string> commandLine,
                                               bool elevated) {
    if (!HasMarker(commandLine)) {
        return std::nullopt;
    }
    std::uint32_t code = kElevateFailed;
    try {
        if (!elevated) {
            // The rights are tested before the action, so a copy without them reports that even
            // when no action is installed.
            code = kElevateNotElevated;
        } else if (const TElevateProc proc = CurrentProc(); !proc) {
            code = kElevateNoAction;
        } else {
            code = proc(ParamsWithoutMarker(commandLine));
        }
    } catch (const EAbort&) {
        code = kElevateAborted;
    } catch (const EOSError& e) {
        // The system error's own code is passed on, and it still goes through the 259 check below.
        code = e.Code();
    } catch (...) {
        code = kElevateFailed;
    }
    // The launcher would take 259 for a process that still runs.
    return code == kElevateStillActive ? kElevateFailed : code;
}

void RunElevatedEntry() {
    const std::optional<std::uint32_t> code = ElevatedEntryCode(CommandLine(), IsProcessElevated());
    if (!code) {
        return;
    }
    // Ends without running static destructors or atexit handlers. The range test comes before the
    // cast because the system keeps only the low 8 bits: 256 would otherwise be reported as 0.
    std::_Exit(*code <= 255 ? static_cast<int>(*code) : static_cast<int>(kElevateFailed));
}

bool IsProcessElevated() {
    return ::geteuid() == 0;
}

bool IsUserAdmin() {
    return ::geteuid() == 0;
}

std::vector<std::string> CommandLine() {
    std::string all;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // A read interrupted by a signal is retried. Any other error ends the loop and
                // keeps what was read so far; a failed open leaves the list empty, which counts as
                // no marker.
                all.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(fd);
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    // Arguments are separated by NUL bytes, and empty ones are kept: "a", NUL, NUL, "b", NUL gives
    // "a", "" and "b". The final NUL does not add another entry.
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) {
            end = all.size();
        }
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    return args;
}

std::string ParamsWithoutMarker() {
    return ParamsWithoutMarker(CommandLine());
}

std::string ParamsWithoutMarker(std::span<const std::string> commandLine) {
    std::string out;
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        if (IsMarkerSwitch(commandLine[i])) {
            continue;
        }
        out += Quoted(commandLine[i]);
        out += ' ';
    }
    std::size_t first = 0;
    // Trims blanks and control characters, including the separator added after the last parameter.
    // The unsigned cast keeps UTF-8 bytes above 127 from comparing as negative and being trimmed.
    while (first < out.size() && static_cast<unsigned char>(out[first]) <= ' ') {
        ++first;
    }
    while (out.size() > first && static_cast<unsigned char>(out.back()) <= ' ') {
        out.pop_back();
    }
    return out.substr(first);
}

std::string QuotedParamStr(std::size_t index) {
    return QuotedParamStr(CommandLine(), index);
}

std::string QuotedParamStr(std::span<const std::string> commandLine, std::size_t index) {
    return index < commandLine.size() ? Quoted(commandLine[index]) : std::string();
}

std::filesystem::path ElevationExchangeFolder() {
    const std::filesystem::path base = DefaultRuntimeFolder();
    // The outer folder is prepared first because the exchange folder lies inside it; both go
    // through the same preparation.
    PrepareRuntimeFolder(base);
    const std::filesystem::path folder = base / "elevate";
    PrepareRuntimeFolder(folder);
    return folder;
}

}  // namespace cv
