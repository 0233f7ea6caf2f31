// The console: the text screen, the keyboard, plain output lines and notices.
//
// The programs draw into screen memory, a page of 25 x 80 cells as on the PC,
// and Present mirrors what changed onto the terminal; keys are read without
// waiting, in DOS codes. The transfer program writes plain progress lines
// instead. A wait wakes for keys through the clock (platform/clock.h).
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;
constexpr int kScreenBytes = kScreenRows * kScreenCols * 2;  // 4000: character, attribute
// Light grey on black: what a blank cell holds, at the start and after a wipe.
constexpr int kPlainAttr = 7;

// Key codes as ReadKey gives them (DOS codes): an extended key comes as
// kKeyExtended followed by its scan code.
constexpr int kKeyEscape = 27;
constexpr int kKeyExtended = 0;
constexpr int kScanF1 = 59;

class Console {
 public:
  virtual ~Console() = default;

  // --- Screen
  // Page 0 of screen memory: 25 x 80 cells of character (code page 437) and attribute.
  virtual uint8_t* Screen() = 0;
  // Mirrors what changed in screen memory onto the terminal, if there is one.
  virtual void Present() = 0;
  virtual void SetCursorVisible(bool visible) = 0;
  virtual void SetCursorPosition(int row, int col) = 0;  // 1-based
  // True when the terminal is smaller than the page (the page is clipped).
  virtual bool ScreenClipped() = 0;
  // True when the terminal shows every cell up to (bottom, right), 1-based,
  // or there is no terminal at all.
  virtual bool ShowsUpTo(int bottom, int right) = 0;

  // --- Keyboard
  // False when no key can ever come (headless: no terminal).
  virtual bool HasKeyboard() = 0;
  // The next key without waiting: its code, -1 when none. Extended keys come
  // as 0 followed by the scan code (F1: 0, 59).
  virtual int ReadKey() = 0;

  // --- Plain console output (the transfer program's progress lines).
  // True when standard output is a terminal.
  virtual bool ConsoleIsTerminal() = 0;
  // Writes all of text; gives up when a terminating signal arrives meanwhile.
  virtual void ConsoleWrite(const std::string& text) = 0;
  // Writes what the console takes now without waiting (a stopped terminal
  // takes nothing); returns the bytes taken.
  virtual int64_t ConsoleWriteSome(const std::string& text) = 0;
  // The width of the terminal on standard output as it is now, in columns;
  // 0 when there is none or it tells none.
  virtual int ConsoleColumns() = 0;

  // --- Notices
  // A line for the user outside the screen (a setting that looks wrong): said
  // on standard error once: at once when nothing is drawn, when
  // ShowNoticesNow lets it be read, or else after the terminal is given back,
  // where it stays readable.
  virtual void Notice(const std::string& text) = 0;
  // Lets the notices said so far be read now: on a terminal the screen steps
  // aside, they are shown and stay for about two seconds. Without a terminal
  // they were said at once and this does nothing.
  virtual void ShowNoticesNow() = 0;
};

// The console of this program run.
Console& TheConsole();

}  // namespace vorn
