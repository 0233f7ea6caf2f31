// Calls to a listener that has a secret: the old forms it refuses, and a
// caller's half of a private line's handshake, spoken by hand.
#pragma once

#include <string>
#include <vector>

#include "modem/linekey.h"
#include "modem/privateline.h"

namespace vorn::modemtest {

struct GreetingCase {
  std::string greeting;
  bool rings;
  const char* note;  // in the transcript when it is dropped
};

// The greeting of version for number, with what follows the number.
inline std::string Greet(int version, const std::string& number, const std::string& after = "") {
  return GreetingStart(version) + number + after + "\n";
}

// The forms of older vornmodems and of one without a secret, and an older one's proof of its secret.
inline std::vector<GreetingCase> OldFormCases(const std::string& number) {
  const std::string old_proof = " KEY 1800000000 0123456789abcdef " + std::string(64, '0');
  return {{Greet(2, number), false, "old form"},
          {Greet(2, number, old_proof), false, "old form"},
          {Greet(1, number), false, "old form"},
          {Greet(1, number, old_proof), false, "old form"}};
}

// A caller of a private line: its greeting, then its proof under secret once
// the listener's nonce line has come ("" when what came is not one).
struct HandCaller {
  std::string number, nonce = NewLineNonce();
  std::string Greeting() const { return Greet(3, number, " NONCE " + nonce); }
  std::string Proof(const std::string& secret, const std::string& nonce_line) const {
    const std::string start = "VORNLINE 3 NONCE ";
    if (nonce_line.rfind(start, 0) != 0 || nonce_line.size() != start.size() + kLineNonceHexDigits + 1) return "";
    PrivateLine line(secret, number, nonce, nonce_line.substr(start.size(), kLineNonceHexDigits),
                     PrivateLine::Role::kCaller);
    return "VORNLINE 3 KEY " + line.OurProof() + "\n";
  }
};

}  // namespace vorn::modemtest
