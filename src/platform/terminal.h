// The terminal: mirrors screen memory with ncursesw and reads keys.
//
// Headless (standard output not a terminal, or VORN_DISPLAY=none): nothing is
// drawn and no key ever comes.
#pragma once

#include <cstdint>
#include <deque>

namespace vorn {

class Terminal {
 public:
  // Takes over the terminal when there is one. Returns false when headless.
  bool Start();
  // Gives the terminal back exactly as it was. Safe to call more than once.
  void Stop();
  // Hands the terminal to a child program in its normal mode, and takes it back.
  void Suspend();
  void Resume();
  bool Active() const { return active_; }
  // Draws the cells that differ from what the terminal already shows.
  void Present(const uint8_t* page);
  void SetCursorVisible(bool visible);
  void SetCursorPosition(int row, int col);
  bool Clipped() const { return clipped_; }
  // The descriptor to poll for keys, -1 when headless.
  int InputDescriptor() const;
  // The next key (DOS codes; F1 as 0 then 59), -1 when none.
  int ReadKey();

 private:
  bool active_ = false;
  bool clipped_ = false;
  std::deque<int> pending_;
};

}  // namespace vorn
