#include "console/client/object_changes.h"

#include "common/wire/request_codes.h"

namespace cv {

namespace {

// A reply either reads a list or follows a change, never both: the
// dispatcher clears what it read before it marks what changed.
consteval bool ReadsOrChanges() {
    for (const RequestRow& row : kRequestTable) {
        if (row.stale != 0 && row.reads != 0) {
            return false;
        }
    }
    return true;
}
static_assert(ReadsOrChanges(), "a request's row changes lists or reads them");

}  // namespace

ObjectKinds ChangedBy(std::uint32_t request) noexcept {
    const RequestRow* row = FindRequestRow(request);
    return row != nullptr ? row->stale : 0;
}

ObjectKinds ReloadedBy(std::uint32_t request) noexcept {
    const RequestRow* row = FindRequestRow(request);
    return row != nullptr ? row->reads : 0;
}

}  // namespace cv
