#include "link/repair.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/fec.h"
#include "link/frame.h"

namespace vorn {

namespace {

// What mending may cost, in field operations a line byte: at 115200 bps
// (11 520 bytes a second) and about a nanosecond an operation, a tenth of a
// core at most; a clean stretch saves up enough for a few of the largest
// frames mended in full.
constexpr int64_t kMendWorkPerByte = 1500;
constexpr int64_t kMendWorkSaved = 8000000;

// A byte lost is looked for in the two codewords most likely to have lost
// it: more would be a search through the whole frame.
constexpr size_t kMostWindowCodewords = 2;

// A FEC frame: its type, or its two parity counts the same (the type damaged).
bool FecShaped(const std::string& body) {
  return body.size() > kFecHeader && (body[0] == kFrameFec || body[1] == body[2]);
}

// The header bytes of a FEC frame that were damaged: a type that is not 'F', one count of two.
int64_t FecHeaderDamage(const std::string& body) {
  return (body[0] != kFrameFec ? 1 : 0) + (body[1] != body[2] ? 1 : 0);
}

// What stands in for a byte the line took away: parity puts it right. No
// byte a flip turns into a flag, escape, XON or XOFF is 0, so it is always mended.
constexpr char kStandIn = 0;

// Of the escapes whose places are kept (each could be a byte a flip made
// an escape of), only those in the codewords that can be at fault cost a
// decode (see FecReshape), a few in random bytes, and at most this many (of
// escapes, and of bytes that look escaped) are decoded.
constexpr size_t kMostEscapeTries = 64;

// The places a frame read as two joined is cut at: those where the second's
// header could start, of which random bytes give about one in a thousand.
constexpr int kMostSplits = 8;

// A byte that an escape's second byte can be: a flip that spoiled the escape
// before it leaves it so, and the frame a byte longer.
bool LooksEscaped(uint8_t c) { return IsEscapable(c ^ kEscapeXor); }

// The parity counts a FEC frame's header gives: one, or two when its copies differ.
std::vector<int> ParityCounts(const std::string& body) {
  std::vector<int> counts{static_cast<uint8_t>(body[1])};
  if (body[2] != body[1]) counts.push_back(static_cast<uint8_t>(body[2]));
  return counts;
}

}  // namespace

FecReshape::FecReshape(const std::string& body, int parity, int delta)
    : body_(body), parity_(parity), delta_(delta) {
  const auto length = static_cast<std::ptrdiff_t>(body.size()) + delta;
  if (!IsFecParity(parity) || length <= static_cast<std::ptrdiff_t>(kFecHeader)) return;
  FecLayout layout = FecLayoutOf(static_cast<size_t>(length) - kFecHeader, parity);
  if (layout.share.empty()) return;
  start_ = std::move(layout.start);
  share_ = std::move(layout.share);
  for (auto& r : read_) r.resize(Codewords());
}

bool FecReshape::Spend(int64_t work) {
  if (budget_ == nullptr) return true;
  if (*budget_ <= 0) return false;
  *budget_ -= work;
  return true;
}

const FecReshape::Word& FecReshape::Read(size_t k, int shift) {
  Word& w = read_[shift][k];
  if (w.repaired != -2) return w;
  const std::ptrdiff_t off = shift * delta_;
  const auto begin = static_cast<std::ptrdiff_t>(start_[k]) - off;
  const auto end = static_cast<std::ptrdiff_t>(start_[k + 1]) - off;
  w.repaired = -1;
  if (begin < 0 || end > static_cast<std::ptrdiff_t>(body_.size()) ||
      !Spend(FecDecodeWork(static_cast<size_t>(end - begin), parity_)))
    return w;
  std::vector<uint8_t> word(body_.begin() + begin, body_.begin() + end);
  w.repaired = FecRepairCodeword(word.data(), word.size(), parity_);
  w.share.assign(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(share_[k]));
  return w;
}

size_t FecReshape::InPlaceUntil() {
  size_t k = 0;
  while (k < Codewords() && Read(k, 0).repaired >= 0) ++k;
  return k;
}

size_t FecReshape::ShiftedFrom() {
  size_t k = Codewords();
  while (k > 0 && Read(k - 1, 1).repaired >= 0) --k;
  return k;
}

std::vector<std::pair<size_t, size_t>> FecReshape::InsertPlaces() {
  if (!Fits() || delta_ != 1) return {};
  // A byte put back in codeword k mends the frame only when those before k
  // decode where they stand and those after it a byte off. With little
  // parity a codeword out of place is often "put right" all the same, into
  // another codeword, so of those k the ones that needed fewest bytes put
  // right around them come first.
  const size_t until = std::min(InPlaceUntil(), Codewords() - 1);
  const size_t from = std::max<size_t>(ShiftedFrom(), 1) - 1;
  std::vector<std::pair<int, size_t>> ranked;  // bytes put right around k, k
  for (size_t k = from; k <= until; ++k) {
    int cost = 0;
    for (size_t j = 0; j < Codewords(); ++j)
      if (j != k) cost += Read(j, j < k ? 0 : 1).repaired;
    ranked.emplace_back(cost, k);
  }
  std::sort(ranked.begin(), ranked.end());
  if (ranked.size() > kMostWindowCodewords) ranked.resize(kMostWindowCodewords);
  std::vector<std::pair<size_t, size_t>> places;
  for (const auto& r : ranked) places.emplace_back(start_[r.second], start_[r.second + 1]);
  return places;
}

void FecReshape::Assemble(size_t k, const std::vector<uint8_t>& word, int repaired, FecDecoded* out) {
  *out = FecDecoded{};
  for (size_t j = 0; j < Codewords(); ++j) {
    if (j == k) {
      out->corrected += repaired;
      out->bytes.append(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(share_[k]));
      continue;
    }
    const Word& w = Read(j, j < k ? 0 : 1);
    out->corrected += w.repaired;
    out->bytes += w.share;
  }
}

void FecReshape::TryStandIns(std::pair<size_t, size_t> places, uint8_t stand_in,
                             const std::function<bool(FecDecoded*)>& offer) {
  if (!Fits() || delta_ != 1 || places.first >= places.second) return;
  size_t k = 0;
  while (k < Codewords() && start_[k + 1] <= places.first) ++k;
  if (k == Codewords() || k > InPlaceUntil() || k + 1 < ShiftedFrom()) return;
  const size_t base = start_[k];
  const size_t n = start_[k + 1] - base;
  const auto old = [this, base](size_t q) { return static_cast<uint8_t>(body_[base + q]); };
  // The codeword with the stand-in at place r: the bytes before it where
  // they stand, those after it a byte off.
  const auto word_at = [&](size_t r) {
    std::vector<uint8_t> w(n);
    for (size_t q = 0; q < n; ++q) w[q] = q < r ? old(q) : q == r ? stand_in : old(q - 1);
    return w;
  };
  const std::vector<uint8_t> first = word_at(0);
  if (!Spend(FecDecodeWork(n, parity_))) return;
  std::vector<uint8_t> s = FecSyndromes(first.data(), n, parity_);
  FecDecoded out;
  for (size_t r = 0; r < n && base + r < places.second; ++r) {
    // Each place costs its syndromes' update, and where they do not vanish a locator.
    if (!Spend(parity_)) return;
    if (r > 0) {
      // The stand-in moves from r-1 to r, the byte there back to r-1.
      FecMoveInSyndromes(&s, n, r - 1, r, old(r - 1) ^ stand_in);
    }
    int repaired = 0;
    std::vector<uint8_t> word = word_at(r);
    if (std::any_of(s.begin(), s.end(), [](uint8_t v) { return v != 0; })) {
      // Only a place where the stand-in is among the bytes the parity puts right.
      if (!Spend(static_cast<int64_t>(parity_) * parity_)) return;
      if (!FecLocatesAt(s, n, r, parity_)) continue;
      if (!Spend(FecDecodeWork(n, parity_))) return;
      repaired = FecRepairCodeword(word.data(), n, parity_);
      if (repaired <= 0 || word[r] == stand_in) continue;
    } else {
      repaired = 1;  // the byte it stands in for was lost all the same
    }
    Assemble(k, word, repaired, &out);
    if (offer(&out)) return;
  }
}

bool FecReshape::Try(size_t at, size_t erase, const std::string& insert, int guess, FecDecoded* out) {
  if (!Fits() || at < kFecHeader || at + erase > body_.size() ||
      static_cast<std::ptrdiff_t>(insert.size()) - static_cast<std::ptrdiff_t>(erase) != delta_)
    return false;
  const size_t end = at + insert.size();
  // The codewords the change touches: from the first that ends past at to the last that starts before end.
  size_t lo = 0;
  while (lo < Codewords() && start_[lo + 1] <= at) ++lo;
  size_t hi = lo;
  while (hi < Codewords() && start_[hi] < end) ++hi;
  if (lo > InPlaceUntil() || hi < ShiftedFrom()) return false;
  if (!Spend(FecDecodeWork(start_[hi] - start_[lo], parity_))) return false;
  ++tries_;
  *out = FecDecoded{};
  for (size_t k = 0; k < Codewords(); ++k) {
    if (k < lo || k >= hi) {
      const Word& w = Read(k, k < lo ? 0 : 1);
      out->corrected += w.repaired;
      out->bytes += w.share;
      continue;
    }
    std::vector<uint8_t> word;
    for (size_t q = start_[k]; q < start_[k + 1]; ++q) {
      if (q < at) word.push_back(static_cast<uint8_t>(body_[q]));
      else if (q < end) word.push_back(static_cast<uint8_t>(insert[q - at]));
      else word.push_back(static_cast<uint8_t>(body_[static_cast<size_t>(static_cast<std::ptrdiff_t>(q) - delta_)]));
    }
    const std::vector<uint8_t> as_read = word;
    const int repaired = FecRepairCodeword(word.data(), word.size(), parity_);
    if (repaired < 0) return false;
    // A stand-in left as it was by a repair elsewhere in its codeword: the
    // parity placed the damage somewhere else, so this is not the place.
    const size_t stand_in = guess >= 0 ? at + static_cast<size_t>(guess) : start_[k + 1];
    if (stand_in >= start_[k] && stand_in < start_[k + 1] && word[stand_in - start_[k]] == as_read[stand_in - start_[k]]) {
      if (repaired > 0) return false;
      ++out->corrected;  // the byte it stands in for was lost all the same
    }
    out->corrected += repaired;
    out->bytes.append(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(share_[k]));
  }
  return true;
}

FrameRepair::FrameRepair(FrameSink* sink)
    : sink_(sink), budget_(kMendWorkSaved), work_per_byte_(kMendWorkPerByte), work_most_(kMendWorkSaved) {}

void FrameRepair::SetBudget(int64_t work_per_byte, int64_t most) {
  work_per_byte_ = work_per_byte;
  work_most_ = most;
  budget_ = most;
}

void FrameRepair::Earn(size_t line_bytes) {
  budget_ = std::min(work_most_, budget_ + static_cast<int64_t>(line_bytes) * work_per_byte_);
}

bool FrameRepair::Mend(const ReadFrame& f, bool whole) {
  mending_ = true;
  const bool mended = (whole && (MendShape(f) || MendJoined(f))) || (!f.broken && MendSplit(f));
  mending_ = false;
  if (!mended && budget_ <= 0) ++given_up_;
  return mended;
}

void FrameRepair::Ended(const ReadFrame& f, bool thrown_away, int64_t damage) {
  if (thrown_away) left_over_ = {f.body, f.escaped, damage};
  else left_over_.body.clear();
}

bool FrameRepair::TakeFec(const std::string& body, int64_t shape_damage, int64_t* damage) {
  if (body.size() > kMaxLineBody || !FecShaped(body)) return false;
  for (int parity : ParityCounts(body)) {
    if (mending_ && (budget_ <= 0 || (budget_ -= FecDecodeWork(body.size(), parity)) < 0)) return false;
    FecDecoded d;
    if (!FecDecode(body, parity, &d)) continue;
    if (d.failed == 0 && TakeMended(std::move(d.bytes), d.corrected + FecHeaderDamage(body) + shape_damage))
      return true;
    // A codeword past repair had more than the parity puts right; those
    // after it may only be out of place (a byte lost before them), one each.
    *damage = std::max<int64_t>(*damage, d.corrected + (d.failed > 0 ? parity / 2 + d.failed : 0));
  }
  return false;
}

bool FrameRepair::TakeMended(std::string bytes, int64_t damage) {
  if (!sink_->Keyed(bytes)) return false;
  sink_->Take(std::move(bytes), true, damage);
  return true;
}

// Every mend is tried only on a frame that failed, with a few candidates
// each, and every one must still give the CRC of the body: parity that a
// wrong guess fooled is caught there.
bool FrameRepair::MendShape(const ReadFrame& f) {
  // Flow-control bytes inside a frame thrown away were most likely made by
  // a flip, but may have been the modem's.
  return (!f.flow_at.empty() && MendFlowControl(f)) || MendHeader(f) ||
         MendLength(f.body, f.escape_at, f.escaped, 0);
}

bool FrameRepair::MendFlowControl(const ReadFrame& f) {
  // A flip that made XON or XOFF took that byte out of the frame: a stand-in
  // goes back in its place. One that took the escape bit off an escaped XON
  // or XOFF left the byte after it unescaped in error: the flow byte was the
  // frame's own, and that byte goes back as it came. The frame may have
  // lost its shape elsewhere as well.
  std::string mended = f.body;
  std::vector<size_t> escapes = f.escape_at;
  bool ended_escaped = f.escaped;
  int64_t exact = 0;
  for (auto at = f.flow_at.rbegin(); at != f.flow_at.rend(); ++at) {
    for (size_t& e : escapes) e += e >= at->at ? 1 : 0;
    if (at->escaped == 0) {
      mended.insert(at->at, 1, kStandIn);
      continue;
    }
    if (at->at < mended.size()) mended[at->at] = static_cast<char>(mended[at->at] ^ kEscapeXor);
    else ended_escaped = false;
    mended.insert(at->at, 1, static_cast<char>(at->escaped));
    ++exact;
  }
  int64_t damage = 0;
  return (!ended_escaped && TakeFec(mended, exact, &damage)) ||
         MendLength(mended, escapes, ended_escaped, exact);
}

bool FrameRepair::MendHeader(const ReadFrame& f) {
  // A dropped type byte leaves the counts first; a dropped count, the type
  // and the other count with a codeword byte after it.
  if (f.body.size() <= kFecHeader) return false;
  std::string mended = f.body;
  if (f.body[0] == f.body[1] && IsFecParity(static_cast<uint8_t>(f.body[0]))) mended.insert(0, 1, kFrameFec);
  else if (f.body[0] == kFrameFec && IsFecParity(static_cast<uint8_t>(f.body[1])) && f.body[1] != f.body[2])
    mended.insert(1, 1, f.body[1]);
  else
    return false;
  int64_t damage = 0;
  return TakeFec(mended, 1, &damage);
}

bool FrameRepair::MendLength(const std::string& body, const std::vector<size_t>& escapes, bool ended_escaped,
                              int64_t shape_damage) {
  if (body.size() > kMaxLineBody || !FecShaped(body)) return false;
  // The first byte any change makes could already be damaged: the least a mend costs.
  BestMend best(sink_, FecHeaderDamage(body) + shape_damage + 1);
  const std::string stand_in(1, kStandIn);
  FecDecoded d;
  for (int parity : ParityCounts(body)) {
    if (best.Done()) break;
    // A flip that made an escape took the byte it hit and unescaped the next:
    // a stand-in goes back before that one, escaped again. One just before
    // the closing flag leaves the escape waiting: a stand-in ends the frame.
    FecReshape longer(body, parity, 1);
    longer.SetBudget(&budget_);
    for (size_t at : escapes) {
      if (longer.Tries() >= kMostEscapeTries) break;
      const std::string back = stand_in + static_cast<char>(body[at] ^ kEscapeXor);
      if (longer.Try(at, 1, back, 0, &d) && best.Offer(&d, 0)) break;
    }
    if (ended_escaped && longer.Try(body.size(), 0, stand_in, 0, &d)) best.Offer(&d, 0);
    // A flip that spoiled an escape left a byte for it and the next one as
    // escaped: the pair goes back to the byte escaped.
    FecReshape shorter(body, parity, -1);
    shorter.SetBudget(&budget_);
    for (size_t at = kFecHeader + 1; at < body.size() && !best.Done() && shorter.Tries() < kMostEscapeTries; ++at) {
      if (!LooksEscaped(static_cast<uint8_t>(body[at]))) continue;
      const std::string back(1, static_cast<char>(body[at] ^ kEscapeXor));
      if (shorter.Try(at - 1, 2, back, -1, &d)) best.Offer(&d, 1);
    }
    // A byte the line dropped: the frame is a byte short at a place nothing
    // marks. Only the codewords where it can be are searched, every place in them.
    for (const auto& places : longer.InsertPlaces())
      if (!best.Done()) longer.TryStandIns(places, kStandIn, [&best](FecDecoded* mended) { return best.Offer(mended, 0); });
  }
  return best.Take(this);
}

bool FrameRepair::BestMend::Offer(FecDecoded* d, int64_t shape_damage) {
  const int64_t damage = least_ - 1 + d->corrected + shape_damage;
  if ((damage_ < 0 || damage < damage_) && sink_->Keyed(d->bytes)) {
    bytes_ = std::move(d->bytes);
    damage_ = damage;
  }
  return Done();
}

bool FrameRepair::BestMend::Take(FrameRepair* repair) {
  return damage_ >= 0 && repair->TakeMended(std::move(bytes_), damage_);
}

bool FrameRepair::MendJoined(const ReadFrame& f) {
  // A flip that made a flag cut a frame in two, each thrown away: the two go
  // back together with a stand-in for the byte hit. One that took the escape
  // bit off an escaped flag left the first part waiting for it: the flag
  // goes back as it was.
  if (left_over_.body.empty()) return false;
  const std::string joined =
      left_over_.body + (left_over_.escaped ? static_cast<char>(kFrameFlag) : kStandIn) + f.body;
  const int64_t shape_damage = left_over_.escaped ? 1 : 0;
  int64_t damage = 0;
  if (!TakeFec(joined, shape_damage, &damage) && !MendLength(joined, {}, f.escaped, shape_damage))
    return false;
  // The first part was counted thrown away, with the damage guessed then:
  // the two are one frame mended now, counted as that alone.
  sink_->CountThrownAway(-1, -left_over_.damage);
  return true;
}

bool FrameRepair::TakeFrame(const std::string& body, int64_t shape_damage, int64_t* damage) {
  if (body.size() > kMaxFrameBody + kFrameCrcBytes || !sink_->Keyed(body))
    return TakeFec(body, shape_damage, damage);
  sink_->Take(body, false, shape_damage);
  return true;
}

bool FrameRepair::MendSplit(const ReadFrame& f) {
  // A flip that spoiled the flag between two frames, or a dropped flag, made
  // them one: it is cut where the second's FEC header could start, its type
  // or one count damaged at most, the byte before the cut the flag hit or not.
  const auto parity_at = [&f](size_t i) { return IsFecParity(static_cast<uint8_t>(f.body[i])); };
  int tried = 0;
  for (size_t cut = kFecHeader + 2; cut + kFecHeader < f.body.size() && tried < kMostSplits; ++cut) {
    const bool header = f.body[cut] == kFrameFec ? parity_at(cut + 1) || parity_at(cut + 2)
                                                : f.body[cut + 1] == f.body[cut + 2] && parity_at(cut + 1);
    if (!header) continue;
    ++tried;
    const std::string second = f.body.substr(cut);
    for (size_t flag_byte : {1, 0}) {
      int64_t damage = 1;
      if (!TakeFrame(f.body.substr(0, cut - flag_byte), 1, &damage)) continue;
      if (!TakeFrame(second, 0, &damage)) {
        sink_->CountThrownAway(1, damage);
      }
      return true;
    }
  }
  return false;
}

}  // namespace vorn
