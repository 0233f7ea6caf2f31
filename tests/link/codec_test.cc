// The framing layer both ways: what the session sends comes back to it as it
// was sent, and a frame that cannot be read so reaches it as a type it reads as unknown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/channel.h"
#include "link/codec.h"
#include "link/frame.h"

namespace vorn {
namespace {

std::string DataBody(char message_type, const std::string& bytes) {
  std::string body(1, kFrameData);
  body += std::string("\x00\x07", 2);  // the message's number
  body.push_back(message_type);
  return body + bytes;
}

std::vector<std::string> Through(LineCodec* codec, const std::string& line) {
  std::vector<std::string> frames;
  codec->Feed(reinterpret_cast<const uint8_t*>(line.data()), line.size(), 0, &frames);
  return frames;
}

TEST(LineCodecTest, BodiesComeBackAsSentFoldedAndMappedOrNot) {
  const std::string special("\x7e\x7d\x11\x13\x7e\x7e\x7d\x11\x13\x13", 10);
  const std::vector<std::string> bodies = {
      DataBody(kMsgBlock, special + "plain bytes" + special),  // folded and mapped
      DataBody(kMsgBlock, "plain bytes only"),                 // folded only
      DataBody('A', special),                                  // mapped only: not a block
      std::string(1, kFrameAck) + "ack",                      // no data: as it is
  };
  for (bool lean : {false, true}) {
    for (bool xon_xoff : {false, true}) {
      LineCodec out(xon_xoff), in(xon_xoff);
      std::string line;
      for (const std::string& b : bodies) {
        const std::string framed = b[0] == kFrameData ? out.DataBody(b, lean) : b;
        if (!lean) {
          EXPECT_EQ(framed, b);
        } else if (b[0] == kFrameData) {
          EXPECT_NE(framed, b) << "version 3 folds or maps it";
        }
        line += out.Encode(framed, true, 0, 0);
      }
      EXPECT_EQ(Through(&in, line), bodies) << lean << xon_xoff;
    }
  }
}

TEST(LineCodecTest, WhatCannotBeReadComesAsItCameForTheReaderToCount) {
  LineCodec codec(true);
  // A mapped frame whose map is broken (two v the same), one that holds a
  // mapped frame again, and a folded block too short for its header.
  const std::string broken = std::string(1, kFrameMapped) + "aabb" + DataBody('A', "x");
  const std::string twice = std::string(1, kFrameMapped) + std::string("\x7e\x7d\x11\x13", 4) +
                            std::string(1, kFrameMapped) + std::string("\x7e\x7d\x11\x13", 4) + DataBody('A', "x");
  const std::string short_block(1, kFrameBlockData);
  std::string line;
  for (const std::string& b : {broken, twice, short_block}) line += codec.Encode(b, true, 0, 0);
  const std::vector<std::string> frames = Through(&codec, line);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], broken);
  EXPECT_EQ(frames[1], twice);
  EXPECT_EQ(frames[2], short_block);
}

TEST(LineCodecTest, XoffHoldsOurWritesUntilXonOrASecond) {
  LineCodec codec(true);
  const std::string xoff(1, static_cast<char>(kXoff)), xon(1, static_cast<char>(kXon));
  std::vector<std::string> frames;
  codec.Feed(reinterpret_cast<const uint8_t*>(xoff.data()), 1, 5000000, &frames);
  EXPECT_EQ(codec.PausedUntil(), 6000000);
  codec.Feed(reinterpret_cast<const uint8_t*>(xon.data()), 1, 5200000, &frames);
  EXPECT_EQ(codec.PausedUntil(), 0);
  EXPECT_TRUE(frames.empty());
}

}  // namespace
}  // namespace vorn
