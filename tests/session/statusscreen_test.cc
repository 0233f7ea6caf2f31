/*
 * Compares the texts and cells of the status screen with what a simulated screen holds. The title
 * depends on the current program and the date line on the simulated clock, so tests set these
 * before asking for the text.
 */
#include "session/statusscreen.h"

#include <gtest/gtest.h>

#include "screen/screen.h"
#include "screen/screentest.h"

namespace vorn {
namespace {

using StatusScreenTest = SimScreenTest;

TEST(NumText, IsABlankOrMinusAndTheDigits) {
  struct Case {
    // A fraction below one has no zero before its point, and 16777216 is written in full without
    // an exponent.
    double value;
    const char* text;
  } cases[] = {
      {0, " 0"},          {2, " 2"},   {10, " 10"},  {2400, " 2400"}, {115200, " 115200"},
      {-3, "-3"},         {0.5, " .5"}, {-1.25, "-1.25"}, {16777216.0f, " 16777216"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumText(c.value), c.text) << c.value;
}

TEST_F(StatusScreenTest, TitleNamesTheRunningProgram) {
  EXPECT_EQ(TitleText(), " Vorn Host v1.30");
  SetCurrentProgram(Program::kCall);
  EXPECT_EQ(TitleText(), " Vorn Call v1.30");
}

TEST_F(StatusScreenTest, DateLineKeepsTheDaysLeadingZeroAndTheMonthInFull) {
  struct Case {
    LocalTime day;
    const char* line;
  } cases[] = {
      {{1995, 3, 5, 12, 0, 0, 0}, "Sunday March 05, 1995"},
      {{2026, 12, 23, 10, 0, 0, 0}, "Wednesday December 23, 2026"},
      {{2027, 9, 1, 0, 0, 0, 0}, "Wednesday September 01, 2027"},
  };
  for (const Case& c : cases) {
    sim.SetStartTime(c.day);
    EXPECT_EQ(DateLineText(), c.line);
  }
}

TEST_F(StatusScreenTest, ShowStatusWritesRow5Column7InTheStatusAttribute) {
  ShowStatus("Waiting for a call   ");
  EXPECT_EQ(sim.RowText(5, 7, 27), "Waiting for a call   ");
  EXPECT_EQ(sim.AttrAt(5, 7), 48);
  // The text has 21 characters, so its last blank is in column 27; column 6 must keep the plain
  // attribute.
  EXPECT_EQ(sim.AttrAt(5, 27), 48);
  EXPECT_EQ(sim.AttrAt(5, 6), kPlainAttr);
}

TEST_F(StatusScreenTest, AfterASessionTheWindowsComeBackInTheirOtherLook) {
  SetCurrentProgram(Program::kCall);
  // 2000 characters fill all 25 rows of 80, so a cell that is not redrawn would still show a
  // question mark.
  PrintAt(std::string(2000, '?'), 1, 1, 0x4F);  // what the transfer program left
  RedrawAfterSession();
  // The main frame in double lines, white on cyan, with the program's title.
  EXPECT_EQ(sim.RowText(1, 1, 20), "\xC9[ Vorn Call v1.30]\xCD");
  EXPECT_EQ(Char(25, 1), 0xC8);
  EXPECT_EQ(Char(25, 80), 0xBC);
  EXPECT_EQ(Attr(1, 1), MakeAttr(kWhite, kCyan));
  EXPECT_EQ(Attr(1, 5), MakeAttr(kWhite, kCyan));
  EXPECT_EQ(Attr(2, 2), MakeAttr(kWhite, kCyan));
  // The boxes on light grey, with their shadows, the Sending title in black.
  EXPECT_EQ(Char(3, 4), 0xD6);
  EXPECT_EQ(Attr(5, 10), MakeAttr(kBlack, kLightGrey));
  EXPECT_EQ(Attr(5, 77), 8);
  EXPECT_EQ(sim.RowText(11, 4, 15), "\xD6[ Sending ]");
  EXPECT_EQ(Attr(11, 7), MakeAttr(kBlack, kLightGrey));
  EXPECT_EQ(Attr(24, 10), 8);
  // Each opens with its animation: 13 + 2 + 6 steps of RetraceDelay(15).
  EXPECT_EQ(sim.NowMicros(), (13 + 2 + 6) * 16 * 1600);
}

}  // namespace
}  // namespace vorn
