// Framing, escaping, received names and the command line: tables of cases.
#include "link/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "link/crc32.h"
#include "link/names.h"
#include "link/options.h"
#include "linkpair.h"

namespace vorn {
namespace {

// Callers that don't ask how many frames were thrown away leave bad null. drop_xon_xoff has to
// match the setting the wire was encoded with: a decoder that drops XON and XOFF would take raw
// 0x11 and 0x13 data bytes out of the frame.
std::vector<std::string> Decode(const std::string& wire, bool drop_xon_xoff, int64_t* bad = nullptr) {
  return linktest::FramesOf(wire, drop_xon_xoff, bad);
}

// The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(CrcTest, KnownValue) {
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
  // In pieces, as files are checked block by block.
  EXPECT_EQ(Crc32(Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(FrameTest, EveryByteSurvivesAndSpecialBytesNeverGoRaw) {
  for (bool xon : {false, true}) {
    std::string wire;
    EncodeFrame(AllBytes(), xon, true, &wire);
    // No lead flag here: the flag that closes the first frame also opens this one.
    EncodeFrame("second", xon, false, &wire);
    // Cutting off the outermost two flags leaves one raw 0x7e, the shared one; a second would be a
    // data byte that went unescaped.
    const std::string inner = wire.substr(1, wire.size() - 2);
    EXPECT_EQ(std::count(inner.begin(), inner.end(), '\x7e'), 1) << "only the shared flag";
    // With flow control off, 0x11 and 0x13 must be found raw, so this checks both settings:
    // escaped when needed, not escaped when not.
    EXPECT_EQ(inner.find('\x11') == std::string::npos, xon);
    EXPECT_EQ(inner.find('\x13') == std::string::npos, xon);
    EXPECT_EQ(Decode(wire, xon), (std::vector<std::string>{AllBytes(), "second"}));
  }
}

TEST(FrameTest, DamageIsThrownAwayAndTheNextFrameStillComes) {
  std::string good;
  EncodeFrame("payload", true, true, &good);
  struct Case {
    const char* what;
    std::string wire;
  };
  std::string flipped = good;
  flipped[3] ^= 0x04;
  std::string dropped = good;
  dropped.erase(4, 1);
  // The "too long" run has no closing flag of its own; the lead flag of the good frame ends it.
  // The noise row has an escape right before its flag, and that escape must not swallow the flag.
  const Case cases[] = {
      {"a flipped bit", flipped},
      {"a dropped byte", dropped},
      {"line noise", std::string("\x7e garbage \x7d\x7e", 12)},
      {"too long", "\x7e" + std::string(5000, 'x')},
      {"too short", std::string("\x7e\x01\x02\x7e", 4)},
  };
  for (const Case& c : cases) {
    int64_t bad = 0;
    EXPECT_EQ(Decode(c.wire + good, true, &bad), std::vector<std::string>{"payload"}) << c.what;
    // Where the damaged wire ends in a flag and the good frame starts with one, the nothing
    // between them must not count as a second bad frame.
    EXPECT_EQ(bad, 1) << c.what;
  }
}

TEST(FrameTest, RawXonXoffAreFlowControlOnlyWhenInUse) {
  std::string wire;
  EncodeFrame("ab", true, true, &wire);
  wire.insert(2, "\x13");
  FrameDecoder d(true);
  std::vector<std::string> frames;
  d.Feed(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), &frames);
  EXPECT_EQ(frames, std::vector<std::string>{"ab"});
  EXPECT_EQ(d.TakeFlowControl(), kXoff);
  // Taking the flow control byte clears it, so one XOFF is acted on once.
  EXPECT_EQ(d.TakeFlowControl(), 0);
  // Without flow control the same byte is data, and here damage.
  EXPECT_TRUE(Decode(wire, false).empty());
}

// A stop inside a frame that then fails its check was a byte of the frame
// that noise turned into XOFF: it is taken back, whether the frame ended in the
// same read or in a later one. One inside a good frame came from the modem.
TEST(FrameTest, AFlowControlByteInsideADamagedFrameIsNoise) {
  std::string good;
  EncodeFrame("payload", true, true, &good);
  std::string damaged = good;
  // Overwriting loses a byte of the frame once the XOFF is dropped, so its check fails; the
  // insertion below leaves all the frame's own bytes in place.
  damaged[4] = '\x13';  // a byte of the frame became XOFF
  std::string inserted = good;
  inserted.insert(4, "\x13");
  struct Case {
    const char* what;
    std::string wire;
    // A split at the full size makes the second read empty.
    size_t split;  // the frame comes in two reads, split here
    uint8_t flow_after_first, flow_after_second;
    bool noise;
  };
  // A split at 5 makes the XOFF at index 4 the last byte of the first read. It is handed out
  // before the frame's end is seen, so a failed check can only take it back through TakeFlowNoise.
  // In one read the check fails first: no stop is handed out and there is nothing to take back.
  const Case cases[] = {
      {"damaged, one read", damaged, damaged.size(), 0, 0, false},
      {"damaged, ends in a later read", damaged, 5, kXoff, 0, true},
      {"the modem's, one read", inserted, inserted.size(), kXoff, 0, false},
      {"the modem's, ends in a later read", inserted, 5, kXoff, 0, false},
  };
  for (const Case& c : cases) {
    FrameDecoder d(true);
    std::vector<std::string> frames;
    d.Feed(reinterpret_cast<const uint8_t*>(c.wire.data()), c.split, &frames);
    EXPECT_EQ(d.TakeFlowControl(), c.flow_after_first) << c.what;
    d.Feed(reinterpret_cast<const uint8_t*>(c.wire.data()) + c.split, c.wire.size() - c.split, &frames);
    EXPECT_EQ(d.TakeFlowControl(), c.flow_after_second) << c.what;
    EXPECT_EQ(d.TakeFlowNoise(), c.noise) << c.what;
    EXPECT_EQ(frames.size(), c.noise || c.wire == damaged ? 0u : 1u) << c.what;
  }
}

// The rows cover drive and directory parts with either slash, control characters, leading dots,
// trailing dots and blanks, and DOS device names, which get an underscore even with an extension.
// An empty result means no usable name is left.
TEST(NamesTest, OfferedNamesBecomePlainNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"REPORT.TXT", "REPORT.TXT"},
      {"../x", "x"},
      {"..\\..\\x", "x"},
      {"C:\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"C:AUTOEXEC.BAT", "AUTOEXEC.BAT"},
      {"/etc/passwd", "passwd"},
      {"a\nb\rc\x7f", "abc"},
      {".bashrc", "bashrc"},
      {"name. . ", "name"},
      {"..", ""},
      {"dir/", ""},
      {"\x01\x02", ""},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"COM1", "_COM1"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"grüße.txt", "grüße.txt"},
  };
  for (const auto& [offered, plain] : cases) EXPECT_EQ(PlainReceivedName(offered), plain) << offered;
}

TEST(NamesTest, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
  // The four bytes of ".txt" count towards the limit, so the stem gets the limit less 4.
  EXPECT_EQ(PlainReceivedName(std::string(300, 'n') + ".txt"), std::string(kMaxReceivedName - 4, 'n') + ".txt");
  std::string umlauts;
  // Each of these takes two bytes in UTF-8, 300 in all, so an odd length after the cut would mean
  // a split character.
  for (int i = 0; i < 150; ++i) umlauts += "ü";
  const std::string cut = PlainReceivedName(umlauts);
  EXPECT_LE(cut.size(), kMaxReceivedName);
  EXPECT_EQ(cut.size() % 2, 0u) << "no half character";
  EXPECT_EQ(PartialName("A.TXT"), ".A.TXT.vpart");
}

TEST(OptionsTest, TheTransferCommandLineTheProgramsBuild) {
  LinkOptions o;
  std::string error;
  ASSERT_EQ(ParseLinkOptions({"-@", "-P2", "-UC:\\RECV", "-S2048", "-HX", "-O", "-W0", "C:\\OUT\\*.TXT",
                              "C:\\DOC\\NOTES.DOC"},
                             &o, &error),
            0)
      << error;
  EXPECT_EQ(o.port, 2);
  EXPECT_EQ(o.receive_dir, "C:\\RECV");
  EXPECT_EQ(o.max_block, 2048);
  EXPECT_FALSE(o.xon_xoff);
  EXPECT_TRUE(o.rts_cts);
  EXPECT_TRUE(o.overwrite);
  EXPECT_FALSE(o.keep_partial);
  EXPECT_FALSE(o.resume);
  EXPECT_EQ(o.window, 0);
  EXPECT_EQ(o.specs, (std::vector<std::string>{"C:\\OUT\\*.TXT", "C:\\DOC\\NOTES.DOC"}));
  // Small letters work as well, and -hc turns both flow control settings round from what -HX gave
  // above.
  ASSERT_EQ(ParseLinkOptions({"-p1", "-uC:", "-s512", "-hc", "-k", "-r", "-w7"}, &o, &error), 0);
  EXPECT_TRUE(o.xon_xoff);
  EXPECT_FALSE(o.rts_cts);
  EXPECT_TRUE(o.keep_partial && o.resume);
  EXPECT_EQ(o.window, 7);
  EXPECT_EQ(o.max_block, 512);
}

TEST(OptionsTest, BadCommandLinesAreRefused) {
  // Each row has one fault, among them a block size of 1000, though 512 and 2048 are accepted, a
  // missing port and a missing or empty receive directory.
  const std::vector<std::vector<std::string>> cases = {
      {"-P2", "-UC:", "-S1000"}, {"-P2", "-UC:", "-S"},     {"-P2", "-UC:", "-S8192"},
      {"-P2", "-UC:", "-X"},     {"-P2", "-UC:", "-HZ"},    {"-P2", "-UC:", "-Wabc"},
      {"-P2", "-UC:", "-W-1"},   {"-P0", "-UC:"},           {"-Pz", "-UC:"},
      {"-UC:"},                  {"-P2"},                   {"-P2", "-U"},
  };
  for (const auto& args : cases) {
    // Fresh options for each row, so that a port or directory from an earlier one cannot stand in
    // for what this row lacks.
    LinkOptions o;
    std::string error;
    EXPECT_EQ(ParseLinkOptions(args, &o, &error), 2) << args.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace vorn
