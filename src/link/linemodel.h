// The line as the sender measures it. This module owns the round-trip time
// estimate; the sender (channel.h) keeps the numbering, what is in flight
// and the resends, and asks the estimate for its timeouts.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace vorn {

// The smoothed round-trip time and its variation, as RFC 6298 keeps SRTT
// and RTTVAR (gains 1/8 and 1/4, the first sample R giving SRTT = R and
// RTTVAR = R/2), from the time a message left the line to its
// acknowledgement; beside them the whole round trip from writing it,
// smoothed by 1/8 too, that a queue on the line makes the longer.
class RttEstimate {
 public:
  explicit RttEstimate(int64_t first_guess_us) : srtt_us_(first_guess_us), rttvar_us_(first_guess_us / 2) {}
  // One message's answer: sample_us from its leaving the line, whole_us from writing it.
  void Sample(int64_t sample_us, int64_t whole_us) {
    round_trip_us_ = known_ ? round_trip_us_ + (whole_us - round_trip_us_) / 8 : whole_us;
    if (!known_) {
      srtt_us_ = sample_us;
      rttvar_us_ = sample_us / 2;
      known_ = true;
    } else {
      rttvar_us_ += (std::abs(sample_us - srtt_us_) - rttvar_us_) / 4;
      srtt_us_ += (sample_us - srtt_us_) / 8;
    }
  }
  // Whether a sample has come (before it, SRTT and RTTVAR are the first guess).
  bool Known() const { return known_; }
  int64_t Srtt() const { return srtt_us_; }
  int64_t Rttvar() const { return rttvar_us_; }
  // The whole round trip, from writing a message (0 before a sample).
  int64_t RoundTrip() const { return round_trip_us_; }

 private:
  int64_t srtt_us_;
  int64_t rttvar_us_;
  bool known_ = false;
  int64_t round_trip_us_ = 0;
};

}  // namespace vorn
