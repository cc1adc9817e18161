/*
 * Supplies the icons and enrolment images as files and reads them back under strict limits.
 * WriteIconFiles brings the icon folder in line with the compiled drawings, and ReadServedFile
 * returns a regular file of limited size from a given folder. TempImages adds single use and
 * ageing on top: Add writes a file and notes its time, Take reads and removes it, and Clean sweeps
 * up what was not fetched. One mutex guards the map of waiting images.
 */
#include "server/rest/rest_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/random.h"
#include "platform/safe_write.h"
#include "platform/text.h"
#include "server/core/server_log.h"
#include "server/rest/rest_paths.h"
#include "server/store/commit/request_commit.h"

namespace cv {

// The drawings compiled into the program (generated from server/rest/icons).
std::string_view IconDrawing(std::string_view name) noexcept;

namespace {

namespace fs = std::filesystem;

// The entry kinds' icons; every other number shows the plain entry.
struct IconUse {
    int number;
    std::string_view drawing;
};
// Searched from front to back by IconSvg. A number without an entry here, such as 1, gets the
// "entry" drawing.
constexpr std::array kIconUses{
    IconUse{0, "key"},
    IconUse{3, "folder"},
    IconUse{123, "remote_desktop"},
    IconUse{124, "remote_control"},
    IconUse{125, "terminal"},
    IconUse{126, "credit_card"},
    IconUse{127, "debit_card"},
    IconUse{128, "licence"},
    IconUse{129, "identity"},
    IconUse{130, "certificate"},
    IconUse{131, "information"},
    IconUse{132, "document"},
};

std::optional<std::string> ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

// Writes the high half of each byte first, so 0x3f becomes "3f" and 32 bytes become 64 digits.
std::string HexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0f]);
    }
    return text;
}

// Times are in days, so minutes are divided by 1440: 3 minutes are about 0.00208. An age of
// exactly the limit does not count as older.
bool OlderThan(TDateTime then, TDateTime now, int minutes) noexcept {
    return now - then > static_cast<double>(minutes) / (24 * 60);
}

}  // namespace

std::string_view IconSvg(int number) noexcept {
    if (number < 0 || number >= kIconCount) {
        return {};
    }
    for (const IconUse& use : kIconUses) {
        if (use.number == number) {
            return IconDrawing(use.drawing);
        }
    }
    return IconDrawing("entry");
}

// Without the folder nothing is tried and the result is 0. Otherwise a failure on one icon does
// not stop the loop, and a single warning is logged at the end.
int WriteIconFiles(const fs::path& folder, ServerLog& log) noexcept {
    try {
        EnsureDirectory(folder, 0700);
    } catch (const std::exception& e) {
        log.LogMessage("The icon folder " + folder.string() + " cannot be made: " + e.what(),
                       EventType::Warning, EventCategory::Server, kEventIdWarning);
        return 0;
    }
    int written = 0;
    std::string failures;
    for (int number = 0; number < kIconCount; ++number) {
        const fs::path file = folder / ("ico" + std::to_string(number) + ".svg");
        const std::string_view drawing = IconSvg(number);
        try {
            // The files are rewritten at every start; one that is already
            // right is left alone.
            if (ReadWhole(file) == std::optional<std::string>(drawing)) {
                ++written;
                continue;
            }
            RequestCommit::WriteWholeFile(
                file,
                std::span(reinterpret_cast<const std::uint8_t*>(drawing.data()), drawing.size()),
                0644);
            ++written;
        } catch (const std::exception& e) {
            // Keeps just the first failure, so a full disk gives one cause in the log instead of
            // one for every icon.
            if (failures.empty()) {
                failures = file.filename().string() + ": " + e.what();
            }
        }
    }
    if (!failures.empty()) {
        log.LogMessage("Not every icon file could be written (" + failures + ").",
                       EventType::Warning, EventCategory::Server, kEventIdWarning);
    }
    return written;
}

