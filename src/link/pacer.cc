#include "link/pacer.h"

#include <algorithm>
#include <iterator>

namespace vorn {

namespace {

// Data goes out when the pace lets it within this long, or when the queue
// model says the line is free within it.
constexpr int64_t kPaceLeadUs = 50000;
// What the line may hold of ours, by the queue model, whatever the pace.
constexpr int64_t kMostQueuedUs = 500000;
// Pace while starting, and the cycle after: probe a little above the rate, then drain.
constexpr double kStartGain = 2.0;
constexpr double kCycleGains[] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
constexpr int64_t kMinRoundUs = 200000;
constexpr int64_t kStartRoundUs = 2500000;
// Starting ends after this many rounds in which the rate grew less than a
// quarter though the pace held data back.
constexpr int kFlatRoundsToSettle = 3;
constexpr double kRoundGrowth = 1.25;

}  // namespace

void Pacer::BeforeData(const LineModel& line, int64_t now_us) {
  // What the pace ran up at a rate taken lower would keep it from ever going
  // faster than the queue model.
  free_us_ = std::min(free_us_, line.LineFree(now_us));
}

void Pacer::DataWritten(const LineModel& line, int64_t line_bytes, int64_t now_us) {
  // Until the line's rate has been measured, and in the start-up of a long
  // round trip, only the window holds data back.
  // The pace is the data's own: at a rate measured too low, answers counted
  // in it would starve the data that could show the rate is higher.
  if (!line.RateMeasured() || line.LongStartUp()) {
    free_us_ = now_us;
    return;
  }
  const double rate = line.Rate();
  free_us_ = std::max(free_us_, now_us) +
             static_cast<int64_t>(static_cast<double>(line_bytes) * 1e6 / (rate * Gain(line, now_us)));
}

int64_t Pacer::FreeAt(const ReliableSender& sender, int64_t now_us, bool fresh) const {
  const LineModel& line = sender.Line();
  if (!line.RateMeasured() || line.LongStartUp()) return now_us;
  const int64_t line_free = line.LineFree(now_us);
  // The line is never left idle for the pace. New data also never gives it
  // more than a little to hold, as an answer to the far side waits behind all
  // of it; the queue model is trusted for that only while an acknowledgement to
  // come can set it right (at a rate measured too low it would hold the rate
  // there), and a message sent again is never held by it.
  const int64_t paced = std::min(line_free, free_us_) - kPaceLeadUs;
  if (!fresh || sender.AllAcked() || !sender.Answering(now_us)) return paced;
  // While starting, the rate is a floor the pace runs twice over: so may the queue.
  const auto most_queued = static_cast<int64_t>(kMostQueuedUs * (starting_ ? kStartGain : 1.0));
  const int64_t held = std::min(line_free, std::max(free_us_, line_free - most_queued)) - kPaceLeadUs;
  // Once the acknowledgements stop, the pace alone holds it.
  return std::min(held, std::max(sender.AnsweringUntil(), paced));
}

int64_t Pacer::ProbeQueueUs(const LineModel& line) const {
  const double excess = std::max(0.0, kCycleGains[cycle_phase_] - 1);
  return static_cast<int64_t>(excess * static_cast<double>(std::max(kMinRoundUs, line.Rtt().Srtt())));
}

double Pacer::Gain(const LineModel& line, int64_t now_us) {
  const double rate = line.Rate();
  if (now_us >= round_end_us_) {
    // Starting, a round is as long as the far side takes to measure the rate.
    round_end_us_ = now_us + std::max(starting_ ? kStartRoundUs : kMinRoundUs, line.Rtt().Srtt());
    const bool held = round_held_;
    round_held_ = false;
    if (starting_) {
      // A rate taken lower since (the far side's first report) leaves nothing to compare with.
      if (rate >= kRoundGrowth * round_best_rate_ || rate < round_best_rate_) {
        round_best_rate_ = rate;
        flat_rounds_ = 0;
      } else if (held && ++flat_rounds_ >= kFlatRoundsToSettle) {
        starting_ = false;
      }
    } else {
      cycle_phase_ = (cycle_phase_ + 1) % static_cast<int>(std::size(kCycleGains));
    }
  }
  return starting_ ? kStartGain : kCycleGains[cycle_phase_];
}

}  // namespace vorn
