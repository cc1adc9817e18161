#include "common/model/object_index.h"

#include "common/model/object_names.h"
#include "platform/text.h"

namespace cv {

AdObjectIndex::AdObjectIndex(const TCrvAdObjects& objects) {
    ids_.reserve(objects.Count());
    texts_.reserve(objects.Count());
    keys_.reserve(objects.Count());
    for (std::size_t i = 0; i < objects.Count(); ++i) {
        std::shared_ptr<TCRVItem> item = objects.Item(i);
        // emplace keeps the first of equal keys, as the collection's
        // look-ups return the first match.
        ids_.emplace(LowerCaseAscii(item->ID()), item);
        texts_.emplace(LowerCaseAscii(item->Name()), item);
        keys_.emplace(ObjectNameKey(item->Name()), std::move(item));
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
    const auto found = keys_.find(ObjectNameKey(name));
    return found != keys_.end() ? found->second : nullptr;
}

}  // namespace cv
