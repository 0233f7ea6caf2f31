#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace vorn {

int64_t SystemMonotonicMicros() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

struct timespec MonotonicTimespec(int64_t us) {
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(us / kMicrosPerSecond);
  t.tv_nsec = static_cast<long>(us % kMicrosPerSecond) * 1000;
  return t;
}

void SleepOnSystemClock(int64_t deadline_us) {
  const struct timespec until = MonotonicTimespec(deadline_us);
  // A signal interrupts the sleep; the flag it sets is looked at by the caller.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace vorn
