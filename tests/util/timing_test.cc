#include "util/timing.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/simhost.h"
#include "screen/screen.h"
#include "util/runstate.h"

namespace vorn {
namespace {

constexpr int64_t kTickMicros = 54925;  // one tick, rounded down: 65536 / 1193182 s

// Ticks of the monotonic clock by its microseconds.
int64_t MonotonicTicksAt(int64_t us) { return us * 1193182 / (65536 * kMicrosPerSecond); }

class TimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&sim);
    UseUtilState(&run_);
    FreshClock();
  }
  void TearDown() override { UseUtilState(nullptr); }

  // A fresh run's clock, writing into the simulated screen as the status screen has it.
  void FreshClock() {
    run_ = UtilState{};
    SetClockWriter(PrintAt);
  }

  std::string Field(int row, int col, int length) { return sim.RowText(row, col, col + length - 1); }

  // Runs the program's idle loop until the clock writes its field again
  // (marked beforehand) and returns the tick count then.
  uint32_t NextClockWrite(int row, int col) {
    PrintAt("##########", row, col, kPlainAttr);
    while (Field(row, col, 10) == "##########") IdleWait(kNoDeadline);
    return TickCount();
  }

  SimHost sim;  // from Wednesday 23 December 2026, 10:00:00
  UtilState run_;
};