std::optional<std::string> ReadServedFile(const fs::path& folder, std::string_view name) {
    if (!IsServableFileName(name)) {
        return std::nullopt;
    }
    // The file is opened relative to this descriptor, so renaming or replacing the folder in
    // between cannot redirect the lookup.
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        return std::nullopt;
    }
    // The name holds no separator, and a symbolic link is not followed, so
    // the file is the folder's own.
    const FileDescriptor file(::openat(dir.get(), std::string(name).c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    struct stat status {};
    // Checked on the open descriptor, not the path, so the answer concerns the very file that is
    // read. A file of exactly kServedFileLimit bytes is still served.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::size_t>(status.st_size) > kServedFileLimit) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    // A read may return less than asked, so it is repeated until the size from fstat is reached.
    // An interrupted call is retried; a file that ended early gives none, not a partial content.
    while (done < content.size()) {
        const ssize_t got = ::read(file.get(), content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return content;
}

std::string_view ContentTypeOf(std::string_view name) noexcept {
    // Uses the last dot, so "a.b.png" counts as ".png"; a name without a dot gets the generic
    // type.
    const auto dot = name.rfind('.');
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
    if (SameText(ext, ".svg")) {
        return "image/svg+xml";
    }
    if (SameText(ext, ".png")) {
        return "image/png";
    }
    return "application/octet-stream";
}

TempImages::TempImages(fs::path folder, const Clock& clock)
    : folder_(std::move(folder)), clock_(clock) {}

// The file is written before its name enters the map, so Take cannot find an image that is still
// being written, and a failed write leaves no entry.
std::string TempImages::Add(std::span<const std::uint8_t> png) {
    std::array<std::uint8_t, 32> random{};
    RandomBytes(random);
    const std::string name = HexText(random) + ".png";
    RequestCommit::WriteWholeFile(folder_ / name, png);
    const std::lock_guard lock(mutex_);
    added_[name] = clock_.Now();
    return name;
}

// The lock is held through lookup, reading and removal, so of two parallel requests for one name
// just one gets the image.
std::optional<std::string> TempImages::Take(std::string_view name) {
    const std::lock_guard lock(mutex_);
    const auto found = added_.find(name);
    if (found == added_.end()) {
        return std::nullopt;
    }
    const bool expired = OlderThan(found->second, clock_.Now(), kTempImageMinutes);
    // Erased before reading, so an expired or unreadable image is used up as well. The iterator is
    // invalid from here on.
    added_.erase(found);
    std::optional<std::string> content;
    if (!expired) {
        content = ReadServedFile(folder_, name);
    }
    // A failed removal is not reported; the file is then left for Clean.
    std::error_code ignored;
    fs::remove(folder_ / name, ignored);
    return content;
}

void TempImages::Clean(int minutes) noexcept {
    try {
        const std::lock_guard lock(mutex_);
        const TDateTime now = clock_.Now();
        // File stamps use the filesystem's own clock, so they need a limit apart from the one for
        // images in the map.
        const auto stampLimit = fs::file_time_type::clock::now() - std::chrono::minutes(minutes);
        std::error_code ec;
        for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entryEc;
            if (it->is_directory(entryEc)) {
                continue;
            }
            const std::string name = it->path().filename().string();
            bool remove = minutes <= 0;
            if (!remove) {
                if (const auto added = added_.find(name); added != added_.end()) {
                    remove = OlderThan(added->second, now, minutes);
                } else {
                    // last_write_time would follow a link and give its target's stamp, so a link
                    // gets the oldest possible time and is removed. A file whose stamp cannot be
                    // read is removed too.
                    const auto stamp = it->symlink_status(entryEc).type() == fs::file_type::symlink
                                           ? fs::file_time_type::min()
                                           : fs::last_write_time(it->path(), entryEc);
                    remove = entryEc || stamp < stampLimit;
                }
            }
            if (remove) {
                fs::remove(it->path(), entryEc);
                // Dropped even if the file could not be deleted; the next run then judges it by
                // its stamp.
                added_.erase(name);
            }
        }
        // Images whose files went some other way.
        std::erase_if(added_, [&](const auto& image) {
            std::error_code existsEc;
            return !fs::exists(folder_ / image.first, existsEc);
        });
    } catch (const std::exception&) {
        // Cleaning is retried at the next tick.
    }
}

// Files in the folder count even without a map entry, so leftovers of an earlier run also keep the
// cleaning going.
bool TempImages::Pending() const {
    const std::lock_guard lock(mutex_);
    if (!added_.empty()) {
        return true;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_directory(entryEc)) {
            return true;
        }
    }
    return false;
}

}  // namespace cv
