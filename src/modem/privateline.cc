/*
 * Seals the bytes of one call between two sides that hold the same secret, and lets each prove to
 * the other that it knows it. The constructor derives one key per direction from the secret, the
 * number and both nonces. StartSealing must come before Seal, and its header must reach the other
 * side ahead of the frames. Open takes the incoming stream in pieces of any size and gives back
 * the plain bytes.
 */
#include "modem/privateline.h"

#include <cstdlib>
#include <cstring>

#include "modem/linekey.h"

namespace vorn {

namespace {

constexpr size_t kNonceBytes = kLineNonceHexDigits / 2;
// The length goes ahead of each frame in two bytes, so kPrivateFrameMax must leave kSealedMax at
// 65535 or less.
constexpr size_t kLengthBytes = 2;
constexpr size_t kSealedMax = kPrivateFrameMax + crypto_secretstream_xchacha20poly1305_ABYTES;
// The call key's two sub-keys, and the context of their derivation.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "VORNLINE";
constexpr uint64_t kCallerToAnswerer = 1, kAnswererToCaller = 2;

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Hex(const unsigned char* bytes, size_t n) {
  // sodium_bin2hex also writes a closing NUL: bytes 0a ff need five characters, and pop_back
  // leaves "0aff".
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

}  // namespace

std::string NewLineNonce() {
  InitCrypto();
  unsigned char nonce[kNonceBytes];
  randombytes_buf(nonce, sizeof nonce);
  return Hex(nonce, sizeof nonce);
}

bool IsLineNonce(const std::string& text) {
  // Lower case only, as Hex writes it. The nonce enters the hashes as text, so another spelling
  // would give other keys.
  return text.size() == kLineNonceHexDigits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

PrivateLine::PrivateLine(const std::string& secret, const std::string& number, const std::string& caller_nonce,
                         const std::string& answer_nonce, Role role)
    : secret_(secret), words_(number + " " + caller_nonce + " " + answer_nonce), role_(role) {
  InitCrypto();
  // The secret may be of any length: its hash keys the hash of the call's words.
  unsigned char secret_key[crypto_generichash_KEYBYTES];
  crypto_generichash(secret_key, sizeof secret_key, Bytes(secret), secret.size(), nullptr, 0);
  unsigned char call_key[crypto_kdf_KEYBYTES];
  // Both sides must build the same words in the same order; a new nonce from either gives the call
  // new keys.
  const std::string words = "VORNLINE 3 KEYS " + words_;
  crypto_generichash(call_key, sizeof call_key, Bytes(words), words.size(), secret_key, sizeof secret_key);
  const bool caller = role == Role::kCaller;
  // The caller sends with sub-key 1 and receives with 2, the answerer the reverse, so each side's
  // send key is the other's receive key.
  crypto_kdf_derive_from_key(send_key_, sizeof send_key_, caller ? kCallerToAnswerer : kAnswererToCaller,
                             kKdfContext, call_key);
  crypto_kdf_derive_from_key(receive_key_, sizeof receive_key_, caller ? kAnswererToCaller : kCallerToAnswerer,
                             kKdfContext, call_key);
  // sodium_memzero is used because a plain memset before the end of scope may be optimized away.
  sodium_memzero(secret_key, sizeof secret_key);
  sodium_memzero(call_key, sizeof call_key);
}

PrivateLine::~PrivateLine() {
  sodium_memzero(send_key_, sizeof send_key_);
  sodium_memzero(receive_key_, sizeof receive_key_);
  sodium_memzero(&send_, sizeof send_);
  sodium_memzero(&receive_, sizeof receive_);
  sodium_memzero(secret_.data(), secret_.size());
}

std::string PrivateLine::Proof(Role of) const {
  // The role ends the text, so the two proofs of a call differ and a side's own proof sent back to
  // it does not pass.
  const std::string mac = HmacSha256(
      secret_, "VORNLINE 3 CALL " + words_ + (of == Role::kCaller ? " CALLER" : " ANSWERER"));
  return Hex(Bytes(mac), mac.size());
}

bool PrivateLine::ProvesTheOtherSide(const std::string& mac) const {
  const std::string want = Proof(role_ == Role::kCaller ? Role::kAnswerer : Role::kCaller);
  // The sizes are compared first because sodium_memcmp reads want.size() bytes from both. Its time
  // does not depend on where they differ.
  return mac.size() == want.size() && sodium_memcmp(mac.data(), want.data(), want.size()) == 0;
}

std::string PrivateLine::StartSealing() {
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  // Starts a new stream. Open reads a single header, so a second start in the same call would not
  // be understood.
  crypto_secretstream_xchacha20poly1305_init_push(&send_, header, send_key_);
  return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

std::string PrivateLine::Seal(const std::string& plain) {
  std::string out;
  unsigned char sealed[kSealedMax];
  // One byte more than kPrivateFrameMax makes two frames, and empty input makes none. Each push
  // moves the stream state on, so frames must be opened in the order they were sealed.
  for (size_t at = 0; at < plain.size(); at += kPrivateFrameMax) {
    const size_t n = std::min(kPrivateFrameMax, plain.size() - at);
    unsigned long long length = 0;
    crypto_secretstream_xchacha20poly1305_push(&send_, sealed, &length, Bytes(plain) + at, n, nullptr, 0, 0);
    // High byte first: a length of 300 is sent as 1 and 44.
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xff);
    out.append(reinterpret_cast<const char*>(sealed), length);
  }
  return out;
}

// True with nothing added to plain means more bytes are needed. False is final, though frames
// opened earlier in the same call have already been added.
bool PrivateLine::Open(const std::string& bytes, std::string* plain) {
  if (broken_) return false;
  in_ += bytes;
  size_t at = 0;
  if (!receiving_) {
    if (in_.size() < crypto_secretstream_xchacha20poly1305_HEADERBYTES) return true;
    broken_ = crypto_secretstream_xchacha20poly1305_init_pull(&receive_, Bytes(in_), receive_key_) != 0;
    receiving_ = true;
    at = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
  }
  unsigned char opened[kPrivateFrameMax];
  while (!broken_ && in_.size() - at >= kLengthBytes) {
    const size_t length = (static_cast<unsigned char>(in_[at]) << 8) | static_cast<unsigned char>(in_[at + 1]);
    // Checked before waiting for the body: a shorter frame cannot hold the cipher's overhead, and
    // a longer one would not fit in opened.
    if (length < crypto_secretstream_xchacha20poly1305_ABYTES || length > kSealedMax) {
      broken_ = true;
      break;
    }
    // An incomplete frame waits in in_ with its length: at length 300, nothing is opened until 302
    // bytes are there.
    if (in_.size() - at - kLengthBytes < length) break;
    unsigned long long n = 0;
    unsigned char tag = 0;
    // Fails when a frame was altered, lost or put out of order, since the state expects the next
    // one in sequence.
    broken_ = crypto_secretstream_xchacha20poly1305_pull(&receive_, opened, &n, &tag, Bytes(in_) + at + kLengthBytes,
                                                         length, nullptr, 0) != 0;
    if (broken_) break;
    plain->append(reinterpret_cast<const char*>(opened), n);
    at += kLengthBytes + length;
  }
  // Only what was consumed goes; the start of an unfinished frame stays for the next call.
  in_.erase(0, at);
  if (broken_) in_.clear();
  return !broken_;
}

}  // namespace vorn
