// The decoder on the worst frames a far side can craft: small FEC frames at
// the highest parity, full of bytes that go escaped, with more damage than
// the parity puts right and raw XON bytes inside, so that every way of
// mending them is searched and none succeeds. Prints the time per line byte
// and the share of a core that is at 115200 bps (11 520 bytes a second).
//
//   decode_bench [--unbounded] [SECONDS]
//
// --unbounded: mending with no budget per line byte (as before it had one).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/fec.h"
#include "link/frame.h"

namespace {

constexpr double kLineBytesPerSecond = 11520;

// One crafted frame as it comes over the line.
std::string CraftedFrame(std::mt19937_64* rng, int kind) {
  std::string body(154, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i % 2 == 0 ? (i % 4 == 0 ? vorn::kFrameFlag : 0x5E) : static_cast<char>((*rng)() & 0xFF));
  std::string wire;
  vorn::EncodeFrame(body, true, false, &wire, vorn::kMaxFecParity);
  wire.pop_back();  // the closing flag goes back after the damage
  // 33 bytes near the end damaged (a codeword survives 32), none made special.
  int flipped = 0;
  for (size_t at = wire.size() - 1; at > 3 && flipped < 33; --at) {
    const auto c = static_cast<uint8_t>(wire[at]);
    const auto hit = static_cast<uint8_t>(c ^ 0x01);
    if (c == vorn::kFrameEscape || c == vorn::kFrameFlag || wire[at - 1] == static_cast<char>(vorn::kFrameEscape) ||
        hit == vorn::kFrameFlag || hit == vorn::kFrameEscape || hit == vorn::kXon || hit == vorn::kXoff)
      continue;
    wire[at] = static_cast<char>(hit);
    ++flipped;
  }
  if (kind == 1) wire.erase(wire.size() / 2, 1);  // and a byte lost
  // Raw XON bytes inside: each a place a flow byte may have stood in for one of the frame's.
  for (int i = 1; i <= 4; ++i) wire.insert(wire.size() * static_cast<size_t>(i) / 5, 1, static_cast<char>(vorn::kXon));
  wire.push_back(static_cast<char>(vorn::kFrameFlag));
  return wire;
}

}  // namespace

int main(int argc, char** argv) {
  bool unbounded = false;
  double seconds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--unbounded") == 0) unbounded = true;
    else seconds = std::atof(argv[i]);
  }
  std::mt19937_64 rng(1);
  for (int kind = 0; kind < 2; ++kind) {
    std::string line;
    while (line.size() < 200000) line += CraftedFrame(&rng, kind);
    vorn::FrameDecoder decoder(true);
    if (unbounded) decoder.SetMendBudget(INT64_MAX / 4, INT64_MAX / 2);
    std::vector<std::string> frames;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    int64_t fed = 0;
    const size_t chunk = 64;  // as a line hands bytes over
    while (elapsed < seconds) {
      for (size_t at = 0; at < line.size(); at += chunk) {
        const size_t n = std::min(chunk, line.size() - at);
        decoder.Feed(reinterpret_cast<const uint8_t*>(line.data()) + at, n, &frames);
        fed += static_cast<int64_t>(n);
        if ((fed & 0xFFF) < chunk) {
          elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          if (elapsed >= seconds) break;
        }
      }
      frames.clear();
    }
    const double us_per_byte = elapsed * 1e6 / static_cast<double>(fed);
    std::printf("%s, %s: %.2f us per line byte, %.1f%% of a core at 115200 bps; %lld frames thrown away, "
                "%lld mends given up, %lld taken\n",
                kind == 0 ? "33 bytes damaged, 4 XON inside" : "the same and a byte lost",
                unbounded ? "unbounded" : "bounded", us_per_byte, us_per_byte * kLineBytesPerSecond / 1e4,
                static_cast<long long>(decoder.BadFrames()), static_cast<long long>(decoder.MendsGivenUp()),
                static_cast<long long>(decoder.FecFrames()));
  }
  return 0;
}
