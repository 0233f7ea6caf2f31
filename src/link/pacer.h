// The pace of the data: when the next data frame may go, read from the line
// model (the rate and the queue model, linemodel.h) and from whether the
// sender's acknowledgements still come. It owns the pace's own clock, the
// start-up and the probing cycle after it; it chooses nothing of what goes.
#pragma once

#include <cstdint>

#include "link/channel.h"
#include "link/linemodel.h"

namespace vorn {

// The pacing gains follow BBR (v1): a start-up gain while the rate still
// grows, left once three rounds in a row grew it by less than a quarter, then
// the probe-bandwidth cycle of eight rounds, 1.25, 0.75 and six at 1. Where it
// differs: the start-up gain is 2 (not 2/ln 2) and no drain round follows it;
// only rounds in which the pace held data back count towards leaving it (BBR
// leaves out app-limited samples in the same spirit); a round is the SRTT but
// at least 0.2 s (2.5 s while starting, the time the far side takes to report
// its rate) rather than one delivered window; the cycle starts at its first
// phase, not a random one; and in place of a congestion window the queue model
// bounds what of new data may wait on the line (half a second, twice that
// while starting). In the start-up of a long hop (linemodel.h) the pace holds
// nothing back: the window alone does, growing by what is acknowledged.
class Pacer {
 public:
  // Before a data frame is written: the pace never runs ahead of the queue model.
  void BeforeData(const LineModel& line, int64_t now_us);
  // A data frame of line_bytes has been written.
  void DataWritten(const LineModel& line, int64_t line_bytes, int64_t now_us);
  // When data may go: a message sent again, or with fresh a new one.
  int64_t FreeAt(const ReliableSender& sender, int64_t now_us, bool fresh) const;
  // The pace held back data the window had room for in this round: only such
  // a round shows what the line carries.
  void HeldBack() { round_held_ = true; }
  // Still finding the rate: it may yet lie below the line's.
  bool Starting() const { return starting_; }
  // What the round now may add to the line's queue: while it probes above the
  // rate, the excess over one round; none at the rate or under it.
  int64_t ProbeQueueUs(const LineModel& line) const;

 private:
  // The gain of the round now, moving on to the next round when it has ended.
  double Gain(const LineModel& line, int64_t now_us);

  int64_t free_us_ = 0;  // when the pace lets the next data frame go
  bool starting_ = true;
  int64_t round_end_us_ = 0;
  double round_best_rate_ = 0;
  int flat_rounds_ = 0;
  bool round_held_ = false;
  int cycle_phase_ = 0;
};

}  // namespace vorn
