// The transfer program's line on the real host, against a pseudo-terminal pair.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ptypair.h"
#include "platform/realhost.h"

namespace vorn {
namespace {

class LinkLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    pty_.MakeSlaveRaw();
    slave_ = pty_.slave();
  }
  test::PtyPair pty_;  // the slave is the line handed over, the master its far end
  int slave_ = -1;
  RealHost host_{0, nullptr};
};

TEST_F(LinkLineTest, BytesBothWaysWithoutBlockingAndTheDescriptorGivenBack) {
  const int flags_before = ::fcntl(slave_, F_GETFL);
  ASSERT_EQ(host_.line->SerialAdopt(slave_), 0);
  char buf[64];
  // Nothing waiting: no block, no byte.
  EXPECT_EQ(host_.line->SerialReadSome(buf, sizeof buf), 0);
  const int64_t now = host_.clock->MonotonicMicros();
  EXPECT_EQ(host_.line->SerialWaitLine(now + 20000, false), kWakeDeadline);
  EXPECT_GE(host_.clock->MonotonicMicros() - now, 20000);
  EXPECT_TRUE(host_.line->SerialWaitLine(now + 1000000, true) & kWakeWritable);

  ASSERT_EQ(::write(pty_.master(), "\x7e\x11hello", 7), 7);
  EXPECT_TRUE(host_.line->SerialWaitLine(host_.clock->MonotonicMicros() + 1000000, false) & kWakeSerial);
  EXPECT_EQ(host_.line->SerialReadSome(buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "\x7e\x11hello");

  EXPECT_EQ(host_.line->SerialWriteSome("back", 4), 4);
  EXPECT_EQ(pty_.TakeOutput(), "back");

  // Hardware flow control is set where the device lets it, and put back on close.
  EXPECT_EQ(host_.line->SerialSetHardwareFlow(true), 0);
  host_.line->SerialClose();
  EXPECT_EQ(::fcntl(slave_, F_GETFL), flags_before);
  struct termios t {};
  ::tcgetattr(slave_, &t);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  // Still open: it belongs to the program that handed it over.
  EXPECT_EQ(::write(slave_, "x", 1), 1);
}

TEST_F(LinkLineTest, ALineWhoseFarEndHasGoneReportsIt) {
  ASSERT_EQ(host_.line->SerialAdopt(slave_), 0);
  pty_.HangUp();
  char buf[8];
  EXPECT_LT(host_.line->SerialReadSome(buf, sizeof buf), 0);
  host_.line->SerialClose();
}

TEST_F(LinkLineTest, ADescriptorThatIsNotOpenIsRefused) {
  EXPECT_NE(host_.line->SerialAdopt(1000), 0);
}

}  // namespace
}  // namespace vorn
