#include "platform/realclock.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>

#include "platform/signals.h"

namespace vorn {

namespace {

// The longest single poll; the loop simply polls again.
constexpr int64_t kLongestPollUs = 3600 * kMicrosPerSecond;
// After a failed poll, the wait looks again this much later.
constexpr int64_t kPollRetryUs = 10000;

// The time until the deadline, to the microsecond (a speaker step is 50 us).
// A deadline that passed since it was looked at (the program was not run for
// a while) is none at all.
struct timespec PollTimeout(int64_t now_us, int64_t deadline_us) {
  return MonotonicTimespec(std::clamp<int64_t>(deadline_us - now_us, 0, kLongestPollUs));
}

bool Watches(int watched, PollSource* source) { return (source->Gives() & watched) != 0; }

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

// Every source is looked at (the console takes a new terminal size so), but
// only what is watched is reported.
int RealClock::ReadyReasons(int64_t deadline_us, int watched) {
  int reasons = CaughtSignal() != 0 ? kWakeSignal : 0;
  for (PollSource* source : sources_) reasons |= source->ReadyReasons() & watched;
  if (MonotonicMicros() >= deadline_us) reasons |= kWakeDeadline;
  return reasons;
}

int RealClock::WaitFor(int64_t deadline_us, int watched) {
  std::vector<struct pollfd> fds;
  std::vector<PollSource*> polled;
  for (;;) {
    int reasons = ReadyReasons(deadline_us, watched);
    if (reasons != 0) return reasons;

    fds.clear();
    polled.clear();
    for (PollSource* source : sources_) {
      const int fd = Watches(watched, source) ? source->PollDescriptor() : -1;
      if (fd < 0) continue;
      fds.push_back({fd, source->PollEvents(), 0});
      polled.push_back(source);
    }
    const bool signal_polled = SignalPipe() >= 0;
    if (signal_polled) fds.push_back({SignalPipe(), POLLIN, 0});
    const struct timespec timeout = PollTimeout(MonotonicMicros(), deadline_us);
    int r = ::ppoll(fds.data(), static_cast<nfds_t>(fds.size()), &timeout, nullptr);
    const int poll_error = r < 0 ? errno : 0;
    // Emptied when a signal came, not with a read every wake-up.
    if (r < 0 || (signal_polled && fds.back().revents != 0)) DrainSignalPipe();
    // A poll that fails for want of memory fails again at once: pause, not spin.
    if (poll_error != 0 && poll_error != EINTR)
      SleepOnSystemClock(std::min(deadline_us, MonotonicMicros() + kPollRetryUs));
    if (r <= 0) continue;
    for (size_t i = 0; i < polled.size(); ++i) {
      if (fds[i].revents == 0) continue;
      reasons = polled[i]->Polled(fds[i].revents) & watched;
      if (reasons != 0) return reasons;
    }
  }
}

}  // namespace vorn
