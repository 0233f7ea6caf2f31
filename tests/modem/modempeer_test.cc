/*
 * Plays the answering program against a simulated host, with a modem and a scripted caller on one
 * phone line. What a test writes to the serial port goes through the peer to the modem, and rings,
 * echoes and results come back the same way. Callers get timed plans, which take effect as waits
 * on the host's clock move time on. A test therefore sets its plan first, then reads up to a
 * deadline and compares exact bytes and times.
 */
#include "modem/modempeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/scriptedcaller.h"
#include "platform/simhost.h"

namespace vorn {
namespace {

constexpr char kHostNumber[] = "5550100";
constexpr char kCallerNumber[] = "5550199";
constexpr char kInit[] = "AT E1Q0V1X4L3M1&C1&D2 S7=55 S11=60 S0=0\r\n";

// The program's side of a SimHost port on the line, with the caller beside it.
struct OnSimHost : ::testing::Test {
  // Declaration order matters: modem is a reference obtained from line, peer is built on modem,
  // and caller on line.
  SimHost host;
  PhoneLine line;
  VirtualModem& modem = line.AddModem(kHostNumber);
  ModemPeer peer{modem};
  ScriptedCaller caller{line, kCallerNumber, kHostNumber};

  OnSimHost() { host.SetPeer(&peer); }

