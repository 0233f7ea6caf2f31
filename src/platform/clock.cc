#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace vorn {

int64_t SystemMonotonicMicros() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kMicrosPerSecond + ts.tv_nsec / 1000;
}

void SleepOnSystemClock(int64_t deadline_us) {
  struct timespec until {};
  until.tv_sec = static_cast<time_t>(deadline_us / kMicrosPerSecond);
  until.tv_nsec = static_cast<long>(deadline_us % kMicrosPerSecond) * 1000;
  // A signal interrupts the sleep; the flag it sets is looked at by the caller.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace vorn
