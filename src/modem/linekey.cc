#include "modem/linekey.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorn {

namespace {

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
constexpr size_t kBlock = 64;
constexpr size_t kNonceHexDigits = 16;
constexpr size_t kMacHexDigits = 64;

uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void Compress(std::array<uint32_t, 8>* state, const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
           block[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<uint32_t, 8> v = *state;
  for (int i = 0; i < 64; ++i) {
    uint32_t sum1 = Rotr(v[4], 6) ^ Rotr(v[4], 11) ^ Rotr(v[4], 25);
    uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
    uint32_t t1 = v[7] + sum1 + choose + kRound[i] + w[i];
    uint32_t sum0 = Rotr(v[0], 2) ^ Rotr(v[0], 13) ^ Rotr(v[0], 22);
    uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    uint32_t t2 = sum0 + majority;
    for (int k = 7; k > 0; --k) v[k] = v[k - 1];
    v[4] += t1;
    v[0] = t1 + t2;
  }
  for (int k = 0; k < 8; ++k) (*state)[k] += v[k];
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool AllHex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Compares without telling by its time how much of it matched.
bool SameSecretly(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string Sha256(const std::string& bytes) {
  std::array<uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string padded = bytes;
  padded.push_back(static_cast<char>(0x80));
  while (padded.size() % kBlock != kBlock - 8) padded.push_back('\0');
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<char>(bits >> (8 * i)));
  for (size_t at = 0; at < padded.size(); at += kBlock)
    Compress(&state, reinterpret_cast<const unsigned char*>(padded.data()) + at);
  std::string out;
  for (uint32_t word : state)
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(word >> (8 * i)));
  return out;
}

std::string HmacSha256(const std::string& key, const std::string& bytes) {
  std::string k = key.size() > kBlock ? Sha256(key) : key;
  k.resize(kBlock, '\0');
  std::string inner(kBlock, '\0'), outer(kBlock, '\0');
  for (size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  return Sha256(outer + Sha256(inner + bytes));
}

const char* KeyCheckNote(KeyCheck check) {
  switch (check) {
    case KeyCheck::kOk: return "key accepted";
    case KeyCheck::kMissing: return "no key: dropped";
    case KeyCheck::kWrong: return "wrong key: dropped";
    case KeyCheck::kStale: return "key out of date (are the clocks apart?): dropped";
    case KeyCheck::kReplayed: return "key used before: dropped";
  }
  return "";
}

LineKey::LineKey(std::string secret, std::function<int64_t()> wall_clock, std::function<uint64_t()> nonce)
    : secret_(std::move(secret)), wall_clock_(std::move(wall_clock)), nonce_(std::move(nonce)) {}

std::string GreetingStart(int version) { return "VORNLINE " + std::to_string(version) + " CALL "; }

std::string LineKey::Mac(int version, const std::string& number, const std::string& time,
                         const std::string& nonce) const {
  return Hex(HmacSha256(secret_, GreetingStart(version) + number + " " + time + " " + nonce));
}

std::string LineKey::Proof(int version, const std::string& number) {
  char nonce[kNonceHexDigits + 1];
  std::snprintf(nonce, sizeof nonce, "%016llx", static_cast<unsigned long long>(nonce_()));
  const std::string time = std::to_string(wall_clock_());
  return kKeyWord + time + " " + nonce + " " + Mac(version, number, time, nonce);
}

KeyCheck LineKey::Verify(int version, const std::string& number, const std::string& proof) {
  const std::string word = kKeyWord;
  if (proof.compare(0, word.size(), word) != 0) return KeyCheck::kMissing;
  const std::string fields = proof.substr(word.size());
  const size_t a = fields.find(' '), b = a == std::string::npos ? a : fields.find(' ', a + 1);
  if (b == std::string::npos) return KeyCheck::kWrong;
  const std::string time = fields.substr(0, a);
  const std::string nonce = fields.substr(a + 1, b - a - 1);
  const std::string mac = fields.substr(b + 1);
  if (time.empty() || time.size() > 12 || time.find_first_not_of("0123456789") != std::string::npos ||
      !AllHex(nonce, kNonceHexDigits) || !AllHex(mac, kMacHexDigits) ||
      !SameSecretly(mac, Mac(version, number, time, nonce)))
    return KeyCheck::kWrong;
  const int64_t now = wall_clock_();
  const int64_t at = std::strtoll(time.c_str(), nullptr, 10);
  if (at < now - kKeyClockSlackSec || at > now + kKeyClockSlackSec) return KeyCheck::kStale;
  // A greeting is good once; what is older than the slack is refused as stale anyway.
  for (auto it = used_.begin(); it != used_.end();)
    it = it->second < now - 2 * kKeyClockSlackSec ? used_.erase(it) : std::next(it);
  if (!used_.emplace(nonce, at).second) return KeyCheck::kReplayed;
  return KeyCheck::kOk;
}

}  // namespace vorn
