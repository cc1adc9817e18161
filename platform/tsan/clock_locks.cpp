// Linked into the ThreadSanitizer build only.
//
// The standard library's timed locks (try_lock_for and try_lock_until on
// std::timed_mutex, std::recursive_timed_mutex and std::shared_timed_mutex)
// wait with pthread_mutex_clocklock and pthread_rwlock_clock{rd,wr}lock on
// the steady clock. The ThreadSanitizer runtime of g++ 12 does not intercept
// those three calls, so it never sees such a lock taken: it then reports the
// matching unlock as the unlock of an unlocked mutex, and every access that
// the lock orders as a data race. These definitions take precedence over the
// C library's and wait with the pthread_*_timed* calls that the runtime does
// intercept, until the same moment expressed on the real-time clock.

#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace {

timespec RealtimeDeadline(clockid_t clock, const timespec* deadline) noexcept {
    if (clock == CLOCK_REALTIME) {
        return *deadline;
    }
    timespec now{};
    timespec real{};
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long left = static_cast<long long>(deadline->tv_sec - now.tv_sec) * 1000000000LL +
                     (deadline->tv_nsec - now.tv_nsec);
    if (left < 0) {
        left = 0;
    }
    const long long nanoseconds = real.tv_nsec + left % 1000000000LL;
    timespec result{};
    result.tv_sec =
        real.tv_sec + static_cast<time_t>(left / 1000000000LL + nanoseconds / 1000000000LL);
    result.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return result;
}

bool ValidClock(clockid_t clock) noexcept {
    return clock == CLOCK_REALTIME || clock == CLOCK_MONOTONIC;
}

}  // namespace

extern "C" {

int pthread_mutex_clocklock(pthread_mutex_t* __restrict mutex, clockid_t clock,
                            const timespec* __restrict deadline) noexcept {
    if (!ValidClock(clock)) {
        return EINVAL;
    }
    const timespec real = RealtimeDeadline(clock, deadline);
    return pthread_mutex_timedlock(mutex, &real);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* __restrict lock, clockid_t clock,
                               const timespec* __restrict deadline) noexcept {
    if (!ValidClock(clock)) {
        return EINVAL;
    }
    const timespec real = RealtimeDeadline(clock, deadline);
    return pthread_rwlock_timedrdlock(lock, &real);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* __restrict lock, clockid_t clock,
                               const timespec* __restrict deadline) noexcept {
    if (!ValidClock(clock)) {
        return EINVAL;
    }
    const timespec real = RealtimeDeadline(clock, deadline);
    return pthread_rwlock_timedwrlock(lock, &real);
}

}  // extern "C"
