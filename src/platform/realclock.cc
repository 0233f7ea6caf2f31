#include "platform/realclock.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>

#include "platform/signals.h"

namespace vorn {

namespace {

// The longest single poll; the loop simply polls again.
constexpr int64_t kLongestPollMs = 3600 * 1000;
// After a failed poll, the wait looks again this much later.
constexpr int64_t kPollRetryUs = 10000;

// Milliseconds until the deadline, rounded up so the wait does not end early
// and spin through the last fraction of a millisecond. A deadline that passed
// since it was looked at (the program was not run for a while) is none at
// all: poll would wait for ever on a negative time.
int PollTimeoutMs(int64_t now_us, int64_t deadline_us) {
  int64_t wait_us = std::clamp<int64_t>(deadline_us - now_us, 0, kLongestPollMs * 1000);
  return static_cast<int>((wait_us + 999) / 1000);
}

}  // namespace

LocalTime RealClock::Now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.micros = static_cast<int>(ts.tv_nsec / 1000);
  return t;
}

int RealClock::PendingSignal() { return CaughtSignal(); }

int RealClock::ReadyReasons(int64_t deadline_us) {
  int reasons = CaughtSignal() != 0 ? kWakeSignal : 0;
  for (PollSource* source : sources_) reasons |= source->ReadyReasons();
  if (MonotonicMicros() >= deadline_us) reasons |= kWakeDeadline;
  return reasons;
}

int RealClock::WaitUntil(int64_t deadline_us) {
  std::vector<struct pollfd> fds;
  std::vector<PollSource*> polled;
  for (;;) {
    int reasons = ReadyReasons(deadline_us);
    if (reasons != 0) return reasons;

    fds.clear();
    polled.clear();
    for (PollSource* source : sources_) {
      const int fd = source->PollDescriptor();
      if (fd < 0) continue;
      fds.push_back({fd, source->PollEvents(), 0});
      polled.push_back(source);
    }
    if (SignalPipe() >= 0) fds.push_back({SignalPipe(), POLLIN, 0});
    int r = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), PollTimeoutMs(MonotonicMicros(), deadline_us));
    const int poll_error = r < 0 ? errno : 0;
    DrainSignalPipe();
    // A poll that fails for want of memory fails again at once: pause, not spin.
    if (poll_error != 0 && poll_error != EINTR)
      SleepOnSystemClock(std::min(deadline_us, MonotonicMicros() + kPollRetryUs));
    if (r <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i].revents == 0) continue;
      reasons = polled[i]->Polled(fds[i].revents);
      if (reasons != 0) return reasons;
    }
  }
}

}  // namespace vorn
