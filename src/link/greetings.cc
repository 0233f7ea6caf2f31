/*
 * Writes and reads a greeting's timing fields and keeps the least round trip they show. Next
 * builds the fields without changing the timer, so Sent must then record the number and its time,
 * or Read finds no send time for the echo that comes back. Round trips measured here and those the
 * far side tells both end in Take.
 */
#include "link/greetings.h"

#include <algorithm>

namespace vorn {

void GreetingTiming::AppendTo(std::string* body) const {
  // The first greetings, which echo nothing and know no round trip, go short.
  body->push_back(static_cast<char>(number));
  body->push_back(static_cast<char>(echo));
  if (echo != 0) PutU16(body, held_ms);
  if (round_trip_ms != 0) PutU16(body, round_trip_ms);
}

bool GreetingTiming::ReadFrom(FieldReader* r) {
  number = r->U8();
  echo = r->U8();
  held_ms = echo != 0 ? static_cast<uint16_t>(r->U16()) : 0;
  if (!r->Ok()) return false;
  // Left off while the sender does not know it.
  round_trip_ms = r->Left() >= 2 ? static_cast<uint16_t>(r->U16()) : 0;
  return true;
}

GreetingTiming GreetingTimer::Next(int64_t now_us, bool clean) const {
  GreetingTiming t;
  // Held to at least 1 ms, since a known 400 us would otherwise become 0, which means not known.
  if (round_trip_us_ >= 0)
    t.round_trip_ms = static_cast<uint16_t>(std::clamp<int64_t>(round_trip_us_ / 1000, 1, GreetingTiming::kUntimed));
  // Behind data, neither this greeting nor the hold it says is the line's time.
  if (!clean) return t;
  // Runs from 1 to 255, then back to 1 (255 % 255 + 1), keeping 0 for untimed.
  t.number = static_cast<uint8_t>(last_number_ % 255 + 1);
  if (far_number_ == 0) return t;
  t.echo = far_number_;
  const int64_t held_ms = (now_us - far_read_us_) / 1000;
  t.held_ms = far_waited_ || held_ms >= GreetingTiming::kUntimed ? GreetingTiming::kUntimed
                                                                  : static_cast<uint16_t>(held_ms);
  return t;
}

void GreetingTimer::Sent(const GreetingTiming& t, int64_t now_us) {
  if (t.number == 0) return;
  last_number_ = t.number;
  sent_us_[t.number] = now_us;
}

void GreetingTimer::Read(const GreetingTiming& t, bool waited, int64_t now_us) {
  if (t.number != 0) {
    far_number_ = t.number;
    far_read_us_ = now_us;
    far_waited_ = waited;
  }
  if (t.round_trip_ms != 0) Take(int64_t{t.round_trip_ms} * 1000);
  if (t.echo == 0 || sent_us_[t.echo] < 0) return;
  if (t.held_ms == GreetingTiming::kUntimed) {
    echo_untimed_ = true;
    return;
  }
  // Sent at 1000000 us and read at 1900000 with a hold of 300 ms, this gives 600000 us.
  Take(now_us - sent_us_[t.echo] - int64_t{t.held_ms} * 1000);
}

void GreetingTimer::Take(int64_t round_trip_us) {
  if (round_trip_us < 0) return;
  if (round_trip_us_ < 0 || round_trip_us < round_trip_us_) round_trip_us_ = round_trip_us;
}

}  // namespace vorn
