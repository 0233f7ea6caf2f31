#include "platform/speaker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/simhost.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(Speaker, SweepsSetOneToneAHertzAndNoneAtEighteenOrBelow) {
  using V = std::vector<int>;
  EXPECT_EQ(SweepTones(10, 5), V{});
  EXPECT_EQ(SweepTones(5, 5), V{});
  EXPECT_EQ(SweepTones(100, 100), V{100});
  EXPECT_EQ(SweepTones(50, 52), (V{50, 51, 52}));
  EXPECT_EQ(SweepTones(20, 15), (V{20, 19}));
  // The sweep starts at 17, but 17 and 18 are left out and 19 is the first tone.
  EXPECT_EQ(SweepTones(17, 20), (V{19, 20}));
  const V whoop = SweepTones(750, 50);
  // Both ends count: 750 - 50 + 1 = 701.
  ASSERT_EQ(whoop.size(), 701u);
  EXPECT_EQ(whoop.front(), 750);
  EXPECT_EQ(whoop.back(), 50);
}

TEST(Speaker, ASweepStartsAndEndsSilent) {
  SimClock clock;
  std::vector<int> set;
  auto record = [&](int hz) {
    set.push_back(hz);
    return true;
  };
  PacedSweep(10, 5, record, clock);
  EXPECT_EQ(set, (std::vector<int>{0, 0}));  // nothing sounded
  set.clear();
  PacedSweep(22, 20, record, clock);
  EXPECT_EQ(set, (std::vector<int>{0, 22, 21, 20, 0}));
  // A device that stops taking tones ends the sweep, but silence is still asked for.
  set.clear();
  PacedSweep(750, 50, [&](int hz) {
    set.push_back(hz);
    return hz != 749;
  }, clock);
  EXPECT_EQ(set, (std::vector<int>{0, 750, 749, 0}));
}

// The steps are the clock's waits, kept to a schedule from the start (begun
// at a fraction of a second); a signal ends the tones at once, in silence.
TEST(Speaker, StepsAreFiftyMicrosecondsOnTheClockAndASignalCutsTheSweepShort) {
  struct Case {
    int64_t signal_at_us;  // 0: none
    size_t tones;          // sounded before the closing silence
  } cases[] = {{0, 7451}, {330'000 + 100'010, 2001}};
  for (const Case& c : cases) {
    SimClock clock;
    clock.Spend(330'000);
    if (c.signal_at_us != 0) clock.AddSignal(c.signal_at_us, SIGTERM);
    std::vector<std::pair<int, int64_t>> set;  // tone, when
    PacedSweep(7500, 50, [&](int hz) {
      set.emplace_back(hz, clock.NowMicros());
      return true;
    }, clock);
    ASSERT_EQ(set.size(), c.tones + 2) << c.signal_at_us;
    EXPECT_EQ(set.back().first, 0);
    for (size_t i = 1; i <= c.tones; ++i) EXPECT_EQ(set[i].second, 330'000 + (i - 1) * kSweepStepMicros) << i;
    const int64_t ended = c.signal_at_us != 0 ? c.signal_at_us : 330'000 + 7451 * kSweepStepMicros;
    EXPECT_EQ(set.back().second, ended);
  }
}

TEST(Speaker, TheLongestAlarmSweepStaysUnderHalfASecond) {
  // The sweep has 7500 - 50 + 1 = 7451 tones, so a step of 67 microseconds still fits and one of
  // 68 does not.
  EXPECT_LT(static_cast<int64_t>(SweepTones(7500, 50).size()) * kSweepStepMicros, 500'000);
}

TEST(Speaker, FindsThePcSpeakerAmongTheInputDevices) {
  char tmpl[] = "/tmp/vorn-input-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto device = [&](const std::string& event, const std::string& name) {
    fs::create_directories(dir + "/" + event + "/device");
    std::ofstream(dir + "/" + event + "/device/name") << name << "\n";
  };
  EXPECT_EQ(FindSpeakerDevice(dir), "");
  device("event0", "AT Translated Set 2 keyboard");
  device("mouse0", "PC Speaker");  // not an event device
  EXPECT_EQ(FindSpeakerDevice(dir), "");
  device("event4", "PC Speaker");
  // The directory is only searched; the answer names the node under /dev/input.
  EXPECT_EQ(FindSpeakerDevice(dir), "/dev/input/event4");
  EXPECT_EQ(FindSpeakerDevice(dir + "/missing"), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorn
