/*
 * Checks framed windows by drawing them on the simulated page and reading cells back, and checks
 * the list of growing rectangles used for the opening animation on its own. The coordinates given
 * to WINDMAN are those of the interior; the frame lies one cell outside them, and a shadow lies
 * beyond the frame. Tests of what stays untouched first fill the page with 'x' in attribute 5, so
 * a stray write shows up. Animation is checked through simulated time and a snapshot taken while
 * it runs, so the results do not depend on the speed of the machine.
 */
#include "screen/windman.h"

#include <gtest/gtest.h>

#include <cstring>

#include "screen/screen.h"
#include "screen/screentest.h"

namespace vorn {
namespace {

// Adds a patterned background and a window without extras, so a frame test need only give bounds
// and style.
class WindmanTest : public SimScreenTest {
 protected:
  // Fills the page with a pattern, so that what a window leaves alone shows.
  void Pattern() {
    for (int row = 1; row <= kScreenRows; ++row) PrintAt(std::string(kScreenCols, 'x'), row, 1, 5);
  }
  // The window drawn at once, no shadow, no title.
  void Plain(int top, int left, int bottom, int right, int style) {
    WINDMAN(top, left, bottom, right, style, kWhite, kBlue, 0, 0, kWhite, "");
  }
};

TEST_F(WindmanTest, OneCellInteriorWithSingleFrameIsAThreeByThreeBox) {
  Plain(10, 10, 10, 10, kFrameSingle);
  EXPECT_EQ(sim.RowText(9, 9, 11), "\xDA\xC4\xBF");
  EXPECT_EQ(sim.RowText(10, 9, 11), "\xB3 \xB3");
  EXPECT_EQ(sim.RowText(11, 9, 11), "\xC0\xC4\xD9");
  for (int row = 9; row <= 11; ++row)
    for (int col = 9; col <= 11; ++col) EXPECT_EQ(Attr(row, col), MakeAttr(kWhite, kBlue));
}

// Styles 0, 6 and -1 expect the same blanks: a number outside 1 to 5 draws a blank border and
// still clears the interior.
TEST_F(WindmanTest, EveryFrameStyleHasItsCornersSidesAndLines) {
  struct Case {
    int style;
    const char* top;     // top-left, top line, top-right
    const char* middle;  // left side, blank, right side
    const char* bottom;  // bottom-left, bottom line, bottom-right
  } cases[] = {
      {1, "\xDA\xC4\xC4\xBF", "\xB3  \xB3", "\xC0\xC4\xC4\xD9"},  // ┌─┐ │ │ └─┘
      {2, "\xC9\xCD\xCD\xBB", "\xBA  \xBA", "\xC8\xCD\xCD\xBC"},  // ╔═╗ ║ ║ ╚═╝
      {3, "\xD6\xC4\xC4\xB7", "\xBA  \xBA", "\xD3\xC4\xC4\xBD"},  // ╓─╖ ║ ║ ╙─╜
      {4, "\xD5\xCD\xCD\xB8", "\xB3  \xB3", "\xD4\xCD\xCD\xBE"},  // ╒═╕ │ │ ╘═╛
      {5, "\xDC\xDC\xDC\xDC", "\xDD  \xDE", "\xDF\xDF\xDF\xDF"},  // ▄▄▄ ▌ ▐ ▀▀▀
      {0, "    ", "    ", "    "},
      {6, "    ", "    ", "    "},
      {-1, "    ", "    ", "    "},
  };
  for (const Case& c : cases) {
    // Without a fresh pattern, the blanks left by style 0 would let style 6 pass even if it drew
    // nothing.
    Pattern();
    Plain(5, 5, 6, 6, c.style);
    EXPECT_EQ(sim.RowText(4, 4, 7), c.top) << "style " << c.style;
    EXPECT_EQ(sim.RowText(5, 4, 7), c.middle) << "style " << c.style;
    EXPECT_EQ(sim.RowText(6, 4, 7), c.middle) << "style " << c.style;
    EXPECT_EQ(sim.RowText(7, 4, 7), c.bottom) << "style " << c.style;
    EXPECT_EQ(Attr(4, 4), MakeAttr(kWhite, kBlue)) << "style " << c.style;
    // Nothing outside the frame.
    EXPECT_EQ(sim.RowText(3, 3, 8), "xxxxxx") << "style " << c.style;
    EXPECT_EQ(sim.RowText(8, 3, 8), "xxxxxx") << "style " << c.style;
    EXPECT_EQ(Char(5, 3), 'x');
    EXPECT_EQ(Char(5, 8), 'x');
  }
}

TEST_F(WindmanTest, TitleIsBracketedInTheFrameColourAndShownInItsOwn) {
  WINDMAN(5, 5, 7, 14, kFrameDouble, kBlack, kCyan, 0, 0, kYellow, "Hi");
  EXPECT_EQ(sim.RowText(4, 4, 15), "\xC9[Hi]\xCD\xCD\xCD\xCD\xCD\xCD\xBB");
  EXPECT_EQ(Attr(4, 5), MakeAttr(kBlack, kCyan));   // [
  EXPECT_EQ(Attr(4, 6), MakeAttr(kYellow, kCyan));  // H
  EXPECT_EQ(Attr(4, 7), MakeAttr(kYellow, kCyan));  // i
  EXPECT_EQ(Attr(4, 8), MakeAttr(kBlack, kCyan));   // ]
  EXPECT_EQ(Attr(4, 9), MakeAttr(kBlack, kCyan));
}

TEST_F(WindmanTest, TitleIsCutToTheWidthLessTwo) {
  struct Case {
    int width;
    const char* title;
    const char* top;  // the whole top line
  } cases[] = {
      {10, "ABCDEFGHIJKLMN", "\xDA[ABCDEFGH]\xBF"},
      {10, "ABCDEFGH", "\xDA[ABCDEFGH]\xBF"},
      {10, "ABC", "\xDA[ABC]\xC4\xC4\xC4\xC4\xC4\xBF"},
      {2, "ABC", "\xDA[]\xBF"},
      {1, "ABC", "\xDA\xC4\xBF"},  // too narrow for brackets: no title at all
  };
  for (const Case& c : cases) {
    Pattern();
    // Width 10 gives right = 10 + 10 - 1 = 19, so the frame spans columns 9 to 20 and column 21 is
    // the first that must still hold the pattern.
    WINDMAN(10, 10, 10, 10 + c.width - 1, kFrameSingle, kWhite, kBlue, 0, 0, kYellow, c.title);
    EXPECT_EQ(sim.RowText(9, 9, 10 + c.width), c.top) << c.width << " " << c.title;
    EXPECT_EQ(Char(9, 11 + c.width), 'x') << "the title runs past the frame";
  }
}

TEST_F(WindmanTest, StyleZeroIsABlankRectangleWithTheTitleStillPlaced) {
  Pattern();
  WINDMAN(5, 5, 5, 10, kFrameNone, kWhite, kRed, 0, 0, kYellow, "T");
  EXPECT_EQ(sim.RowText(4, 3, 12), "x [T]    x");
  EXPECT_EQ(sim.RowText(5, 3, 12), "x        x");
  EXPECT_EQ(sim.RowText(6, 3, 12), "x        x");
  EXPECT_EQ(Attr(4, 6), MakeAttr(kYellow, kRed));
  EXPECT_EQ(Attr(6, 4), MakeAttr(kWhite, kRed));
}

TEST_F(WindmanTest, RightShadowDarkensTwoColumnsAndTheRowBelowShiftedRight) {
  Pattern();
  WINDMAN(4, 5, 6, 75, kFrameDoubleSides, kBlack, kCyan, 0, kShadowRight, kWhite, "");
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      // Interior (4, 5)-(6, 75) puts the frame on rows 3 to 7 and columns 4 to 76. The side shadow
      // starts one row below the frame's top, and the row underneath starts two columns in from
      // the frame's left edge, at column 6.
      const bool frame = row >= 3 && row <= 7 && col >= 4 && col <= 76;
      const bool side = row >= 4 && row <= 7 && (col == 77 || col == 78);
      const bool under = row == 8 && col >= 6 && col <= 78;
      if (frame) continue;
      EXPECT_EQ(Attr(row, col), side || under ? 8 : 5) << row << "," << col;
      EXPECT_EQ(Char(row, col), 'x') << "the shadow changed a character at " << row << "," << col;
    }
  }
}

