/*
 * Checks the text terminal in two halves. The first calls the plain conversions: code page bytes
 * to characters and back, attribute bytes to looks and colour pairs, and curses codes, characters
 * and escape sequences to PC keys. The second runs a Terminal on the slave of a pseudo-terminal
 * while the test types and reads at the other end. A page goes in as character and attribute bytes
 * and comes out as UTF-8 and control sequences; typed bytes come back through ReadKey. Start takes
 * the terminal over, Suspend and Resume lend it out for a while, and Stop gives it back.
 */
#include "platform/terminal.h"

#include <curses.h>  // the KEY_ codes only
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/ptypair.h"

namespace vorn {
namespace {

// --- Code page 437

TEST(Cp437, ShowsTheCharactersOfThePc) {
  // Codes below 0x20 are pictures here, not control characters: 0x10 is a triangle. Byte 0 shows
  // as a blank.
  struct Case {
    uint8_t code;
    char32_t shown;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x10, U'\u25BA'}, {0x11, U'\u25C4'},
      {0x1E, U'\u25B2'}, {0x1F, U'\u25BC'}, {'A', U'A'},       {'~', U'~'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0xA8, U'\u00BF'},
      {0xB0, U'\u2591'}, {0xB1, U'\u2592'}, {0xB2, U'\u2593'}, {0xB3, U'\u2502'},
      {0xBA, U'\u2551'}, {0xB7, U'\u2556'}, {0xBD, U'\u255C'}, {0xC4, U'\u2500'},
      {0xC7, U'\u255F'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xD0, U'\u2568'},
      {0xD2, U'\u2565'}, {0xD3, U'\u2559'}, {0xD6, U'\u2553'}, {0xDA, U'\u250C'},
      {0xDB, U'\u2588'}, {0xDC, U'\u2584'}, {0xDD, U'\u258C'}, {0xDE, U'\u2590'},
      {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xF8, U'\u00B0'},
      {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cp437ToUnicode(c.code), c.shown) << "byte " << int(c.code);
}

TEST(Cp437, EveryByteHasItsOwnCharacterAndTypingItGivesTheByteBack) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shows as a space, just as 0x20 does; it would count as a repeat,
  // and a space can turn back into only one byte.
  for (int c = 1; c < 256; ++c) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(c));
    EXPECT_TRUE(seen.insert(u).second) << "byte " << c << " repeats a character";
    EXPECT_EQ(UnicodeToCp437(u), c);
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);  // the euro sign is not in the code page
}

// --- Attributes

