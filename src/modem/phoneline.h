// The virtual phone line: numbers, calls, ringing, and the wire between two
// connected modems.
//
// Nothing here reads a clock. Every call takes the time it happens at, in
// microseconds, and the line keeps a queue of what is due later (the next
// ring, the end of a negotiation, a modem's carrier wait). AdvanceTo runs that
// queue up to a time, so the same line runs in simulated time inside a test
// and in real time inside the vornmodem tool.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace vorn {

constexpr int64_t kLineNever = std::numeric_limits<int64_t>::max();

// Microseconds of s seconds, so a scenario reads in seconds.
constexpr int64_t Sec(double s) { return static_cast<int64_t>(s * kMicrosPerSecond); }

struct LineConfig {
  int32_t speed = 38400;                 // bits per second every modem connects at
  int64_t ring_on_us = Sec(2);           // US cadence: 2 s of ring...
  int64_t ring_off_us = Sec(4);          // ...then 4 s of silence
  int64_t dial_us = Sec(1);              // dialling: command to first ring, BUSY or NO DIALTONE
  int64_t connect_delay_us = Sec(3);     // negotiation: answer to CONNECT on both sides
  double bit_error_rate = 0;             // data mode: chance per bit that it flips
  double drop_probability = 0;           // data mode: chance per byte that it is lost
  uint64_t seed = 1;                     // the faults are random but repeatable
};

// Why a dial attempt failed before anything rang.
enum class DialFailure { kBusy, kNoDialTone };

class PhoneLine;
class Telephone;
class VirtualModem;
struct Call;

// A subscriber on the line: a number with a modem or a telephone on it.
class Station {
 public:
  Station(PhoneLine& line, std::string number) : line_(line), number_(std::move(number)) {}
  virtual ~Station() = default;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  const std::string& Number() const { return number_; }
  PhoneLine& Line() { return line_; }
  // True while this station takes part in a call, ringing included.
  bool InCall() const { return call_ != nullptr; }
  // True while a call rings here and nobody has answered.
  bool Ringing() const;
  // Rings of the current incoming call so far.
  int RingsSoFar() const;

 protected:
  friend class PhoneLine;
  // Whether a carrier can be made with this station (a modem, not a voice set).
  virtual bool HasModem() const { return false; }
  // Whether the handset is lifted without a call (the line is in use).
  virtual bool OffHook() const { return false; }
  // What the line tells a station, at the time it happens.
  virtual void DialFailed(DialFailure why, int64_t now_us) { (void)why, (void)now_us; }
  virtual void RingStarts(int64_t now_us) { (void)now_us; }
  // The number this station called rings (the ring-back tone starts).
  virtual void FarEndRings(int64_t now_us) { (void)now_us; }
  // The number this station called refused the call before it was answered.
  virtual void CallRefused(int64_t now_us) { (void)now_us; }
  // Whether the rings of a call to this station are told by the station
  // itself (a number on another machine, whose modem rings there), rather
  // than by this line's cadence.
  virtual bool RelaysRings() const { return false; }
  virtual void RingingStopped(int64_t now_us) { (void)now_us; }
  virtual void Answered(int64_t now_us) { (void)now_us; }
  virtual void CarrierUp(int32_t speed, int64_t now_us) { (void)speed, (void)now_us; }
  virtual void FarEndHungUp(int64_t now_us) { (void)now_us; }
  // One byte from the far modem, fully received at at_us (>= now).
  virtual void DataArrives(uint8_t byte, int64_t at_us) { (void)byte, (void)at_us; }

 private:
  PhoneLine& line_;
  std::string number_;
  Call* call_ = nullptr;
};

// One call from a station to a number.
struct Call {
  enum class State { kDialling, kRinging, kAnswered, kConnected };
  uint64_t id = 0;  // what events keep of it: a call's memory may serve a later one
  Station* caller = nullptr;
  Station* callee = nullptr;  // none when the number is not on the line
  State state = State::kDialling;
  int rings = 0;
  int32_t speed = 0;
};

class PhoneLine {
 public:
  using Action = std::function<void(int64_t now_us)>;
  // A transcript line: when, whose number, what ("< ATDT555", "> OK", "ring").
  using Logger = std::function<void(int64_t at_us, const std::string& number, const std::string& what)>;

  explicit PhoneLine(LineConfig config = LineConfig());
  ~PhoneLine();

