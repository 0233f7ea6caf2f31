#include "link/fec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "link/frame.h"

namespace vorn {
namespace {

std::string RandomBytes(size_t n, std::mt19937* rng) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xFF);
  return s;
}

// Where each codeword of a FEC body starts and how long it is, shares and parity.
std::vector<std::pair<size_t, size_t>> Codewords(size_t bytes, int parity) {
  const size_t count = FecCodewords(bytes, parity);
  std::vector<std::pair<size_t, size_t>> words;
  size_t pos = kFecHeader;
  for (size_t i = 0; i < count; ++i) {
    const size_t len = bytes / count + (i < bytes % count ? 1 : 0) + static_cast<size_t>(parity);
    words.emplace_back(pos, len);
    pos += len;
  }
  return words;
}

// Damages n distinct bytes of one codeword, each by a nonzero pattern.
void Damage(std::string* body, std::pair<size_t, size_t> word, size_t n, std::mt19937* rng) {
  std::set<size_t> at;
  while (at.size() < n) at.insert(word.first + (*rng)() % word.second);
  for (size_t i : at) (*body)[i] = static_cast<char>((*body)[i] ^ (1 + (*rng)() % 255));
}

TEST(Fec, EveryCodewordSurvivesHalfItsParityInDamage) {
  std::mt19937 rng(7);
  for (size_t size : {1u, 100u, 251u, 253u, 254u, 1000u, 4164u}) {
    for (int parity : {2, 16, 64}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, parity " << parity);
      const std::string data = RandomBytes(size, &rng);
      std::string body = FecEncode(data, parity);
      const auto words = Codewords(size, parity);
      ASSERT_EQ(body.size(), kFecHeader + size + words.size() * static_cast<size_t>(parity));
      EXPECT_EQ(body[0], kFrameFec);
      FecDecoded clean;
      ASSERT_TRUE(FecDecode(body, parity, &clean));
      EXPECT_EQ(clean.bytes, data);
      EXPECT_EQ(clean.corrected, 0);
      // Damage anywhere in a codeword, its parity too, up to what it can place.
      const size_t t = static_cast<size_t>(parity / 2);
      for (const auto& w : words) Damage(&body, w, std::min(t, w.second), &rng);
      FecDecoded fixed;
      ASSERT_TRUE(FecDecode(body, parity, &fixed));
      EXPECT_EQ(fixed.bytes, data);
      EXPECT_EQ(fixed.failed, 0);
      EXPECT_EQ(static_cast<size_t>(fixed.corrected), words.size() * t);
    }
  }
}

TEST(Fec, ACodewordPastRepairIsLeftAsItCameAndTheOthersAreMended) {
  std::mt19937 rng(11);
  const int parity = 16;
  const std::string data = RandomBytes(1000, &rng);
  for (int trial = 0; trial < 50; ++trial) {
    std::string body = FecEncode(data, parity);
    const auto words = Codewords(data.size(), parity);
    ASSERT_GE(words.size(), 2u);
    Damage(&body, words[0], parity / 2 + 1, &rng);
    Damage(&body, words[1], 3, &rng);
    const std::string first_share = body.substr(words[0].first, words[0].second - parity);
    FecDecoded d;
    ASSERT_TRUE(FecDecode(body, parity, &d));
    EXPECT_EQ(d.failed, 1);
    EXPECT_EQ(d.corrected, 3);
    EXPECT_EQ(d.bytes.substr(0, first_share.size()), first_share);
    EXPECT_EQ(d.bytes.substr(first_share.size()), data.substr(first_share.size()));
  }
}

TEST(Fec, ALengthNoCodewordsMakeUpIsRefused) {
  FecDecoded d;
  // Parity alone, with no share of the bytes.
  EXPECT_FALSE(FecDecode(std::string(kFecHeader + 16, 'x'), 16, &d));
  EXPECT_FALSE(FecDecode(std::string(kFecHeader, 'x'), 2, &d));
  for (int parity : {0, 3, 66}) EXPECT_FALSE(FecDecode(std::string(100, 'x'), parity, &d)) << parity;
}

