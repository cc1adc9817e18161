#pragma once
// The accounts or groups of a collection by identifier and by name, for a
// caller that looks up many names at once (an import of thousands of rows):
// each look-up finds what the collection's own FindByID and FindByName find,
// without walking the collection. The collection must not change while the
// index is in use.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/model/crv_items.h"
#include "common/model/object_names.h"

namespace cv {

class AdObjectIndex {
  public:
    explicit AdObjectIndex(const TCrvAdObjects& objects);

    std::shared_ptr<TCRVItem> FindByID(std::string_view id) const;
    // A name equal but for ASCII case first, then one that is the same name
    // (SameObjectName), each the first such in the collection's order.
    std::shared_ptr<TCRVItem> FindByName(std::string_view name) const;
    // The objects a name stands for, in the collection's order: those whose
    // names equal name but for ASCII case (of these, the ones written just
    // as name, when there are any), or when there are none those that are
    // the same name. More than one are names kept from before the rule that
    // made them one.
    std::vector<std::shared_ptr<TCRVItem>> AllNamed(std::string_view name) const;
    // The first object in the collection's order whose name name passes for
    // in another script (NameRelation::LookAlike), or null.
    std::shared_ptr<TCRVItem> FindLookAlike(std::string_view name) const;

    template <class T>
    std::shared_ptr<T> FindByID(std::string_view id) const {
        return std::static_pointer_cast<T>(FindByID(id));
    }
    template <class T>
    std::shared_ptr<T> FindByName(std::string_view name) const {
        return std::static_pointer_cast<T>(FindByName(name));
    }

  private:
    using Map = std::unordered_map<std::string, std::shared_ptr<TCRVItem>>;
    // The positions in the collection of the objects listed under a key.
    using KeyMap = std::unordered_multimap<std::string, std::size_t>;

    std::vector<std::shared_ptr<TCRVItem>> AtPlaces(const KeyMap& map,
                                                    const std::string& key) const;

    std::vector<std::shared_ptr<TCRVItem>> items_;
    std::vector<ObjectNameKeys> keys_;
    Map ids_;
    KeyMap texts_;
    KeyMap folded_;
    // Both look-alike keys of each object, told apart by their first letter.
    KeyMap lookAlike_;
};

}  // namespace cv