TEST(AttributeLook, MapsForegroundBackgroundAndBlink) {
  // The low four bits of an attribute are the foreground, the next three the background and bit 7
  // the blink. 0x1E is therefore foreground 14 on background 1. With 8 colours, 14 becomes 6 plus
  // bold. The flags after the pair are bold, inverse and blink, in that order.
  struct Case {
    uint8_t attr;
    ColourDepth depth;
    CellLook look;
  } cases[] = {
      // grey on black: the pair of fg 7 on bg 0
      {0x07, ColourDepth::k16, {ColourPair(7, 0, ColourDepth::k16), false, false, false}},
      // yellow on blue: bright from the palette on 16 colours, bold on 8
      {0x1E, ColourDepth::k16, {ColourPair(14, 1, ColourDepth::k16), false, false, false}},
      {0x1E, ColourDepth::k8, {ColourPair(6, 1, ColourDepth::k8), true, false, false}},
      // black on cyan
      {0x30, ColourDepth::k8, {ColourPair(0, 3, ColourDepth::k8), false, false, false}},
      // bit 7 blinks
      {0x8F, ColourDepth::k16, {ColourPair(15, 0, ColourDepth::k16), false, false, true}},
      {0xCE, ColourDepth::k8, {ColourPair(6, 4, ColourDepth::k8), true, false, true}},
      // no colours: a background shows inverse, a bright foreground bold
      {0x70, ColourDepth::kNone, {0, false, true, false}},
      {0x0F, ColourDepth::kNone, {0, true, false, false}},
      {0x07, ColourDepth::kNone, {0, false, false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(LookOf(c.attr, c.depth), c.look) << "attr " << int(c.attr);
}

TEST(AttributeLook, EachColourCombinationHasItsOwnPairWithinTheTerminalsPairs) {
  struct Depth {
    ColourDepth depth;
    int foregrounds;
  } depths[] = {{ColourDepth::k16, 16}, {ColourDepth::k8, 8}};
  for (const Depth& d : depths) {
    std::set<int> pairs;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < d.foregrounds; ++fg) {
        // The pairs must be distinct and also stay in range, 128 for 16 foregrounds and 64 for 8,
        // so together the two checks leave no number unused.
        int pair = ColourPair(fg, bg, d.depth);
        EXPECT_GE(pair, 0);
        EXPECT_LT(pair, d.foregrounds * 8);  // xterm has 64 pairs for its 8 colours
        pairs.insert(pair);
      }
    EXPECT_EQ(pairs.size(), static_cast<size_t>(d.foregrounds * 8));
    // Curses reserves pair 0 for the terminal's default colours, so the one combination that may
    // land on it is the normal text colour.
    EXPECT_EQ(ColourPair(7, 0, d.depth), 0);  // plain grey on black: the terminal's own pair
  }
}

TEST(AttributeLook, PcColoursBecomeTheirAnsiNumbers) {
  // The PC has blue in bit 0 and red in bit 2, ANSI the other way round, so 1 and 4 change places,
  // as do 3 and 6, while 0, 2 and 7 stay. Bright colours keep their 8: 14 is 8 + 6 and becomes 8 +
  // 3.
  struct Case {
    int pc, curses;
  } cases[] = {{0, COLOR_BLACK}, {1, COLOR_BLUE},  {2, COLOR_GREEN}, {3, COLOR_CYAN},
               {4, COLOR_RED},   {6, COLOR_YELLOW}, {7, COLOR_WHITE}, {8, 8 + COLOR_BLACK},
               {9, 8 + COLOR_BLUE}, {14, 8 + COLOR_YELLOW}, {15, 8 + COLOR_WHITE}};
  for (const Case& c : cases) EXPECT_EQ(CursesColour(c.pc), c.curses) << "colour " << c.pc;
}

// --- Keys

constexpr int Ext(int scan) { return kExtendedKeyBase + scan; }

TEST(Keys, CursesKeyCodesBecomePcKeys) {
  // A key without a character is kExtendedKeyBase plus its scan code. The codes do not run on by
  // number: F10 is 68 but F11 is 133, and KEY_F(13) goes to 84, the PC's code for shifted F1.
  struct Case {
    int code, key;
  } cases[] = {
      {KEY_F(1), Ext(59)},  {KEY_F(10), Ext(68)}, {KEY_F(11), Ext(133)}, {KEY_F(12), Ext(134)},
      {KEY_F(13), Ext(84)}, {KEY_UP, Ext(72)},    {KEY_DOWN, Ext(80)},   {KEY_LEFT, Ext(75)},
      {KEY_RIGHT, Ext(77)}, {KEY_HOME, Ext(71)},  {KEY_END, Ext(79)},    {KEY_PPAGE, Ext(73)},
      {KEY_NPAGE, Ext(81)}, {KEY_IC, Ext(82)},    {KEY_DC, Ext(83)},     {KEY_ENTER, 13},
      {KEY_BACKSPACE, 8},   {KEY_MOUSE, kNoKey},  {KEY_RESIZE, kNoKey},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyOfCursesCode(c.code), c.key) << "code " << c.code;
}

TEST(Keys, TypedCharactersBecomePcCodes) {
  // Characters beyond ASCII take their code page byte, so e acute is 130. DEL becomes backspace,
  // 8. A character without a byte there gives kNoKey, and so does NUL, since 0 announces an
  // extended key when keys are read.
  struct Case {
    char32_t ch;
    int key;
  } cases[] = {{U'a', 'a'},      {U'Z', 'Z'},      {U'\r', 13},      {U'\t', 9},
               {U'\x7F', 8},     {U'\x03', 3},     {U'\u00E9', 130}, {U'\u00C7', 128},
               {U'\u20AC', kNoKey}, {U'\0', kNoKey}};
  for (const Case& c : cases) EXPECT_EQ(KeyOfCharacter(c.ch), c.key) << "char " << int(c.ch);
}

TEST(Keys, SequencesAfterEscape) {
  // The text is what follows the ESC, and length is how much of it to swallow. Incomplete and
  // not-a-sequence both swallow nothing: the first waits for more bytes, the second leaves them to
  // be read as keys of their own. In the broken-off case length 2 covers "[1" and leaves the CR.
  // The long run of digits shows that a sequence without an end is given up rather than awaited
  // for ever.
  struct Case {
    const char* after_esc;
    EscapeState state;
    int key;
    size_t length;
  } cases[] = {
      {"", EscapeState::kIncomplete, kNoKey, 0},
      {"O", EscapeState::kIncomplete, kNoKey, 0},
      {"OP", EscapeState::kKey, Ext(59), 2},       // xterm F1
      {"OS", EscapeState::kKey, Ext(62), 2},       // xterm F4
      {"[", EscapeState::kIncomplete, kNoKey, 0},
      {"[1", EscapeState::kIncomplete, kNoKey, 0},
      {"[11", EscapeState::kIncomplete, kNoKey, 0},
      {"[11~", EscapeState::kKey, Ext(59), 4},     // vt220, rxvt F1
      {"[21~", EscapeState::kKey, Ext(68), 4},     // F10
      {"[[", EscapeState::kIncomplete, kNoKey, 0},
      {"[[A", EscapeState::kKey, Ext(59), 3},      // linux console F1
      {"[A", EscapeState::kKey, Ext(72), 2},
      {"OM", EscapeState::kKey, 13, 2},            // keypad Enter
      {"[1;5A", EscapeState::kUnknown, kNoKey, 5}, // ctrl-up: swallowed whole
      {"[99~", EscapeState::kUnknown, kNoKey, 4},
      {"[1\r", EscapeState::kUnknown, kNoKey, 2},  // broken off: the CR is a key again
      {"[111111111111111", EscapeState::kUnknown, kNoKey, 16},
      {"x", EscapeState::kNotSequence, kNoKey, 0}, // ESC, then x
      {"\r", EscapeState::kNotSequence, kNoKey, 0},
  };
  for (const Case& c : cases) {
    EscapeMatch m = MatchEscape(c.after_esc);
    EXPECT_EQ(m.state, c.state) << c.after_esc;
    EXPECT_EQ(m.key, c.key) << c.after_esc;
    EXPECT_EQ(m.length, c.length) << c.after_esc;
  }
}

// --- The presenter on a real pseudo-terminal

// A page of blanks in grey on black, with text where asked.
struct Page {
  // Each cell is two bytes, the character and then its attribute.
  uint8_t cells[kScreenBytes];
  Page() {
    for (int i = 0; i < kScreenBytes; i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 7;
    }
  }
  // Row and column count from 1. On an 80-column screen row 6, column 70 is byte (5 * 80 + 69) * 2
  // = 938. The text is not clipped: past the end of a row it runs on into the next, so it has to
  // end within the page.
  void Put(int row, int col, const std::string& text, uint8_t attr) {
    for (size_t k = 0; k < text.size(); ++k) {
      int i = ((row - 1) * kScreenCols + col - 1 + static_cast<int>(k)) * 2;
      cells[i] = static_cast<uint8_t>(text[k]);
      cells[i + 1] = attr;
    }
  }
};

// Members are destroyed in reverse order, so the terminal goes before the pair whose slave it
// uses.
class TerminalOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ::unsetenv("VORN_DISPLAY");
    // Saved before Start, as the reference for what Stop and Suspend must bring back.
    ASSERT_EQ(::tcgetattr(pty_.slave(), &before_), 0);
  }
  // Also runs after tests that stopped the terminal themselves or never got it started, so Stop
  // has to bear both.
  void TearDown() override { terminal_.Stop(); }
  bool Start() { return terminal_.StartOn(pty_.slave(), pty_.slave(), "xterm"); }
  // The keys that come within a second, until none is left.
  std::vector<int> KeysTyped(const std::string& bytes) {
    pty_.Type(bytes);
    std::vector<int> keys;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Ends at the first key, so a quick answer costs little and only a missing one takes the full
    // second.
    while (keys.empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (int k; (k = terminal_.ReadKey()) != kNoKey;) keys.push_back(k);
    }
    // Gives late bytes time to arrive, so that a surplus key shows up in this result and not in
    // that of the next case.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (int k; (k = terminal_.ReadKey()) != kNoKey;) keys.push_back(k);
    return keys;
  }

  test::PtyPair pty_;
  Terminal terminal_;
  struct termios before_ {};
};