TEST(Fec, ParityGrowsWithTheNoiseAndNoneOnAQuietLine) {
  EXPECT_EQ(FecParityFor(1000, 0), 0);
  EXPECT_EQ(FecParityFor(1000, 1e-7), 0);
  // BER 1e-5: about a byte in 12 500 damaged: a codeword needs to survive one.
  EXPECT_EQ(FecParityFor(1000, 8e-5), 2);
  int last = 0;
  for (double p : {1e-6, 1e-5, 1e-4, 1e-3, 8e-3, 3e-2}) {
    const int parity = FecParityFor(2000, p);
    EXPECT_GE(parity, last) << p;
    last = parity;
  }
  EXPECT_GE(last, 24);
  EXPECT_LE(last, kMaxFecParity);
}

// Through the decoder of the line: a FEC frame damaged on the way comes out whole.
TEST(Fec, TheDecoderMendsAFecFrameEvenWithItsHeaderHit) {
  std::mt19937 rng(3);
  const std::string body = "D" + RandomBytes(600, &rng);
  struct Case {
    const char* name;
    std::vector<size_t> hit;  // offsets into the unescaped frame
    bool whole;
  } cases[] = {
      {"clean", {}, true},
      {"a byte in the data", {40}, true},
      {"the type byte", {0}, true},
      {"one parity count", {1}, true},
      {"the other parity count", {2}, true},
      {"a codeword past repair", {10, 11, 12, 13, 14}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> frames;
    FrameDecoder d(true);
    std::string damaged;
    // Rebuild the FEC body from the encoder, damage it and escape it again.
    std::string encoded;
    EncodeFrame(body, true, true, &encoded, 8);
    std::string unescaped;
    for (size_t i = 1; i + 1 < encoded.size(); ++i) {
      auto ch = static_cast<uint8_t>(encoded[i]);
      if (ch == kFrameEscape) ch = static_cast<uint8_t>(encoded[++i]) ^ kEscapeXor;
      unescaped.push_back(static_cast<char>(ch));
    }
    for (size_t at : c.hit) unescaped[at] = static_cast<char>(unescaped[at] ^ 0x5A);
    damaged.push_back(static_cast<char>(kFrameFlag));
    for (char ch : unescaped) {
      auto u = static_cast<uint8_t>(ch);
      if (u == kFrameFlag || u == kFrameEscape || u == kXon || u == kXoff) {
        damaged.push_back(static_cast<char>(kFrameEscape));
        u ^= kEscapeXor;
      }
      damaged.push_back(static_cast<char>(u));
    }
    damaged.push_back(static_cast<char>(kFrameFlag));
    d.Feed(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), &frames);
    if (c.whole) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0], body);
      EXPECT_EQ(d.BadFrames(), 0);
      EXPECT_EQ(d.RepairedFrames(), c.hit.empty() ? 0 : 1);
      EXPECT_EQ(d.DamagedBytes(), static_cast<int64_t>(c.hit.size()));
    } else {
      EXPECT_TRUE(frames.empty());
      EXPECT_EQ(d.BadFrames(), 1);
      EXPECT_GE(d.DamagedBytes(), 5);
    }
    EXPECT_EQ(d.FrameBytes(), static_cast<int64_t>(unescaped.size()));
  }
}

// A FEC frame on the line after one hit that changes its shape, not its bytes.
struct LineHit {
  const char* name;
  // The places in wire (a lead flag, the frame, its flag) where the hit can fall.
  bool (*can)(const std::string& wire, size_t i);
  void (*hit)(std::string* wire, size_t i);
};

bool OneBitFrom(uint8_t a, uint8_t b) { return __builtin_popcount(a ^ b) == 1; }
bool IsLineSpecial(uint8_t c) { return c == kFrameFlag || c == kFrameEscape || c == kXon || c == kXoff; }
uint8_t At(const std::string& wire, size_t i) { return static_cast<uint8_t>(wire[i]); }
// A byte of the frame itself, not the escape of one.
bool Plain(const std::string& wire, size_t i) {
  return i >= 1 && i + 1 < wire.size() && !IsLineSpecial(At(wire, i)) && At(wire, i - 1) != kFrameEscape;
}

