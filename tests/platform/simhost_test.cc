/*
 * Scripts keys, signals, a start time or a time limit on a simulated host and then waits on its
 * clock, which lands exactly on the event that ends the wait. Times are microseconds from the
 * start of the run. The wait returns the kind of event, and the tests then read back the time, the
 * key and the signal. The last tests write straight into the screen memory and check which pages
 * were kept.
 */
#include "platform/simhost.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The key at 5 s comes before the 60 s deadline, so it ends the first wait. Once it has been read
// nothing else is due, and the same deadline is reached.
TEST(SimHost, WaitJumpsToTheNextKeyAndReportsIt) {
  SimHost host;
  host.AddKey(5'000'000, 27);
  EXPECT_EQ(host.clock->WaitUntil(60'000'000), kWakeKey);
  EXPECT_EQ(host.NowMicros(), 5'000'000);
  EXPECT_EQ(host.console->ReadKey(), 27);
  EXPECT_EQ(host.console->ReadKey(), -1);
  EXPECT_EQ(host.clock->WaitUntil(60'000'000), kWakeDeadline);
  EXPECT_EQ(host.NowMicros(), 60'000'000);
}

// One and a half seconds after 23:59:59.0 is 00:00:00.5 on the next day, so the carry runs through
// to the year.
TEST(SimHost, LocalTimeRunsOnFromTheStartAcrossMidnight) {
  SimHost host;
  host.SetStartTime(LocalTime{2026, 12, 31, 23, 59, 59, 0});
  host.clock->WaitUntil(1'500'000);
  LocalTime t = host.clock->Now();
  EXPECT_EQ(t.year, 2027);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.micros, 500'000);
}

TEST(SimHost, TimeLimitEndsAWaitForEverWithSigterm) {
  SimHost host;
  host.SetTimeLimit(10'000'000);
  EXPECT_EQ(host.clock->WaitUntil(kNever), kWakeSignal);
  EXPECT_EQ(host.clock->PendingSignal(), 15);
  EXPECT_EQ(host.NowMicros(), 10'000'000);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Unlike WaitUntil, SleepUntil is not cut short by the key at 1 s or the signal at 2 s.
TEST(SimHost, SleepRunsToItsDeadlineThroughKeysAndSignalsAndLeavesThemPending) {
  SimHost host;
  host.AddKey(1'000'000, 27);
  host.AddSignal(2'000'000, 15);
  host.clock->SleepUntil(5'000'000);
  EXPECT_EQ(host.NowMicros(), 5'000'000);
  EXPECT_EQ(host.clock->PendingSignal(), 15);
  EXPECT_EQ(host.console->ReadKey(), 27);
}

TEST(SimHost, SnapshotKeepsTheScreenAsItStoodWhenTimeReachedIt) {
  SimHost host;
  host.SnapshotAt(1'000'000);
  host.console->Screen()[0] = 'A';
  // This wait crosses 1 s, so the snapshot is taken here and the later B must not reach it.
  host.clock->WaitUntil(3'000'000);
  host.console->Screen()[0] = 'B';
  ASSERT_EQ(host.Snapshots().size(), 1u);
  EXPECT_EQ(host.Snapshots()[0][0], 'A');
  EXPECT_EQ(host.Snapshots()[0].size(), static_cast<size_t>(kScreenBytes));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The screens the world saw, as "time:row 1 text|row 2 text" (first 3 columns).
std::vector<std::string> Shown(const SimHost& host) {
  std::vector<std::string> out;
  host.ForEachScreenShown([&](int64_t at_us, const ScreenPage& page) {
    out.push_back(std::to_string(at_us) + ":" + page.RowText(1, 1, 3) + "|" + page.RowText(2, 1, 3));
  });
  return out;
}

TEST(SimHost, KeepsEveryScreenTheWorldSawWholeAndOnlyWhenItChanged) {
  SimHost host;
  uint8_t* screen = host.console->Screen();
  host.console->Present();  // the blank page: nothing shown yet
  screen[0] = 'A';
  host.console->Present();
  host.console->Present();  // unchanged: no second entry
  host.clock->WaitUntil(1'000'000);
  screen[kScreenCols * 2] = 'B';  // row 2, while row 1 still holds A
  host.line->SerialWrite("AT\r");  // a byte to the modem lets the world look
  screen[kScreenCols * 2] = 'C';   // overwritten before the next wait shows it
  host.console->ReadKey();
  // B and C both stand at 1000000 because no time passed between them.
  EXPECT_EQ(Shown(host), (std::vector<std::string>{"0:A  |   ", "1000000:A  |B  ", "1000000:A  |C  "}));
}

}  // namespace
}  // namespace vorn
