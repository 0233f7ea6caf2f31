#include "link/fec.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorn {

namespace {

// GF(256) by x^8 + x^4 + x^3 + x^2 + 1, of which 2 is a primitive element.
constexpr int kGfPolynomial = 0x11D;
constexpr int kGfOrder = 255;

struct GfTables {
  std::array<uint8_t, 2 * kGfOrder> exp{};
  std::array<int, 256> log{};
};

constexpr GfTables MakeGfTables() {
  GfTables t;
  int x = 1;
  for (int i = 0; i < kGfOrder; ++i) {
    t.exp[i] = static_cast<uint8_t>(x);
    t.log[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= kGfPolynomial;
  }
  for (int i = kGfOrder; i < 2 * kGfOrder; ++i) t.exp[i] = t.exp[i - kGfOrder];
  return t;
}

constexpr GfTables kGf = MakeGfTables();

uint8_t Mul(uint8_t a, uint8_t b) { return a == 0 || b == 0 ? 0 : kGf.exp[kGf.log[a] + kGf.log[b]]; }

// a / b, b not 0.
uint8_t Div(uint8_t a, uint8_t b) { return a == 0 ? 0 : kGf.exp[kGf.log[a] + kGfOrder - kGf.log[b]]; }

// 2 to the power e, any e.
uint8_t Alpha(int e) { return kGf.exp[((e % kGfOrder) + kGfOrder) % kGfOrder]; }

using Poly = std::vector<uint8_t>;

// The code's generator, highest power first: the product of (x - 2^i), i < parity.
Poly Generator(int parity) {
  Poly g{1};
  for (int i = 0; i < parity; ++i) {
    Poly next(g.size() + 1, 0);
    for (size_t j = 0; j < g.size(); ++j) {
      next[j] ^= g[j];
      next[j + 1] ^= Mul(g[j], Alpha(i));
    }
    g = next;
  }
  return g;
}

// A polynomial given lowest power first, at x.
uint8_t EvalLowFirst(const Poly& p, uint8_t x) {
  uint8_t v = 0;
  for (size_t i = p.size(); i-- > 0;) v = Mul(v, x) ^ p[i];
  return v;
}

// A codeword (highest power first) at x.
uint8_t EvalCodeword(const uint8_t* c, size_t n, uint8_t x) {
  uint8_t v = 0;
  for (size_t i = 0; i < n; ++i) v = Mul(v, x) ^ c[i];
  return v;
}

// The parity of data: the remainder of data times x^parity by the generator.
void AppendParity(const uint8_t* data, size_t size, const Poly& g, std::string* out) {
  const size_t parity = g.size() - 1;
  Poly rem(parity, 0);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t feedback = data[i] ^ rem[0];
    rem.erase(rem.begin());
    rem.push_back(0);
    if (feedback == 0) continue;
    for (size_t j = 0; j < parity; ++j) rem[j] ^= Mul(g[j + 1], feedback);
  }
  out->append(rem.begin(), rem.end());
}

// The error locator of the syndromes (lowest power first); empty when its
// degree is past what they can place.
Poly BerlekampMassey(const Poly& s) {
  Poly c{1};
  Poly b{1};
  size_t l = 0;
  size_t m = 1;
  uint8_t last = 1;
  for (size_t n = 0; n < s.size(); ++n) {
    uint8_t d = s[n];
    for (size_t i = 1; i <= l && i < c.size(); ++i) d ^= Mul(c[i], s[n - i]);
    if (d == 0) {
      ++m;
      continue;
    }
    const Poly before = c;
    const uint8_t coef = Div(d, last);
    if (c.size() < b.size() + m) c.resize(b.size() + m, 0);
    for (size_t i = 0; i < b.size(); ++i) c[i + m] ^= Mul(coef, b[i]);
    if (2 * l <= n) {
      l = n + 1 - l;
      b = before;
      last = d;
      m = 1;
    } else {
      ++m;
    }
  }
  for (size_t i = l + 1; i < c.size(); ++i)
    if (c[i] != 0) return {};
  c.resize(l + 1, 0);
  return c;
}

// Puts right up to parity/2 damaged bytes of the codeword c of n bytes: how
// many, or -1 when it is past repair (then c is as it came).
int RepairCodeword(uint8_t* c, size_t n, int parity) {
  Poly s(static_cast<size_t>(parity));
  bool clean = true;
  for (int j = 0; j < parity; ++j) {
    s[static_cast<size_t>(j)] = EvalCodeword(c, n, Alpha(j));
    clean = clean && s[static_cast<size_t>(j)] == 0;
  }
  if (clean) return 0;
  const Poly locator = BerlekampMassey(s);
  const size_t errors = locator.empty() ? 0 : locator.size() - 1;
  if (errors == 0 || 2 * errors > static_cast<size_t>(parity)) return -1;
  // Byte k stands at the power n-1-k; a damaged one is where the locator has a root.
  std::vector<size_t> at;
  for (size_t k = 0; k < n; ++k)
    if (EvalLowFirst(locator, Alpha(-static_cast<int>(n - 1 - k))) == 0) at.push_back(k);
  if (at.size() != errors) return -1;
  // The evaluator (syndromes times locator, below x^parity) and the
  // locator's derivative give each damage its value.
  Poly evaluator(static_cast<size_t>(parity), 0);
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = 0; j < locator.size() && i + j < evaluator.size(); ++j) evaluator[i + j] ^= Mul(s[i], locator[j]);
  Poly derivative(locator.size() > 1 ? locator.size() - 1 : 1, 0);
  for (size_t i = 1; i < locator.size(); i += 2) derivative[i - 1] = locator[i];
  std::vector<uint8_t> fixed(c, c + n);
  for (size_t k : at) {
    const uint8_t x = Alpha(static_cast<int>(n - 1 - k));
    const uint8_t x_inv = Alpha(-static_cast<int>(n - 1 - k));
    const uint8_t den = EvalLowFirst(derivative, x_inv);
    if (den == 0) return -1;
    fixed[k] ^= Div(Mul(x, EvalLowFirst(evaluator, x_inv)), den);
  }
  for (int j = 0; j < parity; ++j)
    if (EvalCodeword(fixed.data(), n, Alpha(j)) != 0) return -1;
  std::copy(fixed.begin(), fixed.end(), c);
  return static_cast<int>(errors);
}

