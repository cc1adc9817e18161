/*
 * Keeps two in-memory tables behind one mutex: account states by account id, which answer whether
 * a failure window or a lockout has run out, and name states by typed name, which turn a run of
 * failures into a wait. Callers pass in the current time and the length in days, so no clock is
 * read here. Nothing here sleeps or locks an account; acting on the answers is left to the caller.
 */
#include "server/handlers/signin_guard.h"

#include <algorithm>
#include <cctype>

namespace cv {

namespace {

// Whether the days have passed from one time to the other; a millisecond
// short counts as passed, since days are fractions of a double.
bool Passed(TDateTime from, TDateTime to, double days) {
    constexpr double kMillisecond = 1.0 / (24 * 60 * 60 * 1000);
    return to - from >= days - kMillisecond;
}

}  // namespace

std::chrono::milliseconds SignInGuard::DelayFor(int failures) noexcept {
    if (failures <= kFreeFailures) {
        return std::chrono::milliseconds(0);
    }
    // The wait grows by one step per failure until the cap: the 4th failure gives 500 ms, the 5th
    // 1000 ms, and from the 13th on it stays at 10 steps, 5000 ms.
    const auto steps = std::min(failures - kFreeFailures, static_cast<int>(kDelayCap / kDelayStep));
    return kDelayStep * steps;
}

bool SignInGuard::WindowClosed(const std::string& accountId, TDateTime now, double windowDays) {
    const std::lock_guard lock(mutex_);
    AccountState& state = accounts_[accountId];
    // Zero marks a window not opened yet, as in an entry operator[] has just created.
    if (state.windowOpened == 0) {
        state.windowOpened = now;
        return false;
    }
    return Passed(state.windowOpened, now, windowDays);
}

void SignInGuard::OpenWindow(const std::string& accountId, TDateTime now) {
    const std::lock_guard lock(mutex_);
    accounts_[accountId].windowOpened = now;
}

void SignInGuard::Locked(const std::string& accountId, TDateTime now) {
    const std::lock_guard lock(mutex_);
    accounts_[accountId].lockedAt = now;
}

bool SignInGuard::LockoutOver(const std::string& accountId, TDateTime now, double lockoutDays) {
    const std::lock_guard lock(mutex_);
    AccountState& state = accounts_[accountId];
    if (state.lockedAt == 0) {
        state.lockedAt = now;
    }
    return Passed(state.lockedAt, now, lockoutDays);
}

void SignInGuard::Cleared(const std::string& accountId) {
    const std::lock_guard lock(mutex_);
    accounts_.erase(accountId);
}

std::string SignInGuard::NameKey(std::string_view typedName) {
    std::string key;
    key.reserve(std::min<std::size_t>(typedName.size(), 256));
    // Case variants share one count, and so do names whose first 256 bytes agree; the cut bounds
    // the memory per key.
    for (const char c : typedName.substr(0, 256)) {
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return key;
}

std::chrono::milliseconds SignInGuard::NameFailed(std::string_view typedName, TDateTime now,
                                                  double windowDays) {
    const std::string key = NameKey(typedName);
    const std::lock_guard lock(mutex_);
    auto found = names_.find(key);
    if (found == names_.end()) {
        if (names_.size() >= kMaxNames) {
            std::erase_if(names_, [&](const auto& entry) {
                return Passed(entry.second.last, now, windowDays);
            });
        }
        if (names_.size() >= kMaxNames) {
            names_.erase(std::min_element(
                names_.begin(), names_.end(),
                [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
        }
        found = names_.emplace(key, NameState{}).first;
    }
    NameState& state = found->second;
    // The window runs from the latest failure, not the first, so steady guessing keeps its count.
    if (state.failures > 0 && Passed(state.last, now, windowDays)) {
        state.failures = 0;
    }
    ++state.failures;
    state.last = now;
    return DelayFor(state.failures);
}

void SignInGuard::NameSucceeded(std::string_view typedName) {
    const std::string key = NameKey(typedName);
    const std::lock_guard lock(mutex_);
    names_.erase(key);
}

}  // namespace cv
