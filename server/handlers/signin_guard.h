#pragma once
// What slows down and stops the guessing of passwords, kept in memory beside
// the counts the accounts store: when each account's window of failures
// opened and its lockout began, and how often a name typed at the sign-in
// failed lately, which sets how long its next refusal waits. Unknown names
// are counted like known ones, so the wait tells nothing about existence.
//
// After a restart an account's stored count opens its window, and a stored
// lockout begins, at the moment it is first seen again: a restart never
// gives tries back or lifts a lockout early.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace cv {

class SignInGuard {
  public:
    // Failures of one name answered without a wait.
    static constexpr int kFreeFailures = 3;
    // Each later failure waits this much longer than the one before, up to
    // the cap.
    static constexpr std::chrono::milliseconds kDelayStep{500};
    static constexpr std::chrono::milliseconds kDelayCap{5000};
    // Names remembered at most; the oldest go first.
    static constexpr std::size_t kMaxNames = 10000;

    // The wait before the answer to the n-th failure of a name in a row.
    static std::chrono::milliseconds DelayFor(int failures) noexcept;

    // Whether the account's window, opened at its first counted failure, has
    // closed by now; an account not seen yet opens one now.
    bool WindowClosed(const std::string& accountId, TDateTime now, double windowDays);
    // The account's count starts again with this failure.
    void OpenWindow(const std::string& accountId, TDateTime now);
    // The account was locked now.
    void Locked(const std::string& accountId, TDateTime now);
    // Whether the lockout, begun when it was recorded or first seen, has
    // lasted the given days by now.
    bool LockoutOver(const std::string& accountId, TDateTime now, double lockoutDays);
    // The account's count and lockout were cleared.
    void Cleared(const std::string& accountId);

    // A failed sign-in under the name typed; answers how long its refusal
    // waits. Failures older than the window are forgotten first.
    std::chrono::milliseconds NameFailed(std::string_view typedName, TDateTime now,
                                         double windowDays);
    // A sign-in under the name succeeded.
    void NameSucceeded(std::string_view typedName);

  private:
    struct AccountState {
        TDateTime windowOpened = 0;
        TDateTime lockedAt = 0;
    };
    struct NameState {
        int failures = 0;
        TDateTime last = 0;
    };
    static std::string NameKey(std::string_view typedName);

    std::mutex mutex_;
    std::map<std::string, AccountState, std::less<>> accounts_;
    std::map<std::string, NameState, std::less<>> names_;
};

}  // namespace cv
