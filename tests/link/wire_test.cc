// What version 3 spends around the data: compact acknowledgements and
// mapped data frames, read back as they were meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "link/channel.h"
#include "link/frame.h"
#include "linkpair.h"

namespace vorn {
namespace {

using linktest::RandomBytes;

// Both layouts of an acknowledgement say the same past the 16-bit wrap of
// the message numbers, gaps and all, and the sender takes them.
TEST(CompactAckTest, RoundTripsAcrossTheSixteenBitWrap) {
  ReliableSender sender(0);
  ReliableReceiver receiver;
  std::vector<std::string> delivered;
  int64_t now = 0;
  auto deliver = [&](const std::string& body) {
    receiver.OnData(body, now, &delivered);
    delivered.clear();
  };
  for (uint32_t i = 0; i < 65530; ++i) {
    deliver(sender.Send("m", now));
    if (i % 500 == 499) {
      ASSERT_TRUE(sender.OnAck(receiver.MakeCompactAck(), now)) << i;
    }
    now += 1000;
  }
  ASSERT_TRUE(sender.OnAck(receiver.MakeCompactAck(), now));
  EXPECT_TRUE(sender.AllAcked());
  // 65534 and 65537 are lost on their way; the rest come.
  std::map<uint32_t, std::string> lost;
  for (uint32_t seq = 65530; seq < 65550; ++seq) {
    std::string body = sender.Send("m", now);
    if (seq == 65534 || seq == 65537) lost[seq] = body;
    else deliver(body);
  }
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "version 2");
    ReliableReceiver copy = receiver;
    const std::string ack = compact ? copy.MakeCompactAck() : copy.MakeAck(true);
    AckFields f;
    ASSERT_TRUE(ReadAck(ack, 65530, &f));
    EXPECT_EQ(f.next_expected, 65534u);
    EXPECT_EQ(f.high, 65550u);
    EXPECT_EQ(f.missing, (std::vector<uint32_t>{65534, 65537}));
  }
  ASSERT_TRUE(sender.OnAck(receiver.MakeCompactAck(), now));
  EXPECT_FALSE(sender.AllAcked());
  for (const auto& [seq, body] : lost) deliver(body);
  const std::string ack = receiver.MakeCompactAck();
  AckFields f;
  ASSERT_TRUE(ReadAck(ack, 65534, &f));
  EXPECT_EQ(f.next_expected, 65550u);
  EXPECT_EQ(f.high, 65550u);
  EXPECT_TRUE(f.missing.empty());
  ASSERT_TRUE(sender.OnAck(ack, now));
  EXPECT_TRUE(sender.AllAcked());
}

TEST(CompactAckTest, NumbersOutOfReachOrALongListAreRefused) {
  std::string below_zero(1, kFrameCompactAck);
  PutU16(&below_zero, 0xFFF0);  // 16 below 0 seen from 0
  std::string too_many(1, kFrameCompactAck);
  PutU16(&too_many, 0);
  too_many.push_back(static_cast<char>(kMaxNaks + 1));
  PutU16(&too_many, 40);
  for (int i = 0; i <= static_cast<int>(kMaxNaks); ++i) PutU16(&too_many, static_cast<uint32_t>(i));
  std::string cut_short(1, kFrameCompactAck);
  PutU16(&cut_short, 0);
  cut_short.push_back(static_cast<char>(0x80 | 1));  // one missing and a rate, neither there
  for (const std::string& body : {below_zero, too_many, cut_short}) {
    AckFields f;
    EXPECT_FALSE(ReadAck(body, 0, &f));
  }
}

