#pragma once
// Keys of second passwords that a user has already given, by verifier. An
// entry's values protected by a second password can be read only while its
// key is held here.
//
// The console keeps one cache for the whole process. The server must not: a
// key given on one connection would unlock the entry for every other. It
// gives each connection a cache of its own and makes it the current one for
// the thread that handles that connection's request:
//
//   TSecondKeyCache connectionKeys;                  // lives with the connection
//   ...
//   TSecondKeyCacheScope scope(connectionKeys);      // around one request
//   entry.CheckSecondKey(password);                  // fills connectionKeys

#include <cstddef>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/secure.h"

namespace cv {

class TSecondKeyCache {
  public:
    TSecondKeyCache() = default;
    TSecondKeyCache(const TSecondKeyCache&) = delete;
    TSecondKeyCache& operator=(const TSecondKeyCache&) = delete;
    // The keys wipe themselves.
    ~TSecondKeyCache() = default;

    // Verifiers are taken without regard to letter case (they are hexadecimal
    // digests, and other writers store them in upper case). A key already held
    // for the verifier is kept. The empty verifier is never stored.
    void Add(std::string_view verifier, const TKey128& key);
    std::optional<TKey128> Find(std::string_view verifier) const;
    bool Contains(std::string_view verifier) const;
    std::size_t Count() const;
    // Drops (and wipes) every key.
    void Clear() noexcept;

  private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, TKey128, std::less<>> keys_;
};

// The cache of the whole process, safe to use from any thread.
TSecondKeyCache& ProcessSecondKeyCache();

// The cache that entries and databases use on the calling thread: the one of
// the innermost TSecondKeyCacheScope, else the process's cache.
TSecondKeyCache& SecondKeyCache();

// Makes a cache the current one of the calling thread for its lifetime.
class TSecondKeyCacheScope {
  public:
    explicit TSecondKeyCacheScope(TSecondKeyCache& cache) noexcept;
    ~TSecondKeyCacheScope();
    TSecondKeyCacheScope(const TSecondKeyCacheScope&) = delete;
    TSecondKeyCacheScope& operator=(const TSecondKeyCacheScope&) = delete;

  private:
    TSecondKeyCache* previous_;
};

}  // namespace cv
