// Greetings to a listener that has a secret: what each must do.
#pragma once

#include <string>
#include <vector>

#include "modem/linekey.h"

namespace vorn::modemtest {

struct GreetingCase {
  std::string greeting;
  bool rings;
  const char* note;  // in the transcript when it is dropped
};

// The greeting of version for number, with proof after the number.
inline std::string Greet(int version, const std::string& number, const std::string& proof = "") {
  return GreetingStart(version) + number + proof + "\n";
}

// No key, another secret's key, a key made for the other version, then the right one.
inline std::vector<GreetingCase> KeyCases(LineKey& right, LineKey& wrong, const std::string& number,
                                          int version) {
  return {{Greet(version, number), false, "no key: dropped"},
          {Greet(version, number, wrong.Proof(version, number)), false, "wrong key: dropped"},
          {Greet(version, number, right.Proof(3 - version, number)), false, "wrong key: dropped"},
          {Greet(version, number, right.Proof(version, number)), true, ""}};
}

}  // namespace vorn::modemtest
