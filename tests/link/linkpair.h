// Two sessions joined by a simulated line, run in simulated time in one
// thread: each direction has its own speed, buffer and faults.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/driver.h"
#include "link/fec.h"
#include "link/filelog.h"
#include "link/frame.h"
#include "link/messages.h"
#include "link/session.h"
#include "platform/host.h"
#include "platform/simhost.h"

namespace vorn::linktest {

// An onlooker of a line learns each side's number from its greeting (version
// 5), so that it reads the frames that bear it as the far side does.
inline void LearnNumbers(const std::vector<std::string>& bodies, FrameDecoder* d) {
  constexpr size_t kNumberAt = 5;
  for (const std::string& b : bodies)
    if (b[0] == 'H' && b.size() >= kNumberAt + 4 && static_cast<uint8_t>(b[1]) >= 5) {
      FieldReader r(b, kNumberAt);
      d->AcceptKey(r.U32());
    }
}

struct WireSpec {
  double bytes_per_second = 0;  // 0: bytes arrive at once
  int64_t buffer = 20 * 1024;   // bytes the line holds before a writer must wait
  double bit_error_rate = 0;
  double drop_rate = 0;  // per byte
  uint64_t seed = 1;
  // Bytes from drop_from (counted from the first written) up to drop_to are lost.
  int64_t drop_from = -1, drop_to = -1;
  // Above 0: bytes arrive together at ticks this far apart on average, each
  // gap between a half and one and a half of it, as a relay that wakes late.
  double burst_us = 0;
  // Whole frames the line loses: asked of each frame as it is written (its
  // body, checked, and the time); the lost frame's bytes still take their time.
  std::function<bool(const std::string& body, double now_us)> lose_frame;
  // A frame lose_frame picks comes damaged instead (a byte of it dropped).
  bool damage_not_lose = false;
  // When set, every byte written to this direction (before its faults) is appended.
  std::string* record = nullptr;
  // One-way delay: a byte reaches the far end this long after it crossed the
  // line, which meanwhile carries the next (what is on its way holds no room).
  double delay_us = 0;
  // Impulse noise: bursts start at random, this many a second on average,
  // each noise_burst_us long; a byte that crosses within one is garbled (a
  // random byte in its place) with probability noise_burst_garble.
  double noise_bursts_per_second = 0;
  double noise_burst_us = 20000;
  double noise_burst_garble = 0.5;
};

// The bursts of impulse noise on one direction, in line time.
class NoiseBursts {
 public:
  NoiseBursts(const WireSpec& spec, uint64_t seed)
      : per_us_(spec.noise_bursts_per_second / 1e6), length_us_(spec.noise_burst_us),
        garble_(spec.noise_burst_garble), rng_(seed) {
    start_us_ = per_us_ > 0 ? NextGap() : INFINITY;
  }
  // The byte that crosses at t_us, garbled when a burst hits it.
  uint8_t Cross(uint8_t c, double t_us) {
    while (t_us >= start_us_ + length_us_) {
      start_us_ += length_us_ + NextGap();
      ++bursts_;
    }
    if (t_us < start_us_ || std::uniform_real_distribution<double>(0, 1)(rng_) >= garble_) return c;
    ++garbled_;
    return static_cast<uint8_t>(rng_() & 0xFF);
  }
  int64_t Bursts() const { return bursts_; }
  int64_t Garbled() const { return garbled_; }

