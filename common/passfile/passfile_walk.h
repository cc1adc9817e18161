#pragma once
// Walks over the trees of a database, shared by the units of TPassFile.

#include <concepts>

#include "common/passfile/entries.h"
#include "common/passfile/entry.h"

namespace cv::passfile_detail {

// Visits the items depth first in collection order, the members of a group
// right after the group; histories are not visited. Stops as soon as visit
// returns false, and then answers false.
template <class Items, class Visit>
bool WalkItems(Items& items, Visit&& visit) {
    for (auto& item : items) {
        if constexpr (std::same_as<decltype(visit(item)), bool>) {
            if (!visit(item)) {
                return false;
            }
        } else {
            visit(item);
        }
        if (item.IsGroup && !WalkItems(item.SubItems(), visit)) {
            return false;
        }
    }
    return true;
}

}  // namespace cv::passfile_detail
