#include "call/vorncall.h"

#include <gtest/gtest.h>

#include "screen/screentest.h"
#include "util/timing.h"

namespace vorn {
namespace {

constexpr int64_t kSecond = 1000000;

using VornCallTest = SimScreenTest;

TEST_F(VornCallTest, StatusScreenIsLaidOutCellByCell) {
  // As the start-up draws it (steps 2, 3 and 15), two seconds on.
  SetCurrentProgram(Program::kCall);
  HideCursor();
  DrawCallScreen();
  ShowDateAndClock(kCallClockCol);
  while (sim.NowMicros() < 2 * kSecond) IdleWait(2 * kSecond);
  EXPECT_TRUE(PageMatchesFixture(sim.console->Screen(), "call/fixtures/status_screen.txt"));
}

}  // namespace
}  // namespace vorn
