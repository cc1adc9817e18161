/*
 * Helps the server with placeholder texts, IP addresses, zip files, a write test for folders and
 * file lists that can be thinned out. ExtractZipFile checks the entry names through EntryPath and
 * IsInside before it writes, then unpacks through ExtractEntry and stamps files with the entry's
 * time, by which a later run recognises and skips them. PackDatabaseFolder stores the files' own
 * times, so its zips carry those stamps. Zip failures are raised as exceptions, whereas the
 * address functions are noexcept and answer bad input with nullopt or false.
 */
#include "server/core/server_utils.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/error_codes.h"
#include "platform/exceptions.h"
#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "platform/text.h"
#include "server/core/text_store.h"

#ifndef CV_PROGRAM_VERSION
#error "CV_PROGRAM_VERSION must name the program version"
#endif

namespace cv {

namespace fs = std::filesystem;

namespace {

// Colon-separated groups of one to four hexadecimal digits; an empty text is
// no group at all.
bool ParseGroups(std::string_view text, std::vector<std::uint16_t>& groups) {
    // ParseIPv6 calls this for each side of "::", where either side may be missing, as in "::1".
    if (text.empty()) {
        return true;
    }
    for (;;) {
        const auto colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (group.empty() || group.size() > 4) {
            return false;
        }
        unsigned value = 0;
        for (const char c : group) {
            const int digit = HexDigitValue(c);
            if (digit < 0) {
                return false;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups.push_back(static_cast<std::uint16_t>(value));
        if (colon == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(colon + 1);
    }
}

TDateTime FileTimeToLocal(const struct stat& info) {
    // A TDateTime counts days, so the nanoseconds are turned into seconds and then divided by the
    // 86400 seconds of a day.
    const TDateTime utc = UnixToDateTime(info.st_mtim.tv_sec) +
                          static_cast<double>(info.st_mtim.tv_nsec) / 1e9 / 86400.0;
    return UTCToLocal(utc);
}

// The packed DOS form of a time stamp in local time; 0 when it has none.
std::uint32_t DosTimeOf(time_t time) {
    struct tm local {};
    // The year has seven bits counted from 1980, which reaches 2107; tm_year counts from 1900,
    // hence 80 and 207.
    if (::localtime_r(&time, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207) {
        return 0;
    }
    // From the top: year, month, day, hour, minute and halved seconds. 2024-03-05 14:30:09 packs
    // 44, 3, 5, 14, 30 and 4, so the odd second is lost and the time reads back as 14:30:08.
    return static_cast<std::uint32_t>(local.tm_year - 80) << 25 |
           static_cast<std::uint32_t>(local.tm_mon + 1) << 21 |
           static_cast<std::uint32_t>(local.tm_mday) << 16 |
           static_cast<std::uint32_t>(local.tm_hour) << 11 |
           static_cast<std::uint32_t>(local.tm_min) << 5 |
           static_cast<std::uint32_t>(local.tm_sec / 2);
}

// Discarding closes the archive without writing its changes, so an exception while packing drops
// the half-built archive. After a successful zip_close the handle must be released, since the
// archive is gone by then.
struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};

// The message belongs to the error object, so it is copied into a string before zip_error_fini
// frees it.
std::string ZipOpenError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// A failed open leaves no archive to ask for its error, so the message is made from the code and
// not through RaiseZipError.
ZipHandle OpenZip(const fs::path& path, int flags) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), flags, &code);
    if (archive == nullptr) {
        throw Exception("Cannot open the zip file \"" + path.string() +
                        "\": " + ZipOpenError(code));
    }
    return ZipHandle(archive);
}

// The message is read from the archive, which must therefore still be open when this is called.
[[noreturn]] void RaiseZipError(zip_t* archive, const std::string& what) {
    throw Exception(what + ": " + zip_strerror(archive));
}

// The entry name as a path below the target folder; none for a name that
// must not be unpacked (absolute, a drive, a ".." part). Backslashes count as
// separators, since zips made on other systems use them.
std::optional<fs::path> EntryPath(std::string name) {
    // Done first, so that the tests below see one kind of separator: "a\..\b" becomes "a/../b" and
    // is refused for its ".." part.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/' || (name.size() >= 2 && name[1] == ':')) {
        return std::nullopt;
    }
    std::string_view rest = name;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        // Whole parts are compared, so a name such as "a..b" passes. The test comes before
        // lexically_normal, which would fold "a/../b" into "b" and hide the part.
        if (rest.substr(0, slash) == "..") {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // Normalising keeps a trailing slash, by which ExtractZipFile tells a folder entry; "./"
    // becomes ".", which it passes over.
    return fs::path(name).lexically_normal();
}

// Compares text only and follows no links, so the caller resolves both paths first. The folder
// itself does not count as inside.
bool IsInside(const fs::path& folder, const fs::path& path) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

void SetFileTime(const fs::path& path, time_t time) {
    // Sets access and modification time alike, with zero nanoseconds; ExtractZipFile tests for
    // that zero when it decides whether a file is already unpacked.
    const struct timespec times[2] = {{time, 0}, {time, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        RaiseErrno(errno);
    }
}

void ExtractEntry(zip_t* archive, zip_uint64_t index, const fs::path& target) {
    const std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive, index, 0));
    if (!file) {
        RaiseZipError(archive, "Cannot read the zip entry for \"" + target.string() + "\"");
    }
    SafeWriteFile(target, [&](Stream& out) {
        // The entry passes through in pieces of at most 64 KiB, so memory use does not grow with
        // its size.
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
            // A read error is kept by the open entry and not by the archive, hence
            // zip_file_strerror in place of RaiseZipError.
            if (n < 0) {
                throw Exception("Cannot read the zip entry for \"" + target.string() +
                                "\": " + zip_file_strerror(file.get()));
            }
            if (n == 0) {
                break;
            }
            out.WriteBuffer(std::span(buffer.data(), static_cast<std::size_t>(n)));
        }
    });
}

}  // namespace

