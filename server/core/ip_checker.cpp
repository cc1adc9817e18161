/*
 * Counts failed sign-ins by address and refuses an address for a while once too many fall within
 * one interval. LoginFailed creates or advances an item, and CanConnect asks whether it blocks. No
 * timer runs here: an item's age is judged by EvaluateItem when one of the methods looks at it.
 * Settings and list share FLock; the connection and sign-in paths wait for it only for a limited
 * time and go on without it.
 */
#include "server/core/ip_checker.h"

#include <cmath>

namespace cv {

namespace {

using State = TIpItem::TState;

// Lock guard that may fail to enter.
class TimedLock {
  public:
    // Waits up to kLockTimeout. owns_ keeps the outcome, so the destructor unlocks only what was
    // locked, and callers must test the guard before touching shared data.
    explicit TimedLock(std::timed_mutex& mutex)
        : mutex_(mutex), owns_(mutex.try_lock_for(TIpChecker::kLockTimeout)) {}
    ~TimedLock() {
        if (owns_) {
            mutex_.unlock();
        }
    }
    TimedLock(const TimedLock&) = delete;
    TimedLock& operator=(const TimedLock&) = delete;
    explicit operator bool() const noexcept { return owns_; }

  private:
    std::timed_mutex& mutex_;
    const bool owns_;
};

}  // namespace

TIpItem& TIpItems::Add(std::string_view address) {
    auto& item = items_.emplace_back();
    item.Address = address;
    // A second item of one address replaces the first in the look-up.
    index_[item.Address] = std::prev(items_.end());
    return item;
}

TIpItem* TIpItems::FindItem(std::string_view address) {
    const auto found = index_.find(std::string(address));
    return found == index_.end() ? nullptr : &*found->second;
}

const TIpItem* TIpItems::FindItem(std::string_view address) const {
    const auto found = index_.find(std::string(address));
    return found == index_.end() ? nullptr : &*found->second;
}

void TIpItems::Remove(List::iterator item) {
    const auto found = index_.find(item->Address);
    // Compares the iterator as well as the address: removing an older duplicate must leave the
    // newer item's index entry alone. The entry goes before the item, whose Address is the key.
    if (found != index_.end() && found->second == item) {
        index_.erase(found);
    }
    items_.erase(item);
}

// Counts whole minutes, so 90 seconds give 1. The difference is taken without sign, so a clock set
// back also counts as time passed.
std::int64_t MinutesBetween(TDateTime from, TDateTime to) noexcept {
    // Day fractions are not exact; half a millisecond keeps a whole minute
    // from reading as 59.999 seconds.
    const double minutes = std::fabs(to - from) * 1440.0 + 0.5 / 60000.0;
    return static_cast<std::int64_t>(std::floor(minutes));
}

TIpChecker::TIpChecker(Clock clock) : clock_(clock ? std::move(clock) : Clock(&Now)) {}

void TIpChecker::Configure(bool active, std::int32_t loginAttempts,
                           std::int32_t loginIntervalMinutes, std::int32_t unblockAfterMinutes) {
    {
        const TimedLock lock(FLock);
        if (!lock) {
            // Without the lock the old settings stay in force, and the caller is not told.
            return;
        }
        active_ = active;
        loginAttempts_ = loginAttempts;
        loginInterval_ = loginIntervalMinutes;
        unblockAfter_ = unblockAfterMinutes;
    }
    // Runs after the block has released FLock, a timed_mutex its holder must not lock again; Prune
    // takes it for itself.
    PruneLists();
}

bool TIpChecker::Active() const {
    const std::lock_guard lock(FLock);
    return active_;
}

std::int32_t TIpChecker::LoginAttempts() const {
    const std::lock_guard lock(FLock);
    return loginAttempts_;
}

std::int32_t TIpChecker::LoginInterval() const {
    const std::lock_guard lock(FLock);
    return loginInterval_;
}

std::int32_t TIpChecker::UnblockAfter() const {
    const std::lock_guard lock(FLock);
    return unblockAfter_;
}

// The caller holds FLock. Reaching the limit does not block by itself; the next look does, and the
// block runs from that look. With 3 attempts in 5 minutes and failures at 12:00, 12:01 and 12:02,
// a look at 12:03 blocks from 12:03, while a first look at 12:06 clears the count.
void TIpChecker::EvaluateItem(TIpItem& item, TDateTime now) const {
    switch (item.State) {
        case State::Blocked:
            if (MinutesBetween(item.FBlockTime, now) >= unblockAfter_) {
                item.State = State::Allowed;
                item.Counter = 0;
            }
            break;
        case State::Counting:
            if (MinutesBetween(item.FStartTime, now) < loginInterval_) {
                if (item.Counter >= loginAttempts_) {
                    item.State = State::Blocked;
                    item.FBlockTime = now;
                }
            } else {
                item.State = State::Allowed;
                item.Counter = 0;
            }
            break;
        default:
            break;
    }
}

bool TIpChecker::CanConnect(std::string_view address) {
    const TDateTime now = clock_();
    const TimedLock lock(FLock);
    // A missed lock, a switched-off checker or an unknown address lets the connection through.
    if (!lock || !active_ || address.empty()) {
        return true;
    }
    TIpItem* item = FBlockList.FindItem(address);
    if (item == nullptr) {
        return true;
    }
    EvaluateItem(*item, now);
    return !item->IsBlocking();
}

void TIpChecker::LoginFailed(std::string_view address) {
    const TDateTime now = clock_();
    const TimedLock lock(FLock);
    if (!lock || !active_ || address.empty()) {
        return;
    }
    TIpItem* item = FBlockList.FindItem(address);
    if (item != nullptr) {
        EvaluateItem(*item, now);
        // Allowed here means the earlier interval or block has run out, so this failure opens a
        // new interval.
        if (item->State == State::Allowed) {
            item->Counter = 0;
            item->FStartTime = now;
            item->State = State::Counting;
        }
    } else {
        MakeRoom(now);
        item = &FBlockList.Add(address);
        item->State = State::Counting;
        item->FStartTime = now;
    }
    // Also counts for a blocked item, without prolonging the block; EvaluateItem sets the counter
    // to 0 when the block ends.
    ++item->Counter;
}

void TIpChecker::MakeRoom(TDateTime now) {
    if (FBlockList.Count() < kMaxAddresses) {
        return;
    }
    for (auto it = FBlockList.begin(); it != FBlockList.end(); ++it) {
        EvaluateItem(*it, now);
        // The first item in list order that does not block goes, even one still counting, whose
        // failures are then forgotten. The loop must end here because the iterator is no longer
        // valid.
        if (!it->IsBlocking()) {
            FBlockList.Remove(it);
            return;
        }
    }
    // Every address blocks: the oldest block ends early rather than the
    // list growing without bound.
    FBlockList.Remove(FBlockList.begin());
}

std::size_t TIpChecker::UnblockAll() {
    const std::lock_guard lock(FLock);
    std::size_t lifted = 0;
    for (auto it = FBlockList.begin(); it != FBlockList.end();) {
        // Steps on before the removal, which invalidates the current iterator.
        const auto current = it++;
        if (current->State == State::Blocked) {
            ++lifted;
        }
        // Counting items go too but are left out of the result, which gives only the blocks
        // lifted.
        if (current->State == State::Blocked || current->State == State::Counting) {
            FBlockList.Remove(current);
        }
    }
    return lifted;
}

void TIpChecker::Prune(TDateTime now) {
    const TimedLock lock(FLock);
    if (!lock) {
        return;
    }
    for (auto it = FBlockList.begin(); it != FBlockList.end();) {
        const auto current = it++;
        // Evaluating first lets expired blocks and intervals turn Allowed and be dropped in the
        // same pass.
        EvaluateItem(*current, now);
        if (current->State == State::Allowed) {
            FBlockList.Remove(current);
        }
    }
}

std::size_t TIpChecker::Count() const {
    const std::lock_guard lock(FLock);
    return FBlockList.Count();
}

bool TIpChecker::Find(std::string_view address, TIpItem& item) const {
    const std::lock_guard lock(FLock);
    const TIpItem* found = FBlockList.FindItem(address);
    if (found == nullptr) {
        return false;
    }
    // Hands out a copy, since the item may be removed once the lock is released. The state is as
    // last stored: a block whose time is up can still read Blocked.
    item = *found;
    return true;
}

}  // namespace cv