const LineHit kShapeHits[] = {
    {"a flip makes XON", [](const std::string& w, size_t i) { return Plain(w, i) && OneBitFrom(At(w, i), kXon); },
     [](std::string* w, size_t i) { (*w)[i] = static_cast<char>(kXon); }},
    {"a flip makes XOFF", [](const std::string& w, size_t i) { return Plain(w, i) && OneBitFrom(At(w, i), kXoff); },
     [](std::string* w, size_t i) { (*w)[i] = static_cast<char>(kXoff); }},
    {"an escaped XON or XOFF loses its escape bit",
     [](const std::string& w, size_t i) {
       return At(w, i) == kFrameEscape && ((At(w, i + 1) ^ kEscapeXor) == kXon || (At(w, i + 1) ^ kEscapeXor) == kXoff);
     },
     [](std::string* w, size_t i) { (*w)[i + 1] = static_cast<char>((*w)[i + 1] ^ kEscapeXor); }},
    // Not before an escape: ESC ESC x is read as two damaged bytes, no change of shape.
    {"a flip makes an ESC",
     [](const std::string& w, size_t i) {
       return Plain(w, i) && OneBitFrom(At(w, i), kFrameEscape) && At(w, i + 1) != kFrameEscape;
     },
     [](std::string* w, size_t i) { (*w)[i] = static_cast<char>(kFrameEscape); }},
    {"a flip makes an ESC just before the flag", [](const std::string& w, size_t i) { return Plain(w, i) && i + 2 == w.size(); },
     [](std::string* w, size_t i) { (*w)[i] = static_cast<char>(kFrameEscape); }},
    {"a flip spoils an ESC", [](const std::string& w, size_t i) { return At(w, i) == kFrameEscape; },
     [](std::string* w, size_t i) { (*w)[i] = static_cast<char>((*w)[i] ^ (1 << (i % 8))); }},
    // Any byte of the frame but an escaped pair (that loses a byte and damages another).
    {"a byte dropped", Plain, [](std::string* w, size_t i) { w->erase(i, 1); }},
    {"a flip makes a FLAG", [](const std::string& w, size_t i) { return Plain(w, i) && OneBitFrom(At(w, i), kFrameFlag); },
     [](std::string* w, size_t i) { (*w)[i] = static_cast<char>(kFrameFlag); }},
    {"an escaped FLAG loses its escape bit",
     [](const std::string& w, size_t i) { return At(w, i) == kFrameEscape && (At(w, i + 1) ^ kEscapeXor) == kFrameFlag; },
     [](std::string* w, size_t i) { (*w)[i + 1] = static_cast<char>((*w)[i + 1] ^ kEscapeXor); }},
    // ESC ESC is read as an escaped byte, so this one is only a damaged byte.
    {"an escaped ESC loses its escape bit",
     [](const std::string& w, size_t i) { return At(w, i) == kFrameEscape && (At(w, i + 1) ^ kEscapeXor) == kFrameEscape; },
     [](std::string* w, size_t i) { (*w)[i + 1] = static_cast<char>((*w)[i + 1] ^ kEscapeXor); }},
};

struct Decoded {
  std::vector<std::string> frames;
  int64_t bad, damaged, frame_bytes;
  uint8_t flow;
};

Decoded FeedAll(const std::string& wire) {
  FrameDecoder d(true);
  Decoded out;
  d.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &out.frames);
  out.bad = d.BadFrames();
  out.damaged = d.DamagedBytes();
  out.frame_bytes = d.FrameBytes();
  out.flow = d.TakeFlowControl();
  return out;
}

