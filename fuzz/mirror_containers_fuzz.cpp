// Feeds arbitrary bytes to the readers of the two settings files a mirror
// receives from its principal: the server's settings and the default policy.
// Each is read as the plain object stream inside the file and as a whole
// file. What must hold: a load fails only with the system's own exceptions,
// and an object read from the fuzzer's stream writes a stream that reads
// back into an object writing the very same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/model/policy_container.h"
#include "common/model/server_settings_storage.h"
#include "common/passfile/cipher.h"
#include "common/passfile/kdf.h"
#include "common/passfile/object_stream.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// PBKDF2 costs tens of milliseconds a run; whole files are read only with
// the headers that need no derivation.
bool NeedsDerivation(std::span<const std::uint8_t> data) {
    if (data.size() < cv::TEncryptHeader::kSize) {
        return false;
    }
    const auto header = cv::TEncryptHeader::FromBytes(data.first<cv::TEncryptHeader::kSize>());
    return header.HasSignature() && header.KDFType == cv::kdfPBKDF2;
}

std::string Write(const cv::TPersistent& object) {
    cv::MemoryStream out;
    cv::WriteObjectStream(out, object);
    const auto bytes = out.Bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <class Settings>
void CheckRoundTrip(std::span<const std::uint8_t> bytes) {
    Settings first;
    cv::MemoryStream input(bytes);
    try {
        cv::ReadObjectStream(input, first);
    } catch (const cv::Exception&) {
        return;
    }
    const std::string written = Write(first);
    Settings second;
    cv::MemoryStream again{std::string_view(written)};
    cv::ReadObjectStream(again, second);
    if (Write(second) != written) {
        __builtin_trap();
    }
}

template <class Settings>
void CheckFile(std::span<const std::uint8_t> bytes) {
    if (NeedsDerivation(bytes)) {
        return;
    }
    Settings settings;
    cv::MemoryStream input(bytes);
    try {
        settings.LoadFromStream(input);
    } catch (const cv::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    CheckRoundTrip<cv::TCRVServerSettingsStorage>(bytes);
    CheckRoundTrip<cv::TPolicyContainer>(bytes);
    CheckFile<cv::TCRVServerSettingsStorage>(bytes);
    CheckFile<cv::TPolicyContainer>(bytes);
    return 0;
}
