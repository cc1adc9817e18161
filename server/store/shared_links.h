#pragma once
// The shared links "Data/shared_links.cfg". The links themselves belong to the
// REST server, which is not part of this build yet; until it is, the container
// carries no links and only keeps the file's life cycle (load, prune, save)
// in place, so that the data files are handled alike from the start.

#include <chrono>
#include <mutex>

#include "common/passfile/settings_container.h"

namespace cv {

class TSharedLinkContainer : public TCustomSettingsContainer {
  public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const noexcept override { return StaticClassInfo(); }

    static constexpr std::chrono::milliseconds kLockTimeout{10000};

    TSharedLinkContainer() = default;

    // Drops expired and used-up links.
    void PruneExpired() noexcept {}

    // The container's monitor; Lock raises ELockTimeout after kLockTimeout.
    void Lock();
    void Unlock() { lock_.unlock(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    std::timed_mutex lock_;
};

}  // namespace cv