// The bytes of the frames in wire, unescaped as a decoder that drops XON and XOFF reads them.
int64_t BytesRead(const std::string& wire) {
  int64_t n = 0;
  bool escaped = false;
  for (size_t i = 1; i + 1 < wire.size(); ++i) {
    const auto c = At(wire, i);
    if (c == kXon || c == kXoff) continue;
    if (c == kFrameFlag) {
      escaped = false;
      continue;
    }
    escaped = c == kFrameEscape && !escaped;
    if (!escaped) ++n;
  }
  return n;
}

// A body with each of the bytes that need escaping in it, so that every hit has places to fall.
std::string ShapeBody(std::mt19937* rng) {
  std::string body = "D" + RandomBytes(700, rng);
  for (size_t i = 20; i < body.size(); i += 37) body[i] = static_cast<char>("\x7e\x7d\x11\x13"[i % 4]);
  return body;
}

TEST(Fec, AHitThatChangesTheFrameShapeIsMended) {
  std::mt19937 rng(5);
  const std::string body = ShapeBody(&rng);
  for (int parity : {2, 8}) {
    std::string wire;
    EncodeFrame(body, true, true, &wire, parity);
    for (const LineHit& h : kShapeHits) {
      int places = 0;
      for (size_t i = 1; i + 1 < wire.size(); ++i) {
        if (!h.can(wire, i)) continue;
        SCOPED_TRACE(testing::Message() << h.name << " at " << i << ", parity " << parity);
        ++places;
        std::string damaged = wire;
        h.hit(&damaged, i);
        const Decoded d = FeedAll(damaged);
        ASSERT_EQ(d.frames, std::vector<std::string>{body});
        EXPECT_EQ(d.bad, 0);
        EXPECT_EQ(d.damaged, 1);
        EXPECT_EQ(d.frame_bytes, BytesRead(damaged));
        // Flow control that came inside a frame not whole as it came is noise, mended or not.
        EXPECT_EQ(d.flow, 0);
      }
      EXPECT_GE(places, 1) << h.name;
    }
  }
}

// A flip that spoils the flag between two frames, or a dropped flag, reads them as one.
TEST(Fec, TwoFramesReadAsOneAreCutApart) {
  std::mt19937 rng(9);
  struct Case {
    size_t first, second;  // body sizes
    int first_parity;      // 0: a plain frame
  } cases[] = {{700, 300, 8}, {4160, 4160, 8}, {200, 900, 0}, {500, 500, 2}};
  for (const Case& c : cases) {
    const std::string one = "D" + RandomBytes(c.first - 1, &rng);
    const std::string two = "D" + RandomBytes(c.second - 1, &rng);
    std::string wire;
    EncodeFrame(one, true, true, &wire, c.first_parity);
    const size_t flag = wire.size() - 1;
    EncodeFrame(two, true, false, &wire, 8);
    for (int bit = -1; bit < 8; ++bit) {
      SCOPED_TRACE(testing::Message() << c.first << "+" << c.second << " bytes, flag bit " << bit);
      std::string damaged = wire;
      if (bit < 0) damaged.erase(flag, 1);
      else damaged[flag] = static_cast<char>(damaged[flag] ^ (1 << bit));
      const Decoded d = FeedAll(damaged);
      ASSERT_EQ(d.frames, (std::vector<std::string>{one, two}));
      EXPECT_EQ(d.bad, 0);
      EXPECT_EQ(d.damaged, 1);
      EXPECT_EQ(d.frame_bytes, BytesRead(damaged));
    }
  }
}

// With little parity a codeword read out of place is often "put right" into
// another: the codeword that lost a byte is still found when another one
// came damaged too.
TEST(Fec, ADroppedByteIsFoundBesideDamageElsewhere) {
  std::mt19937 rng(13);
  const std::string body = "D" + RandomBytes(2000, &rng);
  for (int parity : {4, 8}) {
    std::string wire;
    EncodeFrame(body, true, true, &wire, parity);
    for (size_t drop = 40; drop + 2 < wire.size(); drop += 13) {
      if (!Plain(wire, drop)) continue;
      SCOPED_TRACE(testing::Message() << "parity " << parity << ", dropped at " << drop);
      std::string damaged = wire;
      // A byte hit far from the drop, in another codeword.
      const size_t hit = drop < wire.size() / 2 ? wire.size() - 20 : 20;
      if (!Plain(damaged, hit)) continue;
      damaged[hit] = static_cast<char>(damaged[hit] ^ 0x08);
      damaged.erase(drop, 1);
      const Decoded d = FeedAll(damaged);
      ASSERT_EQ(d.frames, std::vector<std::string>{body});
      EXPECT_EQ(d.damaged, 2);
    }
  }
}

