// The line model on its own: the queue model drains at the rate and times
// again what was written before the rate was known; the timeout keeps its
// floor and stops doubling at its cap; the far side's report sets the rate.
#include "link/linemodel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace vorn {
namespace {

TEST(QueueModelTest, DrainsAtTheRate) {
  QueueModel q;
  EXPECT_TRUE(q.Measure(1000).empty());
  q.Drain(250000, 1000);
  q.Write(1000);
  // A second's worth at 1000 bytes a second, from a quarter second on.
  EXPECT_EQ(q.FreeAt(250000, 1000), 1250000);
  EXPECT_EQ(q.FreeAt(750000, 1000), 1250000);
  EXPECT_EQ(q.FreeAt(2000000, 1000), 2000000);
  q.Bound(100);
  EXPECT_EQ(q.FreeAt(250000, 1000), 350000);
}

TEST(QueueModelTest, WritesBeforeTheRateAreTimedAgainByIt) {
  QueueModel q;
  // At the slowest rate 300 bytes would take ten seconds: never more than eight ahead.
  q.WriteUnmeasured(300, 0, 30);
  EXPECT_EQ(q.FreeAt(0, 1000), 8000000);
  q.WriteUnmeasured(200, 100000, 30);
  q.BoundUnmeasured(3000000);
  EXPECT_EQ(q.FreeAt(100000, 1000), 3000000);
  const std::map<int64_t, int64_t> crossing = q.Measure(1000);
  // 300 bytes cross by 0.3 s; 200 more written at 0.1 s wait behind what is left.
  const std::map<int64_t, int64_t> expected = {{300, 300000}, {500, 500000}};
  EXPECT_EQ(crossing, expected);
  EXPECT_TRUE(q.Measured());
  EXPECT_EQ(q.FreeAt(100000, 1000), 500000);
}

TEST(LineModelTest, TimeoutKeepsItsFloorAndItsCap) {
  LineModel line;
  // The first guess: SRTT 1 s, RTTVAR 0.5 s, so SRTT + 4 RTTVAR and the margin.
  EXPECT_EQ(line.Rto(0), 3250000);
  EXPECT_EQ(line.Rto(1), 6500000);
  EXPECT_EQ(line.Rto(5), 10000000);
  // A short RTT: the floor of a second holds.
  line.Rtt().Sample(100000, 150000);
  EXPECT_EQ(line.Rto(0), 1000000);
  EXPECT_EQ(line.Rto(3), 8000000);
}

TEST(LineModelTest, TheFarSidesReportMeasuresTheRate) {
  LineModel line;
  EXPECT_FALSE(line.RateMeasured());
  line.RateReported(5000, 1000000);
  EXPECT_TRUE(line.RateMeasured());
  EXPECT_DOUBLE_EQ(line.Rate(), 5000);
  // A lower report with the rate known does not take it down.
  line.RateReported(4000, 2000000);
  EXPECT_DOUBLE_EQ(line.Rate(), 5000);
}

}  // namespace
}  // namespace vorn