TEST_F(TerminalOnPty, DrawsThePageAndThenOnlyWhatChanged) {
  ASSERT_TRUE(Start());
  terminal_.SetCursorVisible(false);  // as the programs run
  Page page;
  page.Put(1, 1, "\xC9\xCD\xBB Vorn", 0x1E);
  terminal_.Present(page.cells);
  // Taking the output also empties it, so the checks below see only what later calls send.
  std::string first = pty_.TakeOutput();
  EXPECT_NE(first.find("\u2554\u2550\u2557 Vorn"), std::string::npos);

  terminal_.Present(page.cells);  // nothing changed: nothing sent
  EXPECT_EQ(pty_.TakeOutput(), "");

  page.Put(6, 70, "5", 0x30);  // one digit of a clock
  terminal_.Present(page.cells);
  std::string update = pty_.TakeOutput();
  EXPECT_NE(update.find('5'), std::string::npos);
  // Where it goes, its colours, the digit, and the attributes put back to normal.
  EXPECT_LT(update.size(), 50u) << update;
}

TEST_F(TerminalOnPty, StopGivesTheTerminalBackExactlyAndASecondStopIsHarmless) {
  ASSERT_TRUE(Start());
  struct termios during {};
  ::tcgetattr(pty_.slave(), &during);
  // Without this the comparison after Stop would pass even if Start had changed nothing.
  EXPECT_FALSE(test::SameSettings(before_, during));  // it did take the terminal
  terminal_.SetCursorVisible(false);
  terminal_.Stop();
  terminal_.Stop();
  struct termios after {};
  ::tcgetattr(pty_.slave(), &after);
  EXPECT_TRUE(test::SameSettings(before_, after));
  std::string out = pty_.TakeOutput();
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);    // cursor shown again
  EXPECT_NE(out.rfind("\x1b[?1049l"), std::string::npos);  // the shell's screen back
  EXPECT_FALSE(terminal_.Active());
}

