// What goes on the line, in short: a fixed set of sessions on the simulated
// wire of the link tests (a clean line, a noisy one that brings out parity,
// a file cut off and resumed, many small files, a version 3 peer), each side's
// bytes on the line counted and digested. A change to the engine that must
// not change the line shows the same output before and after (diff them).
//
//   wire_digest > wire.txt
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "link/session.h"
#include "linkpair.h"
#include "platform/host.h"
#include "platform/simhost.h"

namespace {

using vorn::LinkSession;
using vorn::SendFile;
using vorn::SessionSettings;
using vorn::linktest::WireSpec;

constexpr double kBytesPerSecond115200 = 11520;

std::string Digest(const std::string& bytes) {
  unsigned char out[16];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  std::string hex;
  char two[3];
  for (unsigned char c : out) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

// The files each side offers and the settings both start with.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, size_t>> files_a, files_b;  // name, size
  WireSpec ab, ba;
  int version_a = vorn::kProtocolVersion, version_b = vorn::kProtocolVersion;
  bool keep_partial = false, resume = false;
  double cut_at_us = -1;
};

// The directories of both sides, kept from one case to the next (a resume
// needs what the cut-off left).
struct Tree {
  vorn::linktest::TempDir dir;
  std::string send_a = dir.Sub("send_a"), send_b = dir.Sub("send_b");
  std::string recv_a = dir.Sub("recv_a"), recv_b = dir.Sub("recv_b");
};

std::vector<SendFile> Offer(const std::string& dir, const std::vector<std::pair<std::string, size_t>>& files,
                            uint64_t seed) {
  std::vector<SendFile> out;
  for (const auto& [name, size] : files)
    out.push_back(vorn::linktest::MakeSendFile(dir, name, vorn::linktest::RandomBytes(size, seed++)));
  return out;
}

void RunCase(Case c, Tree* tree) {
  vorn::SimHost sim;
  vorn::SetHost(&sim);
  std::string line_ab, line_ba;
  c.ab.record = &line_ab;
  c.ba.record = &line_ba;
  SessionSettings sa, sb;
  sa.receive_dir = tree->recv_a;
  sb.receive_dir = tree->recv_b;
  sa.protocol_version = c.version_a;
  sb.protocol_version = c.version_b;
  sa.keep_partial = sb.keep_partial = c.keep_partial;
  sa.resume = sb.resume = c.resume;
  LinkSession a(sa, Offer(tree->send_a, c.files_a, 100), 0);
  LinkSession b(sb, Offer(tree->send_b, c.files_b, 200), 0);
  const auto r = vorn::linktest::RunPair(&a, &b, c.ab, c.ba, c.cut_at_us);
  std::printf("%-18s status %d/%d  %.6f s\n", c.name.c_str(), r.status_a, r.status_b, r.seconds);
  for (const auto& [way, line] : {std::pair{"A->B", &line_ab}, std::pair{"B->A", &line_ba}}) {
    int64_t fec = 0;
    vorn::linktest::FramesOf(*line, true, nullptr, &fec);
    std::printf("  %s %9zu bytes  %s  (%lld FEC frames)\n", way, line->size(), Digest(*line).c_str(),
                static_cast<long long>(fec));
  }
  vorn::SetHost(nullptr);
}

WireSpec Line(double bytes_per_second, double ber = 0, double drop = 0, uint64_t seed = 1) {
  WireSpec w;
  w.bytes_per_second = bytes_per_second;
  w.buffer = 4096;
  w.bit_error_rate = ber;
  w.drop_rate = drop;
  w.seed = seed;
  return w;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  std::vector<std::pair<std::string, size_t>> many;
  for (int i = 0; i < 120; ++i) many.push_back({"SMALL" + std::to_string(i) + ".TXT", 200 + 37 * static_cast<size_t>(i)});
  const double k = kBytesPerSecond115200;
  std::vector<Case> cases = {
      {"clean", {{"A.BIN", 300000}}, {{"B.BIN", 200000}}, Line(k), Line(k)},
      {"noisy-fec-1", {{"A.BIN", 300000}}, {{"B.BIN", 300000}}, Line(k, 1e-4, 1e-4, 2), Line(k, 1e-4, 1e-4, 3)},
      {"noisy-fec-2", {{"A.BIN", 300000}}, {{"B.BIN", 100000}}, Line(k, 3e-5, 0, 8), Line(k, 3e-5, 0, 9)},
      {"many-files", many, many, Line(k), Line(k, 2e-5, 0, 4)},
      {"version-3-peer", {{"A.BIN", 200000}}, {{"B.BIN", 200000}}, Line(k, 5e-5, 5e-5, 5), Line(k, 5e-5, 5e-5, 6),
       vorn::kProtocolVersion, 3},
  };
  for (const Case& c : cases) {
    Tree fresh;
    RunCase(c, &fresh);
  }
  // A file cut off about 10 seconds in, kept, and resumed on the next call.
  Tree tree;
  Case cut{"resume-cut", {{"LONG.BIN", 400000}}, {}, Line(k), Line(k)};
  cut.keep_partial = true;
  cut.cut_at_us = 10e6;
  RunCase(cut, &tree);
  Case again = cut;
  again.name = "resume-rest";
  again.resume = true;
  again.cut_at_us = -1;
  RunCase(again, &tree);
  return 0;
}
