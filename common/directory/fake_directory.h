#pragma once
// A directory in memory with Active Directory's shape, for tests: objects
// with their attributes, a root entry, tombstones (isDeleted TRUE) that only
// searches asking for them see, well-known containers found through the
// naming context's wellKnownObjects, and filters of RFC 4515's and, or, not,
// equality and presence forms. It can be made unreachable, and it counts
// requests as a server would (one per page).

#include <mutex>

#include "common/directory/directory.h"

namespace cv {

class FakeDirectory : public Directory {
  public:
    FakeDirectory() = default;

    // Adds or replaces the object with this name.
    void Put(DirectoryEntry entry);
    // Removes the object; false when there is none.
    bool Erase(std::string_view dn);
    // The stored object for changing in place, or null.
    DirectoryEntry* Get(std::string_view dn);
    // The root entry's attributes (defaultNamingContext, ...).
    void SetRootDse(DirectoryEntry entry) { rootDse_ = std::move(entry); }
    // While unreachable every request raises EDirectory.
    void SetReachable(bool reachable) noexcept { reachable_ = reachable; }

    std::optional<DirectoryEntry> Open(std::string_view path,
                                       std::span<const std::string> attributes = {}) override;
    std::vector<DirectoryEntry> Search(const DirectorySearch& search) override;
    std::uint64_t RoundTrips() const noexcept override { return roundTrips_; }
    // Every path opened or searched, in order.
    const std::vector<std::string>& Paths() const noexcept { return paths_; }

  private:
    // The stored object the path names, or null; tombstones only when asked.
    const DirectoryEntry* Resolve(std::string_view path, bool tombstones);
    void Request();

    std::vector<DirectoryEntry> entries_;
    DirectoryEntry rootDse_;
    bool reachable_ = true;
    std::uint64_t roundTrips_ = 0;
    std::vector<std::string> paths_;
};

// True when the entry matches the RFC 4515 filter (and, or, not, equality
// without regard to ASCII case, presence, and "*" substrings). Raises
// EDirectory on a malformed filter.
bool MatchesFilter(const DirectoryEntry& entry, std::string_view filter);

}  // namespace cv