TEST_F(TerminalOnPty, KeysComeAsThePcGivesThem) {
  ASSERT_TRUE(Start());
  // An extended key takes two reads, a 0 and then the scan code: F1 is 0, 59. All the cases run on
  // one started terminal, so bytes left over from one would spoil the next.
  struct Case {
    const char* typed;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b", {27}},                     // a lone ESC, promptly
      {"\x1bOP", {0, 59}},                // F1 as this terminal type describes it
      {"\x1b[11~", {0, 59}},              // F1 of another terminal
      {"\x1b[[A", {0, 59}},               // F1 of the linux console
      {"a\r", {'a', 13}},
      {"\x1b[A", {0, 72}},
      {"\x1b[1;5A" "b", {'b'}},           // an unknown sequence is dropped, not typed
      {"\xc3\xa9", {130}},                // e acute in UTF-8: its code page byte
  };
  for (const Case& c : cases) EXPECT_EQ(KeysTyped(c.typed), c.keys) << c.typed;
}

TEST_F(TerminalOnPty, AKeyAlreadyTakenInCountsAsWaiting) {
  ASSERT_TRUE(Start());
  EXPECT_FALSE(terminal_.KeyWaiting());
  pty_.Type("\x1bOP");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(terminal_.KeyWaiting());
  EXPECT_EQ(terminal_.ReadKey(), 0);
  // The scan code is held here, not in the terminal's input: polling would not see it.
  struct pollfd p {terminal_.InputDescriptor(), POLLIN, 0};
  // The whole sequence left the descriptor with the first read. A loop that sleeps in poll must
  // therefore ask KeyWaiting first, or the second half of the key would wait for the next
  // keystroke.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_TRUE(terminal_.KeyWaiting());
  EXPECT_EQ(terminal_.ReadKey(), 59);
  EXPECT_EQ(terminal_.ReadKey(), kNoKey);
}

