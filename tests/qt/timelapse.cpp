// Preloaded into the program by a test, not part of it: makes the clock that the program's
// timers run on (CLOCK_BOOTTIME, read and armed through timerfd) pass faster, so that a
// reminder due in minutes comes in seconds. Time runs as usual for TIMELAPSE_AFTER seconds
// from the start, then TIMELAPSE_RATE times faster; the toolkit's own clocks are left alone.
#include <dlfcn.h>
#include <sys/timerfd.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

int64_t start_ns = -1, after_ns, rate = 1;

int64_t ns(const timespec* t) {
    return int64_t(t->tv_sec) * 1000000000 + t->tv_nsec;
}
timespec timespec_of(int64_t ns) {
    return {time_t(ns / 1000000000), long(ns % 1000000000)};
}

int real_clock_gettime(clockid_t clock, timespec* t) {
    static auto* const real = reinterpret_cast<int (*)(clockid_t, timespec*)>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real(clock, t);
}

void begin() {
    if (start_ns >= 0) return;
    timespec now;
    real_clock_gettime(CLOCK_BOOTTIME, &now);
    start_ns = ns(&now);
    const char* after = std::getenv("TIMELAPSE_AFTER");
    const char* faster = std::getenv("TIMELAPSE_RATE");
    after_ns = int64_t((after ? std::atof(after) : 0) * 1e9);
    rate = faster ? std::max<int64_t>(1, std::atoll(faster)) : 1;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, timespec* t) noexcept {
    const int result = real_clock_gettime(clock, t);
    if (clock != CLOCK_BOOTTIME || result != 0) return result;
    begin();
    const int64_t since = ns(t) - start_ns - after_ns;
    if (since > 0) *t = timespec_of(start_ns + after_ns + since * rate);
    return 0;
}

// An absolute wake-up on the fast clock, moved to the real instant when the fast clock shows it.
int timerfd_settime(int fd, int flags, const itimerspec* value, itimerspec* old) noexcept {
    static auto* const real =
        reinterpret_cast<int (*)(int, int, const itimerspec*, itimerspec*)>(dlsym(RTLD_NEXT, "timerfd_settime"));
    begin();
    itimerspec moved = *value;
    const int64_t since = ns(&value->it_value) - start_ns - after_ns;
    if ((flags & TFD_TIMER_ABSTIME) && since > 0) moved.it_value = timespec_of(start_ns + after_ns + since / rate);
    return real(fd, flags, &moved, old);
}

}  // extern "C"
