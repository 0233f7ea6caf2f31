// What the real wait watches besides its deadline and the signal pipe: the
// terminal's keys, the serial line's bytes. Each source says what already
// holds (a key curses read ahead), which descriptor to poll, and what a
// hang-up on it means.
#pragma once

namespace vorn {

class PollSource {
 public:
  virtual ~PollSource() = default;
  // The WakeReason bits that hold now, without waiting.
  virtual int ReadyReasons() = 0;
  // The descriptor to poll for input; -1 when there is none to watch now.
  virtual int PollDescriptor() = 0;
  // The poll saw a hang-up or an error on the descriptor: the reasons to
  // report at once (0 to go on waiting).
  virtual int HungUp() = 0;
};

}  // namespace vorn
