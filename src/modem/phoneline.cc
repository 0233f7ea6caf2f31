/*
 * Simulates a phone line as a queue of timed actions that AdvanceTo runs in order. A call goes
 * from dialling to ringing, answered and connected; stations push it on through Dial, Answer and
 * HangUp, and the line reports back through the virtual methods of Station. The call steps queued
 * here keep a call's id and look it up with Live when they run, so a call that ended meanwhile
 * makes them do nothing. EndCall destroys the Call, so what is needed of it afterwards is copied
 * first.
 */
#include "modem/phoneline.h"

#include <algorithm>

#include "modem/modem.h"

namespace vorn {

// The caller's call_ points to the same call, so the callee test keeps a station from seeing its
// own outgoing call as ringing here.
bool Station::Ringing() const {
  return call_ != nullptr && call_->callee == this && call_->state == Call::State::kRinging;
}

int Station::RingsSoFar() const { return call_ != nullptr && call_->callee == this ? call_->rings : 0; }

PhoneLine::PhoneLine(LineConfig config) : config_(config), random_(config.seed) {}

PhoneLine::~PhoneLine() = default;

VirtualModem& PhoneLine::AddModem(const std::string& number) {
  // The number is stored in the form Find compares. The modem lives on the heap, so the returned
  // reference outlasts growth of stations_.
  auto modem = std::make_unique<VirtualModem>(*this, DigitsOf(number));
  VirtualModem& ref = *modem;
  stations_.push_back(std::move(modem));
  return ref;
}

Telephone& PhoneLine::AddTelephone(const std::string& number) {
  auto phone = std::make_unique<Telephone>(*this, DigitsOf(number));
  Telephone& ref = *phone;
  stations_.push_back(std::move(phone));
  return ref;
}

std::string PhoneLine::DigitsOf(const std::string& number) {
  std::string digits;
  // "(555) 01-23" becomes "5550123"; characters other than these four, letters included, are kept.
  for (char c : number)
    if (c != ' ' && c != '-' && c != '(' && c != ')') digits += c;
  return digits;
}

Station* PhoneLine::Find(const std::string& number) {
  std::string digits = DigitsOf(number);
  if (digits.empty()) return nullptr;
  // If two stations share a number, the one added first gets the calls.
  for (auto& s : stations_)
    if (s->Number() == digits) return s.get();
  return nullptr;
}

bool PhoneLine::Listed(const std::vector<std::string>& list, const std::string& digits) const {
  return std::find(list.begin(), list.end(), digits) != list.end();
}

bool PhoneLine::LineInUse(const Station& station) const {
  return station.call_ != nullptr || station.OffHook() || Listed(busy_numbers_, station.Number());
}

// --- Time

void PhoneLine::Schedule(int64_t at_us, Action action) {
  // The sequence number keeps actions for the same moment in the order they were scheduled. A time
  // already past is moved up: with the line at 5000, an action for 3000 is queued at 5000.
  queue_.emplace(std::make_pair(std::max(at_us, now_us_), next_seq_++), std::move(action));
}

int64_t PhoneLine::NextEventMicros() const {
  int64_t next = queue_.empty() ? kLineNever : queue_.begin()->first.first;
  // Output waiting in a watched modem counts as an event, so AdvanceTo stops at the time it is
  // due.
  for (const VirtualModem* m : watched_) next = std::min(next, m->NextOutputMicros());
  return next;
}

void PhoneLine::Watch(VirtualModem* modem) {
  if (std::find(watched_.begin(), watched_.end(), modem) == watched_.end()) watched_.push_back(modem);
}

void PhoneLine::DrainWatched(int64_t now_us) {
  for (VirtualModem* m : watched_) {
    // The output is fetched even without a sink; left waiting, it would hold NextEventMicros in
    // the past and AdvanceTo could not get beyond it.
    std::string bytes = m->ToDte(now_us);
    if (!bytes.empty() && m->sink_) m->sink_(bytes, now_us);
  }
}

void PhoneLine::AdvanceTo(int64_t now_us) {
  // A station acting inside an event asks for the present again: it is here.
  if (advancing_) return;
  advancing_ = true;
  for (;;) {
    // Worked out afresh on each pass, since an action may have scheduled something earlier than
    // the rest of the queue.
    int64_t next = NextEventMicros();
    if (next > now_us) break;
    now_us_ = std::max(now_us_, next);
    DrainWatched(now_us_);
    // The stop may have been for modem output alone, so the head of the queue is checked again.
    // One action runs per pass, which lets output it makes due at once go out before the next
    // action.
    if (!queue_.empty() && queue_.begin()->first.first <= now_us_) {
      Action action = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      action(now_us_);
    }
  }
  // The clock reaches now_us even when nothing was due, and an earlier now_us does not turn it
  // back.
  now_us_ = std::max(now_us_, now_us);
  advancing_ = false;
}

// --- Calls

Call* PhoneLine::Live(uint64_t call_id) const {
  for (const auto& c : calls_)
    if (c->id == call_id) return c.get();
  return nullptr;
}

void PhoneLine::Dial(Station& from, const std::string& number, int64_t extra_us, int64_t now_us) {
  if (from.call_ != nullptr) return;
  calls_.push_back(std::make_unique<Call>());
  Call* call = calls_.back().get();
  call->id = next_call_id_++;
  call->caller = &from;
  // Set at once, so the caller's line already counts as in use while the digits go out.
  from.call_ = call;
  std::string digits = DigitsOf(number);
  Log(now_us, from.Number(), "dial " + digits);
  uint64_t id = call->id;
  // With the default dial_us of 1 s and 2 s extra, a call dialled at 10 s is placed at 13 s.
  Schedule(now_us + config_.dial_us + extra_us,
           [this, id, digits](int64_t at) { PlaceCall(id, digits, at); });
}

// The outcome of dialling, once the digits are out.
void PhoneLine::PlaceCall(uint64_t call_id, const std::string& digits, int64_t now_us) {
  Call* call = Live(call_id);
  if (call == nullptr) return;  // the caller hung up while dialling
  Station* from = call->caller;
  // The caller's own line is tested first: without a dial tone it does not matter whether the
  // number is busy.
  if (Listed(dead_numbers_, from->Number())) {
    // Ended before the caller is told, so in DialFailed it is already out of the call and its
    // call_ is null.
    EndCall(call);
    Log(now_us, from->Number(), "no dial tone");
    from->DialFailed(DialFailure::kNoDialTone, now_us);
    return;
  }
  Station* to = Find(digits);
  // A dead number is handled like one nobody has: the caller hears ringing, unless the number is
  // also marked busy.
  if (to != nullptr && Listed(dead_numbers_, to->Number())) to = nullptr;
  // Calling oneself is busy. The digits are looked up in the busy list as well, because a busy
  // number need not have a station.
  if (to == from || (to != nullptr && LineInUse(*to)) || Listed(busy_numbers_, digits)) {
    EndCall(call);
    Log(now_us, from->Number(), "busy " + digits);
    from->DialFailed(DialFailure::kBusy, now_us);
    return;
  }
  call->state = Call::State::kRinging;
  if (to == nullptr) {
    // Nobody has the number: the caller hears ringing that nobody answers.
    Log(now_us, from->Number(), "no station on " + digits);
  } else {
    call->callee = to;
    to->call_ = call;
  }
  RingAt(call_id, now_us);
}

void PhoneLine::RingAt(uint64_t call_id, int64_t at_us) {
  Schedule(at_us, [this, call_id](int64_t now) {
    Call* call = Live(call_id);
    if (call == nullptr || call->state != Call::State::kRinging) return;
    // Each ring queues the next, 6 s later by default, so rings start at 0, 6 and 12 s. The chain
    // ends at the test above once the call is gone or no longer ringing.
    RingAt(call_id, now + config_.ring_on_us + config_.ring_off_us);
    // The caller hears each ring as it starts, whether or not a set rings,
    // unless the set rings on another machine and tells of its rings itself.
    if (call->callee == nullptr || !call->callee->RelaysRings()) call->caller->FarEndRings(now);
    if (call->callee == nullptr) return;
    // Counted before RingStarts, so RingsSoFar includes the ring being told.
    ++call->rings;
    Log(now, call->callee->Number(), "ring " + std::to_string(call->rings));
    call->callee->RingStarts(now);
  });
}

bool PhoneLine::Answer(Station& station, int64_t now_us) {
  if (!station.Ringing()) return false;
  Call* call = station.call_;
  call->state = Call::State::kAnswered;
  Log(now_us, station.Number(), "answer");
  call->caller->Answered(now_us);
  if (!call->caller->HasModem() || !station.HasModem()) return true;  // no carrier will come
  uint64_t id = call->id;
  Schedule(now_us + config_.connect_delay_us, [this, id](int64_t now) {
    Call* call = Live(id);
    // Either side may have hung up during the negotiation.
    if (call == nullptr || call->state != Call::State::kAnswered) return;
    // State and speed are set before either side hears of the carrier, because SendData discards
    // bytes until the state is kConnected.
    call->state = Call::State::kConnected;
    call->speed = config_.speed;
    Log(now, call->callee->Number(), "connect " + std::to_string(call->speed));
    call->caller->CarrierUp(call->speed, now);
    call->callee->CarrierUp(call->speed, now);
  });
  return true;
}

void PhoneLine::HangUp(Station& station, int64_t now_us) {
  Call* call = station.call_;
  if (call == nullptr) return;
  // The other side and the state are read before EndCall destroys the call. While dialling there
  // is no callee yet, so nobody is told.
  Station* other = call->caller == &station ? call->callee : call->caller;
  bool was_ringing = call->state == Call::State::kRinging;
  EndCall(call);
  Log(now_us, station.Number(), "hang up");
  if (other == nullptr) return;
  if (was_ringing) other->RingingStopped(now_us);
  else other->FarEndHungUp(now_us);
}

void PhoneLine::FarEndRang(Station& station, int64_t now_us) {
  // A ring relayed after the call was answered or ended is ignored.
  if (station.Ringing()) station.call_->caller->FarEndRings(now_us);
}

void PhoneLine::Refuse(Station& station, int64_t now_us) {
  if (!station.Ringing()) return;
  Station* caller = station.call_->caller;
  EndCall(station.call_);
  Log(now_us, station.Number(), "refused");
  caller->CallRefused(now_us);
}

// Frees both stations before destroying the call; the pointer passed in is invalid afterwards.
void PhoneLine::EndCall(Call* call) {
  if (call->caller != nullptr) call->caller->call_ = nullptr;
  if (call->callee != nullptr) call->callee->call_ = nullptr;
  calls_.erase(std::remove_if(calls_.begin(), calls_.end(),
                              [call](const std::unique_ptr<Call>& c) { return c.get() == call; }),
               calls_.end());
}

void PhoneLine::SendData(Station& from, uint8_t byte, int64_t at_us) {
  Call* call = from.call_;
  if (call == nullptr || call->state != Call::State::kConnected) return;
  Station* to = call->caller == &from ? call->callee : call->caller;
  // No random number is drawn when the rate is zero, so the repeatable sequence goes to the other
  // fault alone.
  if (config_.drop_probability > 0 &&
      std::bernoulli_distribution(config_.drop_probability)(random_))
    return;
  // Handed over at once with its arrival time, not queued; the receiver has to honour at_us.
  to->DataArrives(Corrupt(byte), at_us);
}

// Flips each of the eight data bits with the line's bit-error rate.
uint8_t PhoneLine::Corrupt(uint8_t byte) {
  if (config_.bit_error_rate <= 0) return byte;
  // The rate is capped because a probability above 1 is not allowed. At 1 every bit flips: 0x41
  // becomes 0xBE.
  std::bernoulli_distribution flip(std::min(config_.bit_error_rate, 1.0));
  for (int bit = 0; bit < 8; ++bit)
    if (flip(random_)) byte ^= static_cast<uint8_t>(1u << bit);
  return byte;
}

void PhoneLine::Log(int64_t at_us, const std::string& number, const std::string& what) {
  if (logger_) logger_(at_us, number, what);
}

// --- Telephone

void Telephone::Dial(const std::string& number, int64_t now_us) {
  Line().AdvanceTo(now_us);
  if (off_hook_) return;
  off_hook_ = true;
  Line().Dial(*this, number, 0, now_us);
}

void Telephone::PickUp(int64_t now_us) {
  // Catches up first, so a ring due by now can be answered. If nothing rings, the handset is still
  // lifted and callers get busy.
  Line().AdvanceTo(now_us);
  if (off_hook_) return;
  off_hook_ = true;
  Line().Answer(*this, now_us);
}

void Telephone::HangUp(int64_t now_us) {
  Line().AdvanceTo(now_us);
  off_hook_ = false;
  Line().HangUp(*this, now_us);
}

void Telephone::RingStarts(int64_t) { ++rings_heard_; }

// A busy tone or a dead line: the handset stays lifted until it is put down.
void Telephone::DialFailed(DialFailure, int64_t) {}

// The handset stays lifted here too, so the line remains in use until HangUp.
void Telephone::FarEndHungUp(int64_t) {}

}  // namespace vorn
