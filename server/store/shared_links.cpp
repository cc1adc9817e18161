#include "server/store/shared_links.h"

#include "common/model/crv_items.h"

namespace cv {

const TClassInfo& TSharedLinkContainer::StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TSharedLinkContainer>("TSharedLinkContainer",
                                            TCustomSettingsContainer::StaticClassInfo())
            .Build();
    return info;
}

void TSharedLinkContainer::Lock() {
    if (!lock_.try_lock_for(kLockTimeout)) {
        throw ELockTimeout("shared links");
    }
}

}  // namespace cv