// The share of codeword i when bytes are split into codewords.
size_t ShareOf(size_t bytes, size_t codewords, size_t i) {
  return bytes / codewords + (i < bytes % codewords ? 1 : 0);
}

// The one count of codewords whose shares and parity make up coded bytes
// (each codeword at most kFecCodeword long, all but the last full); 0 when none.
size_t CodewordsOf(size_t coded, int parity) {
  const size_t c = (coded + kFecCodeword - 1) / kFecCodeword;
  const size_t parity_bytes = c * static_cast<size_t>(parity);
  return c > 0 && coded >= parity_bytes + c && FecCodewords(coded - parity_bytes, parity) == c ? c : 0;
}

// Where each codeword of a FEC body starts (and, last, where the body
// ends) and its share of the protected bytes; empty when no codewords of
// parity make up coded bytes after the header.
struct CodewordLayout {
  std::vector<size_t> start;
  std::vector<size_t> share;
};

CodewordLayout LayoutOf(size_t coded, int parity) {
  CodewordLayout layout;
  const size_t codewords = CodewordsOf(coded, parity);
  if (codewords == 0) return layout;
  const size_t bytes = coded - codewords * static_cast<size_t>(parity);
  layout.start.push_back(kFecHeader);
  for (size_t k = 0; k < codewords; ++k) {
    layout.share.push_back(ShareOf(bytes, codewords, k));
    layout.start.push_back(layout.start.back() + layout.share.back() + static_cast<size_t>(parity));
  }
  return layout;
}

// A byte lost is looked for in the two codewords most likely to have lost
// it: more would be a search through the whole frame.
constexpr size_t kMostWindowCodewords = 2;

// P(more than t damaged bytes) when lambda are to be expected.
double PoissonTail(double lambda, int t) {
  double term = std::exp(-lambda);
  double sum = term;
  for (int k = 1; k <= t; ++k) {
    term *= lambda / k;
    sum += term;
  }
  return std::max(0.0, 1.0 - sum);
}

// A frame lost costs itself again and the answers that name it missing.
constexpr double kLossCost = 2.0;

}  // namespace

