/*
 * Looks up facts about the machine and its user: a drawing scale, a short host name and a
 * documents folder. The folder search collects candidates in order of preference, from the
 * environment, the user-dirs.dirs file and the home folder, and takes the first that is an
 * existing absolute directory. A look-up that fails yields an empty path or string, which the next
 * step passes over.
 */
#include "platform/user_desktop.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace cv {

namespace {

namespace fs = std::filesystem;

// NetBIOS names hold at most 15 characters.
constexpr std::size_t kMaxComputerName = 15;

// An unset or relative HOME is passed over for the user's entry in the password database.
fs::path UserHome() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return home;
    }
    // pw_dir points into this buffer, so the path must be built before the function returns.
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are checked.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

// A value of user-dirs.dirs: "$HOME/..." or an absolute path, in double
// quotes; empty when the line has another form.
fs::path UserDirValue(std::string_view value, const fs::path& home) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return {};
    }
    value = value.substr(1, value.size() - 2);
    if (value.find('\\') != std::string_view::npos) {
        return {};  // escapes are not worth reading for one folder name
    }
    constexpr std::string_view kHome = "$HOME";
    // "$HOME" must stand alone or before a slash: "$HOMEX/a" is refused. With home /home/u,
    // "$HOME/Docs" gives /home/u/Docs.
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        if (home.empty()) {
            return {};
        }
        return home.string() + std::string(value.substr(kHome.size()));
    }
    return value.starts_with('/') ? fs::path(value) : fs::path();
}

fs::path DocumentsFromUserDirs(const fs::path& home) {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else if (!home.empty()) {
        config = home / ".config";
    } else {
        return {};
    }
    std::ifstream in(config / "user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    fs::path found;
    for (std::string line; std::getline(in, line);) {
        std::string_view text(line);
        // getline removes only the line feed; a carriage return or space left behind would hide
        // the closing quote.
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
            text.remove_suffix(1);
        }
        if (text.starts_with(kKey)) {
            found = UserDirValue(text.substr(kKey.size()), home);  // the last line counts
        }
    }
    return found;
}

// The error_code overload makes a missing or unreadable path false instead of an exception.
bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && path.is_absolute() && fs::is_directory(path, ec);
}

}  // namespace

double GetDPIScale(int pixelsPerInch) noexcept {
    if (pixelsPerInch <= 0) {
        return 1.0;
    }
    // The cast keeps the fraction: 144 gives 1.5.
    return static_cast<double>(pixelsPerInch) / kDefaultPixelsPerInch;
}

std::string GetLocalComputerName() {
    char name[256] = {};
    // The byte held back stays 0 and ends a truncated name.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    std::string result(name);
    // Without a dot find gives npos, so the smallest value still fits: "db01.example.org" is cut
    // at 4 and becomes "DB01".
    result.resize(std::min({result.find('.'), result.size(), kMaxComputerName}));
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::string GetDocumentsFolder() {
    const fs::path home = UserHome();
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env != nullptr) {
        candidates.emplace_back(env);
    }
    candidates.push_back(DocumentsFromUserDirs(home));
    if (!home.empty()) {
        candidates.push_back(home / "Documents");
    }
    for (const fs::path& candidate : candidates) {
        if (IsFolder(candidate)) {
            std::string text = candidate.lexically_normal().string();
            if (!text.ends_with('/')) {
                text += '/';
            }
            return text;
        }
    }
    return {};
}

}  // namespace cv