TEST_F(TerminalOnPty, ASmallTerminalClipsThePageAndIsRemembered) {
  // 20 rows by 60 columns, set before Start so that the terminal finds this size when it begins.
  pty_.Resize(20, 60);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(terminal_.Clipped());
  Page page;
  page.Put(25, 75, "EDGE", 0x07);  // outside: not drawn, no harm
  page.Put(1, 1, "TOP", 0x07);
  terminal_.Present(page.cells);
  std::string out = pty_.TakeOutput();
  EXPECT_NE(out.find("TOP"), std::string::npos);
  EXPECT_EQ(out.find("EDGE"), std::string::npos);

  pty_.Resize(25, 80);
  // No Present comes in between, so the redraw has to come from the page kept from the last one,
  // including the part that was clipped then.
  terminal_.Resized();  // the whole page again, now with the corner
  EXPECT_FALSE(terminal_.Clipped());
  // Clipped follows the present size, while this one stays true once it has happened.
  EXPECT_TRUE(terminal_.WasClipped());
  out = pty_.TakeOutput();
  EXPECT_NE(out.find("TOP"), std::string::npos);
  EXPECT_NE(out.find("EDGE"), std::string::npos);
}

TEST_F(TerminalOnPty, AFullSizeTerminalIsNotClipped) {
  ASSERT_TRUE(Start());
  EXPECT_FALSE(terminal_.Clipped());
  EXPECT_FALSE(terminal_.WasClipped());
}

TEST_F(TerminalOnPty, SuspendHandsOverTheNormalTerminalAndResumeRedrawsAll) {
  ASSERT_TRUE(Start());
  Page page;
  page.Put(3, 5, "Receiving", 0x30);
  terminal_.Present(page.cells);
  pty_.TakeOutput();

  terminal_.Suspend();
  EXPECT_NE(pty_.TakeOutput().find("\x1b[?1049l"), std::string::npos);  // the shell's screen
  struct termios child {};
  ::tcgetattr(pty_.slave(), &child);
  // A child program needs the settings from before Start, not those the terminal uses for itself.
  EXPECT_TRUE(test::SameSettings(before_, child));
  terminal_.Present(page.cells);  // while the child runs nothing is drawn
  EXPECT_EQ(pty_.TakeOutput().find("Receiving"), std::string::npos);

  // The page is the same as before, yet it must be sent in full: the child may have written over
  // the screen, so comparing with the last page drawn would wrongly send nothing.
  terminal_.Resume();
  std::string back_out = pty_.TakeOutput();
  EXPECT_NE(back_out.find("\x1b[?1049h"), std::string::npos);  // the program's screen again
  EXPECT_NE(back_out.find("Receiving"), std::string::npos);
  struct termios back {};
  ::tcgetattr(pty_.slave(), &back);
  EXPECT_FALSE(test::SameSettings(before_, back));
}

TEST_F(TerminalOnPty, DisplayNoneRunsHeadless) {
  ::setenv("VORN_DISPLAY", "none", 1);
  // The slave is a usable terminal here, so the variable alone makes Start refuse. It is cleared
  // afterwards because the environment is shared by the later tests in this process.
  EXPECT_FALSE(Start());
  ::unsetenv("VORN_DISPLAY");
  EXPECT_EQ(pty_.TakeOutput(), "");
}

TEST(TerminalHeadless, NoTerminalMeansNothingDrawnAndNoKeys) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Terminal terminal;
  // A pipe is not a terminal, so the start is refused, and the calls below must do nothing instead
  // of relying on a screen.
  EXPECT_FALSE(terminal.StartOn(p[0], p[1], "xterm"));
  uint8_t page[kScreenBytes] = {};
  terminal.Present(page);
  terminal.SetCursorVisible(false);
  terminal.Suspend();
  terminal.Resume();
  EXPECT_FALSE(terminal.KeyWaiting());
  EXPECT_EQ(terminal.ReadKey(), kNoKey);
  // poll skips negative descriptors, so a caller can put this into its list without a special
  // case.
  EXPECT_EQ(terminal.InputDescriptor(), -1);
  terminal.Stop();
  ::close(p[0]);
  ::close(p[1]);
}

TEST(TerminalHeadless, AnUnknownTerminalTypeIsHeadlessNotACrash) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Terminal terminal;
  // The pair itself is a real terminal; only the type name fails. The reason is kept in Problem
  // for the caller to report, and nothing is written to the terminal.
  EXPECT_FALSE(terminal.StartOn(pty.slave(), pty.slave(), "no-such-terminal-type"));
  EXPECT_EQ(terminal.Problem(), "cannot use the terminal type \"no-such-terminal-type\"");
  EXPECT_EQ(pty.TakeOutput(), "");
}

}  // namespace
}  // namespace vorn
