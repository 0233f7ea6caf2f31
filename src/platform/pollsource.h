// What the real wait watches besides its deadline and the signal pipe: the
// terminal's keys, the serial line's bytes (and, for the transfer program,
// the line's room for output). Each source says what already holds (a key
// curses read ahead), which descriptor to poll for what, and what the poll's
// answer on it means.
#pragma once

#include <poll.h>

namespace vorn {

class PollSource {
 public:
  virtual ~PollSource() = default;
  // The WakeReason bits this source can report: a wait that watches none of
  // them neither polls it nor reports what it has.
  virtual int Gives() const = 0;
  // The WakeReason bits that hold now, without waiting.
  virtual int ReadyReasons() = 0;
  // The descriptor to poll; -1 when there is none to watch now.
  virtual int PollDescriptor() = 0;
  // What to poll it for.
  virtual short PollEvents() { return POLLIN; }
  // The poll answered revents on the descriptor: the reasons to report at
  // once (0 to look again, as after input that ReadyReasons then finds).
  virtual int Polled(short revents) = 0;
};

// A hang-up or an error on a polled descriptor.
constexpr short kPollHungUp = POLLHUP | POLLERR | POLLNVAL;

}  // namespace vorn