TEST_F(WindmanTest, LeftShadowsColourOrDrawTheCellsLeftAndBelow) {
  struct Case {
    int shadow;
    int attr;     // of the shadow cells
    uint8_t glyph;  // the character they hold afterwards
  } cases[] = {
      {kShadowLeftBlack, 0, 'x'},
      {kShadowLeftGrey, 8, 'x'},
      {0x70, 0x70, 0xB0},  // light shade characters in the given attribute
  };
  // Interior (5, 10)-(6, 20): the shadow covers columns 7-8 of rows 5-7 and row 8 from column 7.
  for (const Case& c : cases) {
    Pattern();
    WINDMAN(5, 10, 6, 20, kFrameSingle, kWhite, kBlue, 0, c.shadow, kWhite, "");
    for (int row = 5; row <= 7; ++row)
      for (int col : {7, 8}) {
        EXPECT_EQ(Attr(row, col), c.attr) << c.shadow << " at " << row << "," << col;
        EXPECT_EQ(Char(row, col), c.glyph) << c.shadow << " at " << row << "," << col;
      }
    EXPECT_EQ(Attr(8, 7), c.attr) << c.shadow;
    EXPECT_EQ(Char(8, 7), c.glyph) << c.shadow;
    // The row below reaches column 19 (right - 1; the drawn one is w + 2 cells long).
    const int last = 19;
    EXPECT_EQ(Attr(8, last), c.attr) << c.shadow;
    EXPECT_EQ(Attr(8, last + 1), 5) << c.shadow;
    // These three cells lie just outside the shadow: above its first row, left of its first column
    // and below its last row.
    EXPECT_EQ(Attr(4, 7), 5) << c.shadow;
    EXPECT_EQ(Attr(5, 6), 5) << c.shadow;
    EXPECT_EQ(Attr(9, 7), 5) << c.shadow;
  }
}

