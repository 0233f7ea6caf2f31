#include "platform/terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace vorn {

namespace {

// Code page 437 as the PC shows it: the control codes as their glyphs, the
// box-drawing set, shades and half blocks.
constexpr char32_t kCp437[256] = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~',
    U'\u2302',
    // 128-159
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 160-175
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 176-223: shades, box drawing, blocks
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 224-255
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};
static_assert(kCp437[127] == U'\u2302' && kCp437[176] == U'\u2591' && kCp437[255] == U'\u00A0',
              "the code page table has all 256 entries in order");

// Drawn where the terminal cannot show a character in one cell.
constexpr char32_t kUnshowable = U'?';

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// the ANSI order curses numbers its colours in.
constexpr int kAnsiOfPc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
constexpr int kPcForegrounds = 16;
constexpr int kPcBackgrounds = 8;
constexpr int kBrightBit = 8;

// PC scan codes.
// kScanF1 (host.h): F1-F10 are 59-68
constexpr int kScanF11 = 133;
constexpr int kScanF12 = 134;
constexpr int kScanShiftF1 = 84;  // shift-F1 to shift-F10: 84-93
constexpr int kScanHome = 71, kScanUp = 72, kScanPageUp = 73, kScanLeft = 75;
constexpr int kScanRight = 77, kScanEnd = 79, kScanDown = 80, kScanPageDown = 81;
constexpr int kScanInsert = 82, kScanDelete = 83, kScanShiftTab = 15;

constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kDel = 127;

// How long the bytes of one key sequence may lie apart; a lone ESC is
// recognised after this.
constexpr int kEscDelayMs = 25;
// Longest sequence looked at; longer ones are dropped as noise.
constexpr size_t kMaxSequence = 16;

constexpr int Ext(int scan) { return kExtendedKeyBase + scan; }

struct CursesKey {
  int code;
  int key;
};
const CursesKey kCursesKeys[] = {
    {KEY_UP, Ext(kScanUp)},         {KEY_DOWN, Ext(kScanDown)},
    {KEY_LEFT, Ext(kScanLeft)},     {KEY_RIGHT, Ext(kScanRight)},
    {KEY_HOME, Ext(kScanHome)},     {KEY_END, Ext(kScanEnd)},
    {KEY_PPAGE, Ext(kScanPageUp)},  {KEY_NPAGE, Ext(kScanPageDown)},
    {KEY_IC, Ext(kScanInsert)},     {KEY_DC, Ext(kScanDelete)},
    {KEY_BTAB, Ext(kScanShiftTab)}, {KEY_ENTER, kEnter},
    {KEY_BACKSPACE, kBackspace},
};

// Raw sequences after ESC, as xterm, vt220, rxvt and the linux console send them.
struct RawKey {
  std::string_view sequence;
  int key;
};
const RawKey kRawKeys[] = {
    {"OP", Ext(kScanF1)},      {"OQ", Ext(kScanF1 + 1)},  {"OR", Ext(kScanF1 + 2)},
    {"OS", Ext(kScanF1 + 3)},  {"[11~", Ext(kScanF1)},    {"[12~", Ext(kScanF1 + 1)},
    {"[13~", Ext(kScanF1 + 2)}, {"[14~", Ext(kScanF1 + 3)}, {"[15~", Ext(kScanF1 + 4)},
    {"[17~", Ext(kScanF1 + 5)}, {"[18~", Ext(kScanF1 + 6)}, {"[19~", Ext(kScanF1 + 7)},
    {"[20~", Ext(kScanF1 + 8)}, {"[21~", Ext(kScanF1 + 9)}, {"[23~", Ext(kScanF11)},
    {"[24~", Ext(kScanF12)},   {"[[A", Ext(kScanF1)},     {"[[B", Ext(kScanF1 + 1)},
    {"[[C", Ext(kScanF1 + 2)}, {"[[D", Ext(kScanF1 + 3)}, {"[[E", Ext(kScanF1 + 4)},
    {"[A", Ext(kScanUp)},      {"[B", Ext(kScanDown)},    {"[C", Ext(kScanRight)},
    {"[D", Ext(kScanLeft)},    {"OA", Ext(kScanUp)},      {"OB", Ext(kScanDown)},
    {"OC", Ext(kScanRight)},   {"OD", Ext(kScanLeft)},    {"[H", Ext(kScanHome)},
    {"OH", Ext(kScanHome)},    {"[1~", Ext(kScanHome)},   {"[7~", Ext(kScanHome)},
    {"[F", Ext(kScanEnd)},     {"OF", Ext(kScanEnd)},     {"[4~", Ext(kScanEnd)},
    {"[8~", Ext(kScanEnd)},    {"[2~", Ext(kScanInsert)}, {"[3~", Ext(kScanDelete)},
    {"[5~", Ext(kScanPageUp)}, {"[6~", Ext(kScanPageDown)}, {"[Z", Ext(kScanShiftTab)},
    {"OM", kEnter},
};

