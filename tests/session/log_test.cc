// The screen side of the program end: the clock stopped, the closing window,
// about two seconds, the wipe, the cursor back at the top left.
#include "session/log.h"

#include <gtest/gtest.h>

#include <csignal>

#include "call/vorncall.h"
#include "host/vornhost.h"
#include "screen/screen.h"
#include "screen/screentest.h"

namespace vorn {
namespace {

constexpr int64_t kSecond = 1000000;

using EndProgramTest = SimScreenTest;

struct ProgramCase {
  Program program;
  void (*draw)();
  int clock_col;
  const char* thanks;
};
const ProgramCase kPrograms[] = {
    {Program::kHost, DrawStatusScreen, kHostClockCol, "Thanks for using Vorn Host!"},
    {Program::kCall, DrawCallScreen, kCallClockCol, "Thanks for using Vorn Call!"},
};

// The status screen's stand-in for a program's main loop: ESC, read as the
// programs read keys, through the one wait.
void WaitForEscape() {
  for (;;) {
    const int key = TheConsole().ReadKey();
    if (key == kKeyEscape) return;
    if (key < 0) IdleWait(kNoDeadline);
  }
}

// The program at its status screen, waiting for ESC, ended as the programs end.
int RunUntilEscape(const ProgramCase& p) {
  SetCurrentProgram(p.program);
  SetStopHandler(EndProgram);
  HideCursor();
  p.draw();
  ShowDateAndClock(p.clock_col);
  try {
    WaitForEscape();
    EndProgram();
  } catch (const SimHost::Exited& e) {
    return e.status;
  }
}

int64_t EventTime(const SimHost& sim, const std::string& what) {
  for (const SimHost::Event& e : sim.Events())
    if (e.what == what) return e.at_us;
  return -1;
}

TEST_F(EndProgramTest, EscapeEndsThroughTheClosingWindowAndTheWipe) {
  for (const ProgramCase& p : kPrograms) {
    SimHost sim;
    SetHost(&sim);
    run_.emplace();
    sim.AddKey(3 * kSecond, kKeyEscape);
    sim.SnapshotAt(3 * kSecond + 1900000);  // the closing window, just before it goes
    EXPECT_EQ(RunUntilEscape(p), 0);

    ASSERT_EQ(sim.Snapshots().size(), 1u);
    const std::string& closing = sim.Snapshots()[0];
    EXPECT_EQ(SnapRow(closing, 12, 27, 53), p.thanks);
    EXPECT_EQ(SnapAttr(closing, 12, 27), MakeAttr(kYellow, kBlue));
    EXPECT_EQ(SnapAttr(closing, 12, 53), MakeAttr(kYellow, kBlue));
    // The window: interior rows 10-14, columns 20-60, style 3, white on blue, right shadow.
    EXPECT_EQ(SnapChar(closing, 9, 19), 0xD6);
    EXPECT_EQ(SnapChar(closing, 15, 61), 0xBD);
    EXPECT_EQ(SnapAttr(closing, 11, 30), MakeAttr(kWhite, kBlue));
    EXPECT_EQ(SnapAttr(closing, 10, 62), 8);
    EXPECT_EQ(SnapAttr(closing, 16, 63), 8);
    EXPECT_EQ(SnapAttr(closing, 16, 21), 8);
    // The clock was stopped first: its field blank in its colour, not rewritten since.
    EXPECT_EQ(SnapRow(closing, 6, p.clock_col, p.clock_col + 9), std::string(10, ' '));
    EXPECT_EQ(SnapAttr(closing, 6, p.clock_col), MakeAttr(kBlack, kCyan));

    // About two seconds for the window, then the wipe: every cell blank in attribute 7.
    const int64_t ended = EventTime(sim, "exit 0");
    EXPECT_GT(ended - 3 * kSecond, 2 * kSecond);
    EXPECT_LT(ended - 3 * kSecond, 3 * kSecond);
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_EQ(sim.RowText(row), std::string(kScreenCols, ' '));
      for (int col = 1; col <= kScreenCols; ++col) ASSERT_EQ(sim.AttrAt(row, col), kPlainAttr);
    }
    // The cursor back at (1, 1) and shown, just before the end.
    EXPECT_TRUE(sim.CursorVisible());
    EXPECT_EQ(sim.CursorRow(), 1);
    EXPECT_EQ(sim.CursorCol(), 1);
    EXPECT_EQ(sim.EventsStartingWith("cursor").back(), "cursor on");
    EXPECT_EQ(EventTime(sim, "cursor on"), ended);
  }
  SetHost(&sim);
}

TEST_F(EndProgramTest, ATerminatingSignalEndsTheSameWayOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SimHost sim;
    SetHost(&sim);
    run_.emplace();
    sim.AddSignal(3 * kSecond, signal);
    sim.AddSignal(4 * kSecond, SIGTERM);  // a second one during the closing window changes nothing
    sim.SnapshotAt(4 * kSecond);
    EXPECT_EQ(RunUntilEscape(kPrograms[0]), 0);
    ASSERT_EQ(sim.Snapshots().size(), 1u);
    EXPECT_EQ(SnapRow(sim.Snapshots()[0], 12, 27, 53), "Thanks for using Vorn Host!");
    EXPECT_EQ(sim.EventsStartingWith("exit").size(), 1u);
    EXPECT_GT(EventTime(sim, "exit 0"), 5 * kSecond);
    EXPECT_TRUE(sim.CursorVisible());
  }
  SetHost(&sim);
}

}  // namespace
}  // namespace vorn
