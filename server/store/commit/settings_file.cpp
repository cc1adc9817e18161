/*
 * Reads, checks and replaces the settings file together with the list of digests beside it, and
 * supplies what a failure needs afterwards: a kept copy, the newest backup, the cause in words. A
 * read takes the list first, then the file, hashes the bytes it holds in memory and looks the
 * result up in the list. A save hashes, writes the list, then the file, and returns the digest
 * which the next save needs as its onDiskDigest. Nothing is remembered here between calls.
 */
#include "server/store/commit/settings_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/safe_write.h"
#include "platform/stream.h"
#include "platform/syserror.h"
#include "server/core/server_utils.h"
#include "server/core/text_store.h"
#include "server/store/backup.h"

namespace cv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDigestFileSuffix = ".sha256";
constexpr std::string_view kKeptCopySuffix = ".unreadable";
// Two lines of 64 digits, two blanks and a file name; anything much longer is
// not a digest file.
constexpr std::int64_t kMaxDigestFileSize = 4096;
constexpr std::size_t kDigestDigits = 64;
constexpr int kMaxKeptCopies = 100;

// Reads the whole file in one go, so that the digest is computed over the very bytes the caller
// goes on to use, not over a second reading.
std::vector<std::uint8_t> ReadSettingsBytes(const fs::path& file) {
    FileStream stream(file, FileStream::Mode::OpenRead);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream.Size()));
    stream.ReadBuffer(bytes);
    return bytes;
}

// Upper-case digits are refused: the digests are compared as text, and Sha256Hex writes lower case
// only.
bool IsDigest(std::string_view word) noexcept {
    return word.size() == kDigestDigits &&
           word.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The digests the file lists; none when there is no digest file.
std::optional<std::vector<std::string>> ReadDigests(const fs::path& digestFile,
                                                    const TextStore& texts) {
    // symlink_status does not follow a link: a dangling one counts as present and fails at the
    // opening below, instead of passing for a missing digest file.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(digestFile, ec))) {
        return std::nullopt;
    }
    const auto unusable = [&] {
        return EDamagedSettings(
            FormatText(texts.Text("strSettingsDigestUnusable"), {digestFile.filename().string()}));
    };
    FileStream stream(digestFile, FileStream::Mode::OpenRead);
    if (stream.Size() > kMaxDigestFileSize) {
        throw unusable();
    }
    std::string text(static_cast<std::size_t>(stream.Size()), '\0');
    stream.ReadBuffer(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    std::vector<std::string> digests;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its line feed; it then ends with the text, and start moves past
        // the end and stops the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view line = std::string_view(text).substr(start, end - start);
        // Without a blank, find gives npos and the whole line is the word, so a bare digest is
        // accepted too. The file name after the blanks is not compared.
        const std::string_view word = line.substr(0, line.find(' '));
        if (!line.empty()) {
            if (!IsDigest(word)) {
                throw unusable();
            }
            digests.emplace_back(word);
        }
        start = end + 1;
    }
    // A list that is empty or has blank lines only is refused here; returned as it is, it would be
    // reported as a mismatch of the settings file.
    if (digests.empty()) {
        throw unusable();
    }
    return digests;
}

