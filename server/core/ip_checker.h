#pragma once
// The address block list: failed sign-ins per client address within a window
// block that address for new connections for a while. One instance serves the
// whole process; every operation holds its lock for its whole work.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/datetime.h"

namespace cv {

struct TIpItem {
    enum class TState : std::int32_t {
        Allowed = 0,
        Blocked = 1,
        Counting = 2,
        AllowedForever = 3,
        BlockedForever = 4,
    };

    std::string Address;
    std::int32_t Counter = 0;
    TState State = TState::Allowed;
    TDateTime FStartTime = 0;
    TDateTime FBlockTime = 0;

    bool IsBlocking() const noexcept {
        return State == TState::Blocked || State == TState::BlockedForever;
    }
};

// The addresses in the order they were first seen, with a look-up by the
// exact address text.
class TIpItems {
  public:
    using List = std::list<TIpItem>;

    TIpItem& Add(std::string_view address);
    // The item of that address (compared exactly), or null.
    TIpItem* FindItem(std::string_view address);
    const TIpItem* FindItem(std::string_view address) const;
    void Remove(List::iterator item);
    std::size_t Count() const noexcept { return items_.size(); }
    List::iterator begin() noexcept { return items_.begin(); }
    List::iterator end() noexcept { return items_.end(); }

  private:
    List items_;
    std::unordered_map<std::string, List::iterator> index_;
};

// Whole minutes from one date-time to a later one (59 seconds count as 0).
std::int64_t MinutesBetween(TDateTime from, TDateTime to) noexcept;

class TIpChecker {
  public:
    using Clock = std::function<TDateTime()>;

    static constexpr std::chrono::milliseconds kLockTimeout{10000};
    // Beyond this many addresses the oldest one that does not block goes.
    static constexpr std::size_t kMaxAddresses = 100000;

    // Inactive, 10 attempts in 5 minutes, released after 30 minutes. The
    // clock (local time) defaults to Now.
    explicit TIpChecker(Clock clock = {});
    TIpChecker(const TIpChecker&) = delete;
    TIpChecker& operator=(const TIpChecker&) = delete;

    // Takes the settings and prunes the list.
    void Configure(bool active, std::int32_t loginAttempts, std::int32_t loginIntervalMinutes,
                   std::int32_t unblockAfterMinutes);

    bool Active() const;
    std::int32_t LoginAttempts() const;
    std::int32_t LoginInterval() const;
    std::int32_t UnblockAfter() const;

    // True when a connection from the address may be served. When the lock
    // cannot be had in time the address is let in: a busy list must not
    // lock every client out.
    bool CanConnect(std::string_view address);
    // Counts one failed sign-in from the address. A failure that cannot get
    // the lock in time is not counted.
    void LoginFailed(std::string_view address);
    // Lifts every block the failures made (addresses blocked for ever stay)
    // and forgets the counts; answers how many addresses were blocked.
    std::size_t UnblockAll();
    // Drops the addresses that are back to allowed.
    void PruneLists() { Prune(clock_()); }
    // The same at a given time; the server's timer calls it.
    void Prune(TDateTime now);

    std::size_t Count() const;
    // A copy of the address's item; false when it is not listed.
    bool Find(std::string_view address, TIpItem& item) const;

  private:
    // The caller holds the lock.
    void EvaluateItem(TIpItem& item, TDateTime now) const;
    void MakeRoom(TDateTime now);

    const Clock clock_;
    mutable std::timed_mutex FLock;
    TIpItems FBlockList;
    std::int32_t loginAttempts_ = 10;
    std::int32_t loginInterval_ = 5;
    std::int32_t unblockAfter_ = 30;
    bool active_ = false;
};

}  // namespace cv
