/*
 * Reads the collection once, in the constructor, and answers look-ups from hash maps. Apart from
 * the identifier map, these hold positions that lead into items_ and keys_, which run parallel to
 * the collection; comparing positions is what restores its order, as the maps keep none. Keys are
 * taken at construction, so a later rename does not move an object.
 */
#include "common/model/object_index.h"

#include <algorithm>

#include "platform/text.h"

namespace cv {

AdObjectIndex::AdObjectIndex(const TCrvAdObjects& objects) {
    items_.reserve(objects.Count());
    keys_.reserve(objects.Count());
    ids_.reserve(objects.Count());
    texts_.reserve(objects.Count());
    folded_.reserve(objects.Count());
    lookAlike_.reserve(2 * objects.Count());
    for (std::size_t i = 0; i < objects.Count(); ++i) {
        std::shared_ptr<TCRVItem> item = objects.Item(i);
        // emplace keeps the first of equal ids, as the collection's look-up
        // returns the first match.
        ids_.emplace(LowerCaseAscii(item->ID()), item);
        texts_.emplace(LowerCaseAscii(item->Name()), i);
        const ObjectNameKeys& keys = keys_.emplace_back(ObjectNameKeysOf(item->Name()));
        folded_.emplace(keys.folded, i);
        // The prefix keeps the two forms apart in one map: a small form "x" is stored as "sx" and
        // a capital form "x" as "cx", so neither answers for the other.
        lookAlike_.emplace('s' + keys.smallLookAlike, i);
        lookAlike_.emplace('c' + keys.capitalLookAlike, i);
        items_.push_back(std::move(item));
    }
}

std::vector<std::shared_ptr<TCRVItem>> AdObjectIndex::AtPlaces(const KeyMap& map,
                                                               const std::string& key) const {
    std::vector<std::size_t> places;
    for (auto [it, end] = map.equal_range(key); it != end; ++it) {
        places.push_back(it->second);
    }
    // Equal keys come out of the map in no set order; places 7 and 2 become 2 and 7, the order
    // callers rely on.
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::vector<std::shared_ptr<TCRVItem>> found;
    found.reserve(places.size());
    for (const std::size_t place : places) {
        found.push_back(items_[place]);
    }
    return found;
}

std::shared_ptr<TCRVItem> AdObjectIndex::FindByID(std::string_view id) const {
    const auto found = ids_.find(LowerCaseAscii(id));
    return found != ids_.end() ? found->second : nullptr;
}

std::vector<std::shared_ptr<TCRVItem>> AdObjectIndex::AllNamed(std::string_view name) const {
    std::vector<std::shared_ptr<TCRVItem>> found = AtPlaces(texts_, LowerCaseAscii(name));
    if (found.empty()) {
        return AtPlaces(folded_, ObjectNameKeysOf(name).folded);
    }
    // Of names kept from before that differ only in case, the one written
    // as asked is meant.
    std::vector<std::shared_ptr<TCRVItem>> exact;
    // With "Anna" and "ANNA" both kept, asking for "ANNA" returns that one alone, while "anna"
    // matches neither spelling exactly and returns both.
    for (const std::shared_ptr<TCRVItem>& item : found) {
        if (item->Name() == name) {
            exact.push_back(item);
        }
    }
    return exact.empty() ? found : exact;
}

// Takes the earliest match without preferring the exact spelling, so "ANNA" yields an "Anna" that
// stands before it.
std::shared_ptr<TCRVItem> AdObjectIndex::FindByName(std::string_view name) const {
    std::vector<std::shared_ptr<TCRVItem>> found = AtPlaces(texts_, LowerCaseAscii(name));
    if (found.empty()) {
        found = AtPlaces(folded_, ObjectNameKeysOf(name).folded);
    }
    return found.empty() ? nullptr : found.front();
}

std::shared_ptr<TCRVItem> AdObjectIndex::FindLookAlike(std::string_view name) const {
    const ObjectNameKeys keys = ObjectNameKeysOf(name);
    std::vector<std::size_t> places;
    for (const std::string& key : {'s' + keys.smallLookAlike, 'c' + keys.capitalLookAlike}) {
        for (auto [it, end] = lookAlike_.equal_range(key); it != end; ++it) {
            // A shared key only makes a candidate; RelationOf decides on the full keys of both
            // names. An object found through both forms is added twice, which does not affect the
            // minimum taken below.
            if (RelationOf(keys_[it->second], keys) == NameRelation::LookAlike) {
                places.push_back(it->second);
            }
        }
    }
    if (places.empty()) {
        return nullptr;
    }
    return items_[*std::min_element(places.begin(), places.end())];
}

}  // namespace cv
