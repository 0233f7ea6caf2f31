/*
 * Checks the speaker in three steps: the list of tones for a sweep, the playing of that list
 * through a callback, and the search for the device. PacedSweep hands each tone to the callback,
 * which answers whether to go on, so a recording lambda can stand in for the hardware.
 */
#include "platform/speaker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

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
  std::vector<int> set;
  auto record = [&](int hz) {
    set.push_back(hz);
    return true;
  };
  PacedSweep(10, 5, record);
  EXPECT_EQ(set, (std::vector<int>{0, 0}));  // nothing sounded
  set.clear();
  PacedSweep(22, 20, record);
  EXPECT_EQ(set, (std::vector<int>{0, 22, 21, 20, 0}));
  // A device that stops taking tones ends the sweep, but silence is still asked for.
  set.clear();
  PacedSweep(750, 50, [&](int hz) {
    set.push_back(hz);
    return hz != 749;
  });
  EXPECT_EQ(set, (std::vector<int>{0, 750, 749, 0}));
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