int KeyOfRawSequence(std::string_view sequence) {
  for (const RawKey& k : kRawKeys)
    if (k.sequence == sequence) return k.key;
  return kNoKey;
}

// A whole sequence of n bytes: a key when known, else noise to drop.
EscapeMatch Whole(std::string_view after_esc, size_t n) {
  int key = KeyOfRawSequence(after_esc.substr(0, n));
  return {key == kNoKey ? EscapeState::kUnknown : EscapeState::kKey, key, n};
}

// CSI: "[", parameter bytes 0x30-0x3F, intermediates 0x20-0x2F, a final byte 0x40-0x7E.
EscapeMatch MatchControlSequence(std::string_view s) {
  for (size_t i = 1; i < s.size() && i < kMaxSequence; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x40 && c <= 0x7E) return Whole(s, i + 1);
    if (c < 0x20 || c > 0x3F) return {EscapeState::kUnknown, kNoKey, i};
  }
  if (s.size() >= kMaxSequence) return {EscapeState::kUnknown, kNoKey, s.size()};
  return {};
}

SCREEN* CursesScreen(void* p) { return static_cast<SCREEN*>(p); }
FILE* File(void* p) { return static_cast<FILE*>(p); }

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The terminal is shown Unicode: take the user's character set when it is
// UTF-8, else a UTF-8 one the system has. Only the character type is touched.
void ChooseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (LocaleIsUtf8()) return;
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && LocaleIsUtf8()) return;
  }
}

bool DisplayWanted() {
  const char* display = std::getenv("VORN_DISPLAY");
  return display == nullptr || std::strcmp(display, "none") != 0;
}

ColourDepth DepthOfTerminal() {
  if (!has_colors() || start_color() == ERR) return ColourDepth::kNone;
  if (COLORS >= kPcForegrounds && COLOR_PAIRS >= kPcForegrounds * kPcBackgrounds)
    return ColourDepth::k16;
  if (COLORS >= kPcBackgrounds && COLOR_PAIRS >= kPcBackgrounds * kPcBackgrounds)
    return ColourDepth::k8;
  return ColourDepth::kNone;
}

void InitColourPairs(ColourDepth depth) {
  if (depth == ColourDepth::kNone) return;
  assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  int foregrounds = depth == ColourDepth::k16 ? kPcForegrounds : kPcBackgrounds;
  for (int bg = 0; bg < kPcBackgrounds; ++bg)
    for (int fg = 0; fg < foregrounds; ++fg) {
      int pair = ColourPair(fg, bg, depth);
      if (pair != 0)
        init_pair(static_cast<short>(pair), static_cast<short>(CursesColour(fg)),
                  static_cast<short>(CursesColour(bg)));
    }
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t c) { return kCp437[c]; }

int UnicodeToCp437(char32_t u) {
  if (u == U'\0') return 0;
  for (int c = 1; c < 256; ++c)
    if (kCp437[c] == u) return c;
  return -1;
}

int CursesColour(int pc_colour) {
  return kAnsiOfPc[pc_colour & 7] + ((pc_colour & kBrightBit) != 0 ? 8 : 0);
}

// Pair 0 is the terminal's own colours, set to grey on black at the start:
// the plain PC attribute 7 takes it, so 8 colours fit the 64 pairs of xterm.
int ColourPair(int fg, int bg, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::k16: return (bg * kPcForegrounds + fg) ^ kPlainAttr;
    case ColourDepth::k8: return (bg * kPcBackgrounds + (fg & 7)) ^ kPlainAttr;
    case ColourDepth::kNone: break;
  }
  return 0;
}

CellLook LookOf(uint8_t attribute, ColourDepth depth) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  CellLook look;
  look.blink = (attribute & 0x80) != 0;
  look.pair = ColourPair(fg, bg, depth);
  look.bold = depth != ColourDepth::k16 && (fg & kBrightBit) != 0;
  look.reverse = depth == ColourDepth::kNone && bg != 0;
  return look;
}

int KeyOfCursesCode(int code) {
  for (int n = 1; n <= 10; ++n) {
    if (code == KEY_F(n)) return Ext(kScanF1 + n - 1);
    if (code == KEY_F(12 + n)) return Ext(kScanShiftF1 + n - 1);  // shift-F1..F10 on xterm
  }
  if (code == KEY_F(11)) return Ext(kScanF11);
  if (code == KEY_F(12)) return Ext(kScanF12);
  for (const CursesKey& k : kCursesKeys)
    if (k.code == code) return k.key;
  return kNoKey;
}

int KeyOfCharacter(char32_t ch) {
  if (ch == kDel) return kBackspace;
  if (ch < 0x80) return ch == 0 ? kNoKey : static_cast<int>(ch);
  int c = UnicodeToCp437(ch);
  return c > 0 ? c : kNoKey;
}

EscapeMatch MatchEscape(std::string_view s) {
  if (s.empty()) return {};
  if (s[0] == 'O') return s.size() < 2 ? EscapeMatch{} : Whole(s, 2);
  if (s[0] != '[') return {EscapeState::kNotSequence, kNoKey, 0};
  if (s.size() < 2) return {};
  if (s[1] == '[') return s.size() < 3 ? EscapeMatch{} : Whole(s, 3);  // the linux console
  return MatchControlSequence(s);
}

// --- The presenter

bool Terminal::Start() { return StartOn(STDIN_FILENO, STDOUT_FILENO, nullptr); }

bool Terminal::StartOn(int in_fd, int out_fd, const char* term_type) {
  if (active_) return true;
  if (!DisplayWanted() || ::isatty(in_fd) != 1 || ::isatty(out_fd) != 1) return false;
  ChooseUtf8Locale();
  // Our own streams on copies of the descriptors: closing them leaves the
  // caller's descriptors open.
  int in_copy = ::dup(in_fd);
  int out_copy = ::dup(out_fd);
  FILE* in = in_copy >= 0 ? ::fdopen(in_copy, "r") : nullptr;
  FILE* out = out_copy >= 0 ? ::fdopen(out_copy, "w") : nullptr;
  SCREEN* screen = in != nullptr && out != nullptr ? newterm(term_type, out, in) : nullptr;
  if (screen == nullptr) {
    const char* type = term_type != nullptr ? term_type : std::getenv("TERM");
    problem_ = std::string("cannot use the terminal type \"") + (type != nullptr ? type : "") + "\"";
    if (in != nullptr) std::fclose(in);
    else if (in_copy >= 0) ::close(in_copy);
    if (out != nullptr) std::fclose(out);
    else if (out_copy >= 0) ::close(out_copy);
    return false;
  }
  screen_ = screen;
  in_ = in;
  out_ = out;
  out_fd_ = out_copy;
  active_ = true;
  problem_.clear();
  suspended_ = false;
  input_gone_ = false;
  pending_.clear();

  // Keys one at a time and without waiting; Ctrl-C stays a signal, so it ends
  // the program in order. Enter comes as CR, as on the PC.
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  scrollok(stdscr, FALSE);
  depth_ = DepthOfTerminal();
  InitColourPairs(depth_);
  for (int c = 0; c < 256; ++c) {
    char32_t u = kCp437[c];
    glyph_[c] = ::wcwidth(static_cast<wchar_t>(u)) == 1 ? u : kUnshowable;
  }
  MeasureSize();
  ApplyCursor();
  RedrawAll();
  return true;
}

void Terminal::Stop() {
  if (!active_) return;
  if (!suspended_) {
    curs_set(1);
    endwin();
  }
  delscreen(CursesScreen(screen_));
  std::fclose(File(out_));
  std::fclose(File(in_));
  screen_ = out_ = in_ = nullptr;
  out_fd_ = -1;
  active_ = false;
  suspended_ = false;
  page_ = nullptr;
  shown_valid_ = false;
  pending_.clear();
}

void Terminal::Suspend() {
  if (!active_ || suspended_) return;
  def_prog_mode();
  curs_set(1);
  endwin();
  suspended_ = true;
}

void Terminal::Resume() {
  if (!active_ || !suspended_) return;
  suspended_ = false;
  reset_prog_mode();
  // The child may have left anything on the terminal, and it may have changed size.
  MeasureSize();
  ApplyCursor();
  RedrawAll();
}

void Terminal::MeasureSize() {
  struct winsize ws {};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != LINES || ws.ws_col != COLS))
    resize_term(ws.ws_row, ws.ws_col);
  rows_ = LINES;
  cols_ = COLS;
  clipped_ = rows_ < kScreenRows || cols_ < kScreenCols;
  was_clipped_ = was_clipped_ || clipped_;
}

void Terminal::Resized() {
  if (!active_ || suspended_) return;  // Resume measures again
  MeasureSize();
  RedrawAll();
}

// Forgets what the terminal shows and draws the whole page again.
void Terminal::RedrawAll() {
  shown_valid_ = false;
  werase(stdscr);
  clearok(curscr, TRUE);
  if (page_ != nullptr) Present(page_);
  else Flush();
}

