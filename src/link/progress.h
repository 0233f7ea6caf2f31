// What the user sees during a call: one line per direction (file, bytes done
// of its size, percent, current rate, time left, errors corrected, block
// size), and a summary at the end.
//
// The display never holds the transfer: what a stopped or slow terminal
// cannot take now waits, and newer lines are dropped until it can.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "link/session.h"

namespace vorn {

// The widest a progress line is, on a terminal of 80 columns or more.
constexpr size_t kProgressLineMax = 79;
// One direction's line, at most width characters (fields at its end are left
// out to fit, the block size first); cps is its current rate.
std::string ProgressLine(const char* label, const DirectionProgress& p, int64_t cps,
                         size_t width = kProgressLineMax);
// The closing summary: one line per file and the totals, each ended by a newline.
std::string SummaryText(const LinkSession& session, int64_t elapsed_us);

// Writes text to the console, waiting for a terminal that takes it slowly
// (or not at all: a stopped one) no longer than limit_us, and not at all once
// a terminating signal has come. False when some of it was left unwritten.
bool ConsoleWriteWithin(const std::string& text, int64_t limit_us);
// How long the closing lines wait for the terminal.
constexpr int64_t kClosingWriteUs = 5000000;

// The current rate of one direction: bytes over the last few seconds.
class RateMeter {
 public:
  int64_t Update(int64_t bytes, int64_t now_us);

 private:
  std::deque<std::pair<int64_t, int64_t>> points_;  // (time, bytes)
};

// Keeps the two progress lines in place on a terminal, each within its
// width as it is at each update, so that a line never wraps; prints nothing
// headless.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool terminal) : terminal_(terminal) {}
  void Show(const LinkSession& session, int64_t elapsed_us);
  // The summary, below the progress lines, which show the rate of the whole
  // session: its payload over its time.
  void Finish(const LinkSession& session, int64_t elapsed_us);
  // Updates left out because the terminal had not taken the one before.
  int64_t Dropped() const { return dropped_; }

 private:
  // Writes what waits without waiting; true when nothing waits any more.
  bool Flush();
  void Draw(const LinkSession& session, int64_t send_cps, int64_t recv_cps);

  bool terminal_;
  // The lengths of the lines drawn last, to find them again after a resize.
  std::vector<size_t> drawn_lengths_;
  std::string unwritten_;
  int64_t dropped_ = 0;
  RateMeter send_rate_, recv_rate_;
};

}  // namespace vorn