// Replaces %s and %d alike with the next argument, and %% with one percent sign: "%s: 50%% of %d"
// with "a" and "8" gives "a: 50% of 8". Inserted text is not scanned again, so a file name holding
// "%s" does no harm. A placeholder without an argument stays as it stands, as does a lone percent
// sign at the end; surplus arguments are ignored.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args) {
    std::string result;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char spec = format[i + 1];
            if (spec == '%') {
                result += '%';
                ++i;
                continue;
            }
            if ((spec == 's' || spec == 'd') && next != args.end()) {
                result += *next++;
                ++i;
                continue;
            }
        }
        result += format[i];
    }
    return result;
}

std::string GetExeVersion() {
    return CV_PROGRAM_VERSION;
}

std::uint64_t GetFileSizeByName(const fs::path& name) {
    std::error_code error;
    const auto size = fs::file_size(name, error);
    // A file whose size cannot be read gives 0, the same as an empty one, so a caller cannot tell
    // the two apart.
    return error ? 0 : size;
}

std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view text) noexcept {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') {
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            // Stopping at the fourth digit also keeps value at 999 or less, so it cannot overflow.
            if (++digits > 3) {
                return std::nullopt;
            }
        }
        if (digits == 0 || value > 255) {
            return std::nullopt;
        }
        bytes[part] = static_cast<std::uint8_t>(value);
        text.remove_prefix(digits);
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::array<std::uint8_t, 16>> ParseIPv6(std::string_view text) noexcept {
    // The vectors allocate, and nothing may leave a noexcept function, so running out of memory
    // reads as "no address".
    try {
        // A zone such as "%eth0" is cut off and plays no part in the result, so addresses that
        // differ only in it compare equal. A percent sign with nothing after it is refused.
        if (const auto percent = text.find('%'); percent != std::string_view::npos) {
            if (percent + 1 == text.size()) {
                return std::nullopt;
            }
            text = text.substr(0, percent);
        }
        // The longest form has eight groups of four digits and seven colons, 39 characters.
        if (text.empty() || text.size() > 39) {
            return std::nullopt;
        }
        std::vector<std::uint16_t> head;
        std::vector<std::uint16_t> tail;
        const auto gap = text.find("::");
        if (gap == std::string_view::npos) {
            if (!ParseGroups(text, head) || head.size() != 8) {
                return std::nullopt;
            }
        } else {
            const std::string_view after = text.substr(gap + 2);
            // The gap must stand for at least one group, hence at most 7 written ones. A second
            // "::" would leave the lengths of the gaps open.
            if (after.find("::") != std::string_view::npos ||
                !ParseGroups(text.substr(0, gap), head) || !ParseGroups(after, tail) ||
                head.size() + tail.size() > 7) {
                return std::nullopt;
            }
            // Fills the gap with zeros: "2001:db8::1" has two groups before it and one after, so
            // head grows to 7 and the tail makes it 8.
            head.resize(8 - tail.size(), 0);
            head.insert(head.end(), tail.begin(), tail.end());
        }
        std::array<std::uint8_t, 16> bytes{};
        for (std::size_t i = 0; i < 8; ++i) {
            // Stored high byte first, in network order.
            bytes[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(head[i] & 0xFF);
        }
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

bool SameIPAddress(std::string_view a, std::string_view b) noexcept {
    // The family of a decides how b is read, so an IPv4 address never equals an IPv6 form of it.
    // Texts that are no addresses are not the same, even when they are identical.
    if (const auto left = ParseIPv4(a)) {
        const auto right = ParseIPv4(b);
        return right && *left == *right;
    }
    const auto left = ParseIPv6(a);
    const auto right = ParseIPv6(b);
    return left && right && *left == *right;
}

bool IPAddressInRange(std::string_view address, std::string_view low,
                      std::string_view high) noexcept {
    // The family of the low bound decides, and the other two texts must be of that family or the
    // answer is false.
    if (const auto lo = ParseIPv4(low)) {
        const auto hi = ParseIPv4(high);
        const auto value = ParseIPv4(address);
        if (!hi || !value) {
            return false;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            if ((*value)[i] < (*lo)[i] || (*value)[i] > (*hi)[i]) {
                return false;
            }
        }
        return true;
    }
    const auto lo = ParseIPv6(low);
    const auto hi = ParseIPv6(high);
    const auto value = ParseIPv6(address);
    if (!lo || !hi || !value) {
        return false;
    }
    // Each group's network-order bytes read low byte first.
    const auto group = [](const std::array<std::uint8_t, 16>& bytes, std::size_t i) {
        return static_cast<unsigned>(bytes[2 * i]) | static_cast<unsigned>(bytes[2 * i + 1]) << 8;
    };
    for (std::size_t i = 0; i < 8; ++i) {
        if (group(*value, i) < group(*lo, i) || group(*value, i) > group(*hi, i)) {
            return false;
        }
    }
    return true;
}

// The reverse of DosTimeOf, with seconds doubled again. The 0 that DosTimeOf gives for "none" has
// month 0 and day 0 and is no date. On failure result is left unchanged, since it is assigned only
// after EncodeDateTime returns.
bool DosDateTimeToDateTime(std::uint32_t value, TDateTime& result) noexcept {
    const int year = static_cast<int>(value >> 25) + 1980;
    const int month = static_cast<int>(value >> 21 & 0xF);
    const int day = static_cast<int>(value >> 16 & 0x1F);
    const int hour = static_cast<int>(value >> 11 & 0x1F);
    const int minute = static_cast<int>(value >> 5 & 0x3F);
    const int second = static_cast<int>(value & 0x1F) * 2;
    try {
        result = EncodeDateTime(year, month, day, hour, minute, second, 0);
        return true;
    } catch (...) {
        return false;
    }
}

void ExtractZipFile(const fs::path& zipFile, const fs::path& folder) {
    const ZipHandle archive = OpenZip(zipFile, ZIP_RDONLY);
    // weakly_canonical resolves links in the part that exists and accepts a folder that is yet to
    // be made. IsInside needs this resolved form on both sides.
    const fs::path root = fs::weakly_canonical(fs::absolute(folder));
    // Links already in the folder must not lead a write outside it.
    const auto checkResolved = [&](const fs::path& relative) {
        if (!IsInside(root, fs::weakly_canonical(root / relative))) {
            throw EInvalidFileFormat("The zip entry \"" + relative.string() +
                                     "\" leads outside \"" + folder.string() + "\"");
        }
    };
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::optional<fs::path>> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) {
            RaiseZipError(archive.get(), "Cannot read \"" + zipFile.string() + "\"");
        }
        auto path = EntryPath(name);
        if (!path) {
            throw EInvalidFileFormat("The zip file \"" + zipFile.string() +
                                     "\" holds an entry outside its folder: \"" + name + "\"");
        }
        if (*path == ".") {
            // An empty place for the folder itself keeps names in step with the archive's indexes,
            // which the second loop relies on.
            names.emplace_back();
            continue;
        }
        checkResolved(*path);
        names.push_back(std::move(path));
    }

    // Nothing is written before every entry has passed.
    EnsureDirectory(folder);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (!names[static_cast<std::size_t>(i)]) {
            continue;
        }
        const fs::path& relative = *names[static_cast<std::size_t>(i)];
        const fs::path target = root / relative;
        // Checked again right before writing, because the folder may have changed since the first
        // pass.
        checkResolved(relative);
        if (!relative.has_filename()) {
            EnsureDirectory(target);
            continue;
        }
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &info) != 0) {
            RaiseZipError(archive.get(), "Cannot read \"" + zipFile.string() + "\"");
        }
        std::optional<time_t> stamp;
        TDateTime converted = 0;
        // The DOS conversion serves only as a test that the time can be represented; the stamp
        // keeps the entry's own value. A time in 1970, for example, yields no stamp, and such a
        // file is unpacked on every run.
        if ((info.valid & ZIP_STAT_MTIME) != 0 &&
            DosDateTimeToDateTime(DosTimeOf(info.mtime), converted)) {
            stamp = info.mtime;
        }
        struct stat existing {};
        // The time alone decides that a file is already there. Whole seconds with zero nanoseconds
        // are what SetFileTime leaves behind, so a file written since normally shows another time
        // and is unpacked anew.
        if (stamp && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
            existing.st_mtim.tv_sec == *stamp && existing.st_mtim.tv_nsec == 0) {
            continue;
        }
        // A zip need not hold entries for its folders, so the parent is made here.
        EnsureDirectory(target.parent_path());
        ExtractEntry(archive.get(), static_cast<zip_uint64_t>(i), target);
        // Comes last because writing changes the time. A run broken off before this leaves the
        // file without the stamp, and the next run unpacks it again.
        if (stamp) {
            SetFileTime(target, *stamp);
        }
    }
}

