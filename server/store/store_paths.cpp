/*
 * Turns database names into paths and measures what lies at them. A name passes CheckDatabaseName
 * before it is joined to the storage folder, and FindEntryNoCase then prefers an existing entry
 * over the plain joined path. File system queries report through std::error_code, so a missing
 * folder gives a fallback result instead of an exception.
 */
#include "server/store/store_paths.h"

#include <cstdlib>
#include <system_error>

#include "platform/text.h"

namespace cv {

namespace fs = std::filesystem;

bool IsValidDatabaseName(std::string_view name) noexcept {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte above 0x7F is negative and would count as a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // On Windows, joining a path that starts with another drive discards the folder on the left.
    return !(name.size() >= 2 && isLetter(name[0]) && name[1] == ':');
}

void CheckDatabaseName(std::string_view name) {
    if (!IsValidDatabaseName(name)) {
        throw EInvalidDatabaseName(name);
    }
}

std::string ChangeFileExt(std::string_view name, std::string_view ext) {
    const auto dot = name.rfind('.');
    std::string result(dot == std::string_view::npos ? name : name.substr(0, dot));
    result += ext;
    return result;
}

bool SameFileExt(const fs::path& path, std::string_view ext) {
    return SameText(path.extension().string(), ext);
}

bool FileExists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

fs::path FindEntryNoCase(const fs::path& folder, std::string_view name) {
    fs::path exact = folder / std::string(name);
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as present. An exact
    // match also wins over entries in other letter case.
    if (fs::exists(fs::symlink_status(exact, error))) {
        return exact;
    }
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (AnsiSameText(entry, name)) {
            return it->path();
        }
    }
    return exact;
}

fs::path DatabaseFolder(const fs::path& storageDir, std::string_view name) {
    CheckDatabaseName(name);
    const std::string folder = ChangeFileExt(name, kDatabaseFolderExt);
    // The new extension can make the name too long: 255 bytes without a dot become 259.
    CheckDatabaseName(folder);
    return FindEntryNoCase(storageDir, folder);
}

fs::path SingleDatabaseFile(const fs::path& storageDir, std::string_view name) {
    CheckDatabaseName(name);
    return FindEntryNoCase(storageDir, name);
}

std::int64_t FolderSize(const fs::path& folder) {
    std::int64_t total = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // A separate error code lets one unreadable file be skipped without ending the loop.
        std::error_code statError;
        if (it->is_regular_file(statError)) {
            const auto size = it->file_size(statError);
            if (!statError) {
                total += static_cast<std::int64_t>(size);
            }
        }
    }
    return total;
}

std::int64_t SizeChangePercent(std::int64_t oldSize, std::int64_t newSize) noexcept {
    if (oldSize <= 0) {
        return 0;
    }
    // Whole numbers only: a floating quotient such as 2.5 is not always exact.
    const auto base = static_cast<std::uint64_t>(oldSize);
    const auto diff = static_cast<std::uint64_t>(std::llabs(newSize - oldSize)) * 100;
    std::uint64_t quotient = diff / base;
    // Compares the remainder with half the base. From 200 to 205, 500 / 200 leaves 2 rest 100, a
    // tie that stays at 2; from 200 to 215, 7 rest 100 goes up to 8.
    const std::uint64_t twiceRest = (diff % base) * 2;
    if (twiceRest > base || (twiceRest == base && quotient % 2 == 1)) {
        ++quotient;
    }
    return static_cast<std::int64_t>(quotient);
}

std::string SyncFolderName(const fs::path& folder) {
    return folder.filename().string();
}

std::string SyncFileName(const fs::path& folder, std::string_view file) {
    return folder.filename().string() + "\\" + std::string(file);
}

}  // namespace cv
