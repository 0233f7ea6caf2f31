#include "platform/serialport.h"

#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/ptypair.h"
#include "platform/portwrite.h"
#include "platform/simhost.h"

namespace vorn {
namespace {

using test::WriteAll;

// A pseudo-terminal pair: the port opens the slave by its name, the test
// plays the far end on the master. The pair holds the slave open, so its
// settings survive between opens of the port.
struct SerialPortOnPty : ::testing::Test {
  test::PtyPair pty;
  std::string slave_name;

  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    slave_name = pty.SlaveName();
  }
  // What the port has sent, once nothing more comes.
  std::string ReadMaster() { return pty.TakeOutput(); }
  void WriteMaster(const std::string& bytes) {
    ASSERT_EQ(::write(pty.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  struct termios SlaveSettings() {
    struct termios t {};
    ::tcgetattr(pty.slave(), &t);
    return t;
  }
  std::string AllBytes() {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    return all;
  }
};

TEST_F(SerialPortOnPty, OpenSetsRaw8N1WithoutFlowControlAndIgnoringCarrier) {
  SerialPort port;
  ASSERT_EQ(port.Open(slave_name, 38400), 0);
  struct termios t = SlaveSettings();
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B38400));
}

TEST_F(SerialPortOnPty, EveryByteValuePassesBothWaysUnchanged) {
  SerialPort port;
  ASSERT_EQ(port.Open(slave_name, 2400), 0);
  const std::string all = AllBytes();
  WriteAll(port, all);
  EXPECT_EQ(ReadMaster(), all);
  WriteMaster(all);
  ::usleep(50000);
  std::string got;
  for (int c; (c = port.Read()) >= 0;) got += static_cast<char>(c);  // one at a time
  EXPECT_EQ(got, all);
  EXPECT_EQ(port.Read(), -1);
  EXPECT_FALSE(port.Ready());
}

TEST_F(SerialPortOnPty, WriteHandsOverEveryByteOfALargeBlock) {
  SerialPort port;
  ASSERT_EQ(port.Open(slave_name, 115200), 0);
  std::string block;
  for (int i = 0; i < 300000; ++i) block += static_cast<char>('a' + i % 26);
  WriteAll(port, block);
  const std::string got = ReadMaster();
  EXPECT_EQ(got.size(), block.size());
  EXPECT_TRUE(got == block);
}

TEST_F(SerialPortOnPty, OpenAndFlushEmptyTheReceiveBuffer) {
  WriteMaster("stale before open");
  SerialPort port;
  ASSERT_EQ(port.Open(slave_name, 9600), 0);
  EXPECT_EQ(port.Read(), -1);
  WriteMaster("RING");
  ::usleep(50000);
  EXPECT_TRUE(port.Ready());
  port.FlushInput();
  EXPECT_EQ(port.Read(), -1);
  WriteMaster("OK");
  ::usleep(50000);
  EXPECT_EQ(port.Read(), 'O');
}

TEST_F(SerialPortOnPty, CloseRestoresTheSettingsAndASecondCloseIsHarmless) {
  struct termios before = SlaveSettings();
  ASSERT_NE(before.c_lflag & ICANON, 0u);  // a fresh pty is in cooked mode
  SerialPort port;
  ASSERT_EQ(port.Open(slave_name, 38400), 0);
  EXPECT_EQ(SlaveSettings().c_lflag & ICANON, 0u);
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  struct termios after = SlaveSettings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag & ~static_cast<tcflag_t>(HUPCL), before.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  // And it opens again as before.
  ASSERT_EQ(port.Open(slave_name, 38400), 0);
  WriteAll(port, "AT\r\n");
  EXPECT_EQ(ReadMaster(), "AT\r\n");
}

TEST_F(SerialPortOnPty, WithoutModemLinesDtrIsTheLineSpeed) {
  SerialPort port;
  ASSERT_EQ(port.Open(slave_name, 38400), 0);
  int bits = 0;
  ASSERT_NE(::ioctl(pty.slave(), TIOCMGET, &bits), 0) << "this pty has modem lines";
  EXPECT_FALSE(port.HasModemLines());  // the refused call was noticed, not an error
  port.SetDTR(false);
  struct termios t = SlaveSettings();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B0));
  EXPECT_EQ(t.c_lflag & ICANON, 0u);  // the rest of the settings as they were
  port.SetDTR(false);
  port.SetDTR(true);
  t = SlaveSettings();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B38400));
  WriteAll(port, "still here");
  EXPECT_EQ(ReadMaster(), "still here");
  // Closed with DTR low, the settings found at open come back all the same.
  port.SetDTR(false);
  port.Close();
  t = SlaveSettings();
  EXPECT_NE(::cfgetospeed(&t), static_cast<speed_t>(B0));
}

TEST_F(SerialPortOnPty, AnOddSpeedIsSetExactlyWhereTheDriverAllowsIt) {
  SerialPort port;
  ASSERT_EQ(port.Open(slave_name, 100000), 0);
  struct termios t = SlaveSettings();
  // The plain interface shows the free-speed code, or else the nearest
  // standard rate; either way not the pty's first 38400.
  speed_t code = ::cfgetospeed(&t);
  EXPECT_TRUE(code == static_cast<speed_t>(CBAUDEX) || code == static_cast<speed_t>(B115200)) << code;
  WriteAll(port, "x");
  EXPECT_EQ(ReadMaster(), "x");
}

TEST(SerialPortMissing, ADeviceThatCannotBeOpenedMakesEveryCallHarmless) {
  SerialPort port;
  EXPECT_EQ(port.Open("/nonexistent/ttyS9", 2400), ENOENT);
  EXPECT_FALSE(port.IsOpen());
  WriteAll(port, "ATZ\r\n");
  port.SetDTR(false);
  port.FlushInput();
  EXPECT_FALSE(port.Ready());
  EXPECT_EQ(port.Read(), -1);
  port.Close();
  port.Close();
}

// Fills the line from fd until it takes nothing more, even after a moment:
// the kernel moves what a pseudo-terminal holds on to the far end's buffer
// a little later, which would make room again in the middle of a test.
void FillUntilFull(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(4096, 'f');
  do {
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::usleep(20000);
  } while (::write(fd, chunk.data(), 1) > 0);
}

// A line whose far end reads nothing: the write gives up after its stall
// limit on the clock, or at once when a signal comes while it waits, with
// what the device took before.
TEST(SerialPortStalled, AWriteGivesUpAfterTheStallLimitOrASignalInSimulatedTime) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string name = ::ttyname(slave);
  const std::string block(1 << 20, 'x');  // far more than the device holds
  struct Case {
    int64_t signal_at_us;  // 0: none
    int64_t ends_at_us;
  } cases[] = {{0, 250000 + SerialPort::kStallMicros}, {2750000, 2750000}};
  for (const Case& c : cases) {
    SimClock clock;
    clock.Spend(250000);  // a fraction of a second into the run
    if (c.signal_at_us != 0) clock.AddSignal(c.signal_at_us, SIGTERM);
    SerialPort port;
    ASSERT_EQ(port.Open(name, 38400), 0);
    FillUntilFull(slave);
    int waits = 0;
    port.Write(block, clock, [&](int64_t deadline) {
      ++waits;
      return clock.WaitFor(deadline, kWakeWritable);
    });
    EXPECT_EQ(clock.NowMicros(), c.ends_at_us) << c.signal_at_us;
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(port.Gone());
    // The line is still there: what it took is readable at the far end.
    char buf[256];
    EXPECT_GT(::read(master, buf, sizeof buf), 0);
    port.Close();
    ::tcflush(master, TCIOFLUSH);
  }
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace vorn
