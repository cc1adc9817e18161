/*
 * Wraps libzip so that an archive can be read from a file or a stream and changed in memory until
 * it is written. Failures reported by the library become EZipError through the three Raise
 * helpers; a size above the limit becomes EOutOfMemory. The methods reach the library's archive
 * through Handle, directly or by way of Locate, so they fail cleanly once Commit has closed it.
 * For a stream, the library calls back into StreamSource during the archive's whole life. Replaced
 * contents wait in pending_, because the library reads them when Commit closes the archive.
 */
#include "common/passfile/zip_container.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

namespace cv {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Copies the text before zip_error_fini, since the string belongs to the error object and may be
// freed with it. The caller's error is finished here, so the caller must not finish it again.
[[noreturn]] void RaiseZip(zip_error_t* error) {
    const std::string message = zip_error_strerror(error);
    zip_error_fini(error);
    throw EZipError(message);
}

[[noreturn]] void RaiseZipCode(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    RaiseZip(&error);
}

// The text belongs to the archive, and the exception copies it. The archive stays open, so its
// owner still has to close or discard it.
[[noreturn]] void RaiseArchive(zip_t* archive) {
    throw EZipError(zip_strerror(archive));
}

bool IsHex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Closes an entry opened for reading.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

}  // namespace

std::string DocumentNameFromFingerPrint(std::string_view fingerPrint) {
    // Offsets of the hyphens in 8-4-4-4-12: 8, then 8+1+4 = 13, 18 and 23. With 32 digits and 4
    // hyphens the whole length is 36.
    static constexpr std::array<std::size_t, 4> kHyphens = {8, 13, 18, 23};
    bool valid = fingerPrint.size() == 36;
    std::string name;
    // A wrong length skips the loop, and the first bad character ends it, so a partly built name
    // is not returned.
    for (std::size_t i = 0; valid && i < fingerPrint.size(); ++i) {
        const char c = fingerPrint[i];
        if (std::find(kHyphens.begin(), kHyphens.end(), i) != kHyphens.end()) {
            valid = c == '-';
        } else if (IsHex(c)) {
            // Shifts just A to F, so 'B' becomes 'b' whatever the locale; digits and lower case
            // pass unchanged.
            name += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        } else {
            valid = false;
        }
    }
    if (!valid) {
        throw EInvalidFileFormat();
    }
    return name;
}

// ---- Reading an archive from a stream --------------------------------------

// The zip library asks for the stream's bytes through this callback; nothing
// of ours may be thrown through the library, so failures become its errors.
struct TZipArchive::StreamSource {
    explicit StreamSource(Stream& s) : stream(s) { zip_error_init(&error); }
    ~StreamSource() { zip_error_fini(&error); }
    StreamSource(const StreamSource&) = delete;
    StreamSource& operator=(const StreamSource&) = delete;

    // The error is stored in the object because the library sees just -1 here and asks for the
    // reason in a later ZIP_SOURCE_ERROR call.
    static zip_int64_t Callback(void* user, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) noexcept {
        auto* self = static_cast<StreamSource*>(user);
        try {
            return self->Handle(data, length, command);
        } catch (const std::exception&) {
            zip_error_set(&self->error, ZIP_ER_READ, 0);
            return -1;
        }
    }

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN:
                stream.SetPosition(0);
                return 0;
            case ZIP_SOURCE_READ: {
                // The library's length is 64 bits wide; one call serves at most 2147483647 bytes,
                // and the returned count tells the library how many it got.
                const std::size_t count = static_cast<std::size_t>(
                    std::min<zip_uint64_t>(length, std::numeric_limits<std::int32_t>::max()));
                return static_cast<zip_int64_t>(
                    stream.ReadFull({static_cast<std::uint8_t*>(data), count}));
            }
            // The stream belongs to the caller and the object to source_, so there is nothing to
            // release.
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                // The macro checks that length can hold the structure; if not, it sets error and
                // gives null.
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
                if (st == nullptr) {
                    return -1;
                }
                zip_stat_init(st);
                st->size = static_cast<zip_uint64_t>(stream.Size());
                // The valid bits tell the library which fields were filled; here that is the size
                // alone.
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error, data, length);
            case ZIP_SOURCE_SEEK: {
                // Turns an offset from the start, the current position or the end into an absolute
                // one, and sets error when it falls outside the stream. In a stream of 1000 bytes,
                // -22 from the end gives 978.
                const zip_int64_t position = zip_source_seek_compute_offset(
                    static_cast<zip_uint64_t>(stream.Position()),
                    static_cast<zip_uint64_t>(stream.Size()), data, length, &error);
                if (position < 0) {
                    return -1;
                }
                stream.SetPosition(position);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return stream.Position();
            case ZIP_SOURCE_SUPPORTS:
                // The list ends with -1. It names seeking but no write commands, which makes this
                // a seekable, read-only source; a command added to the switch must be added here
                // too.
                return zip_source_make_command_bitmap(
                    ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                    ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                    ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    Stream& stream;
    // Filled by Callback and Handle, and handed to the library on ZIP_SOURCE_ERROR.
    zip_error_t error;
};

// ---- The archive -------------------------------------------------------------

TZipArchive::TZipArchive(const std::filesystem::path& fileName, Mode mode) {
    int code = 0;
    archive_ = zip_open(fileName.c_str(), mode == Mode::Read ? ZIP_RDONLY : ZIP_CREATE, &code);
    if (archive_ == nullptr) {
        RaiseZipCode(code);
    }
}

// The library keeps the raw pointer from source_ as its callback argument, so the StreamSource
// must live as long as the archive.
TZipArchive::TZipArchive(Stream& stream) : source_(std::make_unique<StreamSource>(stream)) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_function_create(&StreamSource::Callback, source_.get(), &error);
    if (source == nullptr) {
        RaiseZip(&error);
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive_ == nullptr) {
        // An open archive owns the source, but a failed open leaves it with the caller. It is
        // freed before the throw, while source_ still exists to answer the callback.
        zip_source_free(source);
        RaiseZip(&error);
    }
    zip_error_fini(&error);
}

