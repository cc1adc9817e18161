#include "platform/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/file_descriptor.h"
#include "platform/random.h"
#include "platform/syserror.h"

namespace cv {

namespace {

// An EOSError whose message names the file and the step that failed.
[[noreturn]] void RaiseFileError(int err, const std::string& what,
                                 const std::filesystem::path& path) {
    const std::uint32_t code = OSErrorCode(err);
    const std::string reason = code != 0 ? SysErrorMessage(code) : std::strerror(err);
    throw EOSError(code, what + " \"" + path.string() + "\": " + reason);
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
    const auto folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

constexpr std::string_view kTempMark = ".tmp-";
// A file written whole is synced in parts of this size as it is written: a
// fold's file of tens of megabytes put before the disk at once made every
// journal append synced meanwhile wait for all of it.
constexpr std::uint64_t kSyncedPart = 1u << 20;

std::atomic<SafeWriteFault> g_writeFault{nullptr};
std::atomic<SafeWriteFault> g_placeHook{nullptr};
constexpr std::size_t kSuffixBytes = 6;

std::string RandomSuffix() {
    std::uint8_t bytes[kSuffixBytes];
    RandomBytes(bytes);
    std::string text;
    for (const std::uint8_t b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

// The size of `fd`'s file when it is a plain file of `names` names, large
// enough to free in parts; 0 otherwise.
off_t FreeableSize(int fd, nlink_t names) noexcept {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != names ||
        st.st_size <= static_cast<off_t>(kSyncedPart)) {
        return 0;
    }
    return st.st_size;
}

// Frees `fd`'s file in parts when it has no name, is not small and no other
// descriptor holds it: a write lease is granted only then.
void FreeInParts(int fd) noexcept {
    off_t size = FreeableSize(fd, 0);
    if (size == 0 || ::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return;
    }
    while (size > 0) {
        size = size > static_cast<off_t>(kSyncedPart) ? size - static_cast<off_t>(kSyncedPart) : 0;
        if (::ftruncate(fd, size) != 0) {
            break;
        }
    }
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

// The file a safe write replaces, held open across the rename so that its
// blocks are freed in parts afterwards; none when there is no such file or
// it is not a plain file of one name (another name keeps it, and its content).
class ReplacedFile {
  public:
    explicit ReplacedFile(const std::filesystem::path& target) noexcept
        : file_(::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
        if (file_.get() >= 0 && FreeableSize(file_.get(), 1) == 0) {
            file_.Reset();
        }
    }

    void Free() noexcept {
        if (file_.get() >= 0) {
            FreeInParts(file_.get());
        }
    }

  private:
    FileDescriptor file_;
};

// A new temporary file beside the target; removed again unless committed.
class TempFile {
  public:
    TempFile(const std::filesystem::path& target, unsigned mode) {
        // A few tries cover the unlikely clash with a name that exists.
        for (int attempt = 0;; ++attempt) {
            std::string name = ".";
            name += target.filename().string();
            name += kTempMark;
            name += RandomSuffix();
            path_ = FolderOf(target) / name;
            try {
                stream_.emplace(path_, FileStream::Mode::CreateNew, mode);
                break;
            } catch (const EOSError& e) {
                if (e.Code() != 80 || attempt == 8) {
                    throw EOSError(e.Code(), "Cannot create a temporary file in \"" +
                                                 FolderOf(target).string() + "\": " + e.what());
                }
            }
        }
        // The umask must not narrow or widen what the caller asked for.
        if (::fchmod(stream_->Handle(), mode) != 0) {
            const int err = errno;
            Discard();
            RaiseFileError(err, "Cannot set the permissions of", path_);
        }
    }
    ~TempFile() { Discard(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    FileStream& File() { return *stream_; }

    void Commit(const std::filesystem::path& target) {
        stream_->Sync();
        stream_.reset();
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            RaiseFileError(errno, "Cannot replace", target);
        }
        committed_ = true;
    }

  private:
    void Discard() noexcept {
        stream_.reset();
        if (!committed_ && !path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    std::filesystem::path path_;
    std::optional<FileStream> stream_;
    bool committed_ = false;
};

}  // namespace

void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        RaiseFileError(errno, "Cannot open the folder", folder);
    }
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; the rename is then as safe as they allow.
    if (rc != 0 && err != EINVAL) {
        RaiseFileError(err, "Cannot flush the folder", folder);
    }
}

void SetSafeWriteFault(SafeWriteFault fault) noexcept {
    g_writeFault.store(fault);
}

void SetSafeWritePlaceHook(SafeWriteFault hook) noexcept {
    g_placeHook.store(hook);
}

int SafeWriteFaultFor(const std::filesystem::path& target) noexcept {
    const SafeWriteFault fault = g_writeFault.load();
    return fault != nullptr ? fault(target) : 0;
}

void SafeWriteFile(const std::filesystem::path& path, const std::function<void(Stream&)>& writer,
                   unsigned mode) {
    SafeWriteFileInParts(
        path, [&writer](FileStream& file) { writer(file); }, mode);
}

void SafeWriteFileInParts(const std::filesystem::path& path,
                          const std::function<void(FileStream&)>& writer, unsigned mode) {
    if (const int err = SafeWriteFaultFor(path); err != 0) {
        RaiseFileError(err, "Cannot write", path);
    }
    TempFile temp(path, mode);
    temp.File().SyncEvery(kSyncedPart);
    writer(temp.File());
    if (const SafeWriteFault hook = g_placeHook.load(); hook != nullptr) {
        if (const int err = hook(path); err != 0) {
            RaiseFileError(err, "Cannot write", path);
        }
    }
    ReplacedFile replaced(path);
    temp.Commit(path);
    SyncFolder(FolderOf(path));
    replaced.Free();
}

void FreeUnlinkedInParts(const FileStream& file) noexcept {
    FreeInParts(file.Handle());
}

void SafeWriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> content,
                   unsigned mode) {
    SafeWriteFile(
        path, [content](Stream& stream) { stream.WriteBuffer(content); }, mode);
}

bool IsStoreJournalName(std::string_view fileName) noexcept {
    constexpr std::string_view suffix = ".journal";
    // A journal that could not be used is kept beside it as
    // "<journal>.unreadable" or "<journal>.<n>.unreadable".
    constexpr std::string_view kept = ".unreadable";
    if (fileName.ends_with(kept)) {
        fileName.remove_suffix(kept.size());
        const std::size_t dot = fileName.find_last_of('.');
        if (dot != std::string_view::npos && dot + 1 < fileName.size() &&
            fileName.find_first_not_of("0123456789", dot + 1) == std::string_view::npos) {
            fileName = fileName.substr(0, dot);
        }
    }
    return fileName.size() > suffix.size() && fileName.ends_with(suffix);
}

bool IsSafeWriteTempName(std::string_view fileName) noexcept {
    // "." + target name + ".tmp-" + 12 lower-case hexadecimal digits.
    constexpr std::size_t digits = 2 * kSuffixBytes;
    if (fileName.size() < 1 + kTempMark.size() + digits || fileName.front() != '.') {
        return false;
    }
    const std::string_view suffix = fileName.substr(fileName.size() - digits);
    const std::string_view mark =
        fileName.substr(fileName.size() - digits - kTempMark.size(), kTempMark.size());
    return mark == kTempMark &&
           suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void EnsureDirectory(const std::filesystem::path& path, unsigned mode) {
    std::filesystem::path partial;
    for (const auto& part : path.lexically_normal()) {
        partial /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        if (::mkdir(partial.c_str(), mode) == 0) {
            continue;
        }
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(partial.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                continue;
            }
            RaiseFileError(ENOTDIR, "Cannot create the folder", partial);
        }
        RaiseFileError(err, "Cannot create the folder", partial);
    }
}

}  // namespace cv
