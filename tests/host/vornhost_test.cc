#include "host/vornhost.h"

#include <gtest/gtest.h>

#include "screen/screen.h"
#include "screen/screentest.h"
#include "util/timing.h"

namespace vorn {
namespace {

constexpr int64_t kSecond = 1000000;

// The call counters start at nought with the rest of the program state.
class VornHostTest : public SimScreenTest {};

// The status screen as the start-up draws it (steps 2, 3 and 15), looked at
// two seconds on with the clock running.
void DrawHostScreenAndWait() {
  HideCursor();
  DrawStatusScreen();
  ShowDateAndClock(kHostClockCol);
  while (TheClock().MonotonicMicros() < 2 * kSecond) IdleWait(2 * kSecond);
}

TEST_F(VornHostTest, StatusScreenIsLaidOutCellByCell) {
  DrawHostScreenAndWait();
  EXPECT_TRUE(PageMatchesFixture(sim.console->Screen(), "host/fixtures/status_screen.txt"));
  EXPECT_FALSE(sim.CursorVisible());
  EXPECT_EQ(sim.CursorRow(), 1);
  EXPECT_EQ(sim.CursorCol(), 1);
}

TEST_F(VornHostTest, TheClockRunsOnTheStatusScreen) {
  DrawHostScreenAndWait();
  const std::string early = sim.RowText(6, 64, 73);
  while (sim.NowMicros() < 4 * kSecond) IdleWait(4 * kSecond);
  const std::string later = sim.RowText(6, 64, 73);
  EXPECT_EQ(early.substr(0, 7), "10:00:0");
  EXPECT_EQ(later.substr(0, 7), "10:00:0");
  EXPECT_GT(later[7], early[7]);
}

TEST_F(VornHostTest, CountCallRaisesTheCounterAndShowsItInColumn72) {
  DrawStatusScreen();
  CountCall(&TheHostState().DataCalls, kDataCallsRow);
  EXPECT_EQ(TheHostState().DataCalls, 1);
  EXPECT_EQ(sim.RowText(21, 52, 76), "\xBA  Data Calls     -  1  \xBA");
  for (int i = 0; i < 9; ++i) CountCall(&TheHostState().VoiceCalls, kVoiceCallsRow);
  EXPECT_EQ(sim.RowText(20, 52, 76), "\xBA  Voice Calls    -  9  \xBA");
  CountCall(&TheHostState().VoiceCalls, kVoiceCallsRow);
  // Ten runs over the blank after the label's digit.
  EXPECT_EQ(sim.RowText(20, 52, 76), "\xBA  Voice Calls    -  10 \xBA");
  EXPECT_EQ(sim.AttrAt(20, 74), MakeAttr(kBlack, kCyan));
  CountCall(&TheHostState().AbortedCalls, kAbortedCallsRow);
  EXPECT_EQ(sim.RowText(22, 72, 73), " 1");
  EXPECT_EQ(TheHostState().VoiceCalls, 10);
}

}  // namespace
}  // namespace vorn
