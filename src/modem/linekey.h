// The shared secret of the lines between machines (vornmodem --secret).
//
// The secret itself never goes over the stream: each side proves it by an
// HMAC-SHA-256 under it over both sides' fresh nonces (privateline.h), and
// the call's bytes are sealed under keys made from it and those nonces.
#pragma once

#include <string>
#include <utility>

namespace vorn {

// What a greeting of that version of the line's handshake begins with,
// "VORNLINE 3 CALL ".
std::string GreetingStart(int version);

// HMAC-SHA-256 of bytes under key, as 32 raw bytes.
std::string HmacSha256(const std::string& key, const std::string& bytes);
// libsodium made ready, once for the process (a second call costs nothing).
void InitCrypto();

class LineKey {
 public:
  explicit LineKey(std::string secret) : secret_(std::move(secret)) {}
  const std::string& Secret() const { return secret_; }

 private:
  std::string secret_;
};

}  // namespace vorn
