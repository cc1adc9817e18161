/* Linked into the ThreadSanitizer build only.

   The standard library's timed locks (try_lock_for and try_lock_until on
   std::timed_mutex, std::recursive_timed_mutex and std::shared_timed_mutex)
   wait with pthread_mutex_clocklock and pthread_rwlock_clock{rd,wr}lock on
   the steady clock. The ThreadSanitizer runtime of g++ 12 does not intercept
   those three calls, so it never sees such a lock taken: it then reports the
   matching unlock as the unlock of an unlocked mutex, and every access that
   the lock orders as a data race. These definitions take precedence over the
   C library's and wait with the pthread_*_timed* calls that the runtime does
   intercept, until the same moment expressed on the real-time clock. */

#include <errno.h>
#include <pthread.h>
#include <time.h>

static struct timespec realtime_deadline(clockid_t clock, const struct timespec* deadline) {
    if (clock == CLOCK_REALTIME) {
        return *deadline;
    }
    struct timespec now;
    struct timespec real;
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long left = (long long)(deadline->tv_sec - now.tv_sec) * 1000000000LL +
                     (deadline->tv_nsec - now.tv_nsec);
    if (left < 0) {
        left = 0;
    }
    long long nanoseconds = real.tv_nsec + left % 1000000000LL;
    struct timespec result;
    result.tv_sec =
        real.tv_sec + (time_t)(left / 1000000000LL) + (time_t)(nanoseconds / 1000000000LL);
    result.tv_nsec = (long)(nanoseconds % 1000000000LL);
    return result;
}

static int valid_clock(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_MONOTONIC;
}

int pthread_mutex_clocklock(pthread_mutex_t* restrict mutex, clockid_t clock,
                            const struct timespec* restrict deadline) {
    if (!valid_clock(clock)) {
        return EINVAL;
    }
    const struct timespec real = realtime_deadline(clock, deadline);
    return pthread_mutex_timedlock(mutex, &real);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* restrict lock, clockid_t clock,
                               const struct timespec* restrict deadline) {
    if (!valid_clock(clock)) {
        return EINVAL;
    }
    const struct timespec real = realtime_deadline(clock, deadline);
    return pthread_rwlock_timedrdlock(lock, &real);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* restrict lock, clockid_t clock,
                               const struct timespec* restrict deadline) {
    if (!valid_clock(clock)) {
        return EINVAL;
    }
    const struct timespec real = realtime_deadline(clock, deadline);
    return pthread_rwlock_timedwrlock(lock, &real);
}
