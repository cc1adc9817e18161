#include "common/model/object_index.h"

#include "common/model/object_names.h"
#include "platform/text.h"

namespace cv {

AdObjectIndex::AdObjectIndex(const TCrvAdObjects& objects) {
    ids_.reserve(objects.Count());
    texts_.reserve(objects.Count());
    folded_.reserve(objects.Count());
    lookAlike_.reserve(objects.Count());
    for (std::size_t i = 0; i < objects.Count(); ++i) {
        std::shared_ptr<TCRVItem> item = objects.Item(i);
        // emplace keeps the first of equal keys, as the collection's
        // look-ups return the first match.
        ids_.emplace(LowerCaseAscii(item->ID()), item);
        texts_.emplace(LowerCaseAscii(item->Name()), item);
        ObjectNameKeys keys = ObjectNameKeysOf(item->Name());
        folded_.emplace(std::move(keys.folded), Placed{i, item});
        lookAlike_.emplace(std::move(keys.lookAlike), Placed{i, std::move(item)});
    }
}

std::shared_ptr<TCRVItem> AdObjectIndex::FindByID(std::string_view id) const {
    const auto found = ids_.find(LowerCaseAscii(id));
    return found != ids_.end() ? found->second : nullptr;
}

std::shared_ptr<TCRVItem> AdObjectIndex::FindByName(std::string_view name) const {
    if (const auto found = texts_.find(LowerCaseAscii(name)); found != texts_.end()) {
        return found->second;
    }
    // Either key makes two names one; the collection answers the first
    // such name in its order.
    const ObjectNameKeys keys = ObjectNameKeysOf(name);
    const auto folded = folded_.find(keys.folded);
    const auto alike = lookAlike_.find(keys.lookAlike);
    if (folded == folded_.end()) {
        return alike != lookAlike_.end() ? alike->second.item : nullptr;
    }
    if (alike == lookAlike_.end() || folded->second.position < alike->second.position) {
        return folded->second.item;
    }
    return alike->second.item;
}

}  // namespace cv
