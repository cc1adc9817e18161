/*
 * Stores second-password keys under a lower-cased verifier and decides which store the calling
 * thread works with. Lookups share the lock while adding and clearing take it exclusively. A
 * thread-local pointer, set and restored by the scope object, selects the cache that
 * SecondKeyCache returns; without a scope it falls back to the process-wide one.
 */
#include "common/passfile/second_key_cache.h"

#include <mutex>

#include "platform/text.h"

namespace cv {

namespace {

// Null while no scope is active on this thread. It does not own the cache, which must outlive the
// scope that set it.
thread_local TSecondKeyCache* tCurrentCache = nullptr;

}  // namespace

void TSecondKeyCache::Add(std::string_view verifier, const TKey128& key) {
    if (verifier.empty()) {
        return;
    }
    std::string name = LowerCaseAscii(verifier);
    const std::unique_lock lock(mutex_);
    keys_.try_emplace(std::move(name), key);
}

std::optional<TKey128> TSecondKeyCache::Find(std::string_view verifier) const {
    if (verifier.empty()) {
        return std::nullopt;
    }
    const std::string name = LowerCaseAscii(verifier);
    const std::shared_lock lock(mutex_);
    const auto it = keys_.find(name);
    if (it == keys_.end()) {
        return std::nullopt;
    }
    // The key is copied out before the lock is released, so a concurrent Clear cannot touch the
    // result.
    return it->second;
}

bool TSecondKeyCache::Contains(std::string_view verifier) const {
    if (verifier.empty()) {
        return false;
    }
    const std::string name = LowerCaseAscii(verifier);
    const std::shared_lock lock(mutex_);
    return keys_.find(name) != keys_.end();
}

std::size_t TSecondKeyCache::Count() const {
    const std::shared_lock lock(mutex_);
    return keys_.size();
}

void TSecondKeyCache::Clear() noexcept {
    const std::unique_lock lock(mutex_);
    keys_.clear();
}

TSecondKeyCache& ProcessSecondKeyCache() {
    static TSecondKeyCache cache;
    return cache;
}

TSecondKeyCache& SecondKeyCache() {
    return tCurrentCache != nullptr ? *tCurrentCache : ProcessSecondKeyCache();
}

TSecondKeyCacheScope::TSecondKeyCacheScope(TSecondKeyCache& cache) noexcept
    : previous_(tCurrentCache) {
    tCurrentCache = &cache;
}

TSecondKeyCacheScope::~TSecondKeyCacheScope() {
    // Scopes on a thread must end in reverse order of creation, or a stale cache would become
    // current again.
    tCurrentCache = previous_;
}

}  // namespace cv
