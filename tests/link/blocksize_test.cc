#include "link/blocksize.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorn {
namespace {

// Sends count first copies with parity, each lost without it at the chance
// plain_loss, and names every lost_every-th of them missing (0: none);
// returns the next message number.
uint32_t SendWithParity(ParityJudge* judge, uint32_t seq, int count, double plain_loss, int lost_every) {
  for (int i = 0; i < count; ++i, ++seq) {
    judge->SentWithParity(seq, 500, plain_loss);
    if (lost_every > 0 && i % lost_every == lost_every - 1) judge->Named(seq);
  }
  return seq;
}

TEST(ParityJudgeTest, ParityThatSavesTooFewFramesIsHeldBackForAWhile) {
  struct Case {
    const char* line;
    double plain_loss;
    int lost_every;
    bool pays;
  } cases[] = {
      // Bursts: a frame in ten lost with parity or without.
      {"bursts", 0.1, 10, false},
      // A byte here and there: parity saves nine in ten of the frames.
      {"scattered damage", 0.1, 100, true},
      {"a clean stretch", 0.1, 0, true},
      // Parity saves just more than half: it stays.
      {"parity saves more than half", 0.2, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParityJudge judge;
    SendWithParity(&judge, 0, 400, c.plain_loss, c.lost_every);
    EXPECT_EQ(judge.Pays(), c.pays);
  }
}

TEST(ParityJudgeTest, ParityIsTriedAgainAfterPlainFramesAndTheStartIsNotJudged) {
  ParityJudge judge;
  // 16 KB of frames, every other one lost: the far side's report is young.
  uint32_t seq = SendWithParity(&judge, 0, 30, 0.1, 2);
  EXPECT_TRUE(judge.Pays());
  seq = SendWithParity(&judge, seq, 100, 0.1, 10);
  ASSERT_FALSE(judge.Pays());
  // A copy sent again or a message that went plain is not judged.
  for (int i = 0; i < 255; ++i) judge.SentPlain(512);
  judge.Named(seq - 1);
  EXPECT_FALSE(judge.Pays());
  judge.SentPlain(512);
  EXPECT_TRUE(judge.Pays());
  // Judged afresh: the losses before the plain stretch count no more.
  SendWithParity(&judge, seq, 60, 0.1, 100);
  EXPECT_TRUE(judge.Pays());
}

TEST(ParityJudgeTest, OnlyRecentFirstCopiesThatWentWithParityCountAndEachOnce) {
  ParityJudge judge;
  const uint32_t seq = SendWithParity(&judge, 0, 2100, 0.1, 0);
  // Named missing after more than a window of newer ones went: they had come through.
  for (uint32_t s = 0; s < 60; ++s) judge.Named(s);
  // Named again and again: one loss.
  for (int i = 0; i < 20; ++i) judge.Named(seq - 1);
  EXPECT_TRUE(judge.Pays());
  for (uint32_t s = seq - 21; s < seq - 1; ++s) judge.Named(s);
  EXPECT_FALSE(judge.Pays());
}

}  // namespace
}  // namespace vorn
