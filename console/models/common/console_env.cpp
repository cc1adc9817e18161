/*
 * Gathers account names, machine and volume ids, the settings folder, and version, date and entry
 * kind values from system sources and the program's own texts. Names come from the default
 * Kerberos credential cache first, and from the host name and the passwd database otherwise. The
 * name and id lookups report failure with an empty result instead of an exception.
 * InitAppDataFolder must run before AppDataFolder gives a path; both work on one slot guarded by a
 * mutex.
 */
#include "console/models/common/console_env.h"

#include <krb5.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/passfile/entry.h"
#include "common/passfile/mphistory.h"
#include "common/passfile/utils.h"
#include "console/models/common/console_texts.h"
#include "platform/host_info.h"
#include "platform/numformat.h"
#include "platform/safe_write.h"
#include "platform/text.h"

#ifndef CV_PROGRAM_VERSION
#error "CV_PROGRAM_VERSION must be defined by the build"
#endif

namespace cv {

namespace fs = std::filesystem;

namespace {

// ---- Kerberos ----

struct Krb5Context {
    krb5_context ctx = nullptr;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    ~Krb5Context() {
        // The principal and the cache are released through the context, so the context goes last.
        // The null checks let DefaultPrincipal return at any stage with only part of this filled.
        if (principal != nullptr) {
            krb5_free_principal(ctx, principal);
        }
        if (cache != nullptr) {
            krb5_cc_close(ctx, cache);
        }
        if (ctx != nullptr) {
            krb5_free_context(ctx);
        }
    }
};

// DefaultPrincipal fills both parts or neither, so callers need to test only the user.
struct KerberosName {
    std::string user;
    std::string realm;
};

// The principal of the default credential cache; empty parts when there is none.
KerberosName DefaultPrincipal() {
    Krb5Context k;
    if (krb5_init_context(&k.ctx) != 0) {
        // Reset after a failure, so that the destructor releases only what a successful call
        // handed out.
        k.ctx = nullptr;
        return {};
    }
    if (krb5_cc_default(k.ctx, &k.cache) != 0) {
        k.cache = nullptr;
        return {};
    }
    if (krb5_cc_get_principal(k.ctx, k.cache, &k.principal) != 0) {
        k.principal = nullptr;
        return {};
    }
    const krb5_data* realm = krb5_princ_realm(k.ctx, k.principal);
    if (krb5_princ_size(k.ctx, k.principal) < 1 || realm == nullptr || realm->length == 0) {
        return {};
    }
    // Only the first component counts as the user: user/admin@REALM gives "user".
    const krb5_data* user = krb5_princ_component(k.ctx, k.principal, 0);
    if (user == nullptr || user->length == 0) {
        return {};
    }
    // krb5_data carries its own length, so the text is copied by length, before k releases the
    // principal it points into.
    return {std::string(user->data, user->length), std::string(realm->data, realm->length)};
}

// ---- Files ----

std::string ReadFirstLine(const fs::path& path) {
    // A file that cannot be opened leaves the line empty, so callers see no difference between a
    // missing and an empty file.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return std::string(TrimText(line));
}

std::string MachineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string id = ReadFirstLine(path);
        if (!id.empty()) {
            return id;
        }
    }
    return {};
}

// Whether the block device behind the file's file system is removable.
bool OnRemovableDrive(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return false;
    }
    std::error_code ec;
    // /sys/dev/block/<major>:<minor> is a link to the device's own folder in sysfs; canonical
    // follows it, so that the parent below is the real disk.
    fs::path device =
        fs::canonical(fs::path("/sys/dev/block") / (std::to_string(major(st.st_dev)) + ":" +
                                                    std::to_string(minor(st.st_dev))),
                      ec);
    // A file system without a block device, such as tmpfs or a network mount, has no entry here
    // and counts as not removable.
    if (ec) {
        return false;
    }
    // A partition's folder lies inside its disk's folder, and only the disk has the "removable"
    // file: for sdb1 the one in sdb is read.
    if (fs::exists(device / "partition", ec)) {
        device = device.parent_path();
    }
    return ReadFirstLine(device / "removable") == "1";
}

fs::path ConfigHome() {
    // A relative path is ignored, since it would depend on the current folder; the same holds for
    // HOME below.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return fs::path(home) / ".config";
    }
    return {};
}