 private:
  double NextGap() { return std::exponential_distribution<double>(per_us_)(rng_); }
  double per_us_, length_us_, garble_;
  std::mt19937_64 rng_;
  double start_us_;
  int64_t bursts_ = 0, garbled_ = 0;
};

// One direction of the line.
class Wire {
 public:
  // The bursts draw from a stream of their own, so that the other faults stay as they were.
  explicit Wire(const WireSpec& spec) : spec_(spec), rng_(spec.seed), noise_(spec, spec.seed * 7919 + 17) {
    byte_us_ = spec.bytes_per_second > 0 ? 1e6 / spec.bytes_per_second : 0;
    next_flip_ = Gap(spec.bit_error_rate);
    next_drop_ = Gap(spec.drop_rate);
  }
  int64_t Write(const uint8_t* data, int64_t size, double now) {
    if (cut_) return size;  // a dead line swallows everything
    int64_t room = spec_.buffer - Queued(now);
    int64_t n = std::min<int64_t>(size, std::max<int64_t>(room, 0));
    if (spec_.record != nullptr) spec_.record->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      uint8_t c = data[i];
      const int64_t at = written_++;
      if (at >= spec_.drop_from && at < spec_.drop_to) continue;
      if (--next_drop_ <= 0) {
        next_drop_ = Gap(spec_.drop_rate);
        continue;
      }
      for (int bit = 0; bit < 8; ++bit)
        if (--next_flip_ <= 0) {
          c ^= static_cast<uint8_t>(1u << bit);
          next_flip_ = Gap(spec_.bit_error_rate);
        }
      last_arrival_ = std::max(last_arrival_, now) + byte_us_;
      c = noise_.Cross(c, last_arrival_);
      Queue({Delivered(last_arrival_) + spec_.delay_us, c}, data[i], now);
    }
    return n;
  }
  int64_t Read(uint8_t* buf, int64_t size, double now) {
    int64_t n = 0;
    while (n < size && !queue_.empty() && queue_.front().at <= now) {
      buf[n++] = queue_.front().byte;
      queue_.pop_front();
      ++taken_;
    }
    return n;
  }
  // When the next byte arrives; -1 when none is on its way.
  double NextArrival() const { return queue_.empty() ? -1 : queue_.front().at; }
  void Cut() {
    cut_ = true;
    taken_ += static_cast<int64_t>(queue_.size());
    queue_.clear();
  }
  // Bytes that arrive now at the far end, as a modem's own words would.
  void Inject(const std::string& bytes, double now) {
    for (char c : bytes) queue_.push_back({now, static_cast<uint8_t>(c)});
  }
  // Bytes the line holds: not yet crossed, or arrived and not yet read;
  // those on their way (the delay) hold no room.
  int64_t Queued(double now) {
    if (spec_.delay_us <= 0) return static_cast<int64_t>(queue_.size());
    return static_cast<int64_t>(queue_.size()) - OnTheirWay(now);
  }
  // When the next byte crosses and leaves its room; -1 when none waits (or
  // without delay, where that is when it arrives).
  double NextCrossing(double now) {
    if (spec_.delay_us <= 0) return -1;
    OnTheirWay(now);
    const int64_t i = crossed_ - taken_;
    return i < static_cast<int64_t>(queue_.size()) ? queue_[static_cast<size_t>(i)].at - spec_.delay_us : -1;
  }
  const NoiseBursts& Noise() const { return noise_; }