// A hit that changes the shape, and a byte dropped far from it as well.
TEST(Fec, AHitThatChangesTheShapeAndADroppedByteAreBothMended) {
  std::mt19937 rng(17);
  const std::string body = ShapeBody(&rng);
  std::string wire;
  EncodeFrame(body, true, true, &wire, 8);
  for (const char* name : {"a flip makes XON", "a flip makes a FLAG"}) {
    const LineHit& h = *std::find_if(std::begin(kShapeHits), std::end(kShapeHits),
                                     [name](const LineHit& x) { return std::string(x.name) == name; });
    int places = 0;
    for (size_t i = 1; i + 1 < wire.size(); ++i) {
      const size_t drop = i < wire.size() / 2 ? wire.size() - 30 : 30;
      if (!h.can(wire, i) || !Plain(wire, drop)) continue;
      SCOPED_TRACE(testing::Message() << name << " at " << i << ", dropped at " << drop);
      ++places;
      std::string damaged = wire;
      h.hit(&damaged, i);
      damaged.erase(drop, 1);
      const Decoded d = FeedAll(damaged);
      ASSERT_EQ(d.frames, std::vector<std::string>{body});
      EXPECT_EQ(d.bad, 0);
      EXPECT_EQ(d.damaged, 2);
    }
    EXPECT_GE(places, 1) << name;
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Crafted frames that every way of mending fails on (33 bytes damaged at
// parity 64, raw XONs inside) cost the decoder no more than the line's bytes
// pay for: it gives up on them, counts them as damage, and still reads the
// good frame after them, mended too when it needs it.
TEST(FecMendBudget, CraftedFramesSpendTheBudgetAndAGoodFrameAfterThemIsStillRead) {
  std::string line;
  for (int f = 0; f < 200; ++f) {
    std::string body(154, '\x7e');
    for (size_t i = 1; i < body.size(); i += 2) body[i] = static_cast<char>(i * 37 + f);
    std::string wire;
    EncodeFrame(body, true, false, &wire, kMaxFecParity);
    wire.pop_back();
    for (size_t at = wire.size() - 1, hit = 0; hit < 33 && at > 3; --at) {
      const auto c = static_cast<uint8_t>(wire[at]), flipped = static_cast<uint8_t>(c ^ 1);
      if (c == kFrameEscape || c == kFrameFlag || wire[at - 1] == static_cast<char>(kFrameEscape) ||
          flipped == kFrameFlag || flipped == kFrameEscape || flipped == kXon || flipped == kXoff)
        continue;
      wire[at] = static_cast<char>(flipped);
      ++hit;
    }
    for (int i = 1; i <= 4; ++i) wire.insert(wire.size() * static_cast<size_t>(i) / 5, 1, static_cast<char>(kXon));
    line += wire + static_cast<char>(kFrameFlag);
  }
  std::string good;
  EncodeFrame(std::string(300, 'g'), true, true, &good, 8);
  good.erase(100, 1);  // a byte lost: mended by a search, paid for by its own bytes
  FrameDecoder d(true);
  std::vector<std::string> frames;
  d.Feed(reinterpret_cast<const uint8_t*>(line.data()), line.size(), &frames);
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(d.BadFrames(), 200);
  EXPECT_GT(d.MendsGivenUp(), 100);
  EXPECT_GE(d.DamagedBytes(), 200);
  d.Feed(reinterpret_cast<const uint8_t*>(good.data()), good.size(), &frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], std::string(300, 'g'));
}

}  // namespace
}  // namespace vorn