// The interior is 23 rows by 78 columns, and 78 / 23 rounds to 3, so a step adds one row and three
// columns on each side. The columns start as the crossed pair 41..40 because an even width has no
// middle column; after 13 steps they reach 41 - 39 = 2 and 40 + 39 = 79.
TEST(ExplodeSteps, FullScreenFrameGrowsInThirteenSteps) {
  const std::vector<WindowRect> steps = ExplodeSteps({2, 2, 24, 79});
  ASSERT_EQ(steps.size(), 13u);
  EXPECT_EQ(steps[0], (WindowRect{12, 38, 14, 43}));   // from rows 13..13, columns 41..40
  EXPECT_EQ(steps[1], (WindowRect{11, 35, 15, 46}));
  EXPECT_EQ(steps[9], (WindowRect{3, 11, 23, 70}));
  EXPECT_EQ(steps[10], (WindowRect{2, 8, 24, 73}));     // the rows are full after 11 steps
  EXPECT_EQ(steps[11], (WindowRect{2, 5, 24, 76}));
  EXPECT_EQ(steps[12], (WindowRect{2, 2, 24, 79}));
}

// For {4, 5, 6, 75} the middle column is 40 and 71 / 3 rounds to 24, so the first step spans
// columns 16 to 64. The second would reach from -8 to 88 and is cut to 5 and 75. In the tall case
// 18 / 4 = 4.5 rounds up to 5, and the rows go from 12..11 to 7..16.
TEST(ExplodeSteps, StepOnTheLongerSideIsTheRoundedRatioOfTheSides) {
  struct Case {
    WindowRect full;
    size_t steps;
    WindowRect first;
  } cases[] = {
      {{10, 10, 10, 10}, 1, {10, 10, 10, 10}},  // one cell: one draw
      {{4, 5, 6, 75}, 2, {4, 16, 6, 64}},       // 71 x 3: 24 columns a step
      {{10, 20, 14, 60}, 3, {11, 32, 13, 48}},  // the closing window: 8 columns a step
      {{3, 40, 20, 43}, 2, {7, 41, 16, 42}},    // tall: 4 wide, 18 high, 5 rows a step
  };
  for (const Case& c : cases) {
    const std::vector<WindowRect> steps = ExplodeSteps(c.full);
    ASSERT_EQ(steps.size(), c.steps);
    EXPECT_EQ(steps.front(), c.first);
    EXPECT_EQ(steps.back(), c.full);
  }
}

