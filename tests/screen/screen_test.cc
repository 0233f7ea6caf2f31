/*
 * Draws on a simulated 80 x 25 console through the free screen functions, then reads the cells
 * back as characters, attributes or raw bytes. The fixture makes its own simulated host the
 * current one before a test body runs, so the functions under test and the assertions work on the
 * same page. Rows and columns count from 1, and a cell is two bytes, the character before its
 * attribute. The MakeAttr test is plain arithmetic and needs no screen.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstring>

#include "screen/screentest.h"

namespace vorn {
namespace {

using ScreenTest = SimScreenTest;

// The background is multiplied by 16 and foreground bit 4 moves up to bit 7: 14 on 4 gives 4 * 16
// + 14 = 78, and 31 on 0 gives 15 + 128 = 143.
TEST(MakeAttr, PutsForegroundBackgroundAndBlinkInTheirBits) {
  struct Case {
    int fg, bg, attr;
  } cases[] = {
      {14, 4, 78},   // yellow on red
      {0, 3, 48},    // black on cyan
      {14, 1, 30},   // yellow on blue
      {31, 0, 143},  // blinking white on black
      {15, 8, 143},  // a bright background lands in the blink bit
      {7, 0, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeAttr(c.fg, c.bg), c.attr) << c.fg << " on " << c.bg;
}

TEST_F(ScreenTest, PrintAtWritesCharactersInOneAttributeAndWrapsToTheNextRow) {
  PrintAt("ABCDE", 3, 78, 30);
  EXPECT_EQ(sim.RowText(3, 78, 80), "ABC");
  EXPECT_EQ(sim.RowText(4, 1, 3), "DE ");
  for (int col : {78, 79, 80}) EXPECT_EQ(Attr(3, col), 30);
  EXPECT_EQ(Attr(4, 2), 30);
  EXPECT_EQ(Attr(4, 3), kPlainAttr);
  EXPECT_EQ(Attr(3, 77), kPlainAttr);
}

TEST_F(ScreenTest, PrintAtOfAnEmptyTextChangesNothing) {
  uint8_t before[kScreenBytes];
  std::memcpy(before, sim.console->Screen(), kScreenBytes);
  PrintAt("", 5, 5, 78);
  EXPECT_EQ(std::memcmp(before, sim.console->Screen(), kScreenBytes), 0);
}

// Clipping goes by cell index, (row - 1) * 80 + col - 1. From (25, 79) W and X take cells 1998 and
// 1999, and Y would need 2000; row 1 staying blank shows that the text does not wrap to the top.
TEST_F(ScreenTest, PrintAtStopsAtTheEndOfThePage) {
  PrintAt("WXYZ", 25, 79, 78);
  EXPECT_EQ(sim.RowText(25, 79, 80), "WX");
  EXPECT_EQ(sim.RowText(1, 1, 2), "  ");
  PrintAt("AB", 0, 80, 78);  // the cell before the page is skipped, the next one is (1, 1)
  EXPECT_EQ(sim.RowText(1, 1, 2), "B ");
}

TEST_F(ScreenTest, SaveAndRestoreGiveBackEveryCharacterAndAttribute) {
  // A different letter and attribute per row (9 up to 225, which still fits a byte) make a row
  // restored to the wrong place show up in the comparison.
  for (int row = 1; row <= kScreenRows; ++row)
    PrintAt(std::string(kScreenCols, static_cast<char>('A' + row)), row, 1, row * 9);
  uint8_t drawn[kScreenBytes];
  std::memcpy(drawn, sim.console->Screen(), kScreenBytes);
  ScreenBuffer saved;
  SaveScreen(&saved);
  // 2000 characters cover all 25 * 80 cells, so nothing drawn earlier survives unless
  // RestoreScreen puts it back.
  PrintAt(std::string(2000, '#'), 1, 1, 0x4F);
  RestoreScreen(&saved);
  EXPECT_EQ(std::memcmp(drawn, sim.console->Screen(), kScreenBytes), 0);
}

TEST_F(ScreenTest, FillAttrRecoloursTheRectangleAndKeepsItsCharacters) {
  PrintAt("abcdef", 10, 10, 30);
  FillAttr(10, 11, 10, 11, 8);
  EXPECT_EQ(Attr(10, 11), 8);
  EXPECT_EQ(Char(10, 11), 'b');
  EXPECT_EQ(Attr(10, 10), 30);
  EXPECT_EQ(Attr(10, 12), 30);

  FillAttr(2, 3, 4, 6, 64);
  // The loops reach one cell beyond the rectangle on each side, so a fill that is off by one fails
  // here.
  for (int row = 1; row <= 5; ++row)
    for (int col = 2; col <= 7; ++col)
      EXPECT_EQ(Attr(row, col), row >= 2 && row <= 4 && col >= 3 && col <= 6 ? 64 : kPlainAttr)
          << row << "," << col;
}

TEST_F(ScreenTest, FillAttrOfAnEmptyRectangleChangesNothing) {
  uint8_t before[kScreenBytes];
  std::memcpy(before, sim.console->Screen(), kScreenBytes);
  // Here the bottom row lies above the top one; in the next call the right column lies before the
  // left one.
  FillAttr(5, 5, 4, 10, 64);
  FillAttr(5, 10, 6, 9, 64);
  EXPECT_EQ(std::memcmp(before, sim.console->Screen(), kScreenBytes), 0);
}

TEST_F(ScreenTest, WipeLeavesBlanksInAttributeSevenAndTheCursorWhereItWas) {
  for (int row = 1; row <= kScreenRows; ++row) PrintAt(std::string(kScreenCols, '*'), row, 1, 78);
  sim.console->SetCursorPosition(7, 9);
  WipeScreen();
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_EQ(sim.RowText(row), std::string(kScreenCols, ' ')) << row;
    for (int col = 1; col <= kScreenCols; ++col) ASSERT_EQ(Attr(row, col), kPlainAttr);
  }
  EXPECT_EQ(sim.CursorRow(), 7);
  EXPECT_EQ(sim.CursorCol(), 9);
}

TEST_F(ScreenTest, WipeSlidesItsBandsAlternatelyDownAndUpInVisiblePasses) {
  // Each row holds its own letter, so a look after the first pass shows which
  // way every band moved.
  for (int row = 1; row <= kScreenRows; ++row)
    PrintAt(std::string(kScreenCols, static_cast<char>('A' + row - 1)), row, 1, 30);
  // One microsecond into simulated time the first pass is on the page and the second is not, as
  // the one-row shifts checked below require.
  sim.SnapshotAt(1);
  const int presents = sim.PresentCount();
  WipeScreen();
  EXPECT_GE(sim.PresentCount() - presents, kScreenRows);
  EXPECT_GT(sim.NowMicros(), 0);  // the passes are paced, not instant

  ASSERT_EQ(sim.Snapshots().size(), 1u);
  const std::string& first = sim.Snapshots()[0];
  auto at = [&](int row, int col) { return first[((row - 1) * kScreenCols + col - 1) * 2]; };
  auto attr = [&](int row, int col) { return first[((row - 1) * kScreenCols + col - 1) * 2 + 1]; };
  struct Band {
    int first_col, last_col;
    bool down;
  } bands[] = {{1, 20, true}, {21, 40, false}, {41, 60, true}, {61, 80, false}};
  for (const Band& b : bands) {
    for (int col : {b.first_col, b.last_col}) {
      if (b.down) {
        EXPECT_EQ(at(1, col), ' ') << col;
        EXPECT_EQ(attr(1, col), kPlainAttr) << col;
        EXPECT_EQ(at(2, col), 'A') << col;
        // A band moving down loses its bottom row: X, the letter of row 24, now stands in row 25
        // and Y is gone.
        EXPECT_EQ(at(25, col), 'X') << col;
      } else {
        EXPECT_EQ(at(1, col), 'B') << col;
        EXPECT_EQ(at(24, col), 'Y') << col;
        EXPECT_EQ(at(25, col), ' ') << col;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
