/*
 * Builds the summary text for a batch that did not fully go through, and keeps the session's
 * refreshTag raised for as long as a marker lives.
 */
#include "console/models/common/batch_loop.h"

namespace cv {

std::string BatchSummary(const BatchOutcome& outcome) {
    if (outcome.Complete()) {
        return {};
    }
    std::string text = ConsoleText(outcome.cancelled ? "batchCancelled" : "batchDone");
    for (const auto& [from, to] : {std::pair{"%done", std::to_string(outcome.done)},
                                   std::pair{"%total", std::to_string(outcome.total)}}) {
        // Only the first occurrence of each placeholder is replaced; a text without it stays as it
        // is.
        if (const auto at = text.find(from); at != std::string::npos) {
            text.replace(at, std::string_view(from).size(), to);
        }
    }
    if (!outcome.failed.empty()) {
        text += "\n" + ConsoleText("batchFailed");
        for (const BatchFailure& failure : outcome.failed) {
            text += "\n" + failure.name + ": " + failure.message;
        }
    }
    return text;
}

BatchMarker::BatchMarker(ConsoleSession& session) : session_(session) {
    // Counted rather than set, so with nested markers the tag stays raised until the outermost one
    // ends.
    ++session_.refreshTag;
}

BatchMarker::~BatchMarker() {
    --session_.refreshTag;
}

}  // namespace cv