 private:
  struct Byte {
    double at;
    uint8_t byte;
  };
  // A byte on its way; with frames to lose, held until its frame's end shows
  // whether the frame is lost (written is the byte as it was written).
  void Queue(const Byte& b, uint8_t written, double now) {
    if (!spec_.lose_frame) {
      queue_.push_back(b);
      return;
    }
    frame_.push_back(b);
    std::vector<std::string> bodies;
    frames_.Feed(&written, 1, &bodies);
    LearnNumbers(bodies, &frames_);
    if (written != kFrameFlag) return;
    const bool picked = !bodies.empty() && spec_.lose_frame(bodies.front(), now);
    if (picked && spec_.damage_not_lose) frame_.erase(frame_.begin() + static_cast<ptrdiff_t>(frame_.size() / 2));
    if (!picked || spec_.damage_not_lose) queue_.insert(queue_.end(), frame_.begin(), frame_.end());
    frame_.clear();
  }
  // Bytes that crossed by now and have not arrived yet; the queue runs in
  // order of arrival, so both ends of that stretch only move on.
  int64_t OnTheirWay(double now) {
    arrived_ = std::max(arrived_, taken_);
    while (arrived_ - taken_ < static_cast<int64_t>(queue_.size()) &&
           queue_[static_cast<size_t>(arrived_ - taken_)].at <= now)
      ++arrived_;
    crossed_ = std::max(crossed_, arrived_);
    while (crossed_ - taken_ < static_cast<int64_t>(queue_.size()) &&
           queue_[static_cast<size_t>(crossed_ - taken_)].at - spec_.delay_us <= now)
      ++crossed_;
    return crossed_ - arrived_;
  }
  // When a byte that has crossed by t reaches the far end.
  double Delivered(double t) {
    if (spec_.burst_us <= 0) return t;
    std::uniform_real_distribution<double> gap(0.5 * spec_.burst_us, 1.5 * spec_.burst_us);
    while (next_tick_ < t) next_tick_ += gap(rng_);
    return next_tick_;
  }
  int64_t Gap(double rate) {
    if (rate <= 0) return INT64_MAX;
    std::geometric_distribution<int64_t> g(rate);
    return g(rng_) + 1;
  }
  WireSpec spec_;
  std::mt19937_64 rng_;
  double byte_us_;
  double last_arrival_ = 0;
  double next_tick_ = 0;
  std::deque<Byte> queue_;
  std::vector<Byte> frame_;  // the bytes of the frame being written, with lose_frame
  FrameDecoder frames_{false};
  NoiseBursts noise_;
  int64_t next_flip_, next_drop_;
  int64_t written_ = 0;
  // Counted from the first byte queued: those read, and the first not yet
  // arrived and not yet crossed.
  int64_t taken_ = 0, arrived_ = 0, crossed_ = 0;
  bool cut_ = false;
};

class Clock {
 public:
  double now = 0;
};

// One end of the line, as a session's driver sees it.
class End : public LinkLine {
 public:
  End(Clock* clock, Wire* in, Wire* out) : clock_(clock), in_(in), out_(out) {}
  int64_t NowMicros() override { return static_cast<int64_t>(clock_->now); }
  int64_t ReadSome(uint8_t* b, int64_t n) override { return in_->Read(b, n, clock_->now); }
  int64_t WriteSome(const uint8_t* d, int64_t n) override { return out_->Write(d, n, clock_->now); }
  int Wait(int64_t, bool) override { return 0; }  // the pair runner moves time
  void Pause(int64_t) override {}
  int Carrier() override { return carrier; }
  int carrier = -1;

 private:
  Clock* clock_;
  Wire* in_;
  Wire* out_;
};

struct PairResult {
  int status_a = -1, status_b = -1;
  double seconds = 0;  // simulated
  double seconds_a = 0, seconds_b = 0;  // when each ended
  // Steps taken because a side's deadline had come in which nothing moved
  // and no side ended: in the program each is a wake with nothing to do, and
  // a deadline that stays due is such a wake again and again.
  int64_t idle_wakes = 0;
};

// How often the program's loop wakes to show the progress, whatever else it waits for.
constexpr double kShowTickUs = 500000;

// Called before each step: the time, side A's end of the line and the wire to A.
using PairEvents = std::function<void(double now_us, End* a, Wire* to_a)>;

