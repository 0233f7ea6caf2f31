// The engine on a bad line: bits flipped at 1 in 100,000 and bytes dropped at
// 1 in 100,000, 50 files of random sizes each way, many seeds; every file must
// arrive byte-identical every time.
#include <gtest/gtest.h>

#include <random>

#include "link/session.h"
#include "linkpair.h"
#include "platform/simhost.h"

namespace vorn {
namespace {

using linktest::MakeSendFile;
using linktest::RandomBytes;
using linktest::ReadFile;

constexpr int kSeeds = 20;
constexpr int kFilesEachWay = 50;
// Exclusive upper bound: a size is drawn modulo this, so files run from 0 to 59,999 bytes and an
// empty one is allowed.
constexpr size_t kLargestFile = 60000;

TEST(LinkFaultTest, FiftyFilesEachWayArriveIdenticalOnANoisyLossyLine) {
  SimHost sim;
  SetHost(&sim);
  for (int seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    linktest::TempDir dir;
    const std::string send_a = dir.Sub("send_a"), send_b = dir.Sub("send_b");
    const std::string recv_a = dir.Sub("recv_a"), recv_b = dir.Sub("recv_b");
    std::mt19937_64 rng(static_cast<uint64_t>(seed));
    std::vector<SendFile> to_b, to_a;
    for (int i = 0; i < kFilesEachWay; ++i) {
      // Both directions use the same names, F0 to F49. They don't collide because each side has
      // its own send and receive directory.
      const std::string name = "F" + std::to_string(i);
      to_b.push_back(MakeSendFile(send_a, name, RandomBytes(rng() % kLargestFile, rng())));
      to_a.push_back(MakeSendFile(send_b, name, RandomBytes(rng() % kLargestFile, rng())));
    }
    SessionSettings sa, sb;
    sa.receive_dir = recv_a;
    sb.receive_dir = recv_b;
    LinkSession a(sa, to_b, 0), b(sb, to_a, 0);
    linktest::WireSpec ab;
    // Sizes average about 30,000 bytes, so 50 files are roughly 12 million bits each way: about
    // 120 flips and 15 drops. That is why the error count can be expected above zero for each
    // seed.
    ab.bit_error_rate = 1e-5;
    ab.drop_rate = 1e-5;
    ab.seed = static_cast<uint64_t>(seed);
    linktest::WireSpec ba = ab;
    // Seeds 1 to 20 one way and 1001 to 1020 the other never meet, so the two directions don't
    // suffer the same faults.
    ba.seed = static_cast<uint64_t>(seed) + 1000;
    auto r = linktest::RunPair(&a, &b, ab, ba);
    ASSERT_EQ(r.status_a, 0) << a.FailureReason();
    ASSERT_EQ(r.status_b, 0) << b.FailureReason();
    for (int i = 0; i < kFilesEachWay; ++i) {
      const std::string name = "/F" + std::to_string(i);
      // Compared inside ASSERT_TRUE so that a mismatch prints the name, not two binary files.
      ASSERT_TRUE(ReadFile(recv_b + name) == ReadFile(send_a + name)) << name;
      ASSERT_TRUE(ReadFile(recv_a + name) == ReadFile(send_b + name)) << name;
    }
    // The faults really were there and were made good.
    EXPECT_GT(a.Sending().errors + b.Sending().errors, 0);
    std::printf("seed %2d: %.0f simulated s, errors corrected %lld/%lld, payload %lld/%lld bytes\n", seed,
                r.seconds, static_cast<long long>(a.Sending().errors), static_cast<long long>(b.Sending().errors),
                static_cast<long long>(a.Sending().payload_bytes), static_cast<long long>(b.Sending().payload_bytes));
  }
}

}  // namespace
}  // namespace vorn
