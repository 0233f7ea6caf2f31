#include "platform/host.h"

#include <cerrno>
#include <ctime>

namespace vorn {

namespace {
Host* g_host = nullptr;
}

void Host::SleepUntil(int64_t deadline_us) {
  struct timespec until {};
  until.tv_sec = static_cast<time_t>(deadline_us / kMicrosPerSecond);
  until.tv_nsec = static_cast<long>(deadline_us % kMicrosPerSecond) * 1000;
  // A signal interrupts the sleep; the flag it sets is looked at by the caller.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

Host& TheHost() { return *g_host; }
void SetHost(Host* host) { g_host = host; }

}  // namespace vorn