// Discarding happens in the body, before the members are destroyed, so source_ and pending_ are
// still there while the library lets go of them. After a successful Commit archive_ is null.
TZipArchive::~TZipArchive() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

zip* TZipArchive::Handle() const {
    if (archive_ == nullptr) {
        throw EZipError("Zip archive is closed");
    }
    return archive_;
}

long long TZipArchive::Locate(std::string_view name) const {
    // The library needs a terminated string, which a string_view does not promise. A missing name
    // gives a negative index.
    const std::string text(name);
    return zip_name_locate(Handle(), text.c_str(), 0);
}

bool TZipArchive::HasEntry(std::string_view name) const {
    return Locate(name) >= 0;
}

std::vector<std::string> TZipArchive::EntryNames() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(Handle(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0);
        // A deleted entry keeps its index until the commit but has no name, so it is left out.
        if (name != nullptr) {
            names.emplace_back(name);
        }
    }
    return names;
}

void TZipArchive::ReadEntry(std::string_view name, Stream& target, std::int64_t maxSize) const {
    const long long index = Locate(name);
    if (index < 0) {
        RaiseZipCode(ZIP_ER_NOENT);
    }
    zip_stat_t st;
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        RaiseArchive(archive_);
    }
    // An entry of unknown size is refused as well. A size equal to maxSize passes.
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > static_cast<zip_uint64_t>(maxSize)) {
        throw EOutOfMemory();
    }
    ZipFile file(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        RaiseArchive(archive_);
    }
    SecureBytes chunk(kChunk);
    std::int64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), chunk.size());
        if (n < 0) {
            zip_error_t* error = zip_file_get_error(file.get());
            throw EZipError(zip_error_strerror(error));
        }
        // Zero marks the end of the entry. Reading up to it also lets the library compare the
        // checksum, whose failure arrives as a negative count.
        if (n == 0) {
            break;
        }
        total += n;
        // Checked before the write, so target gets at most maxSize bytes from this call. Chunks
        // written earlier stay in target when this throws.
        if (total > maxSize) {
            throw EOutOfMemory();
        }
        target.WriteBuffer({chunk.data(), static_cast<std::size_t>(n)});
    }
}

void TZipArchive::ReadEntryHead(std::string_view name, Stream& target, std::int64_t count) const {
    const long long index = Locate(name);
    if (index < 0) {
        RaiseZipCode(ZIP_ER_NOENT);
    }
    ZipFile file(zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        RaiseArchive(archive_);
    }
    SecureBytes chunk(kChunk);
    while (count > 0) {
        // For a count of 100000 the first request is 65536 bytes and the next 34464. An entry that
        // ends sooner ends the loop without an error, and a count of zero writes nothing.
        const auto want = static_cast<zip_uint64_t>(std::min<std::int64_t>(count, kChunk));
        const zip_int64_t n = zip_fread(file.get(), chunk.data(), want);
        if (n < 0) {
            throw EZipError(zip_error_strerror(zip_file_get_error(file.get())));
        }
        if (n == 0) {
            break;
        }
        target.WriteBuffer({chunk.data(), static_cast<std::size_t>(n)});
        count -= n;
    }
}

void TZipArchive::ReplaceEntry(std::string_view name, std::span<const std::uint8_t> content) {
    zip_t* archive = Handle();
    auto copy = std::make_unique<MemoryStream>(content);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(copy->Bytes().data(), copy->Bytes().size(), 0, &error);
    if (source == nullptr) {
        RaiseZip(&error);
    }
    zip_error_fini(&error);
    const std::string text(name);
    const zip_int64_t index =
        zip_file_add(archive, text.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive takes the source over when the add succeeds; after a failure it still has to
        // be freed here.
        zip_source_free(source);
        RaiseArchive(archive);
    }
    // Kept before the next call can throw, since the archive already refers to these bytes. Moving
    // the pointer, or growing the vector, leaves the MemoryStream at its address.
    pending_.push_back(std::move(copy));
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
        RaiseArchive(archive);
    }
}

bool TZipArchive::DeleteEntry(std::string_view name) {
    const long long index = Locate(name);
    if (index < 0) {
        return false;
    }
    if (zip_delete(archive_, static_cast<zip_uint64_t>(index)) != 0) {
        RaiseArchive(archive_);
    }
    return true;
}

void TZipArchive::Commit() {
    zip_t* archive = Handle();
    if (zip_close(archive) != 0) {
        // The archive stays open (and is discarded by the destructor); the
        // file on the disk keeps its old content.
        RaiseArchive(archive);
    }
    // A successful zip_close has freed the archive, so the pointer is cleared to keep the
    // destructor from discarding it again. The contents can go now, as the library has finished
    // reading them.
    archive_ = nullptr;
    pending_.clear();
}

}  // namespace cv
