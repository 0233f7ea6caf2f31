// Timing the greetings' round trip (version 8). Each greeting carries a
// number of its own and echoes the far side's latest, with how long it was
// held here, so a side knows exactly which of its greetings an answer is to
// and times the round trip from that greeting. Only what crossed an empty
// line is timed: a greeting that waited for the far side to start, or went
// behind data, times the queue and not the line. A side that has timed the
// round trip says so in its greetings, and a side that could not takes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/frame.h"

namespace vorn {

// What a version-8 greeting carries after the fields of older versions: the
// hold only with an echo, the round trip only once known.
struct GreetingTiming {
  uint8_t number = 0;  // 0: not to be timed (something else went before it)
  uint8_t echo = 0;    // the far side's latest numbered greeting read here, 0: none
  uint16_t held_ms = 0;  // from reading that one to sending this; kUntimed: not to be timed
  uint16_t round_trip_ms = 0;  // the round trip as the sender knows it, 0: not known

  static constexpr uint16_t kUntimed = 0xFFFF;
  void AppendTo(std::string* body) const;
  // False when the fields are not all there.
  bool ReadFrom(FieldReader* r);
};

class GreetingTimer {
 public:
  GreetingTimer() { sent_us_.fill(-1); }
  // What our next greeting carries; clean while nothing but greetings has been written.
  GreetingTiming Next(int64_t now_us, bool clean) const;
  // Our greeting went (as Next made it).
  void Sent(const GreetingTiming& t, int64_t now_us);
  // The far side's greeting read; waited: it came before we had sent a greeting
  // of our own (it may have waited for us to start).
  void Read(const GreetingTiming& t, bool waited, int64_t now_us);
  // The round trip timed or told, -1 while not known.
  int64_t RoundTripUs() const { return round_trip_us_; }
  bool Known() const { return round_trip_us_ >= 0; }
  // The far side's greeting echoed ours with a hold that cannot be timed:
  // its later answers will not time us either.
  bool EchoUntimed() const { return echo_untimed_; }

 private:
  void Take(int64_t round_trip_us);

  uint8_t last_number_ = 0;
  std::array<int64_t, 256> sent_us_{};  // by number, -1: never sent
  uint8_t far_number_ = 0;  // the far side's latest numbered greeting read
  int64_t far_read_us_ = -1;
  bool far_waited_ = false;
  bool echo_untimed_ = false;
  int64_t round_trip_us_ = -1;
};

}  // namespace vorn
