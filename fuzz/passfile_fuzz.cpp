// Feeds arbitrary bytes to the password database reader three ways: as a
// whole file (header, Base64, cipher, inflation, body) under a known key, as
// the plain body of an unencrypted file, and as the deciphered body of an
// encrypted data block under that key, so the body reader sees the fuzzer's
// text directly. A load may only fail with the system's own exceptions. A
// database that loaded must save and load again, and from then on its text
// must not change.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/passfile/cipher.h"
#include "common/passfile/encodings.h"
#include "common/passfile/passfile.h"
#include "common/passfile/passfile_file.h"
#include "platform/exceptions.h"

namespace {

const cv::TKey256& FuzzKey() {
    static const cv::TKey256 key = [] {
        cv::TKey256 k;
        for (std::size_t i = 0; i < k.size(); ++i) {
            k[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 13));
        }
        return k;
    }();
    return key;
}

std::unique_ptr<cv::TPassFile> Load(cv::Stream& input) {
    try {
        return cv::LoadPassFileFromStream(input, FuzzKey());
    } catch (const cv::Exception&) {
        return nullptr;
    }
}

std::string PlainText(cv::TPassFile& db) {
    cv::MemoryStream out;
    db.SaveToStream(out, false, FuzzKey());
    std::string text(out.Text());
    constexpr std::string_view kEnd = "</datetime>";
    const auto start = text.find("<datetime>");
    const auto end = text.find(kEnd, start) + kEnd.size();
    text.erase(start, end - start);
    return text;
}

// Save, load, save, load, save: the second and third texts must agree.
void CheckRoundTrip(cv::TPassFile& db) {
    cv::MemoryStream first(PlainText(db));
    const auto once = cv::LoadPassFileFromStream(first, FuzzKey());
    const std::string second = PlainText(*once);
    cv::MemoryStream secondStream(second);
    const auto twice = cv::LoadPassFileFromStream(secondStream, FuzzKey());
    if (PlainText(*twice) != second) {
        __builtin_trap();
    }
}

const std::string kPlainHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><passwordfile><header><encrypted>0</encrypted>"
    "</header><data>";
const std::string kEncryptedHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><passwordfile><header><encrypted>1</encrypted>"
    "<compressed>0</compressed><enctype>0</enctype></header><data>";
const std::string kTail = "</data></passwordfile>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    cv::MemoryStream whole(bytes);
    if (auto db = Load(whole)) {
        CheckRoundTrip(*db);
    }

    cv::MemoryStream plain(kPlainHead + std::string(text) + kTail);
    if (auto db = Load(plain)) {
        CheckRoundTrip(*db);
    }

    cv::MemoryStream body(bytes);
    cv::MemoryStream cipher;
    cv::CryptStreamECB(body, cipher, FuzzKey().span(), true);
    cv::MemoryStream encrypted(kEncryptedHead + cv::EncodeBase64(cipher.Bytes()) + kTail);
    if (auto db = Load(encrypted)) {
        CheckRoundTrip(*db);
    }
    return 0;
}
