// Feeds arbitrary bytes to the zip layer of the database files as an archive
// read from a stream. What must hold: an entry is read only up to the bound
// given (a declared size over it is refused before reading, and so is an
// entry that gives more than it declared), a head read gives at most what
// was asked, and every listed entry can be found by its name. A fingerprint
// becomes a document name only in the 32-digit lower-case hex form, which
// cannot leave the folder it is put into.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/passfile/zip_container.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

constexpr std::int64_t kBound = 256 * 1024;
constexpr std::int64_t kHead = 300;

void CheckArchive(std::span<const std::uint8_t> bytes) {
    cv::MemoryStream input(bytes);
    try {
        const cv::TZipArchive archive(input);
        const auto names = archive.EntryNames();
        for (const std::string& name : names) {
            if (name.find('\0') == std::string::npos && !archive.HasEntry(name)) {
                __builtin_trap();
            }
            try {
                cv::MemoryStream head;
                archive.ReadEntryHead(name, head, kHead);
                if (head.Size() > kHead) {
                    __builtin_trap();
                }
                cv::MemoryStream whole;
                archive.ReadEntry(name, whole, kBound);
                if (whole.Size() > kBound) {
                    __builtin_trap();
                }
            } catch (const cv::Exception&) {
                // A damaged or oversized entry; the next may still be read.
            }
        }
    } catch (const cv::Exception&) {
    }
}

void CheckFingerPrint(std::string_view text) {
    std::string name;
    try {
        name = cv::DocumentNameFromFingerPrint(text);
    } catch (const cv::Exception&) {
        return;
    }
    if (name.size() != 32) {
        __builtin_trap();
    }
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckArchive({data, size});
    CheckFingerPrint({reinterpret_cast<const char*>(data), size});
    return 0;
}
