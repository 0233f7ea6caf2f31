// The terminal: mirrors screen memory with ncursesw and reads keys.
//
// The page of 25 x 80 cells is the one truth; the terminal only ever gets the
// cells that differ from what it already shows, so an idle status screen with
// a running clock costs a few bytes a second. Keys come back as the PC
// keyboard gives them: ESC 27, Enter 13, F1 as 0 then 59.
//
// Headless (standard input or output not a terminal, VORN_DISPLAY=none, or a
// terminal type curses does not know): nothing is drawn and no key ever comes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace vorn {

// --- Pure pieces, used by the presenter and tested on their own.

// The character the PC shows for a code page 437 byte (NUL as a blank).
char32_t Cp437ToUnicode(uint8_t c);
// The code page 437 byte of a typed character, -1 when it has none.
int UnicodeToCp437(char32_t u);

// What the terminal can do with colours.
enum class ColourDepth { kNone, k8, k16 };

// How a PC attribute byte (bits 0-3 foreground, 4-6 background, 7 blink) is
// shown on a terminal of a given colour depth.
struct CellLook {
  int pair = 0;          // curses colour pair; 0 = the terminal's own colours
  bool bold = false;     // bright foreground where there are no bright colours
  bool reverse = false;  // no colours at all: a coloured background shown inverse
  bool blink = false;
  bool operator==(const CellLook&) const = default;
};
CellLook LookOf(uint8_t attribute, ColourDepth depth);
// The colour pair that shows foreground fg (0-15) on background bg (0-7).
int ColourPair(int fg, int bg, ColourDepth depth);
// The curses colour number of a PC colour (0-15; 8-15 only on 16 colours).
int CursesColour(int pc_colour);

// A key as the PC keyboard gives it: a character code 1-255, or an extended
// key (0 followed by its scan code) as kExtendedKeyBase + scan code.
constexpr int kExtendedKeyBase = 0x100;
constexpr int kNoKey = -1;

// The key of a curses key code (KEY_F(1), KEY_UP, ...), kNoKey when it has none.
int KeyOfCursesCode(int curses_code);
// The key of a typed character (control codes as themselves, DEL as
// backspace, others through code page 437), kNoKey when it has none.
int KeyOfCharacter(char32_t ch);

// What the bytes after an ESC say.
enum class EscapeState {
  kIncomplete,   // could still become a known sequence: read more
  kKey,          // a key sequence of `length` bytes: `key`
  kUnknown,      // a whole sequence of `length` bytes that means nothing here
  kNotSequence,  // ESC was a key on its own, the bytes are keys of their own
};
struct EscapeMatch {
  EscapeState state = EscapeState::kIncomplete;
  int key = kNoKey;
  size_t length = 0;
};
// Decodes the raw sequences terminals send for function, cursor and editing
// keys when curses did not know them (xterm "OP", vt220 "[11~", linux "[[A").
EscapeMatch MatchEscape(std::string_view after_esc);

// --- The presenter and keyboard.

class Terminal {
 public:
  // Takes over the terminal on standard input and output when there is one.
  // Returns false when headless.
  bool Start();
  // The same on the given descriptors (a pseudo-terminal in tests); term_type
  // nullptr means $TERM.
  bool StartOn(int in_fd, int out_fd, const char* term_type);
  // Gives the terminal back exactly as it was. Safe to call more than once.
  void Stop();
  // Hands the terminal to a child program in its normal mode, and takes it
  // back with a full redraw.
  void Suspend();
  void Resume();
  bool Active() const { return active_; }
  // Why a terminal that is there could not be taken (an unknown terminal
  // type); empty when it was taken or there is none.
  const std::string& Problem() const { return problem_; }
  // Draws the cells that differ from what the terminal already shows.
  void Present(const uint8_t* page);
  void SetCursorVisible(bool visible);
  void SetCursorPosition(int row, int col);  // 1-based
  // True while the terminal is smaller than the page.
  bool Clipped() const { return clipped_; }
  // The terminal's size as last measured.
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // True when the terminal was ever smaller than the page during the run.
  bool WasClipped() const { return was_clipped_; }
  // The descriptor to poll for keys, -1 when there is none to poll.
  int InputDescriptor() const;
  // The terminal's input has hung up: stop looking at it.
  void InputGone() { input_gone_ = true; }
  // True when a key waits, also one curses or this presenter already holds.
  bool KeyWaiting();
  // The next key (F1 as 0 then 59), -1 when none. Never waits.
  int ReadKey();
  // The window size has changed: take the new size and redraw everything.
  void Resized();

 private:
  void TakeInput(int result, uint32_t ch);
  void ReadEscapeSequence();
  void PushEscapeAndRest(std::string_view rest);
  void PushCharacters(std::string_view bytes);
  void PushKey(int key);
  void MeasureSize();
  void RedrawAll();
  void ApplyCursor();
  void Flush();

  bool active_ = false;
  bool suspended_ = false;
  bool input_gone_ = false;
  bool clipped_ = false;
  bool was_clipped_ = false;
  bool cursor_visible_ = true;
  int cursor_row_ = 0, cursor_col_ = 0;  // 0-based
  int rows_ = 0, cols_ = 0;              // the terminal's size
  ColourDepth depth_ = ColourDepth::kNone;
  void* screen_ = nullptr;  // the curses SCREEN
  void* out_ = nullptr;     // FILE* the screen writes
  void* in_ = nullptr;      // FILE* the keys come from
  int out_fd_ = -1;
  const uint8_t* page_ = nullptr;  // the page last presented, for redraws
  bool shown_valid_ = false;
  std::array<uint8_t, kScreenBytes> shown_{};  // what the terminal shows
  std::array<char32_t, 256> glyph_{};          // what each byte is drawn as
  std::deque<int> pending_;                    // DOS key codes not yet read
  std::string problem_;
};

}  // namespace vorn
