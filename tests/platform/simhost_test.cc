#include "platform/simhost.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(SimHost, WaitJumpsToTheNextKeyAndReportsIt) {
  SimHost host;
  host.AddKey(5'000'000, 27);
  EXPECT_EQ(host.WaitUntil(60'000'000), kWakeKey);
  EXPECT_EQ(host.NowMicros(), 5'000'000);
  EXPECT_EQ(host.ReadKey(), 27);
  EXPECT_EQ(host.ReadKey(), -1);
  EXPECT_EQ(host.WaitUntil(60'000'000), kWakeDeadline);
  EXPECT_EQ(host.NowMicros(), 60'000'000);
}

TEST(SimHost, LocalTimeRunsOnFromTheStartAcrossMidnight) {
  SimHost host;
  host.SetStartTime(LocalTime{2026, 12, 31, 23, 59, 59, 0});
  host.WaitUntil(1'500'000);
  LocalTime t = host.Now();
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
  EXPECT_EQ(host.WaitUntil(kNever), kWakeSignal);
  EXPECT_EQ(host.PendingSignal(), 15);
  EXPECT_EQ(host.NowMicros(), 10'000'000);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(SimHost, SleepRunsToItsDeadlineThroughKeysAndSignalsAndLeavesThemPending) {
  SimHost host;
  host.AddKey(1'000'000, 27);
  host.AddSignal(2'000'000, 15);
  host.SleepUntil(5'000'000);
  EXPECT_EQ(host.NowMicros(), 5'000'000);
  EXPECT_EQ(host.PendingSignal(), 15);
  EXPECT_EQ(host.ReadKey(), 27);
}

TEST(SimHost, SnapshotKeepsTheScreenAsItStoodWhenTimeReachedIt) {
  SimHost host;
  host.SnapshotAt(1'000'000);
  host.Screen()[0] = 'A';
  host.WaitUntil(3'000'000);
  host.Screen()[0] = 'B';
  ASSERT_EQ(host.Snapshots().size(), 1u);
  EXPECT_EQ(host.Snapshots()[0][0], 'A');
  EXPECT_EQ(host.Snapshots()[0].size(), static_cast<size_t>(kScreenBytes));
}

}  // namespace
}  // namespace vorn
