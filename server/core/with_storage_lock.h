#pragma once

#include <mutex>
#include <shared_mutex>

#include "common/wire/request_codes.h"

namespace cv {

// Runs the work holding as much of the storage-wide reader/writer lock as the
// request's row asks for; the wire's and the REST's kits share this rule.
template <typename Lockable, typename Work>
void WithStorageLock(StorageLock mode, Lockable& storage, Work&& work) {
    switch (mode) {
        case StorageLock::Shared: {
            const std::shared_lock lock(storage);
            work();
            return;
        }
        case StorageLock::Exclusive: {
            const std::unique_lock lock(storage);
            work();
            return;
        }
        case StorageLock::None:
            work();
            return;
    }
}

}  // namespace cv