void Terminal::Present(const uint8_t* page) {
  if (!active_ || suspended_ || page == nullptr) return;
  page_ = page;
  int rows = std::min(rows_, kScreenRows);
  int cols = std::min(cols_, kScreenCols);
  bool changed = !shown_valid_;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      int i = (r * kScreenCols + c) * 2;
      if (shown_valid_ && shown_[i] == page[i] && shown_[i + 1] == page[i + 1]) continue;
      shown_[i] = page[i];
      shown_[i + 1] = page[i + 1];
      CellLook look = LookOf(page[i + 1], depth_);
      attr_t attrs = (look.bold ? A_BOLD : 0) | (look.blink ? A_BLINK : 0) |
                     (look.reverse ? A_REVERSE : 0);
      wchar_t text[2] = {static_cast<wchar_t>(glyph_[page[i]]), L'\0'};
      cchar_t cell;
      setcchar(&cell, text, attrs, static_cast<short>(look.pair), nullptr);
      // The last cell of the terminal reports an error for the cursor that
      // cannot advance; the cell itself is written.
      mvwadd_wch(stdscr, r, c, &cell);
      changed = true;
    }
  }
  shown_valid_ = true;
  if (changed) Flush();
}

void Terminal::Flush() {
  if (cursor_visible_)
    wmove(stdscr, std::min(cursor_row_, rows_ - 1), std::min(cursor_col_, cols_ - 1));
  wnoutrefresh(stdscr);
  doupdate();
}

// A hidden cursor is left where the drawing ends: moving it back costs bytes.
void Terminal::ApplyCursor() {
  curs_set(cursor_visible_ ? 1 : 0);
  leaveok(stdscr, cursor_visible_ ? FALSE : TRUE);
}

void Terminal::SetCursorVisible(bool visible) {
  cursor_visible_ = visible;
  if (!active_ || suspended_) return;
  ApplyCursor();
  Flush();
}

void Terminal::SetCursorPosition(int row, int col) {
  cursor_row_ = std::clamp(row, 1, kScreenRows) - 1;
  cursor_col_ = std::clamp(col, 1, kScreenCols) - 1;
  if (!active_ || suspended_ || !cursor_visible_) return;
  Flush();
}

// --- The keyboard

int Terminal::InputDescriptor() const {
  if (!active_ || suspended_ || input_gone_) return -1;
  return ::fileno(File(in_));
}

void Terminal::PushKey(int key) {
  if (key == kNoKey) return;
  if (key >= kExtendedKeyBase) {
    pending_.push_back(kKeyExtended);
    pending_.push_back(key - kExtendedKeyBase);
  } else {
    pending_.push_back(key);
  }
}

// One result of wget_wch: a character, a curses key code, or nothing.
void Terminal::TakeInput(int result, uint32_t ch) {
  if (result == KEY_CODE_YES) {
    if (ch == KEY_RESIZE) Resized();
    else PushKey(KeyOfCursesCode(static_cast<int>(ch)));
  } else if (result == OK) {
    if (ch == kKeyEscape) ReadEscapeSequence();
    else PushKey(KeyOfCharacter(ch));
  }
}

// An ESC that began no sequence: the ESC key, then the bytes as keys.
void Terminal::PushEscapeAndRest(std::string_view rest) {
  PushKey(kKeyEscape);
  PushCharacters(rest);
}

void Terminal::PushCharacters(std::string_view bytes) {
  for (char c : bytes) PushKey(KeyOfCharacter(static_cast<unsigned char>(c)));
}

// After an ESC: the rest of a key sequence curses did not know, or nothing
// (a lone ESC), or keys of their own.
void Terminal::ReadEscapeSequence() {
  std::string tail;
  wtimeout(stdscr, kEscDelayMs);
  for (;;) {
    EscapeMatch m = MatchEscape(tail);
    if (m.state == EscapeState::kKey || m.state == EscapeState::kUnknown) {
      PushKey(m.key);
      PushCharacters(std::string_view(tail).substr(m.length));
      break;
    }
    if (m.state == EscapeState::kNotSequence) {
      PushEscapeAndRest(tail);
      break;
    }
    wint_t ch = 0;
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) {  // nothing more came in time
      PushEscapeAndRest(tail);
      break;
    }
    if (r == KEY_CODE_YES || ch >= 0x80 || ch == kKeyEscape) {  // another key, not part of this one
      PushEscapeAndRest(tail);
      TakeInput(r, ch);
      break;
    }
    tail.push_back(static_cast<char>(ch));
  }
  nodelay(stdscr, TRUE);
}

bool Terminal::KeyWaiting() {
  if (!pending_.empty()) return true;
  if (InputDescriptor() < 0) return false;
  // Whatever the terminal has sent is taken in now, so keys curses has
  // already read ahead count as waiting.
  for (;;) {
    wint_t ch = 0;
    int r = wget_wch(stdscr, &ch);
    if (r == ERR) break;
    TakeInput(r, ch);
    if (!pending_.empty()) break;
  }
  return !pending_.empty();
}

int Terminal::ReadKey() {
  if (!KeyWaiting()) return kNoKey;
  int key = pending_.front();
  pending_.pop_front();
  return key;
}

}  // namespace vorn