TEST_F(WindmanTest, AnimationWaitsAfterEachStepAndEndsAtFullSize) {
  sim.SnapshotAt(1);  // during the wait after the first step
  WINDMAN(2, 2, 24, 79, kFrameDoubleSides, kYellow, kBlue, 15, 0, kWhite, "");
  // 13 steps, each followed by RetraceDelay(15): 16 rounds of 1.6 ms.
  EXPECT_EQ(sim.NowMicros(), 13 * 16 * 1600);
  EXPECT_EQ(Char(1, 1), 0xD6);
  EXPECT_EQ(Char(25, 80), 0xBD);
  ASSERT_EQ(sim.Snapshots().size(), 1u);
  const std::string& first = sim.Snapshots()[0];
  // The snapshot is a string of char; without the cast a byte such as 0xD6 would compare as a
  // negative number where char is signed.
  auto at = [&](int row, int col) { return static_cast<uint8_t>(first[((row - 1) * kScreenCols + col - 1) * 2]); };
  EXPECT_EQ(at(11, 37), 0xD6);  // the first step's frame: rows 11-15, columns 37-44
  EXPECT_EQ(at(15, 44), 0xBD);
  EXPECT_EQ(at(1, 1), ' ');
}

TEST_F(WindmanTest, OneCellInteriorIsDrawnOnceEvenWhenAnimated) {
  WINDMAN(10, 10, 10, 10, kFrameSingle, kWhite, kBlue, 5, 0, kWhite, "");
  // A delay of n lasts n + 1 rounds, as 15 gave 16 above; here that makes 9600 microseconds.
  EXPECT_EQ(sim.NowMicros(), 6 * 1600);  // one step, one RetraceDelay(5)
  EXPECT_EQ(sim.RowText(9, 9, 11), "\xDA\xC4\xBF");
}

TEST_F(WindmanTest, NegativeExplodeAnimatesWithoutPausingToTheSamePicture) {
  WINDMAN(4, 5, 6, 75, kFrameDoubleSides, kBlack, kCyan, 0, kShadowRight, kWhite, "T");
  uint8_t at_once[kScreenBytes];
  std::memcpy(at_once, sim.console->Screen(), kScreenBytes);
  // A second host brings its own page and clock, so the animated drawing cannot profit from cells
  // already drawn at once.
  SimHost other;
  SetHost(&other);
  WINDMAN(4, 5, 6, 75, kFrameDoubleSides, kBlack, kCyan, -1, kShadowRight, kWhite, "T");
  EXPECT_EQ(other.NowMicros(), 0);
  EXPECT_EQ(std::memcmp(at_once, other.console->Screen(), kScreenBytes), 0);
  // The second host is destroyed when this body ends, so the fixture's host is installed again
  // before that address goes stale.
  SetHost(&sim);
}

}  // namespace
}  // namespace vorn
