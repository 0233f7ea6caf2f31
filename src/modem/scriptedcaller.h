// A scripted party on the phone line, for scenario tests: it dials a number
// at a time, lets it ring, hangs up at a time and calls again, the way a
// person calling Vorn Host does. Its actions are put on the line's queue, so
// they happen in simulated time while the program under test waits:
//
//   ScriptedCaller caller(line, "5550199", "5550100");
//   caller.Dial(Sec(0));      // rings the host once...
//   caller.HangUp(Sec(3));
//   caller.Dial(Sec(30));     // ...and calls back within the minute
//   caller.WhenReceived("CONNECT", [&](int64_t t) { caller.Send(t, "hello"); });
//
// A caller with a modem (the default) dials with "ATDT", connects to an
// answering modem and exchanges data; a telephone caller (kTelephone) only
// rings the line, like a voice call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modem/modem.h"
#include "modem/phoneline.h"

namespace vorn {

class ScriptedCaller {
 public:
  enum class Kind { kModem, kTelephone };
  using Reaction = std::function<void(int64_t now_us)>;

  ScriptedCaller(PhoneLine& line, const std::string& own_number, const std::string& target,
                 Kind kind = Kind::kModem);
  // Its station stays on the line; what it still had planned does not happen.
  ~ScriptedCaller();
  ScriptedCaller(const ScriptedCaller&) = delete;
  ScriptedCaller& operator=(const ScriptedCaller&) = delete;

  // At at_us: dials the target ("ATDT" + number with a modem), hanging up
  // first if the last call is still going.
  void Dial(int64_t at_us);
  // At at_us: hangs up, whatever the call is doing (a modem drops DTR).
  void HangUp(int64_t at_us);
  // At at_us: bytes to its modem, data once connected, commands before.
  void Send(int64_t at_us, const std::string& bytes);
  // Runs reaction once, when what its modem sent first contains text.
  void WhenReceived(const std::string& text, Reaction reaction);

  // Everything its modem sent it so far: echo, result codes, data.
  std::string Received();
  // When its modem first reported CONNECT; -1 before.
  int64_t ConnectedAt() const { return connected_at_us_; }
  VirtualModem* Modem() { return modem_; }
  Telephone* Phone() { return phone_; }

 private:
  struct Trigger {
    std::string text;
    Reaction reaction;
    bool done = false;
  };
  void Take(const std::string& bytes, int64_t now_us);
  // Puts action on the line's queue, to run only while this caller exists.
  void Plan(int64_t at_us, std::function<void(int64_t now_us)> action);

  PhoneLine& line_;
  std::string target_;
  VirtualModem* modem_ = nullptr;
  Telephone* phone_ = nullptr;
  std::string received_;
  int64_t connected_at_us_ = -1;
  std::vector<Trigger> triggers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vorn
