#include "modem/linekey.h"

#include <sodium.h>

#include <cstdlib>
#include <string>

namespace vorn {

void InitCrypto() {
  if (sodium_init() < 0) std::abort();
}

std::string HmacSha256(const std::string& key, const std::string& bytes) {
  // Any length of key: the streaming form hashes a long one first, as HMAC does.
  InitCrypto();
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  crypto_auth_hmacsha256_final(&state, mac);
  sodium_memzero(&state, sizeof state);
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

std::string GreetingStart(int version) { return "VORNLINE " + std::to_string(version) + " CALL "; }

}  // namespace vorn