// Runs a and b until both end (or the simulated time limit passes); cut_at_us
// cuts the line both ways at that simulated time; b starts at b_start_us.
inline PairResult RunPair(LinkSession* a, LinkSession* b, const WireSpec& ab, const WireSpec& ba,
                          double cut_at_us = -1, double limit_s = 3600, const PairEvents& events = {},
                          double b_start_us = 0) {
  PairResult result;
  Clock clock;
  Wire wire_ab(ab), wire_ba(ba);
  End end_a(&clock, &wire_ba, &wire_ab), end_b(&clock, &wire_ab, &wire_ba);
  LinkPump pump_a(a, &end_a), pump_b(b, &end_b);
  bool cut = false;
  bool woken_by_deadline = false;
  while (!(a->Finished() && b->Finished()) && clock.now < limit_s * 1e6) {
    if (events) events(clock.now, &end_a, &wire_ba);
    if (!cut && cut_at_us >= 0 && clock.now >= cut_at_us) {
      wire_ab.Cut();
      wire_ba.Cut();
      cut = true;
    }
    bool moved = false;
    // A side that ended, or made a frame the full line does not take yet, acted too.
    const bool a_ended = a->Finished(), b_ended = b->Finished();
    const bool a_held = pump_a.WantsWrite(), b_held = pump_b.WantsWrite();
    if (!a->Finished()) moved |= pump_a.Step();
    if (!b->Finished() && clock.now >= b_start_us) moved |= pump_b.Step();
    const bool acted = moved || a->Finished() != a_ended || b->Finished() != b_ended ||
                       pump_a.WantsWrite() != a_held || pump_b.WantsWrite() != b_held;
    if (woken_by_deadline && !acted) ++result.idle_wakes;
    woken_by_deadline = false;
    if (a->Finished() && result.seconds_a == 0) result.seconds_a = clock.now / 1e6;
    if (b->Finished() && result.seconds_b == 0) result.seconds_b = clock.now / 1e6;
    if (moved || (a->Finished() && b->Finished())) continue;
    double next = limit_s * 1e6;
    auto consider = [&next](double t) {
      if (t >= 0 && t < next) next = t;
    };
    const auto now = static_cast<int64_t>(clock.now);
    // As in the program's loop, a side whose frame waits for room on the
    // line waits for the room (the far side reading), or for its display.
    const bool a_waits = !a->Finished() && !pump_a.WantsWrite(), b_waits = !b->Finished() && !pump_b.WantsWrite();
    if (a_waits) consider(static_cast<double>(a->NextDeadline(now)));
    if (b_waits) consider(clock.now < b_start_us ? b_start_us : static_cast<double>(b->NextDeadline(now)));
    const double due = next;
    if (!(a->Finished() || a_waits) || !(b->Finished() || b_waits))
      consider(std::floor(clock.now / kShowTickUs) * kShowTickUs + kShowTickUs);
    // Bytes for a side that has ended are never read.
    if (!b->Finished()) consider(wire_ab.NextArrival());
    if (!a->Finished()) consider(wire_ba.NextArrival());
    // On a delayed line a byte's room comes free when it crosses, well before it arrives.
    consider(wire_ab.NextCrossing(clock.now));
    consider(wire_ba.NextCrossing(clock.now));
    if (cut_at_us >= 0 && !cut) consider(cut_at_us);
    // Events come at whole tenths of a second at the latest.
    if (events) consider(std::floor(clock.now / 1e5) * 1e5 + 1e5);
    woken_by_deadline = next == due && (a_waits || b_waits);
    // A writer waiting for room gets it as soon as the next byte has left.
    clock.now = std::max(std::ceil(next), clock.now + 1);
  }
  result.status_a = a->ExitStatus();
  result.status_b = b->ExitStatus();
  result.seconds = clock.now / 1e6;
  return result;
}

// The frames in bytes recorded from a line (WireSpec::record), as a side
// that uses XON/XOFF reads them (a FEC frame as the frame it carries); *bad
// counts those thrown away, *fec the FEC frames. The sides' numbers come
// from the greetings on the line, or for a piece of it from numbers.
inline std::vector<std::string> FramesOf(const std::string& line, bool xon_xoff = true, int64_t* bad = nullptr,
                                         int64_t* fec = nullptr, const std::vector<uint32_t>& numbers = {}) {
  std::vector<std::string> frames;
  FrameDecoder greetings(xon_xoff);
  greetings.Feed(reinterpret_cast<const uint8_t*>(line.data()), line.size(), &frames);
  FrameDecoder d(xon_xoff);
  LearnNumbers(frames, &d);
  for (uint32_t n : numbers) d.AcceptKey(n);
  frames.clear();
  d.Feed(reinterpret_cast<const uint8_t*>(line.data()), line.size(), &frames);
  if (bad != nullptr) *bad = d.BadFrames();
  if (fec != nullptr) *fec = d.FecFrames();
  return frames;
}