TEST(ClockText, ShowsTheTickCountAsTheClockFieldDoes) {
  struct Case {
    uint32_t ticks;
    int h24, seconds;
    const char* text;
  } cases[] = {
      {91, 0, 1, "12:00:05am"},
      {859868, 0, 1, " 1:07:09pm"},
      {819292, 0, 1, "12:30:01pm"},
      {16380, 1, 0, " 0:15"},
      {859868, 0, 0, " 1:07pm"},
      {859868, 1, 1, "13:07:09"},
      {655434, 0, 1, "10:00:00am"},
      {1573008, 0, 1, "12:00:00am"},  // hour 24 wraps to 0
      {1573025, 0, 1, "12:00:00am"},
      {1573026, 0, 1, "12:00:01am"},
      {kTicksPerDay - 1, 0, 1, "12:00:01am"},
      {0, 0, 0, "12:00am"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClockText(c.ticks, c.h24, c.seconds), c.text) << c.ticks << " " << c.h24 << c.seconds;
}

TEST_F(TimingTest, TickCountRunsFromLocalMidnight) {
  EXPECT_EQ(TickCount(), 655434u);  // 36000 s x 1193182 / 65536
  sim.SetStartTime(LocalTime{2026, 12, 23, 0, 0, 0, 0});
  EXPECT_EQ(TickCount(), 0u);
  sim.SetStartTime(LocalTime{2026, 12, 23, 23, 59, 59, 500000});
  EXPECT_EQ(TickCount(), 1573033u);
  // The true rate gives a day a little more than 1800B0h ticks: the last one waits for midnight.
  sim.SetStartTime(LocalTime{2026, 12, 23, 23, 59, 59, 950000});
  EXPECT_EQ(TickCount(), kTicksPerDay - 1);
}

TEST_F(TimingTest, WaitTicksLastsBetweenNMinusOneAndNTicks) {
  WaitTicks(0);
  EXPECT_EQ(sim.NowMicros(), 0);
  const uint32_t start = TickCount();
  WaitTicks(18);
  EXPECT_EQ(TickCount(), start + 18);
  EXPECT_GT(sim.NowMicros(), 17 * kTickMicros);
  EXPECT_LE(sim.NowMicros(), 18 * (kTickMicros + 1));  // just under a second
  EXPECT_LT(sim.NowMicros(), 1000000);
}

// One wait to TicksDeadline(n) ends at the n-th change of the tick count, not
// a microsecond earlier, from any fraction of a tick.
TEST_F(TimingTest, TicksDeadlineIsTheNthChangeOfTheTickCount) {
  const struct {
    int second, micros, ticks;
  } cases[] = {{0, 0, 1}, {0, 0, 2160}, {7, 30000, 2160}, {7, 54924, 18}, {59, 999999, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "10:00:" << c.second << "." << c.micros << " + " << c.ticks);
    sim.SetStartTime(LocalTime{2026, 12, 23, 10, 0, c.second, c.micros});
    const int64_t start_us = sim.clock->MonotonicMicros();
    const uint32_t start = TickCount();
    const int64_t deadline = TicksDeadline(c.ticks);
    sim.clock->SleepUntil(deadline - 1);
    EXPECT_EQ(TickCount(), start + c.ticks - 1);
    sim.clock->SleepUntil(deadline);
    EXPECT_EQ(TickCount(), start + c.ticks);
    EXPECT_LT(deadline - start_us, (c.ticks + 1) * kTickMicros);
  }
  EXPECT_EQ(TicksDeadline(0), sim.clock->MonotonicMicros());
}

// In the last tick of the day the first change is midnight, where the count
// starts again from 0.
TEST_F(TimingTest, TicksDeadlineFromTheLastTickOfTheDayCountsFromMidnight) {
  sim.SetStartTime(LocalTime{2026, 12, 23, 23, 59, 59, 990000});
  const int64_t deadline = TicksDeadline(3);
  sim.clock->SleepUntil(deadline - 1);
  EXPECT_EQ(TickCount(), 1u);
  sim.clock->SleepUntil(deadline);
  EXPECT_EQ(TickCount(), 2u);
}

// Across midnight the count starts again from 0: the one wait ends where the
// single-tick waits end.
TEST_F(TimingTest, TicksDeadlineAcrossMidnightIsWhereWaitTicksEnds) {
  sim.SetStartTime(LocalTime{2026, 12, 23, 23, 59, 0, 370000});
  const int64_t deadline = TicksDeadline(2160);
  WaitTicks(2160);
  EXPECT_EQ(sim.clock->MonotonicMicros(), deadline);
}

TEST_F(TimingTest, WaitTicksGoesOnThroughKeysAndLeavesThemWaiting) {
  sim.AddKey(100000, 'x');
  WaitTicks(9);
  EXPECT_GT(sim.NowMicros(), 8 * kTickMicros);
  EXPECT_EQ(sim.console->ReadKey(), 'x');
}

TEST_F(TimingTest, WaitTicksCountsOnAcrossMidnight) {
  sim.SetStartTime(LocalTime{2026, 12, 23, 23, 59, 59, 800000});
  WaitTicks(6);  // the last tick of the day lasts until midnight, then 0, 1, ... 5
  EXPECT_EQ(TickCount(), 5u);
  EXPECT_LT(sim.NowMicros(), 200000 + 6 * kTickMicros);
}

TEST_F(TimingTest, RetraceDelayLastsNPlusOneRoundsOf25ScanLines) {
  RetraceDelay(0);
  EXPECT_EQ(sim.NowMicros(), 0);
  RetraceDelay(15);
  EXPECT_EQ(sim.NowMicros(), 16 * 25 * 64);
}

TEST_F(TimingTest, WaitsShowTheScreenBeforeTheyBlock) {
  const int before = sim.PresentCount();
  WaitTicks(1);
  RetraceDelay(1);
  IdleWait(sim.NowMicros() + 1000);
  EXPECT_GE(sim.PresentCount() - before, 3);
}

// The clock writes at its interval from the last write, but only at an
// update where the time shown has moved on: the idle loop wakes once for each
// write (about once a second), not at every update. From any fraction of a
// second.
TEST_F(TimingTest, ClockWritesAtItsIntervalOnlyWhenTheTimeShownHasMovedOn) {
  struct Case {
    int interval;
    int every;  // its ticks
    int start_micros;
  } cases[] = {{7, 7, 0}, {0, 9, 250000}, {1000, 255, 0}, {-3, 255, 730000}, {1, 1, 999000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "interval " << c.interval);
    FreshClock();
    sim.SetStartTime(LocalTime{2026, 12, 23, 10, 0, 0, c.start_micros});
    ClockSetup(0, 1, c.interval, 6, 64, 48);
    ClockEnable(1);
    NextClockWrite(6, 64);
    int64_t last_us = sim.NowMicros();
    std::string last_text = Field(6, 64, 10);
    for (int write = 0; write < 4; ++write) {
      int waits = 0;
      PrintAt("##########", 6, 64, kPlainAttr);
      while (Field(6, 64, 10) == "##########") {
        IdleWait(kNoDeadline);
        ++waits;
      }
      const int64_t gap = MonotonicTicksAt(sim.NowMicros()) - MonotonicTicksAt(last_us);
      EXPECT_EQ(waits, 1);
      EXPECT_EQ(gap % c.every, 0) << gap;
      // The seconds shown last 18 ticks (30 at the turn of a minute).
      if (c.every < 18) EXPECT_LT(gap, 30 + c.every);
      else EXPECT_EQ(gap, c.every);
      EXPECT_EQ(Field(6, 64, 10), ClockText(TickCount(), 0, 1));
      EXPECT_NE(Field(6, 64, 10), last_text);
      EXPECT_EQ(sim.AttrAt(6, 64), 48);
      EXPECT_EQ(sim.AttrAt(6, 73), 48);
      last_us = sim.NowMicros();
      last_text = Field(6, 64, 10);
    }
    ClockEnable(0);
  }
}

TEST_F(TimingTest, ClockFirstWritesAtTheNextTick) {
  ClockSetup(0, 1, 7, 6, 64, 48);
  ClockEnable(1);
  const uint32_t enabled = TickCount();
  EXPECT_EQ(NextClockWrite(6, 64), enabled + 1);
  EXPECT_EQ(Field(6, 64, 10), "10:00:00am");
}

TEST_F(TimingTest, ClockKeepsRunningThroughTickWaits) {
  ClockSetup(0, 1, 1, 3, 10, 30);
  ClockEnable(1);
  PrintAt("##########", 3, 10, kPlainAttr);
  WaitTicks(3);
  EXPECT_EQ(Field(3, 10, 10), ClockText(TickCount(), 0, 1));
}

TEST_F(TimingTest, RowAndColumnZeroPutTheClockAtTheRightOfRowOne) {
  struct Case {
    int h24, seconds;
    int first_col;  // the field ends in column 79
  } cases[] = {{0, 1, 70}, {0, 0, 73}, {1, 1, 72}, {1, 0, 75}};
  for (const Case& c : cases) {
    FreshClock();
    ClockSetup(c.h24, c.seconds, 1, 0, 0, 30);
    ClockEnable(1);
    WaitTicks(2);
    const std::string want = ClockText(TickCount(), c.h24, c.seconds);
    EXPECT_EQ(sim.RowText(1, c.first_col, 79), want);
    EXPECT_EQ(sim.AttrAt(1, 79), 30);
    EXPECT_EQ(sim.AttrAt(1, c.first_col - 1), kPlainAttr);
    EXPECT_EQ(sim.AttrAt(1, 80), kPlainAttr);
    ClockEnable(0);
    PrintAt(std::string(80, ' '), 1, 1, kPlainAttr);
  }
}

TEST_F(TimingTest, StoppingBlanksTheFieldOnceAndTheStoppedClockNeverWrites) {
  ClockSetup(0, 1, 1, 6, 64, 48);
  ClockEnable(1);
  WaitTicks(2);
  ClockEnable(0);
  EXPECT_EQ(Field(6, 64, 10), std::string(10, ' '));
  EXPECT_EQ(sim.AttrAt(6, 64), 48);
  PrintAt("ZZZZZZZZZZ", 6, 64, 30);
  ClockEnable(0);  // already off: writes nothing
  WaitTicks(40);
  IdleWait(sim.NowMicros() + 5000000);
  EXPECT_EQ(Field(6, 64, 10), "ZZZZZZZZZZ");
  EXPECT_EQ(sim.AttrAt(6, 64), 30);
}

TEST_F(TimingTest, NewSetupWhileRunningChangesTheLookButNotThePlace) {
  ClockSetup(0, 1, 1, 6, 64, 48);
  ClockEnable(1);
  ClockEnable(1);  // already running: nothing changes
  ClockSetup(1, 0, 1, 10, 10, 78);
  WaitTicks(2);
  EXPECT_EQ(Field(6, 64, 5), ClockText(TickCount(), 1, 0));
  EXPECT_EQ(sim.AttrAt(6, 64), 78);
  EXPECT_EQ(Field(10, 10, 5), "     ");
  ClockEnable(0);
  ClockEnable(1);
  WaitTicks(2);
  EXPECT_EQ(Field(10, 10, 5), ClockText(TickCount(), 1, 0));
}

TEST_F(TimingTest, IdleWaitWakesForAKeyAndForItsDeadline) {
  sim.AddKey(2000000, 27);
  EXPECT_EQ(IdleWait(kNoDeadline) & kWakeKey, kWakeKey);
  EXPECT_EQ(sim.NowMicros(), 2000000);
  EXPECT_EQ(sim.console->ReadKey(), 27);
  EXPECT_EQ(IdleWait(3000000) & kWakeDeadline, kWakeDeadline);
  EXPECT_EQ(sim.NowMicros(), 3000000);
}

TEST_F(TimingTest, IdleWaitAlsoReturnsWhenTheClockIsDue) {
  ClockSetup(0, 1, 7, 6, 64, 48);
  ClockEnable(1);
  IdleWait(kNoDeadline);  // the first write, at the next tick
  EXPECT_LE(sim.NowMicros(), kTickMicros + 1);
  EXPECT_EQ(Field(6, 64, 10), "10:00:00am");
}

int g_stops = 0;
void CountStop() { ++g_stops; }

TEST_F(TimingTest, ASignalInAWaitCallsTheStopHandlerOnce) {
  g_stops = 0;
  SetStopHandler(CountStop);
  sim.AddSignal(1000000, SIGTERM);
  WaitTicks(400);  // the handler here returns, so the wait goes on
  EXPECT_EQ(g_stops, 1);
  IdleWait(sim.NowMicros() + 1000);
  EXPECT_EQ(g_stops, 1);
}

TEST_F(TimingTest, ASignalInAnIdleWaitIsHandledAtOnce) {
  g_stops = 0;
  SetStopHandler(CountStop);
  sim.AddSignal(1000000, SIGHUP);
  IdleWait(kNoDeadline);
  EXPECT_EQ(g_stops, 1);
  EXPECT_EQ(sim.NowMicros(), 1000000);
}

TEST_F(TimingTest, WithoutAHandlerAnIdleWaitReportsTheSignal) {
  sim.AddSignal(1000000, SIGINT);
  EXPECT_EQ(IdleWait(kNoDeadline) & kWakeSignal, kWakeSignal);
}

}  // namespace
}  // namespace vorn