// A file that cannot be read counts as holding other bytes, so KeepDamagedCopy goes on to the next
// name. The lengths are compared as well, since both ends are given.
bool HoldsBytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
    try {
        const std::vector<std::uint8_t> held = ReadSettingsBytes(file);
        return std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

fs::path DigestFileOf(const fs::path& file) {
    fs::path digest = file;
    // Appends to the name itself; the / operator would make a path below the file.
    digest += kDigestFileSuffix;
    return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw Exception("SHA-256 is not available.");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: the byte 0xA3 becomes "a3", and the 32 bytes of a SHA-256 become the 64
        // digits IsDigest asks for.
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

std::optional<SettingsFileContent> ReadCheckedSettingsFile(const fs::path& file,
                                                           const TextStore& texts) {
    // Read before the file is looked for: a list without its file must raise, while both missing
    // gives none.
    const auto digests = ReadDigests(DigestFileOf(file), texts);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) {
        if (digests) {
            throw EDamagedSettings(FormatText(texts.Text("strSettingsFileMissing"),
                                              {DigestFileOf(file).filename().string()}));
        }
        return std::nullopt;
    }
    SettingsFileContent content;
    content.bytes = ReadSettingsBytes(file);
    content.digest = Sha256Hex(content.bytes);
    content.digestListed = digests.has_value();
    if (digests && std::find(digests->begin(), digests->end(), content.digest) == digests->end()) {
        throw EDamagedSettings(FormatText(texts.Text("strSettingsDigestMismatch"),
                                          {DigestFileOf(file).filename().string()}));
    }
    return content;
}

std::string WriteSettingsFileWithDigest(const fs::path& file, std::span<const std::uint8_t> bytes,
                                        std::string_view onDiskDigest) {
    std::string digest = Sha256Hex(bytes);
    const std::string name = file.filename().string();
    std::string list = digest + "  " + name + "\n";
    // Going from content A to B lists B, then A: a stop between the two writes below leaves A on
    // the disk, still listed. The next save, to C, lists C and B and drops A. Unchanged bytes need
    // one line only.
    if (!onDiskDigest.empty() && onDiskDigest != digest) {
        list += std::string(onDiskDigest) + "  " + name + "\n";
    }
    // Must come before the file; if it raises, the settings file has not been touched.
    SafeWriteFile(DigestFileOf(file),
                  std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size()), 0600);
    SafeWriteFile(file, bytes, 0600);
    return digest;
}

fs::path KeepDamagedCopy(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = ReadSettingsBytes(file);
    for (int n = 0; n < kMaxKeptCopies; ++n) {
        fs::path copy = file;
        // The names tried are "crv_srv.cfg.unreadable", "crv_srv.cfg.1.unreadable" and so on up to
        // 99.
        if (n != 0) {
            copy += ".";
            copy += std::to_string(n);
        }
        copy += kKeptCopySuffix;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(copy, ec))) {
            SafeWriteFile(copy, bytes, 0600);
            return copy;
        }
        // Keeping the same damaged file again finds its earlier copy here and uses up no further
        // name.
        if (HoldsBytes(copy, bytes)) {
            return copy;
        }
    }
    throw Exception("There are " + std::to_string(kMaxKeptCopies) + " kept copies of " +
                    file.filename().string() + " already.");
}

fs::path NewestBackup(const fs::path& folder) noexcept {
    try {
        if (folder.empty()) {
            return {};
        }
        TFileListBuilder builder(folder, "*" + std::string(kBackupFileSuffix));
        const std::vector<TFileRecord>& files = builder.List();
        const auto newest = std::max_element(
            files.begin(), files.end(),
            [](const TFileRecord& a, const TFileRecord& b) { return a.FTime < b.FTime; });
        // Files of equal time give the first one listed. The end is tested before newest is read,
        // as an empty list has no element.
        return newest == files.end() ? fs::path() : fs::absolute(folder) / newest->FName;
    } catch (const std::exception&) {
        return {};
    }
}

std::string SaveFailureCause(const std::exception& failure) {
    if (const auto* os = dynamic_cast<const EOSError*>(&failure); os != nullptr) {
        if (os->Code() != 0) {
            return SysErrorMessage(os->Code());
        }
        // The file layer words an error without a number as
        // <step> "<path>": <the C library's text>.
        const std::string_view text = failure.what();
        // The last such mark is taken, so a message wrapped in another loses both paths: write
        // "/a/b": No space left on device gives "No space left on device". The 3 skips quote,
        // colon and blank.
        if (const std::size_t quoted = text.rfind("\": "); quoted != std::string_view::npos) {
            return std::string(text.substr(quoted + 3));
        }
    }
    return failure.what();
}

}  // namespace cv