  // Reads what arrives until deadline; each arrival noted with its time.
  std::string ReadUntil(int64_t deadline, std::vector<int64_t>* arrivals = nullptr) {
    std::string got;
    while (host.NowMicros() < deadline) {
      int why = host.clock->WaitUntil(deadline);
      // Only a wake with the serial bit set is noted. The bytes are then drained until a read goes
      // negative, so one arrival may stand for a whole burst.
      if (!(why & kWakeSerial)) continue;
      if (arrivals != nullptr) arrivals->push_back(host.NowMicros());
      for (int c; (c = host.line->SerialRead()) >= 0;) got += static_cast<char>(c);
    }
    return got;
  }
  // Reads until text has arrived; false at the deadline.
  bool ReadFor(const std::string& text, int64_t deadline, std::string* got) {
    while (got->find(text) == std::string::npos) {
      // Tested after the search, so text that comes in exactly at the deadline still counts.
      if (host.NowMicros() >= deadline) return false;
      host.clock->WaitUntil(deadline);
      for (int c; (c = host.line->SerialRead()) >= 0;) *got += static_cast<char>(c);
    }
    return true;
  }
};

TEST_F(OnSimHost, RingBackCallerRingsAtTheCadenceThenConnectsOnAta) {
  // The story: one ring, hang up, call back half a minute later.
  caller.Dial(Sec(0));
  caller.HangUp(Sec(3));
  caller.Dial(Sec(30));
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  host.line->SerialWrite(kInit);
  // sizeof counts the closing NUL, so taking off 2 leaves the command with its \r but without its
  // \n. That echo comes first, then the OK, and the \n turns up last.
  EXPECT_EQ(ReadUntil(Sec(0.5)), std::string(kInit, sizeof kInit - 2) + "\r\nOK\r\n\n");
  std::vector<int64_t> arrivals;
  std::string rings = ReadUntil(Sec(37.5), &arrivals);
  EXPECT_EQ(rings, "\r\nRING\r\n\r\nRING\r\n\r\nRING\r\n");
  // A call rings 1 s after dialling and every 6 s from there. The first is put down at 3 s, before
  // its ring at 7 s; the second, dialled at 30 s, rings at 31 and 37 s.
  EXPECT_EQ(arrivals, (std::vector<int64_t>{Sec(1), Sec(31), Sec(37)}));

  caller.WhenReceived("CONNECT", [this](int64_t t) { caller.Send(t, "hello from the caller"); });
  host.line->SerialWrite("ATA\r\n");
  std::string got;
  ASSERT_TRUE(ReadFor("hello from the caller", Sec(60), &got));
  EXPECT_EQ(got, "ATA\r\r\nCONNECT 38400\r\nhello from the caller");
  // The clock stood at 37.5 s when ATA was written, so the connect delay counts from there.
  EXPECT_EQ(caller.ConnectedAt(), Sec(37.5) + line.Config().connect_delay_us);

  host.line->SerialWrite("files");
  host.clock->WaitUntil(host.NowMicros() + Sec(1));
  EXPECT_NE(caller.Received().find("CONNECT 38400\r\nfiles"), std::string::npos);

  // The caller hangs up: the program hears NO CARRIER.
  caller.HangUp(host.NowMicros() + Sec(1));
  got.clear();
  EXPECT_TRUE(ReadFor("NO CARRIER", host.NowMicros() + Sec(5), &got));
}

TEST_F(OnSimHost, NothingReachesAClosedPortAndReopeningKeepsTheLine) {
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  caller.Dial(Sec(0));
  EXPECT_EQ(ReadUntil(Sec(2)), "\r\nRING\r\n");
  host.line->SerialClose();  // as the answering program does between rings
  host.clock->WaitUntil(Sec(8));
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  EXPECT_EQ(host.line->SerialRead(), -1);  // the ring at 7 s fell on a closed port
  EXPECT_EQ(ReadUntil(Sec(14)), "\r\nRING\r\n");
  EXPECT_TRUE(modem.Ringing());  // the caller still rings
}

TEST_F(OnSimHost, DroppingDtrHangsUpTheCall) {
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  caller.Dial(Sec(0));
  ReadUntil(Sec(2));
  host.line->SerialWrite("ATA\r\n");
  std::string got;
  ASSERT_TRUE(ReadFor("CONNECT", Sec(10), &got));
  host.line->SerialSetDTR(false);
  // Checked before the clock moves: the drop takes effect at once, while the caller's NO CARRIER
  // is given a second to arrive.
  EXPECT_FALSE(modem.InCall());
  host.clock->WaitUntil(host.NowMicros() + Sec(1));
  EXPECT_NE(caller.Received().find("NO CARRIER"), std::string::npos);
}

TEST_F(OnSimHost, TelephoneCallerRingsUntilItHangsUp) {
  ScriptedCaller voice(line, "5550142", kHostNumber, ScriptedCaller::Kind::kTelephone);
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  voice.Dial(Sec(0));
  voice.HangUp(Sec(20));
  std::vector<int64_t> arrivals;
  ReadUntil(Sec(60), &arrivals);
  EXPECT_EQ(arrivals, (std::vector<int64_t>{Sec(1), Sec(7), Sec(13), Sec(19)}));
}

TEST_F(OnSimHost, DiallingAgainWithoutHangingUpPlacesANewCall) {
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  caller.Dial(Sec(0));
  caller.Dial(Sec(4));  // still ringing from the first: put down, then dial
  std::vector<int64_t> arrivals;
  ReadUntil(Sec(12), &arrivals);
  // The rings at 5 and 11 s count from the second dial at 4 s; the first call's ring at 7 s must
  // be missing.
  EXPECT_EQ(arrivals, (std::vector<int64_t>{Sec(1), Sec(5), Sec(11)}));
}

TEST_F(OnSimHost, ACallerGoneBeforeItsPlanDoesNothing) {
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  {
    ScriptedCaller brief(line, "5550142", kHostNumber);
    brief.Dial(Sec(5));
    brief.WhenReceived("RING", [](int64_t) { FAIL() << "reaction of a caller that is gone"; });
  }
  // The caller was destroyed before the clock moved, so its dial at 5 s must have gone with it.
  EXPECT_EQ(ReadUntil(Sec(20)), "");
}

TEST_F(OnSimHost, IdleLineLetsTimeJumpToTheDeadline) {
  ASSERT_EQ(host.line->SerialOpen(2, 38400), 0);
  EXPECT_EQ(host.clock->WaitUntil(Sec(3600)), kWakeDeadline);
  EXPECT_EQ(host.NowMicros(), Sec(3600));
}

}  // namespace
}  // namespace vorn
