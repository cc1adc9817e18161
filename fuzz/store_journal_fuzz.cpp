// Feeds arbitrary bytes to the reader of a store's journal, head and frames,
// as a start reads the journal beside a full file. What must hold: a journal
// that is not one, or not of that file, is refused with the system's
// exception, and nothing is read past the bytes given. The kept inputs are
// journals written with the key and tag below (every form, torn, folding),
// so that mutations reach the frames behind a head that holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/exceptions.h"
#include "platform/secure.h"
#include "server/store/commit/store_journal_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const cv::TKey256 key = [] {
        cv::TKey256 made;
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = static_cast<std::uint8_t>(i + 1);
        }
        return made;
    }();
    static constexpr std::string_view kTag = "fuzz tag";
    try {
        cv::journal_format::ReadJournal(
            std::span(data, size),
            std::span(reinterpret_cast<const std::uint8_t*>(kTag.data()), kTag.size()), key,
            "fuzz");
    } catch (const cv::Exception&) {
    }
    return 0;
}
