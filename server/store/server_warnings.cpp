/*
 * Turns checks of the folders, the accounts and the machine into "title=text" lines whose wording
 * comes from the text store. CollectServerWarnings runs the checks; the figures it compares with
 * the limits come in as a ServerMachineFigures, which ProbeMachine fills, and the password it
 * tries comes in with the inputs, in the form KnownInitialAdminPassword returns. The folder checks
 * work on the disk during the call: one makes and removes a real file, the other goes through the
 * folder's entries. Nothing is kept between calls, so a repeated call looks at everything again.
 */
#include "server/store/server_warnings.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/model/server_settings_storage.h"
#include "common/model/users.h"
#include "common/passfile/access_rights.h"
#include "platform/exceptions.h"
#include "platform/text.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1073741824;
// 10 GiB is 10737418240 bytes. The free space check is a strict less-than, so exactly this much
// gives no warning.
constexpr std::uint64_t kMinFreeBytes = 10 * kGiB;
constexpr std::uint64_t kMinMemoryBytes = 4 * kGiB;
constexpr std::uint64_t kMaxFolderBytes = 10 * kGiB;
constexpr std::size_t kMaxFolderFiles = 500;

// Whether a new file can be made and removed in the folder.
bool CanWriteIn(const fs::path& folder) {
    // mkstemp writes the name it chose over the six X's, so the pattern must be a buffer of our
    // own; afterwards it names the file to unlink.
    std::string pattern = (folder / "crwXXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    // A folder where the file can be made but not removed counts as not writable too.
    return ::unlink(pattern.c_str()) == 0;
}

struct FolderFigures {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// The regular files directly in the folder; none when it does not exist.
FolderFigures CountFiles(const fs::path& folder) {
    FolderFigures figures;
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        return figures;
    }
    // The error code covers opening the folder, which then gives no entries. A failure while
    // moving to the next entry raises instead and ends the collection in CollectServerWarnings.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) {
            ++figures.files;
            figures.bytes += entry.file_size(error);
        }
    }
    return figures;
}

bool FolderFull(const FolderFigures& figures) {
    // Passing either limit is enough, and meeting one exactly is not passing it: 500 files are not
    // full, 501 are.
    return figures.files > kMaxFolderFiles || figures.bytes > kMaxFolderBytes;
}

std::string Entry(const TextStore& texts, std::string_view title, const std::string& text) {
    return texts.Text(title) + "=" + text;
}

}  // namespace

std::string FormatGiB(std::uint64_t bytes) {
    char text[32];
    // Dividing as double keeps the fraction: 1610612736 bytes become "1.50", then "1,50" below.
    // The largest 64-bit count needs 14 characters, so the buffer holds any.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / kGiB);
    std::string result = text;
    // Under a locale that already writes a comma there is no dot to find, and the text stays as it
    // is.
    if (const auto dot = result.find('.'); dot != std::string::npos) {
        result[dot] = ',';
    }
    return result;
}

ServerMachineFigures ProbeMachine(const fs::path& dataFolder) {
    ServerMachineFigures figures;
    struct statvfs volume {};
    if (::statvfs(dataFolder.c_str(), &volume) == 0) {
        // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize.
        // Widening before the multiplication keeps the product in 64 bits.
        figures.freeDataBytes = static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 when it cannot tell, and that must not reach the unsigned casts. 1048576
    // pages of 4096 bytes make 4 GiB, which just passes the memory check.
    if (pages > 0 && pageSize > 0) {
        figures.physicalMemoryBytes =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
    return figures;
}

SecureString KnownInitialAdminPassword(std::string_view configured, const fs::path& dataFolder) {
    if (!configured.empty()) {
        return SecureString(configured);
    }
    // A variable that is set but empty counts as not set, so the file is still tried.
    if (const char* env = std::getenv("CV_INITIAL_ADMIN_PASSWORD"); env != nullptr && *env != 0) {
        return SecureString(env);
    }
    std::ifstream file(dataFolder / kInitialAdminPasswordFile, std::ios::binary);
    SecureString password;
    if (file) {
        // Only the first line is the password, without its line feed. With no file the password
        // stays empty, which turns the administrator check off.
        std::getline(file, password);
    }
    return password;
}

bool RemoveInitialAdminPasswordFile(const fs::path& dataFolder) {
    std::error_code error;
    // A missing file is no error for remove: it returns false and leaves the code clear, so only a
    // real failure raises.
    const bool removed = fs::remove(dataFolder / kInitialAdminPasswordFile, error);
    if (error) {
        throw Exception(error.message());
    }
    return removed;
}

std::vector<std::string> CollectServerWarnings(const TextStore& texts,
                                               const TCRVServerSettingsStorage& storage,
                                               const ServerWarningInputs& inputs,
                                               const ServerMachineFigures& machine) {
    std::vector<std::string> warnings;
    try {
        const auto unwritable = [&](const fs::path& folder, std::string_view reason) {
            warnings.push_back(Entry(
                texts, "IDS_398",
                texts.Text(reason) + " " + FormatText(texts.Text("IDS_400"), {folder.string()})));
        };
        if (!CanWriteIn(inputs.programFolder)) {
            unwritable(inputs.programFolder, "IDS_399");
        }
        if (!CanWriteIn(inputs.dataFolder)) {
            unwritable(inputs.dataFolder, "IDS_403");
        }

        if (!inputs.initialAdminPassword.empty()) {
            // The account may be absent, and then there is nothing to warn about. The password is
            // compared by its hash, as the account holds no plain one to compare with.
            const auto admin = storage.Users().FindByID(AdminUserID);
            if (admin != nullptr &&
                admin->CheckPassHash(PassHashOf(std::string_view(inputs.initialAdminPassword)))) {
                warnings.push_back(Entry(texts, "IDS_405", texts.Text("IDS_406")));
            }
        }

        if (machine.freeDataBytes && *machine.freeDataBytes < kMinFreeBytes) {
            warnings.push_back(
                Entry(texts, "IDS_407",
                      FormatText(texts.Text("IDS_408"), {FormatGiB(*machine.freeDataBytes)})));
        }
        if (machine.physicalMemoryBytes && *machine.physicalMemoryBytes < kMinMemoryBytes) {
            warnings.push_back(Entry(
                texts, "IDS_409",
                FormatText(texts.Text("IDS_410"), {FormatGiB(*machine.physicalMemoryBytes)})));
        }

        const auto full = [&](const fs::path& folder, std::string_view title,
                              std::string_view text) {
            // Counted once, so the figures in the text are the ones that were judged.
            const FolderFigures figures = CountFiles(folder);
            if (FolderFull(figures)) {
                warnings.push_back(
                    Entry(texts, title,
                          FormatText(texts.Text(text),
                                     {std::to_string(figures.files), FormatGiB(figures.bytes)})));
            }
        };
        full(inputs.backupsFolder, "IDS_413", "IDS_414");
        full(inputs.logFolder, "IDS_411", "IDS_412");

        for (const TCRVUserObject& user : storage.Users()) {
            // Either mark makes it a Windows account; other accounts may hold such a path without
            // a warning.
            const bool windows = (user.AuthMode() & amWindows) != 0 || user.WinAuth();
            if (windows && AsciiContainsText(user.AdsPath(), "WinNT://")) {
                warnings.push_back(Entry(texts, "IDS_416", texts.Text("IDS_417")));
                // The text names no account, so the first match is enough and more would only
                // repeat the line.
                break;
            }
        }
    } catch (const std::exception&) {
        // The dashboard shows what was found; a failing probe is no warning.
    }
    return warnings;
}

}  // namespace cv
