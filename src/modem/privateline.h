// A private line between machines (vornmodem --secret): the handshake's
// proofs and the call's bytes sealed both ways.
//
// Each side brings a fresh nonce; each proves the secret by an HMAC-SHA-256
// under it over the number, both nonces and its own role, so that a recorded
// handshake proves nothing to a side whose nonce is new. The key of the call
// is a BLAKE2b hash keyed by the secret's hash over the same words, and from
// it one key each way (crypto_kdf); each way is one
// crypto_secretstream_xchacha20poly1305 stream: its 24-byte header, then
// frames of a 2-byte length (big-endian) and one sealed message. A frame
// changed, lost, replayed or put out of order fails to open.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <string>

namespace vorn {

// The longest piece of the call sealed in one frame.
constexpr size_t kPrivateFrameMax = 4096;
// Hex digits of a nonce of the handshake.
constexpr size_t kLineNonceHexDigits = 32;

// A fresh nonce of the handshake, in hex.
std::string NewLineNonce();
// Whether text is a nonce of the handshake.
bool IsLineNonce(const std::string& text);

class PrivateLine {
 public:
  enum class Role { kCaller, kAnswerer };
  PrivateLine(const std::string& secret, const std::string& number, const std::string& caller_nonce,
              const std::string& answer_nonce, Role role);
  ~PrivateLine();
  PrivateLine(const PrivateLine&) = delete;
  PrivateLine& operator=(const PrivateLine&) = delete;

  // This side's proof of the secret, in hex.
  std::string OurProof() const { return Proof(role_); }
  // Whether mac is the other side's proof.
  bool ProvesTheOtherSide(const std::string& mac) const;

  // The header of this side's stream: what it sends before its first frame.
  std::string StartSealing();
  // Frames that carry plain.
  std::string Seal(const std::string& plain);
  // Takes bytes of the other side's stream; what opened is added to *plain.
  // False once a frame failed to open: the stream is no good from then on.
  bool Open(const std::string& bytes, std::string* plain);

 private:
  std::string Proof(Role of) const;

  std::string secret_, words_;
  Role role_;
  unsigned char send_key_[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  unsigned char receive_key_[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  crypto_secretstream_xchacha20poly1305_state send_{}, receive_{};
  bool receiving_ = false;  // the other side's header has come
  bool broken_ = false;
  std::string in_;
};

}  // namespace vorn