// The rate goes when it changed and at least in every eighth acknowledgement;
// one without it says nothing of the rate (not "0"), in either layout.
TEST(CompactAckTest, TheRateGoesInEveryEighthAtLeastAndItsAbsenceSaysNothing) {
  for (bool compact : {true, false}) {
    SCOPED_TRACE(compact ? "compact" : "version 2");
    ReliableReceiver receiver;
    // Greetings alone, however long they take, start no rate clock: the far side's data does.
    receiver.CountLineBytes(0, 0);
    receiver.CountLineBytes(30, 4000000);
    AckFields before;
    ASSERT_TRUE(ReadAck(receiver.MakeAck(true), 0, &before));
    EXPECT_EQ(before.rate, 0u);
    std::vector<std::string> first;
    ReliableSender data(0);
    receiver.OnData(data.Send("m", 0), 4000000, &first);
    receiver.CountLineBytes(0, 4000000);
    receiver.CountLineBytes(960 * 2, 6000000);  // 960 bytes a second from here on
    std::vector<bool> with_rate;
    for (int i = 0; i < 40; ++i) {
      AckFields f;
      ASSERT_TRUE(ReadAck(compact ? receiver.MakeCompactAck() : receiver.MakeAck(true), 0, &f));
      with_rate.push_back(f.has_rate);
      if (f.has_rate) {
        EXPECT_EQ(f.rate, 960u);
      }
    }
    EXPECT_TRUE(with_rate[0]) << "the first says the new rate";
    int run = 0, longest = 0;
    for (bool w : with_rate) longest = std::max(longest, run = w ? 0 : run + 1);
    EXPECT_EQ(longest, 7) << "an unchanged rate is not in every one, and at least in every eighth";

    // A sender told the rate keeps it through acknowledgements that say nothing of it.
    ReliableSender sender(0);
    ReliableReceiver far;
    std::vector<std::string> delivered;
    far.OnData(sender.Send("m", 0), 0, &delivered);
    far.CountLineBytes(0, 0);
    far.CountLineBytes(960 * 2, 2000000);
    ASSERT_TRUE(sender.OnAck(compact ? far.MakeCompactAck() : far.MakeAck(true), 100000));
    EXPECT_DOUBLE_EQ(sender.LineRate(), 960);
    for (int i = 1; i < 5; ++i) {
      far.OnData(sender.Send("m", i * 100000), i * 100000, &delivered);
      const std::string ack = compact ? far.MakeCompactAck() : far.MakeAck(true);
      AckFields f;
      ASSERT_TRUE(ReadAck(ack, 0, &f));
      EXPECT_FALSE(f.has_rate);
      ASSERT_TRUE(sender.OnAck(ack, i * 100000 + 50000));
      EXPECT_DOUBLE_EQ(sender.LineRate(), 960);
    }
  }
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

std::string Repeated(const std::string& pattern, size_t n) {
  std::string s;
  while (s.size() < n) s += pattern;
  return s.substr(0, n);
}

// The escapes and the map a frame costs over its bytes, CRC and flag.
double EscapeShare(const std::string& framed, const std::string& body, bool xon) {
  return static_cast<double>(FrameLineBytes(framed, xon) - (body.size() + kFrameCrcBytes + 1)) /
         static_cast<double>(body.size());
}

// The damage a receiver sees goes in its first acknowledgement (none too),
// then when it has moved by a factor of 1.4, and in every eighth while there
// is any; a sender takes it as said, to within the code's 9%.
TEST(CompactAckTest, TheNoiseGoesFirstThenWhenItChangesAndIsReadBack) {
  for (double p : {1e-2, 8e-3, 1e-4, 8e-5, 1e-6}) {
    const double back = NoiseRate(NoiseCode(p));
    EXPECT_NEAR(back / p, 1.0, 0.05) << p;
  }
  EXPECT_EQ(NoiseCode(0), 0);
  EXPECT_EQ(NoiseRate(0), 0);

  ReliableReceiver receiver;
  ReliableSender sender(0);
  auto noise_said = [&](AckFields* f) {
    const std::string ack = receiver.MakeCompactAck(true);
    EXPECT_TRUE(ReadAck(ack, 0, f));
    sender.OnAck(ack, 0);  // covers nothing: only its noise counts
    return f->has_noise;
  };
  AckFields first;
  ASSERT_TRUE(noise_said(&first)) << "the first says it, none as 0";
  EXPECT_EQ(first.noise, 0);
  EXPECT_TRUE(sender.PeerNoiseKnown());
  EXPECT_EQ(sender.PeerNoise(), 0);
  for (int i = 0; i < 20; ++i) {
    AckFields f;
    EXPECT_FALSE(noise_said(&f)) << "a clean line says it once";
  }
  // 20 damaged bytes in 16 KB: about one in 800.
  receiver.NoiseSoFar(16384, 20);
  std::vector<bool> said;
  for (int i = 0; i < 23; ++i) {
    AckFields f;
    said.push_back(noise_said(&f));
  }
  EXPECT_TRUE(said[0]);
  EXPECT_NEAR(sender.PeerNoise(), 20.0 / 16384, 0.1 * 20.0 / 16384);
  EXPECT_EQ(std::count(said.begin(), said.end(), true), 3) << "then in every eighth";
  // A small change does not go at once; a large one does.
  receiver.NoiseSoFar(16384 + 2048, 21);
  AckFields small;
  EXPECT_FALSE(noise_said(&small));
  receiver.NoiseSoFar(16384 + 4096, 80);
  AckFields large;
  EXPECT_TRUE(noise_said(&large));
  EXPECT_GT(sender.PeerNoise(), 2.5 * 20.0 / 16384);
}

// The far side's line is quiet when nothing comes for over 50 ms at a time,
// for more than a tenth of a 2 s stretch: its sending then waits. Gaps
// shorter than that are a slow line's bytes or a late read, however many;
// the figure is the last whole stretch's.
TEST(ReceiverTest, TheFarSideIdlesWhenItsLineGoesQuietForATenthOfAStretch) {
  struct Case {
    const char* name;
    int64_t every_us;   // a byte this often, but
    int64_t gap_us;     // a gap this long
    int gaps;           // this many times in the stretch
    bool idles;
  } cases[] = {{"bytes all along", 4000, 0, 0, false},
               {"one gap of 300 ms", 4000, 300000, 1, true},
               {"four gaps of 60 ms", 4000, 60000, 4, true},
               {"two gaps of 60 ms", 4000, 60000, 2, false},
               {"gaps of 40 ms all along", 40000, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReliableReceiver receiver;
    std::vector<std::string> delivered;
    ReliableSender far(0);
    receiver.OnData(far.Send("m", 0), 0, &delivered);
    receiver.CountLineBytes(0, 0);  // the rate clock starts with the far side's data
    int64_t t = 0;
    auto stretch = [&](int gaps) {
      const int64_t end = t + 2000000;
      int64_t next_gap = 100000;
      while (t < end) {
        const bool gap_now = gaps > 0 && t >= next_gap;
        t += gap_now ? c.gap_us : c.every_us;
        if (gap_now) {
          --gaps;
          next_gap = t + 300000;
        }
        receiver.CountLineBytes(1, t);
      }
    };
    stretch(c.gaps);
    EXPECT_EQ(receiver.FarSideIdles(), c.idles);
    // A stretch the far side fills again ends it.
    stretch(0);
    EXPECT_FALSE(receiver.FarSideIdles());
  }
}

// Whatever the body, what goes on the line reads back as it, costs no more
// than the plain frame, and the frame layer carries it whole.
TEST(MappedFrameTest, EveryBodyComesBackAndNeverCostsMore) {
  struct Case {
    const char* what;
    std::string body;
    bool mapped_with_xon;  // is it sent mapped when XON/XOFF are escaped
  };
  const std::string specials = "\x7e\x7d\x11\x13";
  const Case cases[] = {
      {"a random block", "D" + RandomBytes(2048, 7), true},
      {"every byte a special one", "D" + Repeated(specials, 2048), true},
      {"one special kind only", "D" + std::string(1000, '\x7e'), true},
      {"no special byte", "D" + Repeated("plain text, nothing to escape. ", 2048), false},
      {"every byte once", "P" + AllBytes(), false},
      {"a small frame", "D" + RandomBytes(40, 9), false},
      // Mapped it would pass the largest body a decoder takes.
      {"a body as long as a frame may be", "D" + RandomBytes(kMaxFrameBody - 1, 11), false},
  };
  for (const Case& c : cases) {
    for (bool xon : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (xon ? " with XON/XOFF" : " without"));
      const std::string framed = MapFrameBody(c.body, xon);
      EXPECT_LE(FrameLineBytes(framed, xon), FrameLineBytes(c.body, xon));
      if (xon) {
        EXPECT_EQ(framed[0] == kFrameMapped, c.mapped_with_xon);
      }
      std::string back = framed;
      if (framed[0] == kFrameMapped) {
        ASSERT_TRUE(UnmapFrameBody(framed, &back));
      }
      EXPECT_TRUE(back == c.body);
      std::string line;
      EncodeFrame(framed, xon, true, &line);
      EXPECT_EQ(line.size(), FrameLineBytes(framed, xon) + 1) << "and its lead flag";
      EXPECT_EQ(linktest::FramesOf(line, xon), std::vector<std::string>{framed});
    }
  }
}

// A 2048-byte random block costs about 1.6% in escapes plain; mapped, its
// escapes and map stay under 1%.
TEST(MappedFrameTest, ARandomBlockCostsUnderOnePercent) {
  double plain = 0;
  const int blocks = 8;
  for (uint64_t seed = 1; seed <= blocks; ++seed) {
    const std::string body = "D" + RandomBytes(2048, seed);
    plain += EscapeShare(body, body, true) / blocks;
    EXPECT_LT(EscapeShare(MapFrameBody(body, true), body, true), 0.01) << seed;
  }
  EXPECT_GT(plain, 0.013);
}

TEST(MappedFrameTest, BrokenMapsAreRefused) {
  auto mapped = [](const std::string& map) { return std::string(1, kFrameMapped) + map + "Dbody"; };
  std::string body;
  EXPECT_TRUE(UnmapFrameBody(mapped("\x7e\x7d\x11\x13"), &body)) << "nothing exchanged";
  EXPECT_EQ(body, "Dbody");
  EXPECT_TRUE(UnmapFrameBody(mapped("oy\x11\x13"), &body));
  EXPECT_EQ(body, "Db\x7e""d\x7d");
  const std::string broken[] = {
      mapped("\x7d\x7e\x11\x13"),  // a special stands in for another
      mapped("aa\x11\x13"),          // two the same
      mapped("a\x7d\x11\x7e"),
      std::string(1, kFrameMapped) + "abcd",  // no inner frame
  };
  for (const std::string& m : broken) EXPECT_FALSE(UnmapFrameBody(m, &body));
}

}  // namespace
}  // namespace vorn
