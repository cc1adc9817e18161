// Feeds two names (the input split at its first line feed) to the rule that
// tells whether they are one name, two, or one passing for the other, and
// checks that the keys it compares and the rule's look-ups through an index
// agree with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/model/object_names.h"
#include "platform/exceptions.h"

namespace {

void Require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

bool Holds(const std::vector<cv::ObjectNameIndex::Holder>& found, cv::ObjectNameIndex::Holder h) {
    return std::find(found.begin(), found.end(), h) != found.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = std::min(input.find('\n'), input.size());
    const std::string_view held = input.substr(0, cut);
    const std::string_view given = input.substr(std::min(cut + 1, input.size()));
    try {
        cv::RequireAdObjectName(given);
    } catch (const cv::EOSError&) {
        // A name no object may take.
    }
    const cv::NameRelation relation = cv::RelationOfNames(held, given);
    Require(relation == cv::RelationOfNames(given, held));
    Require(cv::SameObjectName(held, given) == (relation == cv::NameRelation::One));
    Require(cv::RelationOfNames(held, held) == cv::NameRelation::One);

    // The keys the relation is read from: the same relation, and a fold
    // that is its own fold, so that a name and its fold are one name.
    const cv::ObjectNameKeys heldKeys = cv::ObjectNameKeysOf(held);
    const cv::ObjectNameKeys givenKeys = cv::ObjectNameKeysOf(given);
    Require(cv::RelationOf(heldKeys, givenKeys) == relation);
    Require(cv::ObjectNameKeysOf(heldKeys.folded).folded == heldKeys.folded);

    cv::ObjectNameIndex index;
    const int holder = 0;
    index.Put(&holder, held);
    Require(Holds(index.Find(given), &holder) == (relation == cv::NameRelation::One));
    Require(Holds(index.FindLookAlikes(given), &holder) ==
            (relation == cv::NameRelation::LookAlike));
    index.Drop(&holder);
    Require(index.Find(held).empty());
    return 0;
}
