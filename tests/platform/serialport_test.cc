#include "platform/serialport.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/ptypair.h"

namespace vorn {
namespace {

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
  port.Write(all);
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
  port.Write(block);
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
  port.Write("AT\r\n");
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
  port.Write("still here");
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
  port.Write("x");
  EXPECT_EQ(ReadMaster(), "x");
}

TEST(SerialPortMissing, ADeviceThatCannotBeOpenedMakesEveryCallHarmless) {
  SerialPort port;
  EXPECT_EQ(port.Open("/nonexistent/ttyS9", 2400), ENOENT);
  EXPECT_FALSE(port.IsOpen());
  port.Write("ATZ\r\n");
  port.SetDTR(false);
  port.FlushInput();
  EXPECT_FALSE(port.Ready());
  EXPECT_EQ(port.Read(), -1);
  port.Close();
  port.Close();
}

}  // namespace
}  // namespace vorn
