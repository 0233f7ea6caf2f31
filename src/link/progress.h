// What the user sees during a call: one line per direction (file, size,
// bytes done, a bar, characters per second, efficiency, errors corrected,
// time left), and a summary at the end.
#pragma once

#include <cstdint>
#include <string>

#include "link/session.h"

namespace vorn {

// One direction's line, at most 79 characters. elapsed_us is the session's time so far.
std::string ProgressLine(const char* label, const DirectionProgress& p, int64_t elapsed_us);
// The closing summary: one line per file and the totals, each ended by a newline.
std::string SummaryText(const LinkSession& session, int64_t elapsed_us);

// Keeps the two progress lines in place on a terminal; prints nothing headless.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool terminal) : terminal_(terminal) {}
  void Show(const LinkSession& session, int64_t elapsed_us);
  // The summary, below the progress lines.
  void Finish(const LinkSession& session, int64_t elapsed_us);

 private:
  bool terminal_;
  bool drawn_ = false;
};

}  // namespace vorn
