#include "platform/allocation_arena.h"

#include <cstddef>
#include <exception>
#include <mutex>
#include <string>

// jemalloc's control interface, present only in a program that links it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

namespace cv {

namespace {

struct CopyArena {
    bool made = false;
    unsigned index = 0;
    std::string purge;  // the control name that empties it
};

// One arena for every copy: copies made at once share it, and each one's
// end returns only pages that nothing holds.
const CopyArena& TheCopyArena() {
    static const CopyArena arena = [] {
        CopyArena made;
        std::size_t size = sizeof(made.index);
        if (mallctl("arenas.create", &made.index, &size, nullptr, 0) == 0) {
            made.made = true;
            made.purge = "arena." + std::to_string(made.index) + ".purge";
        }
        return made;
    }();
    return arena;
}

}  // namespace

CopyArenaScope::CopyArenaScope() noexcept {
    if (mallctl == nullptr) {
        return;
    }
    try {
        const CopyArena& arena = TheCopyArena();
        if (!arena.made) {
            return;
        }
        unsigned index = arena.index;
        std::size_t size = sizeof(previous_);
        bound_ = mallctl("thread.arena", &previous_, &size, &index, sizeof(index)) == 0;
    } catch (const std::exception&) {
        // Without an arena of its own the copy shares the heap, as before.
    }
}

CopyArenaScope::~CopyArenaScope() {
    if (!bound_) {
        return;
    }
    mallctl("thread.arena", nullptr, nullptr, &previous_, sizeof(previous_));
    // What the thread's cache still holds of the copy would keep its pages.
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    mallctl(TheCopyArena().purge.c_str(), nullptr, nullptr, nullptr, 0);
}

}  // namespace cv