// Frames of a recorded line by type (the first byte of the body); FEC
// frames count under their own type as well as under the one they carry.
// kNoiseTold counts compact acknowledgements that carry the noise, kDamageTold
// those of them that told of damage seen.
constexpr char kNoiseTold = '!';
constexpr char kDamageTold = '#';
inline std::map<char, int> FrameTypes(const std::string& line, const std::vector<uint32_t>& numbers = {}) {
  std::map<char, int> types;
  int64_t fec = 0;
  for (const std::string& f : FramesOf(line, true, nullptr, &fec, numbers)) {
    ++types[f[0]];
    // The noise byte ends an acknowledgement whose head has 0x40; the first one goes even as 0.
    if (f[0] == kFrameCompactAck && f.size() > 3 && (static_cast<uint8_t>(f[3]) & 0x40) != 0) {
      ++types[kNoiseTold];
      if (f.back() != 0) ++types[kDamageTold];
    }
  }
  types[kFrameFec] = static_cast<int>(fec);
  return types;
}

// Messages of a recorded line by type, each copy once: the message a data
// frame carries (read through its map; a compound counts once, as 'C'), and
// a message sent again in pieces by its first piece.
inline std::map<char, int> MessageTypes(const std::string& line) {
  constexpr size_t kDataHeader = 3, kPieceHeader = 7;
  std::map<char, int> types;
  for (const std::string& wire_body : FramesOf(line)) {
    std::string body = wire_body;
    if (body[0] == kFrameMapped && !UnmapFrameBody(wire_body, &body)) continue;
    if (body[0] == kFrameBlockData) {
      ++types['B'];
    } else if (body[0] == kFrameData && body.size() > kDataHeader) {
      ++types[body[kDataHeader]];
    } else if (body[0] == kFramePiece && body.size() > kPieceHeader && body[3] == 0 && body[4] == 0) {
      ++types[body[kPieceHeader]];
    }
  }
  return types;
}

// Messages of a recorded line by type, each copy once, a compound's parts
// each under its own type (the compound not at all).
inline std::map<char, int> MessagePartTypes(const std::string& line) {
  constexpr size_t kDataHeader = 3;
  std::map<char, int> types;
  for (const std::string& wire_body : FramesOf(line)) {
    std::string body = wire_body;
    if (body[0] == kFrameMapped && !UnmapFrameBody(wire_body, &body)) continue;
    if (body[0] == kFrameBlockData) ++types[kMsgBlock];
    if (body[0] != kFrameData || body.size() <= kDataHeader) continue;
    if (body[kDataHeader] != kMsgCompound) {
      ++types[body[kDataHeader]];
      continue;
    }
    size_t length = 0;
    for (size_t at = kDataHeader + 1; at < body.size() && TakePartLength(body, &at, &length) && at < body.size();
         at += length)
      ++types[body[at]];
  }
  return types;
}

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vornlinkXXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Sub(const std::string& name) const {
    std::filesystem::create_directories(path_ + "/" + name);
    return path_ + "/" + name;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A file to offer, made on disk in dir.
inline SendFile MakeSendFile(const std::string& dir, const std::string& name, const std::string& data,
                             const std::string& offered_as = "") {
  WriteFile(dir + "/" + name, data);
  SendFile f;
  f.path = dir + "/" + name;
  f.name = offered_as.empty() ? name : offered_as;
  f.size = static_cast<int64_t>(data.size());
  f.mtime_sec = 1700000000;
  return f;
}

// Two sides on the simulated host, each with a send and a receive directory
// of its own in a fresh temporary tree.
class TwoSidesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHost(&sim_);
    send_a_ = dir_.Sub("send_a");
    send_b_ = dir_.Sub("send_b");
    recv_a_ = dir_.Sub("recv_a");
    recv_b_ = dir_.Sub("recv_b");
  }

  SimHost sim_;
  TempDir dir_;
  std::string send_a_, send_b_, recv_a_, recv_b_;
  // The sessions' log: before them, so that it outlives them.
  SessionLog log_;
  std::unique_ptr<LinkSession> a_, b_;
};

}  // namespace vorn::linktest
