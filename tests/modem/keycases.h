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

inline std::string Greet(const std::string& number, const std::string& proof = "") {
  return "VORNLINE 1 CALL " + number + proof + "\n";
}

// No key, another secret's key, then the right one.
inline std::vector<GreetingCase> KeyCases(LineKey& right, LineKey& wrong, const std::string& number) {
  return {{Greet(number), false, "no key: dropped"},
          {Greet(number, wrong.Proof(number)), false, "wrong key: dropped"},
          {Greet(number, right.Proof(number)), true, ""}};
}

}  // namespace vorn::modemtest
