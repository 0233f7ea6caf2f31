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

}  // namespace

int FecRepairCodeword(uint8_t* c, size_t n, int parity) {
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

namespace {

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

}  // namespace

FecLayout FecLayoutOf(size_t coded, int parity) {
  FecLayout layout;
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

namespace {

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
  const FecLayout layout = FecLayoutOf(body.size() - kFecHeader, parity);
  if (layout.share.empty()) return false;
  *out = FecDecoded{};
  std::vector<uint8_t> word;
  for (size_t k = 0; k < layout.share.size(); ++k) {
    word.assign(body.begin() + static_cast<std::ptrdiff_t>(layout.start[k]),
                body.begin() + static_cast<std::ptrdiff_t>(layout.start[k + 1]));
    const int repaired = FecRepairCodeword(word.data(), word.size(), parity);
    if (repaired < 0) ++out->failed;
    else out->corrected += repaired;
    out->bytes.append(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(layout.share[k]));
  }
  return true;
}

std::vector<uint8_t> FecSyndromes(const uint8_t* c, size_t n, int parity) {
  Poly s(static_cast<size_t>(parity));
  for (int j = 0; j < parity; ++j) s[static_cast<size_t>(j)] = EvalCodeword(c, n, Alpha(j));
  return s;
}

void FecMoveInSyndromes(std::vector<uint8_t>* s, size_t n, size_t from, size_t to, uint8_t change) {
  const auto power = [n](int j, size_t q) { return Alpha(j * static_cast<int>(n - 1 - q)); };
  for (size_t j = 0; j < s->size(); ++j)
    (*s)[j] ^= Mul(change, power(static_cast<int>(j), from) ^ power(static_cast<int>(j), to));
}

bool FecLocatesAt(const std::vector<uint8_t>& s, size_t n, size_t r, int parity) {
  const Poly locator = BerlekampMassey(s);
  return locator.size() >= 2 && 2 * (locator.size() - 1) <= static_cast<size_t>(parity) &&
         EvalLowFirst(locator, Alpha(-static_cast<int>(n - 1 - r))) == 0;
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
