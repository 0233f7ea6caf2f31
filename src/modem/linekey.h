// The shared secret of the lines between machines (vornmodem --secret).
//
// The secret itself never goes over the stream: a caller's greeting carries
// a proof of it, an HMAC-SHA-256 under the secret of its number, the time and
// a number used once,
//   "VORNLINE <version> CALL <number> KEY <time> <nonce> <mac>\n",
// so that someone who overhears a greeting learns nothing to call with, and a
// greeting played again is refused. The two machines' clocks must agree to
// within kKeyClockSlackSec.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace vorn {

constexpr char kKeyWord[] = " KEY ";
constexpr int64_t kKeyClockSlackSec = 300;

// What a greeting of that version of the line's handshake begins with,
// "VORNLINE 2 CALL "; its proof is made over the same words.
std::string GreetingStart(int version);

// HMAC-SHA-256 of bytes under key, as 32 raw bytes.
std::string HmacSha256(const std::string& key, const std::string& bytes);

enum class KeyCheck { kOk, kMissing, kWrong, kStale, kReplayed };
// What the transcript says of a greeting refused for its key.
const char* KeyCheckNote(KeyCheck check);

class LineKey {
 public:
  // wall_clock: seconds since 1970; nonce: numbers no one can predict.
  LineKey(std::string secret, std::function<int64_t()> wall_clock, std::function<uint64_t()> nonce);
  // What follows the number in a greeting of version for number (from kKeyWord on).
  std::string Proof(int version, const std::string& number);
  // Checks what followed the number in a greeting ("" when nothing did).
  KeyCheck Verify(int version, const std::string& number, const std::string& proof);

 private:
  std::string Mac(int version, const std::string& number, const std::string& time,
                  const std::string& nonce) const;

  std::string secret_;
  std::function<int64_t()> wall_clock_;
  std::function<uint64_t()> nonce_;
  std::map<std::string, int64_t> used_;  // nonces of accepted greetings, with their time
};

}  // namespace vorn
