// The real clock: the system's clocks, and the one wait that polls every
// source it watches (keys, the serial line) with the signal pipe and the
// deadline together.
#pragma once

#include <vector>

#include "platform/clock.h"
#include "platform/pollsource.h"

namespace vorn {

class RealClock : public HostClock {
 public:
  // Adds a source the waits watch, from now on; the caller keeps it.
  void Watch(PollSource* source) { sources_.push_back(source); }
  // Stops watching a source (one that is going away).
  void Unwatch(PollSource* source) { std::erase(sources_, source); }

  int64_t MonotonicMicros() override { return SystemMonotonicMicros(); }
  LocalTime Now() override;
  int WaitFor(int64_t monotonic_deadline_us, int watched) override;
  int PendingSignal() override;
  void SleepUntil(int64_t monotonic_deadline_us) override { SleepOnSystemClock(monotonic_deadline_us); }

 private:
  // What already holds of what is watched: a signal, what a source has, the deadline.
  int ReadyReasons(int64_t deadline_us, int watched);
  std::vector<PollSource*> sources_;
};

}  // namespace vorn
