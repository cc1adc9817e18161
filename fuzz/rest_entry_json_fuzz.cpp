// Feeds arbitrary bytes to the REST API's entry reader as a request body
// would reach it: bounded parse, then the object onto a new entry and onto
// an entry with a second password, then the entry back out as the API
// answers with it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/passfile/entry.h"
#include "common/passfile/outside_json.h"
#include "server/rest/entry_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cv::RestJson object =
        cv::ParseOutsideJson<cv::RestJson>(std::span(data, size), cv::JsonFailure::Discard);
    if (!object.is_object()) {
        return 0;
    }
    for (const bool sealed : {false, true}) {
        cv::RestJson copy = object;
        cv::TInfo2Item entry;
        if (sealed) {
            entry.CheckSecondKey("");
            entry.ModifySecondKey("eye");
        }
        try {
            cv::JsonToEntry(copy, entry, "eye", 45000.5);
            volatile std::size_t sink = cv::EntryToJson(entry, "eye").dump().size();
            (void)sink;
        } catch (const std::exception&) {
            // Refused as the API refuses it.
        }
    }
    return 0;
}
