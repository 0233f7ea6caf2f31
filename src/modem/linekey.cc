#include "modem/linekey.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

namespace vorn {

namespace {

constexpr size_t kNonceHexDigits = 16;
constexpr size_t kMacHexDigits = 2 * crypto_auth_hmacsha256_BYTES;

std::string Hex(const std::string& bytes) {
  std::string out(2 * bytes.size() + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  out.pop_back();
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
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string HmacSha256(const std::string& key, const std::string& bytes) {
  // Any length of key: the streaming form hashes a long one first, as HMAC does.
  if (sodium_init() < 0) std::abort();
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  crypto_auth_hmacsha256_final(&state, mac);
  sodium_memzero(&state, sizeof state);
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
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