  const LineConfig& Config() const { return config_; }
  // A modem answering on number; the line keeps it.
  VirtualModem& AddModem(const std::string& number);
  // A voice telephone on number; the line keeps it.
  Telephone& AddTelephone(const std::string& number);
  // A station of another kind (T's constructor takes the line, then args);
  // the line keeps it.
  template <typename T, typename... Args>
  T& AddStation(Args&&... args) {
    auto station = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T& ref = *station;
    stations_.push_back(std::move(station));
    return ref;
  }
  // The station on number (blanks and dashes ignored), or null.
  Station* Find(const std::string& number);
  // A number whose line is always in use: calls to it get BUSY.
  void MarkBusy(const std::string& number) { busy_numbers_.push_back(DigitsOf(number)); }
  // A number whose line is dead: it gets no dial tone and no calls reach it.
  void MarkNoDialTone(const std::string& number) { dead_numbers_.push_back(DigitsOf(number)); }

  // --- Time
  // Runs everything due up to now_us, in order of time.
  void AdvanceTo(int64_t now_us);
  // The time of the next thing due, kLineNever when nothing is.
  int64_t NextEventMicros() const;
  int64_t Now() const { return now_us_; }
  // Runs action at at_us (never before the line's present).
  void Schedule(int64_t at_us, Action action);

  // --- Calls, as the stations make them
  // Starts a call from station to number; the outcome follows dial_us (+ extra) later.
  void Dial(Station& from, const std::string& number, int64_t extra_us, int64_t now_us);
  // Takes the call ringing at station; false when none rings.
  bool Answer(Station& station, int64_t now_us);
  // Ends whatever call station is in; the other side hears of it.
  void HangUp(Station& station, int64_t now_us);
  // A station that relays its rings: the call ringing at it rang once more,
  // and its caller hears of it.
  void FarEndRang(Station& station, int64_t now_us);
  // Ends the call ringing at station unanswered; its caller hears that it was refused.
  void Refuse(Station& station, int64_t now_us);
  // Sends byte over a connected call; it reaches the far modem at at_us,
  // with the line's faults applied.
  void SendData(Station& from, uint8_t byte, int64_t at_us);

  // --- Transcript
  void SetLogger(Logger logger) { logger_ = std::move(logger); }
  void Log(int64_t at_us, const std::string& number, const std::string& what);

  // Modems whose output the line hands on as it comes due (scripted parties).
  void Watch(VirtualModem* modem);

  // The digits of a dial string: blanks, dashes and brackets dropped.
  static std::string DigitsOf(const std::string& number);

 private:
  bool LineInUse(const Station& station) const;
  bool Listed(const std::vector<std::string>& list, const std::string& digits) const;
  void PlaceCall(uint64_t call_id, const std::string& digits, int64_t now_us);
  void RingAt(uint64_t call_id, int64_t at_us);
  void EndCall(Call* call);
  // The call with that id while it lasts, else null.
  Call* Live(uint64_t call_id) const;
  uint8_t Corrupt(uint8_t byte);
  void DrainWatched(int64_t now_us);

  LineConfig config_;
  int64_t now_us_ = 0;
  bool advancing_ = false;
  uint64_t next_seq_ = 0;
  uint64_t next_call_id_ = 1;
  std::map<std::pair<int64_t, uint64_t>, Action> queue_;
  std::vector<std::unique_ptr<Station>> stations_;
  std::vector<std::unique_ptr<Call>> calls_;
  std::vector<std::string> busy_numbers_;
  std::vector<std::string> dead_numbers_;
  std::vector<VirtualModem*> watched_;
  std::mt19937_64 random_;
  Logger logger_;
};

// A voice telephone: rings, can be picked up, can call. No modem behind it.
class Telephone : public Station {
 public:
  using Station::Station;
  void Dial(const std::string& number, int64_t now_us);
  void PickUp(int64_t now_us);
  void HangUp(int64_t now_us);
  int RingsHeard() const { return rings_heard_; }

 protected:
  bool OffHook() const override { return off_hook_; }
  void RingStarts(int64_t now_us) override;
  void DialFailed(DialFailure why, int64_t now_us) override;
  void FarEndHungUp(int64_t now_us) override;

 private:
  bool off_hook_ = false;
  int rings_heard_ = 0;
};

}  // namespace vorn