fs::path PackDatabaseFolder(const fs::path& folder) {
    fs::path source = folder;
    // A trailing separator must go first, or the new extensions would name files inside the
    // folder. "/data/sales.db/" becomes "/data/sales.db" and leads to "/data/sales.tmp" and
    // "/data/sales.crvx".
    if (!source.has_filename()) {
        source = source.parent_path();
    }
    fs::path copy = source;
    copy.replace_extension(".tmp");
    fs::path result = source;
    result.replace_extension(".crvx");

    struct FileToPack {
        std::string name;
        time_t time;
    };
    std::vector<FileToPack> files;
    for (const auto& entry : fs::directory_iterator(source)) {
        struct stat info {};
        // lstat does not follow links, so links are left out, as are subfolders. The time is taken
        // from the original, since the copy made below gets a new one.
        if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            files.push_back({entry.path().filename().string(), info.st_mtim.tv_sec});
        }
    }
    // A directory is listed in no set order; sorting gives the entries a fixed one.
    std::sort(files.begin(), files.end(),
              [](const FileToPack& a, const FileToPack& b) { return a.name < b.name; });

    std::error_code ignored;
    // Clears what a broken-off run may have left; copy_file would fail on a file that is already
    // there.
    fs::remove_all(copy, ignored);
    try {
        EnsureDirectory(copy);
        for (const auto& file : files) {
            fs::copy_file(source / file.name, copy / file.name);
        }
        ZipHandle archive = OpenZip(result, ZIP_CREATE | ZIP_TRUNCATE);
        for (const auto& file : files) {
            const fs::path path = copy / file.name;
            zip_source_t* data = zip_source_file(archive.get(), path.c_str(), 0, -1);
            if (data == nullptr) {
                RaiseZipError(archive.get(), "Cannot add \"" + path.string() + "\"");
            }
            const zip_int64_t index =
                zip_file_add(archive.get(), file.name.c_str(), data, ZIP_FL_ENC_UTF_8);
            // zip_file_add takes over the source only when it succeeds; after a failure it must be
            // freed here.
            if (index < 0) {
                zip_source_free(data);
                RaiseZipError(archive.get(), "Cannot add \"" + path.string() + "\"");
            }
            const auto at = static_cast<zip_uint64_t>(index);
            if (zip_set_file_compression(archive.get(), at, ZIP_CM_STORE, 0) != 0 ||
                zip_file_set_mtime(archive.get(), at, file.time, 0) != 0) {
                RaiseZipError(archive.get(), "Cannot add \"" + path.string() + "\"");
            }
        }
        // The files are read while the archive is written.
        if (zip_close(archive.get()) != 0) {
            RaiseZipError(archive.get(), "Cannot write \"" + result.string() + "\"");
        }
        // A successful zip_close has freed the archive, so the handle must let go of it without
        // discarding it. After a failed close it still owns the archive.
        archive.release();
        fs::remove_all(copy);
    } catch (...) {
        // This form does not throw, so the first error is the one that reaches the caller.
        fs::remove_all(copy, ignored);
        throw;
    }
    return result;
}

