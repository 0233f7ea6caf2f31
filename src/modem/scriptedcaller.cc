/*
 * Plays a party on the simulated phone line. The constructor sets either phone_ or modem_, and
 * every action branches on which one it is. Dial, HangUp and Send only queue work through Plan;
 * what the modem sends back comes into Take, which gathers it in received_ and fires the reactions
 * waiting for a text.
 */
#include "modem/scriptedcaller.h"

namespace vorn {

namespace {
constexpr char kConnectWord[] = "CONNECT";
}  // namespace

ScriptedCaller::ScriptedCaller(PhoneLine& line, const std::string& own_number,
                               const std::string& target, Kind kind)
    : line_(line), target_(target) {
  if (kind == Kind::kTelephone) {
    phone_ = &line.AddTelephone(own_number);
    return;
  }
  modem_ = &line.AddModem(own_number);
  modem_->DeliverTo([this](const std::string& bytes, int64_t now) { Take(bytes, now); });
}

// Cuts both ways back into this object: queued actions find the flag false or gone, and the modem
// loses the callback that holds this.
ScriptedCaller::~ScriptedCaller() {
  *alive_ = false;
  if (modem_ != nullptr) modem_->DeliverTo(nullptr);
}

void ScriptedCaller::Plan(int64_t at_us, std::function<void(int64_t now_us)> action) {
  std::weak_ptr<bool> alive = alive_;
  line_.Schedule(at_us, [alive, action = std::move(action)](int64_t now) {
    if (auto a = alive.lock(); a && *a) action(now);
  });
}

void ScriptedCaller::Dial(int64_t at_us) {
  Plan(at_us, [this](int64_t now) {
    if (phone_ != nullptr) {
      phone_->HangUp(now);
      phone_->Dial(target_, now);
      return;
    }
    // A caller still in its last call puts the receiver down first: a key
    // typed into a dialling modem would only abort it.
    if (modem_->CurrentMode() != VirtualModem::Mode::kCommand) {
      modem_->SetDtr(false, now);
      modem_->SetDtr(true, now);
    }
    modem_->FromDte("ATDT" + target_ + "\r", now);
  });
}

void ScriptedCaller::HangUp(int64_t at_us) {
  Plan(at_us, [this](int64_t now) {
    if (phone_ != nullptr) {
      phone_->HangUp(now);
      return;
    }
    modem_->SetDtr(false, now);
    modem_->SetDtr(true, now);
  });
}

void ScriptedCaller::Send(int64_t at_us, const std::string& bytes) {
  Plan(at_us, [this, bytes](int64_t now) {
    if (modem_ != nullptr) modem_->FromDte(bytes, now);
  });
}

void ScriptedCaller::WhenReceived(const std::string& text, Reaction reaction) {
  triggers_.push_back(Trigger{text, std::move(reaction)});
}

std::string ScriptedCaller::Received() {
  line_.AdvanceTo(line_.Now());
  return received_;
}

void ScriptedCaller::Take(const std::string& bytes, int64_t now_us) {
  received_ += bytes;
  // Searches all that was received, not just the new bytes, since the word may come split, as
  // "CONN" and then "ECT".
  if (connected_at_us_ < 0 && received_.find(kConnectWord) != std::string::npos)
    connected_at_us_ = now_us;
  // A reaction may add triggers: walk by index.
  for (size_t i = 0; i < triggers_.size(); ++i) {
    if (triggers_[i].done || received_.find(triggers_[i].text) == std::string::npos) continue;
    // Set before the call, so bytes arriving from within the reaction cannot fire it again.
    triggers_[i].done = true;
    // Run from a copy: a reaction that calls WhenReceived may move the vector's elements while it
    // is still running.
    Reaction reaction = triggers_[i].reaction;
    reaction(now_us);
  }
}

}  // namespace vorn
