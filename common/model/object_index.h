#pragma once
// The accounts or groups of a collection by identifier and by name, for a
// caller that looks up many names at once (an import of thousands of rows):
// each look-up finds what the collection's own FindByID and FindByName find,
// without walking the collection. The collection must not change while the
// index is in use.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/model/crv_items.h"

namespace cv {

class AdObjectIndex {
  public:
    explicit AdObjectIndex(const TCrvAdObjects& objects);

    std::shared_ptr<TCRVItem> FindByID(std::string_view id) const;
    // A name equal but for ASCII case first, then one that reads as the
    // same (ObjectNameKeys), each the first such in the collection's order.
    std::shared_ptr<TCRVItem> FindByName(std::string_view name) const;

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
    struct Placed {
        std::size_t position;
        std::shared_ptr<TCRVItem> item;
    };
    using KeyMap = std::unordered_map<std::string, Placed>;
    Map ids_;
    Map texts_;
    KeyMap folded_;
    KeyMap lookAlike_;
};

}  // namespace cv