std::mutex& FolderMutex() {
    // Created on first use, so it is ready even for a call made during static initialisation; the
    // slots below work the same way.
    static std::mutex mutex;
    return mutex;
}

fs::path& AppDataFolderSlot() {
    static fs::path folder;
    return folder;
}

TEntryKindTexts& EntryKindTexts() {
    static TEntryKindTexts texts;
    return texts;
}

// ---- Values ----

std::int64_t NumberOrZero(std::string_view text) noexcept {
    std::int64_t value = 0;
    // A number outside the 32-bit range counts as 0 too, not as the nearest limit: "3000000000"
    // gives 0.
    if (!TryStrToInt64(text, value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return value;
}

struct VersionParts {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t release = 0;
};

// Takes the text up to the next full stop off the front; without one, the
// part is empty and the text stays.
std::string_view TakePart(std::string_view& text) noexcept {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    const std::string_view part = text.substr(0, dot);
    text.remove_prefix(dot + 1);
    return part;
}

VersionParts SplitVersion(std::string_view text) noexcept {
    VersionParts v;
    // Each call takes its part off the front of text, so the order matters: "18.2.5" gives 18,
    // then 2, and leaves 5 as the release. "18.2" gives major 18, minor 0 and release 2, because
    // only a part followed by a full stop is taken.
    v.major = NumberOrZero(TakePart(text));
    v.minor = NumberOrZero(TakePart(text));
    v.release = NumberOrZero(text);
    return v;
}

std::int32_t Clamp32(std::int64_t value) noexcept {
    // The difference of two 32-bit numbers can need 33 bits; clamping keeps its sign, where a
    // plain cast could turn it round.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Characters first .. first+count-1 (1-based) as a number; 0 when none.
int Field(std::string_view text, std::size_t first, std::size_t count) noexcept {
    // Without this check substr would throw for a position past the end, and an exception leaving
    // a noexcept function ends the program.
    if (text.size() < first) {
        return 0;
    }
    return static_cast<int>(NumberOrZero(text.substr(first - 1, count)));
}

}  // namespace

// ---- Account and machine ----

std::string GetDnsDomainName() {
    return DnsDomainName();
}

std::string GetLogonDomainName() {
    const std::string name = GetSamUserName();
    // Without a backslash find returns npos, and substr then gives the whole name.
    return name.substr(0, name.find('\\'));
}

std::string GetSamUserName() {
    const KerberosName principal = DefaultPrincipal();
    if (!principal.user.empty()) {
        const std::string realm = UpperCaseAscii(principal.realm);
        return realm.substr(0, realm.find('.')) + "\\" + principal.user;
    }
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result for a uid without an entry, so both are tested. The
    // strings found points to lie in buffer and must be copied before it goes.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    return UpperCaseAscii(DnsHostName()) + "\\" + found->pw_name;
}

std::string GetUpnUserName() {
    const KerberosName principal = DefaultPrincipal();
    if (principal.user.empty()) {
        return {};
    }
    return principal.user + "@" + principal.realm;
}

std::string GetLogonUserName() {
    return GetSamUserName();
}

std::string GetCurrentUserSid() {
    const std::string machine = MachineId();
    if (machine.empty()) {
        return {};
    }
    return machine + ":" + std::to_string(::getuid());
}

std::string GetExeVolumeSerial() {
    return GetExeVolumeSerial(ProgramFile());
}

std::string GetExeVolumeSerial(const fs::path& file) {
    struct statvfs st {};
    if (file.empty() || ::statvfs(file.c_str(), &st) != 0) {
        return {};
    }
    char text[9];
    // Masked to its low 32 bits, the id prints as exactly 8 digits, which with the closing zero
    // fill the 9 characters: 0x1A2B gives "00001A2B".
    std::snprintf(text, sizeof text, "%08X",
                  static_cast<unsigned>(st.f_fsid & std::numeric_limits<std::uint32_t>::max()));
    return text;
}

std::string ComputeHardwareToken(std::string_view userSid, std::string_view volumeSerial) {
    // The history's digest is exactly this one: SHA-1 of UTF-8, lower-case hex.
    return TMPHistoryItems::GetHash(std::string(userSid) + std::string(volumeSerial));
}

std::string ComputeHardwareToken() {
    return ComputeHardwareToken(GetCurrentUserSid(), GetExeVolumeSerial());
}

// ---- Folders ----

fs::path ProgramFile() {
    std::error_code ec;
    fs::path file = fs::read_symlink("/proc/self/exe", ec);
    // An empty path stands for an unknown program file; GetExeVolumeSerial answers it with an
    // empty text.
    return ec ? fs::path() : file;
}

void InitAppDataFolder() {
    InitAppDataFolder(ProgramFile());
}

void InitAppDataFolder(const fs::path& programFile) {
    const fs::path programFolder = programFile.parent_path();
    fs::path folder = programFolder;
    std::error_code ec;
    // The drive is looked up only when there is no usb.ini, as the second test is skipped once the
    // first holds.
    const bool portable =
        fs::exists(programFolder / "usb.ini", ec) || OnRemovableDrive(programFile);
    if (!portable) {
        if (const fs::path base = ConfigHome(); !base.empty()) {
            // not translated: the folders' names on disk
            folder = base / "Dralmond" / "Corvane 18";
            try {
                EnsureDirectory(folder, 0700);
            } catch (const std::exception&) {
                // The console still starts; saving its settings reports the problem.
            }
        }
    }
    // The folder is worked out before the lock is taken, so readers never wait for the disk.
    const std::lock_guard lock(FolderMutex());
    AppDataFolderSlot() = std::move(folder);
}

fs::path AppDataFolder() {
    const std::lock_guard lock(FolderMutex());
    // Returned as a copy made under the lock; a reference could be read while InitAppDataFolder
    // replaces the path.
    return AppDataFolderSlot();
}

std::string GetSystemFolder() {
    return "/usr/bin/";
}

// ---- Program and values ----

std::string GetExeVersionString() {
    return CV_PROGRAM_VERSION;
}

std::int32_t CompareVersionStrings(std::string_view a, std::string_view b) {
    const VersionParts x = SplitVersion(a);
    const VersionParts y = SplitVersion(b);
    // A later part counts only when the earlier ones are equal: "18.2.5" against "18.3.1" gives 2
    // - 3 = -1, whatever the releases are.
    if (x.major != y.major) {
        return Clamp32(x.major - y.major);
    }
    if (x.minor != y.minor) {
        return Clamp32(x.minor - y.minor);
    }
    return Clamp32(x.release - y.release);
}

TDateTime ParseIsoDateTime(std::string_view text) {
    // In "2024-05-17 08:30:00" the separators stand at positions 5, 8, 11, 14 and 17, which no
    // field reads. A text that ends after the day leaves the time at 0, thus midnight; one that
    // ends after the month gives day 0, and so no valid date.
    const int year = Field(text, 1, 4);
    const int month = Field(text, 6, 2);
    const int day = Field(text, 9, 2);
    const int hour = Field(text, 12, 2);
    const int minute = Field(text, 15, 2);
    const int second = Field(text, 18, 2);
    try {
        return EncodeDateTime(year, month, day, hour, minute, second, 0);
    } catch (const std::exception&) {
        return 0;
    }
}

void SetEntryKindTexts(const TEntryKindTexts& texts) {
    EntryKindTexts() = texts;
}

std::string GetEntryTypeName(std::uint8_t kind, const TInfo2Item* templateItem) {
    // The kinds answered through ConsoleText are not part of these texts, so SetEntryKindTexts
    // does not change them.
    const TEntryKindTexts& t = EntryKindTexts();
    switch (kind) {
        case icPassword:
            return t.strSPassword;
        case icCreditCard:
            return t.strsCreditCard;
        case icLicense:
            return t.strsLicense;
        case icIdentity:
            return t.strsIdentity;
        case icInformation:
            return t.strsInformation;
        case icECCard:
            return t.strsECCard;
        case icEncryptedFile:
            return t.strsEncryptedFile;
        case icDocument:
            return t.strsDocument;
        case icRDP:
            return t.strsRDP;
        case icPuTTy:
            return "PuTTY";
        case icTeamViewer:
            return "TeamViewer";
        case icCertificate:
            return t.strsCertificate;
        case icCustom:
            return templateItem != nullptr ? templateItem->ID : ConsoleText("kindCustom");
        case icPasskey:
            return ConsoleText("kindPasskey");
        // A kind not listed above still gets a general name instead of an empty text or an error.
        default:
            return ConsoleText("kindOther");
    }
}

}  // namespace cv
