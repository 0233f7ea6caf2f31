#include "link/auth.h"

#include <sodium.h>

#include <cstdlib>

namespace vorn {

namespace {

// The version whose greeting carries the password's nonce.
constexpr int kPasswordVersion = 6;
// Keeps a proof of this protocol from being taken for any other keyed hash of the same password.
constexpr char kProofLabel[] = "vornlink password proof";

}  // namespace

PasswordCheck::PasswordCheck(const std::string& password, bool answering)
    : password_(password), answering_(answering) {
  if (!Wanted()) return;
  if (sodium_init() < 0) std::abort();
  nonce_.resize(kPasswordNonceBytes);
  randombytes_buf(nonce_.data(), nonce_.size());
}

PasswordCheck::~PasswordCheck() { sodium_memzero(password_.data(), password_.size()); }

uint8_t PasswordCheck::HelloFlags() const {
  if (!Wanted()) return 0;
  return kHelloWantsPassword | (answering_ ? kHelloAnswered : 0);
}

void PasswordCheck::AppendToHello(std::string* body) const {
  if (Wanted()) *body += nonce_;
}

PasswordStep PasswordCheck::OnPeerHello(int version, uint8_t flags, const std::string& peer_nonce) {
  const bool peer_wants = version >= kPasswordVersion && (flags & kHelloWantsPassword) != 0;
  if (!Wanted()) return peer_wants ? PasswordStep::kRefusedByFarSide : PasswordStep::kOpen;
  // An older side, or one without a password, cannot prove it; never a session without one.
  // Our own nonce sent back would have us check a proof we made ourselves.
  if (!peer_wants || peer_nonce.size() != kPasswordNonceBytes || peer_nonce == nonce_)
    return PasswordStep::kRefuseFarSide;
  peer_nonce_ = peer_nonce;
  const bool peer_answered = (flags & kHelloAnswered) != 0;
  // Two sides that both answered would each wait for the other.
  if (answering_ && peer_answered) return PasswordStep::kRefuseFarSide;
  return answering_ ? PasswordStep::kAwaitProof : PasswordStep::kProveFirst;
}

std::string PasswordCheck::MakeProof(const std::string& prover_nonce, const std::string& checker_nonce) const {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(password_.data()), password_.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kProofLabel), sizeof kProofLabel);
  for (const std::string* nonce : {&prover_nonce, &checker_nonce})
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(nonce->data()), nonce->size());
  std::string proof(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(proof.data()));
  sodium_memzero(&state, sizeof state);
  return proof;
}

std::string PasswordCheck::Proof() const { return MakeProof(nonce_, peer_nonce_); }

bool PasswordCheck::Checks(const std::string& proof) const {
  if (!Wanted() || peer_nonce_.empty() || proof.size() != kPasswordProofBytes) return false;
  const std::string expected = MakeProof(peer_nonce_, nonce_);
  return sodium_memcmp(expected.data(), proof.data(), kPasswordProofBytes) == 0;
}

}  // namespace vorn
