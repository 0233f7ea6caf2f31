// Who may call: with a password, both sides prove they know it before any
// file is offered. Each side's greeting carries a fresh random nonce; a proof
// is a keyed hash of the prover's nonce and then the checker's, so the
// password never crosses the line and a proof recorded from one call proves
// nothing in the next. The side that answered the call proves only once the
// caller has: a caller that guesses learns nothing it could test guesses
// against at leisure, and each guess costs it a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

// What the greeting says of the password (its flags byte).
constexpr uint8_t kHelloWantsPassword = 4;
constexpr uint8_t kHelloAnswered = 8;
constexpr size_t kPasswordNonceBytes = 16;
constexpr size_t kPasswordProofBytes = 32;

// The log's lines for a refused session (the time follows).
constexpr char kRefusedFarSide[] = "Refused: the far side does not know the password";
constexpr char kRefusedByFarSide[] = "Refused by the far side: wrong password";

// What the session does once the far side's greeting has come.
enum class PasswordStep {
  kOpen,           // no password on either side: offers go at once
  kProveFirst,     // our proof goes now, the far side's is awaited
  kAwaitProof,     // the far side proves first (we answered the call)
  kRefuseFarSide,  // we have a password the far side cannot prove
  kRefusedByFarSide,  // the far side asks for one we do not have
};

class PasswordCheck {
 public:
  // An empty password: none is asked for or given.
  PasswordCheck(const std::string& password, bool answering);
  ~PasswordCheck();
  PasswordCheck(const PasswordCheck&) = delete;
  PasswordCheck& operator=(const PasswordCheck&) = delete;

  bool Wanted() const { return !password_.empty(); }
  // The greeting's flags for it.
  uint8_t HelloFlags() const;
  // Appends what the greeting carries after the session's number (the nonce, with a password).
  void AppendToHello(std::string* body) const;
  // The far side's greeting: its version, its flags and the nonce it carries
  // (empty when none). What follows.
  PasswordStep OnPeerHello(int version, uint8_t flags, const std::string& peer_nonce);
  // Our proof, for the nonce of the far side's greeting.
  std::string Proof() const;
  // True when proof is what the password makes of the far side's nonce and ours.
  bool Checks(const std::string& proof) const;

 private:
  std::string MakeProof(const std::string& prover_nonce, const std::string& checker_nonce) const;

  std::string password_;
  bool answering_;
  std::string nonce_;
  std::string peer_nonce_;
};

}  // namespace vorn