void CheckDirectoryAccess(const fs::path& folder, const TextStore& texts) {
    // Tested before the try block, so this error is raised as it is and not wrapped in the
    // "IDS_255" text.
    if (folder.empty()) {
        RaiseOSError(kErrPathNotFound);
    }
    try {
        const fs::path full = fs::absolute(folder);
        // The test is done by deed: the folder is made if it is missing, then a file is created in
        // it and deleted. The folder stays afterwards.
        EnsureDirectory(full);
        // mkstemp writes the name it chose over the six X characters, so the string must be
        // changeable; unlink then uses the same string.
        std::string pattern = (full / "cvsXXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            RaiseErrno(errno);
        }
        ::close(fd);
        if (::unlink(pattern.c_str()) != 0) {
            RaiseErrno(errno);
        }
    } catch (const std::exception& error) {
        throw Exception(FormatText(texts.Text("IDS_255"), {folder.string(), error.what()}));
    }
}

// An empty mask stands for "*"; an empty filter lets each name through, as List tests it before
// the call.
TFileListBuilder::TFileListBuilder(fs::path folder, std::string mask, Filter filter)
    : FDirectory(std::move(folder)),
      FExtension(mask.empty() ? "*" : std::move(mask)),
      filter_(std::move(filter)) {}

// Fills FList afresh and returns a reference to it, so the next call changes what an earlier
// caller holds. The order is that of the directory.
const std::vector<TFileRecord>& TFileListBuilder::List() {
    FList.clear();
    for (const auto& entry : fs::directory_iterator(FDirectory)) {
        const std::string name = entry.path().filename().string();
        struct stat info {};
        // stat follows links, so a link to a regular file is listed. A file that vanishes during
        // the walk fails here and is skipped. The mask ignores letter case: "*.BAK" matches
        // "a.bak".
        if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            ::fnmatch(FExtension.c_str(), name.c_str(), FNM_CASEFOLD) != 0 ||
            (filter_ && !filter_(name))) {
            continue;
        }
        FList.push_back({name, FileTimeToLocal(info)});
    }
    return FList;
}

void TFileListBuilder::KeepLastFiles(std::size_t n) {
    // Lists again, so the count rests on the files present now and not on an earlier call.
    List();
    if (n >= FList.size()) {
        return;
    }
    std::stable_sort(FList.begin(), FList.end(), TFileRecordComparer{});
    // Deletes from the back of the sorted list down to index n: with 5 files and n = 3, indexes 4
    // and 3 go. An n of 0 deletes every listed file. The first failure ends the loop, and FList
    // still names the deleted files afterwards.
    for (std::size_t i = FList.size(); i-- > n;) {
        if (::unlink((FDirectory / FList[i].FName).c_str()) != 0) {
            RaiseErrno(errno);
        }
    }
}

}  // namespace cv