std::string FecEncode(const std::string& protected_bytes, int parity) {
  const size_t codewords = FecCodewords(protected_bytes.size(), parity);
  const Poly g = Generator(parity);
  std::string out(1, kFrameFec);
  out.append(2, static_cast<char>(parity));
  const auto* data = reinterpret_cast<const uint8_t*>(protected_bytes.data());
  for (size_t i = 0; i < codewords; ++i) {
    const size_t share = ShareOf(protected_bytes.size(), codewords, i);
    out.append(reinterpret_cast<const char*>(data), share);
    AppendParity(data, share, g, &out);
    data += share;
  }
  return out;
}

bool FecDecode(const std::string& body, int parity, FecDecoded* out) {
  if (!IsFecParity(parity) || body.size() <= kFecHeader) return false;
  const CodewordLayout layout = LayoutOf(body.size() - kFecHeader, parity);
  if (layout.share.empty()) return false;
  *out = FecDecoded{};
  std::vector<uint8_t> word;
  for (size_t k = 0; k < layout.share.size(); ++k) {
    word.assign(body.begin() + static_cast<std::ptrdiff_t>(layout.start[k]),
                body.begin() + static_cast<std::ptrdiff_t>(layout.start[k + 1]));
    const int repaired = RepairCodeword(word.data(), word.size(), parity);
    if (repaired < 0) ++out->failed;
    else out->corrected += repaired;
    out->bytes.append(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(layout.share[k]));
  }
  return true;
}

FecReshape::FecReshape(const std::string& body, int parity, int delta)
    : body_(body), parity_(parity), delta_(delta) {
  const auto length = static_cast<std::ptrdiff_t>(body.size()) + delta;
  if (!IsFecParity(parity) || length <= static_cast<std::ptrdiff_t>(kFecHeader)) return;
  CodewordLayout layout = LayoutOf(static_cast<size_t>(length) - kFecHeader, parity);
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
  w.repaired = RepairCodeword(word.data(), word.size(), parity_);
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
  const auto power = [n](int j, size_t q) { return Alpha(j * static_cast<int>(n - 1 - q)); };
  Poly s(static_cast<size_t>(parity_));
  const std::vector<uint8_t> first = word_at(0);
  if (!Spend(FecDecodeWork(n, parity_))) return;
  for (int j = 0; j < parity_; ++j) s[static_cast<size_t>(j)] = EvalCodeword(first.data(), n, Alpha(j));
  FecDecoded out;
  for (size_t r = 0; r < n && base + r < places.second; ++r) {
    // Each place costs its syndromes' update, and where they do not vanish a locator.
    if (!Spend(parity_)) return;
    if (r > 0) {
      // The stand-in moves from r-1 to r, the byte there back to r-1.
      const uint8_t change = old(r - 1) ^ stand_in;
      for (int j = 0; j < parity_; ++j)
        s[static_cast<size_t>(j)] ^= Mul(change, power(j, r - 1) ^ power(j, r));
    }
    int repaired = 0;
    std::vector<uint8_t> word = word_at(r);
    if (std::any_of(s.begin(), s.end(), [](uint8_t v) { return v != 0; })) {
      // Only a place where the stand-in is among the bytes the parity puts right.
      if (!Spend(static_cast<int64_t>(parity_) * parity_)) return;
      const Poly locator = BerlekampMassey(s);
      if (locator.size() < 2 || 2 * (locator.size() - 1) > static_cast<size_t>(parity_) ||
          EvalLowFirst(locator, Alpha(-static_cast<int>(n - 1 - r))) != 0)
        continue;
      if (!Spend(FecDecodeWork(n, parity_))) return;
      repaired = RepairCodeword(word.data(), n, parity_);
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
    const int repaired = RepairCodeword(word.data(), word.size(), parity_);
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

int FecParityFor(size_t protected_bytes, double byte_error_rate) {
  if (byte_error_rate <= 0 || protected_bytes == 0) return 0;
  const double m = static_cast<double>(protected_bytes);
  double best_cost = kLossCost * (1.0 - std::pow(1.0 - std::min(byte_error_rate, 1.0), m));
  int best = 0;
  for (int parity = 2; parity <= kMaxFecParity; parity += 2) {
    const auto codewords = static_cast<double>(FecCodewords(protected_bytes, parity));
    const double tail = PoissonTail((m / codewords + parity) * byte_error_rate, parity / 2);
    const double lost = 1.0 - std::pow(1.0 - tail, codewords);
    const double cost = (static_cast<double>(kFecHeader) + codewords * parity) / m + kLossCost * lost;
    if (cost < best_cost) {
      best_cost = cost;
      best = parity;
    }
  }
  return best;
}

}  // namespace vorn
